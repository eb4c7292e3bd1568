// Gradient faces probed at pixels (every fill kind, size and band count), the colour button's looks,
// and the keyboard, focus and default-button rules shared by the colour and shaped buttons.
#include "controls/Std2.h"
#include "controls/zAnimate.h"
#include "platform/gui/Forms.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace {

// Reads one pixel back as a TColor, so the checks compare against the same colour values the
// controls are given.
TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }

// The two colours differ in every channel, and in opposite directions: red and blue rise while
// green falls. A swapped or partial blend therefore shows in at least one channel.
constexpr TColor kStart = RGB(10, 200, 40), kEnd = RGB(250, 20, 160);
// Every image is filled with this value before painting, so any pixel still holding it afterwards
// was never touched by the painter.
constexpr uint32_t kUnpainted = 0xFFFF00FFu;  // no gradient colour is this

// Whether c lies between the start and end colours, channel by channel, within tolerance steps of 255
// of the way from the `near` colour.
bool Near(TColor c, TColor near, int percent) {
  // The tolerance for each channel is percent of that channel's start-to-end distance, plus one
  // for rounding. For example, red runs 10 to 250, so percent 6 allows 240 * 6 / 100 + 1 = 15
  // steps, and percent 0 allows 1.
  auto close = [&](unsigned a, unsigned b, unsigned s, unsigned e) {
    return std::abs(int(a) - int(b)) <= std::abs(int(e) - int(s)) * percent / 100 + 1;
  };
  return close(GetRValue(c), GetRValue(near), GetRValue(kStart), GetRValue(kEnd)) &&
         close(GetGValue(c), GetGValue(near), GetGValue(kStart), GetGValue(kEnd)) &&
         close(GetBValue(c), GetBValue(near), GetBValue(kStart), GetBValue(kEnd));
}
// True only when every channel lies in the closed range spanned by the start and end channels,
// whichever of the two is larger. A correct blend can never leave that range.
bool Between(TColor c) {
  auto in = [](unsigned v, unsigned a, unsigned b) { return v >= std::min(a, b) && v <= std::max(a, b); };
  return in(GetRValue(c), GetRValue(kStart), GetRValue(kEnd)) && in(GetGValue(c), GetGValue(kStart), GetGValue(kEnd)) &&
         in(GetBValue(c), GetBValue(kStart), GetBValue(kEnd));
}

// The image is at least 1 x 1, so an empty face still leaves one pixel to inspect. Paint itself
// gets the real width and height, which may be zero.
QImage PaintGradient(gradType type, int w, int h, int bands, bool down = false) {
  QImage img(std::max(w, 1), std::max(h, 1), QImage::Format_RGB32);
  img.fill(kUnpainted);
  TzGradient g;
  g.Setup(kStart, kEnd);
  {
    // The canvas lives only in this block, so it is gone before the image is copied out.
    TCanvas c(&img);
    g.Paint(&c, w, h, type, bands, down, kStart, kEnd);
  }
  return img;
}

// ---- the gradient table ----

// What a 66 x 29 face shows: the colour near each corner and at the centre ('s' start, 'e' end,
// 'm' strictly between).
struct FaceCase {
  gradType type;
  const char* name;
  char topLeft, topRight, bottomLeft, bottomRight, centre;
};
// The centre kind starts at all four corners and ends in the middle. The two diagonal kinds end in
// the middle and at two opposite corners.
const FaceCase kFaces[] = {
    {gHorz, "Horz", 's', 'e', 's', 'e', 'm'},
    {gVert, "Vert", 's', 's', 'e', 'e', 'm'},
    {gCenter, "Center", 's', 's', 's', 's', 'e'},
    {gTopLeftBottomRight, "TopLeftBottomRight", 's', 'm', 'm', 'e', 'm'},
    {gTopRightBottomLeft, "TopRightBottomLeft", 'm', 's', 'e', 'm', 'm'},
    {gDiagLeft, "DiagLeft", 'e', 's', 's', 'e', 'e'},
    {gDiagRight, "DiagRight", 's', 'e', 'e', 's', 'e'},
};

struct GradientCase {
  FaceCase face;
  int size;  // 0, 1, 2 (square) or 66 (66 x 29)
  int bands;
};

// Builds names such as "Horz_66_255", so that each of the 7 x 4 x 4 = 112 instances is told apart
// in the report.
std::string CaseName(const ::testing::TestParamInfo<GradientCase>& i) {
  return std::string(i.param.face.name) + "_" + std::to_string(i.param.size) + "_" + std::to_string(i.param.bands);
}

