/*
 * Translates Qt keys, modifiers and mouse buttons into virtual-key and shift-state values, lays
 * out a parent's child controls by their align and anchor settings, and passes Qt mouse and focus
 * events on to the controls' handlers. SetBounds, SetAlign and SetVisible call the parent's
 * Realign when the control is aligned. SetBounds also records the distances to the parent's right
 * and bottom edges, which anchoring later keeps. TCustomControl renders its Paint into an
 * off-screen image through its canvas, and paintEvent copies that image onto the widget.
 */
#include "platform/gui/Controls.h"

#include "platform/gui/Forms.h"
#include "platform/QtText.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <unordered_map>

// Letters and digits map to their uppercase ASCII codes (Qt::Key_C gives 'C'), and F1 to F12 map
// by offset from VK_F1. Any key not listed gives 0.
WORD VirtualKeyOf(int k) {
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return static_cast<WORD>('A' + (k - Qt::Key_A));
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return static_cast<WORD>('0' + (k - Qt::Key_0));
  if (k >= Qt::Key_F1 && k <= Qt::Key_F12) return static_cast<WORD>(VK_F1 + (k - Qt::Key_F1));
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return: case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

// Named keys are found by running the list through VirtualKeyOf, so VK_TAB gives Qt::Key_Tab
// rather than Key_Backtab, and VK_RETURN gives Key_Return. Unmapped codes give 0.
int QtKeyOf(WORD vk) {
  if (vk >= 'A' && vk <= 'Z') return Qt::Key_A + (vk - 'A');
  if (vk >= '0' && vk <= '9') return Qt::Key_0 + (vk - '0');
  if (vk >= VK_F1 && vk <= VK_F12) return Qt::Key_F1 + (vk - VK_F1);
  for (int k : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Return, Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt,
                Qt::Key_Escape, Qt::Key_Space, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_End, Qt::Key_Home,
                Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down, Qt::Key_Insert, Qt::Key_Delete})
    if (VirtualKeyOf(k) == vk) return k;
  return 0;
}

