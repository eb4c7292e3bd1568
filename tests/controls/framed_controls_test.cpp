// Offscreen rendering tests of the framed edit, button edit, bit-image button and 3D labels.
#include "controls/Mystd.h"
#include "controls/zAnimate.h"
#include "controls/zEdit.h"
#include "platform/gui/Beep.h"
#include "ControlProbe.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>

namespace {


// One row of the frame table: a style, whether the mouse is over the edit, and the look the
// painted frame must show. The look must be one of the strings that the if-chain in
// PaintsTheLookOfTheStyle tests, so a new look also needs a new branch there.
struct FrameProbe {
  TzcEditType style;
  bool active;
  const char* look;  // flat, sunken, raised, strips, shadow, box1, box2, lines1, lines2
};

// Each style appears twice, first without the mouse and then with it. The Always styles look the
// same both times. The other styles are flat until the mouse enters, except zcetNormal, which is
// sunken both times, and zcetFlatShadow, which shows strips before and a shadow after.
const FrameProbe kFrames[] = {
    {zcetNormal, false, "sunken"},          {zcetNormal, true, "sunken"},
    {zcetFlat, false, "flat"},              {zcetFlat, true, "sunken"},
    {zcetAlwaysFlat, false, "flat"},        {zcetAlwaysFlat, true, "flat"},
    {zcetFlatFocusFrame, false, "flat"},    {zcetFlatFocusFrame, true, "box1"},
    {zcetAlwaysFlatFocusFrame, false, "box1"}, {zcetAlwaysFlatFocusFrame, true, "box1"},
    {zcetFlatThickFrame, false, "flat"},    {zcetFlatThickFrame, true, "box2"},
    {zcetAlwaysFlatThickFrame, false, "box2"}, {zcetAlwaysFlatThickFrame, true, "box2"},
    {zcetFlatRaised, false, "flat"},        {zcetFlatRaised, true, "raised"},
    {zcetAlwaysFlatRaised, false, "raised"}, {zcetAlwaysFlatRaised, true, "raised"},
    {zcetFlatShadow, false, "strips"},      {zcetFlatShadow, true, "shadow"},
    {zcetAlwaysFlatShadow, false, "shadow"}, {zcetAlwaysFlatShadow, true, "shadow"},
    {zcetAdvFocusFrame, false, "flat"},     {zcetAdvFocusFrame, true, "lines1"},
    {zcetAlwaysAdvFocusFrame, false, "lines1"}, {zcetAlwaysAdvFocusFrame, true, "lines1"},
    {zcetAdvThickFrame, false, "flat"},     {zcetAdvThickFrame, true, "lines2"},
    {zcetAlwaysAdvThickFrame, false, "lines2"}, {zcetAlwaysAdvThickFrame, true, "lines2"},
};

// Takes each FrameProbe as its parameter, and the instantiation below makes one test per row.
class FrameStyles : public ::testing::TestWithParam<FrameProbe> {};

// Each row of kFrames runs this once. The edit is 60x24 and is painted white with a red frame, a
// blue shadow and a lime non-shadow colour, so every probed pixel shows which part drew it. Only
// the bottom side is chosen, and only the lines looks use that choice.
TEST_P(FrameStyles, PaintsTheLookOfTheStyle) {
  const FrameProbe& p = GetParam();
  Host h;
  auto* e = new TzcCustomEdit(nullptr, &h.w);
  e->SetBounds(10, 10, 60, 24);
  e->SetColor(clWhite);
  e->SetFrameColor(clRed);
  e->SetShadowColor(clBlue);
  e->SetNonShadowColor(clLime);
  e->SetFrameWhere(TzcEditFrameType(zcefBottom));
  e->SetFrameStyle(p.style);
  // MouseEnter makes the edit active directly, with no real pointer event.
  if (p.active) e->MouseEnter();
  QImage img = e->FrameImage();
  const int W = 60, H = 24;
  const std::string look = p.look;
  const TColor face = ColorToRGB(clBtnFace);
  // Flat: the corners, the edge midpoints and an inner pixel all keep the white face, so no edge
  // is drawn at all.
  if (look == "flat") {
    for (auto [x, y] : {std::pair{0, 0}, {1, 1}, {W - 1, H - 1}, {W / 2, H - 1}, {W - 1, H / 2}, {2, 2}})
      EXPECT_EQ(At(img, x, y), clWhite) << x << "," << y;
  } else if (look == "sunken") {
    // Sunken: the second ring is black on the top and left sides. The outer top-left pixel is the
    // button shadow and the bottom-right pixel is the highlight. ColorToRGB turns these system
    // colours into the plain RGB that At returns.
    EXPECT_EQ(At(img, 1, 1), clBlack);
    EXPECT_EQ(At(img, 1, H / 2), clBlack);
    EXPECT_EQ(At(img, W / 2, 1), clBlack);
    EXPECT_EQ(At(img, 0, 0), ColorToRGB(clBtnShadow));
    EXPECT_EQ(At(img, W - 1, H - 1), ColorToRGB(clBtnHighlight));
  } else if (look == "raised") {
    // Raised: the inner top-left ring is button face. The bottom-right corner is only checked to
    // be neither the white background nor the face.
    EXPECT_EQ(At(img, 1, 1), face);
    EXPECT_EQ(At(img, 1, H / 2), face);
    EXPECT_NE(At(img, W - 1, H - 1), clWhite);
    EXPECT_NE(At(img, W - 1, H - 1), face);
  } else if (look == "strips") {
    // Strips: lime at the bottom-right corner, and at W - 3 on the top row and H - 3 on the left
    // column. The top-left pixel stays white, so the strips stop short of the near ends.
    EXPECT_EQ(At(img, W - 1, H - 1), clLime);
    EXPECT_EQ(At(img, W - 3, 0), clLime);
    EXPECT_EQ(At(img, 0, H - 3), clLime);
    EXPECT_EQ(At(img, 0, 0), clWhite);
  } else if (look == "shadow") {
    // Shadow: blue runs along the bottom and right edges from two pixels in. Lime marks the pixel
    // just before each of them, and also (W - 3, 0).
    EXPECT_EQ(At(img, W - 1, H - 1), clBlue);
    EXPECT_EQ(At(img, 2, H - 1), clBlue);
    EXPECT_EQ(At(img, W - 2, 2), clBlue);
    EXPECT_EQ(At(img, 1, H - 1), clLime);
    EXPECT_EQ(At(img, W - 1, 1), clLime);
    EXPECT_EQ(At(img, W - 3, 0), clLime);
    EXPECT_EQ(At(img, 0, 0), clWhite);
  } else if (look == "box1" || look == "box2") {
    // Box looks: a full red one-pixel outline on all four sides. Box2 adds a second red ring one
    // pixel in. In both looks, (2, 2) is the white face.
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}, {W / 2, 0}, {0, H / 2}})
      EXPECT_EQ(At(img, x, y), clRed) << x << "," << y;
    // For a 60x24 edit, box2 expects red at (1, 1), (58, 22) and (30, 22), while box1 expects
    // white there.
    TColor inner = look == "box2" ? clRed : clWhite;
    EXPECT_EQ(At(img, 1, 1), inner);
    EXPECT_EQ(At(img, W - 2, H - 2), inner);
    EXPECT_EQ(At(img, W / 2, H - 2), inner);
    EXPECT_EQ(At(img, 2, 2), clWhite);
  } else {  // lines1 / lines2 on the bottom side only
    // Lines looks: only the bottom row is red, because FrameWhere holds just zcefBottom. Lines2
    // adds the row above it, row H - 3 stays white, and so do the midpoints of the left, top and
    // right sides.
    EXPECT_EQ(At(img, 0, H - 1), clRed);
    EXPECT_EQ(At(img, W - 1, H - 1), clRed);
    EXPECT_EQ(At(img, W / 2, H - 2), look == "lines2" ? clRed : clWhite);
    EXPECT_EQ(At(img, W / 2, H - 3), clWhite);
    EXPECT_EQ(At(img, 0, H / 2), clWhite);
    EXPECT_EQ(At(img, W / 2, 0), clWhite);
    EXPECT_EQ(At(img, W - 1, H / 2), clWhite);
  }
}

