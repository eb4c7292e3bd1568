// The socket component: closing with input left unread, and further close and send-queue cases.
#include "NetTestUtil.h"
#include "net/WSocketCloser.h"

#include <gtest/gtest.h>

#include <fcntl.h>

// The peer says something the client never reads, then reads slowly: a graceful Close must still
// deliver everything, whether the bytes already sit in the kernel or still in the socket's queue.
TEST(WSocketClose, UnreadInputDoesNotTurnCloseIntoAReset) {
  const std::string payload = RandomBytes(8 * 1024 * 1024, 11);
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "close with the queue still full" : "close once the queue is drained");
    Peer peer({"talksink", "0"});
    ASSERT_TRUE(peer.Ready());
    int port = peer.Port();
    TWSocket s(nullptr);
    Trace t;
    t.Attach(s);
    bool sent = false, gotData = false;
    int queuedAtClose = -1;
    s.OnDataAvailable = [&](TObject*, WORD) {  // reads nothing
      gotData = true;
      if (queued && s.State() == wsConnected) {
        queuedAtClose = s.BufferedByteCount();
        s.Close();
      }
    };
    s.OnSessionConnected = [&](TObject*, WORD) { s.Send(payload.data(), static_cast<int>(payload.size())); };
    s.OnDataSent = [&](TObject*, WORD) { sent = s.BufferedByteCount() == 0; };
    ConnectTo(s, port);
    if (queued) {
      ASSERT_TRUE(PumpUntil([&] { return t.closedCount == 1; }));
      EXPECT_GT(queuedAtClose, 0);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return sent && gotData; }));
      s.Close();
    }
    std::string line;
    ASSERT_TRUE(PumpUntil([&] { return !(line = peer.Line(20)).empty(); }, 20000));
    EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
    ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
  }
}

// Notifications that come while a socket is paused are held back, not lost: a connect that
// completed at once, and a chance to write that was already on its way when Pause was called.
TEST(WSocketPause, ConnectAndWriteNotificationsWhilePausedComeAfterResume) {
  Peer peer({"echo", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  EntryGuard g;
  auto realConnect = g.saved.connect;
  WinsockEntries().connect = [&](int fd, const sockaddr* a, socklen_t l) {
    // A connect that completes inside the call, as a loopback connect may.
    int fl = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    int rc = realConnect(fd, a, l);
    int e = errno;
    fcntl(fd, F_SETFL, fl);
    errno = e;
    return rc;
  };
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
  int sentEvents = 0;
  s.OnDataSent = [&](TObject*, WORD) { ++sentEvents; };
  ConnectTo(s, port);
  s.Pause();
  PumpFor(200);
  EXPECT_EQ(s.State(), wsConnecting);
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected && sentEvents == 1; }));
  EXPECT_EQ(Without(t.ev, "sent 0"), (Events{"state Closed>Opened", "state Opened>Connecting",
                                             "state Connecting>Connected", "connected 0"}));

  // An FD_WRITE already queued for the socket when it is paused.
  s.Pause();
  PostMessage(s.Handle(), WM_ASYNCSELECT, AsyncSelectWParam(s.HSocket()), MakeLParam(FD_WRITE, 0));
  PumpFor(100);
  EXPECT_EQ(sentEvents, 1);
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return sentEvents == 2; }));
  PumpFor(100);
  EXPECT_EQ(sentEvents, 2);
  s.Close();
}

// A data handler that closes the socket when the peer has finished (a receive of 0 bytes) hears
// of the close once: OnSessionClosed fires once and the trace ends there.
TEST(WSocketClose, HandlerClosingAtEndOfDataGetsOneSessionClosed) {
  Peer peer({"sendclose", "0", "1000"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
  s.OnDataAvailable = [&](TObject*, WORD) {
    char buf[4096];
    int n = s.Receive(buf, sizeof buf);
    if (n > 0) t.data.append(buf, static_cast<size_t>(n));
    if (n == 0) s.Close();
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  PumpFor(200);
  EXPECT_TRUE(t.data == Pattern(1000));
  EXPECT_EQ(t.closedCount, 1);
  EXPECT_EQ(Without(t.ev, "sent 0"), (Events{"state Closed>Opened", "state Opened>Connecting",
                                             "state Connecting>Connected", "connected 0",
                                             "state Connected>Closed", "closed 0"}));
}

// A handler that answers a refused connect by closing and connecting elsewhere keeps its new
// connection: the failed attempt's clean-up does not close it.
TEST(WSocketClose, RetryFromAFailedConnectIsNotClosedByTheOldAttempt) {
  int refused = FreeTcpPort();
  Peer peer({"echo", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  std::vector<int> connected;
  int closed = 0;
  s.OnSessionClosed = [&](TObject*, WORD) { ++closed; };
  s.OnSessionConnected = [&](TObject*, WORD e) {
    connected.push_back(e);
    if (e != 0 && connected.size() == 1) {
      s.Close();
      ConnectTo(s, port);
    }
  };
  ConnectTo(s, refused);
  ASSERT_TRUE(PumpUntil([&] { return connected.size() == 2; }));
  PumpFor(200);
  EXPECT_EQ(connected, (std::vector<int>{10061, 0}));
  EXPECT_EQ(closed, 1);  // the refused attempt's own close
  EXPECT_EQ(s.State(), wsConnected);
  s.Close();
}

// A connection ended by a socket error (here a Send before the connect completed) does not keep
// the next connection of the same socket from reporting its own close.
TEST(WSocketClose, NextConnectionAfterASocketErrorReportsItsClose) {
  int port = FreeTcpPort();
  TWSocket server(nullptr);  // listens without accepting: the connections wait in its backlog
  server.SetAddr("127.0.0.1");
  server.SetPort(IntToStr(port));
  server.Listen();
  TWSocket s(nullptr);
  std::vector<int> closed;
  int errors = 0;
  s.OnError = [&](TObject*) { ++errors; };
  s.OnSessionClosed = [&](TObject*, WORD e) { closed.push_back(e); };
  ConnectTo(s, port);
  ASSERT_EQ(s.State(), wsConnecting);
  EXPECT_EQ(s.SendStr("too early"), -1);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(s.State(), wsClosed);
  EXPECT_EQ(closed, (std::vector<int>{10057}));
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  s.Close();
  EXPECT_EQ(closed, (std::vector<int>{10057, 0}));
}
