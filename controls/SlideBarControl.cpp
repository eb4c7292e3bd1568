/*
 * Turns a value range into a slider picture and back again. Each setter stores a property and
 * calls update(). Paint draws the track, the ticks and the thumb into an off-screen bitmap, then
 * copies it to the widget in one step. UpdateThumbRect maps a value to a pixel and ValueFromPoint
 * maps a pixel to a value; both scale over Max − Min in 64-bit or double arithmetic. Mouse and key
 * handlers go through SetValue, whose handlers may free the bar, so callers keep a QPointer and
 * check it before touching members again. BuildThumb makes the thumb bitmaps from the thumb style
 * and Color.
 */
#include "controls/SlideBarControl.h"

#include "controls/SteelTexture.h"

#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
// Only Qt's right and middle buttons map to their own values; every other button, including none,
// becomes mbLeft.
TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}
}  // namespace

TzSlideBar::TzSlideBar(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  setFocusPolicy(Qt::StrongFocus);
  // Calls the base setter rather than the override, so the thumb is not rebuilt before a thumb
  // style has been chosen.
  TCustomControl::SetColor(clBtnFace);
  SetThumbStyle(tsVertHigh);
  // From here on the SetColor override rebuilds the thumb whenever the face colour changes.
  building_ = false;
  // 100 × 20 is wider than high, so the SetBounds override makes a new bar horizontal.
  SetBounds(Left(), Top(), 100, 20);
}

TzSlideBar::~TzSlideBar() = default;

void TzSlideBar::SetValue(int v) {
  if (v == value_) return;
  if (v >= min_ && v <= max_) value_ = v;
  update();
  // A handler may free the bar.
  QPointer<QWidget> alive(this);
  if (OnChange) OnChange(this);
  // The tests read the stored value_. With range 0..10 and value 0, SetValue(-5) keeps 0, fires
  // OnChange and then OnMinimum.
  if (alive && value_ == min_ && OnMinimum) OnMinimum(this);
  if (alive && value_ == max_ && OnMaximum) OnMaximum(this);
}

void TzSlideBar::SetMin(int v) {
  // Min must stay strictly below Max. Value is not adjusted here when the range shrinks past it.
  if (v >= max_ || v == min_) return;
  min_ = v;
  update();
}

void TzSlideBar::SetMax(int v) {
  if (v <= min_ || v == max_) return;
  max_ = v;
  update();
}

void TzSlideBar::SetOrientation(TOrientation o) {
  if (o == orientation_) return;
  orientation_ = o;
  update();
}

void TzSlideBar::SetStyle(TBarStyle s) {
  if (s == style_) return;
  style_ = s;
  update();
}

void TzSlideBar::SetThickness(int v) {
  // Thicknesses outside 1..10 are ignored without notice.
  if (v < 1 || v > 10 || v == thickness_) return;
  thickness_ = v;
  update();
}

void TzSlideBar::SetThumbStyle(TThumbStyle s) {
  // Rebuilds even when the style is unchanged, because SetColor calls this to redraw the same
  // style in a new colour.
  thumbStyle_ = s;
  BuildThumb(s, Color(), thumb_, thumbMask_);
  // Paint uses the half sizes to inset the track ends so that the thumb's centre can reach each
  // end.
  thumbHalfWidth_ = thumb_.Width() / 2;
  thumbHalfHeight_ = thumb_.Height() / 2;
  update();
}

void TzSlideBar::SetColor(TColor c) {
  TCustomControl::SetColor(c);
  if (!building_) SetThumbStyle(thumbStyle_);
}

// Returns from the enclosing setter when nothing changes. The last call has no semicolon, so the
// one at the call site ends it.
#define VV_STORE_AND_REPAINT(field, v) \
  if ((v) == (field)) return;          \
  (field) = (v);                       \
  update()

