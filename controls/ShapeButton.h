// TzcShapeColorBtn and TzcShapeGradBtn: push buttons whose window is cut to one of thirty shapes.
#pragma once

#include "controls/GradientButton.h"
#include "controls/PushButton.h"

#include <QRegion>

#include <functional>
#include <vector>

// The caption rectangle of a shaped button; every change is reported through OnChange.
class TzcTextSize : public TObject {
public:
  int Width() const { return width_; }
  void SetWidth(int v) { width_ = v; Changed(); }
  int Height() const { return height_; }
  void SetHeight(int v) { height_ = v; Changed(); }
  int Top() const { return top_; }
  void SetTop(int v) { top_ = v; Changed(); }
  int Left() const { return left_; }
  void SetLeft(int v) { left_ = v; Changed(); }
  TNotifyEvent OnChange;

private:
  void Changed() { if (OnChange) OnChange(this); }
  int width_ = 0, height_ = 0, top_ = 0, left_ = 0;
};

// Looks of the focused or default shaped button: bold caption or as set.
enum TzcFanceDefLook { dlfBold, dlfNone };

// The shapes: sb000 to sb360 name the triangles by the direction they point (degrees clockwise from up).
enum sbType {
  sbRectangle, sbUpTriangle, sbDnTriangle, sbLTriangle, sbRTriangle, sbTLTriangle, sbTRTriangle, sbBLTriangle,
  sbBRTriangle, sbPlus, sbMinus, sbCircle, sbUpTrapezoid, sbDnTrapezoid, sbLTrapezoid, sbRTrapezoid, sbOwnerDraw,
  sbUpLTriangle, sbUpRTriangle, sbDnRTriangle, sbDnLTriangle, sb000, sb045, sb090, sb135, sb180, sb225, sb270,
  sb315, sb360
};
constexpr int sbTypeCount = sb360 + 1;

// The owner's region for sbOwnerDraw: set Region (left empty, the button is a rectangle).
using TsbGetRegEvent = std::function<void(TObject* Sender, QRegion& Region, int Width, int Height)>;
// The owner paints the whole button for sbOwnerDraw.
using TsbShapeDrawEvent = std::function<void(TObject* Sender, TCanvas* Canvas, bool Down, int Width, int Height,
                                             TColor Shadow, TColor Highlight)>;

// The area of a shape on a W x H button (the owner's region, when one is given for sbOwnerDraw, limited
// to the button; an empty one, or one wholly outside, gives the rectangle).
QRegion ShapeRegion(sbType shape, int W, int H, const QRegion* ownerRegion = nullptr);

// One line of a shaped button's 3D edge: drawn in the shadow colour, the light colour (highlight, black
// while down) or the dark colour (black, highlight while down); the last point is not drawn.
struct TzEdgeStroke {
  enum Pen { Shadow, Light, Dark } pen;
  std::vector<TPoint> points;
};
// The edge of every shape but the circle; W1 and H1 are the button's width and height less one.
std::vector<TzEdgeStroke> ShapeEdge(sbType shape, int W1, int H1);

// A push button cut to its Shape; presses and clicks count only on the shape, the 3D edge follows its
// outline and the caption sits in TextSize.
class TzcShapeColorBtn : public TzPushButton {
public:
  TzcShapeColorBtn(TComponent* Owner, QWidget* Parent);
  ~TzcShapeColorBtn() override;

  TzcTextSize* TextSize() { return &textSize_; }
  void SetTextSize(const TzcTextSize* t);
  TzcFanceDefLook DefaultLook() const { return defaultLook_; }
  void SetDefaultLook(TzcFanceDefLook v);
  sbType Shape() const { return shape_; }
  void SetShape(sbType v);
  TsbGetRegEvent OnGetRegion;
  TsbShapeDrawEvent OnOwnerDraw;

  TColor FaceColor() const override { return Color() == clDefault ? clBtnFace : Color(); }
  // The button's shape at its current size (what the window is cut to).
  QRegion Region() const { return region_; }
  // Whether (x, y) lies on the shape.
  bool HitTest(int x, int y) const { return region_.contains(QPoint(x, y)); }

  void Paint() override;
  void MouseUp(TMouseButton button, int x, int y) override;
  // Makes the region of the shape for a W x H button and cuts the window to it.
  virtual void MakeRegion(int W, int H);
  // The face inside the edge: the caption here.
  virtual void DrawFace(TCanvas* c);

protected:
  bool SameKind(const TControlBase* c) const override;
  bool Inside(int x, int y) const override { return HitTest(x, y); }
  void resizeEvent(QResizeEvent* e) override;

private:
  void DrawEdge(TCanvas* c);
  TzcTextSize textSize_;
  TzcFanceDefLook defaultLook_ = dlfBold;
  sbType shape_ = sbRectangle;
  QRegion region_;
  bool maskPending_ = false;
};

// A shaped button with the gradient face of the gradient button.
class TzcShapeGradBtn : public TzGradientFace<TzcShapeColorBtn> {
public:
  TzcShapeGradBtn(TComponent* Owner, QWidget* Parent) : TzGradientFace(Owner, Parent) {}
  // The gradient, then the caption.
  void DrawFace(TCanvas* c) override;
};
