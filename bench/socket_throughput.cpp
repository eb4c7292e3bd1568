// Loopback throughput of TWSocket beside socat at its best (-b 262144 at both ends), 1 GiB each way,
// reference and ours alternating; wall and CPU time of the sending (or receiving) side; and idle CPU.
// Every run checks its bytes: what TWSocket received, and what each socat read or wrote. A C reader
// that does nothing but blocking reads shows what a plain reader costs the source.
#include "bench/SinkBench.h"
#include "net/WSocket.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

long long gTotal = 1LL << 30;  // VV_BENCH_MB changes it
const int kChunk = 256 * 1024;  // what each side hands over at a time

std::string S(long long n) { return std::to_string(n); }

std::vector<std::string> Socat(std::vector<std::string> args) {
  std::vector<std::string> a{"socat", "-d", "-d", "-u", "-b", "262144"};
  a.insert(a.end(), args.begin(), args.end());
  return a;
}

// A socat that listens and sends gTotal zero bytes to its one client.
int StartSource(TChild& source) {
  if (!source.Start(Socat({"OPEN:/dev/zero,readbytes=" + S(gTotal), "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr"})))
    return 0;
  return source.ListeningPort();
}

// socat sending to a socat sink; the sending socat's CPU.
TRun SocatSend() {
  TChild sink;
  int port = StartSocatSink(sink);
  if (!port) return {};
  TClientRun c = RunClientAgainst(sink, Socat({"OPEN:/dev/zero,readbytes=" + S(gTotal), "TCP:127.0.0.1:" + S(port)}));
  return {c.wall, c.client.cpu, c.client.ok && c.peer.ok && CoversBytes(c.peer.rchar, gTotal)};
}

// TWSocket sending to a socat sink, kChunk bytes per Send whenever OnDataSent says all went out.
TRun WSocketSend() {
  return SendZerosToSocatSink(gTotal, kChunk, [](TWSocket& s, int port) {
    s.SetAddr("127.0.0.1");
    s.SetPort(IntToStr(port));
  });
}

// A socat source sending to a socat sink; the receiving socat's CPU.
TRun SocatReceive() {
  TChild source;
  int port = StartSource(source);
  if (!port) return {};
  TClientRun c = RunClientAgainst(source, Socat({"TCP:127.0.0.1:" + S(port), "OPEN:/dev/null"}));
  return {c.wall, c.client.cpu,
          c.client.ok && c.peer.ok && CoversBytes(c.client.rchar, gTotal) && CoversBytes(c.peer.wchar, gTotal)};
}

// The same source read by a C program that does nothing but blocking 256 KiB reads. A reader that
// keeps up sleeps between arrivals, and each wake-up is the sending side's work; on a virtual
// machine that is costly, so such a reader can take longer in wall time than socat, whose extra
// system calls keep it awake. TWSocket avoids it for a fast stream by raising the receive
// low-water mark (docs/sockets.md, "Receiving a fast stream").
TRun CReceive() {
  TChild source;
  int port = StartSource(source);
  if (!port) return {};
  TClientRun c = RunClientAgainst(source, {RefProgram("tcp_read"), S(port)}, true);
  return {c.wall, c.client.cpu,
          c.client.ok && c.peer.ok && c.client.out == S(gTotal) + " zero\n" && CoversBytes(c.peer.wchar, gTotal)};
}

// Receives on TWSocket from a source at the port until it closes, up to kChunk bytes per Receive;
// the bytes received, and whether any of them was not a zero byte.
long long ReceiveFrom(int port, bool& nonZero, bool& done) {
  std::vector<char> buf(kChunk);
  long long got = 0;
  TWaiter waiter;
  TWSocket s(nullptr);
  s.OnDataAvailable = [&](TObject*, WORD) {
    int n = s.Receive(buf.data(), static_cast<int>(buf.size()));
    if (n > 0) {
      got += n;
      nonZero |= buf[0] != 0 || buf[static_cast<size_t>(n) - 1] != 0;
    }
  };
  s.OnSessionClosed = [&](TObject*, WORD) { waiter.Done(); };
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  s.Connect();
  done = waiter.Wait(300000);
  return got;
}

// A socat source sending to TWSocket.
TRun WSocketReceive() {
  TRun r;
  TChild source;
  int port = StartSource(source);
  if (!port) return r;
  bool nonZero = false, done = false;
  double cpu0 = SelfCpu();
  QElapsedTimer t;
  t.start();
  long long got = ReceiveFrom(port, nonZero, done);
  TChild::Result src = source.Finish();
  r.wall = t.nsecsElapsed() / 1e9;
  r.cpu = SelfCpu() - cpu0;
  if (got != gTotal) std::printf("  (TWSocket received %lld of %lld bytes)\n", got, gTotal);
  r.ok = done && src.ok && got == gTotal && !nonZero;
  return r;
}

// CPU used by the process over two seconds with a connected socket and nothing moving.
double IdleCpuPercent() {
  TChild peer;
  if (!peer.Start({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr", "SYSTEM:sleep 5"})) return -1;
  int port = peer.ListeningPort();
  if (!port) return -1;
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
  peer.Kill();
  return pct;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* mb = std::getenv("VV_BENCH_MB")) gTotal = std::atoll(mb) * 1000000LL;
  if (argc == 3 && std::strcmp(argv[1], "--receive") == 0) {
    // Only the receiving, from a source started by hand (for counting system calls, say).
    bool nonZero = false, done = false;
    long long got = ReceiveFrom(std::atoi(argv[2]), nonZero, done);
    std::printf("received %lld bytes%s\n", got, nonZero ? " (not all zero)" : "");
    return done ? 0 : 1;
  }
  PrintHeader((VolumeText(gTotal) + " over loopback; CPU of the sending or receiving side (MB = 10^6 bytes)").c_str());
  TRow refSend{"socat -b 262144 -> socat (send)"}, ourSend{"TWSocket -> socat, 256 KiB Sends"};
  TRow refRecv{"socat -> socat -b 262144 (receive)"}, ourRecv{"socat -> TWSocket, 256 KiB Receives"};
  TRow cRecv{"socat -> C reader, 256 KiB reads"};
  for (int i = 0; i < BenchRounds(); ++i) {
    refSend.Add(SocatSend());
    ourSend.Add(WSocketSend());
    refRecv.Add(SocatReceive());
    ourRecv.Add(WSocketReceive());
    cRecv.Add(CReceive());
  }
  PrintRow(refSend, gTotal, nullptr);
  PrintRow(ourSend, gTotal, &refSend);
  PrintRow(refRecv, gTotal, nullptr);
  PrintRow(ourRecv, gTotal, &refRecv);
  PrintRow(cRecv, gTotal, &refRecv);
  std::printf("idle CPU with a connected socket   %8.2f %%\n", IdleCpuPercent());
  return ourSend.runs.empty() || ourRecv.runs.empty() ? 1 : 0;
}
