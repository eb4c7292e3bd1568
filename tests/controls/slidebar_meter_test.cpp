// The slide bar (orientation, keys, clicks, drags, refused values, ticks, thumbs) and the analogue
// meter (geometry, clamping, needle pixels), rendered offscreen and probed at pixels.
#include "controls/SlideBar.h"
#include "controls/Std2.h"
#include "controls/zPanel2.h"

#include <gtest/gtest.h>

#include <functional>

#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <climits>
#include <cmath>
#include <numbers>

namespace {

// Converts the pixel at (x, y) of a rendered image to a TColor so it can be compared with named
// colours such as clRed; the point must lie inside the image.
TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }

// A 300 x 300 parent that is not shown; only the meter's repaint test shows it, because that test
// needs real paint events.
struct Host {
  Host() { w.resize(300, 300); }
  QWidget w;
};

// A bar of 0..10 (or the given range) with its change events counted.
struct Bar {
  // h is declared before bar because members are built in declaration order and the bar is
  // constructed with &h.w as its parent.
  Host h;
  TzSlideBar* bar = new TzSlideBar(nullptr, &h.w);
  // Event counters that Set zeroes, so each case counts only the events its own action fires.
  int changes = 0, minimums = 0, maximums = 0;
  // Horizontal bars are 100 x 20 and vertical ones 20 x 100; the vertical bar uses tsHorzHigh,
  // whose thumb spans the 20-pixel width and is 10 pixels long along the track.
  Bar(bool vertical, int max = 10) {
    bar->SetBounds(0, 0, vertical ? 20 : 100, vertical ? 100 : 20);
    if (vertical) bar->SetThumbStyle(tsHorzHigh);
    bar->SetMax(max);
    // The handlers capture this, so a Bar must stay where it was built; a copy would still count
    // into the original.
    bar->OnChange = [this](TObject*) { ++changes; };
    bar->OnMinimum = [this](TObject*) { ++minimums; };
    bar->OnMaximum = [this](TObject*) { ++maximums; };
  }
  // UpdateThumbRect runs after SetValue so ThumbRect and click positions match the new value. The
  // counters are then cleared so events raised by the setup itself are not counted.
  void Set(int v) {
    bar->SetValue(v);
    bar->UpdateThumbRect();
    changes = minimums = maximums = 0;
  }
};

// A new bar defaults to 100 x 20. Orientation comes only from the bounds: taller than wide is
// vertical, and a 50 x 50 square counts as horizontal.
TEST(SlideBar, OrientationFollowsTheShape) {
  Host h;
  auto* b = new TzSlideBar(nullptr, &h.w);
  EXPECT_EQ(b->Width(), 100);
  EXPECT_EQ(b->Height(), 20);
  EXPECT_EQ(b->Orientation(), orHorizontal);
  b->SetBounds(0, 0, 20, 100);
  EXPECT_EQ(b->Orientation(), orVertical);
  b->SetBounds(0, 0, 50, 50);
  EXPECT_EQ(b->Orientation(), orHorizontal);
}

TEST(SlideBar, ThumbSitsWhereTheValueSays) {
  // The 10-pixel thumb travels over 90 pixels, so value 5 of 0..10 starts at 5 * 90 / 10 = 45 and
  // covers 45..55. Vertical bars run upward: 0 sits at the bottom (90..100) and 10 at the top.
  struct Case { bool vertical; int value; TRect rect; } cases[] = {
      {false, 0, Rect(0, 0, 10, 20)},  {false, 5, Rect(45, 0, 55, 20)},  {false, 10, Rect(90, 0, 100, 20)},
      {true, 0, Rect(0, 90, 20, 100)}, {true, 5, Rect(0, 45, 20, 55)},   {true, 10, Rect(0, 0, 20, 10)},
  };
  for (const Case& c : cases) {
    Bar b(c.vertical);
    b.Set(c.value);
    EXPECT_EQ(b.bar->ThumbRect(), c.rect) << c.vertical << " " << c.value;
  }
}

