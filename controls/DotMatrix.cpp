#include "controls/DotMatrix.h"

#include "controls/DisplayText.h"
#include "controls/DotFont.h"

#include <algorithm>

// ---- TzcDotSegment ----

TzcDotSegment::TzcDotSegment(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  TCustomControl::SetColor(clBlack);
  pattern_ = DotPattern(char_);
  UpdateSize();
}

void TzcDotSegment::UpdateSize() {
  int m = Margin(size_);
  for (int c = 0; c < 7; ++c) grid_[c] = m + c * (size_ + 2);
  for (int r = 0; r < 9; ++r) grid_[7 + r] = m + r * (size_ + 2);
  TCustomControl::SetBounds(Left(), Top(), CellWidth(size_), CellHeight(size_));
  update();
}

void TzcDotSegment::SetSize(zcDotSegSize s) {
  s = std::clamp(s, 0, 25);
  if (s == size_) return;
  size_ = s;
  UpdateSize();
}

void TzcDotSegment::SetBounds(int l, int t, int w, int h) {
  zcDotSegSize s = size_;
  if (w != Width()) s = std::max(1, w / 23);
  else if (h != Height()) s = std::max(1, h / 29);
  TCustomControl::SetBounds(l, t, Width(), Height());
  if (s != size_) SetSize(s);
  else UpdateSize();
}

void TzcDotSegment::SetChar(unsigned char c) {
  if (c < 32) c = ' ';
  if (c == char_) return;
  char_ = c;
  pattern_ = DotPattern(c);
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

void TzcDotSegment::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  if (QWidget* p = parentWidget()) p->update(geometry());
  repaint();
}

void TzcDotSegment::Paint() {
  TCanvas* c = Canvas();
  if (transparent_) {
    if (QWidget* parent = parentWidget()) {
      QImage under(width(), height(), QImage::Format_RGB32);
      under.fill(parent->palette().color(QPalette::Window));
      parent->render(&under, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
      c->Draw(0, 0, under);
    }
  } else {
    c->Brush().Style = bsSolid;
    c->Brush().Color = Color();
    c->FillRect(ClientRect());
  }
  int d = size_ + 2 - (useGap_ ? 1 : 0);
  int m = Margin(size_);
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  c->Brush().Style = bsSolid;
  for (int r = 0; r < 9; ++r) {
    for (int col = 0; col < 7; ++col) {
      TColor colour = DotLit(pattern_, r, col) ? litColor_ : unLitColor_;
      int x = grid_[col], y = grid_[7 + r];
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

TzcCustomDotLabel::TzcCustomDotLabel(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  TCustomControl::SetColor(clBlack);
  SetBounds(Left(), Top(), 0, 0);
}

void TzcCustomDotLabel::SetCellCount(int n) {
  count_ = std::clamp(n, 0, 255);
  for (TzcDotSegment*& c : cells_) {
    delete c;
    c = nullptr;
  }
  SetBounds(Left(), Top(), Width(), Height());
  int pitch = TzcDotSegment::CellWidth(size_);
  for (int j = 0; j < count_; ++j) {
    auto* c = new TzcDotSegment(nullptr, this);
    c->SetSize(size_);
    c->move(j * pitch, 0);
    c->SetLitColor(litColor_);
    c->SetUnLitColor(unLitColor_);
    c->SetColor(Color());
    c->SetStyle(style_);
    c->SetUseGap(useGap_);
    c->SetHint(Hint());
    ForwardCellEvents(c, this);
    c->SetVisible(true);
    cells_[j] = c;
  }
  ShowCaption();
}

void TzcCustomDotLabel::ShowCaption() {
  std::vector<unsigned char> text = DisplayCodes(caption_);
  for (int i = 0; i < count_; ++i) {
    unsigned char ch = std::size_t(i) < text.size() ? text[i] : ' ';
    if (cells_[i]->Char() != ch) cells_[i]->SetChar(ch);
  }
}

void TzcCustomDotLabel::SetCaption(const AnsiString& c) {
  caption_ = c.IsEmpty() ? AnsiString(" ") : c;
  ShowCaption();
}

void TzcCustomDotLabel::SetNumberOfChars(int n) {
  n = std::clamp(n, 0, 255);
  if (n != count_) SetCellCount(n);
}

void TzcCustomDotLabel::SetSize(zcDotSegSize s) {
  s = std::clamp(s, 0, 25);
  if (s == size_) return;
  size_ = s;
  RebuildCells();
}

void TzcCustomDotLabel::SetLitColor(TColor c) {
  if (c == litColor_) return;
  litColor_ = c;
  for (int i = 0; i < count_; ++i) cells_[i]->SetLitColor(c);
}

void TzcCustomDotLabel::SetUnLitColor(TColor c) {
  if (c == unLitColor_) return;
  unLitColor_ = c;
  for (int i = 0; i < count_; ++i) cells_[i]->SetUnLitColor(c);
}

void TzcCustomDotLabel::SetUseGap(bool v) {
  if (v == useGap_) return;
  useGap_ = v;
  for (int i = 0; i < count_; ++i) cells_[i]->SetUseGap(v);
}

void TzcCustomDotLabel::SetStyle(zcDotStyle s) {
  if (s == style_) return;
  style_ = s;
  for (int i = 0; i < count_; ++i) cells_[i]->SetStyle(s);
}

void TzcCustomDotLabel::SetColor(TColor c) {
  if (c == Color()) return;
  TCustomControl::SetColor(c);
  for (int i = 0; i < count_; ++i) cells_[i]->SetColor(c);
}

void TzcCustomDotLabel::SetHint(const AnsiString& h) {
  TCustomControl::SetHint(h);
  for (int i = 0; i < count_; ++i) cells_[i]->SetHint(h);
}

void TzcCustomDotLabel::SetBounds(int l, int t, int, int) {
  TCustomControl::SetBounds(l, t, TzcDotSegment::CellWidth(size_) * count_, TzcDotSegment::CellHeight(size_));
}

void TzcCustomDotLabel::resizeEvent(QResizeEvent* e) {
  TCustomControl::resizeEvent(e);
  if (width() != TzcDotSegment::CellWidth(size_) * count_ || height() != TzcDotSegment::CellHeight(size_))
    SetBounds(Left(), Top(), 1, 1);
}
