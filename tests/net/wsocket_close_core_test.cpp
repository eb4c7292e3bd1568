// The socket component closing: unread input, one close report, a retry after an error, reconnecting
// from the close event, resets, waiting for the close, closing on a worker thread, a socket destroyed
// by a handler while it sends.
#include "NetTestUtil.h"
#include "net/WSocketCloser.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {
class WSocketClosing : public SocketTest {};

// Runs WaitForClose on the socket; false when the wait did not end by itself within 4 s (a rescue
// then resumes and aborts the socket, only so that a wait that never ends shows as a failure).
bool WaitForCloseUnaided(TCustomWSocket& s) {
  bool rescued = false;
  QTimer rescue;
  rescue.setSingleShot(true);
  QObject::connect(&rescue, &QTimer::timeout, [&] {
    rescued = true;
    s.Resume();
    s.Abort();
  });
  rescue.start(4000);
  s.WaitForClose();
  return !rescued;
}
}  // namespace

// The peer says something the client never reads, then reads slowly: a graceful Close must still
// deliver everything, whether the bytes already sit in the kernel or still in the socket's queue.
TEST_F(WSocketClosing, UnreadInputDoesNotTurnCloseIntoAReset) {
  const std::string payload = RandomBytes(8 * 1024 * 1024, 11);
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "close with the queue still full" : "close once the queue is drained");
    int port = StartPeer("talksink");
    ASSERT_GT(port, 0);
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
    s.OnSessionConnected = [&](TObject*, WORD) {
      SmallSendBuffer(s);
      s.Send(payload.data(), static_cast<int>(payload.size()));
    };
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
    ASSERT_TRUE(PumpUntil([&] { return !(line = LastPeer().Line(20)).empty(); }, 20000));
    EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
    ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
  }
}

