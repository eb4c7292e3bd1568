// TzGradientFace: the gradient properties shared by the gradient button and the shaped gradient button.
#pragma once

#include "controls/Gradient.h"

#include <QEvent>

// Adds to a colour button a face running from Color to EndColor in Bands steps of FillType.
template <class Base>
class TzGradientFace : public Base {
public:
  TzGradientFace(TComponent* Owner, QWidget* Parent) : Base(Owner, Parent) { SetupGradient(); }

  gradType FillType() const { return fillType_; }
  void SetFillType(gradType v) {
    fillType_ = v;
    SetupGradient();
    this->update();
  }
  TColor EndColor() const { return endColor_; }
  void SetEndColor(TColor v) {
    endColor_ = v;
    SetupGradient();
    this->update();
  }
  void SetColor(TColor c) override {
    Base::SetColor(c);
    SetupGradient();
    this->update();
  }
  int Bands() const { return bands_; }
  void SetBands(int v) {
    bands_ = v;
    this->update();
  }
  const TzGradient& Gradient() const { return gradient_; }

  // Takes the start colour and the differences from Color and EndColor.
  virtual void SetupGradient() { gradient_.Setup(this->FaceColor(), endColor_); }

protected:
  void PaintGradient(TCanvas* c) {
    gradient_.Paint(c, this->width(), this->height(), fillType_, bands_, this->Down(), this->FaceColor(), endColor_);
  }
  void changeEvent(QEvent* e) override {
    // System colours follow the palette.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange) SetupGradient();
    Base::changeEvent(e);
  }

private:
  gradType fillType_ = gVert;
  TColor endColor_ = clBtnFace;
  int bands_ = 75;
  TzGradient gradient_;
};
