// TLS throughput on loopback: TSslWSocket sending to and receiving from socat OPENSSL, beside socat
// to socat (-b 262144) with the same protocol and cipher; and full handshakes per second.
#include "bench/NetBench.h"
#include "net/WSocket.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>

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

// Full handshakes per second against one openssl s_server (TLS 1.3, no tickets): ours, and
// openssl s_time -new at its defaults and without its CA store lookup (the faster one is the
// reference). The runs alternate three times; the best of each counts, as the machine's other
// load only ever slows a run down.
double OurHandshakes(int port, double& cpuUs) {
  TSslContext ctx(nullptr);
  ctx.SetSslVerifyPeer(false);
  const int rounds = 1000;
  int done = 0;
  timespec c0, c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < rounds; ++i) {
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
    if (ok) ++done;
    s.Close();
  }
  double secs = t.nsecsElapsed() / 1e9;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  cpuUs = ((c1.tv_sec - c0.tv_sec) * 1e6 + (c1.tv_nsec - c0.tv_nsec) / 1e3) / rounds;
  return done / secs;
}

// s_time's own figure counts whole seconds of its clock; the rate here is its connections over
// the wall-clock time the run took.
double STimeHandshakes(int port, const QStringList& extra) {
  QProcess st;
  st.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer t;
  t.start();
  st.start("openssl", QStringList{"s_time", "-connect", "127.0.0.1:" + QString::number(port), "-new", "-time", "5"} +
                          extra);
  WaitFinished(st, 30000);
  double secs = t.nsecsElapsed() / 1e9;
  QByteArray r = st.readAll();
  int i = r.indexOf("connections in");
  if (i <= 0) return 0;
  int start = r.lastIndexOf('\n', i) + 1;
  return r.mid(start, i - start).trimmed().toDouble() / secs;
}

void Handshakes() {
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
  if (!port) return;
  double ours = 0, ref = 0, refStore = 0, cpu = 0;
  for (int run = 0; run < 3; ++run) {
    double c = 0;
    double r = OurHandshakes(port, c);
    if (r > ours) {
      ours = r;
      cpu = c;
    }
    ref = std::max(ref, STimeHandshakes(port, {"-no-CAstore"}));
    refStore = std::max(refStore, STimeHandshakes(port, {}));
  }
  double best = std::max(ref, refStore);
  std::printf("full handshakes/s   TSslWSocket %.0f (%.0f us CPU each)   openssl s_time -new %.0f (-no-CAstore %.0f)"
              "   ratio %.2f\n",
              ours, cpu, refStore, ref, best > 0 ? ours / best : 0);
  srv.kill();
  srv.waitForFinished();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (const char* mb = std::getenv("VV_TLS_BENCH_MB")) gTotal = std::atoll(mb) * 1024LL * 1024LL;
  QTemporaryDir dir;
  gCert = dir.filePath("c.pem");
  gKey = dir.filePath("k.pem");
  if (std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                   gKey.toStdString() + " -out " + gCert.toStdString() + " -days 2 -subj /CN=localhost >/dev/null 2>&1")
                      .c_str()) != 0)
    return 1;
  if (gTotal == 0) {  // VV_TLS_BENCH_MB=0: handshakes only
    Handshakes();
    return 0;
  }
  if (gTotal == 0) {  // VV_TLS_BENCH_MB=0: handshakes only
    Handshakes();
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
  Handshakes();
  return 0;
}
