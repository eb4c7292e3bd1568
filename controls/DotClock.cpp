/*
 * Formats the time of day as a dot-matrix clock's caption and keeps it current. Each clock format
 * has a suffix and a cell count with and without seconds. A timer polls TimeSource, which starts
 * as Now, and redraws only when the shown second or minute has moved. The offset in minutes is
 * added when formatting.
 */
#include "controls/DotClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
struct FormatInfo {
  const char* suffix;
  int cellsWithSeconds, cellsWithout;
};
// Indexed by zcClockFormat, so the entries must stay in the enum's order.
constexpr FormatInfo kFormats[] = {
    {" a/p", 8, 5}, {" am/pm", 11, 8}, {" a/p", 10, 7}, {"am/pm", 10, 7}, {"a/p", 9, 6}, {"", 8, 5},
};

void TimeOfDay(TDateTime t, int& h, int& m, int& s) {
  int ms;
  DecodeTime(t, h, m, s, ms);
}
}  // namespace

int ClockCells(zcClockFormat format, bool showSeconds) {
  return showSeconds ? kFormats[format].cellsWithSeconds : kFormats[format].cellsWithout;
}

AnsiString FormatClockTime(TDateTime t, bool showSeconds, zcClockFormat format) {
  int h, m, s;
  TimeOfDay(t, h, m, s);
  std::string suffix = kFormats[format].suffix;
  // For " am/pm" at 13:05:09: pm is true, h becomes 1, start 1, slash 3, giving "01:05:09 pm" in
  // 11 cells.
  if (!suffix.empty()) {
    // A 12-hour pattern: midnight and noon read 12.
    bool pm = h >= 12;
    h %= 12;
    if (h == 0) h = 12;
    std::size_t slash = suffix.find('/');
    std::size_t start = suffix.find_first_not_of(' ');
    std::string am = suffix.substr(start, slash - start), pmText = suffix.substr(slash + 1);
    suffix = suffix.substr(0, start) + (pm ? pmText : am);
  }
  char buf[16];
  if (showSeconds) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, m, s);
  else std::snprintf(buf, sizeof buf, "%02d:%02d", h, m);
  return AnsiString(std::string(buf) + suffix);
}

TzcDotClock::TzcDotClock(TComponent* Owner, QWidget* Parent, TTickClock* clock)
    : TzcCustomDotLabel(Owner, Parent), TimeSource([] { return Now(); }) {
  SetNumberOfChars(ClockCells(format_, showSeconds_));
  RenderTime();
  // Created only after the first caption is shown; its callback captures this.
  timer_ = new TzcTimer(nullptr, clock);
  timer_->SetOnTimer([this](TObject* s) { TimerTick(s); });
}

TzcDotClock::~TzcDotClock() {
  // The timer's thread is stopped and joined before anything it could reach is freed.
  delete timer_;
  timer_ = nullptr;
}

void TzcDotClock::TimerTick(TObject*) {
  int h, m, s;
  TimeOfDay(TimeSource(), h, m, s);
  // Compared with the un-offset time; a whole-minute offset never moves the second or minute
  // boundary.
  if (showSeconds_ ? s != lastSecond_ : m != lastMinute_) RenderTime();
}

void TzcDotClock::RenderTime() {
  TDateTime now = TimeSource();
  int h;
  TimeOfDay(now, h, lastMinute_, lastSecond_);
  // TDateTime counts days, so minutes are divided by 1440.
  SetCaption(FormatClockTime(now + offSetTime_ / 1440.0, showSeconds_, format_));
  TimeChange();
}

void TzcDotClock::TimeChange() {
  if (OnTimeChange) OnTimeChange(this);
}

void TzcDotClock::SetShowSeconds(bool v) {
  if (v == showSeconds_) return;
  showSeconds_ = v;
  SetNumberOfChars(ClockCells(format_, showSeconds_));
  RenderTime();
}

void TzcDotClock::SetFormat(zcClockFormat f) {
  if (f == format_) return;
  format_ = f;
  SetNumberOfChars(ClockCells(format_, showSeconds_));
  RenderTime();
}

void TzcDotClock::SetOffSetTime(zcOffSetTime minutes) {
  // At most one day either way.
  minutes = std::clamp(minutes, -1440, 1440);
  if (minutes == offSetTime_) return;
  offSetTime_ = minutes;
  lastMinute_ = lastSecond_ = 0;
  RenderTime();
}
