// TzcEmbeddedButtonProps: the properties a framed control hands on to the button embedded in it.
#pragma once

#include "platform/gui/Graphics.h"

// Btn is the embedded button's class (it has Frame, Color, ShadowColor and HighLightColor). Setters
// compare with the button's value, set it and repaint the frame; ButtonFlat is handed to the button
// when the frame is painted.
template <class Btn>
class TzcEmbeddedButtonProps {
public:
  virtual ~TzcEmbeddedButtonProps() = default;
  bool ButtonFlat() const { return buttonFlat_; }
  void SetButtonFlat(bool v) {
    buttonFlat_ = v;
    PaintFrame();
  }
  bool ButtonFrame() const { return Button_()->Frame(); }
  void SetButtonFrame(bool v) { Hand(v, &Btn::Frame, &Btn::SetFrame); }
  TColor ButtonColor() const { return Button_()->Color(); }
  void SetButtonColor(TColor v) { Hand(v, &Btn::Color, &Btn::SetColor); }
  TColor ButtonShadowColor() const { return Button_()->ShadowColor(); }
  void SetButtonShadowColor(TColor v) { Hand(v, &Btn::ShadowColor, &Btn::SetShadowColor); }
  TColor ButtonHighLightColor() const { return Button_()->HighLightColor(); }
  void SetButtonHighLightColor(TColor v) { Hand(v, &Btn::HighLightColor, &Btn::SetHighLightColor); }

  virtual void PaintFrame() = 0;

protected:
  // The embedded button (never null once the control is made).
  virtual Btn* Button_() const = 0;
  bool buttonFlat_ = true;

private:
  template <class T, class Get, class Set>
  void Hand(T v, Get get, Set set) {
    Btn* b = Button_();
    if (v != (b->*get)()) {
      (b->*set)(v);
      PaintFrame();
    }
  }
};
