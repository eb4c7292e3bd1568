// The blocking helpers: ReadLine with its time-outs (on a replaced clock and in real time), waits
// ended by a close, by the application quitting or by the socket being destroyed, and nested waits.
#include "LineTestUtil.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A clock that moves 50 ms on every look.
int64_t gFakeNow = 0;
int64_t FakeClock() { return gFakeNow += 50; }

struct ClockGuard {
  TWSocketSyncClock saved = WSocketSyncClock();
  ~ClockGuard() { WSocketSyncClock() = saved; }
};

class Sync : public ::testing::Test {
protected:
  void Open(TWSocket& t) {
    ConnectTo(t, peer.Port());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t.State() == wsConnected; }));
  }
  QObject ctx;  // the test's timers go with it
  RawPeer peer;
  TProbeSocket s{nullptr};
};

TEST_F(Sync, ReadLineTimeOutEncodings) {
  Open(s);
  ClockGuard guard;
  WSocketSyncClock() = &FakeClock;
  // Keeps the wait's pump busy, so that the replaced clock moves quickly.
  QTimer busy;
  busy.start(0);
  struct Case {
    int timeout;
    int64_t ms;
  } cases[] = {{0, 60000}, {-500, 500}, {5, 5000}, {-1, 1}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    AnsiString line = "old";
    int64_t start = gFakeNow;
    s.ReadLine(c.timeout, line);
    int64_t waited = gFakeNow - start;
    EXPECT_GE(waited, c.ms);
    EXPECT_LE(waited, c.ms + 300);
    EXPECT_EQ(Str(line), "");
  }
}

TEST_F(Sync, ReadLineLeavesTheWaitTimeOutAsItWas) {
  // The socket's own time-out (none here) still holds for the waits after a ReadLine that timed out.
  Open(s);
  ClockGuard guard;
  WSocketSyncClock() = &FakeClock;
  QTimer busy;
  busy.start(0);
  for (int own : {0, 0x7FFFFFFF}) {
    SCOPED_TRACE(own);
    s.SetSyncTimeout(own);
    AnsiString line;
    s.ReadLine(-500, line);
    EXPECT_EQ(s.SyncTimeout(), own);
    bool flag = false;
    int64_t start = gFakeNow;
    QTimer::singleShot(100, &ctx, [&] { flag = true; });
    EXPECT_EQ(s.WaitUntilReady(flag), 0) << gFakeNow - start << " ms waited";
  }
}

TEST_F(Sync, ReadLineInRealTimeGivesThePartialLineWhenTheTimeRunsOut) {
  Open(s);
  QElapsedTimer t;
  t.start();
  AnsiString line;
  s.ReadLine(-300, line);
  EXPECT_GE(t.elapsed(), 290);
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_EQ(Str(line), "");
  peer.Write("par");
  s.ReadLine(-300, line);
  EXPECT_EQ(Str(line), "par");
  EXPECT_EQ(s.Held(), 0);
  peer.Write("tial\r\n");
  s.ReadLine(-15000, line);
  EXPECT_EQ(Str(line), "tial\r\n");
}

TEST_F(Sync, ReadLineTakesOneLineAtATimeAndLeavesTheRestToTheHandler) {
  std::vector<std::string> own;
  s.OnDataAvailable = [&](TObject*, WORD) { own.push_back(Str(s.ReceiveStr())); };
  Open(s);
  peer.Write("220-first\r\n220-second\r\n220 last\r\nafter\r\n");
  AnsiString line;
  s.ReadLine(-15000, line);
  EXPECT_EQ(Str(line), "220-first\r\n");
  // Both the handler and the mode are back; the next ReadLine needs no new data.
  EXPECT_FALSE(s.LineMode());
  s.ReadLine(-15000, line);
  EXPECT_EQ(Str(line), "220-second\r\n");
  s.ReadLine(-15000, line);
  EXPECT_EQ(Str(line), "220 last\r\n");
  // What is left goes to the application's own handler, raw as its mode is off.
  ASSERT_TRUE(PumpUntil([&] { return !own.empty(); }));
  EXPECT_EQ(own, (std::vector<std::string>{"after\r\n"}));
}

