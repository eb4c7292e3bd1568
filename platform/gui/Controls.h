// Controls: the common base of every visual control (geometry, alignment, fonts, colours, events).
#pragma once

#include "platform/Classes.h"
#include "platform/gui/Canvas.h"
#include "platform/Messages.h"

#include <QWidget>

#include <functional>

class TForm;
class THeldNotices;

using TShiftState = unsigned;  // a set of the bits below
constexpr TShiftState ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64;

enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
using TAnchors = unsigned;
constexpr TAnchors akLeft = 1, akTop = 2, akRight = 4, akBottom = 8;

// Virtual key codes of the class library for the keys the tools use.
constexpr WORD VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
               VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22,
               VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25, VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28,
               VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F1 = 0x70, VK_F2 = 0x71, VK_F3 = 0x72, VK_F4 = 0x73,
               VK_F5 = 0x74, VK_F6 = 0x75, VK_F7 = 0x76, VK_F8 = 0x77, VK_F9 = 0x78, VK_F10 = 0x79,
               VK_F11 = 0x7A, VK_F12 = 0x7B;

// Key characters are Unicode code points (Enter is 13, the "not" sign is 0xAC); 0 swallows the key.
using TKeyChar = char32_t;
using TKeyEvent = std::function<void(TObject* Sender, WORD& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, TKeyChar& Key)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TContextPopupEvent = std::function<void(TObject* Sender, TPoint MousePos, bool& Handled)>;

// Maps a Qt key to the class library's virtual key code (0 when it has none).
WORD VirtualKeyOf(int qtKey);
// Maps a virtual key code back to a Qt key (0 when unknown).
int QtKeyOf(WORD vk);
TShiftState ShiftStateOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton);

// State and events shared by every control, whatever Qt widget it is made of.
class TControlBase : public TComponent {
public:
  explicit TControlBase(TComponent* Owner) : TComponent(Owner) { SetOwnedByParent(); }
  virtual QWidget* Widget() = 0;
  const QWidget* Widget() const { return const_cast<TControlBase*>(this)->Widget(); }

  // Geometry relative to the parent's client area; a window's is that of its outer frame on the
  // screen (title bar and borders included), its client size that of the area inside.
  int Left() const { return Widget()->x(); }
  int Top() const { return Widget()->y(); }
  int Width() const { return Widget()->isWindow() ? Widget()->frameGeometry().width() : Widget()->width(); }
  int Height() const { return Widget()->isWindow() ? Widget()->frameGeometry().height() : Widget()->height(); }
  int ClientWidth() const { return Widget()->width(); }
  int ClientHeight() const { return Widget()->height(); }
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  virtual void SetBounds(int l, int t, int w, int h);
  TRect BoundsRect() const { return Rect(Left(), Top(), Left() + Width(), Top() + Height()); }
  TRect ClientRect() const { return Rect(0, 0, Width(), Height()); }

  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors a);

  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return Widget()->isEnabled(); }
  void SetEnabled(bool v) { Widget()->setEnabled(v); }
  AnsiString Hint() const { return hint_; }
  void SetHint(const AnsiString& h);
  bool ShowHint = true;
  // The whole text of a control that shows only part of it at its size, else empty: its tooltip
  // then shows the text whole.
  virtual QString CutText() { return {}; }
  int TabOrder = 0;

  TColor Color() const { return color_; }
  virtual void SetColor(TColor c);
  TFont& Font() { return font_; }
  virtual void SetFont(const TFont& f);
  void ApplyFont();  // after changing Font() in place

  void SetFocus();
  bool Focused() const;
  bool CanFocus() const { return Widget()->isVisible() && Widget()->isEnabled(); }
  void Invalidate() { Widget()->update(); }
  void Repaint() { Widget()->repaint(); }
  void Refresh() { Widget()->repaint(); }
  void Update() { Widget()->repaint(); }
  void BringToFront() { Widget()->raise(); }

  // The control's own text (caption of a label, button or panel; text of an edit).
  virtual AnsiString Caption() const { return caption_; }
  virtual void SetCaption(const AnsiString& c) { caption_ = c; Widget()->update(); }
  AnsiString Text() const { return Caption(); }
  void SetText(const AnsiString& t) { SetCaption(t); }

  // The form this control lives on (nullptr while unparented).
  TForm* ParentForm() const;
  TControlBase* ParentControl() const;

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;
  TNotifyEvent OnResize;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TContextPopupEvent OnContextPopup;

  // Event dispatch used by the application's central event routing; overridable by controls.
  virtual void KeyDown(WORD& Key, TShiftState Shift) { if (OnKeyDown) OnKeyDown(this, Key, Shift); }
  virtual void KeyUp(WORD& Key, TShiftState Shift) { if (OnKeyUp) OnKeyUp(this, Key, Shift); }
  virtual void KeyPress(TKeyChar& Key) { if (OnKeyPress) OnKeyPress(this, Key); }
  virtual void Click() { if (OnClick) OnClick(this); }
  virtual void DblClick() { if (OnDblClick) OnDblClick(this); }
  virtual void DoEnter() { if (OnEnter) OnEnter(this); }
  virtual void DoExit() { if (OnExit) OnExit(this); }
  // Keys that the focused control left alone, offered by the form to each of its controls: Enter and
  // Escape (dialog keys) and typed characters (accelerators). True when the control acted on the key.
  virtual bool DialogKey(WORD Key, TShiftState Shift) { return false; }
  virtual bool DialogChar(TKeyChar Key) { return false; }
  // Re-lays out aligned and anchored children after this control's size changed.
  void Realign();
  // The notifications the control holds while its widget is busy with a change (none for most);
  // the application holds them too while the control's own menu (Cut, Paste, Undo ...) acts.
  virtual THeldNotices* HeldNotices() { return nullptr; }

