// The SOCKS layer: reply parser and requests, properties, and negotiations against a scripted proxy
// that answers as the real ones will not (version 4A, split and odd replies, errors, stalls).
#include "SocksTestUtil.h"

namespace {

std::vector<uint8_t> Hex(const std::string& h) {
  QByteArray b = QByteArray::fromHex(QByteArray::fromStdString(h));
  return std::vector<uint8_t>(b.begin(), b.end());
}

// The trace up to the application's connect event: nothing of the negotiation shows there.
Events UpToConnected(const Events& ev) {
  auto it = std::find(ev.begin(), ev.end(), "connected 0");
  return Without(Events(ev.begin(), it == ev.end() ? it : it + 1), "data");
}

std::string HexOf(const std::string& s) {
  return QByteArray::fromStdString(s).toHex().toStdString();
}

// The text of the exception the call raises ("" when it raises none).
std::string Raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const ESocketException& e) {
    return e.what();
  }
  return "";
}

// ---- the reply parser ----

struct ReplyCase {
  TSocksReplyKind kind;
  std::string hex;
  TSocksReply::TStatus status;
  int lengthOrError;  // Done: the reply's length; Failed: the error number
  std::string text;   // Done: bound address:port (version 5) or the method; Failed: the message
};

TEST(SocksReply, EachReplyIsReadOnlyWithinTheBytesReceived) {
  using K = TSocksReplyKind;
  const auto M = TSocksReply::NeedMore, D = TSocksReply::Done, F = TSocksReply::Failed;
  const ReplyCase cases[] = {
      {K::Methods, "05", M, 0, ""},
      {K::Methods, "0500", D, 2, "0"},
      {K::Methods, "0502", D, 2, "2"},
      {K::Methods, "05ff", F, 20003, "authentification method not acceptable"},
      {K::Methods, "0400", F, 20002, "socks version error"},
      {K::Authenticate, "01", M, 0, ""},
      {K::Authenticate, "0100", D, 2, ""},
      {K::Authenticate, "0101", F, 20015, "socks authentication failed"},
      {K::Authenticate, "05", F, 20002, "socks version error"},
      {K::Authenticate, "010000", F, 20001, "too much data availaible"},
      {K::Connect4, "005a0000000000", M, 0, ""},
      {K::Connect4, "005a000000000000", D, 8, ""},
      {K::Connect4, "005b000000000000", F, 20016, "request rejected or failed"},
      {K::Connect4, "005c000000000000", F, 20008, "connection refused"},
      {K::Connect4, "005d000000000000", F, 20015, "authentification failed"},
      {K::Connect4, "0063000000000000", F, 20012, "unassigned error #99"},
      {K::Connect4, "045a000000000000", F, 20002, "socks version error"},
      {K::Connect5, "04", F, 20002, "socks version error"},
      {K::Connect5, "05", M, 0, ""},
      {K::Connect5, "0501", F, 20004, "general SOCKS server failure"},
      {K::Connect5, "0502", F, 20005, "connection not allowed by ruleset"},
      {K::Connect5, "0503", F, 20006, "network unreachable"},
      {K::Connect5, "0504", F, 20007, "host unreachable"},
      {K::Connect5, "0505", F, 20008, "connection refused"},
      {K::Connect5, "0506", F, 20009, "time to live expired"},
      {K::Connect5, "0507", F, 20010, "command not supported"},
      {K::Connect5, "0508", F, 20011, "address type not supported"},
      {K::Connect5, "0509", F, 20012, "unassigned error #9"},
      {K::Connect5, "05000001", M, 0, ""},
      {K::Connect5, "050000017f00000104", M, 0, ""},
      {K::Connect5, "050000017f0000010438", D, 10, "127.0.0.1:1080"},
      {K::Connect5, "05000009", M, 0, ""},
      {K::Connect5, "0500000900", F, 20011, "address type not supported"},
      // A 9-character name: complete at 16 bytes; what follows is not part of the reply.
      {K::Connect5, "0500000309" + HexOf("proxyhost") + "00", M, 0, ""},
      {K::Connect5, "0500000309" + HexOf("proxyhost") + "0050", D, 16, "proxyhost:80"},
      {K::Connect5, "0500000309" + HexOf("proxyhost") + "00505859", D, 16, "proxyhost:80"},
      // A name with a line break, a NUL and a backslash comes as text that carries none of them raw.
      {K::Connect5, "0500000307" + HexOf(std::string("h\r\n\\.\0z", 7)) + "0050", D, 14, "h\\013\\010\\\\.\\000z:80"},
      // A length byte that points past what arrived waits for more.
      {K::Connect5, "05000003c8" + HexOf("short"), M, 0, ""},
      {K::Connect5, "0500000400000000000000000000000000000001", M, 0, ""},
      {K::Connect5, "0500000420010db8000000000000000000000001" "01bb", D, 22, "2001:db8:0:0:0:0:0:1:443"},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint8_t> bytes = Hex(c.hex);
    TSocksReply r = SocksParseReply(c.kind, bytes.data(), bytes.size());
    ASSERT_EQ(r.Status, c.status);
    if (c.status == D) {
      EXPECT_EQ(r.Length, c.lengthOrError);
      if (c.kind == K::Methods) EXPECT_EQ(std::to_string(r.Method), c.text);
      if (c.kind == K::Connect5) EXPECT_EQ((r.BoundAddr + ":" + r.BoundPort).str(), c.text);
    } else if (c.status == F) {
      EXPECT_EQ(r.Error, c.lengthOrError);
      EXPECT_EQ(r.Msg.str(), c.text);
    }
  }
  // Nothing received is nothing to read.
  EXPECT_EQ(SocksParseReply(K::Connect5, nullptr, 0).Status, M);
}