// Names each case All/FrameStyles.PaintsTheLookOfTheStyle/<index> in kFrames order.
INSTANTIATE_TEST_SUITE_P(All, FrameStyles, ::testing::ValuesIn(kFrames));

// The Adv styles draw only the sides in FrameWhere: left and top here, so the right (39, 10) and
// bottom (20, 19) midpoints stay white.
TEST(FramedEdit, FrameWhereChoosesTheSidesOfTheAdvStylesOnly) {
  Host h;
  auto* e = new TzcCustomEdit(nullptr, &h.w);
  e->SetBounds(0, 0, 40, 20);
  e->SetColor(clWhite);
  e->SetFrameColor(clRed);
  e->SetFrameStyle(zcetAlwaysAdvFocusFrame);
  e->SetFrameWhere(TzcEditFrameType(zcefLeft) << zcefTop);
  QImage img = e->FrameImage();
  EXPECT_EQ(At(img, 0, 10), clRed);
  EXPECT_EQ(At(img, 20, 0), clRed);
  EXPECT_EQ(At(img, 39, 10), clWhite);
  EXPECT_EQ(At(img, 20, 19), clWhite);
  // The flat focus-frame style draws all four sides even when FrameWhere is empty.
  e->SetFrameStyle(zcetAlwaysFlatFocusFrame);
  e->SetFrameWhere(TzcEditFrameType());
  img = e->FrameImage();
  EXPECT_EQ(At(img, 39, 10), clRed);
  EXPECT_EQ(At(img, 20, 19), clRed);
}

