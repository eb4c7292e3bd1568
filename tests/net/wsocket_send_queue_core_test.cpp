// The socket component's send queue: blocks, short sends, handlers outside the shared lock, 64-bit
// byte counts, long flush time-outs.
#include "NetTestUtil.h"
#include "net/WSocketCloser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {
class WSocketQueue : public SocketTest {};
}  // namespace

TEST_F(WSocketQueue, BlocksAndSendFromOnSendDataGoesOutOnce) {
  int port = StartPeer("sink");
  ASSERT_GT(port, 0);
  TWSocket s(nullptr);
  std::string a(3000, 'A'), b(10, 'B');
  bool extra = false;
  int blocksAfterQueue = -1;
  EntryGuard g;
  bool holdBack = true;  // the network takes nothing until the queue is built
  auto realSend = g.saved.send;
  WinsockEntries().send = [&](int fd, const void* p, size_t l, int f) -> ssize_t {
    if (holdBack) {
      errno = EAGAIN;
      return -1;
    }
    return realSend(fd, p, l, f);
  };
  auto realSendV = g.saved.sendv;
  WinsockEntries().sendv = [&](int fd, const iovec* iov, int n, int f) -> ssize_t {
    if (holdBack) {
      errno = EAGAIN;
      return -1;
    }
    return realSendV(fd, iov, n, f);
  };
  s.OnSessionConnected = [&](TObject*, WORD) {
    s.Send(a.data(), static_cast<int>(a.size()));
    blocksAfterQueue = s.SendBlockCount();
    holdBack = false;
  };
  s.OnSendData = [&](TObject*, int) {
    if (!extra) {
      extra = true;
      s.Send(b.data(), static_cast<int>(b.size()));
    }
  };
  int sentEvents = 0;
  s.OnDataSent = [&](TObject*, WORD) {
    if (++sentEvents >= 1 && extra && s.BufferedByteCount() == 0) s.Close();
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
  EXPECT_EQ(blocksAfterQueue, 3);  // 1460 + 1460 + 80
  std::string expect = a + b;
  EXPECT_EQ(LastPeer().Line(), std::to_string(expect.size()) + " " + Sha256(expect));
}

TEST_F(WSocketQueue, ShortSendsWaitForRoomAndLoseNothing) {
  int port = StartPeer("sink", {"slow"});
  ASSERT_GT(port, 0);
  EntryGuard g;
  int partial = 0, full = 0, calls = 0;
  auto realSend = g.saved.send;
  WinsockEntries().send = [&](int fd, const void* p, size_t l, int f) -> ssize_t {
    ++calls;
    // Early calls take only part of a block now and then; later the slow reader fills the buffers.
    size_t offer = calls % 3 == 0 && calls < 20 && l > 100 ? l / 3 : l;
    ssize_t n = realSend(fd, p, offer, f);
    if (n >= 0 && static_cast<size_t>(n) < l) ++partial;
    if ((n >= 0 && static_cast<size_t>(n) < offer) || (n < 0 && errno == EAGAIN)) ++full;
    return n;
  };
  auto realSendV = g.saved.sendv;
  WinsockEntries().sendv = [&](int fd, const iovec* iov, int count, int f) -> ssize_t {
    ++calls;
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += iov[i].iov_len;
    // Early gathering sends take only their first piece; later the slow reader fills the buffers.
    bool cut = calls % 3 == 0 && calls < 20;
    ssize_t n = realSendV(fd, iov, cut ? 1 : count, f);
    if (n >= 0 && static_cast<size_t>(n) < total) ++partial;
    if ((!cut && n >= 0 && static_cast<size_t>(n) < total) || (n < 0 && errno == EAGAIN)) ++full;
    return n;
  };
  std::string payload = RandomBytes(8 * 1024 * 1024, 7);
  TWSocket s(nullptr);
  bool done = false;
  s.OnSessionConnected = [&](TObject*, WORD) {
    SmallSendBuffer(s);  // the buffers surely fill, however the machine sizes them
    s.Send(payload.data(), static_cast<int>(payload.size()));
  };
  s.OnDataSent = [&](TObject*, WORD) {
    if (s.BufferedByteCount() == 0 && !done) {
      done = true;
      s.Close();
    }
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return done; }, 30000));
  EXPECT_EQ(LastPeer().Line(30000), std::to_string(payload.size()) + " " + Sha256(payload));
  EXPECT_GT(partial, 0);
  EXPECT_GT(full, 0);  // the slow reader filled the buffers: the network took less than offered
}

