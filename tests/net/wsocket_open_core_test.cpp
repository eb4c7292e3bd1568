// The socket component opening a connection or a listener: failures leave nothing open, a socket
// in use is refused, a handler that destroys or closes the socket while it opens stops the opening.
#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

namespace {

// Fails reading the receive buffer size, the last step before a new descriptor is put to use.
void FailBufferSizeReads(EntryGuard& g) {
  auto real = g.saved.getsockopt;
  WinsockEntries().getsockopt = [real](int fd, int level, int name, void* v, socklen_t* len) {
    if (level == SOL_SOCKET && name == SO_RCVBUF) {
      errno = ENOBUFS;
      return -1;
    }
    return real(fd, level, name, v, len);
  };
}

// A plain listening descriptor on a free loopback port.
int RawListener(int& port) {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(l, 5);
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return l;
}

class WSocketOpen : public SocketTest {};

}  // namespace

// A Connect that fails after its descriptor was made closes that descriptor: the socket is closed
// and can connect again, and three failures leave no descriptor behind.
TEST_F(WSocketOpen, FailedConnectClosesItsNewDescriptor) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  {
    EntryGuard g;
    FailBufferSizeReads(g);
    int before = OpenDescriptors();
    for (int i = 0; i < 3; ++i) {
      try {
        ConnectTo(s, port);
        ADD_FAILURE() << "the connect did not fail";
      } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "No buffer space available (#10055 in getsockopt(SO_RCVBUF))");
      }
      EXPECT_EQ(s.State(), wsClosed);
      EXPECT_EQ(s.HSocket(), INVALID_SOCKET);
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
  ConnectTo(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  s.Close();
}

// A failure after the socket was opened (here a socket option) closes it too, and reports the
// state change back to closed; a handler on OnError sees the failure instead of an exception.
TEST_F(WSocketOpen, FailedOptionDuringConnectClosesTheSocket) {
  int port = StartPeer("echo");
  ASSERT_GT(port, 0);
  EntryGuard g;
  auto real = g.saved.setsockopt;
  WinsockEntries().setsockopt = [real](int fd, int level, int name, const void* v, socklen_t len) {
    if (level == SOL_SOCKET && name == SO_KEEPALIVE) {
      errno = EINVAL;
      return -1;
    }
    return real(fd, level, name, v, len);
  };
  int errors = 0;
  s.OnError = [&](TObject*) { ++errors; };
  int before = OpenDescriptors();
  ConnectTo(s, port);
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(s.LastError(), 10022);
  EXPECT_EQ(s.State(), wsClosed);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Closed"}));
}

// Dup adopts an accepted descriptor: when it fails before the socket is connected, the adopted
// descriptor is closed, not left open behind a closed socket.
TEST_F(WSocketOpen, FailedDupClosesTheAdoptedDescriptor) {
  int port = 0;
  int l = RawListener(port);
  int c = RawConnect(port);
  int before = OpenDescriptors();
  int a = ::accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(a, 0);
  {
    EntryGuard g;
    FailBufferSizeReads(g);
    EXPECT_THROW(s.Dup(a), ESocketException);
  }
  EXPECT_EQ(s.State(), wsClosed);
  EXPECT_EQ(OpenDescriptors(), before);
  ::close(c);
  ::close(l);
}