// Counts the calls to PaintFrame and still forwards to the base, so the frame is painted as usual.
class CountingEdit : public TzcCustomEdit {
public:
  using TzcCustomEdit::TzcCustomEdit;
  void PaintFrame() override {
    ++paints;
    TzcCustomEdit::PaintFrame();
  }
  int paints = 0;
};

TEST(FramedEdit, OnlyChangesRepaintAndMouseFollowsTheFlatStyle) {
  Host h;
  auto* e = new CountingEdit(nullptr, &h.w);
  e->SetBounds(0, 0, 50, 22);
  int enters = 0, leaves = 0;
  e->OnMouseEnter = [&](TObject*) { ++enters; };
  e->OnMouseLeave = [&](TObject*) { ++leaves; };
  // The counter is reset after construction and sizing, so only the setter calls below are
  // counted.
  e->paints = 0;
  e->SetFrameStyle(zcetFlat);
  e->SetFrameColor(clBlack);
  e->SetShadowColor(clGray);
  e->SetFrameWhere(TzcEditFrameType(zcefBottom));
  // None of these four calls is expected to repaint. The red frame colour that follows black is
  // expected to repaint exactly once, which matches the test's rule that only changes repaint.
  EXPECT_EQ(e->paints, 0);
  e->SetFrameColor(clRed);
  EXPECT_EQ(e->paints, 1);

  e->SetColor(clWhite);
  QImage flat = e->FrameImage();
  EXPECT_EQ(At(flat, 1, 1), clWhite);
  // In the flat style, (1, 1) turns black while the mouse is inside and white again after it
  // leaves. MouseEnter and MouseLeave also fire OnMouseEnter and OnMouseLeave once each.
  e->MouseEnter();
  EXPECT_TRUE(e->MouseInside());
  EXPECT_EQ(At(e->FrameImage(), 1, 1), clBlack);  // sunken while the mouse is over it
  e->MouseLeave();
  EXPECT_EQ(At(e->FrameImage(), 1, 1), clWhite);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(leaves, 1);
}

