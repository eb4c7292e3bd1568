// The socket component against real loopback peers: whole event traces, pausing, transfers,
// errors, properties, no spinning.
#include "NetTestUtil.h"
#include "PeerProcess.h"
#include "net/WSocketCloser.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <random>

namespace {
class WSocketTrace : public SocketTest {};
class WSocketPause : public SocketTest {};
class WSocketTransfer : public SocketTest {};
class WSocketProps : public SocketTest {};
}  // namespace

TEST_F(WSocketTrace, ConnectSucceedsThenClose) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return !t.ev.empty() && t.ev.back() == "sent 0"; }));
  EXPECT_EQ(s.PeerAddr(), "127.0.0.1");
  EXPECT_EQ(s.PeerPort(), IntToStr(port));
  s.Close();
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                          "connected 0", "sent 0", "state Connected>Closed", "closed 0"}));
  EXPECT_EQ(s.PeerAddr(), "error");
  // A closed socket is back to its defaults: Addr and Port must be given again.
  EXPECT_EQ(s.Proto(), "tcp");
  try {
    s.Connect();
    ADD_FAILURE() << "Connect without a port";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Connect: No Port Specified");
  }
}

TEST_F(WSocketTrace, ConnectRefusedReportsTheErrorThenClosesOnce) {
  int port = FreeTcpPort();  // nothing listens there
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  PumpFor(100);
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                          "connected 10061", "state Connected>Closed", "closed 0"}));
  EXPECT_EQ(t.closedCount, 1);
}

TEST_F(WSocketTrace, PeerClosesWithDataUnreadEverythingArrivesFirst) {
  const size_t total = 300000;
  int port = StartPeer("sendclose", {QString::number(total)});
  ASSERT_GT(port, 0);
  size_t atClose = 0;
  // Small reads: each event takes only part of what waits.
  s.OnDataAvailable = [&](TObject*, WORD) {
    char buf[777];
    int n = s.Receive(buf, sizeof buf);
    if (n > 0) t.data.append(buf, static_cast<size_t>(n));
  };
  s.OnSessionClosed = [&](TObject*, WORD e) {
    ++t.closedCount;
    atClose = t.data.size();
    t.Add("closed " + std::to_string(e));
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(atClose, total);
  EXPECT_TRUE(t.data == Pattern(total));
  EXPECT_EQ(t.closedCount, 1);
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                          "connected 0", "sent 0", "closed 0", "state Connected>Closed"}));
}

TEST_F(WSocketTrace, PeerResetGives10054) {
  int port = StartPeer("reset");
  ASSERT_GT(port, 0);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(t.data, "hello");
  EXPECT_EQ(t.closedCount, 1);
  EXPECT_EQ(Without(t.ev, "sent 0"), (Events{"state Closed>Opened", "state Opened>Connecting",
                                             "state Connecting>Connected", "connected 0", "data", "closed 10054",
                                             "state Connected>Closed"}));
  EXPECT_EQ(s.State(), wsClosed);
}

