// The shaped colour and gradient buttons: the thirty shapes, their edges, presses on the shape only.
#include "controls/ShapeButton.h"

#include <QMetaObject>
#include <QResizeEvent>

namespace {

// Rounds up for a non-negative a and a positive b. For example, CeilDiv(50, 3) is 17.
int CeilDiv(int a, int b) { return a / b + (a % b != 0 ? 1 : 0); }

QRegion Poly(std::initializer_list<TPoint> pts) { return PolygonRegion(std::vector<TPoint>(pts)); }

// The shape by itself, before it is limited to the button.
QRegion RawShape(sbType shape, int W, int H) {
  // Thirds are rounded up, so three of them can pass the edge: W = 50 gives w3 = 17 and 3 * w3 =
  // 51. ShapeRegion clips the shape back to the button.
  const int w3 = CeilDiv(W, 3), h3 = CeilDiv(H, 3);
  switch (shape) {
    // The apex uses integer halves, so on an odd width it sits left of centre: W = 51 puts it at x
    // = 25.
    case sbUpTriangle: case sb000: case sb360: return Poly({Point(W / 2, 0), Point(0, H), Point(W, H)});
    case sbDnTriangle: case sb180: return Poly({Point(0, 0), Point(W / 2, H), Point(W, 0)});
    case sbLTriangle: case sb270: return Poly({Point(0, H / 2), Point(W, 0), Point(W, H)});
    case sbRTriangle: case sb090: return Poly({Point(0, 0), Point(W, H / 2), Point(0, H)});
    case sbTLTriangle: return Poly({Point(0, H), Point(0, 0), Point(W, 0)});
    case sbTRTriangle: return Poly({Point(0, 0), Point(W, 0), Point(W, H)});
    case sbBLTriangle: return Poly({Point(0, 0), Point(0, H), Point(W, H)});
    case sbBRTriangle: return Poly({Point(W, 0), Point(W, H), Point(0, H)});
    // Each oblique triangle joins one corner to the points a third of the way along the two far
    // sides. For example, sbUpLTriangle on 60 x 60 joins (0,0), (20,60) and (60,20).
    case sbUpLTriangle: case sb315: return Poly({Point(0, 0), Point(W / 3, H), Point(W, H / 3)});
    case sbUpRTriangle: case sb045: return Poly({Point(W, 0), Point(W - W / 3, H), Point(0, H / 3)});
    case sbDnRTriangle: case sb135: return Poly({Point(W, H), Point(0, H - H / 3), Point(W - W / 3, 0)});
    case sbDnLTriangle: case sb225: return Poly({Point(0, H), Point(W / 3, 0), Point(W, H - H / 3)});
    // The cross is made of three bands of w3 and h3. On 50 x 50 the arms span 17 to 34 and the far
    // ends reach 51.
    case sbPlus:
      return Poly({Point(w3, 0), Point(2 * w3, 0), Point(2 * w3, h3), Point(3 * w3, h3), Point(3 * w3, 2 * h3),
                   Point(2 * w3, 2 * h3), Point(2 * w3, 3 * h3), Point(w3, 3 * h3), Point(w3, 2 * h3),
                   Point(0, 2 * h3), Point(0, h3), Point(w3, h3)});
    case sbMinus:
      // The region is the union of a top stub, a bottom stub and the full-width band from h3 to 2
      // * h3, with gaps left between them. With h3 = 17 the stubs end at 13 and start at 37, and
      // the band runs from 17 to 34.
      return Poly({Point(w3, 0), Point(2 * w3, 0), Point(2 * w3, h3 - h3 / 4), Point(w3, h3 - h3 / 4)}) |
             Poly({Point(w3, 3 * h3), Point(2 * w3, 3 * h3), Point(2 * w3, h3 / 4 + 2 * h3 - 1),
                   Point(w3, h3 / 4 + 2 * h3 - 1)}) |
             Poly({Point(0, h3), Point(0, 2 * h3), Point(W, 2 * h3), Point(W, h3)});
    case sbCircle: return EllipticRegion(0, 0, W, H);
    case sbUpTrapezoid: return Poly({Point(w3, 0), Point(2 * w3, 0), Point(W, H), Point(0, H)});
    case sbDnTrapezoid: return Poly({Point(0, 0), Point(W, 0), Point(2 * w3, H), Point(w3, H)});
    case sbLTrapezoid: return Poly({Point(W, 0), Point(W, H), Point(0, 2 * h3), Point(0, h3)});
    case sbRTrapezoid: return Poly({Point(0, 0), Point(0, H), Point(W, 2 * h3), Point(W, h3)});
    // Neither of these has a shape here; both leave the switch for the rectangle below.
    // ShapeRegion substitutes the owner's region for sbOwnerDraw.
    case sbRectangle: case sbOwnerDraw: break;
  }
  return RectRegion(0, 0, W, H);
}

using S = TzEdgeStroke;
S Sh(std::initializer_list<TPoint> p) { return S{S::Shadow, p}; }
S Li(std::initializer_list<TPoint> p) { return S{S::Light, p}; }
S Dk(std::initializer_list<TPoint> p) { return S{S::Dark, p}; }
TPoint P(int x, int y) { return Point(x, y); }

}  // namespace

