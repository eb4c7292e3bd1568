// Focus, keys, presses and the default button of the windowed colour buttons.
#include "controls/PushButton.h"

#include "platform/gui/Forms.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>

namespace {

TMouseButton ButtonOf(Qt::MouseButton b) {
  // Any button other than right or middle, extra buttons included, counts as left.
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

// The control a focused widget belongs to (an edit's inner widget belongs to the edit).
TControlBase* ControlOf(QWidget* w) {
  // Walks up to the nearest TControlBase but stops at the window's edge, so a control of an
  // enclosing window is never returned; nullptr when none is found.
  for (; w; w = w->parentWidget()) {
    if (auto* c = dynamic_cast<TControlBase*>(w)) return c;
    if (w->isWindow()) break;
  }
  return nullptr;
}

}  // namespace

TzPushButton::TzPushButton(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  clickFromMouse_ = false;  // the button reports its clicks itself
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Every button re-evaluates whether it answers Enter whenever the focus moves within its window.
  focusWatch_ = QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // Only focus moves within this button's window count; focus going elsewhere leaves active_ as
    // it was.
    if (now && now->window() == window()) FocusChanged(ControlOf(now));
  });
}

// The focus moves on while the widget part is taken down: the button must not hear of it by then.
TzPushButton::~TzPushButton() { QObject::disconnect(focusWatch_); }

void TzPushButton::SetShowFocus(bool v) { showFocus_ = v; update(); }
void TzPushButton::SetAlignment(TAlignment v) {
  if (v != format_.Alignment) { format_.Alignment = v; update(); }
}
void TzPushButton::SetHighLightColor(TColor v) {
  if (v != highLightColor_) { highLightColor_ = v; update(); }
}
void TzPushButton::SetShadowColor(TColor v) {
  if (v != shadowColor_) { shadowColor_ = v; update(); }
}
void TzPushButton::SetMultipleLines(bool v) { format_.MultipleLines = v; update(); }
void TzPushButton::SetWordWrap(bool v) { format_.WordWrap = v; update(); }
void TzPushButton::SetHorzAlign(zbHorzAlign v) { format_.HorzAlign = v; update(); }
void TzPushButton::SetColor(TColor c) {
  TCustomControl::SetColor(c);
  update();
}

void TzPushButton::SetCaption(const AnsiString& c) {
  TControlBase::SetCaption(c);
  // The accelerator is registered again for the new caption, and it clicks only while the button
  // can take focus.
  UpdateAcceleratorShortcut(this, accel_, c, [this] {
    if (CanFocus()) Click();
  });
  update();
}

void TzPushButton::SetDefault(bool v) {
  default_ = v;
  // Every button in the window re-evaluates which one answers Enter, so the default flag takes
  // effect even before the focus moves.
  AnnounceFocus();
}

void TzPushButton::AnnounceFocus() {
  QWidget* win = window();
  TControlBase* focused = ControlOf(win->focusWidget());
  for (QWidget* w : win->findChildren<QWidget*>())
    if (auto* b = dynamic_cast<TzPushButton*>(w)) b->FocusChanged(focused);
  // A button that is itself the window is not among its own children, so it is told directly.
  if (win == this) FocusChanged(focused);
}

void TzPushButton::UpdateDefaultStyle(bool IsDefault) {
  if (defaultStyle_ != IsDefault) {
    defaultStyle_ = IsDefault;
    update();
  }
}

void TzPushButton::FocusChanged(TControlBase* focused) {
  // When the focused control is accepted by SameKind, only that button answers Enter; otherwise
  // the default buttons do. With focus in an edit the default button is active; with focus on
  // button B only B is active.
  active_ = focused && SameKind(focused) ? focused == this : default_;
  UpdateDefaultStyle(active_);
  // Losing focus drops any press in progress, whether by Space or by mouse.
  if (!Focused()) {
    down_ = false;
    mousePressed_ = false;
  }
  RefreshMouseInside();
  update();
}

void TzPushButton::Click() {
  down_ = false;
  mousePressed_ = false;
  // The up state is shown before the form's ModalResult is set and the base Click runs.
  repaint();
  if (TForm* f = ParentForm()) f->ModalResult = ModalResult;
  TControlBase::Click();
}

bool TzPushButton::DialogKey(WORD Key, TShiftState Shift) {
  if (Shift & (ssShift | ssCtrl | ssAlt)) return false;
  // Enter fires only for the active button and Escape only when Cancel is set. Any modifier, or a
  // button that cannot take focus, leaves the key unhandled (false).
  if (!((Key == VK_RETURN && active_) || (Key == VK_ESCAPE && Cancel)) || !CanFocus()) return false;
  Click();
  return true;
}

