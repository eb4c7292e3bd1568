// TzcSpinBtn (the up/down button pair with auto-repeat) and TzcSpinEdit (the framed integer entry field).
#pragma once

#include "controls/EmbeddedButton.h"
#include "controls/FramedEdit.h"
#include "platform/gui/StdCtrls.h"

#include <cstdint>

using TzcSpinSpeed = int;       // 50..2500 ms between repeated steps
using TzcSpinWaitRepeat = int;  // 0..10 ticks before repeating starts

// A window-less pair of buttons, up above down, that draws both halves itself. Holding a half down
// repeats its click on a timer after WaitRepeat ticks; the pressed look follows the pointer.
class TzcSpinBtn : public TGraphicControl {
public:
  TzcSpinBtn(TComponent* Owner, QWidget* Parent);
  ~TzcSpinBtn() override;

  bool Frame() const { return frame_; }
  void SetFrame(bool v);
  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  bool UseRepeat() const { return useRepeat_; }
  void SetUseRepeat(bool v) { useRepeat_ = v; }
  TzcSpinWaitRepeat WaitRepeat() const { return waitRepeat_; }
  void SetWaitRepeat(TzcSpinWaitRepeat v);
  TzcSpinSpeed SpinSpeed() const { return spinSpeed_; }
  void SetSpinSpeed(TzcSpinSpeed v);
  TColor HighLightColor() const { return highLightColor_; }
  void SetHighLightColor(TColor v);
  TColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(TColor v);
  TColor GlyphColor() const { return glyphColor_; }
  void SetGlyphColor(TColor v) { glyphColor_ = v; update(); }
  TColor GlyphDisableColor() const { return glyphDisableColor_; }
  void SetGlyphDisableColor(TColor v) { glyphDisableColor_ = v; update(); }
  void SetColor(TColor c) override;

  TNotifyEvent OnUpClick;
  TNotifyEvent OnDownClick;
  TNotifyEvent OnPaint;

  void SetBounds(int l, int t, int w, int h) override;
  void Paint() override;
  void Click() override;
  // Left-button handling in client coordinates (also driven by the widget's mouse events).
  void MouseDown(TMouseButton button, int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(TMouseButton button, int x, int y);
  // One tick of the repeat timer; the timer calls it every SpinSpeed ms while a half is held.
  void TimerTick();
  TTimer* RepeatTimer() { return timer_; }

  bool UpPressed() const { return upPressed_; }
  bool DownPressed() const { return downPressed_; }
  bool Pressing() const { return pressing_; }
  // The size of the arrows (-1 or less: none drawn) and the row where the halves meet.
  int ArrowSize() const { return arrow_; }
  int Split() const { return half_; }

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void Geometry();
  // Ends a press: the timer stops and both halves show released.
  void Release();
  bool frame_ = true, flat_ = false, hover_ = false, useRepeat_ = true;
  int counter_ = 0;
  TzcSpinWaitRepeat waitRepeat_ = 2;
  TzcSpinSpeed spinSpeed_ = 250;
  int upHeight_ = 0, downHeight_ = 0;
  bool upPressed_ = false, downPressed_ = false;
  int half_ = 0, arrow_ = 0;
  TColor highLightColor_ = clBtnHighlight, shadowColor_ = clBtnShadow;
  bool pressing_ = false;
  int arrowTop_ = 0;
  TColor glyphColor_ = clBtnText, glyphDisableColor_ = clGrayText;
  bool trackUp_ = false, trackDown_ = false;
  TTimer* timer_;
};

// The framed edit with a spin button pair at its right end; arrow keys and the buttons call UpClick
// and DownClick, and IsValidChar filters typed characters.
class TzcCustomSpinEdit : public TzcCustomEdit, public TzcEmbeddedButtonProps<TzcSpinBtn> {
public:
  TzcCustomSpinEdit(TComponent* Owner, QWidget* Parent);
  ~TzcCustomSpinEdit() override;

  TzcSpinBtn* Button() { return button_; }
  TzcSpinSpeed SpinSpeed() const { return button_->SpinSpeed(); }
  void SetSpinSpeed(TzcSpinSpeed v) { button_->SetSpinSpeed(v); }
  TzcSpinWaitRepeat WaitRepeat() const { return button_->WaitRepeat(); }
  void SetWaitRepeat(TzcSpinWaitRepeat v) { button_->SetWaitRepeat(v); }
  bool UseRepeat() const { return button_->UseRepeat(); }
  void SetUseRepeat(bool v) { button_->SetUseRepeat(v); }

  void PaintFrame() override;
  void UpdateLayout() override;
  void SetBounds(int l, int t, int w, int h) override;
  virtual void UpClick(TObject* Sender) {}
  virtual void DownClick(TObject* Sender) {}
  virtual bool IsValidChar(TKeyChar Key) { return true; }

  void KeyDown(WORD& Key, TShiftState Shift) override;
  void KeyPress(TKeyChar& Key) override;

protected:
  void resizeEvent(QResizeEvent* e) override;
  TzcSpinBtn* Button_() const override { return button_; }

private:
  TzcSpinBtn* button_;
  bool inLayout_ = false;
};

// The integer spin edit: Value within MinValue..MaxValue (no limits when they are equal), stepped
// by Increment; only digits and the minus sign can be typed.
class TzcSpinEdit : public TzcCustomSpinEdit {
public:
  TzcSpinEdit(TComponent* Owner, QWidget* Parent);

  int MinValue() const { return minValue_; }
  void SetMinValue(int v) { minValue_ = v; }
  int MaxValue() const { return maxValue_; }
  void SetMaxValue(int v) { maxValue_ = v; }
  int Increment() const { return increment_; }
  void SetIncrement(int v) { increment_ = v; }
  bool EditorEnabled() const { return editorEnabled_; }
  void SetEditorEnabled(bool v);
  // The text as an integer; MinValue when it is not one.
  int Value() const;
  void SetValue(int v);
  // v kept within the limits (unchanged when MinValue equals MaxValue).
  int CheckValue(long long v) const;
  bool AutoSelect = true;

  void UpClick(TObject* Sender) override;
  void DownClick(TObject* Sender) override;
  bool IsValidChar(TKeyChar Key) override;
  // Leaving the field: a text that is out of the limits or not a number becomes the value it reads as.
  void CorrectText();

protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

private:
  // Pasting and cutting are allowed only while the text may be edited.
  bool MayPaste() const { return editorEnabled_ && !ReadOnly(); }
  int minValue_ = 0, maxValue_ = 0, increment_ = 1;
  bool editorEnabled_ = true;
};