// The pointer is used only for sbOwnerDraw; every other shape ignores it. Intersecting with the
// rectangle trims whatever rounded-up thirds or the owner put past the button.
QRegion ShapeRegion(sbType shape, int W, int H, const QRegion* ownerRegion) {
  const QRegion whole = RectRegion(0, 0, W, H);
  QRegion r = shape == sbOwnerDraw && ownerRegion ? *ownerRegion : RawShape(shape, W, H);
  r &= whole;
  // A region with nothing on the button would leave it invisible and unclickable: the rectangle serves.
  return r.isEmpty() ? whole : r;
}

std::vector<TzEdgeStroke> ShapeEdge(sbType shape, int W, int H) {
  // MW and MH are halves rounded up, and TW and TH are thirds rounded down: W = 49 gives MW = 25
  // and TW = 16. DrawEdge draws the strokes in list order, so a later stroke covers an earlier one
  // where they cross.
  const int MW = CeilDiv(W, 2), MH = CeilDiv(H, 2), TW = W / 3, TH = H / 3;
  switch (shape) {
    case sbUpTriangle: case sb000: case sb360:
      return {Sh({P(MW, 0), P(0, H)}), Sh({P(MW, 2), P(W - 2, H - 1), P(1, H - 1)}), Li({P(MW, 2), P(2, H - 1)}),
              Dk({P(MW, 1), P(W, H), P(0, H)})};
    case sbDnTriangle: case sb180:
      return {Sh({P(MW, H), P(0, 0), P(W, 0)}), Sh({P(W - 2, 1), P(MW - 1, H - 1)}),
              Li({P(MW, H - 2), P(2, 1), P(W - 2, 1)}), Dk({P(W, 0), P(MW, H)})};
    case sbLTriangle: case sb270:
      return {Sh({P(0, MH), P(W, 0)}), Sh({P(W - 1, 1), P(W - 1, H - 2), P(1, MH - 1)}), Li({P(2, MH), P(W - 1, 2)}),
              Dk({P(W, 0), P(W, H), P(0, MH)})};
    case sbRTriangle: case sb090:
      return {Sh({P(0, H), P(0, 0), P(W, MH)}), Sh({P(1, H - 1), P(W - 1, MH)}),
              Li({P(1, H - 1), P(1, 2), P(W - 2, MH)}), Dk({P(0, H), P(W, MH)})};
    case sbTLTriangle:
      return {Sh({P(0, H), P(0, 0), P(W, 0)}), Sh({P(W - 3, 2), P(2, H - 3)}),
              Li({P(1, H - 2), P(1, 1), P(W - 2, 1)}), Dk({P(W, 0), P(0, H)})};
    case sbTRTriangle:
      return {Sh({P(W, H), P(0, 0), P(W, 0)}), Sh({P(W - 1, 0), P(W - 1, H)}),
              Li({P(W - 2, H - 3), P(2, 1), P(W - 1, 1)}), Dk({P(W, 0), P(W, H)})};
    case sbBLTriangle:
      return {Sh({P(0, H), P(0, 0)}), Sh({P(2, 4), P(W - 3, H - 1), P(1, H - 1)}), Li({P(1, 2), P(1, H)}),
              Dk({P(2, 3), P(W - 1, H), P(0, H)})};
    case sbBRTriangle:
      return {Sh({P(W, 1), P(1, H)}), Sh({P(W - 1, 2), P(W - 1, H - 1), P(1, H - 1)}), Li({P(2, H), P(W, 2)}),
              Dk({P(1, H), P(W, H), P(W, 1)})};
    case sbUpLTriangle: case sb315:
      return {Sh({P(0, 0), P(TW, H)}), Sh({P(0, 0), P(W, TH)}), Sh({P(TW - 1, H - 1), P(W - 1, TH - 1)}),
              Li({P(2, 2), P(TW + 1, H - 1)}), Li({P(2, 2), P(W - 1, TH + 1)}), Dk({P(W, TH), P(TW, H)})};
    case sbUpRTriangle: case sb045:
      return {Sh({P(W - 1, 0), P(W - TW - 1, H)}), Sh({P(W - TW, H), P(0, TH)}), Sh({P(0, TH), P(W, 0)}),
              Li({P(W - 2, 2), P(2, TH + 1)}), Li({P(2, TH + 1), P(W - TW - 1, H - 2)}), Dk({P(W, 0), P(W - TW, H)})};
    case sbDnRTriangle: case sb135:
      return {Sh({P(W - TW, 1), P(0, H - TH + 1)}), Sh({P(W - TW - 1, 1), P(W - 2, H - 2)}),
              Sh({P(2, H - TH - 1), P(W - 1, H - 2)}), Li({P(W - TW - 1, 4), P(1, H - TH + 2)}),
              Dk({P(W - TW, 0), P(W, H)}), Dk({P(0, H - TH), P(W, H)})};
    case sbDnLTriangle: case sb225:
      return {Sh({P(0, H), P(TW, 0)}), Sh({P(TW - 1, 0), P(W - 1, H - TH)}), Sh({P(2, H - 2), P(W - 1, H - TH - 1)}),
              Li({P(2, H - 2), P(TW + 1, 2)}), Li({P(TW, 2), P(W - 2, H - TH)}), Dk({P(0, H), P(W, H - TH)})};
    case sbUpTrapezoid: case sbDnTrapezoid: case sbLTrapezoid: case sbRTrapezoid: {
      // T1 rounds one third up and T2 rounds two thirds down: W = 49 gives T1 = 17 and T2 = 32.
      const int T1 = CeilDiv(W, 3), T2 = 2 * (W / 3), U1 = CeilDiv(H, 3), U2 = 2 * (H / 3);
      if (shape == sbUpTrapezoid)
        return {Li({P(2, H - 1), P(T1 + 1, 1), P(T2, 1)}), Dk({P(0, H), P(W, H), P(T2, 1)}),
                Sh({P(0, H), P(T1, 0), P(T2, 0)}), Sh({P(2, H - 1), P(W - 2, H - 1), P(T2 - 1, 2)})};
      if (shape == sbDnTrapezoid)
        return {Li({P(T1 + 1, H - 1), P(2, 1), P(W - 1, 1)}), Dk({P(T1, H), P(T2, H), P(W, 1)}),
                Sh({P(T1, H), P(0, 0), P(W + 1, 0)}), Sh({P(T1 + 1, H - 1), P(T2 - 1, H - 1), P(W - 1, 1)})};
      if (shape == sbRTrapezoid)
        return {Li({P(W - 1, U1 + 1), P(1, 1), P(1, H - 1)}), Dk({P(W, U1), P(W, U2), P(1, H)}),
                Sh({P(0, H), P(0, 0), P(W, U1)}), Sh({P(W - 1, U1), P(W - 1, U2 - 1), P(1, H - 1)})};
      // Only sbLTrapezoid is left here, with its wide side at the right and its narrow side at the
      // left between U1 and U2.
      return {Li({P(1, U2), P(1, U1 + 1), P(W - 1, 1)}), Dk({P(0, U2), P(W, H), P(W, 0)}),
              Sh({P(0, U2), P(0, U1), P(W, 0)}), Sh({P(1, U2 - 1), P(W - 1, H - 2), P(W - 1, 2)})};
    }
    case sbPlus: {
      // l3 can fall short of W: W = 49 gives l1 = 17, l2 = 32 and l3 = 48. The strokes are built
      // from these lines, not from W.
      const int l1 = CeilDiv(W, 3), l2 = 2 * (W / 3), l3 = 3 * (W / 3);
      const int t1 = CeilDiv(H, 3), t2 = 2 * (H / 3), t3 = 3 * (H / 3);
      return {Sh({P(l1, t3), P(l1, t2)}),
              Sh({P(0, t2), P(0, t1), P(l1, t1), P(l1, 0), P(l2, 0)}),
              Sh({P(l2, t1), P(l3, t1)}),
              Sh({P(1, t2 - 1), P(l1 + 1, t2 - 1)}),
              Sh({P(l2 - 1, 1), P(l2 - 1, t1 + 1)}),
              Sh({P(l3 - 1, t1 + 1), P(l3 - 1, t2 - 1), P(l2 - 1, t2 - 1), P(l2 - 1, t3 - 1), P(l1 + 1, t3 - 1)}),
              Li({P(l3 - 1, t1 + 1), P(l2 - 1, t1 + 1)}),
              Li({P(l2 - 1, 1), P(l1 + 1, 1), P(l1 + 1, t1 + 1), P(1, t1 + 1), P(1, t2 - 1)}),
              Li({P(l1 + 1, t2 - 1), P(l1 + 1, t3 - 1)}),
              Dk({P(l2, 0), P(l2, t1)}),
              Dk({P(l3, t1), P(l3, t2), P(l2, t2), P(l2, t3), P(l1, t3)}),
              Dk({P(0, t2), P(l1, t2)})};
    }
    case sbMinus: {
      // H = 49 gives T3 = 17, B = 31, Y1 = 12 and Y2 = 37. Y1 and Y2 are where the upper and lower
      // stubs meet their gaps.
      const int T3 = CeilDiv(H, 3), B = H - T3 - 1, L3 = CeilDiv(W, 3), R = W - L3 - 1;
      const int Y1 = T3 - T3 / 4 - 1, Y2 = T3 / 4 + B + 2;
      return {Sh({P(L3, Y1), P(L3, 0), P(R, 0)}),
              Sh({P(L3 + 1, Y1 - 1), P(R - 1, Y1 - 1), P(R - 1, 0)}),
              Sh({P(L3, H), P(L3, Y2), P(R, Y2)}),
              Sh({P(L3 + 1, H - 1), P(R - 1, H - 1), P(R - 1, Y2)}),
              Sh({P(0, B), P(0, T3), P(W, T3)}),
              Sh({P(1, B - 1), P(W - 1, B - 1), P(W - 1, T3)}),
              Li({P(L3 + 1, Y1 - 1), P(L3 + 1, 1), P(R - 1, 1)}),
              Li({P(L3 + 1, H - 1), P(L3 + 1, Y2 + 1), P(R - 1, Y2 + 1)}),
              Li({P(1, B - 1), P(1, T3 + 1), P(W - 1, T3 + 1)}),
              Dk({P(R, 0), P(R, Y1), P(L3, Y1)}),
              Dk({P(R, Y2), P(R, H), P(L3, H)}),
              Dk({P(W, T3), P(W, B), P(0, B)})};
    }
    // DrawEdge draws the circle itself and never asks for it here. Any other caller gets no edge.
    case sbCircle:  // drawn with arcs
      return {};
    case sbRectangle: case sbOwnerDraw: break;
  }
  // The rectangle and the owner-drawn shape get two frames: an outer shadow top-left and dark
  // bottom-right, and an inner light top-left and shadow bottom-right.
  return {Sh({P(0, H), P(0, 0), P(W, 0)}), Sh({P(W - 1, 1), P(W - 1, H - 1), P(1, H - 1)}),
          Li({P(1, H - 1), P(1, 1), P(W - 1, 1)}), Dk({P(W, 0), P(W, H), P(0, H)})};
}

