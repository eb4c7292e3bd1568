// TzcDotClock: a dot-matrix clock driven by its own thread timer.
#pragma once

#include "controls/DotMatrix.h"
#include "controls/ThreadTimer.h"
#include "platform/SysUtils.h"

#include <functional>

enum zcClockFormat { zcc12Hour, zcc12Hour_AMPM, zcc12Hour_AP, zcc12HourAMPM, zcc12HourAP, zcc24Hour };
using zcOffSetTime = int;  // minutes, -1440..1440

// The time of day t as the clock shows it: "hh:nn", ":ss" when seconds are shown, then the
// format's suffix (12-hour formats name am/pm or a/p, in the case written).
AnsiString FormatClockTime(TDateTime t, bool showSeconds, zcClockFormat format);
// The number of cells of a format with and without seconds.
int ClockCells(zcClockFormat format, bool showSeconds);

// Checks the time every second (on the GUI thread, through its TzcTimer) and shows it again when
// the minute, or with seconds shown the second, has changed. The time shown is shifted by
// OffSetTime minutes; the number of cells follows the format.
class TzcDotClock : public TzcCustomDotLabel {
public:
  // clock: what the timer sleeps by (the steady clock when null).
  TzcDotClock(TComponent* Owner, QWidget* Parent, TTickClock* clock = nullptr);
  ~TzcDotClock() override;

  bool ShowSeconds() const { return showSeconds_; }
  void SetShowSeconds(bool v);
  zcClockFormat Format() const { return format_; }
  void SetFormat(zcClockFormat f);
  zcOffSetTime OffSetTime() const { return offSetTime_; }
  void SetOffSetTime(zcOffSetTime minutes);
  TThreadPriority Priority() const { return timer_->Priority(); }
  void SetPriority(TThreadPriority p) { timer_->SetPriority(p); }
  TzcTimer* Timer() const { return timer_; }

  // Where the time of day comes from (the system clock unless replaced).
  std::function<TDateTime()> TimeSource;

  TNotifyEvent OnTimeChange;

  void TimerTick(TObject* Sender);
  void RenderTime();
  virtual void TimeChange();

private:
  bool showSeconds_ = false;
  int lastMinute_ = 0, lastSecond_ = 0;
  TzcTimer* timer_ = nullptr;
  zcClockFormat format_ = zcc24Hour;
  zcOffSetTime offSetTime_ = 0;
};
