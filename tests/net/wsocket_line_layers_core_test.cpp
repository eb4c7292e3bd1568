// Line mode over the other layers of the socket chain: through SOCKS proxies (the proxy's own
// replies never taken for lines, bytes behind its reply delivered as lines) and a million lines
// through a real proxy.
#include "LineTestUtil.h"
#include "SocksTestUtil.h"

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

}  // namespace
