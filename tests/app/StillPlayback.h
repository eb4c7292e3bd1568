// Test helper for the media window: a player that plays nothing (its video area is a plain widget)
// and fails when told to, as the back-end does when a file breaks off while it plays.
#pragma once

#include "platform/gui/Media.h"

#include <QWidget>

class StillPlayback : public TMediaPlayback {
public:
  explicit StillPlayback(QWidget* parent) : video_(new QWidget(parent)) { live = this; }
  ~StillPlayback() override {
    if (live == this) live = nullptr;
    delete video_;
  }
  QWidget* Video() override { return video_; }
  void Play() override {}
  void Pause() override {}
  void Stop() override {}
  bool Playing() const override { return false; }
  qint64 PositionMs() const override { return 0; }
  qint64 DurationMs() const override { return 0; }
  void SetPositionMs(qint64) override {}
  QString Error() const override { return error_; }
  // Makes the player alive, if any, report an error.
  static void FailNow() {
    if (!live) return;
    live->error_ = QStringLiteral("the stream broke off");
    if (live->OnChange) live->OnChange();
  }
  // The player made last, until it is freed.
  static inline StillPlayback* live = nullptr;

private:
  QWidget* video_;
  QString error_;
};
