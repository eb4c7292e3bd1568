// The frame painter shared by the framed edit, spin edit, memo, list and combo boxes.
#include "controls/EditFrame.h"

#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>

namespace {

// Wipes any previous frame by painting the 3-pixel strips on all four sides in the control's
// colour, leaving the inside alone.
void ClearBorder(TCanvas* c, int W, int H, TColor color) {
  c->Pen().Color = clBlack;
  c->Brush().Color = color;
  c->Brush().Style = bsSolid;
  c->FillRect(Rect(0, 0, 3, H));
  c->FillRect(Rect(0, 0, W, 3));
  c->FillRect(Rect(W - 3, 0, W, H));
  c->FillRect(Rect(0, H - 3, W, H));
}

void Fill(TCanvas* c, const TRect& r, TColor color) {
  c->Brush().Color = color;
  c->Brush().Style = bsSolid;
  c->FillRect(r);
}

// Sunken or raised 3D look: an outer edge, a face-coloured gap on the top and left, an inner edge on
// the right and bottom; the sunken look adds a black line along the inner top and left.
void Edge3D(TCanvas* c, int W, int H, TColor color, bool sunken) {
  ClearBorder(c, W, H, color);
  c->Brush().Color = clBtnFace;
  TRect r = Rect(0, 0, W, H);
  // BF_ADJUST moves r inward past each edge drawn, so the face-colour fills and the inner edge
  // land one ring further in.
  DrawEdge(c, r, sunken ? BDR_SUNKENOUTER : BDR_RAISEDOUTER, BF_RECT | BF_ADJUST);
  // The second ring gets face colour on its left and top, because the inner edge is drawn only on
  // the right and bottom.
  Fill(c, Rect(r.Left, r.Top, r.Left + 1, r.Bottom - 1), clBtnFace);
  Fill(c, Rect(r.Left, r.Top, r.Right - 1, r.Top + 1), clBtnFace);
  DrawEdge(c, r, sunken ? BDR_SUNKENINNER : BDR_RAISEDINNER, BF_RIGHT | BF_BOTTOM | BF_ADJUST);
  if (sunken) {
    c->Pen().Color = clBlack;
    c->Pen().Style = psSolid;
    c->Pen().Width = 1;
    // The black line runs from the bottom-left up to the top-left, then across to the top-right,
    // inside the outer edge.
    TPoint pts[] = {Point(r.Left, r.Bottom - 1), Point(r.Left, r.Top), Point(r.Right, r.Top)};
    c->Polyline(pts, 3);
  }
}

void Line(TCanvas* c, int x0, int y0, int x1, int y1) {
  c->MoveTo(x0, y0);
  c->LineTo(x1, y1);
}

void SideLines(TCanvas* c, int W, int H, TzcEditFrameType where, int inset) {
  const int i = inset;
  if (where.Contains(zcefLeft)) Line(c, i, 0, i, H);
  // The right and bottom lines sit at W - 1 - inset and H - 1 - inset, so inset 1 puts the second
  // line of a thick frame just inside the first.
  if (where.Contains(zcefRight)) Line(c, W - 1 - i, 0, W - 1 - i, H);
  if (where.Contains(zcefTop)) Line(c, 0, i, W - 1, i);
  if (where.Contains(zcefBottom)) Line(c, 0, H - 1 - i, W, H - 1 - i);
}

void Box(TCanvas* c, int l, int t, int r, int b) {
  TPoint pts[] = {Point(l, t), Point(l, b), Point(r, b), Point(r, t), Point(l, t)};
  c->Polyline(pts, 5);
}

}  // namespace

