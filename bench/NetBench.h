// Helpers of the network benchmarks: message pumping until a condition holds, socat peers, connection timing.
#pragma once

#include "bench/BenchUtil.h"
#include "net/WSocket.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "tests/support/Pump.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <sys/mman.h>
#include <vector>

// Starts socat (with -d -d) and, for a listening socat, waits until it says it listens: a probe
// connection would be taken for its one client.
inline bool StartSocat(QProcess& p, const QStringList& args, bool listens) {
  p.setReadChannel(QProcess::StandardError);
  p.start("socat", QStringList{"-d", "-d"} + args);
  if (!p.waitForStarted(5000)) return false;
  if (!listens) return true;
  QByteArray err;
  QElapsedTimer t;
  t.start();
  while (!err.contains("listening on") && t.elapsed() < 10000) {
    p.waitForReadyRead(100);
    err += p.readAllStandardError();
  }
  return err.contains("listening on");
}

// Megabytes (10^6 bytes) a second.
inline double MBps(long long bytes, qint64 ns) { return ns > 0 ? bytes / 1e6 / (ns / 1e9) : 0; }

// Sends total zero bytes from the socket, chunk bytes per Send whenever OnDataSent says all went out,
// then closes it; connect() sets the connection going. True when every byte was handed over and the
// connection closed cleanly within five minutes.
inline bool SendZerosThenClose(TWSocket& s, long long total, int chunk, const std::function<void()>& connect) {
  // Never written, so every page reads as the kernel's one zero page: the same source memory as the
  // C references' untouched static block, so that neither side copies from colder memory.
  void* region = ::mmap(nullptr, static_cast<size_t>(chunk), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return false;
  TScopeExit unmap([&] { ::munmap(region, static_cast<size_t>(chunk)); });
  const char* zeros = static_cast<const char*>(region);
  long long queued = 0;
  bool failed = false;
  TWaiter waiter;
  auto more = [&] {
    if (queued >= total) {
      if (s.State() == wsConnected) s.Close();
      return;
    }
    int n = static_cast<int>(std::min<long long>(chunk, total - queued));
    queued += n;
    s.Send(zeros, n);
  };
  s.OnSessionConnected = [&](TObject*, WORD e) {
    if (e) {
      failed = true;
      waiter.Done();
    } else {
      more();
    }
  };
  s.OnDataSent = [&](TObject*, WORD) { more(); };
  s.OnSessionClosed = [&](TObject*, WORD e) {
    if (e || queued < total) failed = true;
    waiter.Done();
  };
  connect();
  // The loop sleeps until something happens, as an application's would: no wake-ups of its own.
  bool done = waiter.Wait(300000);
  s.OnSessionConnected = nullptr;
  s.OnDataSent = nullptr;
  s.OnSessionClosed = nullptr;
  return done && !failed;
}

// Connects the socket to a loopback port and pumps until done holds (at most two minutes);
// returns the nanoseconds from the connect.
inline qint64 ConnectAndPumpUntil(TWSocket& s, int port, const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  s.Connect();
  PumpUntil(done, 120000);
  return t.nsecsElapsed();
}
