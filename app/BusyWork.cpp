// Keeping the window painted and closable during a long computation.
#include "app/BusyWork.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

TBusyWork* Running = nullptr;

bool IsInput(QEvent::Type t) {
  switch (t) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::NativeGesture:
    case QEvent::InputMethod:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}

}  // namespace

TBusyWork::TBusyWork(QWidget* window) : window_(window), lastPump_(std::chrono::steady_clock::now()) {
  if (Running) {
    outer_ = Running;
    return;
  }
  Running = this;
  QCoreApplication::instance()->installEventFilter(this);
}

TBusyWork::~TBusyWork() {
  if (outer_) return;
  Running = nullptr;
  QCoreApplication::instance()->removeEventFilter(this);
  if (closeRequested_) {
    // The window is on its way out: what the user typed or clicked meanwhile goes with it.
    held_.clear();
    if (QWidget* w = window_) QTimer::singleShot(0, w, [w] { w->close(); });
    return;
  }
  for (THeld& h : held_)
    if (h.receiver) QCoreApplication::postEvent(h.receiver, h.event.release());
  held_.clear();
}

bool TBusyWork::CloseRequested() const { return outer_ ? outer_->CloseRequested() : closeRequested_; }

bool TBusyWork::KeepAlive() {
  if (outer_) return outer_->KeepAlive();
  const auto now = std::chrono::steady_clock::now();
  if (now - lastPump_ >= PumpEvery && !closeRequested_) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    lastPump_ = std::chrono::steady_clock::now();
  }
  return !closeRequested_;
}

bool TBusyWork::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t == QEvent::Close && watched == window_.data()) {
    closeRequested_ = true;
    event->ignore();
    return true;
  }
  // Input from the window system is taken where it comes in (the top-level window), before any
  // widget sees it; input posted to a widget (typed keystrokes) is taken there. Both are delivered
  // to the same receiver again later.
  // A dialog that the work opened (a message box) takes its input as usual.
  if (IsInput(t) && !QApplication::activeModalWidget()) {
    if (!closeRequested_) held_.push_back({watched, std::unique_ptr<QEvent>(event->clone())});
    return true;
  }
  return QObject::eventFilter(watched, event);
}