protected:
  // Whether the control reports a click itself from mouse press/release (labels, panels, custom
  // controls) rather than from its widget's own signal (buttons, check boxes).
  bool clickFromMouse_ = true;
  friend class TApplication;
  friend void DispatchControlEvent(TControlBase*, QEvent*);

private:
  friend struct AlignLayout;
  TAlign align_ = alNone;
  TAnchors anchors_ = akLeft | akTop;
  bool visible_ = true;
  AnsiString hint_;
  AnsiString caption_;
  TColor color_ = clDefault;
  TFont font_;
  // Anchor bookkeeping: the gaps to the parent's right and bottom edges when last placed.
  int anchorRight_ = -1, anchorBottom_ = -1;
  bool pressed_ = false;
};

// A control made of the Qt widget class Base.
template <class Base>
class TControlT : public Base, public TControlBase {
public:
  TControlT(TComponent* Owner, QWidget* Parent) : Base(Parent), TControlBase(Owner) {}
  QWidget* Widget() override { return this; }

protected:
  void resizeEvent(QResizeEvent* e) override {
    Base::resizeEvent(e);
    Realign();
    if (OnResize) OnResize(this);
  }
};

// Routes a Qt event of a control's widget to the control's events (mouse, focus, context menu).
void DispatchControlEvent(TControlBase* c, QEvent* e);

// A control that paints itself through a canvas: override Paint().
class TCustomControl : public TControlT<QWidget> {
public:
  TCustomControl(TComponent* Owner, QWidget* Parent);
  TCanvas* Canvas() { return &canvas_; }
  virtual void Paint() {}
  // Renders the control into an image of its size (what a paint shows), for tests and capture.
  QImage PaintToImage();

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  TCanvas canvas_;
};

using TGraphicControl = TCustomControl;

// A new control of class T owned by owner on the parent widget, with its name and bounds.
template <class T>
T* MakeControl(TComponent* owner, QWidget* parent, const char* name, int l, int t, int w, int h) {
  T* c = new T(owner, parent);
  c->Name = name;
  c->SetBounds(l, t, w, h);
  return c;
}