TEST_F(WSocketTrace, UdpSendAndReceive) {
  int port = StartPeer("udpecho");
  ASSERT_GT(port, 0);
  std::string got, from;
  s.OnDataAvailable = [&](TObject*, WORD) {
    char buf[100];
    sockaddr_in sa{};
    int len = sizeof sa;
    int n = s.ReceiveFrom(buf, sizeof buf, sa, len);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    from = WSocket_inet_ntoa(sa.sin_addr).str() + ":" + std::to_string(ntohs(sa.sin_port));
  };
  ConnectTo(s, port, "udp");
  // A datagram socket is connected inside Connect.
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connected", "connected 0"}));
  EXPECT_EQ(s.SendStr("abc"), 3);
  ASSERT_TRUE(PumpUntil([&] { return got == "ABC"; }));
  EXPECT_EQ(from, "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(t.ev.back(), "sent 0");
  s.SendStr("quit");
  s.Close();
  EXPECT_EQ(t.ev.back(), "closed 0");
}

// A loopback datagram socket that the test drives directly.
struct UdpPeer {
  UdpPeer() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~UdpPeer() {
    if (fd >= 0) ::close(fd);
  }
  void SendTo(int toPort, const std::string& d) {
    sockaddr_in a = Loopback(toPort);
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  int fd = -1;
  int port = 0;
};

// Datagrams longer than the receive buffer fail with 10040 (the buffer holds their start), empty
// ones are told and read as 0 bytes, and a datagram sent to a port where nobody listens leaves
// the socket open and working; through ReceiveFrom and Receive alike.
TEST_F(WSocketTrace, UdpLongEmptyAndUnansweredDatagrams) {
  for (bool from : {true, false}) {
    SCOPED_TRACE(from ? "ReceiveFrom" : "Receive");
    UdpPeer peer;
    TWSocket u(nullptr);
    std::vector<std::string> got;  // the length, or the error, and what came
    bool closed = false;
    u.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
    u.OnDataAvailable = [&](TObject*, WORD) {
      char buf[100];
      sockaddr_in sa{};
      int len = sizeof sa;
      int n = from ? u.ReceiveFrom(buf, sizeof buf, sa, len) : u.Receive(buf, sizeof buf);
      std::string what = n < 0 ? "error " + std::to_string(u.LastError()) : std::to_string(n);
      got.push_back(what + " " + std::string(buf, n < 0 ? sizeof buf : static_cast<size_t>(n)));
    };
    u.SetLocalAddr("127.0.0.1");
    ConnectTo(u, peer.port, "udp");
    sockaddr_in me{};
    int meLen = sizeof me;
    ASSERT_EQ(u.GetSockName(me, meLen), 0);
    const int mine = ntohs(me.sin_port);
    peer.SendTo(mine, std::string(60, 'a') + std::string(240, 'b'));
    peer.SendTo(mine, "");
    peer.SendTo(mine, "after");
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
    EXPECT_EQ(got, (std::vector<std::string>{"error 10040 " + std::string(60, 'a') + std::string(40, 'b'), "0 ",
                                             "5 after"}));
    // Nobody listens at the peer's port any more.
    ::close(peer.fd);
    peer.fd = -1;
    EXPECT_EQ(u.SendStr("nobody"), 6);
    PumpFor(100);
    EXPECT_EQ(u.SendStr("nobody"), 6);
    PumpFor(100);
    EXPECT_EQ(u.State(), wsConnected);
    EXPECT_FALSE(closed);
    UdpPeer other;
    other.SendTo(mine, "still here");
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= 4; }));
    EXPECT_EQ(got.back(), "10 still here");
  }
}