bool TzPushButton::DialogChar(TKeyChar Key) {
  char32_t accel = AcceleratorOf(Caption());
  // A zero accelerator means the caption has none. The key is lowered before it is compared.
  if (!accel || !CanFocus() || QString::fromUcs4(&Key, 1).toLower().toUcs4().value(0) != accel) return false;
  Click();
  return true;
}

void TzPushButton::KeyDown(WORD& Key, TShiftState Shift) {
  // Space is kept from the base key handlers; keyPressEvent and keyReleaseEvent handle it as a
  // press.
  if (Key != VK_SPACE) TCustomControl::KeyDown(Key, Shift);
}

void TzPushButton::KeyUp(WORD& Key, TShiftState Shift) {
  if (Key != VK_SPACE) TCustomControl::KeyUp(Key, Shift);
}

void TzPushButton::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Space:
      // Auto-repeated Space presses find down_ already set and change nothing. Clearing
      // mousePressed_ marks the press as coming from the keyboard.
      if (!down_) {
        SetFocus();
        RefreshMouseInside();
        mousePressed_ = false;
        down_ = true;
        repaint();
      }
      e->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Enter clicks the focused button at once; otherwise it goes on to the base handler.
      if (Focused() && CanFocus()) {
        e->accept();
        Click();
        return;
      }
      break;
    default:
      break;
  }
  TCustomControl::keyPressEvent(e);
}

void TzPushButton::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() != Qt::Key_Space) {
    TCustomControl::keyReleaseEvent(e);
    return;
  }
  e->accept();
  // Only releasing a Space press that is not auto-repeat clicks, and not while the mouse holds the
  // button down.
  if (e->isAutoRepeat() || !down_ || mousePressed_) return;
  QPointer<QWidget> alive(this);
  Click();
  if (!alive) return;  // the click handler freed the button
  down_ = false;
  RefreshMouseInside();
  repaint();
}

void TzPushButton::MouseDown(TMouseButton button, int x, int y) {
  if (button != mbLeft || !isEnabled() || !Inside(x, y)) return;
  if (!down_) {
    SetFocus();
    down_ = true;
    repaint();
  }
  // This is set even when Space already had the button down, so the later Space release does not
  // click.
  mousePressed_ = true;
}

void TzPushButton::MouseMove(int x, int y) {
  if (!mousePressed_) return;
  bool inside = Inside(x, y);
  // While the mouse holds the button, it shows down only with the pointer inside; it repaints only
  // on a change.
  if (inside != down_) {
    down_ = inside;
    repaint();
  }
}

void TzPushButton::MouseUp(TMouseButton button, int x, int y) {
  // No click here; mouseReleaseEvent decides on the click before calling this.
  if (!mousePressed_) return;
  down_ = false;
  mousePressed_ = false;
  repaint();
  RefreshMouseInside();
}

// The application object fires OnMouseDown, OnMouseUp and OnMouseMove around these.
void TzPushButton::mousePressEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  // Marks that the left press began on this button; the release clicks only if both happened
  // inside.
  if (e->button() == Qt::LeftButton) leftPressed_ = true;
  MouseDown(ButtonOf(e->button()), p.x(), p.y());
}

void TzPushButton::mouseReleaseEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  if (e->button() == Qt::LeftButton) {
    // Click runs before MouseUp, and MouseUp then resets the press state if the button still
    // exists.
    bool clicked = leftPressed_ && Inside(p.x(), p.y());
    leftPressed_ = false;
    if (clicked) {
      QPointer<QWidget> alive(this);
      Click();
      if (!alive) return;  // the click handler freed the button
    }
  }
  MouseUp(ButtonOf(e->button()), p.x(), p.y());
}

void TzPushButton::mouseDoubleClickEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  // A double-click counts as another press but does not set leftPressed_, so its release does not
  // click.
  MouseDown(ButtonOf(e->button()), p.x(), p.y());
}

void TzPushButton::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseMove(p.x(), p.y());
}

void TzPushButton::enterEvent(QEnterEvent* e) {
  TCustomControl::enterEvent(e);
  MouseEnter();
}

void TzPushButton::leaveEvent(QEvent* e) {
  TCustomControl::leaveEvent(e);
  MouseLeave();
}

void TzPushButton::changeEvent(QEvent* e) {
  TCustomControl::changeEvent(e);
  switch (e->type()) {
    case QEvent::EnabledChange:
      // The hover state is re-checked because a disabled button may not show it.
      RefreshMouseInside();
      update();
      break;
    case QEvent::FontChange:
    case QEvent::PaletteChange:
    case QEvent::ApplicationPaletteChange:
      update();
      break;
    default:
      break;
  }
}

TFont TzPushButton::CaptionFont(bool bold) const {
  TFont f = const_cast<TzPushButton*>(this)->Font();
  // Bold is asked for, but the caption is bold only when the button is focused or default;
  // otherwise every style is cleared, italic and underline too.
  if (bold) f.Style = Focused() || default_ ? TFontStyles(fsBold) : TFontStyles();
  return f;
}