void TzSlideBar::SetSteelLook(bool v) { VV_STORE_AND_REPAINT(steelLook_, v); }
void TzSlideBar::SetTickWhere(TBarTickStyle w) { VV_STORE_AND_REPAINT(tickWhere_, w); }
void TzSlideBar::SetTickSpace(int v) { VV_STORE_AND_REPAINT(tickSpace_, v); }
void TzSlideBar::SetTickSize(int v) { VV_STORE_AND_REPAINT(tickSize_, v); }
void TzSlideBar::SetStepPerTick(TBarTick v) { VV_STORE_AND_REPAINT(stepPerTick_, v); }
void TzSlideBar::SetFocusColor(TColor c) { VV_STORE_AND_REPAINT(focusColor_, c); }
void TzSlideBar::SetNonFocusColor(TColor c) { VV_STORE_AND_REPAINT(nonFocusColor_, c); }
#undef VV_STORE_AND_REPAINT

// Unlike the macro setters, SetTicks and SetTickStyle repaint even when the value is unchanged.
void TzSlideBar::SetTicks(bool v) {
  ticks_ = v;
  update();
}

void TzSlideBar::SetTickStyle(TzTickStyle s) {
  tickStyle_ = s;
  update();
}

int TzSlideBar::ValueFromPoint(int X, int Y) const {
  // Vertical bars count from the bottom, so Max is at the top. Example: width 100, range 0..10, X
  // = 45 gives f = 0.45 and a product of 4.5, which rounds to 4; X = 55 gives 5.5, which rounds to
  // 6.
  double f = IsVertical() ? double(Height() - Y) / std::max(1, Height()) : double(X) / std::max(1, Width());
  // Rounds half to even, in 64 bits so that no range overflows.
  double v = double(min_) + std::nearbyint(f * (double(int64_t(max_) - min_)));
  // Clamping covers drags that leave the widget, where f drops below 0 or rises above 1.
  v = std::min(v, double(max_));
  v = std::max(v, double(min_));
  return static_cast<int>(v);
}

void TzSlideBar::UpdateThumbRect() {
  int tw = thumb_.Width(), th = thumb_.Height();
  double range = double(int64_t(max_) - min_);
  int left, top;
  if (IsVertical()) {
    // The scale is pixels per value unit. Example: height 100, thumb height 20, range 10 give a
    // scale of 8; value 5 gives top = 100 − 40 − 20 = 40.
    double scale = range > 0 ? (Height() - th) / range : 0;
    top = Height() - static_cast<int>(std::nearbyint((double(value_) - min_) * scale)) - th;
    top = std::max(0, std::min(top, Height() - th));
    left = (Width() - tw) / 2;
  } else {
    // Example: width 100, thumb width 10, range 10 give a scale of 9; value 10 gives left 90,
    // which is Width − thumb width.
    double scale = range > 0 ? (Width() - tw) / range : 0;
    left = static_cast<int>(std::nearbyint(scale * (double(value_) - min_)));
    left = std::max(0, std::min(left, Width() - tw));
    top = (Height() - th) / 2;
  }
  thumbRect_ = Rect(left, top, left + tw, top + th);
}

// A raised track is light at the top-left and dark at the bottom-right; a lowered track swaps the
// two pens and looks sunken.
void TzSlideBar::SetTopLeftPen(TCanvas* c) const { c->Pen().Color = style_ == bsRaised ? clBtnHighlight : clBtnShadow; }

void TzSlideBar::SetBottomRightPen(TCanvas* c) const {
  c->Pen().Color = style_ == bsRaised ? clBtnShadow : clBtnHighlight;
}

