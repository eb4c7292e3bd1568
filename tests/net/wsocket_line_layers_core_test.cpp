// Line mode over the other layers of the socket chain: through SOCKS proxies (the proxy's own
// replies never taken for lines, bytes behind its reply delivered as lines), a million lines
// through a real proxy, and lines over TLS from socat.
#include "LineTestUtil.h"
#include "SocksTestUtil.h"
#include "TlsTestUtil.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

std::string Hex(const std::string& s) { return QByteArray::fromStdString(s).toHex().toStdString(); }

TEST(LineOverSocks, TheProxyRepliesAreNotLinesAndTheBytesBehindThemAre) {
  struct Case {
    const char* level;
    QStringList steps;
  } cases[] = {
      {"4", {"connect4", QString::fromStdString("send:005a000000000000" + Hex("l1\r\nl2\r\npar")), "close"}},
      {"5",
       {"greeting", "send:0500", "connect5",
        QString::fromStdString("send:050000017f0000010050" + Hex("l1\r\nl2\r\npar")), "close"}},
      // The reply and the lines come a byte at a time.
      {"5",
       {"greeting", "slow:0500", "connect5",
        QString::fromStdString("slow:050000017f0000010050" + Hex("l1\r\nl2\r\npar")), "close"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.steps.join(' ').toStdString());
    ScriptedProxy proxy(c.steps);
    TSocksWSocket s(nullptr);
    std::vector<std::string> got;
    bool connected = false, closed = false;
    s.SetLineMode(true);
    s.OnSessionConnected = [&](TObject*, WORD e) { connected = e == 0; };
    s.OnDataAvailable = [&](TObject*, WORD) { got.push_back(Str(s.ReceiveStr())); };
    s.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
    Through(s, proxy.Port(), c.level, 80);
    ASSERT_TRUE(PumpUntil([&] { return closed; }));
    EXPECT_TRUE(connected);
    EXPECT_EQ(got, (std::vector<std::string>{"l1\r\n", "l2\r\n", "par"}));
  }
}

TEST(LineOverSocks, AMillionLinesThroughMicrosocksArriveWholeInOrder) {
  TempDir dir;
  const std::string data = RandomLines(1000000, 200, 21);
  dir.write("lines.txt", data);
  Socat source({"-u", "OPEN:" + QString::fromStdString(dir.file("lines.txt")), "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr"});
  ASSERT_NE(source.port, 0);
  Server proxy;
  int proxyPort = StartMicrosocks(proxy);
  ASSERT_NE(proxyPort, 0) << "microsocks did not start";
  TSocksWSocket s(nullptr);
  LineSink sink;
  sink.Attach(s);
  Through(s, proxyPort, "5", source.port);
  ASSERT_TRUE(PumpUntil([&] { return sink.closed; }, 120000));
  EXPECT_EQ(sink.bad, 0u);
  EXPECT_EQ(sink.lines, 1000000u);
  EXPECT_EQ(sink.Sha256(), Sha256(data));
}

TEST(LineOverSocks, ReadLineThroughAProxy) {
  ScriptedProxy proxy({"greeting", "send:0500", "connect5", "send:050000017f0000010050", "echo"});
  TSocksWSocket s(nullptr);
  Through(s, proxy.Port(), "5", 80);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected && s.SocksState() == socksData; }));
  EXPECT_EQ(s.SendLine("ping"), 6);
  AnsiString line;
  s.ReadLine(-15000, line);
  EXPECT_EQ(Str(line), "ping\r\n");
}

// ---- over TLS ----

const size_t kMillionLines = 1000000;
// A byte per read costs a pass through the whole TLS layer per byte: fewer lines in the slower,
// instrumented sanitizer build.
#if defined(__SANITIZE_ADDRESS__)
const size_t kBytePerReadLines = 500;
#else
const size_t kBytePerReadLines = 1500;
#endif

// A client socket that trusts the test CA, connected over TLS to a peer on port.
struct TlsLineClient {
  TSslContext ctx{nullptr};
  TSslWSocket s{nullptr};
  TlsLineClient() { tlstest::TrustTestCa(ctx); }
  void Connect(int port) {
    s.SetSslContext(&ctx);
    s.SetSslEnable(true);
    s.SetSslMode(sslModeClient);
    ConnectTo(s, port);
  }
};

