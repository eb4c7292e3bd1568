// TLS on loopback: TSslWSocket sending to and receiving from socat OPENSSL, beside socat to socat
// (-b 262144) with the same protocol and cipher; and full handshakes beside openssl s_time -new.
#include "bench/NetBench.h"
#include "bench/ReferenceRun.h"
#include "net/WSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

long long gTotal = 1LL << 30;  // 1 GiB (VV_TLS_BENCH_MB changes it)
const char* kCipher = "TLS_AES_256_GCM_SHA384";
QString gCert, gKey;

// A socat that listens with TLS; returns its port (0 when it did not start).
int StartSocatServer(QProcess& p, const QString& other) {
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("socat", {"-d", "-d", "-u", "-b", "262144",
                    "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,verify=0,cert=" + gCert + ",key=" + gKey, other});
  if (!p.waitForStarted(5000)) return 0;
  QByteArray out;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 10000) {
    p.waitForReadyRead(50);
    out += p.readAll();
    int i = out.indexOf("listening on");
    if (i >= 0) {
      int nl = out.indexOf('\n', i);
      if (nl < 0) continue;
      QByteArray line = out.mid(i, nl - i);
      return line.mid(line.lastIndexOf(':') + 1).trimmed().toInt();
    }
  }
  return 0;
}

bool WaitFinished(QProcess& p, int ms) {
  QElapsedTimer t;
  t.start();
  while (p.state() != QProcess::NotRunning && t.elapsed() < ms) p.waitForFinished(100);
  return p.state() == QProcess::NotRunning;
}

// socat client -> socat sink: the reference.
double SocatToSocat() {
  QProcess sink, source;
  int port = StartSocatServer(sink, "OPEN:/dev/null");
  if (!port) return 0;
  QElapsedTimer t;
  t.start();
  source.start("socat", {"-u", "-b", "262144", "OPEN:/dev/zero,readbytes=" + QString::number(gTotal),
                         "OPENSSL:127.0.0.1:" + QString::number(port) + ",verify=0"});
  if (!WaitFinished(source, 600000)) return 0;
  qint64 ns = t.nsecsElapsed();
  sink.kill();
  sink.waitForFinished();
  return MBps(gTotal, ns);
}

// TSslWSocket client -> socat sink.
double OursToSocat(AnsiString& cipher) {
  QProcess sink;
  int port = StartSocatServer(sink, "OPEN:/dev/null");
  if (!port) return 0;
  TSslContext ctx(nullptr);
  ctx.SetSslVerifyPeer(false);
  TSslWSocket s(nullptr);
  s.SetSslContext(&ctx);
  s.SetSslEnable(true);
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  bool ready = false;
  s.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) { ready = e == 0; };
  s.Connect();
  if (!PumpUntil([&] { return ready; }, 10000)) return 0;
  cipher = s.SslCipher();
  std::string block(256 * 1024, 'x');
  long long queued = 0;
  bool allSent = false;
  s.OnDataSent = [&](TObject*, WORD) { allSent = queued >= gTotal; };
  QElapsedTimer t;
  t.start();
  // Refill whenever the queue runs low: at most a few blocks wait in memory.
  while (!allSent && t.elapsed() < 600000) {
    while (queued < gTotal && s.AllSent()) {
      s.Send(block.data(), static_cast<int>(block.size()));
      queued += static_cast<long long>(block.size());
    }
    WaitForMessages(5);
    static qint64 last = 0;
    if (std::getenv("VV_TLS_BENCH_DEBUG") && t.elapsed() - last > 1000) {
      last = t.elapsed();
      std::fprintf(stderr, "queued %lld allSent %d buffered %lld state %d\n", queued, s.AllSent() ? 1 : 0,
                   static_cast<long long>(s.BufferedByteCount()), static_cast<int>(s.State()));
    }
  }
  qint64 ns = t.nsecsElapsed();
  s.Close();
  sink.kill();
  sink.waitForFinished();
  return allSent ? MBps(gTotal, ns) : 0;
}