// ---- TzcShapeColorBtn ----

TzcShapeColorBtn::TzcShapeColorBtn(TComponent* Owner, QWidget* Parent) : TzPushButton(Owner, Parent) {
  // The caption box 7, 7, 36 x 36 leaves a 7-pixel margin on each side of the 50 x 50 button.
  // OnChange is assigned after these setters, so their own notifications find no handler.
  resize(50, 50);
  textSize_.SetLeft(7);
  textSize_.SetTop(7);
  textSize_.SetWidth(36);
  textSize_.SetHeight(36);
  textSize_.OnChange = [this](TObject*) { update(); };
  // Builds region_ now, so HitTest and Region give an answer before any resize event arrives.
  MakeRegion(width(), height());
}

TzcShapeColorBtn::~TzcShapeColorBtn() = default;

bool TzcShapeColorBtn::SameKind(const TControlBase* c) const {
  // dynamic_cast also succeeds for derived classes, so shaped gradient buttons belong to the same
  // family as shaped colour buttons.
  return dynamic_cast<const TzcShapeColorBtn*>(c) != nullptr;
}

void TzcShapeColorBtn::SetTextSize(const TzcTextSize* t) {
  // A null source changes nothing. Each setter fires OnChange, which queues an update, before the
  // final update call.
  if (!t) return;
  textSize_.SetLeft(t->Left());
  textSize_.SetTop(t->Top());
  textSize_.SetWidth(t->Width());
  textSize_.SetHeight(t->Height());
  update();
}