TEST(SlideBar, KeysMoveTheValue) {
  // Range 0..100: an arrow key moves one step and a page key ten, clamped at the ends, so 95 + 10
  // gives 100 and 5 - 10 gives 0. Home and End jump to the ends. At an end the value does not move
  // and OnChange does not fire.
  struct Case { int start; WORD key; int expected; } cases[] = {
      {50, VK_UP, 51},    {50, VK_RIGHT, 51}, {50, VK_DOWN, 49},  {50, VK_LEFT, 49},
      {50, VK_PRIOR, 60}, {95, VK_PRIOR, 100}, {50, VK_NEXT, 40}, {5, VK_NEXT, 0},
      {50, VK_HOME, 0},   {50, VK_END, 100},  {100, VK_UP, 100},  {0, VK_DOWN, 0},
  };
  for (bool vertical : {false, true}) {
    for (const Case& c : cases) {
      Bar b(vertical, 100);
      b.Set(c.start);
      // KeyDown takes the key by non-const reference, so the case's key is copied into a local
      // first.
      WORD k = c.key;
      b.bar->KeyDown(k, 0);
      EXPECT_EQ(b.bar->Value(), c.expected) << "key " << c.key << " from " << c.start;
      EXPECT_EQ(b.changes, c.expected != c.start ? 1 : 0);
    }
  }
}

// QTest::keyClick goes through Qt's event delivery, which checks that one key press reaches both
// the user's OnKeyDown and the bar's own stepping.
TEST(SlideBar, KeysArriveThroughTheApplication) {
  Bar b(true);
  b.Set(5);
  int keyDowns = 0;
  b.bar->OnKeyDown = [&](TObject*, WORD&, TShiftState) { ++keyDowns; };
  QTest::keyClick(b.bar, Qt::Key_Up);
  EXPECT_EQ(b.bar->Value(), 6);
  EXPECT_EQ(keyDowns, 1);
}

TEST(SlideBar, ClickBesideTheThumbStepsByOne) {
  // Thumb of value 5 centred at 50 along the bar.
  struct Case { bool vertical; int x, y; TMouseButton button; int expected; } cases[] = {
      {true, 10, 80, mbLeft, 4},  {true, 10, 20, mbLeft, 6},  {false, 80, 10, mbLeft, 6},
      {false, 20, 10, mbLeft, 4}, {true, 10, 80, mbRight, 5}, {false, 20, 10, mbRight, 5},
  };
  for (const Case& c : cases) {
    Bar b(c.vertical);
    b.Set(5);
    int ups = 0;
    b.bar->OnMouseUpTwo = [&](TObject*, TMouseButton, TShiftState, int, int) { ++ups; };
    // MouseDown and MouseUp take the button, a shift state of 0 and the point.
    b.bar->MouseDown(c.button, 0, c.x, c.y);
    b.bar->MouseUp(c.button, 0, c.x, c.y);
    EXPECT_EQ(b.bar->Value(), c.expected) << c.vertical << " " << c.x << "," << c.y;
    EXPECT_EQ(ups, 1);
  }
}

TEST(SlideBar, DragPastTheEndsStopsAtTheEnds) {
  // A press on the thumb's centre leaves 5. A move far past either end clamps to 0 or 10 and fires
  // OnMinimum or OnMaximum exactly once, with nothing more on release. On the vertical bar, moving
  // up to y -50 reaches 10.
  struct Case { bool vertical; int pressX, pressY, moveX, moveY; int expected; } cases[] = {
      {false, 50, 10, 200, 10, 10}, {false, 50, 10, -50, 10, 0},
      {true, 10, 50, 10, -50, 10},  {true, 10, 50, 10, 300, 0},
  };
  for (const Case& c : cases) {
    Bar b(c.vertical);
    b.Set(5);
    QTest::mousePress(b.bar, Qt::LeftButton, Qt::NoModifier, QPoint(c.pressX, c.pressY));
    EXPECT_EQ(b.bar->Value(), 5);
    b.bar->MouseMove(ssLeft, c.moveX, c.moveY);
    EXPECT_EQ(b.bar->Value(), c.expected);
    QTest::mouseRelease(b.bar, Qt::LeftButton, Qt::NoModifier, QPoint(c.moveX, c.moveY));
    EXPECT_EQ(b.bar->Value(), c.expected);
    EXPECT_EQ(b.maximums, c.expected == 10 ? 1 : 0);
    EXPECT_EQ(b.minimums, c.expected == 0 ? 1 : 0);
  }
}