// A data handler that closes the socket when the peer has finished (a receive of 0 bytes) hears
// of the close once: OnSessionClosed fires once and the trace ends there.
TEST_F(WSocketClosing, HandlerClosingAtEndOfDataGetsOneSessionClosed) {
  int port = StartPeer("sendclose", {"1000"});
  ASSERT_GT(port, 0);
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
TEST_F(WSocketClosing, RetryFromAFailedConnectIsNotClosedByTheOldAttempt) {
  int refused = FreeTcpPort();
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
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
TEST_F(WSocketClosing, NextConnectionAfterASocketErrorReportsItsClose) {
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

// A handler that connects again from OnSessionClosed gets a working new session, reported once,
// whatever ended the old one: a refused connect, our own Close, or the peer closing.
TEST_F(WSocketClosing, ReconnectFromOnSessionClosedKeepsTheNewSession) {
  enum How { Refused, OwnClose, PeerClose };
  for (How how : {Refused, OwnClose, PeerClose}) {
    SCOPED_TRACE(how == Refused ? "refused" : how == OwnClose ? "own close" : "peer close");
    Peer echo({"echo", "0"});
    ASSERT_TRUE(echo.Ready());
    int first = 0;
    std::unique_ptr<Peer> closer;
    if (how == Refused) {
      first = FreeTcpPort();
    } else {  // (each peer serves one connection: the second one goes to `echo`)
      closer = std::make_unique<Peer>(how == OwnClose ? QStringList{"echo", "0"} : QStringList{"sendclose", "0", "10"});
      ASSERT_TRUE(closer->Ready());
      first = closer->Port();
    }
    int before = OpenDescriptors();
    TWSocket c(nullptr);
    std::vector<int> connected, closed;
    std::string got;
    c.OnSessionConnected = [&](TObject*, WORD e) {
      connected.push_back(e);
      if (e == 0 && connected.size() == 2) c.SendStr("again");
      if (e == 0 && connected.size() == 1 && how == OwnClose) c.Close();
    };
    c.OnDataAvailable = [&](TObject*, WORD) { got += c.ReceiveStr().str(); };
    c.OnSessionClosed = [&](TObject*, WORD e) {
      closed.push_back(e);
      if (closed.size() != 1) return;
      if (c.State() != wsClosed) c.Close();  // the peer closed: ours is still open
      ConnectTo(c, echo.Port());
    };
    ConnectTo(c, first);
    ASSERT_TRUE(PumpUntil([&] { return got.find("again") != std::string::npos; }, 5000));
    PumpFor(100);
    EXPECT_EQ(closed.size(), 1u);
    EXPECT_EQ(c.State(), wsConnected);
    EXPECT_EQ(connected.back(), 0);
    c.Close();
    EXPECT_EQ(closed.size(), 2u);
    EXPECT_LE(OpenDescriptors(), before);  // (a peer that has ended has let go of its pipes too)
  }
}

// A reset that the data handler's own receive takes is reported as the reset, not as a graceful
// close: a transfer cut off by the peer does not look complete.
TEST_F(WSocketClosing, ResetTakenByTheHandlerIsReportedAsReset) {
  int port = StartPeer("reset");
  ASSERT_GT(port, 0);
  int receiveErrors = 0;
  s.OnDataAvailable = [&](TObject*, WORD) {
    QThread::msleep(400);  // the reset arrives behind the data meanwhile
    char buf[100];
    int n;
    while ((n = s.Receive(buf, sizeof buf)) > 0) t.data.append(buf, static_cast<size_t>(n));
    if (n < 0 && s.LastError() == 10054) ++receiveErrors;
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }, 5000));
  EXPECT_EQ(t.data, "hello");
  EXPECT_EQ(receiveErrors, 1);
  EXPECT_EQ(t.ev.back(), "state Connected>Closed");
  EXPECT_NE(std::find(t.ev.begin(), t.ev.end(), "closed 10054"), t.ev.end());
  EXPECT_EQ(t.closedCount, 1);
}

// The connection is found reset (or otherwise lost) by the send that a write notification makes for
// the bytes waiting in the queue: the socket closes with OnSessionClosed carrying the error, and
// OnDataSent does not follow (nothing of what waited reached the peer). Before, OnDataSent(0) came
// after the close, as if the queue had gone out.
TEST_F(WSocketClosing, ConnectionLostWhileTheQueueWaitsIsNotToldAsAllSent) {
  TWSocket server(nullptr);
  const int port = ListenOnAFreePort(server);
  TSocket accepted = INVALID_SOCKET;
  server.OnSessionAvailable = [&](TObject*, WORD) { accepted = server.Accept(); };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return accepted != INVALID_SOCKET && !t.ev.empty() && t.ev.back() == "sent 0"; }));
  SmallSendBuffer(s);
  const std::string big(4 << 20, 'z');
  s.Send(big.data(), static_cast<int>(big.size()));
  ASSERT_GT(s.BufferedByteCount(), 0);
  t.ev.clear();
  // From here the network refuses every send: the connection has been reset.
  EntryGuard g;
  RefuseEverySend();
  std::string drained;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(accepted, buf, sizeof buf, MSG_DONTWAIT)) > 0) drained.append(buf, static_cast<size_t>(n));
  ASSERT_FALSE(drained.empty());  // room again: the write notification comes
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  PumpFor(100);
  EXPECT_EQ(t.ev, (Events{"state Connected>Closed", "closed 10054"}));
  EXPECT_EQ(t.closedCount, 1);
  WSocket_closesocket(accepted);
  server.Close();
}

// WaitForClose looks at the socket itself: on a paused socket (which gets no notifications) it
// delivers what waits and returns once the peer has closed, instead of waiting for a Resume.
TEST_F(WSocketClosing, WaitForCloseSeesThePeerCloseOfAPausedSocket) {
  int port = StartPeer("sendclose", {"1000"});
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  s.Pause();
  QElapsedTimer el;
  el.start();
  EXPECT_TRUE(WaitForCloseUnaided(s));
  EXPECT_LT(el.elapsed(), 3000);
  EXPECT_TRUE(t.data == Pattern(1000));
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }, 5000));
  EXPECT_EQ(t.closedCount, 1);
}

