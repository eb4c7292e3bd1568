// The socket component's send queue: handlers outside the shared lock, 64-bit byte counts, long flush time-outs.
#include "NetTestUtil.h"
#include "net/WSocketCloser.h"

#include <gtest/gtest.h>

#include <utility>

namespace {
class WSocketQueue : public SocketTest {};
}  // namespace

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
  WinsockEntries().send = [](int, const void*, size_t, int) -> ssize_t {
    errno = ECONNRESET;
    return -1;
  };
  WinsockEntries().sendv = [](int, const iovec*, int, int) -> ssize_t {
    errno = ECONNRESET;
    return -1;
  };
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