TEST(SlideBar, WithoutJumpToMouseAPressAloneChangesNothing) {
  Bar b(false);
  // With JumpToMouse off, a press at 48 lies on the thumb (45..55) and changes nothing; only the
  // following drag to x 80 moves the value, to 8.
  b.bar->JumpToMouse = false;
  b.Set(5);
  b.bar->MouseDown(mbLeft, 0, 48, 10);
  b.bar->MouseUp(mbLeft, 0, 48, 10);
  EXPECT_EQ(b.bar->Value(), 5);
  b.bar->MouseDown(mbLeft, 0, 48, 10);
  b.bar->MouseMove(ssLeft, 80, 10);
  b.bar->MouseUp(mbLeft, 0, 80, 10);
  EXPECT_EQ(b.bar->Value(), 8);
}

TEST(SlideBar, RefusedValuesStayOutButStillFireTheEvents) {
  Bar b(false);
  b.Set(10);
  // Setting the current value again fires no event at all.
  b.bar->SetValue(10);  // the current value: nothing
  EXPECT_EQ(b.changes + b.minimums + b.maximums, 0);
  // Outside the range: not stored, but OnChange fires, and OnMaximum as the value stays at Max.
  for (int v : {11, -1, INT_MIN, INT_MAX}) b.bar->SetValue(v);
  EXPECT_EQ(b.bar->Value(), 10);
  EXPECT_EQ(b.changes, 4);
  EXPECT_EQ(b.maximums, 4);
  EXPECT_EQ(b.minimums, 0);
  b.Set(5);  // away from both ends: OnChange alone
  b.bar->SetValue(-1);
  EXPECT_EQ(b.bar->Value(), 5);
  EXPECT_EQ(b.changes, 1);
  EXPECT_EQ(b.minimums + b.maximums, 0);
  b.Set(10);
  // Going from 10 to 0 fires OnChange once and OnMinimum once.
  b.bar->SetValue(0);
  EXPECT_EQ(b.changes, 1);
  EXPECT_EQ(b.minimums, 1);
  // Min and Max keep Max above Min and leave Value where it was.
  b.bar->SetMin(20);
  EXPECT_EQ(b.bar->Min(), 0);
  b.bar->SetMax(-5);
  EXPECT_EQ(b.bar->Max(), 10);
  b.bar->SetMax(3);
  b.bar->SetValue(7);
  EXPECT_EQ(b.bar->Value(), 0);
}

TEST(SlideBar, AChangeHandlerMayFreeTheBar) {
  // Range 0..100 on a 100-pixel bar: the thumb of 50 lies over 45..55.
  enum Event { Change, Minimum, Maximum };
  // Range 0..100 with the thumb over 45..55. "click to Max" starts at 99 so that a click at x 99
  // reaches 100 and fires OnMaximum. Each case expects the freeing handler to run exactly once, so
  // the bar must not touch itself after raising the event.
  struct Case { const char* what; int start; Event frees; std::function<void(TzSlideBar*)> act; } cases[] = {
      {"Right", 50, Change, [](TzSlideBar* b) { QTest::keyClick(b, Qt::Key_Right); }},
      {"PageUp", 50, Change, [](TzSlideBar* b) { QTest::keyClick(b, Qt::Key_PageUp); }},
      {"Home", 50, Minimum, [](TzSlideBar* b) { QTest::keyClick(b, Qt::Key_Home); }},
      {"End", 50, Maximum, [](TzSlideBar* b) { QTest::keyClick(b, Qt::Key_End); }},
      {"click beside", 50, Change, [](TzSlideBar* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(90, 10)); }},
      {"click to Max", 99, Maximum, [](TzSlideBar* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(99, 10)); }},
      {"press on thumb", 50, Change, [](TzSlideBar* b) { QTest::mousePress(b, Qt::LeftButton, {}, QPoint(54, 10)); }},
  };
  for (const Case& c : cases) {
    Bar b(false, 100);
    b.Set(c.start);
    // A QPointer becomes null when its object is destroyed. The handler deletes through it, and
    // afterwards the test can see that the bar is gone.
    QPointer<TzSlideBar> alive(b.bar);
    int calls = 0;
    TNotifyEvent frees = [&](TObject*) {
      ++calls;
      delete alive.data();
    };
    (c.frees == Change ? b.bar->OnChange : c.frees == Minimum ? b.bar->OnMinimum : b.bar->OnMaximum) = frees;
    c.act(b.bar);
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_TRUE(alive.isNull()) << c.what;
  }
}