// r, q, p and b are the track's left, right, top and bottom edges as computed in Paint.
void TzSlideBar::DrawTicks(TCanvas* c, int r, int q, int p, int b) {
  if (!ticks_ || stepPerTick_ < 1) return;
  bool vertical = IsVertical();
  int64_t range = int64_t(max_) - min_;
  // This is the same travel length UpdateThumbRect scales by, so each tick lines up with the
  // thumb's position for that value.
  int along = vertical ? Height() - thumb_.Height() : Width() - thumb_.Width();
  // More ticks than pixels along the track would only paint a solid band (and a huge range would
  // take for ever): such a bar draws no ticks.
  if (range / stepPerTick_ + 1 > std::max(1, along + 1)) return;
  double scale = range > 0 ? double(along) / double(range) : 0;
  bool right = tickWhere_ == ttsRight || tickWhere_ == ttsBoth;
  bool left = tickWhere_ == ttsLeft || tickWhere_ == ttsBoth;
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  // Draws each tick in one pen, then a copy offset by one pixel in the opposite pen, which gives
  // an etched look.
  auto pair = [&](int x0, int y0, int x1, int y1, int dx, int dy) {
    SetTopLeftPen(c);
    c->MoveTo(x0, y0);
    c->LineTo(x1, y1);
    SetBottomRightPen(c);
    c->MoveTo(x0 + dx, y0 + dy);
    c->LineTo(x1 + dx, y1 + dy);
  };
  // n numbers the ticks from 0 at Min and is passed to OnOwnerDraw as TickNum.
  int n = 0;
  // t is 64-bit so that adding the step near INT_MAX cannot overflow the loop.
  for (int64_t t = min_; t <= max_; t += stepPerTick_, ++n) {
    // Example: t = 3 with a scale of 9 gives an offset of 27 pixels from the track's start.
    int offset = static_cast<int>(std::trunc(double(t - min_) * scale));
    if (vertical) {
      // The Max tick is pinned to the track end. When the range is not a multiple of the step, the
      // last tick falls short of Max and uses the formula instead.
      int y = t == max_ ? p : b - offset - 1;
      if (right) {
        // Right-hand ticks start tickSpace pixels past the track's far edge q; left-hand ticks
        // start tickSpace pixels before r and extend away from the track.
        int x = tickSpace_ + r + thickness_ + 1;
        if (tickStyle_ == tsNormal) pair(x, y, x + tickSize_, y, 0, 1);
        else if (OnOwnerDraw) OnOwnerDraw(this, c, x, y, false, n);
      }
      if (left) {
        int x = r - tickSpace_;
        if (tickStyle_ == tsNormal) pair(x, y, x - tickSize_, y, 0, 1);
        else if (OnOwnerDraw) OnOwnerDraw(this, c, x, y, true, n);
      }
    } else {
      // On horizontal bars, ticks are measured from the track's left edge r, and the Max tick sits
      // at q − 1.
      int x = t == max_ ? q - 1 : offset + r;
      if (right) {
        int y = thickness_ + p + tickSpace_ + 1;
        if (tickStyle_ == tsNormal) pair(x, y, x, y + tickSize_, 1, 0);
        else if (OnOwnerDraw) OnOwnerDraw(this, c, x, y, false, n);
      }
      if (left) {
        int y = p - tickSpace_;
        if (tickStyle_ == tsNormal) pair(x, y, x, y - tickSize_, 1, 0);
        else if (OnOwnerDraw) OnOwnerDraw(this, c, x, y, true, n);
      }
    }
  }
}