// Each Send of a datagram socket is one datagram: one longer than the send queue's blocks is not
// cut into several, two sent while the network would not take them are not joined, and one the
// network refuses (too long for a datagram) is reported and dropped without holding up the next.
TEST_F(WSocketTrace, UdpEachSendIsOneDatagram) {
  UdpPeer peer;
  TWSocket u(nullptr);
  std::vector<int> errors;
  u.OnError = [&](TObject*) { errors.push_back(u.LastError()); };
  ConnectTo(u, peer.port, "udp");
  bool wouldBlock = false;
  EntryGuard g;
  WinsockEntries().sendto = [&](int fd, const void* b, size_t n, int f, const sockaddr* to, socklen_t tl) -> ssize_t {
    if (wouldBlock) {
      errno = EAGAIN;
      return -1;
    }
    return g.saved.sendto(fd, b, n, f, to, tl);
  };
  const std::string big(3000, 'a'), small(100, 'b');
  EXPECT_EQ(u.SendStr(big), 3000);
  EXPECT_EQ(u.SendStr(small), 100);
  EXPECT_EQ(u.SendLine("line"), 6);
  wouldBlock = true;
  u.SendStr("one");
  u.SendStr("two");
  wouldBlock = false;
  ASSERT_TRUE(PumpUntil([&] { return u.BufferedByteCount() == 0; }));
  EXPECT_TRUE(errors.empty());
  const std::string tooLong(70000, 'c');
  u.SendStr(tooLong);
  EXPECT_EQ(errors, (std::vector<int>{10040}));
  EXPECT_EQ(u.BufferedByteCount(), 0);
  u.SendStr("next");
  PumpFor(100);
  std::vector<std::string> got;  // each datagram: its text, or for a long one its length and first byte
  char buf[70000];
  for (ssize_t n; (n = ::recv(peer.fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;)
    got.push_back(n > 8 ? std::to_string(n) + " x " + buf[0] : std::string(buf, static_cast<size_t>(n)));
  EXPECT_EQ(got, (std::vector<std::string>{"3000 x a", "100 x b", "line\r\n", "one", "two", "next"}));
  EXPECT_EQ(u.State(), wsConnected);
}

TEST_F(WSocketTrace, ListenAcceptDupAndServeAClient) {
  int port = FreeTcpPort();
  TWSocket server(nullptr), client(nullptr);
  Trace ts, tc;
  ts.Attach(server);
  tc.Attach(client);
  server.SetAddr("127.0.0.1");
  server.SetPort(IntToStr(port));
  server.Listen();
  EXPECT_EQ(ts.ev, (Events{"state Closed>Bound", "state Bound>Listening"}));
  EXPECT_EQ(server.GetXPort(), IntToStr(port));
  server.OnSessionAvailable = [&](TObject*, WORD e) {
    ts.Add("available " + std::to_string(e));
    client.Dup(server.Accept());
  };
  client.OnDataAvailable = [&](TObject*, WORD) {
    tc.Add("data");
    AnsiString s = client.ReceiveStr();
    tc.data += s.str();
    if (!s.IsEmpty()) client.SendStr("pong:" + s);
  };
  Peer peer({"client", QString::number(port)});
  ASSERT_TRUE(PumpUntil([&] { return tc.closedCount > 0; }));
  EXPECT_EQ(peer.Line(), "REPLY pong:ping");  // a graceful close lets the reply arrive
  EXPECT_EQ(tc.data, "ping");
  EXPECT_EQ(ts.ev, (Events{"state Closed>Bound", "state Bound>Listening", "available 0"}));
  EXPECT_EQ(Without(tc.ev, "sent 0"),
            (Events{"state Closed>Connected", "data", "closed 0", "state Connected>Closed"}));
  server.Close();
  EXPECT_EQ(ts.ev.back(), "closed 0");
}

TEST_F(WSocketTrace, PauseHoldsEventsUntilResume) {
  int port = StartPeer("sendclose", {"1000"});
  ASSERT_GT(port, 0);
  s.OnSessionConnected = [&](TObject*, WORD e) {
    t.Add("connected " + std::to_string(e));
    s.Pause();
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.Paused(); }));
  PumpFor(300);
  EXPECT_EQ(t.dataEvents, 0);
  EXPECT_EQ(t.closedCount, 0);
  s.Resume();
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_TRUE(t.data == Pattern(1000));
}

TEST_F(WSocketTrace, CloseIsGracefulAbortResets) {
  const std::string payload = Pattern(200000);
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "Abort" : "Close");
    int port = StartPeer("sink", {"slow"});
    ASSERT_GT(port, 0);
    TWSocket s(nullptr);
    Trace t;
    t.Attach(s);
    bool sent = false;
    s.OnSessionConnected = [&](TObject*, WORD) { s.Send(payload.data(), static_cast<int>(payload.size())); };
    s.OnDataSent = [&](TObject*, WORD) { sent = s.BufferedByteCount() == 0 && s.SendBlockCount() <= 1; };
    ConnectTo(s, port);
    ASSERT_TRUE(PumpUntil([&] { return sent; }));
    // Everything is in the kernel now, most of it unread by the slow peer.
    if (abort)
      s.Abort();
    else
      s.Close();
    EXPECT_EQ(s.State(), wsClosed);
    std::string line = LastPeer().Line();
    if (abort)
      EXPECT_EQ(line, "RESET");
    else
      EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
  }
}