TEST(FramedEdit, HeightsFollowTheFontAndGlyph) {
  Host h;
  auto* plain = new TzcCustomEdit(nullptr, &h.w);
  TFont f;
  f.Name = "DejaVu Sans";
  f.Height = -14;
  plain->SetFont(f);
  // Every size below is derived from this text height: the plain edit is tm + 8 high and the
  // button edit tm + 9.
  const int tm = plain->FontTextHeight();
  EXPECT_EQ(plain->Height(), tm + 8);

  auto* be = new TzcButtonEdit(nullptr, &h.w);
  be->SetBounds(0, 40, 120, 21);
  be->SetFont(f);
  EXPECT_EQ(be->FontTextHeight(), tm);
  EXPECT_EQ(be->Height(), tm + 9);
  // The button is ScrollBarWidth() + 4 wide and Height() - 6 high, and it sits 3 pixels from the
  // top and the right. This gives a 3-pixel border inside the button edit.
  EXPECT_EQ(be->Button()->Width(), TzcButtonEdit::ScrollBarWidth() + 4);
  EXPECT_EQ(be->Button()->Height(), be->Height() - 6);
  // The button fills the right end of the area inside the 3-pixel border.
  EXPECT_EQ(be->Button()->Left() + be->Button()->Width(), be->Width() - 3);
  EXPECT_EQ(be->Button()->Top(), 3);

  // A 32-pixel-wide glyph split into two cells gives 16-pixel cells. Its height of tm + 10 plus 12
  // becomes the edit height, which is more than the font alone needs.
  TBitmap glyph(32, tm + 10);  // two cells of 16; glyph height + 12 is above the font's need
  be->SetButtonNumGlyphs(2);
  be->SetButtonGlyph(&glyph);
  // The button becomes 24 wide, which leaves a margin of (24 - 16) / 2 = 4 on each side of a cell.
  EXPECT_EQ(be->Button()->Width(), 24);
  EXPECT_EQ(be->Height(), tm + 10 + 12);
  EXPECT_EQ(be->Button()->Height(), be->Height() - 6);
  EXPECT_EQ(be->Button()->GlyphMargin(), 4u);  // (24 - 16) / 2

  be->SetBounds(0, 40, 200, be->Height());  // resizing keeps the button at the right end
  // After widening to 200, the button's right edge is at 200 - 3 = 197.
  EXPECT_EQ(be->Button()->Left() + be->Button()->Width(), 197);
}

TEST(FramedEdit, EnterBeepsAndInsertsNothing) {
  Host h;
  auto* e = new TzcButtonEdit(nullptr, &h.w);
  int beeps = 0;
  // The hook captures the local beeps counter by reference, so it is cleared before the test
  // returns and before any expectation is checked.
  SetBeepHook([&](unsigned) { ++beeps; });
  e->SetText("12");
  e->setCursorPosition(2);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(e, &enter);
  QKeyEvent three(QEvent::KeyPress, Qt::Key_3, Qt::NoModifier, QStringLiteral("3"));
  QApplication::sendEvent(e, &three);
  SetBeepHook(nullptr);
  EXPECT_EQ(beeps, 1);
  // Return beeps once and inserts nothing: "12", then Return, then "3" leaves "123".
  EXPECT_EQ(e->Text(), "123");
}

