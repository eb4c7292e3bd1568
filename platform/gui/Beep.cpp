// MessageBeep over the application's beep.
#include "platform/gui/Beep.h"

#include <QApplication>

namespace {
// Function-local static, so the hook exists on first use from any caller.
std::function<void(unsigned)>& Hook() {
  static std::function<void(unsigned)> h;
  return h;
}
}  // namespace

void MessageBeep(unsigned type) {
  if (Hook()) {
    Hook()(type);
    return;
  }
  // Sounds only under a QApplication; with a core application or none, nothing happens.
  if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

void SetBeepHook(std::function<void(unsigned)> hook) { Hook() = std::move(hook); }
