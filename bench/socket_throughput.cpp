// Loopback throughput of TWSocket against socat (both directions), socat to socat as reference, and idle CPU.
#include "bench/NetBench.h"
#include "net/WSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

const long long kTotal = 1LL << 30;  // 1 GiB each way

QString N(long long n) { return QString::number(n); }

double SocatToSocat() {
  int port = FreeLoopbackPort();
  QProcess sink, source;
  if (!StartSocat(sink, {"-u", "TCP-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"}, true)) return 0;
  QElapsedTimer t;
  t.start();
  StartSocat(source, {"-u", "OPEN:/dev/zero,readbytes=" + N(kTotal), "TCP:127.0.0.1:" + N(port)}, false);
  source.waitForFinished(120000);
  sink.waitForFinished(120000);
  return MBps(kTotal, t.nsecsElapsed());
}

double WSocketToSocat(int blockSize) {
  int port = FreeLoopbackPort();
  QProcess sink;
  if (!StartSocat(sink, {"-u", "TCP-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"}, true)) return 0;
  TWSocket s(nullptr);
  s.SetSendBlockSize(blockSize);
  return SendAllToSink(s, kTotal, sink, [&] {
    s.SetAddr("127.0.0.1");
    s.SetPort(IntToStr(port));
    s.Connect();
  });
}

double SocatToWSocket() {
  int port = FreeLoopbackPort();
  QProcess source;
  if (!StartSocat(source, {"-u", "OPEN:/dev/zero,readbytes=" + N(kTotal), "TCP-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr"}, true))
    return 0;
  std::vector<char> buf(1 << 18);
  long long got = 0;
  bool closed = false;
  TWSocket s(nullptr);
  s.OnDataAvailable = [&](TObject*, WORD) {
    int n = s.Receive(buf.data(), static_cast<int>(buf.size()));
    if (n > 0) got += n;
  };
  s.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
  qint64 ns = ConnectAndPumpUntil(s, port, [&] { return closed; });
  source.waitForFinished(10000);
  if (got != kTotal) std::printf("  (received %lld of %lld bytes)\n", got, kTotal);
  return MBps(got, ns);
}

// CPU used by the process over two seconds with a connected socket and nothing moving.
double IdleCpuPercent() {
  int port = FreeLoopbackPort();
  QProcess peer;
  if (!StartSocat(peer, {"TCP-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr", "SYSTEM:sleep 5"}, true)) return -1;
  TWSocket s(nullptr);
  s.OnDataAvailable = [&](TObject*, WORD) {};
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  s.Connect();
  PumpUntil([&] { return s.State() == wsConnected; }, 5000);
  QElapsedTimer t;
  t.start();
  double before = CpuSeconds();
  while (t.elapsed() < 2000) WaitForMessages(100);
  double pct = (CpuSeconds() - before) / (t.nsecsElapsed() / 1e9) * 100;
  s.Abort();
  peer.kill();
  peer.waitForFinished(2000);
  return pct;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("1 GiB over loopback, MB/s (1 MB = 10^6 bytes)\n");
  double ref = SocatToSocat();
  std::printf("socat -> socat                     %8.0f\n", ref);
  double out1460 = WSocketToSocat(1460);
  std::printf("TWSocket -> socat (1460-byte blocks) %6.0f  (%.2fx)\n", out1460, out1460 / ref);
  double out64k = WSocketToSocat(64 * 1024);
  std::printf("TWSocket -> socat (64 KiB blocks)  %8.0f  (%.2fx)\n", out64k, out64k / ref);
  double in = SocatToWSocket();
  std::printf("socat -> TWSocket                  %8.0f  (%.2fx)\n", in, in / ref);
  std::printf("idle CPU with a connected socket   %8.2f %%\n", IdleCpuPercent());
  return 0;
}