// A second Listen on a listening socket is refused like a Connect on a socket in use: the first
// listener stays as it was, and no second descriptor is bound.
TEST_F(WSocketOpen, SecondListenIsRefused) {
  for (bool anyPort : {true, false}) {
    SCOPED_TRACE(anyPort ? "port 0" : "a given port");
    TWSocket l(nullptr);
    l.SetAddr("127.0.0.1");
    l.SetPort(anyPort ? AnsiString("0") : IntToStr(FreeTcpPort()));
    l.Listen();
    ASSERT_EQ(l.State(), wsListening);
    AnsiString boundPort = l.GetXPort();
    int before = OpenDescriptors();
    try {
      l.Listen();
      ADD_FAILURE() << "the second Listen was not refused";
    } catch (const ESocketException& e) {
      EXPECT_STREQ(e.what(), "Listen: Socket already in use");
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(l.State(), wsListening);
    EXPECT_EQ(l.GetXPort(), boundPort);
    // Still serving.
    TWSocket c(nullptr);
    ConnectTo(c, StrToInt(boundPort));
    bool offered = false;
    l.OnSessionAvailable = [&](TObject*, WORD) { offered = true; };
    ASSERT_TRUE(PumpUntil([&] { return offered; }, 5000));
    c.Abort();
    l.Close();
  }
}

// A handler run while the socket opens (OnChangeState, or a datagram listener's OnSessionConnected)
// that destroys or closes the socket: the opening stops there, nothing touches a destroyed socket
// (the sanitizer build sees any access), and a closed one stays closed with no descriptor left.
// So also when the opening fails (a local port that is taken, a refused connect) and the handler
// acts as the socket goes back to closed or is told of the failure.
TEST_F(WSocketOpen, HandlerDestroyingOrClosingTheSocketWhileItOpens) {
  enum How { kPlain, kLocalPortTaken, kThruSocks };
  struct Case {
    const char* name;
    const char* proto;
    bool listen;
    TSocketState at;  // the state whose OnChangeState acts; wsInvalidState: OnSessionConnected
    bool destroy;     // or close
    How how = kPlain;
  } cases[] = {
      {"udp listen, OnSessionConnected, destroy", "udp", true, wsInvalidState, true},
      {"udp listen, listening, destroy", "udp", true, wsListening, true},
      {"udp listen, listening, close", "udp", true, wsListening, false},
      {"tcp listen, bound, destroy", "tcp", true, wsBound, true},
      {"tcp listen, bound, close", "tcp", true, wsBound, false},
      {"tcp listen, listening, destroy", "tcp", true, wsListening, true},
      {"tcp connect, opened, destroy", "tcp", false, wsOpened, true},
      {"tcp connect, local port taken, closed, destroy", "tcp", false, wsClosed, true, kLocalPortTaken},
      {"udp connect, connected, destroy", "udp", false, wsConnected, true},
      {"tcp connect refused, connected, destroy", "tcp", false, wsConnected, true},
      {"tcp connect thru socks, connecting, destroy", "tcp", false, wsConnecting, true, kThruSocks},
  };
  TWSocket taken(nullptr);
  const int takenPort = ListenOnAFreePort(taken);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = OpenDescriptors();
    auto* t = new TWSocket(nullptr);
    bool acted = false, gone = false;
    auto act = [&] {
      if (acted) return;
      acted = true;
      if (c.destroy) {
        gone = true;
        delete t;
      } else {
        t->Close();
      }
    };
    if (c.at == wsInvalidState)
      t->OnSessionConnected = [&](TObject*, WORD) { act(); };
    else
      t->OnChangeState = [&](TObject*, TSocketState, TSocketState n) {
        if (n == c.at) act();
      };
    t->SetProto(c.proto);
    t->SetAddr("127.0.0.1");
    t->SetPort(c.listen ? "0" : IntToStr(FreeTcpPort()));
    if (c.how == kLocalPortTaken) {
      t->OnError = [](TObject*) {};  // the bind's failure
      t->SetLocalAddr("127.0.0.1");
      t->SetLocalPort(IntToStr(takenPort));
    } else if (c.how == kThruSocks) {
      t->SetSocksServer("127.0.0.1");
      t->SetSocksPort(IntToStr(FreeTcpPort()));
    }
    EXPECT_NO_THROW(c.listen ? t->Listen() : t->Connect());
    EXPECT_TRUE(PumpUntil([&] { return acted; }, 5000));  // a refused connect is told from the loop
    if (!gone) {
      EXPECT_EQ(t->State(), wsClosed);
      EXPECT_EQ(t->HSocket(), INVALID_SOCKET);
      delete t;
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// An OnChangeState handler that closes the socket as its connect ends (accepted or refused) has
// ended that connect: the close is told, and no connect event follows it for a connection that is
// no more. Before, OnSessionConnected came after the close (with 0 for an accepted connect).
TEST_F(WSocketOpen, ClosedAsItsConnectEndsTellsTheCloseOnly) {
  TWSocket server(nullptr);
  const int listening = ListenOnAFreePort(server);
  server.OnSessionAvailable = [&](TObject*, WORD) { ::close(server.Accept()); };
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    TWSocket c(nullptr);
    std::vector<std::string> ev;
    c.OnChangeState = [&](TObject*, TSocketState, TSocketState n) {
      if (n == wsConnected) {
        ev.push_back("closing");
        c.Close();
      }
    };
    c.OnSessionConnected = [&](TObject*, WORD e) { ev.push_back("connected " + std::to_string(e)); };
    c.OnSessionClosed = [&](TObject*, WORD) { ev.push_back("closed"); };
    c.SetAddr("127.0.0.1");
    c.SetPort(IntToStr(refused ? FreeTcpPort() : listening));
    c.Connect();
    EXPECT_TRUE(PumpUntil([&] { return !ev.empty() && c.State() == wsClosed; }, 5000));
    PumpFor(100);
    EXPECT_EQ(ev, (std::vector<std::string>{"closing", "closed"}));
  }
}

// A raw socket (here ICMP, protocol "1") has no connection to wait for: its Connect is told from the
// message loop like a stream's, the socket is then connected and sends; what the network answers
// (the loopback's echo reply) is handed over. Before, it stayed connecting for ever, and its first
// Send was refused as not connected and closed it.
TEST_F(WSocketOpen, RawSocketConnectIsToldAndSends) {
  const int probe = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (probe < 0) GTEST_SKIP() << "this process may not open raw sockets (not root)";
  ::close(probe);
  s.SetProto("1");
  s.SetAddr("127.0.0.1");
  s.SetPort("0");
  s.Connect();
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connecting"}));  // nothing inside Connect
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }, 3000)) << StateName(s.State());
  EXPECT_EQ(Without(t.ev, "sent 0"),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected", "connected 0"}));
  // An echo request with identifier 0x5678 and sequence 1 (its checksum worked out by hand).
  const unsigned char request[8] = {8, 0, 0xA1, 0x86, 0x56, 0x78, 0, 1};
  // The socket sees every ICMP message of the machine, each read whole (with its IP header): the
  // reply to this request is among them.
  bool replied = false;
  s.OnDataAvailable = [&](TObject*, WORD) {
    unsigned char packet[2048];
    const int n = s.Receive(packet, sizeof packet);
    if (n < 20) return;
    const int ihl = (packet[0] & 0x0F) * 4;
    if (n >= ihl + 8 && packet[ihl] == 0 && packet[ihl + 4] == 0x56 && packet[ihl + 5] == 0x78) replied = true;
  };
  EXPECT_EQ(s.Send(request, sizeof request), 8);
  ASSERT_TRUE(PumpUntil([&] { return replied; }, 3000));
  EXPECT_EQ(s.State(), wsConnected);
  s.Close();
  EXPECT_EQ(t.ev.back(), "closed 0");
}
