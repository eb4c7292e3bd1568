// PumpUntil: waits for a condition while pumping the thread's messages (tests and benchmarks).
#pragma once

#include "platform/Messages.h"

#include <QElapsedTimer>

#include <functional>

// Waits, pumping this thread's messages, until pred holds (false after ms milliseconds).
inline bool PumpUntil(const std::function<bool()>& pred, int ms = 15000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    WaitForMessages(20);
  }
  return true;
}