// A paused socket whose sent data nobody reads (no data handler, or one that reads nothing): the
// wait still ends once the peer has closed, and the data is left where it was, to be read
// afterwards. Before, the unread bytes hid the peer's close and the wait never ended.
TEST_F(WSocketClosing, WaitForCloseOfAPausedSocketWithUnreadData) {
  for (bool handler : {false, true}) {
    SCOPED_TRACE(handler ? "a data handler that reads nothing" : "no data handler");
    TWSocket c(nullptr);
    Trace ct;
    ct.Attach(c);
    ct.readAll = false;
    if (!handler) c.OnDataAvailable = nullptr;
    int port = StartPeer("sendclose", {"1000"});
    ASSERT_GT(port, 0);
    ConnectTo(c, port);
    ASSERT_TRUE(PumpUntil([&] { return c.State() == wsConnected; }));
    c.Pause();
    ASSERT_TRUE(WaitForCloseUnaided(c));
    EXPECT_EQ(ct.dataEvents > 0, handler);
    std::string got;
    char buf[4096];
    for (int n; (n = c.Receive(buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    EXPECT_TRUE(got == Pattern(1000)) << got.size();
    c.Resume();
    ASSERT_TRUE(PumpUntil([&] { return c.State() == wsClosed; }, 5000));
    EXPECT_EQ(ct.closedCount, 1);
  }
}

// A peer that resets the connection while WaitForClose watches a paused socket: the wait ends, and
// the close told on Resume is the reset (10054), not a graceful end. Before, the wait's own look at
// the socket took the reset, and the close was told with 0, as if the peer had finished properly.
TEST_F(WSocketClosing, WaitForCloseOfAPausedSocketKeepsThePeersReset) {
  int port = StartPeer("reset");  // "hello", then a reset
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  s.Pause();
  s.WaitForClose();
  EXPECT_EQ(t.data, "hello");
  EXPECT_EQ(t.closedCount, 0);
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }, 5000));
  EXPECT_EQ(t.closedCount, 1);
  EXPECT_NE(std::find(t.ev.begin(), t.ev.end(), "closed 10054"), t.ev.end()) << ::testing::PrintToString(t.ev);
}

// Shutdown(1) right after a Send that the network has not taken whole (a peer that reads slowly):
// what was queued still reaches the peer before the end of the stream, which then closes in turn
// (told with 0). Before, the queued bytes were cut off: the peer saw a shorter stream end cleanly, and
// the socket reported the connection reset.
TEST_F(WSocketClosing, ShutdownAfterASendStillDeliversTheQueue) {
  const std::string payload = RandomBytes(2 * 1024 * 1024, 5);
  int port = StartPeer("sink", {"slow"});
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  SmallSendBuffer(s);
  s.Send(payload.data(), static_cast<int>(payload.size()));
  ASSERT_GT(s.BufferedByteCount(), 0);
  s.Shutdown(1);
  std::string line;
  ASSERT_TRUE(PumpUntil([&] { return !(line = LastPeer().Line(20)).empty(); }, 20000));
  EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(Without(t.ev, "data"), (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                                           "connected 0", "sent 0", "closed 0", "state Connected>Closed"}));
}

// A worker thread that closes with data still queued and then ends: the data still reaches the
// peer, followed by a proper end of the connection (the peer's count and digest prove both).
TEST_F(WSocketClosing, CloseOnAWorkerThatEndsStillDeliversTheQueue) {
  int port = StartPeer("sink", {"slow"});
  ASSERT_GT(port, 0);
  const std::string payload = RandomBytes(8 * 1024 * 1024, 5);
  int64_t queuedAtClose = -1;
  bool connected = false;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    TWSocket w(nullptr);
    ConnectTo(w, port);
    connected = PumpUntil([&] { return w.State() == wsConnected; }, 5000);
    if (!connected) return;
    SmallSendBuffer(w);
    w.Send(payload.data(), static_cast<int>(payload.size()));
    queuedAtClose = w.BufferedByteCount();
    w.Close();
  }));
  worker->start();
  ASSERT_TRUE(worker->wait(10000));
  ASSERT_TRUE(connected);
  EXPECT_GT(queuedAtClose, 0);
  EXPECT_EQ(LastPeer().Line(20000), std::to_string(payload.size()) + " " + Sha256(payload));
  ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
}