// Receives count random lines that socat serves over TLS from a file, socat reading blockBytes at
// a time (so each of its TLS records holds at most that many bytes).
void ExpectLinesOverTls(size_t count, unsigned seed, int blockBytes) {
  tlstest::Certs& c = tlstest::Certs::Get();
  TempDir dir;
  const std::string data = RandomLines(count, 200, seed);
  dir.write("lines.txt", data);
  Socat source({"-u", "-b", QString::number(blockBytes), "OPEN:" + QString::fromStdString(dir.file("lines.txt")),
                "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,verify=0,cert=" + QString::fromStdString(c.srv) +
                    ",key=" + QString::fromStdString(c.srvKey)});
  ASSERT_NE(source.port, 0);
  TlsLineClient cli;
  LineSink sink;
  sink.Attach(cli.s);
  int handshake = -1;
  cli.s.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) { handshake = e; };
  cli.Connect(source.port);
  ASSERT_TRUE(PumpUntil([&] { return sink.closed; }, 120000)) << sink.lines << " lines, handshake " << handshake;
  EXPECT_EQ(handshake, 0);
  EXPECT_EQ(sink.bad, 0u);
  EXPECT_EQ(sink.lines, count);
  EXPECT_EQ(sink.Sha256(), Sha256(data));
}

TEST(LineOverTls, AMillionLinesFromSocatArriveWholeInOrder) { ExpectLinesOverTls(kMillionLines, 31, 65536); }

TEST(LineOverTls, LinesArrivingOneBytePerReadArriveWhole) {
  // Every read of the network takes one byte, and socat's records are 7 bytes long, so records
  // and line ends fall anywhere against each other.
  EntryGuard guard;
  auto recv = WinsockEntries().recv;
  WinsockEntries().recv = [recv](int fd, void* buf, size_t len, int flags) {
    return recv(fd, buf, std::min<size_t>(len, 1), flags);
  };
  ExpectLinesOverTls(kBytePerReadLines, 33, 7);
}

// A TLS peer the test talks through: what is written to socat's input goes to the client.
class LineOverTlsPeer : public ::testing::Test {
protected:
  void SetUp() override {
    tlstest::Certs& c = tlstest::Certs::Get();
    peer = std::make_unique<tlstest::Proc>(
        "socat", QStringList{"-d", "-d",
                             "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,verify=0,cert=" + QString::fromStdString(c.srv) +
                                 ",key=" + QString::fromStdString(c.srvKey),
                             "STDIO"});
    std::string port = peer->WaitFor("listening on .*:(\\d+)");
    ASSERT_FALSE(port.empty());
    cli.s.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) { handshake = e; };
    cli.s.OnSessionClosed = [&](TObject*, WORD e) {
      closed = true;
      closedErr = e;
    };
    cli.Connect(std::atoi(port.c_str()));
  }
  bool Established() { return PumpUntil([&] { return handshake == 0; }); }
  std::string Raw() {
    std::string all;
    for (auto& l : got) all += l;
    return all;
  }
  QObject timers;
  std::unique_ptr<tlstest::Proc> peer;
  TlsLineClient cli;
  int handshake = -1, closedErr = -1;
  bool closed = false;
  std::vector<std::string> got;
};

TEST_F(LineOverTlsPeer, SwitchingTheModeOffHandsOutWhatIsHeldRawThenTheRest) {
  TSslWSocket& s = cli.s;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    AnsiString t = s.ReceiveStr();
    if (!t.IsEmpty()) got.push_back(Str(t));
  };
  ASSERT_TRUE(Established());
  peer->Write("l1\r\npart");
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 1; }));
  PumpFor(50);
  EXPECT_EQ(got, (std::vector<std::string>{"l1\r\n"}));
  s.SetLineMode(false);
  ASSERT_TRUE(PumpUntil([&] { return Raw() == "l1\r\npart"; })) << Raw();
  peer->Write("+more\r\nx");
  ASSERT_TRUE(PumpUntil([&] { return Raw() == "l1\r\npart+more\r\nx"; })) << Raw();
}

TEST_F(LineOverTlsPeer, AHandlerThatPumpsBeforeTakingItsLineLosesAndRepeatsNothing) {
  TSslWSocket& s = cli.s;
  int depth = 0, deepest = 0;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    deepest = std::max(deepest, ++depth);
    if (got.empty()) {
      // The first line's handler waits while the peer sends more, before taking its line.
      bool flag = false;
      QTimer::singleShot(20, &timers, [&] { peer->Write("2\r\n3\r\n"); });
      QTimer::singleShot(300, &timers, [&] { flag = true; });
      s.SetSyncTimeout(10000);
      s.WaitUntilReady(flag);
    }
    got.push_back(Str(s.ReceiveStr()));
    --depth;
  };
  ASSERT_TRUE(Established());
  peer->Write("1\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; })) << got.size();
  PumpFor(50);
  EXPECT_EQ(got, (std::vector<std::string>{"1\r\n", "2\r\n", "3\r\n"}));
  EXPECT_EQ(deepest, 1);
}

