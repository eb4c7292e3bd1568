// Line-mode receiving: 1,000,000 lines of 80 bytes from socat taken one line per event by TWSocket,
// beside socat receiving the same stream and piping it into wc -l, in the same run; over plain TCP
// and over TLS (TSslWSocket against socat OPENSSL).
#include "bench/NetBench.h"
#include "net/WSocket.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const long long kLines = 1000000;
const int kLineBytes = 80;  // with the CR LF

QString N(long long n) { return QString::number(n); }
QString gCert, gKey;  // the TLS server's certificate and key (made at the start)

// A socat that serves the file to its one connection on a port it listens on (over TLS with tls).
bool StartSource(QProcess& p, const QString& file, int port, bool tls) {
  if (tls)
    return StartSocat(p,
                      {"-u", "-b", "262144", "OPEN:" + file,
                       "OPENSSL-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr,verify=0,cert=" + gCert + ",key=" + gKey},
                      true);
  return StartSocat(p, {"-u", "OPEN:" + file, "TCP-LISTEN:" + N(port) + ",bind=127.0.0.1,reuseaddr"}, true);
}

// Seconds for socat to receive the stream and wc -l to count it; lines counted in Count.
double Reference(const QString& file, long long& Count, bool tls) {
  int port = FreeLoopbackPort();
  QProcess source;
  if (!StartSource(source, file, port, tls)) return 0;
  QProcess sink;
  QElapsedTimer t;
  t.start();
  if (tls)
    sink.start("sh", {"-c", "socat -u -b 262144 OPENSSL:127.0.0.1:" + N(port) + ",verify=0 STDOUT | wc -l"});
  else
    sink.start("sh", {"-c", "socat -u TCP:127.0.0.1:" + N(port) + " STDOUT | wc -l"});
  sink.waitForFinished(120000);
  double s = t.nsecsElapsed() / 1e9;
  Count = sink.readAllStandardOutput().trimmed().toLongLong();
  source.waitForFinished(10000);
  return s;
}

// Seconds for TWSocket (TSslWSocket with tls) in line mode to take every line with ReceiveStr
// until the peer closes.
double LineModeReceive(const QString& file, long long& Count, bool tls) {
  int port = FreeLoopbackPort();
  QProcess source;
  if (!StartSource(source, file, port, tls)) return 0;
  long long lines = 0;
  bool closed = false;
  TSslContext ctx(nullptr);
  ctx.SetSslVerifyPeer(false);
  TSslWSocket s(nullptr);
  if (tls) {
    s.SetSslContext(&ctx);
    s.SetSslEnable(true);
  }
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) {
    if (s.ReceiveStr().Length() > 0) ++lines;
  };
  s.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
  double sec = ConnectAndPumpUntil(s, port, [&] { return closed; }) / 1e9;
  Count = lines;
  source.waitForFinished(10000);
  return sec;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString file = dir.filePath("lines.txt");
  gCert = dir.filePath("c.pem");
  gKey = dir.filePath("c.key");
  if (std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                   gKey.toStdString() + " -out " + gCert.toStdString() + " -days 2 -subj /CN=localhost >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::fprintf(stderr, "openssl could not make the certificate\n");
    return 1;
  }
  {
    std::ofstream out(file.toStdString(), std::ios::binary);
    std::string line(kLineBytes - 2, 'x');
    line += "\r\n";
    for (long long i = 0; i < kLines; ++i) {
      line[0] = static_cast<char>('a' + i % 26);
      out << line;
    }
  }
  const double mb = kLines * kLineBytes / 1e6;
  std::printf("%lld lines of %d bytes over loopback from socat, best of 3 (MB/s, 1 MB = 10^6 bytes)\n", kLines,
              kLineBytes);
  for (bool tls : {false, true}) {
    double ref = 1e9, ours = 1e9;
    long long refCount = 0, ourCount = 0;
    for (int i = 0; i < 3; ++i) {
      ref = std::min(ref, Reference(file, refCount, tls));
      ours = std::min(ours, LineModeReceive(file, ourCount, tls));
    }
    std::printf("%-26s %8.0f MB/s  %7.3f s  (%lld lines)\n", tls ? "socat OPENSSL | wc -l" : "socat | wc -l",
                mb / ref, ref, refCount);
    std::printf("%-26s %8.0f MB/s  %7.3f s  (%lld lines)  %.2fx\n",
                tls ? "TSslWSocket line mode" : "TWSocket line mode", mb / ours, ours, ourCount, ref / ours);
  }
  return 0;
}