// A press sets the button down and a release lifts it. Together they give one OnButtonClick whose
// sender is the edit, not its inner button, and OnChange is never fired.
TEST(FramedEdit, ButtonClickReachesOwnerWithTheEditAsSender) {
  Host h;
  auto* e = new TzcButtonEdit(nullptr, &h.w);
  e->SetBounds(0, 0, 100, 22);
  TObject* sender = nullptr;
  int clicks = 0;
  e->OnButtonClick = [&](TObject* s) { sender = s; ++clicks; };
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  QWidget* b = e->Button();
  QPointF p(3, 3);
  QMouseEvent press(QEvent::MouseButtonPress, p, b->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b, &press);
  EXPECT_TRUE(e->Button()->Down());
  QMouseEvent release(QEvent::MouseButtonRelease, p, b->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(b, &release);
  EXPECT_FALSE(e->Button()->Down());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(sender, static_cast<TObject*>(e));
  EXPECT_EQ(changes, 0);
}

// A glyph of four 8x8 cells: red, green, blue, yellow.
TBitmap FourCells() {
  // Cell k is filled from x = k * 8 to k * 8 + 8. For example, k = 2 paints x 16..23 blue.
  TBitmap g(32, 8);
  const TColor cells[] = {clRed, clLime, clBlue, clYellow};
  for (int k = 0; k < 4; ++k) {
    g.Canvas()->Brush().Color = cells[k];
    g.Canvas()->FillRect(Rect(k * 8, 0, k * 8 + 8, 8));
  }
  return g;
}

TEST(BitButton, ChoosesTheGlyphCellPerState) {
  Host h;
  auto* b = new TzNWBitColBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 40, 30);
  b->SetColor(clWhite);
  b->SetFlat(true);
  TBitmap g = FourCells();
  b->SetNumGlyphs(4);
  b->SetGlyph(&g);
  b->SetTransparentColor(clFuchsia);
  // Glyph at x = GlyphMargin (5), y = (29 - 8) / 2 + 1 = 11; its centre is (9, 15).
  auto centre = [&] { return At(b->PaintToImage(), 9, 15); };
  // By the test's own results, the cells are used in this order: normal red, disabled lime,
  // pressed blue, hover yellow.
  EXPECT_EQ(centre(), clRed);
  b->MouseEnter();
  EXPECT_TRUE(b->MouseInside());
  EXPECT_EQ(centre(), clYellow);
  b->MouseDown(mbLeft, 5, 5);
  EXPECT_EQ(b->CurrentState(), TzNWBitColBtn::gsPressed);
  // With Movement on, the pressed glyph is drawn one pixel lower and further right, so the probe
  // is taken inside the shifted glyph.
  EXPECT_EQ(At(b->PaintToImage(), 11, 17), clBlue);  // moved one pixel down and right
  b->MouseUp(mbLeft, 5, 5);
  b->SetEnabled(false);
  EXPECT_EQ(centre(), clLime);

  b->SetEnabled(true);
  b->SetMovement(false);
  b->MouseDown(mbLeft, 5, 5);
  QImage pressed = b->PaintToImage();
  // Without Movement, the pressed glyph keeps its top-left corner at (5, 11). Pixel (13, 19) lies
  // just past its 8-pixel extent and shows the white face.
  EXPECT_EQ(At(pressed, 5, 11), clBlue);  // not moved without Movement
  EXPECT_EQ(At(pressed, 13, 19), clWhite);
}

TEST(BitButton, TransparentColourAndAutoBackColor) {
  Host h;
  auto* b = new TzNWBitColBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 40, 30);
  b->SetColor(clWhite);
  TBitmap g(8, 8);
  g.Canvas()->Brush().Color = clRed;
  g.Canvas()->FillRect(Rect(0, 0, 8, 8));
  g.Canvas()->Brush().Color = clFuchsia;
  g.Canvas()->FillRect(Rect(0, 4, 8, 8));  // lower half, including the bottom-left pixel
  // With AutoBackColor on, setting the glyph takes its transparent colour from the glyph itself.
  // Here that gives fuchsia, the colour of the bottom-left pixel.
  b->SetAutoBackColor(true);
  b->SetGlyph(&g);
  EXPECT_EQ(b->TransparentColor(), clFuchsia);
  QImage img = b->PaintToImage();
  EXPECT_EQ(At(img, 7, 12), clRed);    // glyph at (5, 11): upper half drawn
  EXPECT_EQ(At(img, 7, 17), clWhite);  // lower half transparent: the face shows
  // Choosing a transparent colour explicitly turns AutoBackColor off. After that, red is hidden
  // and the fuchsia half is drawn.
  b->SetTransparentColor(clRed);
  EXPECT_FALSE(b->AutoBackColor());
  img = b->PaintToImage();
  EXPECT_EQ(At(img, 7, 12), clWhite);
  EXPECT_EQ(At(img, 7, 17), clFuchsia);
}

