// The socket component serving and moving: datagram server, accepting (rude clients, descriptor
// shortage, a listener shut down, listening again), moving between threads, delayed close and
// release, options, use count, look-ups, logger.
#include "NetTestUtil.h"

#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace {
class WSocketServer : public SocketTest {};
}  // namespace

TEST_F(WSocketServer, DatagramListenerReceivesAndAnswers) {
  int port = FreeTcpPort();
  TWSocket server(nullptr), client(nullptr);
  Trace ts;
  ts.Attach(server);
  std::string serverGot, clientGot;
  server.OnDataAvailable = [&](TObject*, WORD) {
    char buf[64];
    sockaddr_in from{};
    int len = sizeof from;
    int n = server.ReceiveFrom(buf, sizeof buf, from, len);
    if (n <= 0) return;
    serverGot.assign(buf, static_cast<size_t>(n));
    server.SendTo(from, len, "HI", 2);
  };
  client.OnDataAvailable = [&](TObject*, WORD) { clientGot += client.ReceiveStr().str(); };
  server.SetProto("udp");
  server.SetAddr("127.0.0.1");
  server.SetPort(IntToStr(port));
  server.Listen();
  EXPECT_EQ(ts.ev, (Events{"state Closed>Bound", "state Bound>Listening", "state Listening>Connected",
                           "connected 0"}));
  ConnectTo(client, port, "udp");
  client.SendStr("hi");
  ASSERT_TRUE(PumpUntil([&] { return clientGot == "HI"; }));
  EXPECT_EQ(serverGot, "hi");
  client.Close();
  server.Close();
}

TEST_F(WSocketServer, MovesToAnotherThreadAndBack) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  TWSocket s(nullptr);
  std::string got;
  std::vector<uintptr_t> threads;
  s.OnDataAvailable = [&](TObject*, WORD) {
    threads.push_back(GetCurrentThreadId());
    got += s.ReceiveStr().str();
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  EXPECT_THROW(s.ThreadAttach(), ESocketException);  // "Cannot attach when not detached"
  s.ThreadDetach();
  uintptr_t worker = 0;
  bool workerOk = false;
  std::unique_ptr<QThread> th(QThread::create([&] {
    worker = GetCurrentThreadId();
    s.ThreadAttach();
    s.SendStr("abc");
    workerOk = PumpUntil([&] { return got == "abc"; });
    s.ThreadDetach();
  }));
  th->start();
  th->wait();
  ASSERT_TRUE(workerOk);
  ASSERT_FALSE(threads.empty());
  for (auto t : threads) EXPECT_EQ(t, worker);  // events ran on the thread that held the socket
  s.ThreadAttach();
  threads.clear();
  s.SendStr("de");
  ASSERT_TRUE(PumpUntil([&] { return got == "abcde"; }));
  EXPECT_EQ(threads.back(), GetCurrentThreadId());
  // Only the owner may detach.
  bool refused = false;
  std::unique_ptr<QThread> other(QThread::create([&] {
    try {
      s.ThreadDetach();
    } catch (const ESocketException& e) {
      refused = std::string(e.what()) == "Cannot detach from other thread";
    }
  }));
  other->start();
  other->wait();
  EXPECT_TRUE(refused);
  s.Close();
}

namespace {
class TCountedSocket : public TWSocket {
public:
  explicit TCountedSocket(bool* gone) : TWSocket(nullptr), gone_(gone) {}
  ~TCountedSocket() override { *gone_ = true; }

private:
  bool* gone_;
};
}  // namespace

TEST_F(WSocketServer, CloseDelayedAndReleaseRunFromTheMessageLoop) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  bool gone = false;
  auto* s = new TCountedSocket(&gone);
  Trace t;
  t.Attach(*s);
  ConnectTo(*s, port);
  ASSERT_TRUE(PumpUntil([&] { return s->State() == wsConnected; }));
  s->CloseDelayed();
  EXPECT_EQ(s->State(), wsConnected);  // not inside the call
  ASSERT_TRUE(PumpUntil([&] { return s->State() == wsClosed; }));
  EXPECT_EQ(t.closedCount, 1);
  s->Release();
  EXPECT_FALSE(gone);
  ASSERT_TRUE(PumpUntil([&] { return gone; }));
}