class GradientTable : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientTable, EveryPixelPaintedWithTheRightColours) {
  const GradientCase& k = GetParam();
  // A size of 66 means a 66 x 29 face, and any other size gives a square face. So a size of 2
  // paints 2 x 2 and a size of 0 paints an empty face.
  const int w = k.size, h = k.size == 66 ? 29 : k.size;
  const QImage img = PaintGradient(k.face.type, w, h, k.bands);
  // PaintGradient still makes a 1 x 1 image for a width of 0, so its one pixel must keep the
  // kUnpainted fill.
  if (w == 0) {  // nothing to paint, and no fault in trying
    EXPECT_EQ(img.pixel(0, 0), kUnpainted);
    return;
  }
  // Every pixel of a face that is not empty must be painted and must lie within the colour range,
  // whatever the kind or band count.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_NE(img.pixel(x, y), kUnpainted) << x << "," << y;
      ASSERT_TRUE(Between(At(img, x, y))) << x << "," << y;
    }
  if (w == 1 || k.bands == 0) {  // no steps: the start colour throughout
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(At(img, x, y), kStart) << x << "," << y;
    return;
  }
  // Only the 66 x 29 face has its corners and centre far enough apart to probe. The 2 x 2 faces
  // stop after the range test.
  if (w != 66) return;
  // Bands 1 and 2 have exact ends; 255 bands on 28 or 65 steps of pixels come within a few percent.
  const int slack = k.bands >= 255 ? 6 : 0;
  // Compares one probed pixel with a table letter. With fewer than two bands, an 'm' pixel is not
  // checked at all.
  auto check = [&](char want, int x, int y, const char* where) {
    const TColor c = At(img, x, y);
    if (want == 's') {
      EXPECT_TRUE(Near(c, kStart, slack)) << where << " " << std::hex << c;
    } else if (want == 'e') {
      // An 'e' corner must hold the exact end colour, except when a kind other than centre has 255
      // bands. In that case 10 percent of the range is allowed: on red, 240 * 10 / 100 + 1 = 25
      // steps.
      EXPECT_TRUE(Near(c, kEnd, k.face.type == gCenter || k.bands < 255 ? 0 : 10)) << where << " " << std::hex << c;
    } else if (k.bands >= 2) {
      EXPECT_TRUE(c != kStart && c != kEnd) << where << " " << std::hex << c;
    }
  };
  check(k.face.topLeft, 0, 0, "top left");
  check(k.face.topRight, w - 1, 0, "top right");
  check(k.face.bottomLeft, 0, h - 1, "bottom left");
  check(k.face.bottomRight, w - 1, h - 1, "bottom right");
  // The centre, DiagLeft and DiagRight kinds are always probed in the middle. Horz, Vert and the
  // two corner-to-corner kinds are probed there only with 255 bands.
  if (k.face.type == gCenter || k.face.type == gDiagLeft || k.face.type == gDiagRight || k.bands >= 255)
    check(k.face.centre, w / 2, h / 2, "centre");
}

// Crosses every face with sizes 0, 1, 2 and 66 and band counts 0, 1, 2 and 255.
std::vector<GradientCase> AllGradientCases() {
  std::vector<GradientCase> v;
  for (const FaceCase& f : kFaces)
    for (int size : {0, 1, 2, 66})
      for (int bands : {0, 1, 2, 255}) v.push_back({f, size, bands});
  return v;
}
INSTANTIATE_TEST_SUITE_P(Faces, GradientTable, ::testing::ValuesIn(AllGradientCases()), CaseName);

TEST(Gradient, BandColoursRunFromStartToEnd) {
  TzGradient g;
  g.Setup(kStart, kEnd);
  // BandColor maps a step index over a step count onto the range: step 0 of 75 gives the start
  // colour and step 75 of 75 gives the end colour.
  EXPECT_EQ(g.BandColor(0, 75), kStart);
  EXPECT_EQ(g.BandColor(75, 75), kEnd);
  EXPECT_EQ(g.BandColor(5, 0), kStart);  // no steps: never a division by zero
  // MulDiv multiplies and then divides with rounding, so 7 * 3 / 2 = 10.5 gives 11 and -10.5 gives
  // -11. A zero divisor returns -1 rather than failing.
  EXPECT_EQ(MulDiv(7, 3, 2), 11);        // 10.5 rounds away from zero
  EXPECT_EQ(MulDiv(-7, 3, 2), -11);
  EXPECT_EQ(MulDiv(1, 2, 0), -1);
}