TEST_F(WSocketTrace, CloseRightAfterSendDeliversTheQueue) {
  std::string payload = RandomBytes(8 * 1024 * 1024, 3);
  int port = StartPeer("sink", {"slow"});
  ASSERT_GT(port, 0);
  int queuedAtClose = -1;
  s.OnSessionConnected = [&](TObject*, WORD) {
    SmallSendBuffer(s);
    s.Send(payload.data(), static_cast<int>(payload.size()));
    queuedAtClose = s.BufferedByteCount();
    s.Close();
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount == 1; }));
  EXPECT_GT(queuedAtClose, 0);  // the slow peer left part of it in the socket's own queue
  EXPECT_EQ(s.State(), wsClosed);
  std::string line;
  ASSERT_TRUE(PumpUntil([&] { return !(line = LastPeer().Line(20)).empty(); }, 30000));
  EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
  ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
}

TEST_F(WSocketTrace, SendWhileNotConnected) {
  TWSocket s(nullptr);
  try {
    s.SendStr("x");
    ADD_FAILURE() << "no exception";
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Socket is not connected (#10057 in Send)");
  }
  int errors = 0;
  s.OnError = [&](TObject*) { ++errors; };
  EXPECT_EQ(s.SendStr("x"), -1);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(s.LastError(), 10057);
  EXPECT_EQ(s.SendStr(""), 0);  // an empty text does nothing, even when closed
  EXPECT_EQ(errors, 1);
}

TEST_F(WSocketTrace, HandlerThatNeverReadsDoesNotSpin) {
  enum Kind { Nothing, Peek, PumpInside };
  for (Kind kind : {Nothing, Peek, PumpInside}) {
    SCOPED_TRACE(kind == Peek ? "peeking handler" : kind == Nothing ? "handler reading nothing"
                                                                     : "handler pumping messages without reading");
    int port = StartPeer("echo");
    ASSERT_GT(port, 0);
    TWSocket s(nullptr);
    int calls = 0;
    double usedInside = 0;
    s.OnSessionConnected = [&](TObject*, WORD) { s.SendStr("x"); };
    s.OnDataAvailable = [&](TObject*, WORD) {
      ++calls;
      char c;
      if (kind == Peek) s.PeekData(&c, 1);
      if (kind == PumpInside && calls == 1) {
        double before = CpuSeconds();
        PumpFor(1000);
        usedInside = CpuSeconds() - before;
      }
    };
    ConnectTo(s, port);
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    double before = CpuSeconds();
    PumpFor(1000);
    double used = CpuSeconds() - before;
    EXPECT_EQ(calls, 1);
    EXPECT_LT(used, 0.3) << "CPU seconds while idle";
    EXPECT_LT(usedInside, 0.3) << "CPU seconds while the handler pumped";
    s.Close();
  }
}

namespace {
// A socket that records a message of the test's own among its events.
constexpr UINT WM_TEST_MARK = WM_USER + 50;
class TMarkSocket : public TWSocket {
public:
  TMarkSocket(Trace& t) : TWSocket(nullptr), t_(t) {}
  void WndProc(TMessage& Msg) override {
    if (Msg.Msg == WM_TEST_MARK)
      t_.Add("mark");
    else
      TWSocket::WndProc(Msg);
  }

private:
  Trace& t_;
};
}  // namespace

// Data that arrives while a message posted to the socket's window waits is told after that message.
TEST_F(WSocketTrace, ReadNotificationStaysBehindMessagesPostedBeforeIt) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  Trace mt;
  TMarkSocket m(mt);
  mt.Attach(m);
  ConnectTo(m, port);
  ASSERT_TRUE(PumpUntil([&] { return !mt.ev.empty() && mt.ev.back() == "sent 0"; }));
  for (int round = 0; round < 3; ++round) {
    mt.ev.clear();
    m.SendStr("ping");
    pollfd p{m.HSocket(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);  // the echo waits in the socket, nothing pumped yet
    PostMessage(m.Handle(), WM_TEST_MARK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return mt.dataEvents > round; }));
    EXPECT_EQ(mt.ev, (Events{"sent 0", "mark", "data"}));
  }
  m.Close();
}

