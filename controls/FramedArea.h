// TzcFramedArea: a scrolling control (memo, list box) with the family's 3-pixel frame and inner scroll bars.
#pragma once

#include "controls/EditFrame.h"

#include <QEvent>
#include <QFrame>
#include <QImage>
#include <QRegion>

class TComponent;

template <class Base>
class TzcFramedArea : public Base, public TzcFramed {
public:
  TzcFramedArea(TComponent* Owner, QWidget* Parent) : Base(Owner, Parent) {
    // A plain box as wide as the border keeps the viewport and the scroll bars inside it; the frame
    // is painted over the box.
    this->setFrameStyle(QFrame::Box | QFrame::Plain);
    this->setLineWidth(zcFrameBorder);
    this->setAttribute(Qt::WA_Hover, true);
  }

  bool Active() const override { return mouseInside_ || this->hasFocus(); }
  void PaintFrame() override { this->update(); }
  void SetColor(TColor c) override {
    Base::SetColor(c);
    PaintFrame();
  }
  // The frame as painted now, drawn alone into an image of the control's size.
  QImage FrameImage() {
    return FrameImageOf(this->width(), this->height(), this->Color(), [this](TCanvas* c) { PaintExtra(c); });
  }

protected:
  // Area besides the border that the frame painting covers, and what is painted there first.
  virtual QRegion ExtraArea() const { return QRegion(); }
  virtual void PaintExtra(TCanvas*) {}

  bool event(QEvent* e) override {
    const bool r = Base::event(e);
    if (e->type() == QEvent::Paint)
      DrawFrameOn(this, this->Color(), ExtraArea(), [this](TCanvas* c) { PaintExtra(c); });
    return r;
  }
  void focusInEvent(QFocusEvent* e) override {
    Base::focusInEvent(e);
    PaintFrame();
  }
  void focusOutEvent(QFocusEvent* e) override {
    Base::focusOutEvent(e);
    PaintFrame();
  }
  void enterEvent(QEnterEvent* e) override {
    Base::enterEvent(e);
    MouseEnter();
  }
  void leaveEvent(QEvent* e) override {
    Base::leaveEvent(e);
    MouseLeave();
  }
};
