// The socket component against real loopback peers: whole event traces, transfers, errors, no spinning.
#include "NetTestUtil.h"
#include "net/WSocketCloser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

TEST(WSocketTrace, ConnectSucceedsThenClose) {
  Peer peer({"echo", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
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

TEST(WSocketTrace, ConnectRefusedReportsTheErrorThenClosesOnce) {
  int port = FreeTcpPort();  // nothing listens there
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  PumpFor(100);
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                          "connected 10061", "state Connected>Closed", "closed 0"}));
  EXPECT_EQ(t.closedCount, 1);
}

TEST(WSocketTrace, PeerClosesWithDataUnreadEverythingArrivesFirst) {
  const size_t total = 300000;
  Peer peer({"sendclose", "0", QString::number(total)});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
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

TEST(WSocketTrace, PeerResetGives10054) {
  Peer peer({"reset", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(t.data, "hello");
  EXPECT_EQ(t.closedCount, 1);
  EXPECT_EQ(Without(t.ev, "sent 0"), (Events{"state Closed>Opened", "state Opened>Connecting",
                                             "state Connecting>Connected", "connected 0", "data", "closed 10054",
                                             "state Connected>Closed"}));
  EXPECT_EQ(s.State(), wsClosed);
}

TEST(WSocketTrace, UdpSendAndReceive) {
  Peer peer({"udpecho", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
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

TEST(WSocketTrace, ListenAcceptDupAndServeAClient) {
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

TEST(WSocketTrace, PauseHoldsEventsUntilResume) {
  Peer peer({"sendclose", "0", "1000"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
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

TEST(WSocketTrace, CloseIsGracefulAbortResets) {
  const std::string payload = Pattern(200000);
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "Abort" : "Close");
    Peer peer({"sink", "0", "slow"});
    ASSERT_TRUE(peer.Ready());
    int port = peer.Port();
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
    std::string line = peer.Line();
    if (abort)
      EXPECT_EQ(line, "RESET");
    else
      EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
  }
}

TEST(WSocketTrace, CloseRightAfterSendDeliversTheQueue) {
  std::string payload = RandomBytes(8 * 1024 * 1024, 3);
  Peer peer({"sink", "0", "slow"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
  int queuedAtClose = -1;
  s.OnSessionConnected = [&](TObject*, WORD) {
    s.Send(payload.data(), static_cast<int>(payload.size()));
    queuedAtClose = s.BufferedByteCount();
    s.Close();
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount == 1; }));
  EXPECT_GT(queuedAtClose, 0);  // the slow peer left part of it in the socket's own queue
  EXPECT_EQ(s.State(), wsClosed);
  std::string line;
  ASSERT_TRUE(PumpUntil([&] { return !(line = peer.Line(20)).empty(); }, 30000));
  EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
  ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
}

TEST(WSocketTrace, SendWhileNotConnected) {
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

TEST(WSocketTrace, HandlerThatNeverReadsDoesNotSpin) {
  for (bool peek : {false, true}) {
    SCOPED_TRACE(peek ? "peeking handler" : "handler reading nothing");
    Peer peer({"echo", "0"});
    ASSERT_TRUE(peer.Ready());
    int port = peer.Port();
    TWSocket s(nullptr);
    int calls = 0;
    s.OnSessionConnected = [&](TObject*, WORD) { s.SendStr("x"); };
    s.OnDataAvailable = [&](TObject*, WORD) {
      ++calls;
      char c;
      if (peek) s.PeekData(&c, 1);
    };
    ConnectTo(s, port);
    ASSERT_TRUE(PumpUntil([&] { return calls > 0; }));
    double before = CpuSeconds();
    PumpFor(1000);
    double used = CpuSeconds() - before;
    EXPECT_EQ(calls, 1);
    EXPECT_LT(used, 0.3) << "CPU seconds while idle";
    s.Close();
  }
}

TEST(WSocketTrace, LateMessageAfterDescriptorReuseIsIgnored) {
  Peer peer1({"echo", "0"});
  ASSERT_TRUE(peer1.Ready());
  int port1 = peer1.Port();
  TWSocket s(nullptr);
  Trace t;
  t.Attach(s);
  ConnectTo(s, port1);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  TSocket oldFd = s.HSocket();
  WPARAM oldWParam = AsyncSelectWParam(oldFd);
  s.Close();
  Peer peer2({"echo", "0"});
  ASSERT_TRUE(peer2.Ready());
  int port2 = peer2.Port();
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

TEST(WSocketTrace, BackgroundExceptionAbortsUnlessKept) {
  Peer peer({"echo", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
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

TEST(WSocketSendQueue, BlocksAndSendFromOnSendDataGoesOutOnce) {
  Peer peer({"sink", "0"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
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
  EXPECT_EQ(peer.Line(), std::to_string(expect.size()) + " " + Sha256(expect));
}

TEST(WSocketSendQueue, ShortSendsWaitForRoomAndLoseNothing) {
  Peer peer({"sink", "0", "slow"});
  ASSERT_TRUE(peer.Ready());
  int port = peer.Port();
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
  s.OnSessionConnected = [&](TObject*, WORD) { s.Send(payload.data(), static_cast<int>(payload.size())); };
  s.OnDataSent = [&](TObject*, WORD) {
    if (s.BufferedByteCount() == 0 && !done) {
      done = true;
      s.Close();
    }
  };
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return done; }, 30000));
  EXPECT_EQ(peer.Line(30000), std::to_string(payload.size()) + " " + Sha256(payload));
  EXPECT_GT(partial, 0);
  EXPECT_GT(full, 0);  // the slow reader filled the buffers: the network took less than offered
}

TEST(WSocketTransfer, HundredMegabytesBothWays) {
  const int total = 100 * 1024 * 1024;
  const int chunk = 1 << 20;
  {  // TWSocket -> sink
    Peer peer({"sink", "0"});
    ASSERT_TRUE(peer.Ready());
    int port = peer.Port();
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
    EXPECT_EQ(peer.Line(60000), std::to_string(total) + " " + h.result().toHex().toStdString());
  }
  {  // source -> TWSocket
    Peer peer({"source", "0", QString::number(total)});
    ASSERT_TRUE(peer.Ready());
    int port = peer.Port();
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
    std::string expect = peer.Line(60000);
    ASSERT_TRUE(PumpUntil([&] { return closed; }, 60000));
    EXPECT_EQ(got, total);
    EXPECT_EQ(std::to_string(total) + " " + h.result().toHex().toStdString(), expect);
  }
}

TEST(WSocketProps, SettersNeedAClosedSocketAndDnsOfDottedAddressIsImmediate) {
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