TEST_F(WSocketServer, LingerAndKeepAliveOptions) {
  int port = FreeTcpPort(), port2 = FreeTcpPort();
  Peer peer({"echo", QString::number(port)}), peer2({"echo", QString::number(port2)});
  ASSERT_TRUE(peer.Ready());
  ASSERT_TRUE(peer2.Ready());
  TWSocket s(nullptr);
  ConnectTo(s, port);
  int v = 0;
  socklen_t l = sizeof v;
  linger lg{};
  socklen_t ll = sizeof lg;
  ASSERT_EQ(getsockopt(s.HSocket(), SOL_SOCKET, SO_LINGER, &lg, &ll), 0);
  EXPECT_EQ(lg.l_onoff, 0);  // graceful close by default
  ASSERT_EQ(getsockopt(s.HSocket(), SOL_SOCKET, SO_KEEPALIVE, &v, &l), 0);
  EXPECT_EQ(v, 1);
  s.Close();

  s.LingerOnOff = wsLingerOn;  // options last until the next close resets them
  s.LingerTimeout = 3;
  s.KeepAliveOnOff = wsKeepAliveOnCustom;
  s.KeepAliveTime = 7000;
  s.KeepAliveInterval = 2000;
  ConnectTo(s, port2);
  ASSERT_EQ(getsockopt(s.HSocket(), SOL_SOCKET, SO_LINGER, &lg, &ll), 0);
  EXPECT_EQ(lg.l_onoff, 1);
  EXPECT_EQ(lg.l_linger, 3);
  l = sizeof v;
  ASSERT_EQ(getsockopt(s.HSocket(), IPPROTO_TCP, TCP_KEEPIDLE, &v, &l), 0);
  EXPECT_EQ(v, 7);
  ASSERT_EQ(getsockopt(s.HSocket(), IPPROTO_TCP, TCP_KEEPINTVL, &v, &l), 0);
  EXPECT_EQ(v, 2);
  s.Abort();
  EXPECT_EQ(s.LingerOnOff, wsLingerOff);  // back to the defaults
}

TEST_F(WSocketServer, UseCountVersionAndEmptySend) {
  int before = SafeWSocketGCount();
  {
    TWSocket s(nullptr);
    EXPECT_EQ(SafeWSocketGCount(), before + 1);
    WSocket_htons(1);  // loaded now
    try {
      s.SetReqVerLow(2);
      ADD_FAILURE();
    } catch (const ESocketException& e) {
      EXPECT_NE(AnsiString(e.what()).Pos("in SetReqVerLow: WinSock version can't be changed now)"), 0) << e.what();
    }
    EXPECT_EQ(s.ReqVerLow(), 1);

    int port = StartPeer("echo");
    ASSERT_GT(port, 0);
    int sent = 0;
    s.OnDataSent = [&](TObject*, WORD) { ++sent; };
    ConnectTo(s, port);
    ASSERT_TRUE(PumpUntil([&] { return sent == 1; }));  // the first chance to write
    EXPECT_EQ(s.Send(nullptr, 0), 0);
    EXPECT_EQ(sent, 1);  // never inside Send
    PumpFor(200);
    EXPECT_EQ(sent, 2);
    s.Close();
  }
  EXPECT_EQ(SafeWSocketGCount(), before);
}

TEST_F(WSocketServer, ReverseLookupsAndLocalAddresses) {
  TWSocket s(nullptr);
  std::vector<int> done;
  s.OnDnsLookupDone = [&](TObject*, WORD e) { done.push_back(e); };
  s.ReverseDnsLookupSync("127.0.0.1");
  ASSERT_EQ(done, std::vector<int>{0});
  EXPECT_EQ(s.DnsResult(), "localhost");
  s.ReverseDnsLookup("127.0.0.1");
  ASSERT_TRUE(PumpUntil([&] { return done.size() == 2; }));
  EXPECT_EQ(done[1], 0);
  EXPECT_EQ(s.DnsResult(), "localhost");
  try {
    s.ReverseDnsLookup("");
    ADD_FAILURE();
  } catch (const ESocketException& e) {
    EXPECT_STREQ(e.what(), "Reverse DNS Lookup: Invalid host name.");
  }
  EXPECT_GE(LocalIPList()->IndexOf("127.0.0.1"), 0);
  EXPECT_EQ(WSocketResolveIp("127.0.0.1"), "localhost");
}

TEST_F(WSocketServer, LoggerHookedToASocket) {
  int port = FreeTcpPort(), port2 = FreeTcpPort();
  Peer peer({"echo", QString::number(port)}), peer2({"echo", QString::number(port2)});
  ASSERT_TRUE(peer.Ready());
  ASSERT_TRUE(peer2.Ready());
  auto log = std::make_unique<TNetLogger>(nullptr);
  std::vector<std::string> lines;
  log->SetOnNetLogEvent([&](TObject*, TLogOption, const AnsiString& m) { lines.push_back(m.str()); });
  log->SetLogOptions({loDestEvent, loDestFile});  // the file has no name: it fails, the socket goes on
  TWSocket s(nullptr);
  s.SetNetLogger(log.get());
  ConnectTo(s, port);
  EXPECT_TRUE(lines.empty());  // without loWsockInfo no line is built
  s.Close();
  log->SetLogOptions({loDestEvent, loDestFile, loWsockInfo});
  ConnectTo(s, port2);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "TWSocket will connect to 127.0.0.1:" + std::to_string(port2));
  EXPECT_EQ(log->LastFileError(), "File name empty");
  log.reset();  // the socket forgets a logger that goes away
  EXPECT_EQ(s.NetLogger(), nullptr);
  s.Close();
  EXPECT_EQ(s.State(), wsClosed);
}

