/*
 * Draws single 7 x 9 dot-matrix characters and rows of them. A cell keeps its character's dot
 * pattern and a grid of dot positions laid out from its size. Paint colours each grid point by
 * whether the pattern lights it. The row turns its caption into display codes, one per cell, and
 * passes its gap and style on to every cell, including new ones through SetUpCell.
 */
#include "controls/DotMatrix.h"

#include "controls/DisplayText.h"
#include "controls/DotFont.h"

#include <algorithm>

// ---- TzcDotSegment ----

TzcDotSegment::TzcDotSegment(TComponent* Owner, QWidget* Parent) : TzDisplayCell(Owner, Parent) {
  TCustomControl::SetColor(clBlack);
  pattern_ = DotPattern(char_);
  UpdateSize();
}

void TzcDotSegment::UpdateSize() {
  int m = Margin(size_);
  // Columns and rows share the pitch size + 2, starting at the margin; Size 4 (margin 2) puts the
  // columns at 2, 8, 14 ... 38.
  for (int c = 0; c < 7; ++c) grid_[c] = m + c * (size_ + 2);
  for (int r = 0; r < 9; ++r) grid_[7 + r] = m + r * (size_ + 2);
  TCustomControl::SetBounds(Left(), Top(), CellWidth(size_), CellHeight(size_));
  update();
}

void TzcDotSegment::CharChanged() {
  pattern_ = DotPattern(char_);
  update();
}

#define VV_STORE_AND_INVALIDATE(field, v) \
  if ((v) == (field)) return;             \
  (field) = (v);                          \
  update()

void TzcDotSegment::SetLitColor(TColor c) { VV_STORE_AND_INVALIDATE(litColor_, c); }
void TzcDotSegment::SetUnLitColor(TColor c) { VV_STORE_AND_INVALIDATE(unLitColor_, c); }
void TzcDotSegment::SetUseGap(bool v) { VV_STORE_AND_INVALIDATE(useGap_, v); }
void TzcDotSegment::SetStyle(zcDotStyle s) { VV_STORE_AND_INVALIDATE(style_, s); }
#undef VV_STORE_AND_INVALIDATE

void TzcDotSegment::Paint() {
  TCanvas* c = Canvas();
  PaintBackground(c);
  // With the gap on, a dot is one pixel smaller than the pitch, which leaves a one-pixel line of
  // background between neighbouring dots.
  int d = size_ + 2 - (useGap_ ? 1 : 0);
  int m = Margin(size_);
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  c->Brush().Style = bsSolid;
  for (int r = 0; r < 9; ++r) {
    for (int col = 0; col < 7; ++col) {
      TColor colour = DotLit(pattern_, r, col) ? litColor_ : unLitColor_;
      int x = grid_[col], y = grid_[7 + r];
      // Size 0 has a pitch of 2, so each dot is one pixel with one pixel between dots.
      if (size_ == 0) {
        c->SetPixel(x, y, colour);
        continue;
      }
      c->Pen().Color = colour;
      c->Brush().Color = colour;
      switch (style_) {
        case zcdsDot: c->Ellipse(x, y, x + d, y + d); break;
        case zcdsRect: c->Rectangle(x, y, x + d, y + d); break;
        case zcdsRound: c->RoundRect(x, y, x + d, y + d, m, m); break;
      }
    }
  }
  if (OnPaint) OnPaint(this);
}

// ---- TzcCustomDotLabel ----

TzcCustomDotLabel::TzcCustomDotLabel(TComponent* Owner, QWidget* Parent) : TzCellRow(Owner, Parent) {
  SetBounds(Left(), Top(), 0, 0);
}

void TzcCustomDotLabel::SetUpCell(TzcDotSegment* c) {
  c->SetStyle(style_);
  c->SetUseGap(useGap_);
}

void TzcCustomDotLabel::ShowCaption() {
  std::vector<unsigned char> text = DisplayCodes(Caption());
  for (int i = 0; i < NumberOfChars(); ++i) {
    // Cells past the end of the caption show a space; caption codes beyond the last cell are
    // dropped.
    unsigned char ch = std::size_t(i) < text.size() ? text[i] : ' ';
    // Only cells whose code changed are set, so only those repaint.
    if (Cell(i)->Char() != ch) Cell(i)->SetChar(ch);
  }
}

void TzcCustomDotLabel::SetUseGap(bool v) {
  if (v == useGap_) return;
  useGap_ = v;
  ForEachCell([v](TzcDotSegment* c) { c->SetUseGap(v); });
}

void TzcCustomDotLabel::SetStyle(zcDotStyle s) {
  if (s == style_) return;
  style_ = s;
  ForEachCell([s](TzcDotSegment* c) { c->SetStyle(s); });
}
