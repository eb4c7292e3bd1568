// The thread timer: ticks on the GUI thread at the interval of an injected clock, the conditions that
// hold the worker, and destruction while ticks are under way (also of the dot clock).
#include "controls/Std2.h"
#include "controls/Zseg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A clock that moves only when the test says so; sleepers look again every millisecond.
class FakeClock : public TTickClock {
public:
  std::atomic<int64_t> now{0};
  std::atomic<int64_t> seen{-1};  // the time the last look found
  int64_t NowMs() override { return seen = now.load(); }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t) override {
    cv.wait_for(lk, std::chrono::milliseconds(1));
  }
};

// Pumps the GUI thread's events for ms milliseconds, or until done() holds.
template <class F>
void Pump(int ms, F done) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && !done()) QTest::qWait(2);
}
void Pump(int ms) { Pump(ms, [] { return false; }); }

struct Ticks {
  FakeClock clock;
  std::vector<int64_t> at;
  bool offThread = false;
  TNotifyEvent Handler() {
    return [this](TObject*) {
      at.push_back(clock.now);
      if (QThread::currentThread() != QCoreApplication::instance()->thread()) offThread = true;
    };
  }
  // Moves the clock to t and waits (bounded) until n ticks have arrived; where fewer are expected,
  // a short wait shows that none comes.
  void AdvanceTo(int64_t t, std::size_t n, int waitMs = 3000) {
    clock.now = t;
    Pump(waitMs, [&] { return at.size() >= n; });
  }
};

TEST(ThreadTimer, TicksArriveOnTheGuiThreadAtTheInterval) {
  Ticks t;
  TzcTimer timer(nullptr, &t.clock);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  EXPECT_EQ(timer.Priority(), tpNormal);
  // A new interval takes effect from the next sleep: the one begun at creation still lasts 1000.
  timer.SetInterval(100);
  timer.SetOnTimer(t.Handler());
  t.AdvanceTo(999, 1, 60);
  EXPECT_TRUE(t.at.empty());
  t.AdvanceTo(1000, 1);
  ASSERT_EQ(t.at.size(), 1u);
  t.AdvanceTo(1099, 2, 60);
  EXPECT_EQ(t.at.size(), 1u);
  t.AdvanceTo(1100, 2);
  t.AdvanceTo(1200, 3);
  EXPECT_EQ(t.at, (std::vector<int64_t>{1000, 1100, 1200}));
  EXPECT_FALSE(t.offThread);
}

TEST(ThreadTimer, FirstTickComesOneIntervalAfterCreation) {
  Ticks t;
  TzcTimer timer(nullptr, &t.clock);
  t.AdvanceTo(600, 1, 60);  // running without a handler: its ticks do nothing
  timer.SetOnTimer(t.Handler());
  t.AdvanceTo(999, 1, 60);
  EXPECT_TRUE(t.at.empty());
  t.AdvanceTo(1000, 1);
  EXPECT_EQ(t.at, (std::vector<int64_t>{1000}));
}

TEST(ThreadTimer, HeldWhileDisabledWithoutIntervalOrHandler) {
  struct Case { bool enabled; unsigned interval; bool handler; } cases[] = {
      {false, 100, true}, {true, 0, true}, {true, 100, false}};
  for (const Case& c : cases) {
    Ticks t;
    TzcTimer timer(nullptr, &t.clock);
    timer.SetInterval(c.interval);
    timer.SetEnabled(c.enabled);
    int calls = 0;
    if (c.handler) timer.SetOnTimer(t.Handler());
    else timer.SetOnTimer(nullptr);
    EXPECT_FALSE(timer.Running());
    t.AdvanceTo(1000, 1, 60);
    t.AdvanceTo(5000, 1, 60);
    EXPECT_TRUE(t.at.empty()) << c.enabled << " " << c.interval << " " << c.handler;
    EXPECT_EQ(calls, 0);
    // Let go again, the sleep begun before the hold is over and the tick follows.
    timer.SetEnabled(true);
    timer.SetInterval(100);
    timer.SetOnTimer(t.Handler());
    EXPECT_TRUE(timer.Running());
    t.AdvanceTo(5000, 1);
    EXPECT_EQ(t.at.size(), 1u);
  }
}