void TzcShapeColorBtn::SetDefaultLook(TzcFanceDefLook v) {
  if (v != defaultLook_) { defaultLook_ = v; update(); }
}

void TzcShapeColorBtn::SetShape(sbType v) {
  // An unchanged shape skips rebuilding the region and the mask.
  if (v == shape_) return;
  shape_ = v;
  MakeRegion(width(), height());
  update();
}

void TzcShapeColorBtn::MakeRegion(int W, int H) {
  QRegion owner;
  bool asked = false;
  // The owner is asked only for sbOwnerDraw with a handler. owner starts empty, so a handler that
  // sets nothing yields the rectangle through ShapeRegion.
  if (shape_ == sbOwnerDraw && OnGetRegion) {
    OnGetRegion(this, owner, W, H);
    asked = true;
  }
  region_ = ShapeRegion(shape_, W, H, asked ? &owner : nullptr);
  // A full rectangle needs no mask.
  if (region_ == RectRegion(0, 0, W, H)) clearMask();
  else setMask(region_);
}

void TzcShapeColorBtn::resizeEvent(QResizeEvent* e) {
  // The shape is rebuilt for the new size before the base class handles the event.
  MakeRegion(e->size().width(), e->size().height());
  TzPushButton::resizeEvent(e);
}

void TzcShapeColorBtn::MouseUp(TMouseButton button, int x, int y) {
  // Releasing anywhere ends the press.
  SetDown(false);
  SetMousePressed(false);
  // repaint draws before returning, unlike update, so the raised look shows at once.
  repaint();
}