TEST_F(LineOverTlsPeer, BytesDecryptedWhileARedeliveredLineWaitsAreDeliveredAfterIt) {
  // The held lines come again through the posted re-delivery (the line end changed); the first
  // one's handler waits while more lines arrive and are decrypted, before it takes its line.
  TSslWSocket& s = cli.s;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    if (got.empty()) {
      bool flag = false;
      QTimer::singleShot(20, &timers, [&] { peer->Write("2;3;"); });
      QTimer::singleShot(300, &timers, [&] { flag = true; });
      s.SetSyncTimeout(10000);
      s.WaitUntilReady(flag);
    }
    got.push_back(Str(s.ReceiveStr()));
  };
  ASSERT_TRUE(Established());
  peer->Write("x;1;");
  PumpFor(200);
  EXPECT_TRUE(got.empty());
  s.SetLineEnd(";");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 4; }, 5000)) << got.size();
  EXPECT_EQ(got, (std::vector<std::string>{"x;", "1;", "2;", "3;"}));
}

// ReadLine called by the data handler puts a handler of its own in place while it waits: the
// application's handler, still running, keeps what it holds (here more than a few references,
// which std::function keeps apart from itself) and is whole again once ReadLine returns.
TEST_F(LineOverTlsPeer, ReadLineInsideTheHandlerLeavesTheHandlerWhole) {
  TSslWSocket& s = cli.s;
  ASSERT_TRUE(Established());
  s.SetLineMode(true);
  const std::string a = "<", b = "-", c = ">";
  s.OnDataAvailable = [&s, &a, &b, &c, this](TObject*, WORD) {
    got.push_back(Str(s.ReceiveStr()));
    if (got.size() != 1) return;
    AnsiString next;
    s.ReadLine(-15000, next);
    got.push_back(a + b + Str(next) + c);
  };
  peer->Write("1\r\n2\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }));
  peer->Write("3\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
  EXPECT_EQ(got, (std::vector<std::string>{"1\r\n", "<-2\r\n>", "3\r\n"}));
}

TEST_F(LineOverTlsPeer, ReadLineAndTheLastPartialLineAtClose) {
  TSslWSocket& s = cli.s;
  ASSERT_TRUE(Established());
  // A multi-line reply read by a handler that waits for the lines after its first.
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    got.push_back(Str(s.ReceiveStr()));
    while (!got.back().empty() && got.back().compare(0, 4, "250-") == 0) {
      AnsiString next;
      s.ReadLine(-15000, next);
      if (next.IsEmpty()) return;
      got.push_back(Str(next));
    }
  };
  peer->Write("250-a\r\n");
  QTimer::singleShot(30, &timers, [&] { peer->Write("250-b\r\n250 c\r\n"); });
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 3; }));
  // The peer ends with a partial line and its close-notify, and waits for ours before it closes.
  peer->Write("220 d\r\ntail");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 4; }));
  peer->CloseWrite();
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
  EXPECT_EQ(closedErr, 0);
  EXPECT_TRUE(peer->WaitFinished());
  EXPECT_EQ(got, (std::vector<std::string>{"250-a\r\n", "250-b\r\n", "250 c\r\n", "220 d\r\n", "tail"}));
}

}  // namespace

namespace {
// The last partial line, handed out at the peer's close, comes before the socket turns closed: its
// handler's ReadLine ends at once with nothing more, as on a plain connection.
TEST_F(LineOverTlsPeer, ReadLineForALineThatCameWithTheClose) {
  TSslWSocket& s = cli.s;
  ASSERT_TRUE(Established());
  s.SetLineMode(true);
  std::string error;
  s.OnBgException = [&](TObject*, Exception& E, bool&) { error = E.Message.c_str(); };
  s.OnDataAvailable = [&](TObject*, WORD) {
    got.push_back(Str(s.ReceiveStr()));
    if (got.back() != "b") return;
    AnsiString next;
    s.ReadLine(-15000, next);
    got.push_back("<" + Str(next) + ">");
  };
  // No line end at the end: the lines are held until the close hands them out.
  peer->Write("a\r\nb");
  peer->CloseWrite();
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
  EXPECT_EQ(error, "");
  EXPECT_EQ(got, (std::vector<std::string>{"a\r\n", "b", "<>"}));
}
}  // namespace