// A socket reading 64 bytes a call from socat sending zeros without pause. Once since has started
// and 5 s have passed, the reading handler aborts the connection and sets heldTooLong: a loop that
// never gives way would otherwise go on for ever.
struct FloodReader {
  PeerProcess socat{"socat", {"-d", "-d", "-u", "OPEN:/dev/zero", "TCP-LISTEN:0,bind=127.0.0.1"}};
  TWSocket s{nullptr};
  QElapsedTimer since;
  long long bytes = 0;
  bool heldTooLong = false;

  // The port socat listens on (0 when it did not start); the handler is set.
  int Start() {
    s.OnDataAvailable = [this](TObject*, WORD) {
      char buf[64];
      int n = s.Receive(buf, sizeof buf);
      if (n > 0) bytes += n;
      if (since.isValid() && since.elapsed() > 5000 && s.State() == wsConnected) {
        heldTooLong = true;
        s.Abort();
      }
    };
    return socat.PortAfter("listening on");
  }
};

TEST_F(WSocketTrace, FloodingPeerDoesNotHoldTheMessageLoop) {
  // Far faster than a handler taking 64 bytes a call; timers and the rest of the program must still
  // get their turn while the data keeps coming.
  FloodReader f;
  int port = f.Start();
  ASSERT_GT(port, 0);
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  f.since.start();
  ConnectTo(f.s, port);
  timer.start();
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 20 || f.heldTooLong; }, 20000));
  EXPECT_FALSE(f.heldTooLong) << "the data handler held the message loop for 5 s";
  EXPECT_GT(f.bytes, 0);
  EXPECT_EQ(f.s.State(), wsConnected);
  f.s.Abort();
}

// The socket's own pump (what the blocking clients call between their checks of the time) hands
// over what is pending and returns, even while the peer never stops sending.
TEST_F(WSocketTrace, OwnPumpReturnsWhileThePeerFloods) {
  FloodReader f;
  int port = f.Start();
  ASSERT_GT(port, 0);
  ConnectTo(f.s, port);
  ASSERT_TRUE(PumpUntil([&] { return f.bytes > 0; }));
  f.since.start();
  for (int i = 0; i < 20 && !f.heldTooLong; ++i) f.s.ProcessMessages();
  EXPECT_FALSE(f.heldTooLong) << "ProcessMessages held on for 5 s";
  EXPECT_EQ(f.s.State(), wsConnected);
  f.s.Abort();
}

TEST_F(WSocketTrace, LateMessageAfterDescriptorReuseIsIgnored) {
  int port1 = StartPeer("echo");
  ASSERT_GT(port1, 0);
  ConnectTo(s, port1);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  TSocket oldFd = s.HSocket();
  WPARAM oldWParam = AsyncSelectWParam(oldFd);
  s.Close();
  int port2 = StartPeer("echo");
  ASSERT_GT(port2, 0);
  ConnectTo(s, port2);
  ASSERT_TRUE(PumpUntil([&] { return !t.ev.empty() && t.ev.back() == "sent 0"; }));
  EXPECT_EQ(s.HSocket(), oldFd);  // the descriptor number came back
  t.ev.clear();
  t.closedCount = 0;
  PostMessage(s.Handle(), WM_ASYNCSELECT, oldWParam, MakeLParam(FD_READ | FD_CLOSE, 10054));
  PumpFor(200);
  EXPECT_EQ(t.closedCount, 0);
  EXPECT_EQ(t.dataEvents, 0);
  EXPECT_EQ(s.State(), wsConnected);
  // The current life's messages still work.
  PostMessage(s.Handle(), WM_ASYNCSELECT, AsyncSelectWParam(s.HSocket()), MakeLParam(FD_CLOSE, 10054));
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount == 1; }));
  EXPECT_NE(std::find(t.ev.begin(), t.ev.end(), "closed 10054"), t.ev.end());
}