void TzcShapeColorBtn::DrawFace(TCanvas* c) {
  // box is the caption rectangle in client pixels: Left 7 with Width 36 gives Left 7 and Right 43.
  const TRect box = Rect(textSize_.Left(), textSize_.Top(), textSize_.Left() + textSize_.Width(),
                         textSize_.Top() + textSize_.Height());
  // While down, the caption and focus rectangle move one pixel right and down. A disabled caption
  // never moves.
  const int shift = Down() ? 1 : 0;
  c->SetFont(CaptionFont(defaultLook_ == dlfBold));
  const int move = isEnabled() ? shift : 0;
  DrawButtonCaption(c, Caption(), Rect(box.Left + move, box.Top + move, box.Right + move, box.Bottom + move),
                    CaptionFormat(), isEnabled(), CaptionMemo());
  if (Focused() && isEnabled() && ShowFocus()) {
    c->Brush().Style = bsSolid;
    // The focus rectangle stands 3 pixels outside the box: 4..46 for the default box, or 5..47
    // while down.
    c->DrawFocusRect(Rect(box.Left + shift - 3, box.Top + shift - 3, box.Right + shift + 3, box.Bottom + shift + 3));
  }
}

void TzcShapeColorBtn::DrawEdge(TCanvas* c) {
  // W and H are the last pixel column and row, which is what ShapeEdge expects.
  const int W = width() - 1, H = height() - 1;
  const TColor shadow = ShadowColor();
  // Down swaps the lit sides, with light becoming black and dark becoming the highlight, so the
  // edge looks sunk.
  const TColor light = Down() ? clBlack : HighLightColor();
  const TColor dark = Down() ? HighLightColor() : clBlack;
  c->Pen().Width = 1;
  c->Pen().Style = psSolid;
  if (shape_ == sbCircle) {
    // a is half the width and k three quarters of it: W = 49 gives a = 24, k = 36 and k - a = 12.
    // The arcs meet near x = 36 at the top and x = 12 at the bottom, with the outer ring in shadow
    // and dark and the inner ring in shadow and light.
    const int a = W / 2, k = a + a / 2;
    c->Pen().Color = shadow;
    c->Arc(0, 0, W, H, k, 0, k - a, H);
    c->Arc(1, 1, W - 1, H - 1, k - a - 2, H - 2, k - 2, 2);
    c->Pen().Color = light;
    c->Arc(1, 1, W - 1, H - 1, k - 2, 2, k - a - 2, H - 2);
    c->Pen().Color = dark;
    c->Arc(0, 0, W, H, k - a, H, k, 0);
    return;
  }
  for (const TzEdgeStroke& s : ShapeEdge(shape_, W, H)) {
    c->Pen().Color = s.pen == TzEdgeStroke::Shadow ? shadow : s.pen == TzEdgeStroke::Light ? light : dark;
    c->Polyline(s.points);
  }
}

