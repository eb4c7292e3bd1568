// The echo library: echoes that wait on one handle together, and a handle closed while echoes wait on it.
#include "platform/Icmp.h"

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Echoes that go nowhere: each waits for its whole time-out.
struct SwallowSends {
  TIcmpSocketEntries saved = IcmpSocketEntries();
  SwallowSends() {
    IcmpSocketEntries().sendto = [](int, const void*, size_t len, int, const sockaddr*, socklen_t) {
      return static_cast<ssize_t>(len);
    };
  }
  ~SwallowSends() { IcmpSocketEntries() = saved; }
};

}  // namespace

// A handler that runs during an echo's wait sends an echo of its own on the same handle (a second
// trace started over the first), and later the handle is closed (the window closes): every wait on
// the handle ends at once as failed, and the socket is closed only when none is left.
TEST(IcmpEcho, HandleClosedWhileEchoesWaitOneInsideTheOther) {
  SwallowSends swallow;
  for (bool closeInside : {false, true}) {
    SCOPED_TRACE(closeInside ? "closed during the inner wait" : "closed after the inner echo");
    HICMP h = IcmpCreateFile();
    if (h == INVALID_ICMP_HANDLE) GTEST_SKIP() << "this process may open neither a raw nor a ping ICMP socket";
    const uint32_t to = inet_addr("127.0.0.1");
    std::vector<uint8_t> outer(256), inner(256);
    DWORD innerResult = 99;
    qint64 innerTime = -1;
    QTimer::singleShot(100, [&] {
      if (closeInside) QTimer::singleShot(100, [&] { IcmpCloseHandle(h); });
      QElapsedTimer t;
      t.start();
      innerResult = IcmpSendEcho(h, to, "b", 1, nullptr, inner.data(), static_cast<DWORD>(inner.size()),
                                 closeInside ? 30000 : 100);
      innerTime = t.elapsed();
      if (!closeInside) QTimer::singleShot(100, [&] { IcmpCloseHandle(h); });
    });
    QElapsedTimer t;
    t.start();
    DWORD r = IcmpSendEcho(h, to, "a", 1, nullptr, outer.data(), static_cast<DWORD>(outer.size()), 30000);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(reinterpret_cast<TIcmpEchoReply*>(outer.data())->Status, IP_GENERAL_FAILURE);
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(innerResult, 0u);
    EXPECT_LT(innerTime, 15000);
    EXPECT_EQ(reinterpret_cast<TIcmpEchoReply*>(inner.data())->Status,
              closeInside ? IP_GENERAL_FAILURE : IP_REQ_TIMED_OUT);
    EXPECT_EQ(IcmpHandleKind(h), TIcmpSocketKind::None);
  }
}

namespace {

// Holds back the echoes named by Delays (in the order sent, milliseconds; the rest go at once):
// each goes out that long after its send, as if the way to the target were slow.
struct DelaySends {
  TIcmpSocketEntries saved = IcmpSocketEntries();
  explicit DelaySends(std::vector<int> Delays) {
    auto real = saved.sendto;
    auto left = std::make_shared<std::vector<int>>(std::move(Delays));
    IcmpSocketEntries().sendto = [real, left](int s, const void* buf, size_t len, int flags, const sockaddr* to,
                                              socklen_t tolen) -> ssize_t {
      if (left->empty()) return real(s, buf, len, flags, to, tolen);
      int ms = left->front();
      left->erase(left->begin());
      std::vector<uint8_t> packet(static_cast<const uint8_t*>(buf), static_cast<const uint8_t*>(buf) + len);
      sockaddr_storage dest{};
      std::memcpy(&dest, to, tolen);
      QTimer::singleShot(ms, [real, s, packet, flags, dest, tolen] {
        real(s, packet.data(), packet.size(), flags, reinterpret_cast<const sockaddr*>(&dest), tolen);
      });
      return static_cast<ssize_t>(len);
    };
  }
  ~DelaySends() { IcmpSocketEntries() = saved; }
};

}  // namespace

// A handler that runs while an echo waits sends another on the same handle (a trace started again
// over the first): each echo gets its own answer, whether the first one's comes while the second
// waits (read by the second's wait) or after the second has ended.
TEST(IcmpEcho, EchoSentWhileAnotherWaitsOnTheHandleLeavesItsAnswer) {
  struct Case {
    const char* name;
    std::vector<int> delays;  // the first echo's and the second's
  };
  const Case cases[] = {
      {"first answered during the second's wait", {300, 300}},
      {"first answered after the second ended", {300}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    DelaySends delay(k.delays);
    HICMP h = IcmpCreateFile();
    if (h == INVALID_ICMP_HANDLE) GTEST_SKIP() << "this process may open neither a raw nor a ping ICMP socket";
    const uint32_t to = inet_addr("127.0.0.1");
    std::vector<uint8_t> outer(256), inner(256);
    DWORD innerResult = 99;
    QTimer::singleShot(100, [&] {
      innerResult = IcmpSendEcho(h, to, "second", 6, nullptr, inner.data(), static_cast<DWORD>(inner.size()), 5000);
    });
    DWORD r = IcmpSendEcho(h, to, "first", 5, nullptr, outer.data(), static_cast<DWORD>(outer.size()), 5000);
    const auto& o = *reinterpret_cast<const TIcmpEchoReply*>(outer.data());
    const auto& i = *reinterpret_cast<const TIcmpEchoReply*>(inner.data());
    EXPECT_EQ(innerResult, 1u);
    EXPECT_EQ(i.Status, IP_SUCCESS);
    EXPECT_EQ(i.DataSize, 6);
    EXPECT_EQ(std::memcmp(i.Data, "second", 6), 0);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(o.Status, IP_SUCCESS);
    EXPECT_EQ(o.Address, to);
    EXPECT_EQ(o.DataSize, 5);
    EXPECT_EQ(std::memcmp(o.Data, "first", 5), 0);
    EXPECT_GE(o.RoundTripTime, 250u);  // its own answer, not one sent before it went out
    IcmpCloseHandle(h);
  }
}