// A Send while nothing is queued offers the caller's own bytes to the network and copies into the
// queue only what the network did not take; OnDataSent still comes from the message loop.
TEST_F(WSocketQueue, SendWithNothingQueuedGoesStraightOutAndQueuesOnlyTheRest) {
  int port = StartPeer("sink");
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return !t.ev.empty() && t.ev.back() == "sent 0"; }));
  EntryGuard g;
  size_t take = ~size_t{0};  // the most the network takes per call
  std::vector<const void*> offered;
  auto realSend = g.saved.send;
  WinsockEntries().send = [&](int fd, const void* p, size_t l, int f) -> ssize_t {
    offered.push_back(p);
    return realSend(fd, p, std::min(l, take), f);
  };
  auto realSendV = g.saved.sendv;
  WinsockEntries().sendv = [&](int fd, const iovec* iov, int n, int f) -> ssize_t {
    offered.push_back(iov[0].iov_base);
    return realSendV(fd, iov, n, f);
  };
  const std::string a = RandomBytes(10000, 3), b = RandomBytes(5000, 4);
  t.ev.clear();
  ASSERT_EQ(s.Send(a.data(), static_cast<int>(a.size())), static_cast<int>(a.size()));
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0], a.data());
  EXPECT_EQ(s.BufferedByteCount(), 0);
  EXPECT_EQ(s.SendBlockCount(), 0);  // nothing was copied
  EXPECT_TRUE(t.ev.empty());         // OnDataSent never fires inside Send
  ASSERT_TRUE(PumpUntil([&] { return !t.ev.empty(); }));
  EXPECT_EQ(t.ev, (Events{"sent 0"}));

  // The network takes only part: the rest, and only the rest, waits in the queue.
  take = 1000;
  offered.clear();
  t.ev.clear();
  s.Send(b.data(), static_cast<int>(b.size()));
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered[0], b.data());
  EXPECT_EQ(s.BufferedByteCount(), 4000);
  EXPECT_EQ(s.SendBlockCount(), 3);  // 1460 + 1460 + 1080
  EXPECT_TRUE(t.ev.empty());
  ASSERT_TRUE(PumpUntil([&] { return s.BufferedByteCount() == 0 && !t.ev.empty(); }));
  EXPECT_EQ(t.ev, (Events{"sent 0"}));

  // A large rest (bulk data meeting a full buffer) waits as one block, which goes once it is sent.
  const std::string c = RandomBytes(100000, 5);
  t.ev.clear();
  s.Send(c.data(), static_cast<int>(c.size()));
  take = ~size_t{0};
  EXPECT_EQ(s.BufferedByteCount(), 99000);
  EXPECT_EQ(s.SendBlockCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return s.BufferedByteCount() == 0 && !t.ev.empty(); }));
  EXPECT_EQ(t.ev, (Events{"sent 0"}));
  EXPECT_EQ(s.SendBlockCount(), 0);  // a block larger than the block size is not kept
  s.Close();
  EXPECT_EQ(LastPeer().Line(), std::to_string(a.size() + b.size() + c.size()) + " " + Sha256(a + b + c));
}

// A handler that sends everything again from OnDataSent gets its next OnDataSent without a trip
// through the event queue for every round (a bounded number of rounds per notification); the
// bytes, their order and the events stay what they were.
TEST_F(WSocketQueue, RoundsOfOnDataSentNeedNoTripThroughTheQueueEach) {
  int port = StartPeer("sink");
  ASSERT_GT(port, 0);
  const std::string chunk = RandomBytes(1000, 6);
  constexpr int kRounds = 64;
  int rounds = 0, sendsInsideSend = 0;
  bool inSend = false;
  s.OnDataSent = [&](TObject*, WORD e) {
    EXPECT_EQ(e, 0);
    if (inSend) ++sendsInsideSend;
    if (rounds == kRounds) {
      if (s.State() == wsConnected) s.Close();
      return;
    }
    ++rounds;
    inSend = true;
    s.Send(chunk.data(), static_cast<int>(chunk.size()));
    inSend = false;
  };
  ConnectTo(s, port);
  int fromQueue = 0;
  QElapsedTimer clock;
  clock.start();
  while (s.State() != wsClosed && clock.elapsed() < 15000) {
    if (ProcessMessage()) ++fromQueue;
  }
  ASSERT_EQ(s.State(), wsClosed);
  EXPECT_EQ(rounds, kRounds);
  EXPECT_EQ(sendsInsideSend, 0);  // never from inside Send
  EXPECT_LT(fromQueue, kRounds / 4);
  std::string all;
  for (int i = 0; i < kRounds; ++i) all += chunk;
  EXPECT_EQ(LastPeer().Line(), std::to_string(all.size()) + " " + Sha256(all));
}