TEST(ThreadTimer, ATickOnItsWayWhenTheTimerIsHeldNeverArrives) {
  struct Case {
    const char* what;
    void (*hold)(TzcTimer&);
  } cases[] = {
      {"Enabled false", [](TzcTimer& t) { t.SetEnabled(false); }},
      {"Interval 0", [](TzcTimer& t) { t.SetInterval(0); }},
      {"handler cleared", [](TzcTimer& t) { t.SetOnTimer(nullptr); }},
      {"held and let go again", [](TzcTimer& t) { t.SetEnabled(false), t.SetEnabled(true); }},
  };
  for (const Case& c : cases) {
    Ticks t;
    TzcTimer timer(nullptr, &t.clock);
    timer.SetOnTimer(t.Handler());
    // The tick falls due while the GUI thread is busy: the worker sees it and queues it.
    t.clock.now = 1000;
    for (int i = 0; i < 3000 && t.clock.seen < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(t.clock.seen, 1000) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c.hold(timer);
    Pump(100);
    EXPECT_TRUE(t.at.empty()) << c.what;
    // Let go, the timer goes on ticking an interval after the dropped tick.
    timer.SetEnabled(true);
    timer.SetInterval(1000);
    timer.SetOnTimer(t.Handler());
    t.AdvanceTo(2000, 1);
    EXPECT_EQ(t.at, (std::vector<int64_t>{2000})) << c.what;
  }
}

TEST(ThreadTimer, PriorityIsAppliedToTheThreadAsFarAsAllowed) {
  int niceSeen = -100;
  std::thread th([&] {
    EXPECT_TRUE(ApplyThreadPriority(tpLower));
    errno = 0;
    niceSeen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    EXPECT_TRUE(ApplyThreadPriority(tpIdle));
  });
  th.join();
  EXPECT_EQ(niceSeen, 5);
  Ticks t;
  TzcTimer timer(nullptr, &t.clock);
  timer.SetPriority(tpLowest);
  EXPECT_EQ(timer.Priority(), tpLowest);
  timer.SetOnTimer(t.Handler());
  t.AdvanceTo(1000, 1);
  EXPECT_EQ(t.at.size(), 1u);
}

// Keeps an injected clock running far ahead of every sleep, so that ticks are due all the time.
struct Racing {
  FakeClock clock;
  std::atomic<bool> stop{false};
  std::thread mover{[this] {
    while (!stop) {
      clock.now += 1000;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }};
  ~Racing() {
    stop = true;
    mover.join();
  }
};

TEST(ThreadTimer, DestroyedWhileTicksAreUnderWay) {
  Racing r;
  // Destroyed from outside with a tick queued but not yet run: it must never arrive.
  for (int round = 0; round < 30; ++round) {
    int ticks = 0;
    auto* timer = new TzcTimer(nullptr, &r.clock);
    timer->SetOnTimer([&](TObject*) { ++ticks; });
    Pump(3000, [&] { return ticks > 0; });
    EXPECT_GT(ticks, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    delete timer;
    int before = ticks;
    Pump(5);
    EXPECT_EQ(ticks, before);
  }
  // Destroyed by its own tick handler.
  TzcTimer* self = new TzcTimer(nullptr, &r.clock);
  bool freed = false;
  self->SetOnTimer([&](TObject*) {
    if (freed) return;
    freed = true;
    delete self;
  });
  Pump(2000, [&] { return freed; });
  EXPECT_TRUE(freed);
  Pump(10);
}

// Another thread frees the timer, or clears, replaces or disables its handler, while a tick runs on
// the GUI thread: the running handler keeps its own state and Sender to its end, the timer is gone
// only once that tick is over, and no tick follows.
TEST(ThreadTimer, FreedOrChangedFromAnotherThreadWhileATickRuns) {
  struct Case {
    const char* what;
    bool frees;
    void (*act)(TzcTimer*);
  } cases[] = {
      {"freed", true, [](TzcTimer* t) { delete t; }},
      {"handler cleared", false, [](TzcTimer* t) { t->SetOnTimer(nullptr); }},
      {"handler replaced", false, [](TzcTimer* t) { t->SetOnTimer([](TObject*) {}); }},
      {"disabled", false, [](TzcTimer* t) { t->SetEnabled(false); }},
  };
  Racing r;
  for (const Case& c : cases) {
    auto* timer = new TzcTimer(nullptr, &r.clock);
    std::atomic<bool> inTick{false}, acting{false}, done{false};
    int ticks = 0, own = 0;
    unsigned interval = 0;
    bool doneWithin = false;
    timer->SetOnTimer([&, mine = &own](TObject* sender) {
      ++ticks;
      if (inTick.exchange(true)) return;
      // Waits until the other thread is at it, then gives it time to finish.
      while (!acting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      doneWithin = done;
      ++*mine;
      interval = static_cast<TzcTimer*>(sender)->Interval();
    });
    std::thread other([&] {
      while (!inTick) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      acting = true;
      c.act(timer);
      done = true;
    });
    Pump(5000, [&] { return done.load() && own > 0; });
    other.join();
    EXPECT_EQ(own, 1) << c.what;
    EXPECT_EQ(interval, 1000u) << c.what;
    if (c.frees) {
      EXPECT_FALSE(doneWithin) << c.what;
    }
    const int before = ticks;
    Pump(20);
    EXPECT_EQ(ticks, before) << c.what;
    if (!c.frees) delete timer;
  }
}

TEST(ThreadTimer, DotClockDestroyedWhileTicking) {
  Racing r;
  QWidget host;
  for (int round = 0; round < 10; ++round) {
    auto* clock = new TzcDotClock(nullptr, &host, &r.clock);
    clock->SetShowSeconds(true);
    int changes = 0;
    clock->OnTimeChange = [&](TObject*) { ++changes; };
    // Every look at the time finds a later second, whatever second the clock read when it was made.
    int looks = 0;
    clock->TimeSource = [&] { return EncodeTime(1, 2, 0, 0) + (++looks % 3600) / 86400.0; };
    Pump(3000, [&] { return changes > 3; });
    EXPECT_GT(changes, 3);
    delete clock;
    Pump(5);
  }
  // Freed by its own OnTimeChange as a tick shows the new time.
  auto* clock = new TzcDotClock(nullptr, &host, &r.clock);
  clock->SetShowSeconds(true);
  int looks = 0, changes = 0;
  clock->TimeSource = [&] { return EncodeTime(1, 2, 0, 0) + (++looks % 3600) / 86400.0; };
  clock->OnTimeChange = [&](TObject*) {
    ++changes;
    delete clock;
  };
  Pump(3000, [&] { return changes > 0; });
  Pump(20);
  EXPECT_EQ(changes, 1);
}

}  // namespace
