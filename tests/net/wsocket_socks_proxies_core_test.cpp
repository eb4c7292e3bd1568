// Connections through real SOCKS proxies on loopback: microsocks (version 5, with and without a user
// and password) and danted (versions 4 and 5), relaying to a socat echo server.
#include "SocksTestUtil.h"

namespace {

// Drives a TSocksWSocket through real loopback SOCKS proxies to a socat echo server and checks the
// event trace it records. SocksProxyTest's SetUp attaches the trace to the socket and starts the
// echo server before each test. EchoThrough connects via a proxy, waits until the SOCKS handshake
// reaches socksData or the socket closes, echoes n bytes and then closes. DantedTest also starts
// danted with a port it refuses, so failure tests can compare the last trace events against the
// expected error-code sequence. kTenMB sizes the bulk transfers in decimal megabytes.
constexpr size_t kTenMB = 10u * 1000u * 1000u;

class SocksProxyTest : public ::testing::Test {
protected:
  void SetUp() override {
    AttachSocks(t, s);
    echoPort = StartEcho(echo);
    ASSERT_NE(echoPort, 0) << "socat echo server did not start";
  }
  // Connects through the proxy and echoes n bytes byte for byte, then closes.
  void EchoThrough(int proxyPort, const AnsiString& level, size_t n) {
    Through(s, proxyPort, level, echoPort);
    // The wait ends on either outcome, so a failed handshake fails fast at the next assertion,
    // which prints the trace, instead of timing out.
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed || (s.SocksState() == socksData && s.State() == wsConnected); }));
    ASSERT_EQ(s.State(), wsConnected) << ::testing::PrintToString(t.ev);
    EXPECT_TRUE(EchoBytes(s, t, n));
    s.Close();
    // A close the application asks for is reported with error code 0, unlike the proxy failures
    // below.
    EXPECT_EQ(t.ev.back(), "closed 0");
  }
  // A port nobody listens on.
  static int ClosedPort() { return FreeTcpPort(); }

  Server echo;
  int echoPort = 0;
  Trace t;
  TSocksWSocket s{nullptr};
};

TEST_F(SocksProxyTest, MicrosocksRelaysTenMegabytes) {
  Server proxy;
  int port = StartMicrosocks(proxy);
  ASSERT_NE(port, 0) << "microsocks did not start";
  EchoThrough(port, "5", kTenMB);
  EXPECT_EQ(s.SocksState(), socksData);
}

TEST_F(SocksProxyTest, MicrosocksWithUserAndPassword) {
  Server proxy;
  int port = StartMicrosocks(proxy, "tester", "right pass");
  ASSERT_NE(port, 0) << "microsocks did not start";
  s.SetSocksAuthentication(socksAuthenticateUsercode);
  s.SetSocksUsercode("tester");
  s.SetSocksPassword("right pass");
  EchoThrough(port, "5", 100000);
  EXPECT_NE(std::find(t.ev.begin(), t.ev.end(), "auth success"), t.ev.end());

  // The wrong password: the failure is told, and the connection is closed.
  Trace tr;
  TSocksWSocket wrong(nullptr);
  AttachSocks(tr, wrong);
  wrong.SetSocksAuthentication(socksAuthenticateUsercode);
  wrong.SetSocksUsercode("tester");
  wrong.SetSocksPassword("wrong pass");
  Through(wrong, port, "5", echoPort);
  ASSERT_TRUE(PumpUntil([&] { return tr.closedCount > 0; }));
  // Data events are dropped so the auth start and auth failure pair can be found as adjacent
  // entries.
  Events ev = Without(tr.ev, "data");
  const Events tail{"auth start", "auth failure"};
  auto at = std::search(ev.begin(), ev.end(), tail.begin(), tail.end());
  ASSERT_NE(at, ev.end()) << ::testing::PrintToString(ev);
  EXPECT_EQ(ev.back().rfind("closed ", 0), 0u);
  EXPECT_NE(ev.back(), "closed 0");
  // No successful connect event may appear, because authentication failed before any relay began.
  EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e == "connected 0"; }), 0);
}

TEST_F(SocksProxyTest, MicrosocksCannotReachTheDestination) {
  Server proxy;
  int port = StartMicrosocks(proxy);
  ASSERT_NE(port, 0) << "microsocks did not start";
  Through(s, port, "5", ClosedPort());
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  // The proxy's error number, then the application's connect event with it, then the close.
  ASSERT_GE(t.ev.size(), 4u);
  // The expected tail has four entries (sockserror, connected, state change and closed), so the
  // error is fourth from the end.
  const std::string& err = t.ev[t.ev.size() - 4];
  ASSERT_EQ(err.rfind("sockserror 200", 0), 0u) << ::testing::PrintToString(t.ev);
  // Skips the 11 characters of "sockserror " and takes the five-digit code, e.g. "sockserror 20005
  // ..." gives "20005", which the connect and close events must then repeat.
  const std::string code = err.substr(11, 5);
  EXPECT_EQ(std::vector<std::string>(t.ev.end() - 3, t.ev.end()),
            (Events{"connected " + code, "state Connected>Closed", "closed " + code}));
}

class DantedTest : public SocksProxyTest {
protected:
  void SetUp() override {
    SocksProxyTest::SetUp();
    // The port is picked before danted starts so that its configuration can name this port as the
    // destination to refuse.
    blockedPort = ClosedPort();
    proxyPort = StartDanted(proxy, dir, blockedPort);
    ASSERT_NE(proxyPort, 0) << "danted did not start: " << proxy.Output().toStdString();
  }
  TempDir dir;
  Server proxy;
  int proxyPort = 0;
  int blockedPort = 0;
};

TEST_F(DantedTest, Version4RelaysTenMegabytes) {
  EchoThrough(proxyPort, "4", kTenMB);
}

TEST_F(DantedTest, Version5RelaysTenMegabytes) {
  EchoThrough(proxyPort, "5", kTenMB);
  // Over version 5 the socket also reports the bound address from the proxy's reply, which here is
  // loopback.
  EXPECT_EQ(s.BoundAddr().str(), "127.0.0.1");
}

TEST_F(DantedTest, RulesRefuseTheDestination) {
  struct Case {
    const char* level;
    Events tail;
  } cases[] = {
      {"4", {"sockserror 20016 request rejected or failed", "connected 20016", "state Connected>Closed", "closed 20016"}},
      {"5", {"sockserror 20005 connection not allowed by ruleset", "connected 20005", "state Connected>Closed",
             "closed 20005"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Trace tr;
    TSocksWSocket sock(nullptr);
    AttachSocks(tr, sock);
    Through(sock, proxyPort, c.level, blockedPort);
    ASSERT_TRUE(PumpUntil([&] { return tr.closedCount > 0; }));
    ASSERT_GE(tr.ev.size(), c.tail.size());
    // Versions 4 and 5 report refusal with different codes and texts, yet both must end with the
    // same connected, state change and closed sequence carrying that code; the cast gives a signed
    // iterator offset.
    EXPECT_EQ(Events(tr.ev.end() - static_cast<long>(c.tail.size()), tr.ev.end()), c.tail);
  }
}

}  // namespace