TEST(SlideBar, TicksFollowTheStepAndZeroOrHugeRangesDrawNone) {
  // A horizontal 0..10 bar with its thumb at the far end: the first tick's bottom pair is at x 5/6,
  // y 14..17, the top pair at y 4..1.
  Bar b(false);
  b.Set(10);
  QImage img = b.bar->PaintToImage();
  EXPECT_EQ(At(img, 5, 15), ColorToRGB(clBtnShadow));
  EXPECT_EQ(At(img, 6, 15), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(At(img, 5, 3), ColorToRGB(clBtnShadow));
  // The pixel at x 7 beside the first tick pair is the reference for "no tick drawn" in the paints
  // that follow.
  TColor background = At(img, 7, 15);
  // A step of zero or below draws no ticks.
  b.bar->SetStepPerTick(0);
  img = b.bar->PaintToImage();
  EXPECT_EQ(At(img, 5, 15), background);
  b.bar->SetStepPerTick(-3);
  img = b.bar->PaintToImage();
  EXPECT_EQ(At(img, 5, 15), background);
  b.bar->SetStepPerTick(1);
  // A full int range with step 1 must neither draw a tick at x 5 nor take more than two seconds to
  // paint.
  b.bar->SetMin(INT_MIN);
  b.bar->SetMax(INT_MAX);
  QElapsedTimer t;
  t.start();
  img = b.bar->PaintToImage();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_EQ(At(img, 5, 15), background);
  // A step that is not a divisor of the range leaves the track's end without a tick.
  Bar c(false);
  c.Set(0);
  // On 0..10, step 3 stops at 9, so x 94 at the track's end stays plain; step 5 lands on 10 and
  // puts a tick there.
  c.bar->SetStepPerTick(3);
  img = c.bar->PaintToImage();
  EXPECT_EQ(At(img, 94, 15), background);
  c.bar->SetStepPerTick(5);
  img = c.bar->PaintToImage();
  EXPECT_EQ(At(img, 94, 15), ColorToRGB(clBtnShadow));
}

TEST(SlideBar, EveryThumbStyleIsDrawnInItsColourThroughItsMask) {
  // The expected bitmap size for each thumb style, indexed by style number.
  const TSize sizes[kThumbStyleCount] = {{20, 10}, {10, 20}, {20, 10}, {10, 20}, {20, 20}, {20, 20},
                                         {27, 11}, {27, 11}, {11, 27}, {11, 27}, {15, 15}, {15, 15},
                                         {20, 20}, {20, 20}, {20, 20}, {20, 20}};
  for (int s = 0; s < kThumbStyleCount; ++s) {
    TBitmap image, mask;
    BuildThumb(TThumbStyle(s), clRed, image, mask);
    ASSERT_EQ(image.Width(), sizes[s].cx) << s;
    ASSERT_EQ(image.Height(), sizes[s].cy) << s;
    ASSERT_EQ(mask.Width(), image.Width());
    int face = 0, seeThrough = 0;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x) {
        TColor m = QRgbToTColor(mask.Image().pixel(x, y));
        TColor i = QRgbToTColor(image.Image().pixel(x, y));
        // Mask pixels are pure black or white, and wherever the mask is white the image pixel must
        // be black.
        ASSERT_TRUE(m == clBlack || m == clWhite) << s;
        if (m == clWhite) {
          ++seeThrough;
          EXPECT_EQ(i, clBlack) << "style " << s << " at " << x << "," << y;
        }
        if (i == clRed) ++face;
      }
    // The hollow styles are tsSquarehollow and every style from tsSquarehollowHorz on; the notched
    // ones run from tsLeft to one past tsRound.
    bool hollow = s == tsSquarehollow || s >= tsSquarehollowHorz;
    bool notched = s >= tsLeft && s <= tsRound + 1;
    EXPECT_EQ(seeThrough > 0, hollow || notched) << s;
    // The plain hollow square is all edge and hole; every other thumb shows its face colour.
    EXPECT_EQ(face > 0, s != tsSquarehollow) << s;
  }
}