// The network fails a connection while the socket sends, and the handler told of it destroys the
// socket: whether the send was the application's own Send, a write notification, Flush, or a Send
// before the connection was made; or the handler told of a sent piece destroys it (a piece of a
// Send, or a datagram of SendTo). Nothing touches the socket afterwards (the sanitizer build sees
// any access).
TEST_F(WSocketClosing, SocketDestroyedByAHandlerWhileSendingIsNotTouchedAgain) {
  enum Via { kSend, kWriteNotification, kFlush, kSendTooEarly, kSendData, kSendTo };
  struct Case {
    const char* name;
    Via via;
    bool inChangeState;  // destroyed in OnChangeState rather than OnSessionClosed
  } cases[] = {
      {"Send, OnSessionClosed", kSend, false},
      {"Send, OnChangeState", kSend, true},
      {"write notification", kWriteNotification, false},
      {"Flush", kFlush, false},
      {"Send before the connect, OnSessionClosed", kSendTooEarly, false},
      {"Send before the connect, OnChangeState", kSendTooEarly, true},
      {"OnSendData", kSendData, false},
      {"OnSendData of SendTo", kSendTo, false},
  };
  TWSocket server(nullptr);
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Listen();
  const int port = StrToInt(server.GetXPort());
  std::vector<TSocket> accepted;
  server.OnSessionAvailable = [&](TObject*, WORD) { accepted.push_back(server.Accept()); };
  // The network's answer to sends: taken, would block, or the connection reset.
  enum { kReal, kWouldBlock, kReset } net = kReal;
  EntryGuard g;
  auto fail = [&net]() -> bool {
    if (net == kReal) return false;
    errno = net == kWouldBlock ? EAGAIN : ECONNRESET;
    return true;
  };
  WinsockEntries().send = [&](int fd, const void* b, size_t n, int f) -> ssize_t {
    return fail() ? -1 : g.saved.send(fd, b, n, f);
  };
  WinsockEntries().sendv = [&](int fd, const iovec* v, int c, int f) -> ssize_t {
    return fail() ? -1 : g.saved.sendv(fd, v, c, f);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    net = kReal;
    auto* t = new TWSocket(nullptr);
    int told = 0;
    bool gone = false;
    auto destroy = [&] {
      ++told;
      gone = true;
      delete t;
    };
    if (c.via == kSendData || c.via == kSendTo)
      t->OnSendData = [&](TObject*, int) { destroy(); };
    else if (c.inChangeState)
      t->OnChangeState = [&](TObject*, TSocketState, TSocketState n) {
        if (n == wsClosed) destroy();
      };
    else
      t->OnSessionClosed = [&](TObject*, WORD) { destroy(); };
    ConnectTo(*t, port, c.via == kSendTo ? "udp" : "tcp");
    if (c.via == kSendTo) {
      const sockaddr_in to = Loopback(port);
      t->SendTo(to, sizeof to, "datagram", 8);
    } else if (c.via == kSendTooEarly) {
      t->OnError = [](TObject*) {};
      t->SendStr("too early");
    } else {
      ASSERT_TRUE(PumpUntil([&] { return t->State() == wsConnected && !accepted.empty(); }));
      if (c.via == kSend || c.via == kSendData) {
        net = c.via == kSend ? kReset : kReal;
        t->SendStr("hello");
      } else {
        net = kWouldBlock;
        t->SendStr("queued");
        net = kReset;
        if (c.via == kFlush) t->Flush();
      }
    }
    ASSERT_TRUE(PumpUntil([&] { return gone; }));
    PumpFor(50);
    EXPECT_EQ(told, 1);
    for (TSocket a : accepted) WSocket_closesocket(a);
    accepted.clear();
  }
  net = kReal;
  server.Close();
}
