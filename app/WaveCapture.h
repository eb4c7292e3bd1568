// The VU meters' capture thread: reads 64-byte blocks from the capture device and hands the
// meters' values to the GUI thread by queued calls (the latest values, about 25 calls a second).
#pragma once

#include "platform/Sound.h"

#include <QPointer>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QObject;

class TWaveCapture {
public:
  // show runs in receiver's thread with the left and right values; it never runs after Stop returns
  // or once receiver is gone.
  TWaveCapture(QObject* receiver, std::function<void(int left, int right)> show);
  ~TWaveCapture();
  TWaveCapture(const TWaveCapture&) = delete;
  TWaveCapture& operator=(const TWaveCapture&) = delete;

  // Opens the default capture device and starts the thread; false with Error() set when there is no device.
  bool Open(const TCaptureRequest& request = {});
  bool IsOpen() const { return device_ != nullptr; }
  const std::string& Error() const { return error_; }
  // Pausing stops the device and the reading; resuming readies it and reads on.
  void SetRunning(bool on);
  bool Running() const { return running_; }
  void SetGain(int gain) { gain_ = gain; }
  // Stops and joins the thread, then closes the device. Safe to call more than once.
  void Stop();
  // Blocks read so far (for tests and benchmarks).
  long long Blocks() const { return blocks_; }

private:
  void Run();
  QPointer<QObject> receiver_;
  std::function<void(int, int)> show_;
  TCaptureDevice* device_ = nullptr;
  TCaptureRequest request_;
  std::string error_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;  // guarded by mutex_
  bool stop_ = false;     // guarded by mutex_
  std::atomic<int> gain_{1};
  std::atomic<long long> blocks_{0};
  // The latest values and whether a queued call is already on its way (one at a time).
  std::atomic<int> left_{0}, right_{0};
  std::shared_ptr<std::atomic<bool>> pending_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};
