// Canvas pixel rules: exclusive edges, lines without the last pixel, brushes, edges, text layout,
// raster operations, transparent bitmaps and system colours.
#include "platform/gui/Canvas.h"
#include "TestUtil.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>

namespace {

// Every blank picture starts in this colour, and InkBox and Ink count any other colour as ink, so
// anything a test draws in white cannot be seen by them.
constexpr TColor kBack = clWhite;

// Format_RGB32 has no alpha, so pixels compare by colour alone; the fill colour is converted
// through TColorToQRgb, so it arrives as the same TColor that At reads back.
QImage Blank(int w, int h, TColor c = kBack) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(TColorToQRgb(c));
  return img;
}

// Converts back to TColor so tests can compare against constants such as clRed or the palette
// values kFace and kHi.
TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }

// Inclusive bounds of the pixels that differ from `back`; empty QRect when none.
QRect InkBox(const QImage& img, TColor back = kBack) {
  // A default QRect is null, and uniting a null rect with another gives the other; after that,
  // each ink pixel grows the box. Ink at (2,3) and (11,8) gives QRect(QPoint(2,3), QPoint(11,8)),
  // ten wide and six high.
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (At(img, x, y) != back) box = box.united(QRect(x, y, 1, 1));
  return box;
}

// The exact set of ink positions, used where a test checks precisely which pixels are set rather
// than only their bounds.
std::set<std::pair<int, int>> Ink(const QImage& img, TColor back = kBack) {
  std::set<std::pair<int, int>> s;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (At(img, x, y) != back) s.insert({x, y});
  return s;
}

// A negative Height is a pixel size: FontSizeAndHeightAgree shows -16 giving pixelSize 16. Here
// text is drawn 14 pixels high in a named family, black on the white background.
TFont TestFont() {
  TFont f;
  f.Name = "DejaVu Sans";
  f.Height = -14;
  f.Color = clBlack;
  return f;
}

// A palette whose 3D roles are all different, so each edge colour can be told apart.
class PaletteScope {
public:
  // The previous application palette is kept so the destructor can put it back; each 3D role and
  // Base gets its own colour for all colour groups.
  PaletteScope() : saved_(QGuiApplication::palette()) {
    QPalette p = saved_;
    p.setColor(QPalette::All, QPalette::Button, QColor(0x11, 0x22, 0x33));
    p.setColor(QPalette::All, QPalette::Light, QColor(0xF1, 0xF2, 0xF3));
    p.setColor(QPalette::All, QPalette::Midlight, QColor(0xD1, 0xD2, 0xD3));
    p.setColor(QPalette::All, QPalette::Dark, QColor(0x81, 0x82, 0x83));
    p.setColor(QPalette::All, QPalette::Shadow, QColor(0x01, 0x02, 0x03));
    p.setColor(QPalette::All, QPalette::Base, QColor(0xFE, 0xFD, 0xFC));
    QGuiApplication::setPalette(p);
  }
  // Restoring in the destructor means no later test sees the altered palette, even when a failed
  // ASSERT leaves the test early.
  ~PaletteScope() { QGuiApplication::setPalette(saved_); }

private:
  QPalette saved_;
};
// TColor keeps red in the low byte, so QColor(0x11,0x22,0x33) reads back as 0x332211. kFace is
// Button, kHi Light, kLight Midlight, kShadow Dark and kDark Shadow; Base shows up as clWindow,
// 0xFCFDFE.
constexpr TColor kFace = 0x332211, kHi = 0xF3F2F1, kLight = 0xD3D2D1, kShadow = 0x838281, kDark = 0x030201;

}  // namespace

// The right and bottom coordinates are exclusive. With a pen, Rectangle(2,3,12,9) inks columns 2
// to 11 and rows 3 to 8. Without a pen only the fill is drawn, and it stops one pixel sooner on
// both sides, at (10,7). Corners given in swapped order are put in order first.
TEST(CanvasTest, ShapesLeaveOutTheirRightAndBottomEdges) {
  struct Case {
    const char* name;
    bool pen;
    std::function<void(TCanvas&)> draw;
    QRect ink;  // inclusive pixel bounds
  };
  const Case cases[] = {
      {"Rectangle", true, [](TCanvas& c) { c.Rectangle(2, 3, 12, 9); }, QRect(QPoint(2, 3), QPoint(11, 8))},
      {"Rectangle without pen", false, [](TCanvas& c) { c.Rectangle(2, 3, 12, 9); }, QRect(QPoint(2, 3), QPoint(10, 7))},
      {"FillRect", false, [](TCanvas& c) { c.FillRect(Rect(2, 3, 12, 9)); }, QRect(QPoint(2, 3), QPoint(11, 8))},
      {"FrameRect", false, [](TCanvas& c) { c.FrameRect(Rect(2, 3, 12, 9)); }, QRect(QPoint(2, 3), QPoint(11, 8))},
      {"Ellipse", true, [](TCanvas& c) { c.Ellipse(2, 3, 16, 13); }, QRect(QPoint(2, 3), QPoint(15, 12))},
      {"Ellipse without pen", false, [](TCanvas& c) { c.Ellipse(2, 3, 16, 13); }, QRect(QPoint(2, 3), QPoint(14, 11))},
      {"RoundRect", true, [](TCanvas& c) { c.RoundRect(2, 3, 16, 13, 4, 4); }, QRect(QPoint(2, 3), QPoint(15, 12))},
      {"Swapped corners", true, [](TCanvas& c) { c.Rectangle(12, 9, 2, 3); }, QRect(QPoint(2, 3), QPoint(11, 8))},
  };
  // Each case gets a fresh 20 by 20 picture. The canvas is destroyed at the end of its inner scope
  // before InkBox reads the image, where other tests call Flush or Release instead.
  for (const Case& k : cases) {
    QImage img = Blank(20, 20);
    {
      TCanvas c(&img);
      c.Pen().Color = clBlack;
      c.Pen().Style = k.pen ? psSolid : psClear;
      c.Brush().Color = clRed;
      k.draw(c);
    }
    EXPECT_EQ(InkBox(img), k.ink) << k.name;
  }
}

// For Rectangle(1,1,8,6) the pen frame lies on columns 1 and 7 and rows 1 and 5. The red fill lies
// strictly inside it. Column 8 and row 6 stay untouched.
TEST(CanvasTest, RectangleFramesWithThePenAndFillsInside) {
  QImage img = Blank(12, 12);
  TCanvas c(&img);
  c.Pen().Color = clBlue;
  c.Brush().Color = clRed;
  c.Rectangle(1, 1, 8, 6);
  // Flush makes the drawing land in img before the pixels are read, while the canvas stays alive.
  c.Flush();
  for (auto [x, y] : {std::pair{1, 1}, {7, 1}, {7, 5}, {1, 5}, {4, 1}, {4, 5}, {1, 3}, {7, 3}})
    EXPECT_EQ(At(img, x, y), clBlue) << x << "," << y;
  for (auto [x, y] : {std::pair{2, 2}, {6, 4}}) EXPECT_EQ(At(img, x, y), clRed) << x << "," << y;
  EXPECT_EQ(At(img, 8, 3), kBack);
  EXPECT_EQ(At(img, 4, 6), kBack);
}