TEST_F(Sync, LinesThatComeWithTheCloseDuringReadLineReachTheHandler) {
  // A blocking reader takes lines until the socket closes; what ReadLine did not take when the
  // peer closed goes to the application's own handler, nothing is lost.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    RawPeer p;
    TProbeSocket t(nullptr);
    std::string own;
    t.OnDataAvailable = [&](TObject*, WORD) { own += Str(t.ReceiveStr()); };
    ConnectTo(t, p.Port());
    ASSERT_TRUE(p.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t.State() == wsConnected; }));
    p.Write("a\r\nb\r\nc\r\n");
    p.Close();
    std::string read;
    while (t.State() == wsConnected) {
      AnsiString line;
      t.ReadLine(-15000, line);
      read += Str(line);
    }
    PumpFor(20);
    EXPECT_EQ(read + own, "a\r\nb\r\nc\r\n") << read << "|" << own;
    EXPECT_FALSE(t.LineMode());
  }
}

TEST_F(Sync, LinesThatComeWithTheCloseDuringReadLineInsideTheHandlerReachTheHandler) {
  // The handler takes its line and reads the next with ReadLine while the peer's close arrives:
  // the line behind them comes to the handler once it has returned, not lost with the close.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    RawPeer p;
    TProbeSocket t(nullptr);
    std::string got;
    bool closed = false;
    t.SetLineMode(true);
    t.OnDataAvailable = [&](TObject*, WORD) {
      got += Str(t.ReceiveStr());
      if (got == "a\r\n" && t.State() == wsConnected) {
        AnsiString next;
        t.ReadLine(-15000, next);
        got += Str(next);
      }
    };
    t.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
    ConnectTo(t, p.Port());
    ASSERT_TRUE(p.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t.State() == wsConnected; }));
    p.Write("a\r\nb\r\nc\r\n");
    p.Close();
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    PumpFor(50);
    EXPECT_EQ(got, "a\r\nb\r\nc\r\n");
    EXPECT_TRUE(t.LineMode());
  }
}

TEST(SyncAtClose, ReadLineWhileTheCloseIsToldEndsAtOnceWithWhatIsHeld) {
  // The handler leaves its first line, so that it comes again with the peer's close; then it takes
  // it and reads on with ReadLine, or reads on from OnSessionClosed. Nothing more can come: the
  // ReadLine ends at once with the next line or the partial line held, not after its time-out.
  struct Case {
    const char* sent;
    bool fromClosed;
    const char* read;
  } cases[] = {
      {"l1\r\nl2\r\n", false, "l2\r\n"},
      {"l1\r\n", false, ""},
      {"l1\r\npart", false, "part"},
      {"l1\r\n", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent + std::string(c.fromClosed ? " from OnSessionClosed" : ""));
    RawPeer p;
    TProbeSocket t(nullptr);
    t.SetLineMode(true);
    std::string got, read = "none";
    int calls = 0;
    qint64 ms = -1;
    bool closed = false;
    auto readOn = [&] {
      QElapsedTimer e;
      e.start();
      AnsiString next;
      t.ReadLine(-15000, next);
      ms = e.elapsed();
      read = Str(next);
    };
    t.OnDataAvailable = [&](TObject*, WORD) {
      if (++calls == 1) return;  // left: offered again at the close
      got += Str(t.ReceiveStr());
      if (calls == 2 && !c.fromClosed) readOn();
    };
    t.OnSessionClosed = [&](TObject*, WORD) {
      if (c.fromClosed) readOn();
      closed = true;
    };
    ConnectTo(t, p.Port());
    ASSERT_TRUE(p.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t.State() == wsConnected; }));
    p.Write(c.sent);
    ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
    p.Close();
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 30000));
    EXPECT_EQ(got, "l1\r\n");
    EXPECT_EQ(read, c.read);
    EXPECT_LT(ms, 10000);
  }
}

TEST_F(Sync, ReadLineOnAClosedSocketIsRefused) {
  try {
    AnsiString line = "x";
    s.ReadLine(1, line);
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "ReadLine failed: not connected");
  }
}

TEST_F(Sync, ACloseEndsReadLineWithTheLastPartialLine) {
  Open(s);
  peer.Write("tail");
  QTimer::singleShot(100, &ctx, [&] { peer.Close(); });
  AnsiString line;
  QElapsedTimer t;
  t.start();
  s.ReadLine(-15000, line);
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_EQ(Str(line), "tail");
  // A close with nothing held ends it with an empty line.
  RawPeer p2;
  TProbeSocket t2(nullptr);
  ConnectTo(t2, p2.Port());
  ASSERT_TRUE(p2.Accept());
  ASSERT_TRUE(PumpUntil([&] { return t2.State() == wsConnected; }));
  QTimer::singleShot(100, &ctx, [&] { p2.Close(); });
  t.restart();
  t2.ReadLine(-15000, line);
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_EQ(Str(line), "");
}