namespace {

// A client that connects to port and resets the connection at once (before it is accepted).
void ConnectAndReset(int port) {
  int c = RawConnect(port);
  ASSERT_GE(c, 0);
  linger l{1, 0};
  ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(c);
}

}  // namespace

// A client that resets before the server accepts it: the accepted socket hears of the reset and
// closes, so a server does not keep a descriptor per rude client.
TEST_F(WSocketServer, ClientResetBeforeAcceptIsClosedNotKept) {
  TWSocket server(nullptr);
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Listen();
  int port = StrToInt(server.GetXPort());
  std::vector<std::unique_ptr<TWSocket>> accepted;
  std::vector<int> closed;
  server.OnSessionAvailable = [&](TObject*, WORD) {
    auto a = std::make_unique<TWSocket>(nullptr);
    a->OnSessionClosed = [&](TObject*, WORD e) { closed.push_back(e); };
    a->Dup(server.Accept());
    accepted.push_back(std::move(a));
  };
  int before = OpenDescriptors();
  const int rude = 5;
  for (int i = 0; i < rude; ++i) ConnectAndReset(port);
  ASSERT_TRUE(PumpUntil([&] { return closed.size() == static_cast<size_t>(rude); }, 5000))
      << closed.size() << " of " << rude << " closes seen";
  for (auto& a : accepted) EXPECT_EQ(a->State(), wsClosed);
  for (int e : closed) EXPECT_EQ(e, 10054);
  EXPECT_EQ(OpenDescriptors(), before);
  server.Close();
}

// While accepting fails for want of descriptors ("too many open files"), the listener pauses between attempts instead of
// spinning on the waiting connection, and accepts it once descriptors are free again.
TEST_F(WSocketServer, ListenerBacksOffWhileOutOfDescriptors) {
  TWSocket server(nullptr);
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Listen();
  int port = StrToInt(server.GetXPort());
  int attempts = 0, failures = 0;
  TSocket got = INVALID_SOCKET;
  server.OnError = [&](TObject*) { ++failures; };  // a failed Accept is reported, not thrown
  server.OnSessionAvailable = [&](TObject*, WORD) {
    ++attempts;
    TSocket a = server.Accept();
    if (a != INVALID_SOCKET) got = a;
  };
  // The process is out of descriptors: accept() says so (a real shortage would starve the test's
  // own tools too), while the connection keeps waiting.
  EntryGuard g;
  WinsockEntries().accept = [](int, sockaddr*, socklen_t*) {
    errno = EMFILE;
    return -1;
  };
  int client = RawConnect(port);
  ASSERT_GE(client, 0);
  double cpu0 = CpuSeconds();
  PumpFor(1000);
  double cpu = CpuSeconds() - cpu0;
  int attemptsWhileShort = attempts;
  WinsockEntries().accept = g.saved.accept;
  EXPECT_GE(attemptsWhileShort, 1);
  EXPECT_LE(attemptsWhileShort, 30);
  EXPECT_LT(cpu, 0.5);
  EXPECT_EQ(server.State(), wsListening);
  ASSERT_TRUE(PumpUntil([&] { return got != INVALID_SOCKET; }, 3000));
  EXPECT_EQ(failures, attemptsWhileShort);
  WSocket_closesocket(got);
  ::close(client);
  server.Close();
}