TEST(Gradient, VerticalStripsOnAShortFaceStillEndAtTheEndColour) {
  // 75 bands on 28 pixels: most strips have no height, the last rows still reach the end colour.
  const QImage img = PaintGradient(gVert, 40, 28, 75);
  EXPECT_TRUE(Near(At(img, 5, 0), kStart, 2));
  EXPECT_TRUE(Near(At(img, 5, 27), kEnd, 2));
  for (int y = 1; y < 28; ++y) {  // each row no nearer the start than the one above
    // Measures the distance of red from the start colour down column 5. It must never shrink from
    // one row to the next, so strips of zero height never make the colour step back.
    const int prev = std::abs(int(GetRValue(At(img, 5, y - 1))) - int(GetRValue(kStart)));
    EXPECT_GE(std::abs(int(GetRValue(At(img, 5, y))) - int(GetRValue(kStart))), prev) << y;
  }
}

TEST(Gradient, PressedFaceMovesDownAndRight) {
  const QImage up = PaintGradient(gHorz, 66, 29, 255), down = PaintGradient(gHorz, 66, 29, 255, true);
  // Pressing shifts the whole face one pixel to the right. Along row 10, column x + 1 of the
  // pressed face matches column x of the released face.
  for (int x = 1; x < 60; ++x) EXPECT_EQ(At(down, x + 1, 10), At(up, x, 10)) << x;
  EXPECT_EQ(At(down, 30, 0), kStart);  // the row left above
}

TEST(Gradient, NegativeBandsOrEqualColoursGiveAPlainFace) {
  for (gradType t : {gHorz, gVert, gCenter, gDiagLeft}) {
    // A negative band count behaves like zero: even the far corner keeps the start colour.
    const QImage neg = PaintGradient(t, 30, 20, -3);
    EXPECT_EQ(At(neg, 29, 19), kStart) << t;
    QImage img(30, 20, QImage::Format_RGB32);
    TzGradient g;
    // With equal start and end colours, every band is the same colour, so the centre and the
    // corner are both plain red even with 75 bands.
    g.Setup(clRed, clRed);
    {
      TCanvas c(&img);
      g.Paint(&c, 30, 20, t, 75, false, clRed, clRed);
    }
    EXPECT_EQ(At(img, 15, 10), clRed);
    EXPECT_EQ(At(img, 0, 0), clRed);
  }
}

// Paints one kept TzGradient through a run of states and compares each result with a new
// TzGradient given the same state. Anything the kept painter carried over from an earlier paint
// would make the two images differ.
TEST(Gradient, AFaceDrawnAgainLooksAsOneMadeAnew) {
  struct State {
    gradType type;
    int w, h, bands;
    bool down;
    TColor from, to;
  };
  // Each entry changes one thing from the entry before it. The order is: an identical repeat,
  // pressed, bands, kind, width, height, swapped colours, a new end colour, the two diagonal
  // kinds, released, equal colours, and then back again.
  const State states[] = {
      {gHorz, 66, 29, 255, false, kStart, kEnd}, {gHorz, 66, 29, 255, false, kStart, kEnd},
      {gHorz, 66, 29, 255, true, kStart, kEnd},  {gHorz, 66, 29, 75, true, kStart, kEnd},
      {gVert, 66, 29, 75, true, kStart, kEnd},   {gVert, 70, 29, 75, true, kStart, kEnd},
      {gVert, 70, 33, 75, true, kStart, kEnd},   {gVert, 70, 33, 75, true, kEnd, kStart},
      {gVert, 70, 33, 75, true, kEnd, clBlue},   {gDiagLeft, 70, 33, 75, true, kEnd, clBlue},
      {gDiagRight, 70, 33, 75, true, kEnd, clBlue}, {gDiagRight, 70, 33, 75, false, kEnd, clBlue},
      {gVert, 70, 33, 75, false, kEnd, clBlue},  {gVert, 70, 33, 75, false, clBlue, clBlue},
      {gVert, 70, 33, 75, false, kEnd, clBlue},
  };
  TzGradient kept;
  for (const State& s : states) {
    SCOPED_TRACE(testing::Message() << s.type << " " << s.w << "x" << s.h << " bands " << s.bands << " down "
                                    << s.down << " " << s.from << "-" << s.to);
    auto paint = [&](TzGradient& g) {
      QImage img(s.w, s.h, QImage::Format_RGB32);
      img.fill(kUnpainted);
      g.Setup(s.from, s.to);
      TCanvas c(&img);
      g.Paint(&c, s.w, s.h, s.type, s.bands, s.down, s.from, s.to);
      // The canvas is released before the image is returned. Here the canvas lives to the end of
      // the lambda, not in an inner block as in PaintGradient.
      c.Release();
      return img;
    };
    TzGradient fresh;
    EXPECT_EQ(paint(kept), paint(fresh));
  }
}

