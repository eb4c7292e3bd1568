#include "app/WaveCapture.h"

#include "app/VuMeter.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {
// How often a second the meters are shown at most: 250 blocks a second arrive, a needle redrawn 25
// times a second already moves smoothly, and every further redraw only costs the window time.
constexpr std::size_t kShowsPerSecond = 25;
// How far the reading may run ahead of the device's rate before it waits. A sound card never gets
// there (its samples come at the rate); a device that hands out blocks as fast as they are asked for
// (the null device, a file that has ended) would otherwise be read in a loop that takes a whole core.
constexpr std::chrono::milliseconds kAheadAtMost{200};
}  // namespace

TWaveCapture::TWaveCapture(QObject* receiver, std::function<void(int, int)> show)
    : receiver_(receiver), show_(std::move(show)) {}

TWaveCapture::~TWaveCapture() { Stop(); }

bool TWaveCapture::Open(const TCaptureRequest& request) {
  if (device_) return true;
  request_ = request;
  error_.clear();
  auto& e = SoundEntries();
  device_ = e.openCapture ? e.openCapture(request, error_) : nullptr;
  if (!device_) {
    if (error_.empty()) error_ = "no capture device";
    return false;
  }
  {
    std::lock_guard<std::mutex> l(mutex_);
    running_ = true;
    stop_ = false;
  }
  thread_ = std::thread(&TWaveCapture::Run, this);
  return true;
}

void TWaveCapture::SetRunning(bool on) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    running_ = on;
  }
  wake_.notify_all();
}

void TWaveCapture::Stop() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  alive_->store(false);  // a queued call still on its way finds the capture gone
  if (device_) {
    auto& e = SoundEntries();
    if (e.close) e.close(device_);
    device_ = nullptr;
  }
}

void TWaveCapture::Run() {
  auto& e = SoundEntries();
  std::vector<uint8_t> block(request_.periodBytes ? request_.periodBytes : 64);
  bool paused = false;
  // Blocks between two calls to the GUI thread, counted rather than timed (no clock read per block).
  const std::size_t bytesPerSecond =
      std::size_t(request_.rate) * request_.channels * std::max(1u, request_.bitsPerSample / 8);
  const std::size_t showEvery = std::max<std::size_t>(1, bytesPerSecond / block.size() / kShowsPerSecond);
  std::size_t sinceShown = showEvery;  // the first block is shown at once
  // The time the bytes read since then take at the device's rate.
  auto paceStart = std::chrono::steady_clock::now();
  std::size_t pacedBytes = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(mutex_);
      if (!running_ && !stop_) {
        if (!paused && e.pause) e.pause(device_);
        paused = true;
        wake_.wait(l, [this] { return running_ || stop_; });
      }
      if (stop_) return;
    }
    if (paused) {
      if (e.resume) e.resume(device_);
      paused = false;
      paceStart = std::chrono::steady_clock::now();
      pacedBytes = 0;
    }
    long got = e.read ? e.read(device_, block.data(), block.size(), 100) : -1;
    if (got < 0) {
      // A device that keeps failing is not read in a tight loop.
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait_for(l, std::chrono::milliseconds(100), [this] { return stop_; });
      continue;
    }
    if (got < 2) continue;
    pacedBytes += static_cast<std::size_t>(got);
    // In seconds as a fraction: a count of microseconds times bytes would wrap after weeks of metering.
    const auto due = paceStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(double(pacedBytes) / double(bytesPerSecond)));
    const auto now = std::chrono::steady_clock::now();
    if (due - now > kAheadAtMost) {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait_until(l, due, [this] { return stop_ || !running_; });
    } else if (now - due > kAheadAtMost) {
      paceStart = now;  // behind after a stall: the rate is counted from here
      pacedBytes = 0;
    }
    ++blocks_;
    TVuValues v = VuBlockValues(block.data(), static_cast<std::size_t>(got), gain_.load());
    left_ = v.left;
    right_ = v.right;
    if (++sinceShown < showEvery) continue;  // a later block's call carries newer values
    if (pending_->exchange(true)) continue;  // the call on its way will carry these values
    sinceShown = 0;
    QObject* r = receiver_.data();
    if (!r) continue;
    auto pending = pending_;
    auto alive = alive_;
    QMetaObject::invokeMethod(
        r,
        [this, pending, alive] {
          pending->store(false);
          if (!alive->load()) return;
          if (show_) show_(left_.load(), right_.load());
        },
        Qt::QueuedConnection);
  }
}
