// Line-mode receiving: 1,000,000 lines of 80 bytes served by socat, taken one line per event by
// TWSocket, beside a minimal C reader taking them with getline through a 256 KiB buffer; reference
// and ours alternating. Over plain TCP (ours also as a program of its own, its start included) and
// over TLS (TSslWSocket against socat OPENSSL, the reference reading from socat OPENSSL). Every run
// checks the number of lines, their bytes and the sum of their first bytes.
#include "bench/NetBench.h"
#include "bench/RefBench.h"
#include "net/WSocket.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace {

const long long kLines = 1000000;
const int kLineBytes = 80;  // with the CR LF
std::string gFile, gCert, gKey;
std::string gSelf;  // this program, for the runs as a program of its own

std::string S(long long n) { return std::to_string(n); }

// What a reader must have seen: lines, bytes, and the sum of the lines' first bytes.
struct TTally {
  long long lines = 0, bytes = 0, firsts = 0;
  bool operator==(const TTally&) const = default;
};

TTally Expected() {
  TTally t;
  for (long long i = 0; i < kLines; ++i) t.firsts += 'a' + i % 26;
  t.lines = kLines;
  t.bytes = kLines * kLineBytes;
  return t;
}

TTally Parse(const std::string& out) {
  TTally t;
  std::sscanf(out.c_str(), "%lld %lld %lld", &t.lines, &t.bytes, &t.firsts);
  return t;
}

// A socat that serves the file to its one client (over TLS with tls); its port.
int StartSource(TChild& p, bool tls) {
  std::string listen = tls ? "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,verify=0,cert=" + gCert + ",key=" + gKey
                           : "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr";
  if (!p.Start({"socat", "-d", "-d", "-u", "-b", "262144", "OPEN:" + gFile, listen})) return 0;
  return p.ListeningPort();
}

TRun Reference(bool tls) {
  TRun r;
  TChild source, reader;
  int port = StartSource(source, tls);
  if (!port) return r;
  QElapsedTimer t;
  t.start();
  if (tls)
    reader.Start({"sh", "-c",
                  "socat -u -b 262144 OPENSSL:127.0.0.1:" + S(port) + ",verify=0 STDOUT | " +
                      RefProgram("line_reader") + " -"},
                 true);
  else
    reader.Start({RefProgram("line_reader"), S(port)}, true);
  TChild::Result res = reader.Finish();
  r.wall = t.nsecsElapsed() / 1e9;
  r.cpu = res.cpu;
  TChild::Result src = source.Finish();
  r.ok = res.ok && src.ok && Parse(res.out) == Expected();
  if (!r.ok) std::printf("  (reference saw: %s)\n", res.out.c_str());
  return r;
}

// TWSocket (TSslWSocket with tls) in line mode taking every line with ReceiveStr until the peer closes.
TTally ReceiveLines(int port, bool tls) {
  TTally tally;
  TWaiter waiter;
  std::unique_ptr<TSslContext> ctx;
  std::unique_ptr<TWSocket> s;
  if (tls) {
    ctx = std::make_unique<TSslContext>(nullptr);
    ctx->SetSslVerifyPeer(false);
    auto ssl = std::make_unique<TSslWSocket>(nullptr);
    ssl->SetSslContext(ctx.get());
    ssl->SetSslEnable(true);
    s = std::move(ssl);
  } else {
    s = std::make_unique<TWSocket>(nullptr);
  }
  s->SetLineMode(true);
  s->OnDataAvailable = [&](TObject*, WORD) {
    AnsiString line = s->ReceiveStr();
    if (line.Length() > 0) {
      ++tally.lines;
      tally.bytes += line.Length();
      tally.firsts += static_cast<unsigned char>(line.data()[0]);
    }
  };
  s->OnSessionClosed = [&](TObject*, WORD) { waiter.Done(); };
  s->SetAddr("127.0.0.1");
  s->SetPort(IntToStr(port));
  s->Connect();
  if (!waiter.Wait(120000)) tally.lines = -1;
  s.reset();
  return tally;
}

TRun Ours(bool tls) {
  TRun r;
  TChild source;
  int port = StartSource(source, tls);
  if (!port) return r;
  double cpu0 = SelfCpu();
  QElapsedTimer t;
  t.start();
  TTally got = ReceiveLines(port, tls);
  r.wall = t.nsecsElapsed() / 1e9;
  r.cpu = SelfCpu() - cpu0;
  TChild::Result src = source.Finish();
  r.ok = src.ok && got == Expected();
  if (!r.ok) std::printf("  (TWSocket saw %lld lines, %lld bytes)\n", got.lines, got.bytes);
  return r;
}

// This program started again to read the lines on its own: process start, Qt's libraries and all.
TRun OursAsProgram() {
  TRun r;
  TChild source, reader;
  int port = StartSource(source, false);
  if (!port) return r;
  QElapsedTimer t;
  t.start();
  reader.Start({gSelf, "--read-lines", S(port)}, true);
  TChild::Result res = reader.Finish();
  r.wall = t.nsecsElapsed() / 1e9;
  r.cpu = res.cpu;
  TChild::Result src = source.Finish();
  r.ok = res.ok && src.ok && Parse(res.out) == Expected();
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--read-lines") == 0) {
    TTally t = ReceiveLines(std::atoi(argv[2]), false);
    std::printf("%lld %lld %lld\n", t.lines, t.bytes, t.firsts);
    return 0;
  }
  gSelf = QCoreApplication::applicationFilePath().toStdString();
  QTemporaryDir dir;
  gFile = dir.filePath("lines.txt").toStdString();
  gCert = dir.filePath("c.pem").toStdString();
  gKey = dir.filePath("c.key").toStdString();
  if (std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + gKey +
                   " -out " + gCert + " -days 2 -subj /CN=localhost >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::fprintf(stderr, "openssl could not make the certificate\n");
    return 1;
  }
  {
    std::ofstream out(gFile, std::ios::binary);
    std::string line(kLineBytes - 2, 'x');
    line += "\r\n";
    for (long long i = 0; i < kLines; ++i) {
      line[0] = static_cast<char>('a' + i % 26);
      out << line;
    }
  }
  PrintHeader("1,000,000 lines of 80 bytes over loopback from socat; CPU of the reading side (MB = 10^6 bytes)");
  const long long bytes = kLines * kLineBytes;
  TRow ref{"C getline reader (256 KiB buffer)"}, ours{"TWSocket line mode"};
  TRow ownProcess{"TWSocket line mode, own program (start incl.)"};
  TRow refTls{"socat OPENSSL | C getline reader"}, oursTls{"TSslWSocket line mode"};
  for (int i = 0; i < BenchRounds(); ++i) {
    ref.Add(Reference(false));
    ours.Add(Ours(false));
    ownProcess.Add(OursAsProgram());
    refTls.Add(Reference(true));
    oursTls.Add(Ours(true));
  }
  PrintRow(ref, bytes, nullptr);
  PrintRow(ours, bytes, &ref);
  PrintRow(ownProcess, bytes, &ref);
  PrintRow(refTls, bytes, nullptr);
  PrintRow(oursTls, bytes, &refTls);
  return ours.runs.empty() || oursTls.runs.empty() ? 1 : 0;
}
