// TBusyWork: keeps the window painted and closable while a long computation runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <vector>

class QEvent;
class QWidget;

// Made for the duration of a long computation in a handler of window. Its KeepAlive, called often by
// the computation, hands the waiting events on at most every few dozen milliseconds: paints, timers
// and posted calls run; keys, clicks and other input wait and are delivered in their order once the
// work has ended, so no handler can start inside the running one. A request to close
// window is noted instead of run: KeepAlive then returns false, the computation stops, and when the
// guard goes the held input is dropped and the window is closed again from the message loop (so its
// close query runs after the handler has returned, as from an idle window).
// Guards made while one is alive share the outer one's state.
class TBusyWork : public QObject {
public:
  explicit TBusyWork(QWidget* window);
  ~TBusyWork() override;
  TBusyWork(const TBusyWork&) = delete;
  TBusyWork& operator=(const TBusyWork&) = delete;

  // Pumps when the last pump is long enough ago; false once a close of the window was requested.
  bool KeepAlive();
  bool CloseRequested() const;

  // Time between two pumps of KeepAlive.
  static constexpr std::chrono::milliseconds PumpEvery{40};

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct THeld {
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
  };
  TBusyWork* outer_ = nullptr;  // the guard already running, if any
  QPointer<QWidget> window_;
  bool closeRequested_ = false;
  std::vector<THeld> held_;
  std::chrono::steady_clock::time_point lastPump_;
};
