// TForm2: the media window (made at start-up, shown on demand), a player with its own bar and position.
#pragma once

#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

#include <memory>

class TMediaPlayback;
class QLabel;
class QPushButton;
class QVBoxLayout;

class TForm2 : public TForm {
public:
  explicit TForm2(TComponent* Owner);
  ~TForm2() override;

  TPanel* Panel1;

  // Shows the form with fileName as its caption and plays it; a file the player cannot open closes the
  // form and says "Could not Create MCI Window".
  void PlayFile(const AnsiString& fileName);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  // The player while one is open (null when the form is closed).
  TMediaPlayback* Playback() const { return playback_.get(); }
  QPushButton* PlayButton() const { return play_; }
  QPushButton* StopButton() const { return stop_; }
  QLabel* PositionLabel() const { return position_; }

private:
  void Changed();
  void ClosePlayback();
  std::unique_ptr<TMediaPlayback> playback_;
  QWidget* screen_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
  QWidget* bar_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* stop_ = nullptr;
  QLabel* position_ = nullptr;
  bool failed_ = false;
};
extern TForm2* Form2;