TEST(SocksReply, RequestsAreBuiltOrRefusedWhole) {
  std::string out;
  AnsiString msg;
  EXPECT_EQ(HexOf(SocksGreeting(false)), "050100");
  EXPECT_EQ(HexOf(SocksGreeting(true)), "050102");
  ASSERT_TRUE(SocksConnect4Request(false, 8080, htonl(0x7f000001), "bob", "ignored", out, msg));
  EXPECT_EQ(HexOf(out), "04011f907f000001" + HexOf("bob") + "00");
  ASSERT_TRUE(SocksConnect4Request(true, 80, 0, "", "example.test", out, msg));
  EXPECT_EQ(HexOf(out), "0401005000000001" "00" + HexOf("example.test") + "00");
  ASSERT_TRUE(SocksAuthRequest("user", "secret", out, msg));
  EXPECT_EQ(HexOf(out), "0104" + HexOf("user") + "06" + HexOf("secret"));
  ASSERT_TRUE(SocksConnect5Request("10.0.0.1", 443, out, msg));
  EXPECT_EQ(HexOf(out), "0501000308" + HexOf("10.0.0.1") + "01bb");
  ASSERT_TRUE(SocksConnect5Request(AnsiString::StringOfChar('h', 255), 1, out, msg));
  EXPECT_EQ(out.size(), 7u + 255u);

  const AnsiString longer = AnsiString::StringOfChar('x', 256);
  const AnsiString withNul(std::string("a\0b", 3));
  struct Refused {
    bool ok;
    const char* text;
  } refused[] = {
      {SocksConnect5Request(longer, 1, out, msg), "socks host name longer than 255 bytes"},
      {SocksConnect5Request(withNul, 1, out, msg), "socks host name contains a NUL byte"},
      {SocksAuthRequest(longer, "p", out, msg), "socks user code longer than 255 bytes"},
      {SocksAuthRequest("u", longer, out, msg), "socks password longer than 255 bytes"},
      {SocksConnect4Request(false, 1, 0, longer, "h", out, msg), "socks user code longer than 255 bytes"},
      {SocksConnect4Request(false, 1, 0, withNul, "h", out, msg), "socks user code contains a NUL byte"},
      {SocksConnect4Request(true, 1, 0, "u", longer, out, msg), "socks host name longer than 255 bytes"},
  };
  for (const Refused& r : refused) {
    EXPECT_FALSE(r.ok) << r.text;
  }
  SocksConnect4Request(true, 1, 0, "u", withNul, out, msg);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(msg.str(), "socks host name contains a NUL byte");
  // A version 4 request carries no host name: a long one is no reason to refuse it.
  EXPECT_TRUE(SocksCheckRequestFields("4", socksNoAuthentication, "u", "", longer).IsEmpty());
  EXPECT_EQ(SocksCheckRequestFields("5", socksAuthenticateUsercode, "u", longer, "h").str(),
            "socks password longer than 255 bytes");
  EXPECT_TRUE(SocksCheckRequestFields("5", socksNoAuthentication, "u", longer, "h").IsEmpty());
}

// ---- properties ----

class SocksTest : public ::testing::Test {
protected:
  void SetUp() override { AttachSocks(t, s); }
  Trace t;
  TSocksWSocket s{nullptr};
};

TEST_F(SocksTest, PropertiesKeepTheirRulesAndGoBackToDefaultsOnClose) {
  EXPECT_EQ(s.SocksLevel().str(), "5");
  s.SetSocksLevel("4a");
  EXPECT_EQ(s.SocksLevel().str(), "4A");
  EXPECT_EQ(Raised([&] { s.SetSocksLevel("4B"); }), "Invalid socks level. Must be 4, 4A or 5.");
  s.SetSocksServer("  127.0.0.1 ");
  EXPECT_EQ(s.SocksServer().str(), "127.0.0.1");

  // UDP through a proxy is refused, and so is listening.
  s.SetProto("udp");
  s.SetAddr("127.0.0.1");
  s.SetPort("9");
  EXPECT_EQ(Raised([&] { s.Connect(); }), "TCP is the only protocol supported thru socks server");
  EXPECT_EQ(s.State(), wsClosed);
  s.SetProto("tcp");
  EXPECT_EQ(Raised([&] { s.Listen(); }), "Listening is not supported thru socks server");

  // While open, the proxy settings stay as they are; after the close they are back to defaults.
  ScriptedProxy proxy({"stall"});
  s.SetSocksLevel("5");
  s.SetSocksPort(IntToStr(proxy.Port()));
  s.SetSocksUsercode("keeps");
  s.Connect();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  EXPECT_EQ(s.SocksState(), socksNegociateMethods);
  EXPECT_EQ(Raised([&] { s.SetSocksServer("x"); }), "Can't change socks server if not closed");
  EXPECT_EQ(Raised([&] { s.SetSocksPort("1"); }), "Can't change socks port if not closed");
  EXPECT_EQ(Raised([&] { s.SetSocksLevel("4"); }), "Can't change socks level if not closed");
  s.Close();
  EXPECT_EQ(s.SocksServer().str(), "");
  EXPECT_EQ(s.SocksPort().str(), "");
  EXPECT_EQ(s.SocksLevel().str(), "5");
  EXPECT_EQ(s.SocksState(), socksData);
  EXPECT_EQ(s.SocksUsercode().str(), "keeps");
}

TEST_F(SocksTest, WithoutAProxyTheSocketIsAPlainOne) {
  Server echo;
  int port = StartEcho(echo);
  ASSERT_NE(port, 0);
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  s.Connect();
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  EXPECT_TRUE(EchoBytes(s, t, 100000));
  EXPECT_EQ(s.SocksState(), socksData);
  s.Close();
  EXPECT_EQ(Without(t.ev, "sent 0"), (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                          "connected 0", "data", "state Connected>Closed", "closed 0"}));
}

TEST_F(SocksTest, RequestsThatDoNotFitAreRefusedBeforeAnythingIsSent) {
  const AnsiString longer = AnsiString::StringOfChar('x', 256);
  struct Case {
    const char* level;
    TSocksAuthentication auth;
    AnsiString user, password, addr;
    const char* raised;
  } cases[] = {
      {"5", socksAuthenticateUsercode, "user", AnsiString::StringOfChar('p', 300), "127.0.0.1",
       "Connect: socks password longer than 255 bytes"},
      {"5", socksAuthenticateUsercode, longer, "p", "127.0.0.1", "Connect: socks user code longer than 255 bytes"},
      {"5", socksNoAuthentication, "", "", longer, "Connect: socks host name longer than 255 bytes"},
      {"4A", socksNoAuthentication, "", "", longer, "Connect: socks host name longer than 255 bytes"},
      {"4", socksNoAuthentication, longer, "", "127.0.0.1", "Connect: socks user code longer than 255 bytes"},
  };
  ScriptedProxy proxy({"greeting"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raised);
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(IntToStr(proxy.Port()));
    s.SetSocksLevel(c.level);
    s.SetSocksAuthentication(c.auth);
    s.SetSocksUsercode(c.user);
    s.SetSocksPassword(c.password);
    s.SetAddr(c.addr);
    s.SetPort("80");
    EXPECT_EQ(Raised([&] { s.Connect(); }), c.raised);
    EXPECT_EQ(s.State(), wsClosed);
    EXPECT_EQ(s.SocksState(), socksData);
  }
  EXPECT_EQ(proxy.Line(300), "");  // the proxy saw no client at all
}

