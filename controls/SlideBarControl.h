// TzSlideBar: a slider with a sunken or raised track, optional ticks and a thumb of sixteen styles.
#pragma once

#include "controls/SlideThumbs.h"
#include "platform/gui/Controls.h"
#include "platform/gui/StdCtrls.h"

#include <functional>

enum TzTickStyle { tsNormal, tsOwnerDraw };
enum TBarTickStyle { ttsLeft, ttsRight, ttsBoth };
enum TOrientation { orVertical, orHorizontal };
enum TBarStyle { bsLowered, bsRaised };
using TBarTick = int;  // 1..2147483647
using TsSlideTickOwnerDraw =
    std::function<void(TObject* Sender, TCanvas* Canvas, int X, int Y, bool Left, int TickNum)>;

class TzSlideBar : public TCustomControl {
public:
  TzSlideBar(TComponent* Owner, QWidget* Parent);
  ~TzSlideBar() override;

  int Min() const { return min_; }
  void SetMin(int v);
  int Max() const { return max_; }
  void SetMax(int v);
  int Value() const { return value_; }
  // The current value changes nothing. A value outside Min..Max is not stored, but like a stored one
  // it repaints and fires OnChange, then OnMinimum or OnMaximum when Value is at that end.
  void SetValue(int v);
  TOrientation Orientation() const { return orientation_; }
  void SetOrientation(TOrientation o);
  TBarStyle Style() const { return style_; }
  void SetStyle(TBarStyle s);
  int Thickness() const { return thickness_; }
  void SetThickness(int v);  // 1..10
  TThumbStyle ThumbStyle() const { return thumbStyle_; }
  void SetThumbStyle(TThumbStyle s);
  // The thumb's face colour.
  void SetColor(TColor c) override;
  bool SteelLook() const { return steelLook_; }
  void SetSteelLook(bool v);
  bool Ticks() const { return ticks_; }
  void SetTicks(bool v);
  TBarTickStyle TickWhere() const { return tickWhere_; }
  void SetTickWhere(TBarTickStyle w);
  int TickSpace() const { return tickSpace_; }
  void SetTickSpace(int v);
  int TickSize() const { return tickSize_; }
  void SetTickSize(int v);
  TzTickStyle TickStyle() const { return tickStyle_; }
  void SetTickStyle(TzTickStyle s);
  // Value step between ticks; below 1 no ticks are drawn.
  TBarTick StepPerTick() const { return stepPerTick_; }
  void SetStepPerTick(TBarTick v);
  TColor FocusColor() const { return focusColor_; }
  void SetFocusColor(TColor c);
  TColor NonFocusColor() const { return nonFocusColor_; }
  void SetNonFocusColor(TColor c);
  TStringList* Labels() { return &labels_; }
  void SetLabels(const TStrings& l) { labels_.Assign(l); }
  bool JumpToMouse = true;
  bool AutoFocus = false;

  TNotifyEvent OnChange;
  TNotifyEvent OnMinimum;
  TNotifyEvent OnMaximum;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TMouseEvent OnMouseUpTwo;
  TsSlideTickOwnerDraw OnOwnerDraw;

  void Paint() override;
  virtual int ValueFromPoint(int X, int Y) const;
  virtual bool IsVertical() const { return orientation_ == orVertical; }
  virtual void UpdateThumbRect();
  virtual void SetTopLeftPen(TCanvas* c) const;
  virtual void SetBottomRightPen(TCanvas* c) const;
  TRect ThumbRect() const { return thumbRect_; }
  const TBitmap& ThumbImage() const { return thumb_; }
  const TBitmap& ThumbMask() const { return thumbMask_; }

  // The orientation follows the shape: horizontal when at least as wide as high.
  void SetBounds(int l, int t, int w, int h) override;
  void KeyDown(WORD& Key, TShiftState Shift) override;
  // Mouse handling in client coordinates (also driven by the widget's mouse events).
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  void MouseMove(TShiftState shift, int x, int y);
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y);

protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void DrawTicks(TCanvas* c, int r, int q, int p, int b);
  bool moved_ = false;
  TzTickStyle tickStyle_ = tsNormal;
  bool steelLook_ = false;
  bool ticks_ = true;
  TBarTickStyle tickWhere_ = ttsBoth;
  int tickSpace_ = 3;
  int tickSize_ = 4;
  TBarTick stepPerTick_ = 1;
  TColor focusColor_ = clActiveCaption;
  TColor nonFocusColor_ = clBtnFace;
  TStringList labels_;
  int max_ = 10, min_ = 0, value_ = 0;
  TOrientation orientation_ = orHorizontal;
  TBarStyle style_ = bsLowered;
  int thickness_ = 2;
  TThumbStyle thumbStyle_ = tsVertHigh;
  TBitmap thumb_, thumbMask_;
  int pressCoordinate_ = 0;
  int thumbHalfWidth_ = 0, thumbHalfHeight_ = 0;
  TRect thumbRect_;
  bool dragging_ = false;
  bool building_ = true;
};
