// A socat sink on loopback and a TWSocket sending zeros to it: shared by the socket and SOCKS benchmarks.
#pragma once

#include "bench/NetBench.h"
#include "bench/RefBench.h"
#include "net/WSocket.h"

#include <QElapsedTimer>

#include <functional>

// A socat (256 KiB buffer) that listens on loopback and writes what it receives to /dev/null; its
// port, 0 when it did not start.
inline int StartSocatSink(TChild& sink) {
  if (!sink.Start({"socat", "-d", "-d", "-u", "-b", "262144", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr", "OPEN:/dev/null"}))
    return 0;
  return sink.ListeningPort();
}

// Sends total zero bytes from a TWSocket to a fresh socat sink, chunk bytes per Send whenever
// OnDataSent says all went out; setUp(s, sinkPort) sets the socket's target (and proxy) before the
// connect. Wall time, this process's CPU, and whether the sink read every byte.
inline TRun SendZerosToSocatSink(long long total, int chunk, const std::function<void(TWSocket&, int)>& setUp) {
  TRun r;
  TChild sink;
  int port = StartSocatSink(sink);
  if (!port) return r;
  TWSocket s(nullptr);
  double cpu0 = SelfCpu();
  QElapsedTimer t;
  t.start();
  bool sent = SendZerosThenClose(s, total, chunk, [&] {
    setUp(s, port);
    s.Connect();
  });
  TChild::Result dst = sink.Finish();
  r.wall = t.nsecsElapsed() / 1e9;
  r.cpu = SelfCpu() - cpu0;
  r.ok = sent && dst.ok && CoversBytes(dst.rchar, total);
  return r;
}