void TzcShapeColorBtn::Paint() {
  // A disabled button is never painted down, whatever press was in progress.
  if (!isEnabled()) {
    SetDown(false);
    SetMousePressed(false);
  }
  // The owner's region may have changed since the last paint; the window is cut to it afterwards.
  if (shape_ == sbOwnerDraw && OnGetRegion && !maskPending_) {
    // maskPending_ allows only one queued rebuild however many paints come first. It is cleared
    // before MakeRegion so a later paint can queue the next one.
    maskPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          maskPending_ = false;
          MakeRegion(width(), height());
        },
        Qt::QueuedConnection);
  }
  TCanvas* c = Canvas();
  c->Brush().Style = bsSolid;
  // The brush is set before the branch, so an owner-draw handler receives the canvas already
  // holding the face colour.
  c->Brush().Color = FaceColor();
  c->Pen().Width = 1;
  // With OnOwnerDraw set for sbOwnerDraw, the handler paints everything and no fill, face or edge
  // is drawn here.
  if (shape_ == sbOwnerDraw && OnOwnerDraw) {
    OnOwnerDraw(this, c, Down(), width(), height(), ShadowColor(), HighLightColor());
  } else {
    c->FillRect(ClientRect());
    DrawFace(c);
    DrawEdge(c);
  }
  // OnPaint runs last, so it draws over the face and the edge.
  if (OnPaint) OnPaint(this);
}

// ---- TzcShapeGradBtn ----

void TzcShapeGradBtn::DrawFace(TCanvas* c) {
  // Paint has already filled the button. The gradient covers that fill, the caption goes over the
  // gradient, and Paint then draws the edge on top.
  PaintGradient(c);
  TzcShapeColorBtn::DrawFace(c);
}