void TzSlideBar::Paint() {
  int W = Width(), H = Height();
  // A zero-sized widget draws nothing, so no empty bitmap is created.
  if (W < 1 || H < 1) return;
  // Everything is drawn off-screen first, so the thumb compositing below can read the finished
  // track pixels.
  TBitmap off(W, H);
  TCanvas* c = off.Canvas();
  c->Brush().Style = bsSolid;
  if (steelLook_) {
    // The steel texture is tiled as a brush. Otherwise the parent's background colour is used,
    // with clBtnFace when there is no parent.
    c->Brush().Bitmap = SteelTexture();
  } else {
    QWidget* pw = parentWidget();
    c->Brush().Color = pw ? QColorToTColor(pw->palette().color(pw->backgroundRole())) : clBtnFace;
  }
  c->FillRect(Rect(0, 0, W, H));
  // Clears the brush bitmap so later fills use plain colours.
  c->Brush().Bitmap = nullptr;

  int tw = thumb_.Width(), th = thumb_.Height();
  int r, q, p, b;
  // Example, vertical: W 20, thickness 2 give r 8 and q 11; H 100, thumb height 20 give p 10 and b
  // 90. The thumb's top ranges over 0..80, so its centre runs from 10 to 90.
  if (IsVertical()) {
    r = (W - thickness_) / 2 - 1;
    q = thickness_ + r + 1;
    p = thumbHalfHeight_;
    b = H + thumbHalfHeight_ - th;
  } else {
    // Example, horizontal: W 100, thumb width 10 give r 5 and q 95; H 20, thickness 2 give p 8 and
    // b 11.
    r = thumbHalfWidth_;
    q = W + thumbHalfWidth_ - tw;
    p = (H - thickness_) / 2 - 1;
    b = thickness_ + p + 1;
  }
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  SetTopLeftPen(c);
  c->MoveTo(q, p);
  c->LineTo(r, p);
  c->LineTo(r, b);
  SetBottomRightPen(c);
  c->LineTo(q, b);
  // Runs one pixel past p so the right edge closes the outline where it started.
  c->LineTo(q, p - 1);
  // With the pen cleared, Rectangle fills the track's interior without drawing an outline.
  c->Pen().Style = psClear;
  c->Brush().Color = hasFocus() ? focusColor_ : nonFocusColor_;
  c->Rectangle(r + 1, p + 1, q + 1, b + 1);
  DrawTicks(c, r, q, p, b);

  // The thumb over the track: what lies under it, masked, with the thumb's image put over it.
  UpdateThumbRect();
  // Flushes pending drawing so CopyRect reads the finished track and ticks.
  c->Flush();
  TBitmap under(tw, th);
  under.Canvas()->SetCopyMode(cmSrcCopy);
  under.Canvas()->CopyRect(Rect(0, 0, tw, th), &off, thumbRect_);
  // ANDing with the mask clears the thumb's pixels and keeps the track where the mask is white.
  // ORing with the image then adds the thumb's colours and leaves the track alone, because the
  // image is black there.
  under.Canvas()->BitBlt(0, 0, tw, th, &thumbMask_.Image(), 0, 0, cmSrcAnd);
  under.Canvas()->BitBlt(0, 0, tw, th, &thumb_.Image(), 0, 0, cmSrcPaint);
  under.Canvas()->Flush();
  c->Draw(thumbRect_.Left, thumbRect_.Top, &under);
  c->Flush();
  Canvas()->Draw(0, 0, &off);
}

void TzSlideBar::KeyDown(WORD& Key, TShiftState Shift) {
  QPointer<QWidget> alive(this);
  // Page keys move a tenth of the range, at least 1. Examples: range 0..10 gives 1; range 0..1000
  // gives 100. The 64-bit arithmetic keeps very wide ranges from overflowing.
  int64_t step = std::max<int64_t>(1, (int64_t(max_) - min_) / 10);
  switch (Key) {
    case VK_PRIOR: SetValue(value_ + step < max_ ? int(value_ + step) : max_); break;
    case VK_NEXT: SetValue(value_ - step > min_ ? int(value_ - step) : min_); break;
    case VK_END: SetValue(max_); break;
    case VK_HOME: SetValue(min_); break;
    case VK_LEFT:
    case VK_DOWN:
      // Left and Down lower the value; Up and Right raise it. This matches the vertical bar, where
      // Max is at the top.
      if (value_ > min_) SetValue(value_ - 1);
      break;
    case VK_UP:
    case VK_RIGHT:
      if (value_ < max_) SetValue(value_ + 1);
      break;
    default: break;
  }
  if (!alive) {
    Key = 0;  // freed by a change handler: the key goes no further
    return;
  }
  TCustomControl::KeyDown(Key, Shift);
}

