// The VU meters' capture thread: reads the capture device and hands the meters' values to the GUI thread.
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
  bool IsOpen() const { return open_; }
  const std::string& Error() const { return error_; }
  // Pausing stops the device and the reading; resuming readies it and reads on.
  void SetRunning(bool on);
  bool Running() const {
    std::lock_guard<std::mutex> l(state_->mutex);
    return state_->running;
  }
  void SetGain(int gain) { state_->gain = gain; }
  // Stops the thread, then closes the device. A read that does not come back within a second (a device
  // that blocks in it) is not waited for: the thread ends by itself once the read returns and closes the
  // device then; nothing is shown after Stop returns. Safe to call more than once.
  void Stop();
  // Blocks read so far (for tests and benchmarks).
  long long Blocks() const { return state_->blocks; }

private:
  // What the thread works on: shared with it, so that a thread left in a read outlives the capture.
  struct State {
    QPointer<QObject> receiver;
    std::function<void(int, int)> show;
    TSoundEntries entries;  // those the device was opened with
    TCaptureDevice* device = nullptr;
    TCaptureRequest request;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;
    bool running = false;   // guarded by mutex
    bool stop = false;      // guarded by mutex
    bool finished = false;  // guarded by mutex: the thread has left its loop
    bool orphaned = false;  // guarded by mutex: Stop did not wait; the thread closes the device
    std::atomic<int> gain{1};
    std::atomic<long long> blocks{0};
    // The latest values and whether a queued call is already on its way (one at a time).
    std::atomic<int> left{0}, right{0};
    std::atomic<bool> pending{false};
    std::atomic<bool> alive{true};
  };
  static void Run(const std::shared_ptr<State>& s);
  static void ReadLoop(const std::shared_ptr<State>& s);
  std::shared_ptr<State> state_;
  std::string error_;
  std::thread thread_;
  bool open_ = false;
};
