#include "platform/gui/Media.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFile>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoWidget>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The back-end that comes with the multimedia library itself, unless the user names another one: the
// other needs a set of separately installed plug-ins, and without them it fails inside the player's
// constructor. Set before main runs: the multimedia library reads it on first use, and changing the
// environment later could race a reader in another thread.
const bool backendChosen = setenv("QT_MEDIA_BACKEND", "ffmpeg", 0) == 0;

class QtPlayback : public TMediaPlayback {
public:
  QtPlayback(const QString& file, QWidget* parent) : video_(new QVideoWidget(parent)) {
    // With no sound output device at all the back-end crashes in its audio thread once playback starts;
    // then the file plays without sound (a video still runs).
    sound_ = !QMediaDevices::audioOutputs().isEmpty();
    if (sound_) player_.setAudioOutput(&audio_);
    player_.setVideoOutput(video_);
    auto changed = [this] {
      if (OnChange) OnChange();
    };
    QObject::connect(&player_, &QMediaPlayer::playbackStateChanged, video_, changed);
    QObject::connect(&player_, &QMediaPlayer::positionChanged, video_, changed);
    QObject::connect(&player_, &QMediaPlayer::durationChanged, video_, changed);
    QObject::connect(&player_, &QMediaPlayer::errorOccurred, video_, changed);
    QObject::connect(&player_, &QMediaPlayer::mediaStatusChanged, video_, changed);
    // The back-end hands the address on to its demuxer in a form that keeps no byte outside ASCII,
    // so a file whose path has any (a name in the user's language) could not be found. It reads the
    // file through our open handle instead; the address still names it, for its format. A file that
    // cannot be opened is left to the back-end, which says so.
    const QUrl url = QUrl::fromLocalFile(file);
    file_.setFileName(file);
    if (file_.open(QIODevice::ReadOnly))
      player_.setSourceDevice(&file_, url);
    else
      player_.setSource(url);
  }
  ~QtPlayback() override {
    OnChange = nullptr;
    player_.stop();
    player_.setVideoOutput(nullptr);
    delete video_;
  }
  QWidget* Video() override { return video_; }
  void Play() override { player_.play(); }
  void Pause() override { player_.pause(); }
  void Stop() override { player_.stop(); }
  bool Playing() const override { return player_.playbackState() == QMediaPlayer::PlayingState; }
  qint64 PositionMs() const override { return player_.position(); }
  qint64 DurationMs() const override { return player_.duration(); }
  void SetPositionMs(qint64 ms) override { player_.setPosition(ms); }
  QString Error() const override {
    if (player_.error() != QMediaPlayer::NoError) return player_.errorString().isEmpty() ? QStringLiteral("cannot play") : player_.errorString();
    const QMediaPlayer::MediaStatus status = player_.mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) return QStringLiteral("invalid media");
    // Without a sound output the back-end's clock stands still for a file that has no picture: it
    // would claim to play for ever while its position never moves.
    if (!sound_ && status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia && !player_.hasVideo())
      return QStringLiteral("no sound output device");
    return {};
  }

private:
  QFile file_;  // read by the player: made before it and freed after it
  QMediaPlayer player_;
  QAudioOutput audio_;
  QVideoWidget* video_;
  bool sound_ = false;  // a sound output device plays the file's sound
};

}  // namespace

TMediaEntries DefaultMediaEntries() {
  TMediaEntries e;
  e.audioDecoders = [] {
    QStringList names;
    QMediaFormat any;
    for (auto codec : any.supportedAudioCodecs(QMediaFormat::Decode))
      names << QMediaFormat::audioCodecName(codec);
    return names;
  };
  e.createPlayback = [](const QString& file, QWidget* parent) -> TMediaPlayback* {
    // Only a file that is there is opened as a file: the back-end opens a named pipe on the GUI
    // thread and would wait there for a writer for ever; a folder or a device is no media either.
    // (A missing file is left to the back-end, which says so.)
    struct stat st{};
    if (::stat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    return new QtPlayback(file, parent);
  };
  return e;
}

TMediaEntries& MediaEntries() {
  static TMediaEntries entries = DefaultMediaEntries();
  return entries;
}
