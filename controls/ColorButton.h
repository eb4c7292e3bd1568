// TzColorBtn and TzGradBtn: windowed push buttons in any colour, the latter with a gradient face.
#pragma once

#include "controls/GradientButton.h"
#include "controls/PushButton.h"

// Looks of the focused or default colour button: bold caption, a black frame, or neither.
enum TzcDefLook { dlBold, dlFrame, dlNone };

// A push button with a 3D edge in two chosen colours, an optional flat look that shows the edge only
// while the mouse is over it, and a freely placed caption.
class TzColorBtn : public TzPushButton {
public:
  TzColorBtn(TComponent* Owner, QWidget* Parent);

  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  // Take the focus when the mouse enters.
  bool AutoFocus = false;
  TzcDefLook DefaultLook() const { return defaultLook_; }
  void SetDefaultLook(TzcDefLook v);
  bool MouseInside() const { return mouseInside_; }

  void Paint() override;
  void Click() override;
  void MouseMove(int x, int y) override;
  // Sets the mouse-inside state from where the cursor is, through the enter and leave handlers (flat
  // buttons only).
  void RefreshMouseInside() override;

protected:
  bool SameKind(const TControlBase* c) const override;
  void MouseEnter() override;
  void MouseLeave() override;
  // The face under the edge and caption; the plain colour here.
  virtual void PaintBackground(TCanvas* c);

private:
  bool flat_ = false;
  bool mouseInside_ = false;
  TzcDefLook defaultLook_ = dlBold;
};

// A colour button whose face runs from Color to EndColor in Bands steps.
class TzGradBtn : public TzGradientFace<TzColorBtn> {
public:
  TzGradBtn(TComponent* Owner, QWidget* Parent) : TzGradientFace(Owner, Parent) {}

protected:
  void PaintBackground(TCanvas* c) override { PaintGradient(c); }
};