namespace {
// A socket with the test message that raises inside the window procedure.
class TTestWSocket : public TWSocket {
public:
  using TWSocket::TWSocket;
  static constexpr UINT WM_TEST_EXCEPTION = WM_USER + 6;
  void WndProc(TMessage& Msg) override {
    if (Msg.Msg == WM_TEST_EXCEPTION) {
      try {
        throw ESocketException("Test exception in WSocket");
      } catch (Exception& E) {
        HandleBackGroundException(E);
      }
      return;
    }
    TWSocket::WndProc(Msg);
  }
};
}  // namespace

TEST_F(WSocketTrace, BackgroundExceptionAbortsUnlessKept) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  TTestWSocket s(nullptr);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  std::vector<std::string> seen;
  bool keep = true;
  s.OnBgException = [&](TObject*, Exception& E, bool& CanClose) {
    seen.push_back(E.what());
    CanClose = !keep;
  };
  PostMessage(s.Handle(), TTestWSocket::WM_TEST_EXCEPTION, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 1; }));
  EXPECT_EQ(s.State(), wsConnected);
  keep = false;
  PostMessage(s.Handle(), TTestWSocket::WM_TEST_EXCEPTION, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen[1], "Test exception in WSocket");
  EXPECT_EQ(s.State(), wsClosed);
}

// An OnBgException handler that frees its socket (and leaves CanClose as it is): the abort that
// would have followed has nothing left to abort, and nothing touches the freed socket (the
// sanitizer build sees any access); whichever handler raised the exception.
TEST_F(WSocketTrace, SocketFreedByItsBackgroundExceptionHandlerIsNotAbortedAfter) {
  for (const char* raising : {"OnSessionConnected", "OnDataSent", "OnDataAvailable"}) {
    SCOPED_TRACE(raising);
    int port = StartPeer("echo");
    ASSERT_GT(port, 0);
    auto* p = new TWSocket(nullptr);
    const std::string where = raising;
    std::string seen;
    p->OnSessionConnected = [&](TObject*, WORD) {
      if (where == "OnSessionConnected") throw ESocketException("raised in " + where);
      p->SendStr("x");
    };
    p->OnDataSent = [&](TObject*, WORD) {
      if (where == "OnDataSent") throw ESocketException("raised in " + where);
    };
    p->OnDataAvailable = [&](TObject*, WORD) {
      p->ReceiveStr();
      throw ESocketException("raised in " + where);
    };
    p->OnBgException = [&](TObject* Sender, Exception& E, bool&) {
      seen = E.what();
      delete static_cast<TWSocket*>(Sender);
    };
    ConnectTo(*p, port);
    ASSERT_TRUE(PumpUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "raised in " + where);
    PumpFor(50);
  }
}

// Notifications that come while a socket is paused are held back, not lost: a connect that
// completed at once, and a chance to write that was already on its way when Pause was called.
TEST_F(WSocketPause, ConnectAndWriteNotificationsWhilePausedComeAfterResume) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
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

