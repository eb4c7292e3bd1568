// The framed memo.
#include "controls/FramedMemo.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

TzcCustomMemo::TzcCustomMemo(TComponent* Owner, QWidget* Parent) : TzcFramedArea<TMemo>(Owner, Parent) {
  SetScrollBars(ssNone);
  SetWordWrap(true);
  SetWantTabs(false);
}

void TzcCustomMemo::SetScrollBars(TScrollStyle s) {
  scrollBars_ = s;
  // Each bar is either always shown or always hidden, never shown only when needed.
  setHorizontalScrollBarPolicy((s == ssHorizontal || s == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy((s == ssVertical || s == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  PaintFrame();
}

void TzcCustomMemo::SetWordWrap(bool w) {
  wordWrap_ = w;
  TMemo::SetWordWrap(w);
}

void TzcCustomMemo::SetWantTabs(bool v) {
  wantTabs_ = v;
  // A memo that does not want tabs lets Tab move the focus instead.
  setTabChangesFocus(!v);
}

void TzcCustomMemo::SetHideSelection(bool v) {
  hideSelection_ = v;
  // A memo that keeps its selection shown paints it in the active colours while it has no focus.
  QPalette p = palette();
  if (!v) {
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
  } else {
    // Hiding the selection puts back the application's inactive highlight colours.
    p.setColor(QPalette::Inactive, QPalette::Highlight, QApplication::palette().color(QPalette::Inactive, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               QApplication::palette().color(QPalette::Inactive, QPalette::HighlightedText));
  }
  setPalette(p);
}

void TzcCustomMemo::KeyPress(TKeyChar& Key) {
  // Enter is dropped unless WantReturns is set, and a zeroed key is not passed on.
  if (Key == 13 && !WantReturns) Key = 0;
  if (Key != 0) TMemo::KeyPress(Key);
}

TRect TzcCustomMemo::CornerRect() const {
  const int W = width(), H = height();
  const int sw = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // The square where the two scroll bars meet, from sw + zcFrameBorder in from the right and
  // bottom edges out to the corner.
  return Rect(W - sw - zcFrameBorder, H - sw - zcFrameBorder, W, H);
}

QRegion TzcCustomMemo::ExtraArea() const {
  // Only with both bars is there a corner to cover; the frame painting then also covers this
  // region.
  if (scrollBars_ != ssBoth) return QRegion();
  TRect r = CornerRect();
  return QRegion(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

void TzcCustomMemo::PaintExtra(TCanvas* c) {
  if (scrollBars_ != ssBoth) return;
  c->Pen().Color = clBlack;
  // A clDefault colour is painted as clWindow.
  c->Brush().Color = Color() == clDefault ? clWindow : Color();
  c->Brush().Style = bsSolid;
  c->FillRect(CornerRect());
}
