// The big and 3D labels.
#include "controls/Labels.h"

#include <QPainter>

namespace {
// Moves all four edges by dx and dy, so the rectangle keeps its size.
TRect Offset(TRect r, int dx, int dy) { return Rect(r.Left + dx, r.Top + dy, r.Right + dx, r.Bottom + dy); }
}  // namespace

TzBigLabel::TzBigLabel(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  // The label does not claim to paint every pixel, so a transparent label can leave the parent's
  // pixels showing.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  resize(65, 17);
}

// The caption is set before AdjustBounds so the refit measures the new text.
void TzBigLabel::SetCaption(const AnsiString& c) {
  TControlBase::SetCaption(c);
  AdjustBounds();
  update();
}
// Turning AutoSize off keeps the current size, because AdjustBounds then returns at once.
void TzBigLabel::SetAutoSize(bool v) {
  autoSize_ = v;
  AdjustBounds();
}
void TzBigLabel::SetWordWrap(bool v) {
  if (v == wordWrap_) return;
  wordWrap_ = v;
  AdjustBounds();
  update();
}
void TzBigLabel::SetAlignment(TAlignment a) { alignment_ = a; update(); }
void TzBigLabel::SetLayout(TTextLayout l) { layout_ = l; update(); }
void TzBigLabel::SetTransparent(bool v) { transparent_ = v; update(); }
// ShowAccelChar changes how "&" is measured, so it refits too; alignment, layout and transparency
// only repaint.
void TzBigLabel::SetShowAccelChar(bool v) { showAccelChar_ = v; AdjustBounds(); update(); }
void TzBigLabel::SetFont(const TFont& f) {
  TCustomControl::SetFont(f);
  AdjustBounds();
}

TColor TzBigLabel::TextColor() const {
  // A disabled label ignores the font colour.
  return isEnabled() ? const_cast<TzBigLabel*>(this)->Font().Color : clGrayText;
}

void TzBigLabel::DrawCaption(TRect& r, unsigned flags, TColor color) {
  // The whole caption, whatever its length.
  AnsiString text = (flags & DT_CALCRECT) ? Caption() : PaintedCaption();
  // An empty caption, or a lone "&" taken as a prefix, would measure as nothing; a space keeps one
  // line of height.
  if ((flags & DT_CALCRECT) && (text.IsEmpty() || (showAccelChar_ && text == "&"))) text = " ";
  if (!showAccelChar_) flags |= DT_NOPREFIX;
  TCanvas* c = Canvas();
  // The font is copied onto the canvas and only the copy is recoloured, so the control's own font
  // stays as it was.
  c->Font() = Font();
  c->Font().Color = color;
  // A clear brush draws only the glyphs, leaving Paint's fill or the transparent image beneath.
  c->Brush().Style = bsClear;
  c->DrawText(text, r, flags);
}

void TzBigLabel::DoDrawText(TRect& r, unsigned flags) { DrawCaption(r, flags, TextColor()); }

void TzBigLabel::AdjustBounds() {
  if (!autoSize_) return;
  TRect r = ClientRect();
  DoDrawText(r, DT_EXPANDTABS | DT_CALCRECT | (wordWrap_ ? DT_WORDBREAK : 0u));
  int left = Left();
  // Keeps the right edge: with Left 10, Width 100 and text 60 wide, left becomes 50, so the right
  // edge stays at 110.
  if (alignment_ == taRightJustify) left += Width() - r.Width();
  SetBounds(left, Top(), r.Width(), r.Height());
}

void TzBigLabel::Paint() {
  TCanvas* c = Canvas();
  if (!transparent_) {
    // clDefault paints as the button face colour.
    c->Brush().Color = Color() == clDefault ? clBtnFace : Color();
    c->Brush().Style = bsSolid;
    c->FillRect(ClientRect());
  }
  unsigned flags = DT_EXPANDTABS | (wordWrap_ ? DT_WORDBREAK : 0u) |
                   (alignment_ == taRightJustify ? DT_RIGHT : alignment_ == taCenter ? DT_CENTER : DT_LEFT);
  TRect r = ClientRect();
  // The text is measured with the same flags and moved down by the spare height. Height 40 and
  // text 16 give a spare of 24: tlCenter moves it 12, tlBottom 24. Text taller than the label
  // gives a negative spare and moves it up.
  if (layout_ != tlTop) {
    TRect m = r;
    DoDrawText(m, flags | DT_CALCRECT);
    int spare = Height() - m.Height();
    r = Offset(r, 0, layout_ == tlBottom ? spare : spare / 2);
  }
  DoDrawText(r, flags);
}

void TzBigLabel::paintEvent(QPaintEvent* e) {
  if (!transparent_) {
    TCustomControl::paintEvent(e);
    return;
  }
  // Transparent: only the text is drawn over what the parent shows.
  QImage img(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  // The canvas is pointed back at nothing before the image is drawn onto the widget.
  Canvas()->SetTarget(&img);
  Paint();
  Canvas()->SetTarget(nullptr);
  QPainter p(this);
  p.drawImage(0, 0, img);
}

void TzBigLabel::enterEvent(QEnterEvent* e) {
  TCustomControl::enterEvent(e);
  // The handler runs after the base class has handled the event.
  if (OnMouseEnter) OnMouseEnter(this);
}

void TzBigLabel::leaveEvent(QEvent* e) {
  TCustomControl::leaveEvent(e);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TzBigLabel::changeEvent(QEvent* e) {
  TCustomControl::changeEvent(e);
  // TextColor depends on the enabled state, so the text is repainted.
  if (e->type() == QEvent::EnabledChange) update();
}

void Tz3DLabel::DoDrawText(TRect& r, unsigned flags) {
  // Measuring takes only the plain text, so the offset copies never make the auto-sized bounds
  // bigger.
  if (flags & DT_CALCRECT) {
    TzBigLabel::DoDrawText(r, flags);
    return;
  }
  // The drop shadow is one copy moved down and right by DropShadowSize. Otherwise there are two
  // copies one pixel each way: raised puts the highlight top-left and the shadow bottom-right,
  // sunken swaps them. The text itself is drawn last, on top.
  if (useDropShadow_) {
    TRect s = Offset(r, dropShadowSize_, dropShadowSize_);
    DrawCaption(s, flags, shadowColor_);
  } else {
    TRect up = Offset(r, -1, -1), down = Offset(r, 1, 1);
    DrawCaption(up, flags, raised_ ? highlightColor_ : shadowColor_);
    DrawCaption(down, flags, raised_ ? shadowColor_ : highlightColor_);
  }
  DrawCaption(r, flags, TextColor());
}