// The pixels of a line run from the start up to, but not including, the end. (2,5) to (6,5) sets
// columns 2 to 5, whichever way it is drawn. A zero-length line sets nothing.
TEST(CanvasTest, LineToLeavesOutTheLastPixelAndKeepsThePenPosition) {
  struct Case {
    TPoint from, to;
    std::set<std::pair<int, int>> pixels;
  };
  const Case cases[] = {
      {Point(2, 5), Point(6, 5), {{2, 5}, {3, 5}, {4, 5}, {5, 5}}},
      {Point(6, 5), Point(2, 5), {{6, 5}, {5, 5}, {4, 5}, {3, 5}}},
      {Point(3, 1), Point(3, 4), {{3, 1}, {3, 2}, {3, 3}}},
      {Point(3, 4), Point(3, 1), {{3, 4}, {3, 3}, {3, 2}}},
      {Point(1, 1), Point(5, 5), {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
      {Point(5, 1), Point(1, 5), {{5, 1}, {4, 2}, {3, 3}, {2, 4}}},
      {Point(4, 4), Point(4, 4), {}},
  };
  for (const Case& k : cases) {
    QImage img = Blank(10, 10);
    TCanvas c(&img);
    c.MoveTo(k.from.x, k.from.y);
    c.LineTo(k.to.x, k.to.y);
    // PenPos is read before Release, while the canvas still has its target.
    EXPECT_EQ(c.PenPos(), k.to);
    c.Release();
    EXPECT_EQ(Ink(img), k.pixels) << k.from.x << "," << k.from.y << " -> " << k.to.x << "," << k.to.y;
  }
}

// Each segment leaves out its end point, but the next segment starts on it, so only the final
// vertex (2,4) is missing: ten pixels in all.
TEST(CanvasTest, PolylineDrawsEveryVertexButTheLast) {
  QImage img = Blank(12, 12);
  {
    TCanvas c(&img);
    c.Polyline({Point(1, 1), Point(5, 1), Point(5, 4), Point(2, 4)});
  }
  std::set<std::pair<int, int>> want{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {5, 2}, {5, 3}, {5, 4}, {4, 4}, {3, 4}};
  EXPECT_EQ(Ink(img), want);
}

// The default pen is black, since the test never sets it. A closed polygon's outline includes
// every vertex, even the bottom-right one (6,5) that a Rectangle would leave out.
TEST(CanvasTest, PolygonOutlinesEveryVertexAndFillsInside) {
  QImage img = Blank(12, 12);
  {
    TCanvas c(&img);
    c.Brush().Color = clRed;
    c.Polygon({Point(1, 1), Point(6, 1), Point(6, 5), Point(1, 5)});
  }
  EXPECT_EQ(InkBox(img), QRect(QPoint(1, 1), QPoint(6, 5)));
  EXPECT_EQ(At(img, 6, 5), clBlack);
  EXPECT_EQ(At(img, 1, 5), clBlack);
  EXPECT_EQ(At(img, 3, 3), clRed);
}

// Each row's red must lie strictly between its first and last black pixel. In a row with no
// outline both stay -1, so any red there fails the check.
TEST(CanvasTest, PolygonFillStaysInsideItsOutline) {
  QImage img = Blank(18, 14);
  {
    TCanvas c(&img);
    c.Brush().Color = clRed;
    c.Polygon({Point(8, 1), Point(15, 12), Point(1, 12)});
  }
  for (int y = 0; y < img.height(); ++y) {
    int firstBlack = -1, lastBlack = -1;
    for (int x = 0; x < img.width(); ++x)
      if (At(img, x, y) == clBlack) {
        if (firstBlack < 0) firstBlack = x;
        lastBlack = x;
      }
    for (int x = 0; x < img.width(); ++x)
      if (At(img, x, y) == clRed) {
        EXPECT_TRUE(x > firstBlack && x < lastBlack) << x << "," << y;
      }
  }
}

// An arc runs counter-clockwise from the start point's direction to the end point's. Swapping the
// two points makes it go the long way round, which is why the second case may ink three quarters
// of the circle.
TEST(CanvasTest, ArcsRunCounterClockwise) {
  struct Case {
    TPoint from, to;
    QRect quadrant;  // where all the ink must be
  };
  // Circle in (0,0)-(21,21), centre (10.5,10.5); the end points lie on the axes.
  const Case cases[] = {
      {Point(21, 10), Point(10, 0), QRect(QPoint(10, 0), QPoint(20, 11))},   // right to top: upper right
      {Point(10, 0), Point(21, 10), QRect(QPoint(0, 0), QPoint(20, 20))},    // top to right: three quarters
      {Point(0, 10), Point(10, 21), QRect(QPoint(0, 10), QPoint(11, 20))},   // left to bottom: lower left
  };
  for (const Case& k : cases) {
    QImage img = Blank(21, 21);
    {
      TCanvas c(&img);
      c.Arc(0, 0, 21, 21, k.from.x, k.from.y, k.to.x, k.to.y);
    }
    QRect ink = InkBox(img);
    // Asserted first because an empty ink box would say nothing about where the arc went.
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_TRUE(k.quadrant.contains(ink)) << k.from.x << "," << k.from.y;
  }
}

// Thin solid arcs set their pixels from what a painter's stroke of the same path gave the first time:
// the pixels are those of a stroke (an inside-frame pen is still stroked by the painter), every time,
// also under a clip region.
TEST(CanvasTest, ThinArcsSetTheStrokesPixels) {
  // The picture size, then Arc's eight arguments: the bounding box corners, then the start and end
  // points.
  struct Case { int w, h; int c[8]; };
  const Case cases[] = {
      {67, 30, {0, 0, 66, 29, 49, 0, 16, 29}},   // the round button's four arcs
      {67, 30, {1, 1, 65, 28, 14, 27, 47, 2}},
      {67, 30, {1, 1, 65, 28, 47, 2, 14, 27}},
      {67, 30, {0, 0, 66, 29, 16, 29, 49, 0}},
      {21, 21, {0, 0, 21, 21, 21, 10, 10, 0}},
      {200, 120, {-30, 10, 230, 300, 0, 0, 0, 0}},  // a whole ellipse reaching outside
      {40, 40, {5, 5, 35, 35, 20, 5, 20, 5}},
  };
  for (const bool clipped : {false, true}) {
    for (const Case& k : cases) {
      auto draw = [&](TPenStyle style) {
        QImage img = Blank(k.w, k.h);
        TCanvas c(&img);
        // The clip keeps the left two thirds of the picture, for example columns 0 to 43 for a
        // width of 67, so some arcs cross the clip edge.
        if (clipped) c.SetClipRegion(QRegion(0, 0, k.w * 2 / 3, k.h));
        c.Pen().Color = clRed;
        c.Pen().Style = style;
        // The same arc is drawn twice on one canvas. Any pixel that the second call set
        // differently from the first would remain and break the comparison with the stroked
        // picture.
        for (int twice = 0; twice < 2; ++twice) c.Arc(k.c[0], k.c[1], k.c[2], k.c[3], k.c[4], k.c[5], k.c[6], k.c[7]);
        c.Flush();
        return img;
      };
      SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " " << k.c[0] << "," << k.c[1] << " clipped " << clipped);
      // psInsideFrame is the reference because the painter strokes it. The psSolid picture must
      // match it pixel for pixel, and must not be empty.
      const QImage set = draw(psSolid), stroked = draw(psInsideFrame);
      EXPECT_FALSE(InkBox(set).isEmpty());
      EXPECT_EQ(set, stroked);
    }
  }
}

// Regions keep the exclusive edges too: RectRegion(2,3,12,9) covers up to (11,8). The 0 to 10
// square's bounding QRect(0,0,10,10) also ends at 9. (9,9) lies beyond the triangle's slanted
// side, x + y = 10, and (0,0) lies in a rounded-off corner.
TEST(CanvasTest, RegionsFollowTheSamePixelRules) {
  EXPECT_EQ(RectRegion(2, 3, 12, 9).boundingRect(), QRect(QPoint(2, 3), QPoint(11, 8)));
  EXPECT_EQ(EllipticRegion(0, 0, 20, 10).boundingRect(), QRect(QPoint(0, 0), QPoint(19, 9)));
  QRegion tri = PolygonRegion({Point(0, 0), Point(10, 0), Point(0, 10)});
  EXPECT_TRUE(tri.contains(QPoint(1, 1)));
  EXPECT_FALSE(tri.contains(QPoint(9, 9)));
  EXPECT_EQ(PolygonRegion({Point(0, 0), Point(10, 0), Point(10, 10), Point(0, 10)}).boundingRect(),
            QRect(0, 0, 10, 10));
  EXPECT_TRUE(RoundRectRegion(0, 0, 20, 20, 8, 8).contains(QPoint(10, 10)));
  EXPECT_FALSE(RoundRectRegion(0, 0, 20, 20, 8, 8).contains(QPoint(0, 0)));
}

// The brush is cleared so only the pen draws. The line ends before column 12, so the checked
// columns 0 to 11 hold two dots and two gaps.
TEST(CanvasTest, DashedPenLeavesGaps) {
  QImage img = Blank(40, 3);
  {
    TCanvas c(&img);
    c.Pen().Style = psDot;
    c.Brush().Style = bsClear;
    c.MoveTo(0, 1);
    c.LineTo(12, 1);
  }
  // Dots of three pixels, gaps of three.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(At(img, x, 1), (x / 3) % 2 == 0 ? clBlack : kBack) << x;
}

// A three-pixel pen on row 5 covers rows 4 to 6 and no more. The checked columns 6 to 33 leave out
// the line's ends, whose shape is not asserted.
TEST(CanvasTest, WidePensDrawSolidWhateverTheirStyle) {
  for (TPenStyle style : {psSolid, psDash, psDot, psDashDot, psInsideFrame}) {
    QImage img = Blank(40, 11);
    {
      TCanvas c(&img);
      c.Pen().Width = 3;
      c.Pen().Style = style;
      c.MoveTo(5, 5);
      c.LineTo(35, 5);
    }
    for (int x = 6; x < 34; ++x) {
      for (int y = 4; y <= 6; ++y) ASSERT_EQ(At(img, x, y), clBlack) << style << ": " << x << "," << y;
      ASSERT_EQ(At(img, x, 3), kBack) << style << ": " << x;
      ASSERT_EQ(At(img, x, 7), kBack) << style << ": " << x;
    }
  }
}

// The same colour pair gives back the same bitmap pointer. The checker follows the canvas origin,
// not the filled rectangle: (3,5) has an even sum, 8, so it is black, although it is the
// rectangle's first pixel.
TEST(CanvasTest, PatternBrushTilesFromTheCanvasOrigin) {
  TBitmap* checker = AllocPatternBitmap(clBlack, clSilver);
  EXPECT_EQ(AllocPatternBitmap(clBlack, clSilver), checker);
  QImage img = Blank(24, 24);
  {
    TCanvas c(&img);
    c.Brush().Bitmap = checker;
    c.FillRect(Rect(3, 5, 20, 17));
  }
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      bool inside = x >= 3 && x < 20 && y >= 5 && y < 17;
      TColor want = !inside ? kBack : ((x + y) % 2 == 0 ? clBlack : clSilver);
      ASSERT_EQ(At(img, x, y), want) << x << "," << y;
    }
}

