// The echo library: a handle closed while echoes wait on it.
#include "platform/Icmp.h"

#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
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
