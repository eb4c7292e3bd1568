// TzPushButton: the focus, keyboard, press and default-button behaviour shared by the windowed colour buttons.
#pragma once

#include "controls/ButtonParts.h"
#include "platform/gui/Controls.h"
#include "platform/gui/StdCtrls.h"

class QShortcut;

// A windowed push button that paints itself: it takes the focus (Tab), is pressed by the left mouse
// button and by Space, clicks on Enter while focused, on Enter in its form while it is the form's
// active button, on Escape while Cancel is set and on its caption's accelerator; a click hands
// ModalResult to the form. The active button is the focused button of the same family, or, while the
// focus is elsewhere, the Default one.
class TzPushButton : public TCustomControl {
public:
  TzPushButton(TComponent* Owner, QWidget* Parent);
  ~TzPushButton() override;

  bool ShowFocus() const { return showFocus_; }
  void SetShowFocus(bool v);
  TAlignment Alignment() const { return format_.Alignment; }
  void SetAlignment(TAlignment v);
  TColor HighLightColor() const { return highLightColor_; }
  void SetHighLightColor(TColor v);
  TColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(TColor v);
  bool MultipleLines() const { return format_.MultipleLines; }
  void SetMultipleLines(bool v);
  bool WordWrap() const { return format_.WordWrap; }
  void SetWordWrap(bool v);
  zbHorzAlign HorzAlign() const { return format_.HorzAlign; }
  void SetHorzAlign(zbHorzAlign v);
  bool Default() const { return default_; }
  void SetDefault(bool v);
  bool Cancel = false;
  int ModalResult = 0;
  void SetColor(TColor c) override;
  AnsiString Caption() const override { return TControlBase::Caption(); }
  void SetCaption(const AnsiString& c) override;

  // The colour the face is painted in.
  virtual TColor FaceColor() const { return Color() == clDefault ? clWindow : Color(); }
  // This button answers Enter in its form.
  bool Active() const { return active_; }
  // The window's default-push-button style.
  bool DefaultStyle() const { return defaultStyle_; }
  bool Down() const { return down_; }
  bool MousePressed() const { return mousePressed_; }
  // The button's last caption drawing, put back when a paint draws the same caption over the same
  // pixels again.
  TzCaptionMemo* CaptionMemo() { return &captionMemo_; }

  TNotifyEvent OnPaint;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  void Click() override;
  virtual void UpdateDefaultStyle(bool IsDefault);
  // The focus moved to `focused` (a control of this button's form, or none).
  virtual void FocusChanged(TControlBase* focused);
  bool DialogKey(WORD Key, TShiftState Shift) override;
  bool DialogChar(TKeyChar Key) override;
  // Space reaches no key handler of the button's users.
  void KeyDown(WORD& Key, TShiftState Shift) override;
  void KeyUp(WORD& Key, TShiftState Shift) override;

  // The left button went down, moved or came up at (x, y) in client coordinates.
  virtual void MouseDown(TMouseButton button, int x, int y);
  virtual void MouseMove(int x, int y);
  virtual void MouseUp(TMouseButton button, int x, int y);

protected:
  // Whether `c` is a button of the same family (the focused one of the family is the active one).
  virtual bool SameKind(const TControlBase* c) const = 0;
  // Whether a press or release at (x, y) is on the button.
  virtual bool Inside(int x, int y) const { return rect().contains(x, y); }
  // The flat look's follow-up after anything that may have moved the button from under the mouse.
  virtual void RefreshMouseInside() {}
  // Tells every button of this button's window that the focus is where it is.
  void AnnounceFocus();
  const TzCaptionFormat& CaptionFormat() const { return format_; }
  // The font for the caption: exactly bold while focused or Default when `bold`, else as set.
  TFont CaptionFont(bool bold) const;
  void SetDown(bool v) { down_ = v; }
  void SetMousePressed(bool v) { mousePressed_ = v; }

  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  // The second press of a double click presses the button as any press does, but its release clicks
  // nothing: a double click is one click and then OnDblClick.
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  // The mouse-enter and mouse-leave notifications; the base fires the events.
  virtual void MouseEnter() { if (OnMouseEnter) OnMouseEnter(this); }
  virtual void MouseLeave() { if (OnMouseLeave) OnMouseLeave(this); }

private:
  bool showFocus_ = true;
  TzCaptionFormat format_;
  TColor highLightColor_ = clBtnHighlight;
  TColor shadowColor_ = clBtnShadow;
  bool default_ = false;
  bool active_ = false;
  bool defaultStyle_ = false;
  bool down_ = false;
  bool mousePressed_ = false;
  bool leftPressed_ = false;  // a left press began on the button (a release on it clicks)
  TzCaptionMemo captionMemo_;
  QShortcut* accel_ = nullptr;
  QMetaObject::Connection focusWatch_;
};
