// TzcTimer: a timer whose worker thread hands each tick to the GUI thread, and its clock.
#pragma once

#include "platform/Classes.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The time the timer's worker sleeps by. The steady clock is the real one; tests give their own.
class TTickClock {
public:
  virtual ~TTickClock() = default;
  // Milliseconds on a steady scale.
  virtual int64_t NowMs() = 0;
  // Waits on cv (lk held) until notified or until NowMs() reaches deadline; may return early.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline) = 0;
  static TTickClock* Steady();
};

// Fires OnTimer on the thread that created it (the GUI thread) every Interval milliseconds. A worker
// thread sleeps and then queues the tick to the GUI thread, waiting for that tick to be handled
// before it sleeps again (so ticks never overlap and a slow handler delays the next one); the GUI
// thread never waits for the worker, except to join it when the timer is destroyed.
// The worker runs while Enabled, Interval is not 0 and OnTimer is assigned; otherwise it is held,
// and a sleep already begun carries on when it is let go again. A tick already queued when the
// worker is held is dropped: no tick fires once a setter has held the timer.
// The setters and the destructor may be called from any thread: a tick whose handler is running when
// another thread frees the timer ends before the timer goes, and a handler set anew from another
// thread takes over from the next tick.
class TzcTimer : public TComponent {
public:
  explicit TzcTimer(TComponent* Owner, TTickClock* clock = nullptr);
  ~TzcTimer() override;

  TThreadPriority Priority() const { return priority_; }
  void SetPriority(TThreadPriority p);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  unsigned Interval() const { return interval_; }
  void SetInterval(unsigned ms);
  const TNotifyEvent& OnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent handler);

  // Fires OnTimer (Self) when it is assigned.
  virtual void Tick();
  // Whether the worker is let go (not held).
  bool Running() const;

private:
  struct Shared;
  void RestartThread();
  static void TickLoop(std::shared_ptr<Shared> s, TzcTimer* timer);

  TThreadPriority priority_ = tpNormal;
  bool enabled_ = true;
  unsigned interval_ = 1000;
  TNotifyEvent onTimer_;
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

// Applies a thread priority to the calling thread as far as the system allows (lower priorities
// always; higher ones only with the right to raise them). Answers whether it was applied.
bool ApplyThreadPriority(TThreadPriority p);