TEST(SlideBar, ThumbShowsOverTheTrackWithItsFaceColour) {
  Bar b(false);
  b.bar->SetColor(clRed);
  b.Set(5);
  QImage img = b.bar->PaintToImage();
  // With face colour red, x 47 inside the thumb is red while x 50 is grey 0x808080.
  EXPECT_EQ(At(img, 47, 10), clRed);
  EXPECT_EQ(At(img, 50, 10), 0x808080u);
  // The hollow square lets the track show through its middle.
  b.bar->SetBounds(0, 0, 100, 30);
  b.bar->SetThumbStyle(tsSquarehollow);
  // Both focus colours are set to lime, so the result does not depend on whether the bar has
  // focus.
  b.bar->SetFocusColor(clLime);
  b.bar->SetNonFocusColor(clLime);
  img = b.bar->PaintToImage();
  // ThumbRect is recomputed after the bounds grew to 30 pixels high, so it matches what was just
  // painted.
  b.bar->UpdateThumbRect();
  TRect r = b.bar->ThumbRect();
  EXPECT_EQ(At(img, r.Left + 10, 14), clLime);
  EXPECT_EQ(At(img, r.Left + 1, 14), clWhite);
}

TEST(SlideBar, SteelLookFillsWithTheSharedTexture) {
  Bar b(false);
  b.bar->SetSteelLook(true);
  b.Set(10);
  QImage img = b.bar->PaintToImage();
  EXPECT_EQ(At(img, 1, 1), clWhite);
  EXPECT_EQ(At(img, 2, 1), clSilver);
  // The steel texture is shared through SteelTexture() and is 8 pixels wide.
  EXPECT_EQ(SteelTexture()->Width(), 8);
}

// ---- analogue meter ----

struct Meter {
  // h comes before m for the same construction-order reason as in Bar. The red needle makes needle
  // pixels easy to find.
  Host h;
  TzcDinMeter* m = new TzcDinMeter(nullptr, &h.w);
  Meter() { m->SetNeedleColor(clRed); }
  QImage Paint() { return m->PaintToImage(); }
};

// Bounds are forced square, using the larger side, with a minimum of 40: 30 x 30 becomes 40 x 40
// and 120 x 50 becomes 120 x 120.
TEST(DinMeter, IsSquareAndAtLeastForty) {
  Meter t;
  EXPECT_EQ(t.m->Width(), 100);
  EXPECT_EQ(t.m->Height(), 100);
  t.m->SetBounds(0, 0, 30, 30);
  EXPECT_EQ(t.m->Width(), 40);
  EXPECT_EQ(t.m->Height(), 40);
  t.m->SetBounds(0, 0, 120, 50);
  EXPECT_EQ(t.m->Width(), 120);
  EXPECT_EQ(t.m->Height(), 120);
}

TEST(DinMeter, ValueIsClampedAndMaxStaysAboveMin) {
  Meter t;
  t.m->SetValue(500);
  EXPECT_EQ(t.m->Value(), 100);
  t.m->SetValue(-5);
  EXPECT_EQ(t.m->Value(), 0);
  // Max below Min becomes Min + 1, and raising Min to 50 pushes Max to 51 and Value up to 50. At
  // INT_MAX, Min + 1 would overflow, so Max equals Min and Percent reports 0.
  t.m->SetMax(-10);
  EXPECT_EQ(t.m->Max(), 1);
  t.m->SetMin(50);
  EXPECT_EQ(t.m->Max(), 51);
  EXPECT_EQ(t.m->Value(), 50);
  t.m->SetMin(INT_MAX);
  EXPECT_EQ(t.m->Max(), INT_MAX);
  EXPECT_EQ(t.m->Value(), INT_MAX);
  EXPECT_EQ(t.m->Percent(), 0);
  // An unchanged value still repaints the meter on screen.
  t.h.w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t.h.w));
  QTest::qWait(20);
  int paints = 0;
  t.m->OnPaint = [&](TObject*) { ++paints; };
  t.m->SetValue(t.m->Value());
  QElapsedTimer wait;
  wait.start();
  while (paints == 0 && wait.elapsed() < 3000) QTest::qWait(5);
  EXPECT_GE(paints, 1);
}