// Gives the button face and the highlight distinct palette colours, then reads exact RGB at both
// ends of a one-band face. The left end must show the button-face RGB and the right end the
// highlight RGB, so the system colours are resolved before blending.
TEST(Gradient, SystemColoursAreResolvedBeforeInterpolating) {
  QPalette keep = QApplication::palette();
  QPalette p = keep;
  p.setColor(QPalette::Button, QColor(200, 100, 50));
  p.setColor(QPalette::Window, QColor(200, 100, 50));
  p.setColor(QPalette::Highlight, QColor(0, 40, 220));
  QApplication::setPalette(p);
  const TColor face = ColorToRGB(clBtnFace), high = ColorToRGB(clHighlight);
  ASSERT_NE(face, high);
  QWidget host;
  auto* b = new TzGradBtn(nullptr, &host);
  b->SetBounds(0, 0, 66, 29);
  b->SetColor(clBtnFace);
  b->SetEndColor(clHighlight);
  b->SetFillType(gHorz);
  b->SetBands(1);
  b->SetFlat(true);  // no edge over the face
  const QImage img = b->PaintToImage();
  EXPECT_EQ(At(img, 3, 14), face);
  EXPECT_EQ(At(img, 62, 14), high);
  // Restores the application palette so that later tests see the original colours.
  QApplication::setPalette(keep);
}

// ---- the colour button's looks ----

struct Host {
  // A 300 x 200 parent widget for the controls made in one test.
  Host() { w.resize(300, 200); }
  QWidget w;
};

// A 60 x 30 white button whose shadow is red and whose highlight is lime. Each edge line can then
// be told apart from the others and from the black outline by colour alone.
TzColorBtn* PlainButton(Host& h) {
  auto* b = new TzColorBtn(nullptr, &h.w);
  b->SetBounds(10, 10, 60, 30);
  b->SetColor(clWhite);
  b->SetShadowColor(clRed);
  b->SetHighLightColor(clLime);
  return b;
}

TEST(ColorButton, EdgeInTwoColoursSwapsWhenDown) {
  Host h;
  TzColorBtn* b = PlainButton(h);
  QImage up = b->PaintToImage();
  EXPECT_EQ(At(up, 0, 15), clRed);     // outer shadow line, left
  EXPECT_EQ(At(up, 30, 0), clRed);     // and top
  EXPECT_EQ(At(up, 1, 15), clLime);    // highlight inside it
  EXPECT_EQ(At(up, 58, 15), clRed);    // inner shadow, right
  EXPECT_EQ(At(up, 59, 15), clBlack);  // dark outer line, right
  EXPECT_EQ(At(up, 30, 29), clBlack);  // and bottom
  EXPECT_EQ(At(up, 30, 15), clWhite);  // the face
  // A left press at (5, 5), inside the button, puts the button in the pressed state.
  b->MouseDown(mbLeft, 5, 5);
  ASSERT_TRUE(b->Down());
  QImage down = b->PaintToImage();
  // When pressed, the highlight column turns black and the right outer column turns lime, the
  // reverse of the released edge.
  EXPECT_EQ(At(down, 1, 15), clBlack);
  EXPECT_EQ(At(down, 59, 15), clLime);
}

TEST(ColorButton, FlatShowsTheEdgeOnlyUnderTheMouseOrWhilePressed) {
  Host h;
  TzColorBtn* b = PlainButton(h);
  b->SetFlat(true);
  // A flat button shows its face colour at column 0 until it is pressed, shows the shadow edge
  // while pressed, and shows the face again after release.
  EXPECT_EQ(At(b->PaintToImage(), 0, 15), clWhite);
  b->MouseDown(mbLeft, 5, 5);
  EXPECT_EQ(At(b->PaintToImage(), 0, 15), clRed);
  b->MouseUp(mbLeft, 5, 5);
  EXPECT_EQ(At(b->PaintToImage(), 0, 15), clWhite);
}

int CountColour(const QImage& img, TColor c) {
  // Counts the pixels exactly equal to c.
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += At(img, x, y) == c;
  return n;
}

