// The asynchronous select emulation: which notifications come, how often, and when they come again.
#include "NetTestUtil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

constexpr UINT kMsg = WM_USER + 1;

// A hidden window that records (event, error) pairs of the notifications it gets.
struct Recorder {
  std::vector<std::pair<int, int>> got;
  std::vector<WPARAM> wparams;
  HWND wnd = AllocateHWnd([this](TMessage& m) {
    got.push_back({m.LParamLo(), m.LParamHi()});
    wparams.push_back(m.WParam);
  });
  ~Recorder() { DeallocateHWnd(wnd); }
  int Count(int event) const {
    int n = 0;
    for (auto& g : got) n += g.first == event;
    return n;
  }
};

// A listening socket on a free port, watched for FD_ACCEPT by rec.
TSocket Listener(Recorder& rec, int& port) {
  TSocket l = WSocket_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  WSocket_bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int len = sizeof a;
  WSocket_getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  WSocket_listen(l, 5);
  EXPECT_EQ(WSocket_WSAAsyncSelect(l, rec.wnd, kMsg, FD_ACCEPT | FD_CLOSE), 0);
  return l;
}

// A client watched by crec for everything, connecting to a new listener (l, watched by lrec);
// returned once it has been told it may write.
TSocket ConnectWatched(Recorder& lrec, Recorder& crec, TSocket& l) {
  int port = 0;
  l = Listener(lrec, port);
  TSocket c = WSocket_socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(WSocket_WSAAsyncSelect(c, crec.wnd, kMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(port);
  WSocket_connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  EXPECT_TRUE(PumpUntil([&] { return crec.Count(FD_WRITE) == 1; }));
  return c;
}

}  // namespace

TEST(AsyncSelect, ConnectAcceptReadWriteCloseFollowTheRules) {
  Recorder lrec, crec, srec;
  int port = 0;
  TSocket l = Listener(lrec, port);
  TSocket c = WSocket_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSocket_WSAAsyncSelect(c, crec.wnd, kMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(port);
  int rc = WSocket_connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  EXPECT_TRUE(rc == 0 || WSocket_WSAGetLastError() == WSAEWOULDBLOCK);

  // FD_CONNECT once, then the first FD_WRITE; the listener is told once until it accepts.
  ASSERT_TRUE(PumpUntil([&] { return crec.Count(FD_WRITE) == 1 && lrec.Count(FD_ACCEPT) == 1; }));
  PumpFor(100);
  EXPECT_EQ(crec.got, (std::vector<std::pair<int, int>>{{FD_CONNECT, 0}, {FD_WRITE, 0}}));
  EXPECT_EQ(lrec.Count(FD_ACCEPT), 1);
  TSocket s = WSocket_accept(l, nullptr, nullptr);
  ASSERT_GE(s, 0);
  ASSERT_EQ(WSocket_WSAAsyncSelect(s, srec.wnd, kMsg, FD_READ | FD_WRITE | FD_CLOSE), 0);

  // Data: FD_READ once; a peek does not ask again; a receive does, while data is left.
  WSocket_send(c, "abcdef", 6, 0);
  ASSERT_TRUE(PumpUntil([&] { return srec.Count(FD_READ) == 1; }));
  char buf[16];
  EXPECT_EQ(WSocket_recv(s, buf, 2, MSG_PEEK), 2);
  PumpFor(100);
  EXPECT_EQ(srec.Count(FD_READ), 1);
  EXPECT_EQ(WSocket_recv(s, buf, 2, 0), 2);  // 4 bytes left: told again
  ASSERT_TRUE(PumpUntil([&] { return srec.Count(FD_READ) == 2; }));
  EXPECT_EQ(WSocket_recv(s, buf, sizeof buf, 0), 4);
  PumpFor(100);
  EXPECT_EQ(srec.Count(FD_READ), 2);

  // Selecting again: data still waiting is told again; no new FD_WRITE is owed.
  EXPECT_EQ(srec.Count(FD_WRITE), 1);
  WSocket_send(c, "xy", 2, 0);
  ASSERT_TRUE(PumpUntil([&] { return srec.Count(FD_READ) == 3; }));
  ASSERT_EQ(WSocket_WSAAsyncSelect(s, srec.wnd, kMsg, FD_READ | FD_WRITE | FD_CLOSE), 0);
  ASSERT_TRUE(PumpUntil([&] { return srec.Count(FD_READ) == 4; }));
  PumpFor(100);
  EXPECT_EQ(srec.Count(FD_WRITE), 1);
  EXPECT_EQ(WSocket_recv(s, buf, sizeof buf, 0), 2);

  // The peer closes: FD_CLOSE once, with error 0.
  WSocket_closesocket(c);
  ASSERT_TRUE(PumpUntil([&] { return srec.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(WSocket_recv(s, buf, sizeof buf, 0), 0);
  PumpFor(100);
  EXPECT_EQ(srec.Count(FD_CLOSE), 1);
  EXPECT_EQ(srec.got.back(), std::make_pair(static_cast<int>(FD_CLOSE), 0));
  WSocket_closesocket(s);
  WSocket_closesocket(l);
}

TEST(AsyncSelect, WouldBlockSendArmsFdWriteAndGenerationsDiffer) {
  Recorder lrec, crec;
  TSocket l = -1;
  TSocket c = ConnectWatched(lrec, crec, l);
  ASSERT_EQ(crec.Count(FD_WRITE), 1);
  TSocket s = WSocket_accept(l, nullptr, nullptr);  // accepted, never read: the buffers fill up
  std::vector<char> block(64 * 1024, 'z');
  int sends = 0;
  while (WSocket_send(c, block.data(), static_cast<int>(block.size()), 0) > 0 && ++sends < 2000) {
  }
  ASSERT_EQ(WSocket_WSAGetLastError(), WSAEWOULDBLOCK);
  PumpFor(100);
  EXPECT_EQ(crec.Count(FD_WRITE), 1);  // nothing until there is room again
  std::vector<char> sink(1 << 20);
  long long drained = 0;
  for (int i = 0; i < 200 && crec.Count(FD_WRITE) < 2; ++i) {
    int n = WSocket_recv(s, sink.data(), static_cast<int>(sink.size()), 0);
    if (n > 0) drained += n;
    WaitForMessages(10);
  }
  EXPECT_EQ(crec.Count(FD_WRITE), 2);
  EXPECT_GT(drained, 0);

  // A new socket that gets the same descriptor number is a new generation.
  WPARAM old = AsyncSelectWParam(c);
  EXPECT_TRUE(AsyncSelectMatches(c, old));
  TSocket oldFd = c;
  WSocket_closesocket(c);
  TSocket c2 = WSocket_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSocket_WSAAsyncSelect(c2, crec.wnd, kMsg, FD_READ | FD_CLOSE), 0);
  EXPECT_EQ(c2, oldFd);
  EXPECT_FALSE(AsyncSelectMatches(c2, old));
  EXPECT_EQ(AsyncSelectWParam(c2) & 0xFFFFFFFF, static_cast<WPARAM>(c2));
  WSocket_closesocket(c2);
  WSocket_closesocket(s);
  WSocket_closesocket(l);
}

// A peer that has ended its sending (a half close) still reads: the socket is told of room to
// send again after its FD_CLOSE, so that what it still has to send can go.
TEST(AsyncSelect, AfterThePeersEndOfDataFdWriteStillComes) {
  Recorder lrec, crec;
  TSocket l = -1;
  TSocket c = ConnectWatched(lrec, crec, l);
  ASSERT_EQ(crec.Count(FD_WRITE), 1);
  TSocket s = WSocket_accept(l, nullptr, nullptr);
  ASSERT_GE(s, 0);
  ASSERT_EQ(::shutdown(s, SHUT_WR), 0);
  ASSERT_TRUE(PumpUntil([&] { return crec.Count(FD_CLOSE) == 1; }));
  EXPECT_EQ(crec.got.back(), std::make_pair(static_cast<int>(FD_CLOSE), 0));
  std::vector<char> block(64 * 1024, 'z');
  long long sent = 0;
  for (int i = 0; i < 2000; ++i) {
    int n = WSocket_send(c, block.data(), static_cast<int>(block.size()), 0);
    if (n <= 0) break;
    sent += n;
  }
  ASSERT_EQ(WSocket_WSAGetLastError(), WSAEWOULDBLOCK);
  std::vector<char> sink(1 << 20);
  long long drained = 0;
  for (int i = 0; i < 200 && crec.Count(FD_WRITE) < 2; ++i) {
    int n = WSocket_recv(s, sink.data(), static_cast<int>(sink.size()), MSG_DONTWAIT);
    if (n > 0) drained += n;
    WaitForMessages(10);
  }
  EXPECT_EQ(crec.Count(FD_WRITE), 2);
  EXPECT_GT(drained, 0);
  EXPECT_LE(drained, sent);
  WSocket_closesocket(c);
  WSocket_closesocket(s);
  WSocket_closesocket(l);
}

TEST(AsyncSelect, RefusedConnectIsOneFdConnectWithTheError) {
  Recorder rec;
  TSocket c = WSocket_socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSocket_WSAAsyncSelect(c, rec.wnd, kMsg, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(FreeTcpPort());
  int rc = WSocket_connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  EXPECT_EQ(rc, SOCKET_ERROR);
  EXPECT_EQ(WSocket_WSAGetLastError(), WSAEWOULDBLOCK);  // the outcome comes as a notification
  ASSERT_TRUE(PumpUntil([&] { return !rec.got.empty(); }));
  PumpFor(100);
  EXPECT_EQ(rec.got, (std::vector<std::pair<int, int>>{{FD_CONNECT, WSAECONNREFUSED}}));
  WSocket_closesocket(c);
}
