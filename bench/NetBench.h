// Helpers shared by the network benchmarks: pumping this thread's messages until a condition holds.
#pragma once

#include "bench/BenchUtil.h"
#include "platform/Messages.h"

#include <QElapsedTimer>

#include <functional>

// Waits, pumping this thread's messages, until done holds; false after ms milliseconds.
inline bool PumpUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    WaitForMessages(50);
  }
  return true;
}
