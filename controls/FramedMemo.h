// TzcCustomMemo and TzcMemo: the multi-line edit with the frame styles of the framed edit.
#pragma once

#include "controls/FramedArea.h"
#include "platform/gui/StdCtrls.h"

class TzcCustomMemo : public TzcFramedArea<TMemo> {
public:
  TzcCustomMemo(TComponent* Owner, QWidget* Parent);

  TScrollStyle ScrollBars() const { return scrollBars_; }
  void SetScrollBars(TScrollStyle s);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool w);
  // Tab moves the focus on unless WantTabs is set; Enter breaks the line unless WantReturns is cleared.
  bool WantTabs() const { return wantTabs_; }
  void SetWantTabs(bool v);
  bool WantReturns = true;
  bool HideSelection() const { return hideSelection_; }
  void SetHideSelection(bool v);

  void KeyPress(TKeyChar& Key) override;

protected:
  // With both scroll bars the square between them shows the memo's colour.
  QRegion ExtraArea() const override;
  void PaintExtra(TCanvas* c) override;

private:
  TRect CornerRect() const;
  TScrollStyle scrollBars_ = ssNone;
  bool wordWrap_ = true;
  bool wantTabs_ = false;
  bool hideSelection_ = true;
};

class TzcMemo : public TzcCustomMemo {
public:
  using TzcCustomMemo::TzcCustomMemo;
};