// System colours such as clBtnFace are flagged values, 0x8000000F, that ColorToRGB resolves
// through the current palette. Plain colours keep red in the low byte. A fill with clBtnFace also
// lands as kFace, so the canvas resolves system colours itself.
TEST(CanvasTest, SystemColoursFollowTheApplicationPalette) {
  PaletteScope scope;
  EXPECT_EQ(ColorToRGB(clBtnFace), kFace);
  EXPECT_EQ(ColorToRGB(clBtnHighlight), kHi);
  EXPECT_EQ(ColorToRGB(cl3DLight), kLight);
  EXPECT_EQ(ColorToRGB(clBtnShadow), kShadow);
  EXPECT_EQ(ColorToRGB(cl3DDkShadow), kDark);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFCFDFEu);
  EXPECT_EQ(clBtnFace, 0x8000000Fu);
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FFu);
  EXPECT_EQ(TColorToQColor(clRed), QColor(255, 0, 0));
  EXPECT_EQ(QColorToTColor(QColor(0x12, 0x34, 0x56)), 0x563412u);
  QImage img = Blank(4, 4);
  {
    TCanvas c(&img);
    c.Brush().Color = clBtnFace;
    c.FillRect(Rect(0, 0, 4, 4));
  }
  EXPECT_EQ(At(img, 2, 2), kFace);
}

// Each edge here is two bands. With BF_ADJUST the rectangle loses two pixels per side, 10 by 10
// becoming (2,2,8,8). The outer band lies on rows and columns 0 and 9, the inner band on 1 and 8,
// and the centre is left alone.
TEST(CanvasTest, DrawEdgeColoursTheFourSides) {
  PaletteScope scope;
  struct Case {
    unsigned edge, flags;
    TColor outerTL, outerBR, innerTL, innerBR;
  };
  const Case cases[] = {
      {EDGE_RAISED, 0, kLight, kDark, kHi, kShadow},
      {EDGE_SUNKEN, 0, kShadow, kHi, kDark, kLight},
      {EDGE_ETCHED, 0, kShadow, kHi, kHi, kShadow},
      {EDGE_BUMP, 0, kLight, kDark, kDark, kLight},
      {EDGE_RAISED, BF_SOFT, kHi, kDark, kLight, kShadow},
      {EDGE_RAISED, BF_FLAT, kShadow, kShadow, kFace, kFace},
      {EDGE_SUNKEN, BF_MONO, 0x030201, 0x030201, 0xFCFDFE, 0xFCFDFE},  // window frame and window
  };
  for (const Case& k : cases) {
    QImage img = Blank(10, 10);
    TCanvas c(&img);
    TRect r = Rect(0, 0, 10, 10);
    DrawEdge(&c, r, k.edge, BF_RECT | BF_ADJUST | k.flags);
    c.Release();
    EXPECT_EQ(r, Rect(2, 2, 8, 8)) << k.edge;
    EXPECT_EQ(At(img, 0, 5), k.outerTL) << k.edge;  // left
    EXPECT_EQ(At(img, 5, 0), k.outerTL) << k.edge;  // top
    EXPECT_EQ(At(img, 9, 5), k.outerBR) << k.edge;  // right
    EXPECT_EQ(At(img, 5, 9), k.outerBR) << k.edge;  // bottom
    EXPECT_EQ(At(img, 9, 0), k.outerBR) << k.edge;  // the bottom-right colour owns the shared corners
    EXPECT_EQ(At(img, 0, 9), k.outerBR) << k.edge;
    EXPECT_EQ(At(img, 1, 5), k.innerTL) << k.edge;
    EXPECT_EQ(At(img, 5, 1), k.innerTL) << k.edge;
    EXPECT_EQ(At(img, 8, 5), k.innerBR) << k.edge;
    EXPECT_EQ(At(img, 5, 8), k.innerBR) << k.edge;
    EXPECT_EQ(At(img, 5, 5), kBack) << k.edge;
  }
}