// socat client -> TSslWSocket server.
double SocatToOurs() {
  TSslContext ctx(nullptr);
  ctx.SetSslCertFile(gCert.toUtf8().constData());
  ctx.SetSslPrivKeyFile(gKey.toUtf8().constData());
  ctx.SetSslVerifyPeer(false);
  TWSocket listener(nullptr);
  listener.SetAddr("127.0.0.1");
  listener.SetPort("0");
  std::unique_ptr<TSslWSocket> srv;
  long long got = 0;
  bool closed = false;
  listener.OnSessionAvailable = [&](TObject*, WORD) {
    srv = std::make_unique<TSslWSocket>(nullptr);
    srv->SetSslContext(&ctx);
    srv->SetSslEnable(true);
    srv->SetSslMode(sslModeServer);
    srv->OnDataAvailable = [&](TObject*, WORD) {
      static char buf[262144];
      int n;
      while ((n = srv->Receive(buf, sizeof buf)) > 0) got += n;
    };
    srv->OnSessionClosed = [&](TObject*, WORD) { closed = true; };
    srv->Dup(listener.Accept());
  };
  listener.Listen();
  QProcess source;
  QElapsedTimer t;
  t.start();
  source.start("socat", {"-u", "-b", "262144", "OPEN:/dev/zero,readbytes=" + QString::number(gTotal),
                         QString("OPENSSL:127.0.0.1:") + listener.GetXPort().c_str() + ",verify=0"});
  PumpUntil([&] { return got >= gTotal || closed; }, 600000);
  qint64 ns = t.nsecsElapsed();
  source.kill();
  source.waitForFinished();
  return got >= gTotal ? MBps(gTotal, ns) : 0;
}

// Full handshakes against one openssl s_server (TLS 1.3, no tickets, no verification on either
// client): ours, and openssl s_time -new with its CA store or without it (-no-CAstore), whichever
// is faster on this machine. Each side's cost is its wall and processor time per handshake, over
// alternating rounds.
int gHandshakes = 1000;  // ours per round (VV_TLS_BENCH_HANDSHAKES)

// Our client makes Count connections one after the other, each to the end of its handshake and
// then closed; false unless every handshake succeeded.
bool OurHandshakes(int port, int Count) {
  TSslContext ctx(nullptr);
  ctx.SetSslVerifyPeer(false);
  for (int i = 0; i < Count; ++i) {
    TSslWSocket s(nullptr);
    s.SetSslContext(&ctx);
    s.SetSslEnable(true);
    s.SetAddr("127.0.0.1");
    s.SetPort(IntToStr(port));
    bool ok = false, fin = false;
    s.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) {
      ok = e == 0;
      fin = true;
    };
    s.OnSessionClosed = [&](TObject*, WORD) { fin = true; };
    s.Connect();
    PumpUntil([&] { return fin; }, 10000);
    if (!ok) return false;
    s.Close();
  }
  return true;
}

// One s_time run of Seconds; the cost is divided by the connections it made (Count).
TRunCost STime(int port, const std::string& extra, int Seconds, int& Count) {
  std::string out;
  TRunCost c = RunCommand("openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time " +
                              std::to_string(Seconds) + " " + extra + " 2>&1",
                          &out);
  Count = 0;
  size_t i = out.find(" connections in ");
  if (i == std::string::npos) return {};
  size_t start = out.rfind('\n', i);
  Count = std::atoi(out.c_str() + (start == std::string::npos ? 0 : start + 1));
  return Count > 0 ? c : TRunCost{};
}

// Wall and processor time scaled to 1000 handshakes.
TRunCost PerThousand(TRunCost c, int Count) {
  if (!c.ok() || Count <= 0) return {};
  return {c.wall * 1000 / Count, c.cpu * 1000 / Count};
}