// ---- negotiations against the scripted proxy ----

TEST_F(SocksTest, Version4AHandsTheHostNameToTheProxy) {
  ScriptedProxy proxy({"connect4", "send:005a000000000000" + QString::fromStdString(HexOf("hello")), "echo"});
  s.SetSocksUsercode("alice");
  Through(s, proxy.Port(), "4a", 4321, "far.example.test");
  EXPECT_EQ(proxy.Line(), "CONNECT4 0.0.0.1 4321 alice far.example.test");
  ASSERT_TRUE(PumpUntil([&] { return t.data == "hello"; }));
  EXPECT_TRUE(EchoBytes(s, t, 5000));
  EXPECT_EQ(s.State(), wsConnected);
  EXPECT_EQ(UpToConnected(t.ev), (Events{"state Closed>Opened", "state Opened>Connecting",
                                          "state Connecting>Connected", "socksconnected 0", "connected 0"}));
}

TEST_F(SocksTest, Version4SendsTheResolvedAddress) {
  ScriptedProxy proxy({"connect4", "send:005a000000000000", "echo"});
  Through(s, proxy.Port(), "4", 7, "127.0.0.1");
  EXPECT_EQ(proxy.Line(), "CONNECT4 127.0.0.1 7 - -");
  ASSERT_TRUE(PumpUntil([&] { return s.SocksState() == socksData && s.State() == wsConnected; }));
  EXPECT_TRUE(EchoBytes(s, t, 1000));
}

TEST_F(SocksTest, Version4WithAnAddressThatDoesNotResolveSendsNothing) {
  EntryGuard guard;
  auto real = WinsockEntries().gethostbyname;
  WinsockEntries().gethostbyname = [real](const std::string& name, THostEnt& out) {
    return name == "unknown.host.test" ? 11001 : real(name, out);
  };
  ScriptedProxy proxy({"connect4"});
  Through(s, proxy.Port(), "4", 80, "unknown.host.test");
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsClosed; }));
  EXPECT_EQ(proxy.Line(), "EOF");
  ASSERT_GE(t.ev.size(), 3u);
  EXPECT_EQ(t.ev[t.ev.size() - 3].rfind("sockserror 20017 ESocketException Winsock Resolve Host: Cannot convert host address 'unknown.host.test'", 0), 0u)
      << t.ev[t.ev.size() - 3];
  EXPECT_EQ(t.ev.back(), "closed 20017");
}