// BDR_SUNKENOUTER is one band, so BF_ADJUST takes one pixel from each side. The second call draws
// and adjusts only the right and bottom sides, taking (1,1,9,9) to (1,1,8,8), and BF_MIDDLE fills
// what remains with the face colour.
TEST(CanvasTest, DrawEdgeAdjustsOnlyTheSidesDrawnAndFillsTheMiddle) {
  PaletteScope scope;
  QImage img = Blank(10, 10);
  TCanvas c(&img);
  TRect r = Rect(0, 0, 10, 10);
  DrawEdge(&c, r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  EXPECT_EQ(r, Rect(1, 1, 9, 9));
  DrawEdge(&c, r, BDR_SUNKENINNER, BF_RIGHT | BF_BOTTOM | BF_ADJUST | BF_MIDDLE);
  EXPECT_EQ(r, Rect(1, 1, 8, 8));
  TRect keep = Rect(0, 0, 10, 10);
  DrawEdge(&c, keep, EDGE_RAISED, BF_TOP);  // no BF_ADJUST: the rectangle stays
  EXPECT_EQ(keep, Rect(0, 0, 10, 10));
  c.Release();
  // The second rectangle's right edge is column 8, which is where its inner sunken right side
  // lands.
  EXPECT_EQ(At(img, 8, 4), kLight);  // inner sunken right side
  EXPECT_EQ(At(img, 1, 4), kFace);   // the middle, the inner edge has no left side
  // The third call draws on row 0 over the first call's sunken top, and its raised outer colour is
  // what remains there.
  EXPECT_EQ(At(img, 4, 0), kLight);  // the last raised top edge
}

// Two bands of two pixels each: blue on the left and top, red on the right and bottom. The corners
// (9,0) and (0,9) go to the bottom-right colour, and the rectangle shrinks by two on every side.
TEST(CanvasTest, Frame3DBandsShrinkTheRectangle) {
  QImage img = Blank(10, 10);
  TCanvas c(&img);
  TRect r = Rect(0, 0, 10, 10);
  Frame3D(&c, r, clBlue, clRed, 2);
  c.Release();
  EXPECT_EQ(r, Rect(2, 2, 8, 8));
  EXPECT_EQ(At(img, 0, 0), clBlue);
  EXPECT_EQ(At(img, 0, 5), clBlue);
  EXPECT_EQ(At(img, 5, 1), clBlue);
  EXPECT_EQ(At(img, 9, 0), clRed);
  EXPECT_EQ(At(img, 0, 9), clRed);
  EXPECT_EQ(At(img, 8, 5), clRed);
  EXPECT_EQ(At(img, 5, 5), kBack);
}

// Ink is compared with the intended position within a few pixels, since glyph shapes vary. A -1
// field skips its check. With DT_BOTTOM, the lowest ink must reach row 34 or below in the 40-pixel
// box.
TEST(CanvasTest, DrawTextAlignsInTheRectangle) {
  struct Case {
    unsigned flags;
    int wantCenterX, wantCenterY;  // -1: not checked
    int wantLeft, wantRight;
  };
  const int W = 200, H = 40;
  const Case cases[] = {
      {DT_LEFT | DT_SINGLELINE | DT_VCENTER, -1, H / 2, 0, -1},
      {DT_CENTER | DT_SINGLELINE | DT_VCENTER, W / 2, H / 2, -1, -1},
      {DT_RIGHT | DT_SINGLELINE | DT_VCENTER, -1, H / 2, -1, W - 1},
      {DT_CENTER | DT_SINGLELINE | DT_BOTTOM, W / 2, -1, -1, -1},
  };
  for (const Case& k : cases) {
    QImage img = Blank(W, H);
    TCanvas c(&img);
    c.SetFont(TestFont());
    c.Brush().Style = bsClear;
    TRect r = Rect(0, 0, W, H);
    c.DrawText("Hello", r, k.flags);
    c.Release();
    QRect ink = InkBox(img);
    ASSERT_FALSE(ink.isEmpty()) << k.flags;
    if (k.wantCenterX >= 0) {
      EXPECT_NEAR((ink.left() + ink.right()) / 2.0, k.wantCenterX, 3) << k.flags;
    }
    if (k.wantCenterY >= 0) {
      EXPECT_NEAR((ink.top() + ink.bottom()) / 2.0, k.wantCenterY, 4) << k.flags;
    }
    if (k.wantLeft >= 0) {
      EXPECT_LE(ink.left(), k.wantLeft + 2) << k.flags;
    }
    if (k.wantRight >= 0) {
      EXPECT_GE(ink.right(), k.wantRight - 3) << k.flags;
    }
    if (k.flags & DT_BOTTOM) {
      EXPECT_GE(ink.bottom(), H - 6) << k.flags;
    }
  }
}

TEST(CanvasTest, DrawTextWrapsWordsAndMeasures) {
  QImage img = Blank(100, 200);
  TCanvas c(&img);
  c.SetFont(TestFont());
  // The height of "Ag" is taken as one line; every measured height below must be a whole number of
  // these.
  const int lineH = c.TextHeight("Ag");
  ASSERT_GT(lineH, 8);

  // With DT_CALCRECT the rectangle keeps its Left and Top and gets a Right and Bottom that fit the
  // text, whatever it held before. That is why a zero-size rectangle at (5,5) is enough.
  TRect one = Rect(5, 5, 5, 5);
  EXPECT_EQ(c.DrawText("Hello world", one, DT_SINGLELINE | DT_CALCRECT), lineH);
  EXPECT_EQ(one, Rect(5, 5, 5 + c.TextWidth("Hello world"), 5 + lineH));

  const AnsiString text = "one two three four five six seven";
  TRect calc = Rect(0, 0, 80, 0);
  // Measuring with a width of 80 wraps the seven words into at least three lines. Top is 0, so the
  // new Bottom equals the returned height.
  int h = c.DrawText(text, calc, DT_WORDBREAK | DT_CALCRECT);
  EXPECT_GE(h, 3 * lineH);
  EXPECT_EQ(h % lineH, 0);
  EXPECT_EQ(calc.Bottom, h);
  EXPECT_LE(calc.Right, 80);
  EXPECT_GT(calc.Right, 0);
  EXPECT_EQ(InkBox(img), QRect());  // measuring draws nothing

  TRect r = Rect(0, 0, 80, 200);
  // Drawing into a taller rectangle with the same flags returns the same height as the
  // measurement. The ink's bottom must fall within the last line.
  EXPECT_EQ(c.DrawText(text, r, DT_WORDBREAK), h);
  c.Release();
  QRect ink = InkBox(img);
  EXPECT_LE(ink.right(), 80);
  EXPECT_GT(ink.bottom(), h - lineH);  // the last line is drawn
  EXPECT_LT(ink.bottom(), h + 2);

  TRect lines = Rect(0, 0, 500, 0);
  // Both "\r\n" and a lone "\n" break the line, giving three lines. An empty string measures zero
  // high.
  EXPECT_EQ(c.DrawText("a\r\nb\nc", lines, DT_CALCRECT), 3 * lineH);
  TRect empty = Rect(0, 0, 50, 0);
  EXPECT_EQ(c.DrawText("", empty, DT_CALCRECT), 0);

  const AnsiString longText = "A caption far too long for its box";
  TRect cut = Rect(0, 0, 60, 0), whole = Rect(0, 0, 60, 0);
  // With the ellipsis flag the long caption is cut to fit 60 pixels but keeps more than 20.
  // Without it, the measured width is the whole text's width.
  c.DrawText(longText, cut, DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
  c.DrawText(longText, whole, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_LE(cut.Right, 60);
  EXPECT_GT(cut.Right, 20);
  EXPECT_EQ(whole.Right, c.TextWidth(longText));
}

TEST(CanvasTest, DrawTextWrapsALongTextIntoFullLines) {
  TCanvas c;
  // A 1 by 1 target lets the canvas measure text without a picture to draw on.
  QImage probe = Blank(1, 1);
  c.SetTarget(&probe);
  c.SetFont(TestFont());
  AnsiString text;
  for (int i = 0; i < 3000; ++i) text += "word ";
  const int lineH = c.TextHeight("word"), whole = c.TextWidth(text), wordW = c.TextWidth(" word");
  // The text is about 15000 characters, tried at a narrow width and a wide one. At the wide width
  // each line still spans many words.
  for (int maxW : {150, 5000}) {
    TRect r = Rect(0, 0, maxW, 0);
    const int h = c.DrawText(text, r, DT_WORDBREAK | DT_CALCRECT);
    ASSERT_EQ(h % lineH, 0);
    const int lines = h / lineH;
    // Every line but the last is filled to within one word of the width.
    EXPECT_GE(lines, (whole + maxW - 1) / maxW) << maxW;
    // If each line but the last holds at least maxW - wordW pixels, no more than whole/(maxW -
    // wordW) such lines fit, plus the last one.
    EXPECT_LE(lines, whole / (maxW - wordW) + 1) << maxW;
    EXPECT_LE(r.Right, maxW) << maxW;
    // The widest line must fill the width to within one word, so the wrapping does not break
    // early.
    EXPECT_GT(r.Right, maxW - wordW) << maxW;
  }
}

TEST(CanvasTest, DrawTextPrefixUnderlinesTheMarkedLetter) {
  TCanvas m;
  QImage probe = Blank(1, 1);
  m.SetTarget(&probe);
  m.SetFont(TestFont());
  TRect with = Rect(0, 0, 0, 0), without = Rect(0, 0, 0, 0);
  // An '&' marks the next letter and takes no room in the measured width. DT_NOPREFIX measures it
  // as a plain character, and "&&" stands for one literal '&'.
  m.DrawText("&File", with, DT_SINGLELINE | DT_CALCRECT);
  m.DrawText("&File", without, DT_SINGLELINE | DT_CALCRECT | DT_NOPREFIX);
  EXPECT_EQ(with.Right, m.TextWidth("File"));
  EXPECT_EQ(without.Right, m.TextWidth("&File"));
  TRect amp = Rect(0, 0, 0, 0);
  m.DrawText("A&&B", amp, DT_SINGLELINE | DT_CALCRECT);
  EXPECT_EQ(amp.Right, m.TextWidth("A&B"));

  // The underline adds ink below the letters' baseline; the same text without the mark has none there.
  auto draw = [](const char* s) {
    QImage img = Blank(60, 30);
    TCanvas c(&img);
    c.SetFont(TestFont());
    c.Brush().Style = bsClear;
    TRect r = Rect(0, 0, 60, 30);
    c.DrawText(s, r, DT_SINGLELINE);
    c.Release();
    return img;
  };
  // Both texts are drawn the same way; only the mark differs, so any extra ink lower down comes
  // from the underline.
  QImage marked = draw("&nnn"), plain = draw("nnn");
  EXPECT_GT(InkBox(marked).bottom(), InkBox(plain).bottom());
}

// With a solid brush, TextOut fills the text's cell with the brush colour behind the glyphs. With
// a clear brush it draws only the glyphs. Either way, no ink falls outside the TextWidth by
// TextHeight box at (4,4).
TEST(CanvasTest, TextBackgroundIsOpaqueUnlessTheBrushIsClear) {
  for (bool clear : {false, true}) {
    QImage img = Blank(80, 30);
    TCanvas c(&img);
    c.SetFont(TestFont());
    c.Font().Color = clBlue;
    c.Brush().Color = clRed;
    if (clear) c.Brush().Style = bsClear;
    c.TextOut(4, 4, "Hi");
    // TextOut leaves the pen position at the end of the text on the same row, here 4 plus the
    // text's width.
    EXPECT_EQ(c.PenPos(), Point(4 + c.TextWidth("Hi"), 4));
    const int w = c.TextWidth("Hi"), h = c.TextHeight("Hi");
    c.Release();
    int red = 0, blue = 0;
    for (auto [x, y] : Ink(img)) {
      if (At(img, x, y) == clRed) ++red;
      if (At(img, x, y) == clBlue) ++blue;
      EXPECT_TRUE(x >= 4 && x < 4 + w && y >= 4 && y < 4 + h) << x << "," << y;
    }
    EXPECT_GT(blue, 0);
    if (clear) EXPECT_EQ(red, 0);
    else EXPECT_GT(red, w * h / 3);
  }
  // TRANSPARENT background mode too.
  QImage img = Blank(80, 30);
  TCanvas c(&img);
  c.SetFont(TestFont());
  c.Brush().Color = clRed;
  // The brush stays solid red, but the TRANSPARENT background mode alone keeps the background out.
  c.SetBkMode(TRANSPARENT);
  c.TextOut(4, 4, "Hi");
  c.Release();
  for (auto [x, y] : Ink(img)) EXPECT_NE(At(img, x, y), clRed);
}

TEST(CanvasTest, TextRectClipsToItsRectangle) {
  QImage img = Blank(100, 30);
  TCanvas c(&img);
  c.SetFont(TestFont());
  c.Brush().Style = bsClear;
  // The text starts at x = 5, left of the rectangle, and would run far to the right. All ink must
  // stay in columns 10 to 29 of the rectangle (10,0,30,30).
  c.TextRect(Rect(10, 0, 30, 30), 5, 5, "WWWWWWWW");
  c.Release();
  QRect ink = InkBox(img);
  EXPECT_GE(ink.left(), 10);
  EXPECT_LE(ink.right(), 29);
}

TEST(CanvasTest, TransparentBitmapLeavesItsKeyColourOut) {
  TBitmap glyph(3, 2);
  TCanvas* g = glyph.Canvas();
  g->Pixels(0, 0) = clRed;   g->Pixels(1, 0) = clFuchsia; g->Pixels(2, 0) = clBlue;
  g->Pixels(0, 1) = clFuchsia; g->Pixels(1, 1) = clYellow; g->Pixels(2, 1) = clFuchsia;
  // When no colour has been set, the transparent colour is read from the pixel at (0,1).
  EXPECT_EQ(glyph.TransparentColor(), clFuchsia);  // the bottom-left pixel
  glyph.Transparent = true;

  QImage img = Blank(6, 4, clGreen);
  {
    TCanvas c(&img);
    // The glyph lands at (1,1), so glyph pixel (1,0), which is fuchsia, maps to (2,1) and shows
    // the green underneath.
    c.Draw(1, 1, &glyph);
  }
  EXPECT_EQ(At(img, 1, 1), clRed);
  EXPECT_EQ(At(img, 2, 1), clGreen);
  EXPECT_EQ(At(img, 3, 1), clBlue);
  EXPECT_EQ(At(img, 1, 2), clGreen);
  EXPECT_EQ(At(img, 2, 2), clYellow);
  EXPECT_EQ(At(img, 3, 2), clGreen);

  glyph.Transparent = false;
  QImage opaque = Blank(6, 4, clGreen);
  {
    TCanvas c(&opaque);
    c.Draw(1, 1, &glyph);
  }
  // With Transparent off, the key colour is copied like any other.
  EXPECT_EQ(At(opaque, 2, 1), clFuchsia);

  glyph.SetTransparentColor(clBlue);
  EXPECT_EQ(glyph.TransparentColor(), clBlue);
  QImage brushCopy = Blank(6, 4, clGreen);
  {
    TCanvas c(&brushCopy);
    c.Brush().Color = clWhite;
    // BrushCopy replaces the colour passed to it, fuchsia, with the brush. It ignores the bitmap's
    // own transparent colour, blue, which is copied as it is.
    c.BrushCopy(Rect(0, 0, 3, 2), &glyph, Rect(0, 0, 3, 2), clFuchsia);
  }
  EXPECT_EQ(At(brushCopy, 1, 0), clWhite);
  EXPECT_EQ(At(brushCopy, 2, 0), clBlue);
}

// One source, destination and brush pixel per case, traced bit by bit. SrcAnd gives 0x0F & 0x3C =
// 0x0C per byte, SrcPaint gives 0x0F | 0x3C = 0x3F, SrcInvert gives 0x0F ^ 0x3C = 0x33, and
// DstInvert gives ~0x3C = 0xC3. The pixel at (0,0) shows that nothing outside the one-pixel block
// changes.
TEST(CanvasTest, RasterOperationsCombineSourceDestinationAndBrush) {
  // One pixel each: source 0x0F0F0F, destination 0x3C3C3C, brush 0x55AA00.
  struct Case {
    uint32_t rop;
    TColor want;
  };
  const Case cases[] = {
      {cmSrcCopy, 0x0F0F0F}, {cmSrcAnd, 0x0C0C0C},   {cmSrcPaint, 0x3F3F3F}, {cmSrcInvert, 0x333333},
      {cmNotSrcCopy, 0xF0F0F0}, {cmPatCopy, 0x55AA00}, {cmDstInvert, 0xC3C3C3}, {cmBlackness, 0x000000},
      {cmWhiteness, 0xFFFFFF},
      // Brush where the source is set, destination where it is clear.
      {0x00E20746, (0x3C3C3C & ~0x0F0F0Fu) | (0x55AA00 & 0x0F0F0Fu)},
  };
  QImage src = Blank(1, 1, 0x0F0F0F);
  for (const Case& k : cases) {
    QImage img = Blank(3, 3, 0x3C3C3C);
    TCanvas c(&img);
    c.Brush().Color = 0x55AA00;
    c.BitBlt(1, 1, 1, 1, &src, 0, 0, k.rop);
    c.Release();
    EXPECT_EQ(At(img, 1, 1), k.want) << std::hex << k.rop;
    EXPECT_EQ(At(img, 0, 0), 0x3C3C3Cu);
  }
}

// The first blit's brush is a system colour, resolved through PaletteScope. The second blit uses a
// pattern brush with no source, under a clip made of two separate column pairs.
TEST(CanvasTest, BlitsTakeTheBrushFromPaletteOrPatternAndKeepToAClipOfManyParts) {
  PaletteScope scope;
  QImage src = Blank(6, 6, 0x0F0F0F);
  QImage img = Blank(6, 6);
  TCanvas c(&img);
  c.Brush().Color = clBtnFace;
  c.BitBlt(0, 0, 6, 2, &src, 0, 0, 0x00E20746);  // brush where the source is set
  c.Brush().Bitmap = AllocPatternBitmap(clBlack, clSilver);
  c.SetClipRegion(QRegion(0, 2, 2, 4) + QRegion(4, 2, 2, 4));
  c.BitBlt(0, 2, 6, 4, nullptr, 0, 0, cmPatCopy);
  c.Release();
  // The white destination masked by ~0x0F0F0F is 0xF0F0F0. kFace, 0x332211, masked by 0x0F0F0F is
  // 0x030201. Together they make 0xF3F2F1.
  EXPECT_EQ(At(img, 3, 1), (kBack & ~0x0F0F0Fu) | (kFace & 0x0F0F0Fu));
  for (int y = 2; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      // Columns 2 and 3 lie between the two clip parts and stay white. The pattern keeps its
      // canvas-origin phase inside both parts.
      TColor want = (x == 2 || x == 3) ? kBack : ((x + y) % 2 == 0 ? clBlack : clSilver);
      EXPECT_EQ(At(img, x, y), want) << x << "," << y;
    }
}

// CopyRect follows the canvas copy mode and stretches 2 by 2 to 4 by 4. Inside, pixels become
// 0x0000FF & 0x00F0F0 = 0x0000F0; (4,4) lies past the stretched block and is unchanged.
TEST(CanvasTest, CopyRectUsesTheCopyModeAndStretches) {
  TBitmap src(2, 2);
  src.Canvas()->Brush().Color = 0x00F0F0;
  src.Canvas()->FillRect(Rect(0, 0, 2, 2));
  QImage img = Blank(6, 6, 0x0000FF);
  TCanvas c(&img);
  c.SetCopyMode(cmSrcAnd);
  c.CopyRect(Rect(0, 0, 4, 4), &src, Rect(0, 0, 2, 2));
  c.Release();
  EXPECT_EQ(At(img, 3, 3), 0x0000F0u);
  EXPECT_EQ(At(img, 4, 4), 0x0000FFu);
}

TEST(CanvasTest, StretchingFarBeyondThePictureDrawsItsVisiblePart) {
  TBitmap src(2, 2);
  src.Canvas()->Pixels(0, 0) = clRed;
  src.Canvas()->Pixels(1, 0) = clBlue;
  src.Canvas()->Pixels(0, 1) = clLime;
  src.Canvas()->Pixels(1, 1) = clYellow;
  // 100 million pixels wide, ending at x = 5: the visible columns all come from the right half.
  QImage img = Blank(10, 10);
  {
    TCanvas c(&img);
    // Each source column covers 50 million pixels, and the left one ends at 5 - 50000000. So
    // columns 0 to 4 all fall in the right column: blue in the top half, yellow in the bottom
    // half.
    c.StretchDraw(Rect(5 - 100000000, 0, 5, 10), &src);
  }
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      ASSERT_EQ(At(img, x, y), x >= 5 ? kBack : (y < 5 ? clBlue : clYellow)) << x << "," << y;
  QImage copy = Blank(10, 10), brushed = Blank(10, 10);
  {
    TCanvas c(&copy);
    // Two billion still fits in an int. Each source pixel covers a billion pixels here, so the
    // whole picture sits in the red top-left pixel.
    c.CopyRect(Rect(0, 0, 2000000000, 2000000000), &src, Rect(0, 0, 2, 2));
    TCanvas b(&brushed);
    b.Brush().Color = clAqua;
    // The block from minus to plus a billion is centred on 0, so every visible pixel lies in the
    // bottom-right, yellow source pixel. Yellow is the colour replaced, so the brush's aqua fills
    // both corners checked.
    b.BrushCopy(Rect(-1000000000, -1000000000, 1000000000, 1000000000), &src, Rect(0, 0, 2, 2), clYellow);
  }
  EXPECT_EQ(At(copy, 9, 9), clRed);
  EXPECT_EQ(At(brushed, 9, 9), clAqua);  // the yellow quarter, painted with the brush
  EXPECT_EQ(At(brushed, 0, 0), clAqua);
}

// XOR with white inverts each pixel it draws on, so the second round of identical shapes undoes
// the first. The shape, line and focus rectangle are drawn in the same order both times.
TEST(CanvasTest, XorPenDrawnTwiceRestoresThePicture) {
  QImage img = Blank(12, 12, 0x123456);
  const QImage before = img.copy();
  TCanvas c(&img);
  c.Pen().Mode = pmXor;
  c.Pen().Color = clWhite;
  c.Brush().Style = bsClear;
  for (int i = 0; i < 2; ++i) {
    c.Rectangle(1, 1, 10, 8);
    c.MoveTo(0, 11);
    c.LineTo(11, 0);
    c.DrawFocusRect(Rect(2, 2, 9, 9));
  }
  c.Release();
  EXPECT_EQ(img, before);
  c.SetTarget(&img);
  // pmNot inverts whatever the line covers, whatever the pen colour: 0x123456 becomes 0xEDCBA9.
  // The line covers columns 0 to 2 of row 0.
  c.Pen().Mode = pmNot;
  c.MoveTo(0, 0);
  c.LineTo(3, 0);
  c.Release();
  EXPECT_EQ(At(img, 1, 0), 0xEDCBA9u);
}

TEST(CanvasTest, ClippingLimitsEveryKindOfDrawing) {
  QImage img = Blank(20, 20);
  TCanvas c(&img);
  // The clip covers columns and rows 5 to 9. The fill lands only there, the line on row 12 is cut
  // away completely, and the pixel write at (1,1) is dropped while (6,6) is kept.
  c.SetClipRect(Rect(5, 5, 10, 10));
  c.Brush().Color = clRed;
  c.FillRect(Rect(0, 0, 20, 20));
  c.MoveTo(0, 12);
  c.LineTo(20, 12);
  c.Pixels(1, 1) = clBlue;
  c.Pixels(6, 6) = clBlue;
  EXPECT_EQ(c.ClipRect(), Rect(5, 5, 10, 10));
  c.ClearClip();
  c.Pixels(2, 2) = clBlue;
  EXPECT_EQ(c.Pixels(2, 2), clBlue);
  // Reading outside the picture gives CLR_INVALID, not a colour.
  EXPECT_EQ(c.Pixels(-1, 0), CLR_INVALID);
  c.Release();
  // The ink box runs from (2,2), written after ClearClip, to (9,9), the clipped fill's far corner.
  EXPECT_EQ(InkBox(img), QRect(QPoint(2, 2), QPoint(9, 9)));
  EXPECT_EQ(At(img, 6, 6), clBlue);
  EXPECT_EQ(At(img, 9, 9), clRed);
  EXPECT_EQ(At(img, 1, 1), kBack);
}

TEST(CanvasTest, ANewTargetStartsWithoutTheOldClip) {
  // A control's canvas is kept from one paint to the next, each on a fresh picture.
  QImage first = Blank(10, 10), second = Blank(10, 10);
  TCanvas c(&first);
  c.SetClipRect(Rect(0, 0, 2, 2));
  // Changing the target drops the clip set on the old picture, so the fill covers the second
  // picture completely.
  c.SetTarget(&second);
  EXPECT_FALSE(c.HasClip());
  c.Brush().Color = clRed;
  c.FillRect(Rect(0, 0, 10, 10));
  c.Release();
  EXPECT_EQ(InkBox(second), QRect(0, 0, 10, 10));
}

TEST(CanvasTest, BitmapKeepsItsPictureOnResizeAndThroughFiles) {
  TBitmap b(4, 3);
  // A new bitmap is white. SetSize keeps existing pixels where they were and fills the new area
  // with white.
  EXPECT_EQ(b.Canvas()->Pixels(3, 2), clWhite);
  b.Canvas()->Pixels(1, 1) = clNavy;
  b.SetSize(6, 5);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Canvas()->Pixels(1, 1), clNavy);
  EXPECT_EQ(b.Canvas()->Pixels(5, 4), clWhite);

  TBitmap copy = b;  // a copy has its own pixels
  copy.Canvas()->Pixels(1, 1) = clRed;
  EXPECT_EQ(b.Canvas()->Pixels(1, 1), clNavy);

  // A copy of the picture taken between two strokes keeps only the first.
  b.Canvas()->Brush().Color = clRed;
  b.Canvas()->FillRect(Rect(0, 0, 1, 1));
  // Image() at this point has the first fill but not the second, while the bitmap's own canvas
  // goes on to show both.
  QImage snapshot = b.Image();
  b.Canvas()->FillRect(Rect(2, 2, 3, 3));
  EXPECT_EQ(At(snapshot, 0, 0), clRed);
  EXPECT_EQ(At(snapshot, 2, 2), clWhite);
  EXPECT_EQ(b.Canvas()->Pixels(2, 2), clRed);

  TempDir dir;
  // BMP and PNG round trips must both keep the size and the navy pixel.
  for (const char* name : {"a.bmp", "a.png"}) {
    b.SaveToFile(dir.file(name).c_str());
    TBitmap back;
    back.LoadFromFile(dir.file(name).c_str());
    EXPECT_EQ(back.Width(), 6) << name;
    EXPECT_EQ(back.Height(), 5) << name;
    EXPECT_EQ(back.Canvas()->Pixels(1, 1), clNavy) << name;
  }
  TBitmap missing;
  // A missing file throws EFOpenError. Bytes that are not a picture make LoadFromMemory return
  // false, and the bitmap stays empty.
  EXPECT_THROW(missing.LoadFromFile(dir.file("none.bmp").c_str()), EFOpenError);
  EXPECT_FALSE(missing.LoadFromMemory("not a picture", 13));
  EXPECT_TRUE(missing.Empty());
}

TEST(CanvasTest, FontSizeAndHeightAgree) {
  TFont f;
  f.SetSize(8);
  EXPECT_EQ(f.Height, -11);  // 8 * 96 / 72 = 10.67
  EXPECT_EQ(f.Size(), 8);
  f.SetSize(12);
  // 12 * 96 / 72 is exactly 16, and ToQFont uses that as its pixel size. FromQFont brings back
  // both the height and the styles.
  EXPECT_EQ(f.Height, -16);
  f.Style = TFontStyles() << fsBold << fsUnderline;
  QFont q = f.ToQFont();
  EXPECT_EQ(q.pixelSize(), 16);
  EXPECT_TRUE(q.bold());
  EXPECT_TRUE(q.underline());
  EXPECT_FALSE(q.italic());
  TFont back = TFont::FromQFont(q);
  EXPECT_EQ(back.Height, -16);
  EXPECT_TRUE(back.Style.Contains(fsBold));
}

TEST(CanvasTest, BitmapTooLargeForMemoryThrowsAndKeepsItsPicture) {
  TBitmap b(4, 3);
  b.Canvas()->Pixels(1, 1) = clNavy;
  // 2^28 by 2^28 is 2^56 pixels. The failed SetSize throws EOutOfResources and leaves the 4 by 3
  // picture, its pixel, and a working canvas.
  EXPECT_THROW(b.SetSize(1 << 28, 1 << 28), EOutOfResources);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.Canvas()->Pixels(1, 1), clNavy);
  b.Canvas()->Pixels(2, 2) = clRed;  // the canvas still draws on it
  EXPECT_EQ(b.Canvas()->Pixels(2, 2), clRed);
}

TEST(CanvasTest, FarAwayCoordinatesDrawOnlyWhatShows) {
  // Lines across the whole coordinate range.
  QImage lines = Blank(16, 16);
  {
    TCanvas c(&lines);
    c.MoveTo(-2000000000, 8);
    c.LineTo(2000000000, 8);
    c.MoveTo(-1000000000, -500000000);  // slope 1/2 through the origin
    c.LineTo(1000000000, 500000000);
  }
  std::set<std::pair<int, int>> want;
  for (int x = 0; x < 16; ++x) {
    want.insert({x, 8});
    // The slope-one-half line through the origin sets pixel (x, x/2) for each visible column; the
    // horizontal line covers all of row 8.
    want.insert({x, x / 2});
  }
  EXPECT_EQ(Ink(lines), want);

  // A dotted line keeps the phase of the pattern where it enters the picture.
  QImage dots = Blank(12, 3);
  {
    TCanvas c(&dots);
    c.Pen().Style = psDot;
    c.Brush().Style = bsClear;
    c.MoveTo(-3, 1);
    c.LineTo(12, 1);
  }
  // The three pixels from -3 to -1 take the first dot, so the visible part begins with a gap:
  // columns 3 to 5 and 9 to 11 are black.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(At(dots, x, 1), (x / 3) % 2 == 1 ? clBlack : kBack) << x;

  // Lines that leave the picture put the same pixels in it as on a picture large enough for all.
  uint32_t seed = 12345;
  // A fixed linear congruential sequence gives repeatable coordinates from -16 to 31, so many
  // lines leave the 16 by 16 picture on one side or both.
  auto next = [&]() { seed = seed * 1103515245u + 12345u; return static_cast<int>((seed >> 16) % 48) - 16; };
  for (int i = 0; i < 200; ++i) {
    const int x0 = next(), y0 = next(), x1 = next(), y1 = next();
    QImage small = Blank(16, 16), big = Blank(64, 64);
    // On the 64 by 64 picture, the offset of 24 puts every coordinate between 8 and 55, fully
    // inside. The crop at (24,24) is the area that matches the small picture.
    for (auto [img, off] : {std::pair{&small, 0}, std::pair{&big, 24}}) {
      TCanvas c(img);
      c.Pen().Style = psDashDot;
      c.MoveTo(x0 + off, y0 + off);
      c.LineTo(x1 + off, y1 + off);
    }
    ASSERT_EQ(small, big.copy(24, 24, 16, 16)) << x0 << "," << y0 << " -> " << x1 << "," << y1;
  }

  // A rectangle and a focus rectangle wider than everything: only their top and bottom show.
  QImage boxes = Blank(16, 16);
  {
    TCanvas c(&boxes);
    c.Brush().Style = bsClear;
    // The bottom coordinate 6 is exclusive, so the frame's bottom is row 5. Its far-off left and
    // right sides never show.
    c.Rectangle(-1000000000, 2, 1000000000, 6);
    // The focus rectangle's dots alternate from its left corner. Row 13 is its bottom row, and
    // there the phase is the opposite of the top row's.
    c.DrawFocusRect(Rect(-1000000000, 10, 1000000000, 14));
  }
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(At(boxes, x, 2), clBlack) << x;
    EXPECT_EQ(At(boxes, x, 5), clBlack) << x;
    EXPECT_EQ(At(boxes, x, 3), kBack) << x;
    EXPECT_EQ(At(boxes, x, 10), x % 2 == 0 ? clBlack : kBack) << x;  // -1000000000 is even
    EXPECT_EQ(At(boxes, x, 13), x % 2 == 1 ? clBlack : kBack) << x;
    EXPECT_EQ(At(boxes, x, 11), kBack) << x;
  }

  // Blocks larger than picture and source.
  QImage blit = Blank(8, 8, clBlack);
  QImage red = Blank(4, 4, clRed), glyph = Blank(8, 8, clBlue);
  {
    TCanvas c(&blit);
    // Whiteness needs no source and covers rows 0 and 1 across the picture, from a left edge a
    // billion pixels away.
    c.BitBlt(-1000000000, 0, 2000000000, 2, nullptr, 0, 0, cmWhiteness);
    // A block larger than its 4 by 4 source copies only what the source holds, so the red stops at
    // (3,5), and (4,5) and (3,6) stay black.
    c.BitBlt(0, 2, 2000000000, 2000000000, &red, 0, 0, cmSrcCopy);
    // At x = -5 only the glyph's last three columns fall on columns 0 to 2. The glyph holds no
    // fuchsia, so all of that part is drawn.
    c.DrawTransparent(-5, 2, glyph, clFuchsia);
  }
  for (int x = 0; x < 8; ++x) EXPECT_EQ(At(blit, x, 1), clWhite) << x;
  EXPECT_EQ(At(blit, 3, 5), clRed);
  EXPECT_EQ(At(blit, 4, 5), clBlack);
  EXPECT_EQ(At(blit, 3, 6), clBlack);
  EXPECT_EQ(At(blit, 2, 7), clBlue);  // the glyph's last three columns
  EXPECT_EQ(At(blit, 3, 7), clBlack);
}