TEST(DinMeter, NeedleEndsAndMidpointForSeveralRanges) {
  // A 100 x 100 meter pivots at (80, 80); the needle (72 long) runs from (79, 79).
  struct Case { int min, max, value; int percent; } cases[] = {
      {0, 100, 0, 0},          {0, 100, 100, 100},        {0, 100, 50, 50},
      {-100, 100, -100, 0},    {-100, 100, 100, 100},     {-100, 100, 0, 50},
      {INT_MIN, INT_MAX, INT_MIN, 0}, {INT_MIN, INT_MAX, INT_MAX, 100}, {INT_MIN, INT_MAX, 0, 50},
      {INT_MAX, INT_MAX, INT_MAX, 0},
  };
  for (const Case& c : cases) {
    Meter t;
    // Max is set both before and after Min, so the final range is reached even when the new Min
    // lies above the current Max and pushes Max up.
    t.m->SetMax(c.max);
    t.m->SetMin(c.min);
    t.m->SetMax(c.max);
    t.m->SetValue(c.value);
    EXPECT_EQ(t.m->Percent(), c.percent) << c.min << ".." << c.max << " @" << c.value;
    QImage img = t.Paint();
    // The needle angle is (percent + 200) * 2π / 400. For percent 0 that is π: cos gives 80 - 72 =
    // 8 and then 7, and sin gives 80 and then 79, so the end is (7, 79). For 100 it is 1.5π,
    // pointing straight up.
    double a = (c.percent + 200) * 2 * std::numbers::pi / 400;
    int ex = int(std::trunc(80 + std::cos(a) * 72)) - 1, ey = int(std::trunc(80 + std::sin(a) * 72)) - 1;
    // Points along the needle, well clear of the pivot's dial edge, are in the needle's colour.
    for (double f : {0.45, 0.7, 0.95}) {
      // Samples at 45%, 70% and 95% of the way from (79, 79) to the end, each checked one pixel
      // either way across the line.
      int x = int(std::lround(79 + (ex - 79) * f)), y = int(std::lround(79 + (ey - 79) * f));
      bool onNeedle = false;  // within a pixel across the line, as it is rasterised
      for (int d = -1; d <= 1; ++d) onNeedle = onNeedle || At(img, x + d, y) == clRed || At(img, x, y + d) == clRed;
      EXPECT_TRUE(onNeedle) << c.min << ".." << c.max << " @" << c.value << " at " << x << "," << y;
    }
  }
}

TEST(DinMeter, ANeedleLongerThanTheMeterStillPointsAtTheValue) {
  // Value 50 of 0..100 points up and to the left of the pivot (80, 80), however far the needle reaches.
  for (unsigned length : {72u, 1000u, 3000000000u, UINT_MAX}) {
    Meter t;
    t.m->SetValue(50);
    t.m->SetNeedleLength(length);
    QImage img = t.Paint();
    for (int d : {30, 40, 48}) {  // beyond the dial edge, within the default length
      const int x = 79 - d, y = 79 - d;
      bool onNeedle = false;
      for (int e = -1; e <= 1; ++e) onNeedle = onNeedle || At(img, x + e, y) == clRed || At(img, x, y + e) == clRed;
      EXPECT_TRUE(onNeedle) << length << " at " << x << "," << y;
    }
  }
}