// A one-cell glyph gets a disabled image made from it. Black pixels become the button shadow, a
// highlight copy is placed one pixel down-right, and every other pixel takes the button colour.
TEST(BitButton, OneCellGlyphGetsAnEmbossedDisabledImage) {
  Host h;
  auto* b = new TzNWBitColBtn(nullptr, &h.w);
  b->SetColor(clSilver);
  TBitmap g(10, 10);
  g.Canvas()->Brush().Color = clWhite;
  g.Canvas()->FillRect(Rect(0, 0, 10, 10));
  g.Canvas()->Brush().Color = clBlack;
  g.Canvas()->FillRect(Rect(2, 2, 6, 6));
  b->SetGlyph(&g);
  const QImage& d = b->StateImage(TzNWBitColBtn::gsDisabled);
  ASSERT_FALSE(d.isNull());
  // The black square covers 2..5, so (6, 6) is reached only by the highlight copy, and (8, 1) by
  // neither.
  EXPECT_EQ(At(d, 3, 3), ColorToRGB(clBtnShadow));
  EXPECT_EQ(At(d, 6, 6), ColorToRGB(clBtnHighlight));  // the highlight copy one pixel down-right
  EXPECT_EQ(At(d, 8, 1), clSilver);
  EXPECT_EQ(At(b->StateImage(TzNWBitColBtn::gsNormal), 3, 3), clBlack);
}

TEST(BitButton, EmbossTakesOnlyTheBlackPixelsOfAColouredGlyph) {
  Host h;
  auto* b = new TzNWBitColBtn(nullptr, &h.w);
  b->SetColor(clSilver);
  // A navy mark with a black dot on a fuchsia background: only the dot is embossed.
  TBitmap g(10, 10);
  g.Canvas()->Brush().Color = clFuchsia;
  g.Canvas()->FillRect(Rect(0, 0, 10, 10));
  g.Canvas()->Brush().Color = clNavy;
  g.Canvas()->FillRect(Rect(5, 5, 9, 9));
  g.Canvas()->Brush().Color = clBlack;
  g.Canvas()->FillRect(Rect(1, 1, 3, 3));
  b->SetGlyph(&g);
  const QImage& d = b->StateImage(TzNWBitColBtn::gsDisabled);
  ASSERT_FALSE(d.isNull());
  // The dot covers 1..2, so (3, 3) lies only under the highlight copy. The navy square 5..8 and
  // the fuchsia background come out silver, as if they were not there.
  const struct {
    int x, y;
    TColor expected;
  } probes[] = {
      {1, 1, ColorToRGB(clBtnShadow)}, {2, 2, ColorToRGB(clBtnShadow)}, {3, 3, ColorToRGB(clBtnHighlight)},
      {0, 0, clSilver},                {6, 6, clSilver},                {8, 8, clSilver},
      {9, 9, clSilver},                {5, 1, clSilver},
  };
  for (const auto& p : probes) EXPECT_EQ(At(d, p.x, p.y), p.expected) << p.x << "," << p.y;
}