// The socket is connected to the proxy while it negotiates, and an application may send then (from
// OnSocksConnected, from OnSocksAuthState, with SendLine): the proxy sees only the negotiation,
// and the application's bytes reach the destination first once the proxy has granted it, in order.
TEST_F(SocksTest, DataSentDuringTheNegotiationWaitsForTheGrant) {
  struct Case {
    const char* level;
    QStringList steps;
    std::vector<std::string> proxySaw;
  } cases[] = {
      {"5",
       {"greeting", "send:0502", "auth", "send:0100", "connect5", "send:050000017f0000010438", "echo"},
       {"GREETING 05 02", "AUTH 1 user secret", "CONNECT5 127.0.0.1 80"}},
      {"4", {"connect4", "send:005a000000000000", "echo"}, {"CONNECT4 127.0.0.1 80 user -"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    Trace tr;
    TSocksWSocket sock(nullptr);
    AttachSocks(tr, sock);
    sock.SetSocksTimeout(5000);
    sock.SetSocksAuthentication(socksAuthenticateUsercode);
    sock.SetSocksUsercode("user");
    sock.SetSocksPassword("secret");
    sock.OnSocksConnected = [&](TObject*, WORD e) {
      if (e == 0) sock.SendStr("one ");
    };
    sock.OnSocksAuthState = [&](TObject*, TSocksAuthState a) {
      if (a == socksAuthStart) sock.SendLine("two");
    };
    sock.OnSessionConnected = [&](TObject*, WORD e) {
      tr.Add("connected " + std::to_string(e));
      if (e == 0) sock.SendStr("three");
    };
    ScriptedProxy proxy(c.steps);
    Through(sock, proxy.Port(), c.level, 80);
    for (const std::string& line : c.proxySaw) EXPECT_EQ(proxy.Line(), line);
    const std::string expect = std::string(c.level) == "5" ? "one two\r\nthree" : "one three";
    EXPECT_TRUE(PumpUntil([&] { return tr.data.size() >= expect.size() || tr.closedCount > 0; }));
    EXPECT_EQ(tr.data, expect);
    EXPECT_EQ(std::count(tr.ev.begin(), tr.ev.end(), "connected 0"), 1);
    EXPECT_EQ(tr.closedCount, 0);
    sock.Close();
  }
}

// Bytes put in the send buffer while the connection to the proxy is still being made are the
// application's, not the proxy's: they wait for the grant like bytes sent during the negotiation,
// whether put there once Connect has returned or from OnChangeState as the socket opens or starts
// connecting.
TEST_F(SocksTest, DataQueuedWhileConnectingToTheProxyWaitsForTheGrant) {
  for (TSocketState when : {wsInvalidState, wsOpened, wsConnecting}) {
    SCOPED_TRACE(when == wsInvalidState ? "after Connect" : StateName(when));
    Trace tr;
    TSocksWSocket sock(nullptr);
    AttachSocks(tr, sock);
    sock.SetSocksTimeout(5000);
    sock.OnChangeState = [&](TObject*, TSocketState, TSocketState n) {
      if (n == when) sock.PutStringInSendBuffer("early");
    };
    ScriptedProxy proxy({"greeting", "send:0500", "connect5", "send:050000017f0000010438", "echo"});
    Through(sock, proxy.Port(), "5", 80);
    if (when == wsInvalidState) sock.PutStringInSendBuffer("early");
    EXPECT_EQ(proxy.Line(), "GREETING 05 00");
    EXPECT_EQ(proxy.Line(), "CONNECT5 127.0.0.1 80");
    EXPECT_TRUE(PumpUntil([&] { return tr.data.size() >= 5 || tr.closedCount > 0; }));
    EXPECT_EQ(tr.data, "early");
    EXPECT_EQ(tr.closedCount, 0);
    sock.Close();
  }
}

// Bytes held for a negotiation that failed belong to that connection: a later one through the
// same socket, granted, does not carry them to its destination.
TEST_F(SocksTest, DataHeldForAFailedNegotiationIsNotSentOnTheNextConnection) {
  Trace tr;
  TSocksWSocket sock(nullptr);
  AttachSocks(tr, sock);
  sock.SetSocksTimeout(5000);
  std::string sendOnSocks = "stale";
  sock.OnSocksConnected = [&](TObject*, WORD e) {
    if (e == 0 && !sendOnSocks.empty()) sock.SendStr(sendOnSocks);
  };
  sock.OnSessionConnected = [&](TObject*, WORD e) {
    tr.Add("connected " + std::to_string(e));
    if (e == 0) sock.SendStr("fresh");
  };
  {
    ScriptedProxy refusing({"greeting", "send:05ff"});
    Through(sock, refusing.Port(), "5", 80);
    EXPECT_EQ(refusing.Line(), "GREETING 05 00");
    ASSERT_TRUE(PumpUntil([&] { return tr.closedCount > 0; }));
  }
  sendOnSocks.clear();
  ScriptedProxy granting({"greeting", "send:0500", "connect5", "send:050000017f0000010438", "echo"});
  Through(sock, granting.Port(), "5", 80);
  EXPECT_EQ(granting.Line(), "GREETING 05 00");
  EXPECT_EQ(granting.Line(), "CONNECT5 127.0.0.1 80");
  EXPECT_TRUE(PumpUntil([&] { return tr.data.size() >= 5; }));
  PumpFor(100);
  EXPECT_EQ(tr.data, "fresh");
  sock.Close();
}

TEST_F(SocksTest, BytesBehindTheReplyComeBeforeLaterOnes) {
  // A reply with a 9-character bound name (16 bytes) and two bytes behind it in the same write.
  ScriptedProxy proxy({"greeting", "send:0500", "connect5",
                       "send:0500000309" + QString::fromStdString(HexOf("proxyhost")) + "1f90" + "5859", "echo"});
  std::string firstRead;
  int rcvdCount = -1;
  s.OnDataAvailable = [&](TObject*, WORD) {
    t.Add("data");
    if (rcvdCount < 0) {
      rcvdCount = s.RcvdCount();
      char one;
      ASSERT_EQ(s.Receive(&one, 1), 1);  // a partial read takes from the front
      firstRead.assign(1, one);
    }
    char buf[4096];
    int n;
    while ((n = s.Receive(buf, sizeof buf)) > 0) t.data.append(buf, static_cast<size_t>(n));
  };
  Through(s, proxy.Port(), "5", 2222, "dest.example.test");
  EXPECT_EQ(proxy.Line(), "GREETING 05 00");
  EXPECT_EQ(proxy.Line(), "CONNECT5 dest.example.test 2222");
  ASSERT_TRUE(PumpUntil([&] { return !firstRead.empty(); }));
  EXPECT_EQ(rcvdCount, 2);
  EXPECT_EQ(firstRead + t.data, "XY");
  EXPECT_EQ(s.BoundAddr().str(), "proxyhost");
  EXPECT_EQ(s.BoundPort().str(), "8080");
  t.data.clear();
  const std::string later = "later bytes";
  s.Send(later.data(), static_cast<int>(later.size()));
  ASSERT_TRUE(PumpUntil([&] { return t.data.size() >= later.size(); }));
  EXPECT_EQ(t.data, later);
}

// A handler of the grant that waits for the server's first words (ReadLine, or a wait for the data
// event) gets them when they came in the same read as the proxy's reply, and they come only once.
TEST(SocksGrant, AWaitInsideOnSessionConnectedHearsOfTheBytesBehindTheReply) {
  enum Wait { kReadLine, kReadLineInLineMode, kDataEvent };
  for (Wait wait : {kReadLine, kReadLineInLineMode, kDataEvent}) {
    SCOPED_TRACE(wait);
    ScriptedProxy proxy({"greeting", "send:0500", "connect5",
                         "send:050000017f0000010050" + QString::fromStdString(HexOf("220 ready\r\n")), "stall"});
    TSocksWSocket s(nullptr);
    s.SetLineMode(wait == kReadLineInLineMode);
    std::string inWait, later;
    bool dataSeen = false, done = false;
    int rc = -1;
    s.OnDataAvailable = [&](TObject*, WORD) {
      AnsiString got = s.ReceiveStr();
      (done ? later : inWait) += got.str();
      dataSeen = true;
    };
    s.OnSessionConnected = [&](TObject*, WORD e) {
      if (e == 0 && wait == kDataEvent) {
        s.SetSyncTimeout(5000);
        rc = s.WaitUntilReady(dataSeen);
      } else if (e == 0) {
        AnsiString line;
        s.ReadLine(-5000, line);
        inWait = line.str();
      }
      done = true;
    };
    Through(s, proxy.Port(), "5", 80);
    ASSERT_TRUE(PumpUntil([&] { return done; }));
    PumpFor(100);
    EXPECT_EQ(inWait, "220 ready\r\n");
    EXPECT_EQ(later, "");
    if (wait == kDataEvent) EXPECT_EQ(rc, 0);
  }
}

TEST_F(SocksTest, RepliesSplitIntoSingleBytesStillNegotiate) {
  ScriptedProxy proxy({"greeting", "slow:0502", "auth", "slow:0100", "connect5",
                       "slow:05000001c0a8000101bb", "echo"});
  s.SetSocksAuthentication(socksAuthenticateUsercode);
  s.SetSocksUsercode("user");
  s.SetSocksPassword("pass word");
  Through(s, proxy.Port(), "5", 9000);
  EXPECT_EQ(proxy.Line(), "GREETING 05 02");
  EXPECT_EQ(proxy.Line(), "AUTH 1 user pass word");
  EXPECT_EQ(proxy.Line(), "CONNECT5 127.0.0.1 9000");
  ASSERT_TRUE(PumpUntil([&] { return s.SocksState() == socksData && s.State() == wsConnected; }));
  EXPECT_EQ(DelayedMessagesPending(), 0) << "the negotiation's time-out outlives the negotiation";
  EXPECT_EQ(s.BoundAddr().str(), "192.168.0.1");
  EXPECT_EQ(s.BoundPort().str(), "443");
  EXPECT_TRUE(EchoBytes(s, t, 3000));
  EXPECT_EQ(UpToConnected(t.ev),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                    "socksconnected 0", "auth start", "auth success", "connected 0"}));
}

