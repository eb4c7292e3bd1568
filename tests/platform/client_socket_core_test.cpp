// The blocking client socket and its stream: connect errors with their numbers, service names,
// reads and writes bounded by the time-out, the peer's close (with and without a last line unread).
#include "platform/ClientSocket.h"
#include "platform/Winsock.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

namespace {

// A listener on 127.0.0.1 with a port the system chose; Accept takes the next connection.
struct Listener {
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  int Accept() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
  int fd;
  int port;
};

}  // namespace

TEST(ClientSocket, ConnectFailuresCarryTheirNumber) {
  Listener l;
  int refused = l.port;
  close(l.fd);
  l.fd = -1;
  struct Case { const char* host; const char* address; int port; int code; };
  const Case cases[] = {
      {"", "127.0.0.1", refused, WSAECONNREFUSED},
      {"", "not an address", 80, WSAEINVAL},
      {"", "127.0.0.1", 0, WSAEINVAL},
  };
  for (const auto& c : cases) {
    TClientSocket s(nullptr);
    s.Host = c.host;
    s.Address = c.address;
    s.Port = c.port;
    try {
      s.Open();
      ADD_FAILURE() << c.address << " connected";
    } catch (const ESocketError& e) {
      EXPECT_EQ(e.Code, c.code) << c.address;
      EXPECT_NE(e.Message.Pos("(" + IntToStr(c.code) + ")"), 0) << e.Message.c_str();
    }
    EXPECT_FALSE(s.Active());
  }
}

TEST(ClientSocket, ServiceNames) {
  TClientSocket s(nullptr);
  EXPECT_EQ(s.LookupPort("pop3"), 110);
  EXPECT_EQ(s.LookupPort("smtp"), 25);
  EXPECT_THROW(s.LookupPort("no-such-service-here"), ESocketError);
}

TEST(ClientSocket, StreamReadsWritesAndSeesThePeerClose) {
  Listener l;
  TClientSocket s(nullptr);
  s.Host = "localhost";
  s.Port = l.port;
  s.Open();
  ASSERT_TRUE(s.Active());
  int peer = l.Accept();
  ASSERT_GE(peer, 0);
  EXPECT_EQ(s.Socket()->LocalAddress(), "127.0.0.1");
  EXPECT_EQ(s.Socket()->RemotePort(), l.port);
  TWinSocketStream stream(s.Socket(), 200);
  // Nothing to read: the read returns empty after the time-out, the connection stays.
  QElapsedTimer t;
  t.start();
  char buf[64];
  EXPECT_FALSE(stream.WaitForData(50));
  EXPECT_EQ(stream.Read(buf, sizeof buf), 0);
  EXPECT_GE(t.elapsed(), 150);
  EXPECT_FALSE(s.Socket()->PeerClosed());
  EXPECT_FALSE(s.Socket()->PeerShutDown());
  EXPECT_EQ(stream.Write("ping\r\n", 6), 6);
  char got[8] = {};
  EXPECT_EQ(read(peer, got, sizeof got), 6);
  EXPECT_EQ(write(peer, "a\0b", 3), 3);
  EXPECT_TRUE(stream.WaitForData(1000));
  EXPECT_EQ(stream.Read(buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), std::string("a\0b", 3));
  // A last line, then the close: unread, the line counts as open, but the peer has shut down.
  EXPECT_EQ(write(peer, "bye", 3), 3);
  close(peer);
  EXPECT_TRUE(stream.WaitForData(1000));
  EXPECT_FALSE(s.Socket()->PeerClosed());
  QElapsedTimer shut;
  shut.start();
  while (!s.Socket()->PeerShutDown() && shut.elapsed() < 1000) usleep(1000);
  EXPECT_TRUE(s.Socket()->PeerShutDown());
  EXPECT_EQ(stream.Read(buf, sizeof buf), 3);
  EXPECT_TRUE(s.Socket()->PeerClosed());
  EXPECT_EQ(stream.Read(buf, sizeof buf), 0);
  s.Close();
  EXPECT_FALSE(s.Active());
}

TEST(ClientSocket, WriteToAPeerThatReadsNothingEndsAtTheTimeOut) {
  Listener l;
  TClientSocket s(nullptr);
  s.Address = "127.0.0.1";
  s.Port = l.port;
  s.Open();
  int peer = l.Accept();
  TWinSocketStream stream(s.Socket(), 300);
  std::string big(64 << 20, 'x');
  QElapsedTimer t;
  t.start();
  int n = stream.Write(big.data(), static_cast<int>(big.size()));
  EXPECT_GT(n, 0);
  EXPECT_LT(n, static_cast<int>(big.size()));
  EXPECT_LT(t.elapsed(), 5000);
  close(peer);
}

TEST(ClientSocket, ErrorHandlerKeepsAFailureFromBeingRaised) {
  Listener l;
  TClientSocket s(nullptr);
  s.Address = "127.0.0.1";
  s.Port = l.port;
  int seen = 0;
  s.OnError = [&](TObject*, TCustomWinSocket*, TErrorEvent, int& code) {
    seen = code;
    code = 0;
  };
  s.Open();
  int peer = l.Accept();
  // The peer resets the connection: the write fails, the handler hears of it, nothing is raised.
  linger lg{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  close(peer);
  TWinSocketStream stream(s.Socket(), 500);
  QElapsedTimer t;
  t.start();
  while (s.Active() && t.elapsed() < 3000) stream.Write("x", 1);
  EXPECT_FALSE(s.Active());
  EXPECT_NE(seen, 0);
}
