// The shaped buttons: each shape's region (area, points on and off it), the window cut to it, the edge
// following the outline, clicks that count only on the shape, the owner's region and the caption box.
#include "controls/Std2.h"
#include "controls/zAnimate.h"
#include "platform/gui/Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include <cmath>
#include <string>

namespace {

TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }

int Area(const QRegion& r) {
  int n = 0;
  for (const QRect& q : r) n += q.width() * q.height();
  return n;
}

constexpr int W = 60, H = 45;

struct ShapeCase {
  sbType shape;
  const char* name;
  double fraction;       // of the W x H rectangle the shape covers
  double inX, inY;       // a point on the shape, as fractions of the size
  double outX, outY;     // one off it (negative: the shape fills the rectangle)
};

const double kCircle = M_PI / 4;
const ShapeCase kShapes[] = {
    {sbRectangle, "Rectangle", 1, 0.5, 0.5, -1, -1},
    {sbUpTriangle, "UpTriangle", 0.5, 0.5, 0.7, 0.05, 0.05},
    {sbDnTriangle, "DnTriangle", 0.5, 0.5, 0.3, 0.05, 0.95},
    {sbLTriangle, "LTriangle", 0.5, 0.7, 0.5, 0.05, 0.05},
    {sbRTriangle, "RTriangle", 0.5, 0.3, 0.5, 0.95, 0.05},
    {sbTLTriangle, "TLTriangle", 0.5, 0.2, 0.2, 0.9, 0.9},
    {sbTRTriangle, "TRTriangle", 0.5, 0.8, 0.2, 0.1, 0.9},
    {sbBLTriangle, "BLTriangle", 0.5, 0.2, 0.8, 0.9, 0.1},
    {sbBRTriangle, "BRTriangle", 0.5, 0.8, 0.8, 0.1, 0.1},
    {sbPlus, "Plus", 5.0 / 9, 0.5, 0.5, 0.1, 0.1},
    {sbMinus, "Minus", 0.5, 0.5, 0.5, 0.1, 0.1},
    {sbCircle, "Circle", kCircle, 0.5, 0.5, 0.03, 0.05},
    {sbUpTrapezoid, "UpTrapezoid", 2.0 / 3, 0.5, 0.5, 0.05, 0.05},
    {sbDnTrapezoid, "DnTrapezoid", 2.0 / 3, 0.5, 0.5, 0.05, 0.95},
    {sbLTrapezoid, "LTrapezoid", 2.0 / 3, 0.5, 0.5, 0.05, 0.05},
    {sbRTrapezoid, "RTrapezoid", 2.0 / 3, 0.5, 0.5, 0.95, 0.05},
    {sbOwnerDraw, "OwnerDrawWithoutRegion", 1, 0.5, 0.5, -1, -1},
    {sbUpLTriangle, "UpLTriangle", 4.0 / 9, 0.4, 0.4, 0.9, 0.9},
    {sbUpRTriangle, "UpRTriangle", 4.0 / 9, 0.6, 0.4, 0.1, 0.9},
    {sbDnRTriangle, "DnRTriangle", 4.0 / 9, 0.6, 0.6, 0.1, 0.1},
    {sbDnLTriangle, "DnLTriangle", 4.0 / 9, 0.4, 0.6, 0.9, 0.1},
    {sb000, "Deg000", 0.5, 0.5, 0.7, 0.05, 0.05},
    {sb045, "Deg045", 4.0 / 9, 0.6, 0.4, 0.1, 0.9},
    {sb090, "Deg090", 0.5, 0.3, 0.5, 0.95, 0.05},
    {sb135, "Deg135", 4.0 / 9, 0.6, 0.6, 0.1, 0.1},
    {sb180, "Deg180", 0.5, 0.5, 0.3, 0.05, 0.95},
    {sb225, "Deg225", 4.0 / 9, 0.4, 0.6, 0.9, 0.1},
    {sb270, "Deg270", 0.5, 0.7, 0.5, 0.05, 0.05},
    {sb315, "Deg315", 4.0 / 9, 0.4, 0.4, 0.9, 0.9},
    {sb360, "Deg360", 0.5, 0.5, 0.7, 0.05, 0.05},
};

struct Host {
  Host() {
    w.resize(200, 120);
    w.show();
  }
  QWidget w;
};

