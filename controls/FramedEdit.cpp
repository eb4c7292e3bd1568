// The framed edit and the button edit.
#include "controls/FramedEdit.h"

#include "platform/gui/Beep.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

// ---- TzcCustomEdit ----

TzcCustomEdit::TzcCustomEdit(TComponent* Owner, QWidget* Parent) : TEdit(Owner, Parent) {
  // No native frame: paintEvent paints the border and the text margins keep the text inside it; 21
  // pixels high until UpdateLayout sizes it to the font.
  setFrame(false);
  setAttribute(Qt::WA_Hover, true);
  SetTextArea(0);
  resize(width(), 21);
}

void TzcCustomEdit::SetTextArea(int rightReserve) {
  // Each side keeps zcFrameBorder pixels clear, and the right side also keeps rightReserve for a
  // button.
  setTextMargins(zcFrameBorder, zcFrameBorder, zcFrameBorder + rightReserve, zcFrameBorder);
}

void TzcCustomEdit::SetAlignment(TAlignment a) {
  if (a == alignment_) return;
  alignment_ = a;
  // Horizontal placement follows the alignment, and the text is always centred vertically.
  Qt::Alignment h = a == taRightJustify ? Qt::AlignRight : a == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
  setAlignment(h | Qt::AlignVCenter);
}

void TzcCustomEdit::SetColor(TColor c) {
  TEdit::SetColor(c);
  PaintFrame();
}

bool TzcCustomEdit::Active() const { return mouseInside_ || hasFocus(); }

void TzcCustomEdit::PaintFrame() { update(); }

int TzcCustomEdit::FontTextHeight() const {
  QFontMetrics fm(font());
  return fm.ascent() + fm.descent();
}

void TzcCustomEdit::UpdateLayout() { SetHeight(FontTextHeight() + 8); }

QImage TzcCustomEdit::FrameImage() { return FrameImageOf(width(), height(), Color()); }

void TzcCustomEdit::paintEvent(QPaintEvent* e) {
  TEdit::paintEvent(e);
  // After the edit's own painting, so the frame is drawn on top of it.
  DrawFrameOn(this, Color(), QRegion());
}

void TzcCustomEdit::enterEvent(QEnterEvent* e) {
  TEdit::enterEvent(e);
  MouseEnter();
}

void TzcCustomEdit::leaveEvent(QEvent* e) {
  TEdit::leaveEvent(e);
  MouseLeave();
}

void TzcCustomEdit::focusInEvent(QFocusEvent* e) {
  TEdit::focusInEvent(e);
  PaintFrame();
}

void TzcCustomEdit::focusOutEvent(QFocusEvent* e) {
  TEdit::focusOutEvent(e);
  PaintFrame();
}

void TzcCustomEdit::changeEvent(QEvent* e) {
  TEdit::changeEvent(e);
  if (e->type() == QEvent::FontChange) UpdateLayout();
}

void TzcCustomEdit::KeyPress(TKeyChar& Key) {
  // Enter (13) is swallowed with a beep, and a key already cleared to 0 is not passed on.
  if (Key == 13) {
    Key = 0;
    MessageBeep(0);
  } else if (Key != 0) {
    TEdit::KeyPress(Key);
  }
}

// ---- TzcButtonEdit ----

int TzcButtonEdit::ScrollBarWidth() { return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent); }

// glyph_ is owned here and freed in the destructor; the button starts one scroll bar width plus 4
// wide and is placed again by UpdateLayout at the end.
TzcButtonEdit::TzcButtonEdit(TComponent* Owner, QWidget* Parent) : TzcCustomEdit(Owner, Parent), glyph_(new TBitmap()) {
  button_ = new TzNWBitColBtn(this, this);
  button_->SetWidth(ScrollBarWidth() + 4);
  button_->SetLeft(width() - button_->Width() - 6 + zcFrameBorder);
  button_->SetHeight(height() - 6);
  button_->SetTop(zcFrameBorder);
  button_->SetColor(clBtnFace);
  button_->setCursor(Qt::ArrowCursor);
  button_->SetAutoBackColor(true);
  button_->OnClick = Bind(this, &TzcButtonEdit::EmbeddedButtonClick);
  UpdateLayout();
}

TzcButtonEdit::~TzcButtonEdit() {
  delete button_;
  button_ = nullptr;
  delete glyph_;
}

void TzcButtonEdit::EmbeddedButtonClick(TObject*) {
  if (OnButtonClick) OnButtonClick(this);
}

void TzcButtonEdit::SetButtonNumGlyphs(tBitNumber n) {
  if (n != button_->NumGlyphs()) { button_->SetNumGlyphs(n); PaintFrame(); }
}
void TzcButtonEdit::SetButtonGlyph(const TBitmap* b) {
  if (b) glyph_->Assign(b);
  else glyph_->SetSize(0, 0);
  UpdateLayout();
}
void TzcButtonEdit::UpdateLayout() {
  if (inLayout_ || !button_) return;
  inLayout_ = true;
  const int numGlyphs = button_->NumGlyphs();
  int bw = ScrollBarWidth() + 4;
  // With a glyph the button is one cell wide plus 8: a 64-pixel strip of 4 glyphs gives 64 / 4 + 8
  // = 24.
  if (!glyph_->Empty()) bw = glyph_->Width() / numGlyphs + 8;
  button_->SetWidth(bw);
  int h = FontTextHeight() + 9;
  // The height is at least text height + 9 and, with a glyph, glyph height + 12: a 13-pixel font
  // and a 16-pixel glyph give max(22, 28) = 28.
  if (!glyph_->Empty() && h < glyph_->Height() + 12) h = glyph_->Height() + 12;
  SetHeight(h);
  button_->SetHeight(Height() - 6);
  SetTextArea(bw + 3);
  // The client area starts inside the 3-pixel border.
  button_->SetBounds(Width() - bw - 6 + zcFrameBorder, zcFrameBorder, bw, Height() - 6);
  inLayout_ = false;
  PaintFrame();
}

void TzcButtonEdit::PaintFrame() {
  if (button_) {
    button_->SetFlat(buttonFlat_);
    if (!glyph_->Empty()) {
      // Only a new picture is handed on: the button rebuilds its images from it.
      if (button_->Glyph()->Image() != glyph_->Image()) button_->SetGlyph(glyph_);
      int cell = glyph_->Width() / button_->NumGlyphs();
      // Centres one glyph cell in the button: a 24-wide button with 16-pixel cells gives a margin
      // of 4.
      button_->SetGlyphMargin(static_cast<unsigned>((button_->Width() - cell) / 2));
    }
  }
  TzcCustomEdit::PaintFrame();
}

void TzcButtonEdit::SetBounds(int l, int t, int w, int h) {
  TzcCustomEdit::SetBounds(l, t, w, h);
  UpdateLayout();  // a hidden widget gets its resize event only when shown
}

void TzcButtonEdit::resizeEvent(QResizeEvent* e) {
  TzcCustomEdit::resizeEvent(e);
  UpdateLayout();
}