// Caption pixels inside the edge, by brightness (text may be smoothed).
struct Ink {
  // Average brightness below 0x60 counts as dark, 0x60 to 0xAF as grey, and above 0xD0 as light.
  // Values from 0xB0 to 0xD0 are not counted.
  int dark = 0, grey = 0, light = 0;
};
Ink CaptionInk(const QImage& img) {
  Ink ink;
  // Skips a 4-pixel margin on each side so that edge lines are not counted, and skips the silver
  // face colour itself.
  for (int y = 4; y < img.height() - 4; ++y)
    for (int x = 4; x < img.width() - 4; ++x) {
      const TColor c = At(img, x, y);
      if (c == clSilver) continue;
      const int v = int(GetRValue(c) + GetGValue(c) + GetBValue(c)) / 3;
      if (v < 0x60) ++ink.dark;
      else if (v < 0xB0) ++ink.grey;
      else if (v > 0xD0) ++ink.light;
    }
  return ink;
}

TEST(ColorButton, DisabledCaptionIsEmbossed) {
  Host h;
  TzColorBtn* b = PlainButton(h);
  b->SetColor(clSilver);
  b->SetCaption("Go Now");
  b->Font().Color = clBlack;
  // Enabled black text gives dark pixels and no light ones. Disabled, no pixel is dark, and grey
  // and light pixels both appear.
  const Ink enabled = CaptionInk(b->PaintToImage());
  EXPECT_GT(enabled.dark, 10);
  EXPECT_EQ(enabled.light, 0);
  b->SetEnabled(false);
  const Ink disabled = CaptionInk(b->PaintToImage());
  EXPECT_EQ(disabled.dark, 0);
  EXPECT_GT(disabled.grey, 10);
  EXPECT_GT(disabled.light, 5);  // the white copy shows below and right of the grey
}

TEST(ColorButton, DefaultLooksMarkTheDefaultButton) {
  Host h;
  TzColorBtn* b = PlainButton(h);
  b->SetCaption("Default");
  b->Font().Color = clBlue;
  // Baseline number of blue caption pixels when the button is not default.
  const int plain = CountColour(b->PaintToImage(), clBlue);
  b->SetDefault(true);
  // The default look draws the caption bold, which adds blue pixels. dlNone returns to the plain
  // count.
  EXPECT_GT(CountColour(b->PaintToImage(), clBlue), plain);  // bold
  b->SetDefaultLook(dlNone);
  EXPECT_EQ(CountColour(b->PaintToImage(), clBlue), plain);
  b->SetDefaultLook(dlFrame);
  QImage img = b->PaintToImage();
  // dlFrame adds a black line at column 0, which pushes the red shadow edge in to column 1.
  EXPECT_EQ(At(img, 0, 15), clBlack);  // the frame
  EXPECT_EQ(At(img, 1, 15), clRed);    // the edge inside it
}

// ---- keys, focus and the default button, for both families ----

struct Kind {
  // A named factory, so that one parameterised suite runs the same key and focus checks on the
  // gradient button and on the circle-shaped gradient button.
  const char* name;
  std::function<TzPushButton*(TComponent*, QWidget*)> make;
};
const Kind kKinds[] = {
    {"Gradient", [](TComponent* o, QWidget* p) -> TzPushButton* { return new TzGradBtn(o, p); }},
    {"ShapedCircle",
     [](TComponent* o, QWidget* p) -> TzPushButton* {
       auto* b = new TzcShapeGradBtn(o, p);
       b->SetShape(sbCircle);
       return b;
     }},
};

struct FormHost {
  // Shows and activates a 400 x 200 form, because focus, Enter, Escape and accelerator keys are
  // routed only within an active window.
  FormHost() {
    form.resize(400, 200);
    form.Show();
    form.activateWindow();
  }
  TForm form{nullptr};
};

class ButtonKeys : public ::testing::TestWithParam<Kind> {
protected:
  FormHost host;
  int clicks = 0;

  // Waits until the form is really active, so that focus changes made by the tests can land.
  void SetUp() override { ASSERT_TRUE(QTest::qWaitForWindowActive(&host.form)); }
  // Makes a button of the family being tested, 80 x 30 at the given x, with the caption, and shows
  // it on the form.
  TzPushButton* Make(int x, const char* caption) {
    TzPushButton* b = GetParam().make(nullptr, &host.form);
    b->SetBounds(x, 10, 80, 30);
    b->SetCaption(caption);
    b->Show();
    return b;
  }
  void Focus(QWidget* w) {
    // Processes events so that the focus change is delivered, then fails the test if the widget
    // did not receive focus.
    w->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), w);
  }
  static QWidget* Focused() { return QApplication::focusWidget(); }
};