// Shutdown of a listening socket, in any direction, is refused as WinSock refuses it: the socket
// goes on listening and accepts the next client; before, it stopped listening and reported a
// connection to accept without pause, for ever.
TEST_F(WSocketServer, ShutdownOfAListenerLeavesItListening) {
  for (int how : {0, 1, 2}) {
    SCOPED_TRACE("Shutdown(" + std::to_string(how) + ")");
    TWSocket server(nullptr);
    server.SetAddr("127.0.0.1");
    server.SetPort("0");
    server.Listen();
    const int port = StrToInt(server.GetXPort());
    int available = 0;
    TSocket got = INVALID_SOCKET;
    server.OnError = [](TObject*) {};
    server.OnSessionAvailable = [&](TObject*, WORD) {
      ++available;
      got = server.Accept();
    };
    server.Shutdown(how);
    PumpFor(200);
    EXPECT_EQ(available, 0);
    int client = RawConnect(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(PumpUntil([&] { return got != INVALID_SOCKET; }, 3000));
    EXPECT_EQ(available, 1);
    EXPECT_EQ(server.State(), wsListening);
    WSocket_closesocket(got);
    ::close(client);
  }
}

// A server that closes its listener (here inside OnSessionAvailable, after serving and closing a
// client first, which leaves that connection waiting out its close on the server's port) listens
// again on the same port at once and serves the next client; a second listener on a port in use
// is still refused.
TEST_F(WSocketServer, ListeningAgainOnTheSamePortAtOnce) {
  TWSocket server(nullptr);
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Listen();
  const AnsiString port = server.GetXPort();
  int served = 0;
  std::string failure;
  server.OnSessionAvailable = [&](TObject*, WORD) {
    TWSocket a(nullptr);
    a.Dup(server.Accept());
    a.SendStr("bye");
    a.Close();  // the server closes first
    ++served;
    server.Close();
    server.SetAddr("127.0.0.1");
    server.SetPort(port);
    try {
      server.Listen();
    } catch (Exception& e) {
      failure = e.what();
    }
  };
  for (int i = 1; i <= 2; ++i) {
    int client = RawConnect(StrToInt(port));
    ASSERT_GE(client, 0);
    ASSERT_TRUE(PumpUntil([&] { return served == i; }));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(server.State(), wsListening);
    ::close(client);
  }
  TWSocket second(nullptr);
  second.SetAddr("127.0.0.1");
  second.SetPort(port);
  EXPECT_THROW(second.Listen(), ESocketException);  // "Address already in use"
  EXPECT_EQ(second.State(), wsClosed);
  server.Close();
}

// Moving a socket to another thread loses nothing that was due: a data-sent report already on its
// way and a name look-up that ends during the move are delivered in the new thread.
TEST_F(WSocketServer, MovingToAnotherThreadLosesNothingQueued) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  int sentEvents = 0, lookups = 0;
  std::vector<uintptr_t> threads;
  s.OnDataSent = [&](TObject*, WORD) {
    ++sentEvents;
    threads.push_back(GetCurrentThreadId());
  };
  s.OnDnsLookupDone = [&](TObject*, WORD e) {
    if (e == 0) ++lookups;
    threads.push_back(GetCurrentThreadId());
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return sentEvents == 1; }));
  s.SendStr("x");  // its OnDataSent is posted, not yet delivered
  s.DnsLookup("localhost");
  s.ThreadDetach();
  PumpFor(200);  // the look-up ends while no thread holds the socket
  uintptr_t worker = 0;
  bool done = false;
  std::unique_ptr<QThread> th(QThread::create([&] {
    worker = GetCurrentThreadId();
    s.ThreadAttach();
    done = PumpUntil([&] { return sentEvents == 2 && lookups == 1 && t.data == "x"; }, 5000);
    s.ThreadDetach();
  }));
  th->start();
  ASSERT_TRUE(th->wait(10000));
  s.ThreadAttach();
  EXPECT_TRUE(done) << sentEvents << " data-sent reports, " << lookups << " look-ups";
  for (size_t i = 1; i < threads.size(); ++i) EXPECT_EQ(threads[i], worker);
  s.Close();
}

// A socket that adopts a new accepted connection in place of a live one (Dup) starts it with an
// empty send queue: what the old client had not yet taken is not sent to the new one.
TEST_F(WSocketServer, AConnectionAdoptedInPlaceOfALiveOneGetsNothingQueuedForTheOld) {
  TWSocket server(nullptr);
  const int port = ListenOnAFreePort(server);
  TSocket accepted = INVALID_SOCKET;
  server.OnSessionAvailable = [&](TObject*, WORD) { accepted = server.Accept(); };
  int clients[2];
  for (int i = 0; i < 2; ++i) {
    clients[i] = RawConnect(port);  // neither reads
    ASSERT_GE(clients[i], 0);
    ASSERT_TRUE(PumpUntil([&] { return accepted != INVALID_SOCKET; }));
    s.Dup(std::exchange(accepted, INVALID_SOCKET));
    ASSERT_EQ(s.State(), wsConnected);
    if (i == 0) {
      SmallSendBuffer(s);
      const std::string old(1024 * 1024, 'o');
      s.Send(old.data(), static_cast<int>(old.size()));
      ASSERT_GT(s.BufferedByteCount(), 0);
    }
  }
  EXPECT_EQ(s.BufferedByteCount(), 0);
  s.SendStr("new");
  PumpFor(200);
  char buf[64] = {};
  EXPECT_EQ(::recv(clients[1], buf, sizeof buf, MSG_DONTWAIT), 3);
  EXPECT_EQ(std::string(buf), "new");
  s.Close();
  for (int c : clients) ::close(c);
  server.Close();
}