void TzSlideBar::MouseDown(TMouseButton, TShiftState, int x, int y) {
  moved_ = false;
  if (CanFocus()) setFocus(Qt::MouseFocusReason);
  // Drag mode starts only when the press lands inside the thumb; the right and bottom edges are
  // excluded. Any button can start it.
  dragging_ = x >= thumbRect_.Left && x < thumbRect_.Right && y >= thumbRect_.Top && y < thumbRect_.Bottom;
  if (JumpToMouse && dragging_) {
    // Records the press coordinate on the bar's axis, so moves along the other axis alone do not
    // reapply the value.
    pressCoordinate_ = IsVertical() ? y : x;
    SetValue(ValueFromPoint(x, y));
  }
}

void TzSlideBar::MouseMove(TShiftState shift, int x, int y) {
  // Only a held left button continues a drag.
  if (!(shift & ssLeft) || !dragging_) return;
  moved_ = true;
  if ((IsVertical() ? y : x) != pressCoordinate_) SetValue(ValueFromPoint(x, y));
}

void TzSlideBar::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (button == mbLeft) {
    int64_t v;
    if (dragging_) {
      v = ValueFromPoint(x, y);
    } else {
      // A release on the track outside the thumb steps the value by one toward the click. Example:
      // with the thumb centre at x = 50, releasing at x = 80 gives value + 1. On a vertical bar,
      // clicking above the centre raises the value.
      moved_ = true;
      v = value_;
      if (IsVertical()) {
        int centre = thumbRect_.Top + thumbHalfHeight_;
        if (y < centre) ++v;
        else if (y > centre) --v;
      } else {
        int centre = thumbRect_.Left + thumbHalfWidth_;
        if (x < centre) --v;
        else if (x > centre) ++v;
      }
    }
    // A press on the thumb that is released without moving changes nothing.
    if (moved_) {
      QPointer<QWidget> alive(this);
      // The 64-bit v is clamped, so value + 1 at INT_MAX cannot wrap.
      SetValue(int(std::clamp<int64_t>(v, min_, max_)));
      if (!alive) return;  // freed by a change handler
    }
    update();
  }
  // Any button's release ends the drag and reaches OnMouseUpTwo, unless a change handler freed the
  // bar.
  dragging_ = false;
  if (OnMouseUpTwo) OnMouseUpTwo(this, button, shift, x, y);
}

void TzSlideBar::mousePressEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseDown(ButtonOf(e->button()), ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TzSlideBar::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseMove(ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TzSlideBar::mouseReleaseEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseUp(ButtonOf(e->button()), ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TzSlideBar::enterEvent(QEnterEvent* e) {
  TCustomControl::enterEvent(e);
  // With AutoFocus set, hovering over the bar takes keyboard focus.
  if (AutoFocus && !hasFocus() && CanFocus()) setFocus(Qt::MouseFocusReason);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TzSlideBar::leaveEvent(QEvent* e) {
  TCustomControl::leaveEvent(e);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TzSlideBar::focusInEvent(QFocusEvent* e) {
  TCustomControl::focusInEvent(e);
  update();
}

void TzSlideBar::focusOutEvent(QFocusEvent* e) {
  TCustomControl::focusOutEvent(e);
  update();
}

void TzSlideBar::SetBounds(int l, int t, int w, int h) {
  TCustomControl::SetBounds(l, t, w, h);
  SetOrientation(width() >= height() ? orHorizontal : orVertical);
}

void TzSlideBar::resizeEvent(QResizeEvent* e) {
  // resizeEvent covers size changes made through Qt rather than through SetBounds.
  SetOrientation(width() >= height() ? orHorizontal : orVertical);
  TCustomControl::resizeEvent(e);
}