// Deleting the button inside OnClick must end the click cleanly, whether it comes from the mouse
// or from the Alt accelerator. The QPointer becomes null once the widget is gone, and a count of 1
// shows the click was not sent twice.
TEST(BitButton, AClickHandlerMayFreeTheButton) {
  for (bool byKey : {false, true}) {
    Host h;
    auto* b = new TzNWColorBtn(nullptr, &h.w);
    b->SetBounds(0, 0, 60, 25);
    b->SetCaption("&Go");
    QPointer<TzNWColorBtn> alive(b);
    int clicks = 0;
    b->OnClick = [&](TObject*) {
      ++clicks;
      delete alive.data();
    };
    h.w.show();
    h.w.activateWindow();
    // The Alt+G key click goes to the window, so the window must be active before it is sent.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.w));
    if (byKey) {
      QTest::keyClick(&h.w, Qt::Key_G, Qt::AltModifier);
    } else {
      QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
      QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(10, 10));
    }
    EXPECT_EQ(clicks, 1) << byKey;
    EXPECT_TRUE(alive.isNull()) << byKey;
  }
}

TEST(BitButton, CaptionAcceleratorClicks) {
  Host h;
  auto* b = new TzNWColorBtn(nullptr, &h.w);
  b->SetCaption("&Go");
  int clicks = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  h.w.show();
  h.w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.w));
  // Alt plus the ampersand character clicks the button. A different letter, a disabled button, or
  // a caption with no ampersand all leave the count unchanged.
  QTest::keyClick(&h.w, Qt::Key_G, Qt::AltModifier);
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(&h.w, Qt::Key_X, Qt::AltModifier);  // not its character
  EXPECT_EQ(clicks, 1);
  b->SetEnabled(false);
  QTest::keyClick(&h.w, Qt::Key_G, Qt::AltModifier);
  EXPECT_EQ(clicks, 1);
  b->SetEnabled(true);
  b->SetCaption("Go");  // no accelerator any more
  QTest::keyClick(&h.w, Qt::Key_G, Qt::AltModifier);
  EXPECT_EQ(clicks, 1);
}

TEST(BitButton, TransparentButtonShowsTheParent) {
  Host h;
  // The parent fills itself with pure blue, so any pixel of the transparent button that shows the
  // parent is blue.
  h.w.setAutoFillBackground(true);
  QPalette pal = h.w.palette();
  pal.setColor(QPalette::Window, QColor(0, 0, 255));
  h.w.setPalette(pal);
  auto* b = new TzNWBitColBtn(nullptr, &h.w);
  b->SetBounds(20, 20, 40, 30);
  b->SetColor(clWhite);
  b->SetFlat(true);  // no edge while the mouse is elsewhere
  b->SetTransparent(true);
  QImage img = b->PaintToImage();
  EXPECT_EQ(At(img, 20, 2), clBlue);
  b->SetGlassValue(0x40);
  img = b->PaintToImage();
  // With glass value 0x40, the test expects red and green to rise to 0x40 while blue stays at 0xFF
  // over the blue parent.
  EXPECT_EQ(At(img, 20, 2), RGB(0x40, 0x40, 0xFF));
}

// Bounding box of pixels matching a test.
struct Box {
  // Min starts huge and max starts at -1, so the box stays Empty until the first matching pixel.
  int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
  bool Empty() const { return maxX < 0; }
};
// Scans every pixel and grows the box to cover each one that passes the test. Alpha is ignored.
Box Find(const QImage& img, const std::function<bool(int r, int g, int b)>& test) {
  Box box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      QRgb p = img.pixel(x, y);
      if (!test(qRed(p), qGreen(p), qBlue(p))) continue;
      box.minX = std::min(box.minX, x);
      box.minY = std::min(box.minY, y);
      box.maxX = std::max(box.maxX, x);
      box.maxY = std::max(box.maxY, y);
    }
  return box;
}

// Large bold black text on white, with a red highlight and a blue shadow, lets Dark, Red and Blue
// tell the three layers apart. AutoSize is turned off before SetBounds so the 120x50 area is kept.
Tz3DLabel* MakeLabel(QWidget* parent) {
  auto* l = new Tz3DLabel(nullptr, parent);
  TFont f;
  f.Name = "DejaVu Sans";
  f.Height = -30;
  f.Style << fsBold;
  f.Color = clBlack;
  l->SetFont(f);
  l->SetColor(clWhite);
  l->SetHighlightColor(clRed);
  l->SetShadowColor(clBlue);
  l->SetAutoSize(false);
  l->SetBounds(0, 0, 120, 50);
  l->SetCaption("HH");
  return l;
}