TEST_F(WSocketTransfer, HundredMegabytesBothWays) {
  const int total = 100 * 1024 * 1024;
  const int chunk = 1 << 20;
  {  // TWSocket -> sink
    int port = StartPeer("sink");
    ASSERT_GT(port, 0);
    std::string block(chunk, '\0');
    std::mt19937 rng(1);
    QCryptographicHash h(QCryptographicHash::Sha256);
    int queued = 0;
    TWSocket s(nullptr);
    s.SetSendBlockSize(64 * 1024);
    auto more = [&] {
      if (queued >= total) {
        if (s.BufferedByteCount() == 0) s.Close();
        return;
      }
      for (auto& c : block) c = static_cast<char>(rng());
      h.addData(QByteArrayView(block.data(), chunk));
      queued += chunk;
      s.Send(block.data(), chunk);
    };
    s.OnSessionConnected = [&](TObject*, WORD) { more(); };
    s.OnDataSent = [&](TObject*, WORD) { more(); };
    ConnectTo(s, port);
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }, 60000));
    EXPECT_EQ(LastPeer().Line(60000), std::to_string(total) + " " + h.result().toHex().toStdString());
  }
  {  // source -> TWSocket
    int port = StartPeer("source", {QString::number(total)});
    ASSERT_GT(port, 0);
    QCryptographicHash h(QCryptographicHash::Sha256);
    long long got = 0;
    TWSocket s(nullptr);
    std::vector<char> buf(1 << 16);
    s.OnDataAvailable = [&](TObject*, WORD) {
      int n = s.Receive(buf.data(), static_cast<int>(buf.size()));
      if (n > 0) {
        h.addData(QByteArrayView(buf.data(), n));
        got += n;
      }
    };
    bool closed = false;
    s.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
    ConnectTo(s, port);
    std::string expect = LastPeer().Line(60000);
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 60000));
    EXPECT_EQ(got, total);
    EXPECT_EQ(std::to_string(total) + " " + h.result().toHex().toStdString(), expect);
  }
}

// The kernel's low-water mark for receiving on the socket's descriptor: 1 unless raised for a bulk stream.
static int ReceiveLowWater(TWSocket& s) {
  int v = 0;
  socklen_t len = sizeof v;
  return ::getsockopt(s.HSocket(), SOL_SOCKET, SO_RCVLOWAT, &v, &len) == 0 ? v : -1;
}

// A fast stream is announced in large pieces; its last piece, smaller than that, arrives all the
// same without the peer closing, and the exchange that follows is announced byte by byte again.
TEST_F(WSocketTransfer, BulkStreamEndingUnderTheMarkArrivesAndTalkGoesOn) {
  int port = StartPeer("bulktail");
  ASSERT_GT(port, 0);
  TWSocket s(nullptr);
  std::vector<char> buf(256 * 1024);
  long long zeros = 0;
  int tails = 0;
  bool raised = false;
  std::string talk;
  s.OnDataAvailable = [&](TObject*, WORD) {
    int n = s.Receive(buf.data(), static_cast<int>(buf.size()));
    if (n <= 0) return;
    if (tails == 1000) {
      talk.append(buf.data(), static_cast<size_t>(n));
      return;
    }
    // (No loop over every byte: the handler must keep up with the stream in the sanitizer build too.)
    const char* end = buf.data() + n;
    const char* tail = static_cast<const char*>(std::memchr(buf.data(), 'T', static_cast<size_t>(n)));
    zeros += (tail ? tail : end) - buf.data();
    if (tail) tails += static_cast<int>(std::count(tail, end, 'T'));
    if (!raised && ReceiveLowWater(s) > 1) {
      raised = true;
      s.SendStr("R");  // the peer ends the stream with its tail at once
    }
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return tails == 1000; }, 60000)) << zeros << " zero bytes, " << tails << " of the tail";
  EXPECT_TRUE(raised);
  EXPECT_EQ(zeros % (8 << 20), 0);
  s.SendStr("PING");
  ASSERT_TRUE(PumpUntil([&] { return talk == "PONG"; }, 10000)) << talk;
  EXPECT_EQ(ReceiveLowWater(s), 1);
  EXPECT_EQ(DelayedMessagesPending(), 0);
  s.Close();
}