TzcShapeColorBtn* Shaped(Host& h, sbType shape) {
  auto* b = new TzcShapeColorBtn(nullptr, &h.w);
  b->SetBounds(20, 20, W, H);
  b->SetShape(shape);
  b->SetColor(clWhite);
  b->SetShadowColor(clRed);
  b->SetHighLightColor(clLime);
  b->Show();
  return b;
}

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, RegionMaskAndHits) {
  const ShapeCase& k = GetParam();
  Host h;
  TzcShapeColorBtn* b = Shaped(h, k.shape);
  const QRegion r = b->Region();
  EXPECT_NEAR(double(Area(r)) / (W * H), k.fraction, 0.05);
  EXPECT_TRUE(QRect(0, 0, W, H).contains(r.boundingRect()));
  // The window is cut to the shape (a full rectangle needs no mask).
  if (k.fraction < 1) {
    EXPECT_EQ(b->mask(), r);
  } else {
    EXPECT_TRUE(b->mask().isEmpty());
  }
  EXPECT_TRUE(b->HitTest(int(k.inX * W), int(k.inY * H)));
  if (k.outX >= 0) {
    EXPECT_FALSE(b->HitTest(int(k.outX * W), int(k.outY * H)));
  }
}

TEST_P(Shapes, EdgeFollowsTheOutlineAndSwapsWhenDown) {
  const ShapeCase& k = GetParam();
  Host h;
  TzcShapeColorBtn* b = Shaped(h, k.shape);
  const QImage up = b->PaintToImage();
  b->MouseDown(mbLeft, int(k.inX * W), int(k.inY * H));
  ASSERT_TRUE(b->Down());
  const QImage down = b->PaintToImage();
  int shadow = 0, light = 0, dark = 0, off = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TColor u = At(up, x, y), d = At(down, x, y);
      shadow += u == clRed;
      light += u == clLime;
      dark += u == clBlack;
      // Pressed, the light and dark lines trade colours; everything else stays.
      const TColor swapped = u == clLime ? clBlack : u == clBlack ? clLime : u;
      ASSERT_EQ(d, swapped) << x << "," << y;
      if (u != clWhite && !b->Region().intersects(QRect(x - 2, y - 2, 5, 5))) ++off;
    }
  EXPECT_GT(shadow, 20);
  EXPECT_GT(light, 10);
  EXPECT_GT(dark, 20);
  EXPECT_EQ(off, 0);  // the edge runs along the shape's outline
}

INSTANTIATE_TEST_SUITE_P(All, Shapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

TEST(ShapedButton, SameShapesUnderTwoNames) {
  for (auto [a, b] : {std::pair{sb045, sbUpRTriangle}, {sb000, sbUpTriangle}, {sb360, sbUpTriangle},
                      {sb090, sbRTriangle}, {sb135, sbDnRTriangle}, {sb180, sbDnTriangle},
                      {sb225, sbDnLTriangle}, {sb270, sbLTriangle}, {sb315, sbUpLTriangle}}) {
    EXPECT_EQ(ShapeRegion(a, W, H), ShapeRegion(b, W, H)) << a;
    EXPECT_EQ(ShapeEdge(a, W - 1, H - 1).size(), ShapeEdge(b, W - 1, H - 1).size()) << a;
  }
}

TEST(ShapedButton, CircleEdgeShadowAboveBlackBelow) {
  Host h;
  auto* b = new TzcShapeGradBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 66, 29);
  b->SetShape(sbCircle);
  b->SetColor(clYellow);
  b->SetEndColor(clAqua);
  b->SetFillType(gHorz);
  b->SetShadowColor(clRed);
  b->SetHighLightColor(clLime);
  QImage img = b->PaintToImage();
  // The outer arcs: shadow over the top and left, black under the bottom and right; inside them the
  // light arc at the top left and the shadow again at the bottom right.
  EXPECT_EQ(At(img, 32, 0), clRed);
  EXPECT_EQ(At(img, 0, 14), clRed);
  EXPECT_EQ(At(img, 32, 27), clBlack);
  EXPECT_EQ(At(img, 64, 14), clBlack);
  EXPECT_EQ(At(img, 32, 1), clLime);
  EXPECT_EQ(At(img, 1, 14), clLime);
  EXPECT_EQ(At(img, 32, 26), clRed);
  EXPECT_EQ(At(img, 63, 14), clRed);
  EXPECT_TRUE(b->Region().contains(QPoint(33, 14)));
  EXPECT_FALSE(b->Region().contains(QPoint(1, 1)));
  b->MouseDown(mbLeft, 33, 14);
  img = b->PaintToImage();
  EXPECT_EQ(At(img, 32, 27), clLime);
  EXPECT_EQ(At(img, 32, 1), clBlack);
  EXPECT_EQ(At(img, 32, 0), clRed);
  // The face runs yellow to aqua left to right.
  EXPECT_GT(GetRValue(At(img, 10, 14)), GetRValue(At(img, 55, 14)));
}

