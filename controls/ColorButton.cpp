// The colour button and the gradient button.
#include "controls/ColorButton.h"

#include <QApplication>
#include <QCursor>

// ---- TzColorBtn ----

TzColorBtn::TzColorBtn(TComponent* Owner, QWidget* Parent) : TzPushButton(Owner, Parent) { resize(89, 33); }

// The flat edge depends on whether the mouse is over the button, so that state is refreshed at
// once.
void TzColorBtn::SetFlat(bool v) {
  if (v == flat_) return;
  flat_ = v;
  RefreshMouseInside();
  update();
}

void TzColorBtn::SetDefaultLook(TzcDefLook v) {
  if (v != defaultLook_) { defaultLook_ = v; update(); }
}

bool TzColorBtn::SameKind(const TControlBase* c) const { return dynamic_cast<const TzColorBtn*>(c) != nullptr; }

// Skipped when not flat or disabled, so the stored state is left as it was.
void TzColorBtn::RefreshMouseInside() {
  if (!flat_ || !isEnabled()) return;
  QWidget* under = QApplication::widgetAt(QCursor::pos());
  bool over = under && (under == this || isAncestorOf(under));
  mouseInside_ = !over;  // the notification below turns it to the truth
  if (mouseInside_) MouseLeave();
  else MouseEnter();
}

void TzColorBtn::MouseEnter() {
  if (flat_ && !mouseInside_ && isEnabled()) {
    mouseInside_ = true;
    repaint();
  }
  // Runs for flat and non-flat buttons alike, on every enter.
  if (AutoFocus && !Focused() && CanFocus()) SetFocus();
  TzPushButton::MouseEnter();
}

void TzColorBtn::MouseLeave() {
  // While the mouse is pressed, leaving keeps the edge shown.
  if (flat_ && mouseInside_ && !MousePressed()) {
    mouseInside_ = false;
    update();
  }
  TzPushButton::MouseLeave();
}

void TzColorBtn::MouseMove(int x, int y) {
  // The cursor is looked up only until the button knows the mouse is inside.
  if (!mouseInside_) RefreshMouseInside();
  TzPushButton::MouseMove(x, y);
}

void TzColorBtn::Click() {
  // A non-flat or disabled button ends with this false, since the refresh returns early; otherwise
  // the refresh sets the truth.
  mouseInside_ = false;
  RefreshMouseInside();
  TzPushButton::Click();
}

void TzColorBtn::PaintBackground(TCanvas* c) {
  c->Brush().Style = bsSolid;
  c->Brush().Color = FaceColor();
  c->FillRect(ClientRect());
}

void TzColorBtn::Paint() {
  TCanvas* c = Canvas();
  const int W1 = width() - 1, H1 = height() - 1;
  const bool marked = Focused() || Default();
  // A one-pixel inset keeps the edge inside the black frame.
  const int f = defaultLook_ == dlFrame && marked ? 1 : 0;
  PaintBackground(c);
  c->Pen().Width = 1;
  c->Pen().Style = psSolid;
  if (!flat_ || (mouseInside_ && isEnabled()) || MousePressed() || Down())
    DrawButtonEdge(c, W1, H1, f, ShadowColor(), HighLightColor(), Down());
  if (defaultLook_ == dlFrame && marked) {
    c->Pen().Color = clBlack;
    TPoint frame[] = {Point(0, 0), Point(W1, 0), Point(W1, H1), Point(0, H1), Point(0, 0)};
    c->Polyline(frame, 5);
  }
  TRect r = Rect(5, 5, W1 - 4, H1 - 4);
  c->SetFont(CaptionFont(defaultLook_ == dlBold));
  if (isEnabled() && Down()) r = Rect(r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1);
  DrawButtonCaption(c, Caption(), r, CaptionFormat(), isEnabled(), CaptionMemo());
  if (Focused() && isEnabled() && ShowFocus()) {
    c->Brush().Style = bsSolid;
    // The focus rectangle sits 3 pixels in, one more when framed.
    const int in = f + 3;
    c->DrawFocusRect(Rect(in, in, width() - in, height() - in));
  }
  // Last, so the handler draws over the finished button.
  if (OnPaint) OnPaint(this);
}