// Pausing during a bulk stream lowers the mark at once (nothing waits for a tick that a paused
// socket would not get), and closing leaves nothing armed.
TEST_F(WSocketTransfer, PauseAndCloseDuringABulkStreamLeaveNothingRaisedOrArmed) {
  int port = StartPeer("bulktail");
  ASSERT_GT(port, 0);
  TWSocket s(nullptr);
  std::vector<char> buf(256 * 1024);
  int raised = 0, lowAfterPause = -1;
  s.OnDataAvailable = [&](TObject*, WORD) {
    s.Receive(buf.data(), static_cast<int>(buf.size()));
    if (raised == 0 && ReceiveLowWater(s) > 1) {
      raised = 1;
      s.Pause();
      lowAfterPause = ReceiveLowWater(s);
    }
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return raised == 1; }, 60000));
  EXPECT_EQ(lowAfterPause, 1);
  EXPECT_EQ(DelayedMessagesPending(), 0);
  s.Resume();
  s.OnDataAvailable = [&](TObject*, WORD) {
    s.Receive(buf.data(), static_cast<int>(buf.size()));
    if (raised == 1 && ReceiveLowWater(s) > 1) {
      raised = 2;
      s.Close();
    }
  };
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }, 60000));
  EXPECT_EQ(raised, 2);
  EXPECT_EQ(DelayedMessagesPending(), 0);
}

TEST_F(WSocketProps, SettersNeedAClosedSocketAndDnsOfDottedAddressIsImmediate) {
  TWSocket s(nullptr);
  s.SetProto("udp");
  s.SetAddr("127.0.0.1");
  s.SetPort("9");
  s.Connect();  // a datagram socket needs no peer to connect
  EXPECT_EQ(s.State(), wsConnected);
  EXPECT_NO_THROW(s.SetAddr("127.0.0.1"));  // the same value changes nothing
  try {
    s.SetAddr("127.0.0.2");
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Cannot change Addr if not closed");
  }
  EXPECT_THROW(s.Connect(), ESocketException);  // "Connect: Socket already in use"
  s.Close();
  s.SetPort("9");
  try {
    s.Connect();
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Connect: No IP Address Specified");
  }
  s.SetPort("65536");
  s.SetAddr("127.0.0.1");
  try {
    s.Connect();
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "connect: Winsock Resolve Port: Invalid Port.");
  }

  std::vector<int> done;
  s.OnDnsLookupDone = [&](TObject*, WORD e) { done.push_back(e); };
  s.DnsLookup(" 10.9.8.7");
  EXPECT_EQ(done, std::vector<int>{0});  // inside the call
  EXPECT_EQ(s.DnsResult(), "10.9.8.7");
  s.DnsLookup("localhost");
  EXPECT_EQ(done.size(), 1u);
  ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
  EXPECT_EQ(done[1], 0);
  EXPECT_EQ(s.DnsResult(), "127.0.0.1");
  s.DnsLookup("localhost");
  s.CancelDnsLookup();
  EXPECT_EQ(done.back(), 10004);
  PumpFor(200);
  EXPECT_EQ(done.size(), 3u);  // the cancelled look-up never reports
}

// A look-up refused at once (no name, no address) is reported through OnError when it is set; a
// handler that frees the socket there ends the call: the freed socket's OnDnsLookupDone is not
// called afterwards.
TEST_F(WSocketProps, SocketFreedFromOnErrorOfARefusedLookupIsNotTouchedAgain) {
  enum Via { kLookup, kReverse, kReverseSync };
  for (Via via : {kLookup, kReverse, kReverseSync}) {
    SCOPED_TRACE(via);
    auto* s = new TWSocket(nullptr);
    std::vector<std::string> events;
    s->OnError = [&](TObject*) {
      events.push_back("error");
      delete std::exchange(s, nullptr);
    };
    s->OnDnsLookupDone = [&](TObject*, WORD e) { events.push_back("done " + std::to_string(e)); };
    if (via == kLookup)
      s->DnsLookup("");
    else if (via == kReverse)
      s->ReverseDnsLookup("");
    else
      s->ReverseDnsLookupSync("");
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(events, std::vector<std::string>{"error"});
    delete s;
  }
}