TEST(DinMeter, FaceFrameAndHubArePainted) {
  Meter t;
  t.m->SetColor(clYellow);
  QImage img = t.Paint();
  EXPECT_EQ(At(img, 30, 60), clYellow);           // face
  EXPECT_EQ(At(img, 80, 80), clRed);              // hub in the needle's colour
  EXPECT_EQ(At(img, 99, 50), clBlack);            // outer bevel, right
  EXPECT_EQ(At(img, 3, 50), ColorToRGB(clBtnFace));  // frame band
  t.m->SetSteelLook(true);
  img = t.Paint();
  EXPECT_EQ(At(img, 92, 93), clSilver);  // the dial edge takes the steel texture
  EXPECT_EQ(At(img, 93, 93), clWhite);
  // A small face bitmap is tiled over the whole square.
  TBitmap face(3, 3);
  face.Canvas()->Brush().Color = clBlue;
  face.Canvas()->FillRect(Rect(0, 0, 3, 3));
  face.Canvas()->Flush();
  t.m->SetFaceBitmap(&face);
  img = t.Paint();
  EXPECT_EQ(At(img, 30, 60), clBlue);
  TBitmap line(1, 50);
  t.m->SetFaceBitmap(&line);
  img = t.Paint();
  EXPECT_EQ(At(img, 30, 60), clYellow);
}

// A repaint draws only the needle between the kept parts: its pixels are those of a full paint,
// also after each kind of change that must draw the kept parts again.
TEST(DinMeter, KeptPartsPaintTheSamePixelsAsAFullPaint) {
  Meter t;
  t.m->SetBounds(0, 0, 83, 83);
  // Renders a reference frame through PaintTo into a fresh RGB32 image; the canvas is flushed and
  // destroyed in the inner scope before the image is returned.
  auto full = [&] {
    QImage img(t.m->Width(), t.m->Height(), QImage::Format_RGB32);
    {
      TCanvas c(&img);
      t.m->PaintTo(&c);
      c.Flush();
    }
    return img;
  };
  TBitmap face(3, 3);
  face.Canvas()->Brush().Color = clBlue;
  face.Canvas()->FillRect(Rect(0, 0, 3, 3));
  face.Canvas()->Flush();
  TFont scale;
  scale.Name = "Times New Roman";
  scale.Height = -9;
  scale.Color = clNavy;
  const std::function<void()> steps[] = {
      [&] {},
      [&] { t.m->SetScaleType(st6); },
      [&] { t.m->SetMin(-100); },
      [&] { t.m->SetMax(300); },
      [&] { t.m->SetCaption1("Left"); },
      [&] { t.m->SetCaption2("dB"); },
      [&] { t.m->SetFont(scale); },
      [&] { t.m->SetColor(13499135); },
      [&] { t.m->SetNeedleColor(clBlue); },  // the hub takes it too
      [&] { t.m->SetScaleColor(clRed); },
      [&] { t.m->SetSteelLook(true); },
      [&] { t.m->SetFrameWidth(10); },
      [&] { t.m->SetFaceBitmap(&face); },
      [&] { t.m->SetDigitsAfterPoint(1); },
      [&] { t.m->SetBounds(0, 0, 120, 120); },
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i]();
    // Min and Max are read after each step, so the end values follow the current range.
    for (int v : {t.m->Min(), 0, 37, t.m->Max()}) {
      t.m->SetValue(v);
      SCOPED_TRACE(testing::Message() << "step " << i << " value " << v);
      EXPECT_EQ(t.Paint(), full());
    }
  }
}

TEST(DinMeter, MarksAreEmphasisedByScaleTypeAndDotLength) {
  Meter t;
  // st6 emphasises mark 4 but not 5, and st3 does the reverse; a dot length of 1 emphasises none
  // of marks 0..10.
  t.m->SetScaleType(st6);
  EXPECT_TRUE(t.m->Emphasised(4));
  EXPECT_FALSE(t.m->Emphasised(5));
  t.m->SetScaleType(st3);
  EXPECT_TRUE(t.m->Emphasised(5));
  EXPECT_FALSE(t.m->Emphasised(4));
  t.m->SetDotLength(1);
  for (int i = 0; i <= 10; ++i) EXPECT_FALSE(t.m->Emphasised(i));
}

}  // namespace