// A handler that sends and then pumps until its next OnDataSent (ours, Qt's own, a nested loop)
// gets it inside that pump, as when every FD_WRITE went through the queue.
TEST_F(WSocketQueue, APumpInsideOnDataSentStillGetsTheNextOne) {
  using Pump = std::function<bool(const std::function<bool()>&)>;
  const std::vector<std::pair<const char*, Pump>> pumps = {
      {"PumpUntil", [](const std::function<bool()>& done) { return PumpUntil(done, 5000); }},
      {"processEvents",
       [](const std::function<bool()>& done) {
         QElapsedTimer clock;
         clock.start();
         while (!done() && clock.elapsed() < 5000) QCoreApplication::processEvents();
         return done();
       }},
      {"event loop",
       [](const std::function<bool()>& done) {
         QEventLoop loop;
         QTimer poll;
         QObject::connect(&poll, &QTimer::timeout, [&] {
           if (done()) loop.quit();
         });
         poll.start(1);
         QTimer::singleShot(5000, &loop, &QEventLoop::quit);
         loop.exec();
         return done();
       }},
  };
  for (auto& [name, pump] : pumps) {
    int port = StartPeer("sink");
    ASSERT_GT(port, 0);
    TWSocket c(nullptr);
    int calls = 0;
    bool nestedGotIt = false;
    c.OnDataSent = [&, pump = pump](TObject*, WORD) {
      const int call = ++calls;
      if (call == 1) {
        c.Send("first", 5);
        nestedGotIt = pump([&] { return calls >= 2; });
        c.Close();
      }
    };
    ConnectTo(c, port);
    ASSERT_TRUE(PumpUntil([&] { return c.State() == wsClosed; }, 15000)) << name;
    EXPECT_TRUE(nestedGotIt) << name;
    EXPECT_EQ(LastPeer().Line(), "5 " + Sha256("first")) << name;
  }
}

// The handlers that sending calls (OnSendData, and on a lost connection OnSessionClosed) run
// without the lock that all sockets' queues share, so a slow handler holds up no other socket.
TEST_F(WSocketQueue, SendHandlersRunWithoutTheSharedQueueLock) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  std::vector<bool> freeInSendData;
  s.OnSendData = [&](TObject*, int) {
    if (freeInSendData.size() < 3) freeInSendData.push_back(SendQueueLockIsFree());
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  s.SendStr("one");
  s.SendStr("two");
  ASSERT_TRUE(PumpUntil([&] { return t.data == "onetwo"; }, 5000));
  ASSERT_FALSE(freeInSendData.empty());
  for (bool f : freeInSendData) EXPECT_TRUE(f);

  // A send that finds the connection reset ends it with OnSessionClosed from inside the send.
  EntryGuard g;
  RefuseEverySend();
  bool freeInClosed = false;
  s.OnSessionClosed = [&](TObject*, WORD e) {
    t.Add("closed " + std::to_string(e));
    freeInClosed = SendQueueLockIsFree();
  };
  s.SendStr("three");
  EXPECT_EQ(t.ev.back(), "closed 10054");
  EXPECT_TRUE(freeInClosed);
  EXPECT_EQ(s.State(), wsClosed);
}

// Byte counts are 64-bit: more than 2 GiB received are counted right.
TEST_F(WSocketQueue, ByteCountsPassTwoGigabytes) {
  static_assert(sizeof(decltype(std::declval<TWSocket&>().BufferedByteCount())) == 8);
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  EntryGuard g;
  // The network hands over a megabyte per receive, without the cost of really moving it.
  WinsockEntries().recv = [](int, void*, size_t len, int) -> ssize_t { return static_cast<ssize_t>(len); };
  std::vector<char> buf(1 << 20);
  const int64_t calls = 2100;  // 2.2 GB in all
  for (int64_t i = 0; i < calls; ++i) ASSERT_EQ(s.Receive(buf.data(), static_cast<int>(buf.size())), 1 << 20);
  EXPECT_EQ(s.ReadCount(), calls << 20);
  WinsockEntries().recv = g.saved.recv;
  s.Abort();
}

// A flush time-out too long for the timer's milliseconds is clamped, not wrapped into an instant
// give-up: the queue still reaches a slow peer.
TEST_F(WSocketQueue, HugeFlushTimeoutStillDeliversTheQueue) {
  int port = StartPeer("sink", {"slow"});
  ASSERT_GT(port, 0);
  const std::string payload = RandomBytes(4 * 1024 * 1024, 9);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  SmallSendBuffer(s);
  s.Send(payload.data(), static_cast<int>(payload.size()));
  EXPECT_GT(s.BufferedByteCount(), 0);
  // About 17 years: its milliseconds are a multiple of 2^32, which a 32-bit count wraps to 0.
  s.FlushTimeout = 536870912;
  s.Close();
  std::string line;
  ASSERT_TRUE(PumpUntil([&] { return !(line = LastPeer().Line(20)).empty(); }, 20000));
  EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
  ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
}