TEST(ShapedButton, ClicksCountOnlyOnTheShape) {
  TForm form(nullptr);
  form.resize(200, 120);
  auto* under = new TzColorBtn(nullptr, &form);
  under->SetBounds(10, 10, 66, 29);
  auto* round = new TzcShapeGradBtn(nullptr, &form);
  round->SetBounds(10, 10, 66, 29);
  round->SetShape(sbCircle);
  int roundClicks = 0, underClicks = 0;
  round->OnClick = [&](TObject*) { ++roundClicks; };
  under->OnClick = [&](TObject*) { ++underClicks; };
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QWindow* win = form.windowHandle();
  QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(10 + 33, 10 + 14));  // the middle of the ellipse
  EXPECT_EQ(roundClicks, 1);
  EXPECT_EQ(underClicks, 0);
  QTest::mouseClick(win, Qt::LeftButton, {}, QPoint(10 + 1, 10 + 1));  // a corner of the rectangle
  EXPECT_EQ(roundClicks, 1);
  EXPECT_EQ(underClicks, 1);  // the control underneath gets it
}

TEST(ShapedButton, OwnerRegionAndOwnerPainting) {
  Host h;
  TzcShapeColorBtn* b = Shaped(h, sbOwnerDraw);
  b->OnGetRegion = [](TObject*, QRegion& r, int w, int hh) { r = QRegion(0, 0, w / 2, hh); };
  b->MakeRegion(W, H);
  EXPECT_EQ(Area(b->Region()), (W / 2) * H);
  EXPECT_EQ(b->mask(), b->Region());
  EXPECT_FALSE(b->HitTest(W - 5, H / 2));
  // An empty region, or one wholly off the button, leaves the rectangle rather than nothing.
  for (QRegion bad : {QRegion(), QRegion(500, 500, 10, 10)}) {
    b->OnGetRegion = [bad](TObject*, QRegion& r, int, int) { r = bad; };
    b->MakeRegion(W, H);
    EXPECT_EQ(Area(b->Region()), W * H);
    EXPECT_TRUE(b->HitTest(W - 5, H / 2));
  }
  // The owner paints the whole button.
  bool sawDown = true;
  b->OnOwnerDraw = [&](TObject*, TCanvas* c, bool down, int w, int hh, TColor, TColor) {
    sawDown = down;
    c->Brush().Color = clBlue;
    c->FillRect(Rect(0, 0, w, hh));
  };
  QImage img = b->PaintToImage();
  EXPECT_FALSE(sawDown);
  EXPECT_EQ(At(img, 0, 0), clBlue);
}

TEST(ShapedButton, CaptionSitsInItsBox) {
  Host h;
  TzcShapeColorBtn* b = Shaped(h, sbRectangle);
  b->SetCaption("X");
  b->Font().Color = clBlue;
  TzcTextSize box;
  box.SetLeft(35);
  box.SetTop(5);
  box.SetWidth(20);
  box.SetHeight(30);
  b->SetTextSize(&box);
  EXPECT_EQ(b->TextSize()->Left(), 35);
  QImage img = b->PaintToImage();
  int inside = 0, outside = 0;
  for (int y = 2; y < H - 2; ++y)
    for (int x = 2; x < W - 2; ++x) {
      const TColor c = At(img, x, y);
      if (c == clWhite) continue;
      (x >= 35 && x < 55 && y >= 5 && y < 35 ? inside : outside)++;
    }
  EXPECT_GT(inside, 3);
  EXPECT_EQ(outside, 0);
  int changes = 0;
  b->TextSize()->OnChange = [&](TObject*) { ++changes; };
  b->TextSize()->SetTop(1);
  EXPECT_EQ(changes, 1);
}

TEST(ShapedButton, DisabledNeverLooksPressed) {
  Host h;
  TzcShapeColorBtn* b = Shaped(h, sbRectangle);
  b->MouseDown(mbLeft, 10, 10);
  ASSERT_TRUE(b->Down());
  b->SetEnabled(false);
  QImage img = b->PaintToImage();
  EXPECT_FALSE(b->Down());
  EXPECT_EQ(At(img, W - 1, H / 2), clBlack);  // the raised look
}

TEST(ShapedButton, TinyAndEmptyButtonsPaint) {
  Host h;
  for (int size : {0, 1, 2, 3}) {
    for (int s = 0; s < sbTypeCount; ++s) {
      auto* b = new TzcShapeGradBtn(nullptr, &h.w);
      b->SetBounds(0, 0, size, size);
      b->SetShape(sbType(s));
      b->SetFillType(gCenter);
      b->SetColor(clRed);
      b->SetEndColor(clBlue);
      b->PaintToImage();
      if (size > 0) {
        EXPECT_FALSE(b->Region().isEmpty()) << s;  // never a button with nothing to click
      }
      delete b;
    }
  }
}

}  // namespace