TEST_F(Sync, ACloseWhoseHandlerFailsStillEndsReadLine) {
  // The peer closes while ReadLine waits and OnSessionClosed (or the application's handler of the
  // lines that came with the close) raises an exception: ReadLine ends there, not at its time-out.
  struct Case {
    const char* sent;
    bool lineHandlerFails;
    const char* read;
  } cases[] = {{"", false, ""}, {"l1\r\nl2\r\n", true, "l1\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    RawPeer p;
    TProbeSocket t(nullptr);
    int failures = 0;
    t.OnBgException = [&](TObject*, Exception&, bool&) { ++failures; };
    t.OnDataAvailable = [&](TObject*, WORD) {
      t.ReceiveStr();
      if (c.lineHandlerFails) throw Exception("bad line");
    };
    t.OnSessionClosed = [&](TObject*, WORD) {
      if (!c.lineHandlerFails) throw Exception("bad close");
    };
    ConnectTo(t, p.Port());
    ASSERT_TRUE(p.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t.State() == wsConnected; }));
    p.Write(c.sent);
    p.Close();
    QElapsedTimer e;
    e.start();
    AnsiString line;
    t.ReadLine(-15000, line);
    EXPECT_LT(e.elapsed(), 10000);
    EXPECT_EQ(Str(line), c.read);
    PumpFor(50);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(t.State(), wsClosed);
  }
}

TEST_F(Sync, SynchronizeRunsTheProcedureAndWaitsForTheFlag) {
  bool done = true, ran = false;
  int rc = s.Synchronize(
      [&] {
        ran = true;
        EXPECT_FALSE(done);  // cleared before the procedure runs
        QTimer::singleShot(50, &ctx, [&] { done = true; });
      },
      done);
  EXPECT_TRUE(ran);
  EXPECT_EQ(rc, 0);
  s.SetSyncTimeout(200);
  bool never = false;
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(s.WaitUntilReady(never), WSocketSyncTimedOut);
  EXPECT_GE(t.elapsed(), 190);
}

TEST_F(Sync, AQuitRequestEndsTheWait) {
  TWSocket t(nullptr);
  QTimer::singleShot(50, &ctx, [] { PostQuitMessage(0); });
  bool never = false;
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(t.WaitUntilReady(never), WSocketSyncTimedOut);  // no time-out set: only the quit ends it
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_TRUE(t.Terminated());
}

TEST_F(Sync, DestroyingTheSocketDuringAWaitEndsIt) {
  auto* t = new TProbeSocket(nullptr);
  ConnectTo(*t, peer.Port());
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(PumpUntil([&] { return t->State() == wsConnected; }));
  peer.Write("partial");
  QTimer::singleShot(100, &ctx, [&] { delete t; });
  AnsiString line = "x";
  QElapsedTimer clock;
  clock.start();
  t->ReadLine(-15000, line);  // returns without touching the destroyed socket
  EXPECT_LT(clock.elapsed(), 10000);
  EXPECT_EQ(Str(line), "");
  // The same for a wait on the socket's own flag through Synchronize.
  auto* u = new TProbeSocket(nullptr);
  QTimer::singleShot(50, &ctx, [&] { delete u; });
  bool flag = false;
  EXPECT_EQ(u->Synchronize(nullptr, flag), WSocketSyncTimedOut);
}

// A socket destroyed while one of its own handlers runs (from a wait inside the handler, or by the
// handler itself): the handler's wait ends and nothing touches the socket afterwards.
TEST_F(Sync, DestroyingTheSocketInsideItsOwnHandlerIsSafe) {
  enum How { kReadLine, kWait, kDirectly };
  struct Case {
    const char* name;
    bool lineMode;
    bool atClose;  // the handler runs for what the peer's close left (data), or for the close itself
    How how;
  } cases[] = {
      {"line, ReadLine", true, false, kReadLine},   {"raw, wait", false, false, kWait},
      {"line, directly", true, false, kDirectly},   {"raw, directly", false, false, kDirectly},
      {"last line at close, wait", true, true, kWait}, {"session closed, wait", false, true, kWait},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    auto* t = new TProbeSocket(nullptr);
    t->SetLineMode(c.lineMode);
    int calls = 0;
    int rc = -1;
    bool gone = false;
    auto handler = [&] {
      if (++calls > 1) return;
      if (c.how == kDirectly) {
        delete t;
        gone = true;
        return;
      }
      QTimer::singleShot(50, &ctx, [&] {
        delete t;
        gone = true;
      });
      if (c.how == kReadLine) {
        AnsiString line;
        t->ReadLine(-15000, line);
        rc = gone ? WSocketSyncTimedOut : 0;
      } else {
        bool never = false;
        rc = t->WaitUntilReady(never);
      }
    };
    const bool onClose = c.atClose && !c.lineMode;
    t->OnDataAvailable = [&](TObject*, WORD) {
      if (onClose) {
        char b[16];
        t->Receive(b, sizeof b);
        return;
      }
      if (c.lineMode && !c.atClose) t->ReceiveStr();
      handler();
    };
    if (onClose) t->OnSessionClosed = [&](TObject*, WORD) { handler(); };
    ConnectTo(*t, p.Port());
    ASSERT_TRUE(p.Accept());
    p.Write(c.atClose ? "partial" : "one\r\n");
    if (c.atClose) p.Close();
    ASSERT_TRUE(PumpUntil([&] { return gone; }));
    PumpFor(50);
    EXPECT_EQ(calls, 1);
    if (c.how != kDirectly) EXPECT_EQ(rc, WSocketSyncTimedOut);
  }
}