TEST_P(ButtonKeys, SpaceClicksOnceOnRelease) {
  TzPushButton* b = Make(10, "Space");
  b->OnClick = [&](TObject*) { ++clicks; };
  Focus(b);
  int keyDowns = 0;
  b->OnKeyDown = [&](TObject*, WORD&, TShiftState) { ++keyDowns; };
  // Space presses the button on key down and clicks only on release, once however many presses
  // arrive before the release.
  QTest::keyPress(b, Qt::Key_Space);
  EXPECT_TRUE(b->Down());
  QTest::keyPress(b, Qt::Key_Space, Qt::NoModifier);  // auto-repeat: still one press
  EXPECT_EQ(clicks, 0);
  QTest::keyRelease(b, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(b->Down());
  EXPECT_EQ(keyDowns, 0);  // Space reaches no key handler
}

TEST_P(ButtonKeys, SpaceDoesNotCompleteAMousePress) {
  TzPushButton* b = Make(10, "Mouse");
  b->OnClick = [&](TObject*) { ++clicks; };
  Focus(b);
  const int cx = 40, cy = 15;
  // The mouse holds the button down. A Space press and release during that time must not turn the
  // mouse press into a click, and the mouse-up afterwards ends the press.
  b->MouseDown(mbLeft, cx, cy);
  ASSERT_TRUE(b->MousePressed());
  QTest::keyPress(b, Qt::Key_Space);
  QTest::keyRelease(b, Qt::Key_Space);
  EXPECT_EQ(clicks, 0);
  b->MouseUp(mbLeft, cx, cy);
}

TEST_P(ButtonKeys, EnterOnTheFocusedButtonAndInTheForm) {
  TzPushButton* a = Make(10, "A");
  TzPushButton* d = Make(100, "D");
  auto* edit = new TEdit(nullptr, &host.form);
  edit->SetBounds(200, 10, 80, 22);
  edit->Show();
  int aClicks = 0, dClicks = 0;
  a->OnClick = [&](TObject*) { ++aClicks; };
  d->OnClick = [&](TObject*) { ++dClicks; };
  // d becomes the form's default button. While the edit has focus, d is Active, so Return in the
  // edit clicks d.
  d->SetDefault(true);
  Focus(edit);
  EXPECT_TRUE(d->Active());
  EXPECT_FALSE(a->Active());
  QTest::keyClick(edit, Qt::Key_Return);  // the form's default button answers
  EXPECT_EQ(dClicks, 1);
  EXPECT_EQ(aClicks, 0);
  Focus(a);  // a focused button of the family takes Enter over from the default one
  EXPECT_TRUE(a->Active());
  EXPECT_FALSE(d->Active());
  EXPECT_TRUE(a->DefaultStyle());
  QTest::keyClick(a, Qt::Key_Return);
  EXPECT_EQ(aClicks, 1);
  EXPECT_EQ(dClicks, 1);
  // Shift+Return in the edit triggers nothing, so d keeps its single click.
  QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);  // not with Shift
  EXPECT_EQ(dClicks, 1);
}

TEST_P(ButtonKeys, EscapeClicksTheCancelButton) {
  TzPushButton* c = Make(10, "Cancel");
  c->OnClick = [&](TObject*) { ++clicks; };
  auto* edit = new TEdit(nullptr, &host.form);
  edit->SetBounds(200, 10, 80, 22);
  edit->Show();
  Focus(edit);
  // Escape clicks nothing until the button is marked Cancel, and after that it clicks once.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(clicks, 0);
  c->Cancel = true;
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(clicks, 1);
}

