#include "app/WaveCapture.h"

#include "app/VuMeter.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <vector>

namespace {
// How often a second the meters are shown at most: 250 blocks a second arrive, a needle redrawn 25
// times a second already moves smoothly, and every further redraw only costs the window time.
constexpr std::size_t kShowsPerSecond = 25;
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
    }
    long got = e.read ? e.read(device_, block.data(), block.size(), 100) : -1;
    if (got < 0) {
      // A device that keeps failing is not read in a tight loop.
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait_for(l, std::chrono::milliseconds(100), [this] { return stop_; });
      continue;
    }
    if (got < 2) continue;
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