// The strict thresholds leave out anti-aliased edge pixels that mix two colours.
bool Dark(int r, int g, int b) { return r < 60 && g < 60 && b < 60; }
bool Red(int r, int g, int b) { return r > 200 && g < 60 && b < 60; }
bool Blue(int r, int g, int b) { return b > 200 && r < 60 && g < 60; }

TEST(Labels, RaisedSunkenAndDropShadowOffsets) {
  Host h;
  Tz3DLabel* l = MakeLabel(&h.w);
  QImage img = l->PaintToImage();
  // The text box from this first paint is reused in the cases below, on the expectation that the
  // text itself does not move.
  Box text = Find(img, Dark), red = Find(img, Red), blue = Find(img, Blue);
  ASSERT_FALSE(text.Empty());
  // Raised: highlight up-left, shadow down-right.
  EXPECT_EQ(red.minX, text.minX - 1);
  EXPECT_EQ(red.minY, text.minY - 1);
  EXPECT_EQ(blue.maxX, text.maxX + 1);
  EXPECT_EQ(blue.maxY, text.maxY + 1);

  l->SetRaised(false);
  img = l->PaintToImage();
  red = Find(img, Red);
  blue = Find(img, Blue);
  EXPECT_EQ(blue.minX, text.minX - 1);
  EXPECT_EQ(blue.minY, text.minY - 1);
  EXPECT_EQ(red.maxX, text.maxX + 1);
  EXPECT_EQ(red.maxY, text.maxY + 1);

  l->SetUseDropShadow(true);
  l->SetDropShadowSize(3);
  img = l->PaintToImage();
  red = Find(img, Red);
  blue = Find(img, Blue);
  // With a drop shadow of size 3 there is no red highlight, and the blue reaches 3 pixels past the
  // text.
  EXPECT_TRUE(red.Empty());
  EXPECT_EQ(blue.maxX, text.maxX + 3);
  EXPECT_EQ(blue.maxY, text.maxY + 3);
}

TEST(Labels, AutoSizeMeasuresLongAndEmptyCaptions) {
  Host h;
  auto* l = new TzBigLabel(nullptr, &h.w);
  TFont f;
  f.Name = "DejaVu Sans";
  f.Height = -12;
  l->SetFont(f);
  QFontMetrics fm(f.ToQFont());
  std::string text(1000, 'x');
  l->SetCaption(text);
  // A caption of 1000 x's sizes the label to the font's full advance, more than 1000 pixels. An
  // empty caption still keeps the font height and a nonzero width.
  EXPECT_EQ(l->Width(), fm.horizontalAdvance(QString::fromStdString(text)));
  EXPECT_GT(l->Width(), 1000);
  l->SetCaption("");
  EXPECT_EQ(l->Height(), fm.height());
  EXPECT_GT(l->Width(), 0);

  l->SetAlignment(taRightJustify);
  l->SetBounds(100, 0, l->Width(), l->Height());
  int right = l->Left() + l->Width();
  l->SetCaption("wider text");
  // For a right-justified label, the grown caption keeps Left() + Width() at the right edge it had
  // before.
  EXPECT_EQ(l->Left() + l->Width(), right);  // right-aligned labels keep their right edge
}

TEST(Labels, MouseEnterAndLeaveAreReported) {
  Host h;
  auto* l = new TzBigLabel(nullptr, &h.w);
  int enters = 0, leaves = 0;
  l->OnMouseEnter = [&](TObject*) { ++enters; };
  l->OnMouseLeave = [&](TObject*) { ++leaves; };
  // Enter and leave events are sent straight to the label, and each is expected to be reported
  // exactly once.
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(l, &enter);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(l, &leave);
  EXPECT_EQ(enters, 1);
  EXPECT_EQ(leaves, 1);
}

}  // namespace