void Handshakes(int rounds) {
  QProcess srv;
  srv.setProcessChannelMode(QProcess::MergedChannels);
  srv.start("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", gCert, "-key", gKey, "-no_ticket", "-www"});
  QByteArray out;
  int port = 0;
  QElapsedTimer w;
  w.start();
  while (!port && w.elapsed() < 10000) {
    srv.waitForReadyRead(50);
    out += srv.readAll();
    int i = out.indexOf("ACCEPT");
    int nl = i >= 0 ? out.indexOf('\n', i) : -1;
    if (nl > 0) port = out.mid(out.lastIndexOf(':', nl) + 1, nl - out.lastIndexOf(':', nl) - 1).trimmed().toInt();
  }
  if (!port) {
    std::printf("openssl s_server did not start\n");
    return;
  }
  auto stop = [&] {
    srv.kill();
    srv.waitForFinished();
  };
  const char* only = std::getenv("VV_TLS_BENCH_ONLY");
  if (only && std::string(only) == "handshakes") {
    // Our side alone, for system-call counts: a tracer can attach during the wait.
    std::printf("pid %d\n", static_cast<int>(getpid()));
    if (const char* wait = std::getenv("VV_TLS_BENCH_WAIT")) sleep(static_cast<unsigned>(std::atoi(wait)));
    TRunCost c = RunOurs([&] { return OurHandshakes(port, gHandshakes); });
    std::printf("%d full handshakes: %.3f s wall, %.3f s CPU%s\n", gHandshakes, c.wall, c.cpu, c.ok() ? "" : " (failed)");
    stop();
    return;
  }
  // The reference at its best: with or without the CA store, whichever makes more connections.
  int withStore = 0, withoutStore = 0;
  STime(port, "", 2, withStore);
  STime(port, "-no-CAstore", 2, withoutStore);
  const std::string refOpt = withoutStore >= withStore ? "-no-CAstore" : "";
  std::printf("openssl s_time -new for 2 s: %d connections with its CA store, %d with -no-CAstore\n", withStore,
              withoutStore);
  TComparison cmp;
  for (int r = 0; r < rounds; ++r) {
    int count = 0;
    bool ok = cmp.Round(
        r, [&] { return PerThousand(RunOurs([&] { return OurHandshakes(port, gHandshakes); }), gHandshakes); },
        [&] {
          TRunCost c = STime(port, refOpt, 3, count);
          return PerThousand(c, count);
        });
    if (!ok) {
      std::printf("handshake round %d failed\n", r);
      stop();
      return;
    }
  }
  const std::string ref = "s_time -new" + (refOpt.empty() ? std::string() : " " + refOpt);
  cmp.Print("TLS 1.3 full handshakes, cost of 1000", ref.c_str(), 0.95);
  double ow = TComparison::MedianOf(cmp.ours, &TRunCost::wall), rw = TComparison::MedianOf(cmp.ref, &TRunCost::wall);
  std::printf("handshakes/s (medians): ours %.0f, %s %.0f; load average %s\n", ow > 0 ? 1000 / ow : 0, ref.c_str(),
              rw > 0 ? 1000 / rw : 0, LoadAverage().c_str());
  stop();
}

}  // namespace

// bench_tls_throughput [rounds]   (3 rounds by default)
//   VV_TLS_BENCH_MB: MiB per throughput run (1024 by default; 0: handshakes only)
//   VV_TLS_BENCH_HANDSHAKES: our handshakes per round (1000 by default)
//   VV_TLS_BENCH_ONLY=handshakes: our handshakes alone, once, for system-call counts: the process
//   prints its id and waits VV_TLS_BENCH_WAIT seconds first, so that a tracer can attach to it
//   (e.g. strace -f -c -p PID).
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setvbuf(stdout, nullptr, _IONBF, 0);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (const char* mb = std::getenv("VV_TLS_BENCH_MB")) gTotal = std::atoll(mb) * 1024LL * 1024LL;
  if (const char* n = std::getenv("VV_TLS_BENCH_HANDSHAKES")) gHandshakes = std::max(1, std::atoi(n));
  QTemporaryDir dir;
  gCert = dir.filePath("c.pem");
  gKey = dir.filePath("k.pem");
  if (std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                   gKey.toStdString() + " -out " + gCert.toStdString() + " -days 2 -subj /CN=localhost >/dev/null 2>&1")
                      .c_str()) != 0)
    return 1;
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  if (gTotal == 0 || std::getenv("VV_TLS_BENCH_ONLY")) {
    Handshakes(rounds);
    return 0;
  }
  std::printf("TLS 1.3, %s, %lld MiB each run, loopback\n", kCipher, gTotal >> 20);
  double ref = SocatToSocat();
  AnsiString cipher;
  double send = OursToSocat(cipher);
  double recv = SocatToOurs();
  std::printf("socat -> socat (-b 262144)      %8.1f MB/s\n", ref);
  std::printf("TSslWSocket -> socat            %8.1f MB/s  (%.2fx, cipher %s)\n", send, ref > 0 ? send / ref : 0,
              cipher.c_str());
  std::printf("socat -> TSslWSocket            %8.1f MB/s  (%.2fx)\n", recv, ref > 0 ? recv / ref : 0);
  Handshakes(rounds);
  return 0;
}
