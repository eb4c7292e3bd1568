/*
 * A media player window: the constructor lays out a video area above a bar with Play and Stop
 * buttons and a position label. PlayFile frees any current player, asks MediaEntries for a new
 * one, puts its video into the area and starts it. The player's change notice runs Changed, which
 * updates the button caption and the time text, or on a first error schedules the window's close.
 * ClosePlayback runs on each new file, on close query and on destruction, and the destructor
 * clears the global Form2 when it points here.
 */
#include "app/Unit2.h"

#include "platform/QtText.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Media.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TForm2* Form2 = nullptr;

namespace {
QString TimeText(qint64 ms) {
  qint64 s = ms / 1000;
  // Whole seconds only, minutes not wrapped into hours: 125500 ms gives s = 125, shown as "2:05".
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
}  // namespace

TForm2::TForm2(TComponent* Owner) : TForm(Owner) {
  Name = "Form2";
  SetCaption("xxx");
  resize(640, 445);
  Position = poScreenCenter;
  Panel1 = new TPanel(this, this);
  Panel1->Name = "Panel1";
  Panel1->SetAlign(alClient);
  Panel1->SetBevelOuter(bvNone);
  auto* column = new QVBoxLayout(Panel1);
  column->setContentsMargins(0, 0, 0, 0);
  // The player's video area goes into the screen above the bar; the bar stays at the bottom.
  screen_ = new QWidget(Panel1);
  layout_ = new QVBoxLayout(screen_);
  layout_->setContentsMargins(0, 0, 0, 0);
  bar_ = new QWidget(Panel1);
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(4, 2, 4, 2);
  play_ = new QPushButton(QStringLiteral("Play"), bar_);
  stop_ = new QPushButton(QStringLiteral("Stop"), bar_);
  position_ = new QLabel(bar_);
  row->addWidget(play_);
  row->addWidget(stop_);
  row->addWidget(position_, 1);
  column->addWidget(screen_, 1);
  column->addWidget(bar_);
  QObject::connect(play_, &QPushButton::clicked, this, [this] {
    if (!playback_) return;
    if (playback_->Playing())
      playback_->Pause();
    else
      playback_->Play();
  });
  QObject::connect(stop_, &QPushButton::clicked, this, [this] {
    if (!playback_) return;
    playback_->Stop();
    // Stop also rewinds, so the next Play starts from the beginning.
    playback_->SetPositionMs(0);
  });
  OnCloseQuery = Bind(this, &TForm2::FormCloseQuery);
}

TForm2::~TForm2() {
  ClosePlayback();
  if (Form2 == this) Form2 = nullptr;
}

void TForm2::ClosePlayback() {
  if (!playback_) return;
  // The notice is cleared first so that stopping cannot run Changed on a player that is about to
  // be freed.
  playback_->OnChange = nullptr;
  playback_->Stop();
  playback_.reset();
}

void TForm2::FormCloseQuery(TObject*, bool& CanClose) {
  CanClose = true;
  ClosePlayback();
}

void TForm2::PlayFile(const AnsiString& fileName) {
  ClosePlayback();
  failed_ = false;
  SetCaption(fileName);
  Show();
  auto& m = MediaEntries();
  // Without a createPlayback entry the player stays null and takes the same failure path as a
  // player reporting an error.
  playback_.reset(m.createPlayback ? m.createPlayback(ToQ(fileName), Panel1) : nullptr);
  if (!playback_ || !playback_->Error().isEmpty()) {
    Close();
    ClosePlayback();
    ShowMessage("Could not Create MCI Window");
    return;
  }
  layout_->addWidget(playback_->Video());  // its item goes with the video when the player is freed
  playback_->Video()->show();
  playback_->OnChange = [this] { Changed(); };
  playback_->Play();
  Changed();
}

void TForm2::Changed() {
  if (!playback_) return;
  // failed_ lets only the first error of a file schedule a close; PlayFile resets it for the next
  // file.
  if (!failed_ && !playback_->Error().isEmpty()) {
    failed_ = true;
    // Not inside the player's own signal: the player is freed by the close.
    QTimer::singleShot(0, this, [this] {
      if (!playback_) return;  // closed meanwhile (also by the main window's close): nothing to say
      Close();
      ClosePlayback();
      ShowMessage("Could not Create MCI Window");
    });
    return;
  }
  play_->setText(playback_->Playing() ? QStringLiteral("Pause") : QStringLiteral("Play"));
  position_->setText(TimeText(playback_->PositionMs()) + QStringLiteral(" / ") + TimeText(playback_->DurationMs()));
}
