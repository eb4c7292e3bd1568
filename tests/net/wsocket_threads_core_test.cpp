// Sockets handed between threads the program starts itself.
#include "NetTestUtil.h"
#include "PeerProcess.h"
#include "QtMessages.h"
#include "SocksTestUtil.h"

#include <thread>

namespace {

// A socket handed to another thread while its proxy stalls the negotiation, the thread that
// started it having ended: the negotiation's time-out still ends the connect there.
TEST(SocketThreads, ProxyTimeOutFollowsTheSocketToItsNewThread) {
  ScriptedProxy proxy({"greeting", "stall"});
  ASSERT_GT(proxy.Port(), 0);
  QtMessageCount printed;
  Trace t;
  std::unique_ptr<TSocksWSocket> s;
  std::thread first([&] {
    s = std::make_unique<TSocksWSocket>(nullptr);
    AttachSocks(t, *s);
    s->SetSocksTimeout(500);
    Through(*s, proxy.Port(), "5", 80);
    PumpUntil([&] { return std::find(t.ev.begin(), t.ev.end(), "socksconnected 0") != t.ev.end(); }, 20000);
    s->ThreadDetach();
  });
  first.join();
  bool ended = false;
  std::thread second([&] {
    s->ThreadAttach();
    ended = PumpUntil([&] { return t.closedCount > 0; }, 20000);
    s.reset();
  });
  second.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(t.ev, (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                          "socksconnected 0", "sockserror 10060 socks negotiation timed out", "connected 10060",
                          "state Connected>Closed", "closed 10060"}));
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

}  // namespace