TEST_F(SocksTest, AProxyThatNeedsNoAuthenticationSaysSo) {
  ScriptedProxy proxy({"greeting", "send:0500", "connect5", "send:05000001000000000000", "echo"});
  s.SetSocksAuthentication(socksAuthenticateUsercode);
  s.SetSocksUsercode("user");
  Through(s, proxy.Port(), "5", 9001);
  EXPECT_EQ(proxy.Line(), "GREETING 05 02");
  ASSERT_TRUE(PumpUntil([&] { return s.SocksState() == socksData && s.State() == wsConnected; }));
  EXPECT_EQ(UpToConnected(t.ev),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                    "socksconnected 0", "auth notrequired", "connected 0"}));
}

// Every failed negotiation: the error event, then the application's connect event with the same
// number, then the close.
// One connection through the scripted proxy, traced until the socket has closed, and closed once.
void RunUntilClosed(Trace& tr, const QStringList& steps, const AnsiString& level) {
  TSocksWSocket sock(nullptr);
  AttachSocks(tr, sock);
  ScriptedProxy proxy(steps);
  Through(sock, proxy.Port(), level, 80);
  ASSERT_TRUE(PumpUntil([&] { return tr.closedCount > 0; }));
  PumpFor(50);
  EXPECT_EQ(tr.closedCount, 1);
  EXPECT_EQ(sock.State(), wsClosed);
  EXPECT_EQ(sock.SocksState(), socksData);
  EXPECT_EQ(DelayedMessagesPending(), 0);
}

struct FailCase {
  const char* name;
  QStringList steps;
  AnsiString level;
  std::vector<std::string> tail;
};

TEST_F(SocksTest, FailedNegotiationsReportAndClose) {
  const FailCase cases[] = {
      {"version 4 rejected", {"connect4", "send:005b000000000000", "stall"}, "4",
       {"sockserror 20016 request rejected or failed", "connected 20016", "state Connected>Closed", "closed 20016"}},
      {"greeting of another version", {"greeting", "send:0400", "stall"}, "5",
       {"sockserror 20002 socks version error", "connected 20002", "state Connected>Closed", "closed 20002"}},
      {"no acceptable method", {"greeting", "send:05ff", "stall"}, "5",
       {"sockserror 20003 authentification method not acceptable", "connected 20003", "state Connected>Closed",
        "closed 20003"}},
      {"destination refused", {"greeting", "send:0500", "connect5", "send:05050001000000000000", "stall"}, "5",
       {"sockserror 20008 connection refused", "connected 20008", "state Connected>Closed", "closed 20008"}},
      {"unknown address type", {"greeting", "send:0500", "connect5", "send:050000077f000001", "stall"}, "5",
       {"sockserror 20011 address type not supported", "connected 20011", "state Connected>Closed",
        "closed 20011"}},
      {"reply of another version", {"greeting", "send:0500", "connect5", "send:0400", "stall"}, "5",
       {"sockserror 20002 socks version error", "connected 20002", "state Connected>Closed", "closed 20002"}},
      {"proxy closes mid-reply", {"greeting", "send:0500", "connect5", "send:050000", "close"}, "5",
       {"sockserror 10053 socks server closed the connection", "connected 10053", "state Connected>Closed",
        "closed 10053"}},
      {"proxy resets after the greeting", {"greeting", "reset"}, "5",
       {"sockserror 10054 data receive error", "connected 10054", "state Connected>Closed", "closed 10054"}},
      {"proxy resets mid-reply", {"greeting", "send:0500", "connect5", "send:050000", "reset"}, "5",
       {"sockserror 10054 data receive error", "connected 10054", "state Connected>Closed", "closed 10054"}},
      {"version 4 proxy resets", {"connect4", "reset"}, "4",
       {"sockserror 10054 data receive error", "connected 10054", "state Connected>Closed", "closed 10054"}},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    Trace tr;
    RunUntilClosed(tr, c.steps, c.level);
    ASSERT_GE(tr.ev.size(), c.tail.size());
    EXPECT_EQ(std::vector<std::string>(tr.ev.end() - static_cast<long>(c.tail.size()), tr.ev.end()), c.tail);
  }
}

TEST_F(SocksTest, AProxyAskingForAPasswordThatWasNotOfferedGetsNone) {
  // Only "no authentication" was offered: the user code and password stay with the client.
  ScriptedProxy proxy({"greeting", "send:0502", "auth", "stall"});
  s.SetSocksUsercode("user");
  s.SetSocksPassword("secret");
  Through(s, proxy.Port(), "5", 80);
  EXPECT_EQ(proxy.Line(), "GREETING 05 00");
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(proxy.Line(), "EOF");  // the proxy's read of the authentication found the close instead
  EXPECT_EQ(Without(t.ev, "data"),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                    "socksconnected 0", "sockserror 20003 authentification method not acceptable", "connected 20003",
                    "state Connected>Closed", "closed 20003"}));
}

TEST_F(SocksTest, AProxyThatIsNotThereIsAFailedConnect) {
  Through(s, FreeTcpPort(), "5", 80);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(Without(t.ev, "data"),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected", "socksconnected 10061",
                    "connected 10061", "state Connected>Closed", "closed 0"}));
  EXPECT_EQ(s.SocksState(), socksData);
}

TEST_F(SocksTest, WrongPasswordEndsWithTheAuthenticationFailure) {
  ScriptedProxy proxy({"greeting", "send:0502", "auth", "send:0101", "stall"});
  s.SetSocksAuthentication(socksAuthenticateUsercode);
  s.SetSocksUsercode("user");
  s.SetSocksPassword("wrong");
  Through(s, proxy.Port(), "5", 80);
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }));
  EXPECT_EQ(Without(t.ev, "data"),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                    "socksconnected 0", "auth start", "auth failure", "sockserror 20015 socks authentication failed",
                    "connected 20015", "state Connected>Closed", "closed 20015"}));
}

TEST_F(SocksTest, AStalledProxyTimesOut) {
  ScriptedProxy proxy({"greeting", "stall"});
  s.SetSocksTimeout(500);
  Through(s, proxy.Port(), "5", 80);
  EXPECT_EQ(proxy.Line(), "GREETING 05 00");
  ASSERT_TRUE(PumpUntil([&] { return t.closedCount > 0; }, 20000));
  EXPECT_EQ(Without(t.ev, "data"),
            (Events{"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                    "socksconnected 0", "sockserror 10060 socks negotiation timed out", "connected 10060",
                    "state Connected>Closed", "closed 10060"}));
  EXPECT_EQ(SocksTest::s.SocksTimeout(), 500);  // a setting: kept across the close
}

