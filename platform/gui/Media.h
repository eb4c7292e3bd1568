// Media playback and the media back-end's audio decoders, behind a table of entry points that tests can replace.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// What the media window needs of a player: open a file into a video area, play, pause, stop and
// report its state. Errors come back as text.
class TMediaPlayback {
public:
  virtual ~TMediaPlayback() = default;
  virtual QWidget* Video() = 0;
  virtual void Play() = 0;
  virtual void Pause() = 0;
  virtual void Stop() = 0;
  virtual bool Playing() const = 0;
  virtual qint64 PositionMs() const = 0;
  virtual qint64 DurationMs() const = 0;
  virtual void SetPositionMs(qint64 ms) = 0;
  virtual QString Error() const = 0;
  // Called (in the GUI thread) on every state, position or error change.
  std::function<void()> OnChange;
};

struct TMediaEntries {
  // The audio decoders the media back-end offers, by name.
  std::function<QStringList()> audioDecoders;
  // A player for file with its video area in parent; the player reports a file it cannot play through Error().
  std::function<TMediaPlayback*(const QString& file, QWidget* parent)> createPlayback;
};

TMediaEntries& MediaEntries();
TMediaEntries DefaultMediaEntries();
