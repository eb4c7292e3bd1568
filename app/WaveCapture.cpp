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
// How long Stop waits for the thread. A read waits at most a tenth of a second for the device, so only
// a device that blocks inside the read (the file device over a FIFO whose writer has stalled) takes longer.
constexpr std::chrono::seconds kStopWait{1};
}  // namespace

TWaveCapture::TWaveCapture(QObject* receiver, std::function<void(int, int)> show) : state_(std::make_shared<State>()) {
  state_->receiver = receiver;
  state_->show = std::move(show);
}

TWaveCapture::~TWaveCapture() { Stop(); }

bool TWaveCapture::Open(const TCaptureRequest& request) {
  if (open_) return true;
  State& s = *state_;
  s.request = request;
  error_.clear();
  s.entries = SoundEntries();
  s.device = s.entries.openCapture ? s.entries.openCapture(request, error_) : nullptr;
  if (!s.device) {
    if (error_.empty()) error_ = "no capture device";
    return false;
  }
  {
    std::lock_guard<std::mutex> l(s.mutex);
    s.running = true;
    s.stop = false;
    s.finished = false;
  }
  open_ = true;
  thread_ = std::thread(&TWaveCapture::Run, state_);
  return true;
}

void TWaveCapture::SetRunning(bool on) {
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    state_->running = on;
  }
  state_->wake.notify_all();
}

void TWaveCapture::Stop() {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> l(s.mutex);
    s.stop = true;
  }
  s.wake.notify_all();
  s.alive = false;  // a queued call still on its way finds the capture gone
  open_ = false;
  if (thread_.joinable()) {
    bool ended;
    {
      std::unique_lock<std::mutex> l(s.mutex);
      ended = s.ended.wait_for(l, kStopWait, [&s] { return s.finished; });
      if (!ended) s.orphaned = true;
    }
    if (!ended) {
      thread_.detach();  // it closes the device when its read returns
      // The state stays with that thread; an Open after this one starts from a state of its own.
      auto fresh = std::make_shared<State>();
      fresh->receiver = s.receiver;
      fresh->show = s.show;
      fresh->gain = s.gain.load();
      fresh->alive = false;
      state_ = std::move(fresh);
      return;
    }
    thread_.join();
  }
  if (s.device) {
    if (s.entries.close) s.entries.close(s.device);
    s.device = nullptr;
  }
}

void TWaveCapture::Run(const std::shared_ptr<State>& s) {
  ReadLoop(s);
  bool closeHere;
  {
    std::lock_guard<std::mutex> l(s->mutex);
    s->finished = true;
    closeHere = s->orphaned;
  }
  s->ended.notify_all();
  if (closeHere && s->device) {
    if (s->entries.close) s->entries.close(s->device);
    s->device = nullptr;
  }
}

void TWaveCapture::ReadLoop(const std::shared_ptr<State>& sp) {
  State& s = *sp;
  const TSoundEntries& e = s.entries;
  std::vector<uint8_t> block(s.request.periodBytes ? s.request.periodBytes : 64);
  bool paused = false;
  // Blocks between two calls to the GUI thread, counted rather than timed (no clock read per block).
  const std::size_t bytesPerSecond =
      std::size_t(s.request.rate) * s.request.channels * std::max(1u, s.request.bitsPerSample / 8);
  const std::size_t showEvery = std::max<std::size_t>(1, bytesPerSecond / block.size() / kShowsPerSecond);
  std::size_t sinceShown = showEvery;  // the first block is shown at once
  // The time the bytes read since then take at the device's rate.
  auto paceStart = std::chrono::steady_clock::now();
  std::size_t pacedBytes = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(s.mutex);
      if (!s.running && !s.stop) {
        if (!paused && e.pause) e.pause(s.device);
        paused = true;
        s.wake.wait(l, [&s] { return s.running || s.stop; });
      }
      if (s.stop) return;
    }
    if (paused) {
      if (e.resume) e.resume(s.device);
      paused = false;
      paceStart = std::chrono::steady_clock::now();
      pacedBytes = 0;
    }
    long got = e.read ? e.read(s.device, block.data(), block.size(), 100) : -1;
    if (got < 0) {
      // A device that keeps failing is not read in a tight loop.
      std::unique_lock<std::mutex> l(s.mutex);
      s.wake.wait_for(l, std::chrono::milliseconds(100), [&s] { return s.stop; });
      continue;
    }
    if (got < 2) continue;
    pacedBytes += static_cast<std::size_t>(got);
    // In seconds as a fraction: a count of microseconds times bytes would wrap after weeks of metering.
    const auto due = paceStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(double(pacedBytes) / double(bytesPerSecond)));
    const auto now = std::chrono::steady_clock::now();
    if (due - now > kAheadAtMost) {
      std::unique_lock<std::mutex> l(s.mutex);
      s.wake.wait_until(l, due, [&s] { return s.stop || !s.running; });
    } else if (now - due > kAheadAtMost) {
      paceStart = now;  // behind after a stall: the rate is counted from here
      pacedBytes = 0;
    }
    ++s.blocks;
    TVuValues v = VuBlockValues(block.data(), static_cast<std::size_t>(got), s.gain.load());
    s.left = v.left;
    s.right = v.right;
    if (++sinceShown < showEvery) continue;  // a later block's call carries newer values
    if (s.pending.exchange(true)) continue;  // the call on its way will carry these values
    sinceShown = 0;
    {
      std::lock_guard<std::mutex> l(s.mutex);
      if (s.stop) return;  // stopped during the read: nothing more is shown
    }
    QObject* r = s.receiver.data();
    if (!r) continue;
    QMetaObject::invokeMethod(
        r,
        [sp] {
          sp->pending = false;
          if (!sp->alive) return;
          if (sp->show) sp->show(sp->left.load(), sp->right.load());
        },
        Qt::QueuedConnection);
  }
}