TEST_F(SocksTest, ThePasswordNeverReachesTheLog) {
  ScriptedProxy proxy({"greeting", "send:0502", "auth", "send:0100", "connect5", "send:05000001000000000000", "echo"});
  TNetLogger logger(nullptr);
  std::string log;
  logger.SetLogOptions(TLogOptions{loDestEvent, loWsockErr, loWsockInfo, loWsockDump, loProtSpecErr, loProtSpecInfo,
                                   loProtSpecDump});
  logger.SetOnNetLogEvent([&](TObject*, TLogOption, const AnsiString& m) { log += m.str() + "\n"; });
  s.SetNetLogger(&logger);
  s.SetSocksAuthentication(socksAuthenticateUsercode);
  s.SetSocksUsercode("user");
  s.SetSocksPassword("Sup3rSecret");
  Through(s, proxy.Port(), "5", 80);
  ASSERT_TRUE(PumpUntil([&] { return s.SocksState() == socksData && s.State() == wsConnected; }));
  EXPECT_EQ(log.find("Sup3rSecret"), std::string::npos) << log;
  EXPECT_NE(log.find("password ****"), std::string::npos) << log;
  s.Close();
  s.SetNetLogger(nullptr);
}

// The debug log names the connection the socket makes: to the proxy, at the proxy's port.
TEST_F(SocksTest, TheLogNamesTheProxyConnectedTo) {
  ScriptedProxy proxy({"greeting", "send:0500", "connect5", "send:05000001000000000000", "echo"});
  TNetLogger logger(nullptr);
  std::string log;
  logger.SetLogOptions(TLogOptions{loDestEvent, loWsockInfo});
  logger.SetOnNetLogEvent([&](TObject*, TLogOption, const AnsiString& m) { log += m.str() + "\n"; });
  s.SetNetLogger(&logger);
  Through(s, proxy.Port(), "5", 80);
  ASSERT_TRUE(PumpUntil([&] { return s.SocksState() == socksData && s.State() == wsConnected; }));
  EXPECT_NE(log.find("TWSocket will connect to 127.0.0.1:" + std::to_string(proxy.Port()) + "\n"), std::string::npos)
      << log;
  s.Close();
  s.SetNetLogger(nullptr);
}

}  // namespace

namespace {

// Line mode above the proxy layer: the lines that came with the proxy's reply are handed out one
// at a time, before the lines that follow.
TEST_F(SocksTest, LineModeGetsTheLinesThatCameWithTheReply) {
  ScriptedProxy proxy({"greeting", "send:0500", "connect5",
                       "send:05000001000000000000" + QString::fromStdString(HexOf("one\r\ntwo\r\nthr")), "echo"});
  std::vector<std::string> lines;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) { lines.push_back(s.ReceiveStr().str()); };
  Through(s, proxy.Port(), "5", 80);
  ASSERT_TRUE(PumpUntil([&] { return lines.size() >= 2; }));
  const std::string rest = "ee\r\n";  // echoed: it ends the partial line
  s.Send(rest.data(), static_cast<int>(rest.size()));
  ASSERT_TRUE(PumpUntil([&] { return lines.size() >= 3; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"one\r\n", "two\r\n", "three\r\n"}));
}

}  // namespace

namespace {

// A handler of the negotiation that closes, aborts or destroys the socket: the socket ends there,
// nothing touches it afterwards, and no later event of that connection reaches the application.
TEST(SocksHandlers, ClosingAbortingOrDestroyingTheSocketInAHandlerEndsItThere) {
  enum Action { kClose, kAbort, kDelete };
  struct Case {
    const char* name;
    QStringList steps;  // empty: no proxy listens
    const char* level;
    bool offerAuth;
    std::string at;  // the event (as the trace writes it) whose handler acts
  } cases[] = {
      {"proxy connected", {"greeting", "stall"}, "5", false, "socksconnected 0"},
      {"proxy not there", {}, "5", false, "socksconnected 10061"},
      {"auth start", {"greeting", "send:0502", "auth", "stall"}, "5", true, "auth start"},
      {"auth success", {"greeting", "send:0502", "auth", "send:0100", "stall"}, "5", true, "auth success"},
      {"auth not required", {"greeting", "send:0500", "stall"}, "5", true, "auth notrequired"},
      {"auth failure", {"greeting", "send:0502", "auth", "send:0101", "stall"}, "5", true, "auth failure"},
      {"auth failure by close", {"greeting", "send:0502", "auth", "close"}, "5", true, "auth failure"},
      {"socks error", {"greeting", "send:05ff", "stall"}, "5", false, "sockserror 20003 authentification method not acceptable"},
      {"failed connect event", {"greeting", "send:05ff", "stall"}, "5", false, "connected 20003"},
      {"closed after a failure", {"greeting", "send:05ff", "stall"}, "5", false, "closed 20003"},
      {"time-out", {"greeting", "stall"}, "5", false, "sockserror 10060 socks negotiation timed out"},
      {"version 4 name unknown", {"connect4"}, "4", false, "sockserror 20017"},
      {"granted", {"greeting", "send:0500", "connect5", "send:05000001000000000000" "4142", "stall"}, "5", false,
       "connected 0"},
      {"data behind the reply", {"greeting", "send:0500", "connect5", "send:05000001000000000000" "4142", "stall"},
       "5", false, "data"},
      {"version 4 granted", {"connect4", "send:005a000000000000" "4142", "stall"}, "4A", false, "connected 0"},
  };
  EntryGuard guard;
  auto real = WinsockEntries().gethostbyname;
  WinsockEntries().gethostbyname = [real](const std::string& name, THostEnt& out) {
    return name == "unknown.host.test" ? 11001 : real(name, out);
  };
  int index = 0;
  for (const Case& c : cases) {
    // Closing and aborting take turns from case to case.
    const Action ending = index++ % 2 ? kAbort : kClose;
    for (Action action : {ending, kDelete}) {
      SCOPED_TRACE(std::string(c.name) + (action == kClose ? ", close" : action == kAbort ? ", abort" : ", delete"));
      Trace tr;
      auto* sock = new TSocksWSocket(nullptr);
      bool acted = false, gone = false;
      std::vector<std::string> after;  // events that came after the handler acted
      AttachSocks(tr, *sock);
      sock->SetSocksTimeout(std::string(c.name) == "time-out" ? 300 : 10000);
      if (c.offerAuth) {
        sock->SetSocksAuthentication(socksAuthenticateUsercode);
        sock->SetSocksUsercode("user");
        sock->SetSocksPassword("secret");
      }
      // True when the socket is gone: the handler, owned by the socket, is gone too.
      auto act = [&, at = c.at](const std::string& ev) {
        if (acted) {
          after.push_back(ev);
          return false;
        }
        if (ev.rfind(at, 0) != 0) return false;
        acted = true;
        if (action == kClose) sock->Close();
        if (action == kAbort) sock->Abort();
        if (action == kDelete) {
          delete sock;
          gone = true;
        }
        return gone;
      };
      auto wrap = [&](auto& handler) {
        auto inner = handler;
        handler = [&, inner](TObject* o, auto... a) {
          inner(o, a...);
          if (!tr.ev.empty()) act(tr.ev.back());
        };
      };
      wrap(sock->OnSocksConnected);
      wrap(sock->OnSocksError);
      wrap(sock->OnSocksAuthState);
      wrap(sock->OnSessionConnected);
      wrap(sock->OnSessionClosed);
      sock->OnDataAvailable = [&](TObject*, WORD) {
        tr.Add("data");
        if (act("data") || sock->State() == wsClosed) return;
        char b[64];
        while (sock->Receive(b, sizeof b) > 0) {
        }
      };
      std::unique_ptr<ScriptedProxy> proxy;
      if (!c.steps.isEmpty()) proxy = std::make_unique<ScriptedProxy>(c.steps);
      Through(*sock, proxy ? proxy->Port() : FreeTcpPort(), c.level, 80,
              std::string(c.level) == "4" ? "unknown.host.test" : "127.0.0.1");
      EXPECT_TRUE(PumpUntil([&] { return acted; })) << ::testing::PrintToString(tr.ev);
      PumpFor(100);
      if (!gone) {
        EXPECT_EQ(sock->State(), wsClosed);
        EXPECT_EQ(sock->SocksState(), socksData);
        // Closing tells the close once (a close during the authentication is its failure too);
        // nothing of the negotiation follows it.
        for (const std::string& e : after)
          EXPECT_TRUE(e.rfind("closed", 0) == 0 || (e == "auth failure" && c.at == "auth start")) << e;
        delete sock;
      } else {
        EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
      }
      EXPECT_EQ(DelayedMessagesPending(), 0);
    }
  }
}

}  // namespace