TEST_F(Sync, AHandlerWaitingForTheNextLineGetsEveryLineOnce) {
  // A multi-line reply read the way protocol clients do: the handler takes its line, then waits
  // for the following ones inside its own event.
  std::vector<std::string> got;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    AnsiString l = s.ReceiveStr();
    got.push_back(Str(l));
    while (got.back().compare(0, 4, "250-") == 0) {
      AnsiString next;
      s.ReadLine(-15000, next);
      if (next.IsEmpty()) return;
      got.push_back(Str(next));
    }
  };
  Open(s);
  peer.Write("250-a\r\n");
  QTimer::singleShot(30, &ctx, [&] { peer.Write("250-b\r\n250-c\r\n"); });
  QTimer::singleShot(80, &ctx, [&] { peer.Write("250 d\r\n200 e\r\n"); });
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 5; }));
  PumpFor(50);
  EXPECT_EQ(got, (std::vector<std::string>{"250-a\r\n", "250-b\r\n", "250-c\r\n", "250 d\r\n", "200 e\r\n"}));
}

TEST_F(Sync, AHandlerReadingItsOwnLineWithReadLineGetsItAtOnce) {
  // The handler reads the line it is told of with ReadLine instead of Receive: each line comes
  // whole and once, at once, the last partial one too when the peer closes.
  std::vector<std::string> got;
  qint64 longest = 0;
  bool closed = false;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    QElapsedTimer e;
    e.start();
    AnsiString l;
    s.ReadLine(-15000, l);
    longest = std::max(longest, e.elapsed());
    got.push_back(Str(l));
  };
  s.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
  Open(s);
  peer.Write("one\r\ntwo\r\nthr");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }, 30000));
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return closed; }, 30000));
  EXPECT_EQ(got, (std::vector<std::string>{"one\r\n", "two\r\n", "thr"}));
  EXPECT_LT(longest, 10000);
}

TEST_F(Sync, AHandlerThatPumpsBeforeTakingItsLineLosesAndRepeatsNothing) {
  std::vector<std::string> got;
  int depth = 0, deepest = 0;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    ++depth;
    deepest = std::max(deepest, depth);
    if (got.empty()) {
      // The first line's handler pumps while the peer sends more, before taking its line.
      bool flag = false;
      QTimer::singleShot(20, &ctx, [&] { peer.Write("2\r\n3\r\n"); });
      QTimer::singleShot(150, &ctx, [&] { flag = true; });
      s.SetSyncTimeout(10000);
      s.WaitUntilReady(flag);
    }
    got.push_back(Str(s.ReceiveStr()));
    --depth;
  };
  Open(s);
  peer.Write("1\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
  PumpFor(50);
  EXPECT_EQ(got, (std::vector<std::string>{"1\r\n", "2\r\n", "3\r\n"}));
  EXPECT_EQ(deepest, 1);
}

TEST_F(Sync, NestedReadLinesEachGetTheirOwnLine) {
  Open(s);
  AnsiString inner, outer;
  QTimer::singleShot(20, &ctx, [&] {
    s.ReadLine(-15000, inner);
    peer.Write("second\r\n");
  });
  QTimer::singleShot(60, &ctx, [&] { peer.Write("first\r\n"); });
  s.ReadLine(-15000, outer);
  EXPECT_EQ(Str(inner), "first\r\n");
  EXPECT_EQ(Str(outer), "second\r\n");
}

}  // namespace
