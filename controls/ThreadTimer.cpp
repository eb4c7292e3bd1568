#include "controls/ThreadTimer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
class SteadyClock : public TTickClock {
public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t deadline) override {
    using namespace std::chrono;
    cv.wait_until(lk, steady_clock::time_point(milliseconds(deadline)));
  }
};
}  // namespace

TTickClock* TTickClock::Steady() {
  static SteadyClock clock;
  return &clock;
}

bool ApplyThreadPriority(TThreadPriority p) {
  // Idle runs under the idle scheduling class; the others are nice values of the thread itself.
  static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -20};
  sched_param sp{};
  if (p == tpIdle) return sched_setscheduler(0, SCHED_IDLE, &sp) == 0;
  int policy = sched_getscheduler(0);
  if (policy == SCHED_IDLE) sched_setscheduler(0, SCHED_OTHER, &sp);
  pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, static_cast<id_t>(tid), kNice[p]) == 0;
}

struct TzcTimer::Shared {
  std::mutex m;
  std::condition_variable cv;
  TTickClock* clock = nullptr;
  // Guarded by m.
  unsigned interval = 1000;
  TThreadPriority priority = tpNormal;
  bool running = true;
  // Counts the holds: a tick queued before a hold is dropped when it arrives.
  uint64_t holds = 0;
  bool cancel = false;
  bool tickPending = false;
  // False once the timer is being destroyed.
  bool alive = true;
  // A tick is running its handler, on the thread named: the timer is not freed under it.
  bool ticking = false;
  std::thread::id tickThread;
  // The end of the first sleep, which begins at the timer's creation.
  int64_t firstDeadline = 0;
  // When the GUI thread finished the last tick: the next sleep is counted from there.
  int64_t tickDoneAt = 0;
};

TzcTimer::TzcTimer(TComponent* Owner, TTickClock* clock) : TComponent(Owner), shared_(std::make_shared<Shared>()) {
  shared_->clock = clock ? clock : TTickClock::Steady();
  shared_->interval = interval_;
  shared_->priority = priority_;
  shared_->firstDeadline = shared_->clock->NowMs() + interval_;
  // The worker runs from creation on; its ticks do nothing until OnTimer is assigned.
  worker_ = std::thread(&TzcTimer::TickLoop, shared_, this);
}

TzcTimer::~TzcTimer() {
  {
    std::unique_lock<std::mutex> lk(shared_->m);
    shared_->alive = false;
    shared_->running = false;
    shared_->cancel = true;
    // Freed from another thread while the GUI thread runs a tick: that tick ends first, as its
    // handler uses the timer. Freed by the tick's own handler: nothing to wait for.
    while (shared_->ticking && shared_->tickThread != std::this_thread::get_id()) shared_->cv.wait(lk);
  }
  shared_->cv.notify_all();
  // The worker never waits for this thread once cancel is set, so the join ends promptly.
  if (worker_.joinable()) worker_.join();
}

void TzcTimer::TickLoop(std::shared_ptr<Shared> s, TzcTimer* timer) {
  std::unique_lock<std::mutex> lk(s->m);
  TThreadPriority applied = s->priority;
  ApplyThreadPriority(applied);
  int64_t sleepFrom = 0;
  bool first = true;
  while (!s->cancel) {
    while (!s->running && !s->cancel) s->cv.wait(lk);
    if (s->cancel) break;
    if (s->priority != applied) ApplyThreadPriority(applied = s->priority);
    // The interval is read afresh for every sleep; a hold during the sleep does not restart it.
    int64_t deadline = first ? s->firstDeadline : sleepFrom + s->interval;
    first = false;
    while (!s->cancel && (!s->running || s->clock->NowMs() < deadline)) {
      if (!s->running) s->cv.wait(lk);
      else s->clock->WaitUntil(lk, s->cv, deadline);
    }
    if (s->cancel) break;
    s->tickPending = true;
    const uint64_t holdsAtQueue = s->holds;
    lk.unlock();
    QCoreApplication* app = QCoreApplication::instance();
    bool queued = app && QMetaObject::invokeMethod(
                             app,
                             [s, timer, holdsAtQueue] {
                               struct Done {
                                 Shared& s;
                                 ~Done() {
                                   {
                                     std::lock_guard<std::mutex> g(s.m);
                                     s.tickPending = false;
                                     s.ticking = false;
                                     // Once the timer is gone its clock may be too.
                                     if (s.alive) s.tickDoneAt = s.clock->NowMs();
                                   }
                                   s.cv.notify_all();
                                 }
                               } done{*s};
                               bool fire;
                               {
                                 // Disabled, without interval or handler, or held and let go since
                                 // this tick was queued: the setter has the last word.
                                 std::lock_guard<std::mutex> g(s->m);
                                 fire = s->alive && s->running && s->holds == holdsAtQueue;
                                 if (fire) {
                                   s->ticking = true;
                                   s->tickThread = std::this_thread::get_id();
                                 }
                               }
                               if (fire) timer->Tick();
                             },
                             Qt::QueuedConnection);
    lk.lock();
    if (!queued) {
      s->tickPending = false;
      s->tickDoneAt = s->clock->NowMs();
    }
    // One tick at a time: the next sleep begins once the GUI thread has handled this one.
    while (s->tickPending && !s->cancel) s->cv.wait(lk);
    sleepFrom = s->tickDoneAt;
  }
}

void TzcTimer::Tick() {
  // The handler runs from a copy: another thread may set a new one meanwhile.
  TNotifyEvent handler;
  {
    std::lock_guard<std::mutex> lk(shared_->m);
    handler = onTimer_;
  }
  if (handler) handler(this);
}

bool TzcTimer::Running() const {
  std::lock_guard<std::mutex> lk(shared_->m);
  return shared_->running;
}

void TzcTimer::RestartThread() {
  {
    std::lock_guard<std::mutex> lk(shared_->m);
    shared_->interval = interval_;
    shared_->priority = priority_;
    shared_->running = interval_ != 0 && enabled_ && static_cast<bool>(onTimer_);
    if (!shared_->running) ++shared_->holds;
  }
  shared_->cv.notify_all();
}

void TzcTimer::SetPriority(TThreadPriority p) {
  if (p == priority_) return;
  priority_ = p;
  RestartThread();
}

void TzcTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  RestartThread();
}

void TzcTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  RestartThread();
}

void TzcTimer::SetOnTimer(TNotifyEvent handler) {
  {
    std::lock_guard<std::mutex> lk(shared_->m);
    onTimer_.swap(handler);
  }
  // The old handler is let go outside the lock.
  handler = nullptr;
  RestartThread();
}