namespace {

// The proxy's grant, whatever bound address it reports and however it is cut, is read whole before
// the destination's bytes start; those that came with it, and a flood that follows, reach the
// application in order, whether it reads everything at once or a few bytes per event.
TEST_F(SocksTest, EveryBoundAddressIsReadWholeAndTheBytesBehindItComeInOrder) {
  const std::string name255(255, 'n');
  struct Case {
    const char* name;
    QStringList reply;  // the steps that send the grant and what follows it
    size_t bytes;       // the pattern bytes that follow the grant
    int chunk;          // what the data handler takes per event (0: everything)
    std::string bound;
  } cases[] = {
      {"address, flood in the same write", {"flood:050000017f0000010438:200000"}, 200000, 0, "127.0.0.1:1080"},
      {"255-byte name, flood in the same write", {"flood:05000003ff" + QString::fromStdString(HexOf(name255)) + "0050:100000"},
       100000, 7, name255 + ":80"},
      {"empty name", {"flood:050000030001bb:5"}, 5, 0, ":443"},
      {"IPv6, byte by byte", {"slow:0500000420010db8000000000000000000000001" "01bb", "flood::3000"}, 3000, 0,
       "2001:db8:0:0:0:0:0:1:443"},
      {"name, byte by byte", {"slow:0500000309" + QString::fromStdString(HexOf("proxyhost")) + "1f90", "flood::3000"},
       3000, 5, "proxyhost:8080"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Trace tr;
    TSocksWSocket sock(nullptr);
    AttachSocks(tr, sock);
    sock.OnDataAvailable = [&](TObject*, WORD) {
      char buf[4096];
      const int want = c.chunk ? c.chunk : static_cast<int>(sizeof buf);
      int n;
      do {
        n = sock.Receive(buf, want);
        if (n > 0) tr.data.append(buf, static_cast<size_t>(n));
      } while (n > 0 && !c.chunk);
    };
    ScriptedProxy proxy(QStringList{"greeting", "send:0500", "connect5"} + c.reply + QStringList{"stall"});
    Through(sock, proxy.Port(), "5", 80);
    EXPECT_TRUE(PumpUntil([&] { return tr.data.size() >= c.bytes || tr.closedCount > 0; }, 30000));
    PumpFor(50);
    EXPECT_EQ(tr.data.size(), c.bytes);
    EXPECT_TRUE(tr.data == Pattern(c.bytes));
    EXPECT_EQ((sock.BoundAddr() + ":" + sock.BoundPort()).str(), c.bound);
    EXPECT_EQ(std::count(tr.ev.begin(), tr.ev.end(), "connected 0"), 1);
    EXPECT_EQ(tr.closedCount, 0);
    sock.Close();
  }
}

// A proxy that grants the connection and closes it at once, with the destination's first bytes in
// between: the application hears of the connection, gets the bytes, then the close, once.
TEST_F(SocksTest, AGrantFollowedByDataAndTheCloseIsNotAFailure) {
  struct Case {
    const char* level;
    QStringList steps;
  } cases[] = {
      {"4", {"connect4", "flood:005a000000000000:3000", "close"}},
      {"5", {"greeting", "send:0500", "connect5", "flood:05000001000000000000:3000", "close"}},
      {"5", {"greeting", "send:0500", "connect5", "flood:05000001000000000000:0", "close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.join(" ").toStdString());
    Trace tr;
    RunUntilClosed(tr, c.steps, c.level);
    const size_t n = c.steps[c.steps.size() - 2].endsWith(":0") ? 0 : 3000;
    EXPECT_TRUE(tr.data == Pattern(n)) << tr.data.size();
    Events ev = Without(tr.ev, "data");
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(Events(ev.end() - 3, ev.end()), (Events{"connected 0", "closed 0", "state Connected>Closed"}))
        << ::testing::PrintToString(tr.ev);
  }
}

// An OnChangeState handler that closes or destroys the socket at any step of a connect through a
// proxy ends it there: nothing touches the socket afterwards and no later event reaches the
// application (a close tells the close only).
TEST(SocksHandlers, ClosingOrDestroyingTheSocketAsItsStateChangesEndsItThere) {
  struct Run {
    const char* name;
    QStringList steps;  // empty: no proxy listens
    const char* level;
    bool closes;  // the socket closes by itself
  } runs[] = {
      {"granted", {"greeting", "send:0500", "connect5", "send:05000001000000000000" "4142", "stall"}, "5", false},
      {"version 4 granted", {"connect4", "send:005a000000000000" "4142", "stall"}, "4A", false},
      {"refused", {"greeting", "send:05ff", "stall"}, "5", true},
      {"proxy not there", {}, "5", true},
      {"time-out", {"greeting", "stall"}, "5", true},
      {"proxy closes", {"greeting", "close"}, "5", true},
  };
  const char* transitions[] = {"state Closed>Opened", "state Opened>Connecting", "state Connecting>Connected",
                               "state Connected>Closed"};
  for (const Run& r : runs) {
    for (const char* at : transitions) {
      for (bool destroy : {false, true}) {
        if (!r.closes && std::string(at) == "state Connected>Closed") continue;
        // (Until the connection to the proxy is up, one run stands for all.)
        if (&r != &runs[0] && (std::string(at) == "state Closed>Opened" || std::string(at) == "state Opened>Connecting"))
          continue;
        SCOPED_TRACE(std::string(r.name) + ", " + at + (destroy ? ", delete" : ", close"));
        Trace tr;
        auto* sock = new TSocksWSocket(nullptr);
        AttachSocks(tr, *sock);
        sock->SetSocksTimeout(std::string(r.name) == "time-out" ? 300 : 10000);
        bool acted = false, gone = false;
        std::vector<std::string> after;
        auto act = [&](const std::string& ev) {
          if (gone) return;  // (the destructor's own close)
          if (acted) {
            after.push_back(ev);
            return;
          }
          if (ev != at) return;
          acted = true;
          if (destroy) {
            gone = true;
            delete sock;
          } else {
            sock->Close();
          }
        };
        auto wrap = [&](auto& handler) {
          auto inner = handler;
          handler = [&, inner](TObject* o, auto... a) {
            const size_t before = tr.ev.size();
            inner(o, a...);
            act(tr.ev.size() > before ? tr.ev.back() : std::string("(repeat)"));
          };
        };
        wrap(sock->OnChangeState);
        wrap(sock->OnSocksConnected);
        wrap(sock->OnSocksError);
        wrap(sock->OnSocksAuthState);
        wrap(sock->OnSessionConnected);
        wrap(sock->OnSessionClosed);
        wrap(sock->OnDataAvailable);
        std::unique_ptr<ScriptedProxy> proxy;
        if (!r.steps.isEmpty()) proxy = std::make_unique<ScriptedProxy>(r.steps);
        try {
          Through(*sock, proxy ? proxy->Port() : FreeTcpPort(), r.level, 80);
        } catch (const ESocketException&) {
          // a connect whose socket was closed as it started may say so
        }
        EXPECT_TRUE(PumpUntil([&] { return gone || tr.closedCount > 0 || (acted && sock->State() == wsClosed); }));
        PumpFor(100);
        EXPECT_TRUE(acted);
        if (gone) {
          EXPECT_TRUE(after.empty()) << ::testing::PrintToString(after);
        } else {
          EXPECT_EQ(sock->State(), wsClosed);
          EXPECT_EQ(sock->SocksState(), socksData);
          for (const std::string& e : after)
            EXPECT_TRUE(e.rfind("closed", 0) == 0 || e.rfind("state", 0) == 0 || e == "(repeat)") << e;
          EXPECT_LE(tr.closedCount, 1);
          gone = true;
          delete sock;
        }
        EXPECT_EQ(DelayedMessagesPending(), 0);
      }
    }
  }
}

}  // namespace

namespace {

// What the proxy layer kept for one connection (the bytes that came behind the grant and were not
// read, the bytes held while the proxy negotiated) ends with it, also when the application connects
// again from a handler of the ended connection: the next connection starts with none of them.
TEST_F(SocksTest, AConnectionMadeFromAHandlerOfTheLastOneGetsNothingOfIt) {
  Server echo;
  const int echoPort = StartEcho(echo);
  ASSERT_NE(echoPort, 0);
  enum Again { kDirect, kThroughAProxy };
  for (Again again : {kDirect, kThroughAProxy}) {
    SCOPED_TRACE(again == kDirect ? "direct" : "through a proxy");
    Trace tr;
    TSocksWSocket sock(nullptr);
    AttachSocks(tr, sock);
    sock.SetSocksTimeout(5000);
    ScriptedProxy first(again == kDirect
                            ? QStringList{"greeting", "send:0500", "connect5", "send:05000001000000000000" "4142", "stall"}
                            : QStringList{"greeting", "send:05ff", "stall"});
    std::unique_ptr<ScriptedProxy> second;
    if (again == kThroughAProxy)
      second = std::make_unique<ScriptedProxy>(
          QStringList{"greeting", "send:0500", "connect5", "send:05000001000000000000", "echo"});
    int attempt = 0;
    sock.OnSocksConnected = [&](TObject*, WORD e) {
      if (e == 0 && attempt == 0) sock.SendStr("stale");  // held for the grant that never comes
    };
    sock.OnSessionConnected = [&](TObject*, WORD e) {
      tr.Add("connected " + std::to_string(e));
      if (e != 0) return;
      if (attempt == 0)
        sock.Close();  // the bytes behind the grant stay unread
      else
        sock.SendStr("fresh");
    };
    sock.OnSessionClosed = [&](TObject*, WORD e) {
      ++tr.closedCount;
      tr.Add("closed " + std::to_string(e));
      if (attempt++ != 0) return;
      if (again == kDirect) {
        sock.SetSocksServer("");
        sock.SetAddr("127.0.0.1");
        sock.SetPort(IntToStr(echoPort));
        sock.Connect();
      } else {
        Through(sock, second->Port(), "5", 80);
      }
    };
    Through(sock, first.Port(), "5", 80);
    EXPECT_TRUE(PumpUntil([&] { return tr.data.size() >= 5 || tr.closedCount > 1; }));
    PumpFor(100);
    EXPECT_EQ(tr.data, "fresh") << ::testing::PrintToString(tr.ev);
    sock.Close();
  }
}

}  // namespace