TShiftState ShiftStateOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons) {
  TShiftState s = 0;
  if (mods & Qt::ShiftModifier) s |= ssShift;
  if (mods & Qt::AltModifier) s |= ssAlt;
  if (mods & Qt::ControlModifier) s |= ssCtrl;
  if (buttons & Qt::LeftButton) s |= ssLeft;
  if (buttons & Qt::RightButton) s |= ssRight;
  if (buttons & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

// ---- alignment ----

struct AlignLayout {
  // Only direct child widgets that are controls take part; top-level windows among the children
  // are skipped.
  static void Run(TControlBase* parent) {
    QWidget* pw = parent->Widget();
    std::vector<TControlBase*> kids;
    for (QObject* o : pw->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      if (!w || w->isWindow()) continue;
      if (auto* c = dynamic_cast<TControlBase*>(w)) kids.push_back(c);
    }
    // Docking runs in passes: every top-aligned child first, then bottom, left, right and client,
    // each cutting its slice from r. Example: in a 300x200 parent, a 30-high top panel gets
    // (0,0,300,30); a 50-wide left panel then gets (0,30,50,170); a client control fills
    // (50,30,250,170).
    QRect r(0, 0, pw->width(), pw->height());
    for (TAlign pass : {alTop, alBottom, alLeft, alRight, alClient}) {
      for (TControlBase* c : kids) {
        if (c->align_ != pass || !c->visible_) continue;
        QWidget* w = c->Widget();
        switch (pass) {
          case alTop: w->setGeometry(r.left(), r.top(), r.width(), w->height()); r.setTop(r.top() + w->height()); break;
          // QRect::bottom() is top + height - 1, hence the +1: with bottom 199 and height 20 the
          // control starts at y 180.
          case alBottom: w->setGeometry(r.left(), r.bottom() + 1 - w->height(), r.width(), w->height()); r.setBottom(r.bottom() - w->height()); break;
          case alLeft: w->setGeometry(r.left(), r.top(), w->width(), r.height()); r.setLeft(r.left() + w->width()); break;
          case alRight: w->setGeometry(r.right() + 1 - w->width(), r.top(), w->width(), r.height()); r.setRight(r.right() - w->width()); break;
          // r is not reduced here, so several client controls share the same rectangle. max(0)
          // covers earlier slices that use up more than the parent.
          case alClient: w->setGeometry(r.left(), r.top(), std::max(0, r.width()), std::max(0, r.height())); break;
          default: break;
        }
      }
    }
    // Anchoring applies only to unaligned controls, and a negative recorded distance skips that
    // side. Example: parent 400 wide, anchorRight_ 10, left 50, akLeft also set: width becomes
    // 340.
    for (TControlBase* c : kids) {
      if (c->align_ != alNone) continue;
      QWidget* w = c->Widget();
      QRect g = w->geometry();
      if ((c->anchors_ & akRight) && c->anchorRight_ >= 0) {
        int right = pw->width() - c->anchorRight_;
        if (c->anchors_ & akLeft) g.setWidth(std::max(0, right - g.left()));
        else g.moveLeft(right - g.width());
      }
      if ((c->anchors_ & akBottom) && c->anchorBottom_ >= 0) {
        int bottom = pw->height() - c->anchorBottom_;
        if (c->anchors_ & akTop) g.setHeight(std::max(0, bottom - g.top()));
        else g.moveTop(bottom - g.height());
      }
      // setGeometry is called only when something actually moved.
      if (g != w->geometry()) w->setGeometry(g);
    }
  }
};

void TControlBase::Realign() { AlignLayout::Run(this); }

// The anchor distances come from the requested w and h before clamping, and they are recorded only
// when there is a parent widget. For an aligned control, the realign that follows may replace
// these bounds.
void TControlBase::SetBounds(int l, int t, int w, int h) {
  QWidget* wd = Widget();
  wd->setGeometry(l, t, std::max(0, w), std::max(0, h));
  if (QWidget* p = wd->parentWidget()) {
    anchorRight_ = p->width() - (l + w);
    anchorBottom_ = p->height() - (t + h);
  }
  if (align_ != alNone)
    if (auto* pc = ParentControl()) pc->Realign();
}

// The parent realigns even for alNone. The control then keeps its last docked geometry.
void TControlBase::SetAlign(TAlign a) {
  align_ = a;
  if (auto* pc = ParentControl()) pc->Realign();
}

// Nothing moves until the parent's next Realign.
void TControlBase::SetAnchors(TAnchors a) { anchors_ = a; }

// visible_ is the flag the layout checks. Hiding an unaligned control triggers no realign.
void TControlBase::SetVisible(bool v) {
  visible_ = v;
  Widget()->setVisible(v);
  if (align_ != alNone)
    if (auto* pc = ParentControl()) pc->Realign();
}

void TControlBase::SetHint(const AnsiString& h) {
  hint_ = h;
  Widget()->setToolTip(ToQText(h));
}

// clDefault and clNone install a fresh default palette, which also drops any text colour ApplyFont
// had set. Otherwise both Window and Base are set, so containers and input fields alike show the
// colour.
void TControlBase::SetColor(TColor c) {
  color_ = c;
  QWidget* w = Widget();
  if (c == clDefault || c == clNone) {
    w->setPalette(QPalette());
    w->setAutoFillBackground(false);
  } else {
    QPalette p = w->palette();
    QColor q = TColorToQColor(c);
    p.setColor(QPalette::Window, q);
    p.setColor(QPalette::Base, q);
    w->setPalette(p);
    w->setAutoFillBackground(true);
  }
  w->update();
}

void TControlBase::SetFont(const TFont& f) {
  font_ = f;
  ApplyFont();
}

// The font colour goes into WindowText, Text and ButtonText so labels, edits and buttons all
// follow it. clDefault and clWindowText leave the palette unchanged.
void TControlBase::ApplyFont() {
  QWidget* w = Widget();
  w->setFont(font_.ToQFont());
  if (font_.Color != clDefault && font_.Color != clWindowText) {
    QPalette p = w->palette();
    QColor q = TColorToQColor(font_.Color);
    p.setColor(QPalette::WindowText, q);
    p.setColor(QPalette::Text, q);
    p.setColor(QPalette::ButtonText, q);
    w->setPalette(p);
  }
  w->update();
}

// The window is activated as well, so the focus takes effect even when the window is in the
// background.
void TControlBase::SetFocus() {
  QWidget* w = Widget();
  w->setFocus(Qt::OtherFocusReason);
  if (QWidget* win = w->window()) win->activateWindow();
}

// True when focus is on this widget, or on a descendant in the same window that is a plain Qt
// widget. A child control holding focus does not count as focus on this one.
bool TControlBase::Focused() const {
  const QWidget* w = Widget();
  const QWidget* f = QApplication::focusWidget();
  return f && (f == w || w->isAncestorOf(f)) && f->window() == w->window() &&
         (f == w || !dynamic_cast<const TControlBase*>(f));
}

// Plain Qt widgets in between are skipped. ParentForm, unlike this, starts at the widget itself,
// so a form finds itself.
TControlBase* TControlBase::ParentControl() const {
  for (QWidget* p = Widget()->parentWidget(); p; p = p->parentWidget())
    if (auto* c = dynamic_cast<TControlBase*>(p)) return c;
  return nullptr;
}

TForm* TControlBase::ParentForm() const {
  for (QWidget* p = const_cast<QWidget*>(Widget()); p; p = p->parentWidget())
    if (auto* f = dynamic_cast<TForm*>(p)) return f;
  return nullptr;
}

// Every button other than right and middle reports as mbLeft.
static TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

void DispatchControlEvent(TControlBase* c, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(e);
      // pressed_ tracks a left press begun on this control. A click needs it still set at the left
      // release.
      if (me->button() == Qt::LeftButton) c->pressed_ = true;
      if (c->OnMouseDown) {
        QPoint p = me->position().toPoint();
        c->OnMouseDown(c, ButtonOf(me->button()), ShiftStateOf(me->modifiers(), me->buttons()), p.x(), p.y());
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      QPoint p = me->position().toPoint();
      if (c->OnMouseUp) {
        // The QPointer turns null if the handler destroys the widget, and c must not be touched
        // after that.
        QPointer<QWidget> alive(c->Widget());
        c->OnMouseUp(c, ButtonOf(me->button()), ShiftStateOf(me->modifiers(), me->buttons()), p.x(), p.y());
        if (!alive) break;  // the handler freed the control
      }
      bool wasPressed = c->pressed_;
      if (me->button() == Qt::LeftButton) c->pressed_ = false;
      // p is in widget coordinates, so dragging off the control before releasing cancels the
      // click.
      if (c->clickFromMouse_ && me->button() == Qt::LeftButton && wasPressed && c->Widget()->rect().contains(p))
        c->Click();
      break;
    }
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) c->DblClick();
      break;
    case QEvent::MouseMove:
      if (c->OnMouseMove) {
        auto* me = static_cast<QMouseEvent*>(e);
        QPoint p = me->position().toPoint();
        c->OnMouseMove(c, ShiftStateOf(me->modifiers(), me->buttons()), p.x(), p.y());
      }
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut: {
      // OnEnter and OnExit tell of the focus moving between controls. Another window becoming active
      // (and this one again) or a menu opened and closed takes it only for a while: the control that
      // had it is neither left nor entered. The first activation of a window enters its control.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
      const bool forAWhile = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
      // Records the last control entered in each window; QPointer clears itself if that widget is
      // deleted.
      static std::unordered_map<const QWidget*, QPointer<QWidget>> entered;  // per window
      QPointer<QWidget>& in = entered[c->Widget()->window()];
      if (e->type() == QEvent::FocusIn) {
        // Example: switching to another application and back sends a FocusOut and a FocusIn with
        // ActiveWindowFocusReason. The FocusOut is ignored, and the FocusIn finds this widget
        // already entered, so neither OnExit nor OnEnter fires. On the first activation, in is
        // still null, so DoEnter runs.
        if (forAWhile && in == c->Widget()) break;
        in = c->Widget();
        c->DoEnter();
      } else if (!forAWhile) {
        if (in == c->Widget()) in = nullptr;
        c->DoExit();
      }
      break;
    }
    default: break;
  }
}

// ---- TCustomControl ----

TCustomControl::TCustomControl(TComponent* Owner, QWidget* Parent) : TControlT<QWidget>(Owner, Parent) {
  // Qt skips erasing the background, which is safe because paintEvent covers every pixel with the
  // image.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QImage TCustomControl::PaintToImage() {
  // The minimum of 1x1 keeps a zero-sized control from producing a null image. The background is
  // filled first, so Paint draws over the control's colour, or clBtnFace by default.
  QImage img(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  TColor bg = Color() == clDefault ? clBtnFace : Color();
  img.fill(TColorToQColor(bg));
  canvas_.SetTarget(&img);
  {
    // The canvas lets go of the image before it is returned, and when Paint throws.
    struct Detach {
      TCanvas& c;
      ~Detach() { c.SetTarget(nullptr); }
    } detach{canvas_};
    // The control's font is copied into the canvas on each paint, so font changes show at the next
    // repaint.
    canvas_.Font() = Font();
    Paint();
  }
  return img;
}

void TCustomControl::paintEvent(QPaintEvent*) {
  QImage img = PaintToImage();
  QPainter p(this);
  p.drawImage(0, 0, img);
}