// Paints in two passes: a base look that clears or shades the border, then frame-colour lines or
// boxes for the focus and thick styles. A style matched by neither pass only clears the border.
// Inactive zcetFlat and zcetAlwaysFlat are two such cases.
void PaintEditFrame(TCanvas* c, int W, int H, const TzcFrameLook& look) {
  const TzcEditType s = look.Style;
  const bool a = look.Active;
  // The base look.
  if (s == zcetNormal || (s == zcetFlat && a)) {
    Edge3D(c, W, H, look.Color, true);
  } else if ((s == zcetFlatRaised && a) || s == zcetAlwaysFlatRaised) {
    Edge3D(c, W, H, look.Color, false);
  } else if ((s == zcetFlatShadow && a) || s == zcetAlwaysFlatShadow) {
    // The right and bottom strips take the non-shadow colour, then a 2-pixel shadow covers their
    // outer part, starting 2 pixels from the top and left corners.
    ClearBorder(c, W, H, look.Color);
    Fill(c, Rect(W - 3, 0, W, H), look.NonShadowColor);
    Fill(c, Rect(0, H - 3, W, H), look.NonShadowColor);
    Fill(c, Rect(2, H - 2, W, H), look.ShadowColor);
    Fill(c, Rect(W - 2, 2, W, H), look.ShadowColor);
  } else if (s == zcetFlatShadow) {
    ClearBorder(c, W, H, look.Color);
    Fill(c, Rect(W - 3, 0, W, H), look.NonShadowColor);
    Fill(c, Rect(0, H - 3, W, H), look.NonShadowColor);
  } else {
    ClearBorder(c, W, H, look.Color);
  }
  // Lines and boxes in the frame colour on the full rectangle.
  c->Pen().Color = look.FrameColor;
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  if ((s == zcetAdvFocusFrame && a) || s == zcetAlwaysAdvFocusFrame) {
    SideLines(c, W, H, look.Where, 0);
  } else if ((s == zcetAdvThickFrame && a) || s == zcetAlwaysAdvThickFrame) {
    SideLines(c, W, H, look.Where, 0);
    SideLines(c, W, H, look.Where, 1);
  } else if ((s == zcetFlatFocusFrame && a) || s == zcetAlwaysFlatFocusFrame) {
    Box(c, 0, 0, W - 1, H - 1);
  } else if ((s == zcetFlatThickFrame && a) || s == zcetAlwaysFlatThickFrame) {
    Box(c, 0, 0, W - 1, H - 1);
    // The thick variants add a second box one pixel inside the first.
    Box(c, 1, 1, W - 2, H - 2);
  }
}

// ---- TzcFramed ----

void TzcFramed::SetFrameColor(TColor v) {
  if (v != look_.FrameColor) { look_.FrameColor = v; PaintFrame(); }
}
void TzcFramed::SetShadowColor(TColor v) {
  if (v != look_.ShadowColor) { look_.ShadowColor = v; PaintFrame(); }
}
void TzcFramed::SetNonShadowColor(TColor v) {
  if (v != look_.NonShadowColor) { look_.NonShadowColor = v; PaintFrame(); }
}
void TzcFramed::SetFrameStyle(TzcEditType v) {
  if (v != look_.Style) { look_.Style = v; PaintFrame(); }
}
void TzcFramed::SetFrameWhere(TzcEditFrameType v) {
  if (!(v == look_.Where)) { look_.Where = v; PaintFrame(); }
}

void TzcFramed::MouseEnter() {
  mouseInside_ = true;
  // zcetNormal looks the same whether or not the control is active, so only the other styles
  // repaint on enter and leave.
  if (look_.Style != zcetNormal) PaintFrame();
  if (OnMouseEnter) OnMouseEnter(dynamic_cast<TObject*>(this));
}

void TzcFramed::MouseLeave() {
  mouseInside_ = false;
  if (look_.Style != zcetNormal) PaintFrame();
  if (OnMouseLeave) OnMouseLeave(dynamic_cast<TObject*>(this));
}

QImage TzcFramed::FrameImageOf(int W, int H, TColor color, const std::function<void(TCanvas*)>& extra) const {
  // Sizes are raised to at least 1 so that a zero-sized widget still gives an image.
  W = std::max(1, W);
  H = std::max(1, H);
  QImage img(W, H, QImage::Format_RGB32);
  TzcFrameLook look = look_;
  look.Color = color == clDefault ? clWindow : color;
  look.Active = Active();
  img.fill(TColorToQColor(look.Color));
  TCanvas c(&img);
  // Extra painting comes before the frame, so the frame is drawn over it wherever they overlap.
  if (extra) extra(&c);
  PaintEditFrame(&c, W, H, look);
  c.Release();
  return img;
}

void TzcFramed::DrawFrameOn(QWidget* w, TColor color, const QRegion& extraArea,
                            const std::function<void(TCanvas*)>& extra) const {
  QImage frame = FrameImageOf(w->width(), w->height(), color, extra);
  QPainter p(w);
  const QRect all = w->rect();
  const int b = zcFrameBorder;
  // The clip is the outer 3-pixel ring plus extraArea, so the widget's own content inside the ring
  // is not overdrawn.
  QRegion border = QRegion(all).subtracted(QRegion(all.adjusted(b, b, -b, -b)));
  p.setClipRegion(border.united(extraArea));
  p.drawImage(0, 0, frame);
}
