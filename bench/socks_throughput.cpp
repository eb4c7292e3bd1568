// 1 GiB through a SOCKS proxy on loopback to a socat sink: TWSocket with SocksServer against socat's
// own SOCKS client, through the same proxy in the same run.
#include "bench/NetBench.h"
#include "tests/support/PeerProcess.h"
#include "net/WSocket.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const long long kTotal = 1LL << 30;

QString N(long long n) { return QString::number(n); }

bool WaitListening(QProcess& p, int port) {
  if (!p.waitForStarted(5000)) return false;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000 && p.state() == QProcess::Running) {
    if (LoopbackAccepts(port)) return true;
    p.waitForFinished(20);
  }
  return false;
}

// A socat sink for one connection.
bool StartSink(QProcess& sink, int port) {
  return StartSocat(sink, {"-u", "TCP-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"}, true);
}

void Stop(QProcess& p) {
  p.terminate();
  if (!p.waitForFinished(3000)) p.kill();
  p.waitForFinished(3000);
}

// socat's own SOCKS 4 client through the proxy.
double SocatThrough(int proxyPort) {
  int port = FreeLoopbackPort();
  QProcess sink, source;
  if (!StartSink(sink, port)) return 0;
  QElapsedTimer t;
  t.start();
  // socat at its best: large transfer blocks.
  source.start("socat", {"-b", "262144", "-u", "OPEN:/dev/zero,readbytes=" + N(kTotal),
                         "SOCKS4:127.0.0.1:127.0.0.1:" + N(port) + ",socksport=" + N(proxyPort)});
  source.waitForFinished(300000);
  sink.waitForFinished(300000);
  if (source.exitCode() != 0) return 0;
  return MBps(kTotal, t.nsecsElapsed());
}

double WSocketThrough(int proxyPort, const char* level) {
  int port = FreeLoopbackPort();
  QProcess sink;
  if (!StartSink(sink, port)) return 0;
  TWSocket s(nullptr);
  s.SetSendBlockSize(64 * 1024);
  return SendAllToSink(s, kTotal, sink, [&] {
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(IntToStr(proxyPort));
    s.SetSocksLevel(level);
    s.SetAddr("127.0.0.1");
    s.SetPort(IntToStr(port));
    s.Connect();
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const int dantePort = FreeLoopbackPort();
  {
    QFile conf(dir.filePath("danted.conf"));
    conf.open(QIODevice::WriteOnly);
    conf.write(("logoutput: stderr\ninternal: 127.0.0.1 port = " + N(dantePort) +
                "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
                "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n")
                   .toUtf8());
  }
  QProcess danted, microsocks;
  danted.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  danted.start("danted", {"-f", dir.filePath("danted.conf"), "-N", "1"});
  const int microPort = FreeLoopbackPort();
  microsocks.start("microsocks", {"-i", "127.0.0.1", "-p", N(microPort)});
  if (!WaitListening(danted, dantePort) || !WaitListening(microsocks, microPort)) {
    std::printf("danted or microsocks did not start\n");
    return 1;
  }
  std::printf("1 GiB through a SOCKS proxy on loopback to a socat sink, MB/s (1 MB = 10^6 bytes)\n");
  double ref = SocatThrough(dantePort);
  std::printf("socat SOCKS4 via danted (reference)   %8.0f\n", ref);
  double v4 = WSocketThrough(dantePort, "4");
  std::printf("TWSocket SOCKS4 via danted            %8.0f  (%.2fx)\n", v4, v4 / ref);
  double v5 = WSocketThrough(dantePort, "5");
  std::printf("TWSocket SOCKS5 via danted            %8.0f  (%.2fx)\n", v5, v5 / ref);
  double micro = WSocketThrough(microPort, "5");
  std::printf("TWSocket SOCKS5 via microsocks        %8.0f  (%.2fx of the danted reference)\n", micro, micro / ref);
  Stop(microsocks);
  Stop(danted);
  return 0;
}