TEST_P(ButtonKeys, AcceleratorClicks) {
  // The '&' makes C the accelerator of this button. Alt+C clicks it from another button, and so
  // does plain C, as existing comments note. X clicks nothing, and a disabled button ignores its
  // accelerator.
  TzPushButton* b = Make(10, "&Copy Result");
  TzPushButton* other = Make(100, "Other");
  b->OnClick = [&](TObject*) { ++clicks; };
  Focus(other);
  QTest::keyClick(Focused(), Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(clicks, 1);
  QTest::keyClick(Focused(), Qt::Key_C);  // a button takes no characters: the accelerator answers
  EXPECT_EQ(clicks, 2);
  QTest::keyClick(Focused(), Qt::Key_X);
  EXPECT_EQ(clicks, 2);
  b->SetEnabled(false);
  QTest::keyClick(Focused(), Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(clicks, 2);
}

TEST_P(ButtonKeys, ClickHandsTheModalResultToTheForm) {
  TzPushButton* b = Make(10, "OK");
  b->ModalResult = mrOk;
  host.form.hide();
  // The zero timer runs the Space press inside ShowModal's event loop. Clicking the OK button must
  // end that loop and return mrOk.
  QTimer::singleShot(0, [&] {
    b->SetFocus();
    QTest::keyClick(b, Qt::Key_Space);
  });
  EXPECT_EQ(host.form.ShowModal(), mrOk);
}

TEST_P(ButtonKeys, TabReachesTheButtons) {
  TzPushButton* a = Make(10, "A");
  TzPushButton* b = Make(100, "B");
  Focus(a);
  QTest::keyClick(a, Qt::Key_Tab);
  // Tab moves the focus from a to the next button, b.
  EXPECT_EQ(Focused(), b);
  // The focused button shows the focus rectangle.
  a->SetColor(clWhite);
  const QImage unfocused = a->PaintToImage();
  Focus(a);
  EXPECT_NE(a->PaintToImage(), unfocused);
}

TEST_P(ButtonKeys, ReleaseOutsideClicksNothingAndMovingBackPressesAgain) {
  TzPushButton* b = Make(10, "Drag");
  b->OnClick = [&](TObject*) { ++clicks; };
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_TRUE(b->Down());
  // A move with the left button still held, far outside the button, must drop the pressed look.
  // Moving back inside must restore it.
  QMouseEvent out(QEvent::MouseMove, QPointF(200, 100), b->mapToGlobal(QPointF(200, 100)), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b, &out);
  EXPECT_FALSE(b->Down());
  QMouseEvent back(QEvent::MouseMove, QPointF(40, 15), b->mapToGlobal(QPointF(40, 15)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b, &back);
  EXPECT_TRUE(b->Down());
  QApplication::sendEvent(b, &out);
  // Releasing outside the button clicks nothing. A whole click inside afterwards still clicks
  // once.
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(200, 100));
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(b->Down());
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(clicks, 1);
}

TEST_P(ButtonKeys, ADoubleClickClicksOnceAndTellsTheDoubleClick) {
  TzPushButton* b = Make(10, "Twice");
  int doubles = 0;
  b->OnClick = [&](TObject*) { ++clicks; };
  b->OnDblClick = [&](TObject*) { ++doubles; };
  // As the mouse gives it: press, release, the second press as a double click, release.
  QTest::mouseDClick(host.form.windowHandle(), Qt::LeftButton, {}, b->mapTo(&host.form, QPoint(40, 15)));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(doubles, 1);
  EXPECT_FALSE(b->Down());
  // The double click's press shows the pressed look until its release, which clicks nothing.
  QMouseEvent twice(QEvent::MouseButtonDblClick, QPointF(40, 15), b->mapToGlobal(QPointF(40, 15)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(b, &twice);
  EXPECT_TRUE(b->Down());
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_FALSE(b->Down());
  EXPECT_EQ(clicks, 1);
}

TEST_P(ButtonKeys, AClickHandlerMayFreeTheButton) {
  TzPushButton* b = Make(10, "Free");
  // Each OnClick here deletes its own button. The mouse route, the Space route and every key route
  // below must survive that deletion.
  b->OnClick = [&](TObject*) { ++clicks; delete b; };
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(40, 15));
  EXPECT_EQ(clicks, 1);
  TzPushButton* c = Make(10, "Free");
  c->OnClick = [&](TObject*) { ++clicks; delete c; };
  Focus(c);
  QTest::keyPress(c, Qt::Key_Space);
  QTest::keyRelease(c, Qt::Key_Space);
  EXPECT_EQ(clicks, 2);
  // The keys that click it: Enter on it, Escape elsewhere as the Cancel button, its accelerator
  // with and without Alt.
  struct Route { const char* what; Qt::Key key; Qt::KeyboardModifiers mods; bool onButton; } routes[] = {
      {"Enter", Qt::Key_Return, Qt::NoModifier, true},
      {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
      {"Alt+F", Qt::Key_F, Qt::AltModifier, false},
      {"F", Qt::Key_F, Qt::NoModifier, false},
  };
  for (const Route& r : routes) {
    TzPushButton* d = Make(10, "&Free");
    TzPushButton* other = Make(100, "Other");
    d->Cancel = true;
    // The QPointer becomes null once the button is deleted. alive.isNull() therefore proves the
    // handler's delete ran, and the handler deletes through the QPointer it captured.
    QPointer<TzPushButton> alive(d);
    int before = clicks;
    d->OnClick = [&](TObject*) {
      ++clicks;
      delete alive.data();
    };
    // Enter is sent to the button itself, while Escape and the accelerator keys are sent from the
    // other button.
    Focus(r.onButton ? d : other);
    QTest::keyClick(Focused(), r.key, r.mods);
    EXPECT_EQ(clicks, before + 1) << r.what;
    EXPECT_TRUE(alive.isNull()) << r.what;
    // Removes the other button each round, so that every round starts with only its own two new
    // buttons.
    delete other;
  }
}

// Names each instance by the family, so that the report shows, for example, Gradient and
// ShapedCircle.
INSTANTIATE_TEST_SUITE_P(Families, ButtonKeys, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

// ---- repaints: a caption put back from the button's memo looks as one drawn anew ----

const Kind kPaintKinds[] = {
    kKinds[0], kKinds[1],
    {"Colour", [](TComponent* o, QWidget* p) -> TzPushButton* { return new TzColorBtn(o, p); }},
};

// Checks that a button which may reuse a remembered caption paints exactly as it does once that
// memory is dropped.
class CaptionRepaint : public ::testing::TestWithParam<Kind> {
protected:
  FormHost host;
  void SetUp() override { ASSERT_TRUE(QTest::qWaitForWindowActive(&host.form)); }
};

TEST_P(CaptionRepaint, EveryChangeShowsAsInAFreshPaint) {
  TzPushButton* b = GetParam().make(nullptr, &host.form);
  b->SetBounds(10, 10, 110, 44);
  b->SetCaption("&Copy Result");
  b->SetColor(clYellow);
  // Both gradient kinds get an end colour. The shaped kind also gets a horizontal fill and a text
  // rectangle of 100 x 30 at (4, 6).
  if (auto* g = dynamic_cast<TzGradBtn*>(b)) g->SetEndColor(clAqua);
  if (auto* g = dynamic_cast<TzcShapeGradBtn*>(b)) {
    g->SetEndColor(clAqua);
    g->SetFillType(gHorz);
    g->TextSize()->SetLeft(4);
    g->TextSize()->SetTop(6);
    g->TextSize()->SetWidth(100);
    g->TextSize()->SetHeight(30);
  }
  b->Show();
  const QPalette keepPalette = QApplication::palette();
  // The changes build on one another in order, so each change is tested on top of every change
  // before it.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"none", [] {}},
      {"caption", [&] { b->SetCaption("&Other words"); }},
      {"font colour", [&] { b->Font().Color = clRed; }},
      {"font size", [&] { b->Font().Height = -15; }},
      {"font name", [&] { b->Font().Name = "Courier New"; }},
      {"disabled", [&] { b->SetEnabled(false); }},
      {"enabled", [&] { b->SetEnabled(true); }},
      {"focused",
       [&] {
         b->setFocus();
         QApplication::processEvents();
         ASSERT_TRUE(b->Focused());
       }},
      {"pressed", [&] { b->MouseDown(mbLeft, 55, 22); }},
      {"released", [&] { b->MouseUp(mbLeft, 55, 22); }},
      {"unfocused",
       [&] {
         b->clearFocus();
         QApplication::processEvents();
       }},
      {"default", [&] { b->SetDefault(true); }},
      {"left aligned", [&] { b->SetAlignment(taLeftJustify); }},
      {"several lines",
       [&] {
         b->SetMultipleLines(true);
         b->SetWordWrap(true);
         b->SetCaption("Several words over lines");
       }},
      {"at the bottom", [&] { b->SetHorzAlign(zbha_Bottom); }},
      {"face colour", [&] { b->SetColor(clLime); }},
      {"larger", [&] { b->SetBounds(10, 10, 130, 50); }},
      {"caption back", [&] { b->SetCaption("&Copy Result"); }},
      {"palette text colour", [&] { b->Font().Color = clBtnText; }},
      {"palette changes",
       [&] {
         QPalette p = keepPalette;
         p.setColor(QPalette::ButtonText, QColor(0x20, 0x90, 0x30));
         QApplication::setPalette(p);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    change();
    const QImage repainted = b->PaintToImage();
    // Forget drops the remembered caption, so the next paint draws the caption from scratch.
    b->CaptionMemo()->Forget();
    const QImage fresh = b->PaintToImage();
    EXPECT_EQ(repainted, fresh);
    EXPECT_EQ(b->PaintToImage(), fresh);  // and once more, unchanged
  }
  // Restores the palette changed by the last step, so that later tests see the original colours.
  QApplication::setPalette(keepPalette);
}

INSTANTIATE_TEST_SUITE_P(Families, CaptionRepaint, ::testing::ValuesIn(kPaintKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.name); });

}  // namespace
