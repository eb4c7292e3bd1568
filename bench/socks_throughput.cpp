// 1 GiB through a SOCKS 5 proxy (microsocks) on loopback to a socat sink: TWSocket beside a minimal
// C SOCKS 5 client writing 256 KiB at a time, through the same proxy, reference and ours alternating;
// wall time and the sending side's CPU. Every run checks that the sink read every byte.
#include "bench/SinkBench.h"
#include "tests/support/PeerProcess.h"
#include "net/WSocket.h"

#include <QCoreApplication>

#include <cstdio>
#include <vector>

namespace {

long long gTotal = 1LL << 30;  // VV_BENCH_MB changes it
const int kChunk = 256 * 1024;

std::string S(long long n) { return std::to_string(n); }

TRun Reference(int proxyPort) {
  TChild sink;
  int port = StartSocatSink(sink);
  if (!port) return {};
  TClientRun c = RunClientAgainst(sink, {RefProgram("socks5_send"), S(proxyPort), S(port), S(gTotal)});
  TRun r{c.wall, c.client.cpu, c.client.ok && c.peer.ok && CoversBytes(c.peer.rchar, gTotal)};
  if (!r.ok) std::printf("  (reference: %s)\n", c.clientErrors.c_str());
  return r;
}

// TWSocket through the proxy, kChunk bytes per Send whenever OnDataSent says all went out.
TRun Ours(int proxyPort) {
  return SendZerosToSocatSink(gTotal, kChunk, [proxyPort](TWSocket& s, int port) {
    s.SetSocksServer("127.0.0.1");
    s.SetSocksPort(IntToStr(proxyPort));
    s.SetSocksLevel("5");
    s.SetAddr("127.0.0.1");
    s.SetPort(IntToStr(port));
  });
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (const char* mb = std::getenv("VV_BENCH_MB")) gTotal = std::atoll(mb) * 1000000LL;
  const int proxyPort = FreeLoopbackPort();
  TChild proxy;
  if (!proxy.Start({"microsocks", "-i", "127.0.0.1", "-p", S(proxyPort)})) {
    std::printf("microsocks did not start\n");
    return 1;
  }
  QElapsedTimer wait;
  wait.start();
  while (!LoopbackAccepts(proxyPort) && wait.elapsed() < 10000) ::usleep(20000);
  PrintHeader((VolumeText(gTotal) + " through microsocks (SOCKS 5) on loopback to a socat sink; CPU of the sending side").c_str());
  TRow ref{"C SOCKS 5 client, 256 KiB writes"}, ours{"TWSocket SOCKS 5, 256 KiB Sends"};
  for (int i = 0; i < BenchRounds(); ++i) {
    ref.Add(Reference(proxyPort));
    ours.Add(Ours(proxyPort));
  }
  PrintRow(ref, gTotal, nullptr);
  PrintRow(ours, gTotal, &ref);
  proxy.Kill();
  return ours.runs.empty() ? 1 : 0;
}
