// The 15-segment label (masks, folding of points and colons, sizes, pixels), the dot-matrix label
// (cell geometry, dot styles, the font against a stored glyph table) and the dot clock's formats.
#include "controls/Zseg.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace {

// The painted pixel as a TColor, so images can be compared with named colours such as clLime or
// clMaroon.
TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }

// Each test builds its controls with &w as parent and never deletes them, so they go when the Host
// goes out of scope; a fresh Host per case keeps one label's state from leaking into the next.
struct Host {
  Host() { w.resize(400, 200); }
  QWidget w;
};

// The colon includes the point bit: (1 << 15) | (1 << 16) = 0x8000 | 0x10000 = 0x18000, which is
// why the tables write a lone colon as 0x18000 and a lone point as 0x10000.
constexpr uint32_t kPoint = 1u << 16, kColon = (1u << 15) | (1u << 16);

// One mask per cell, in cell order, so one vector comparison checks a whole label, blank cells
// included.
std::vector<uint32_t> Masks(const TzCustomSegmentLabel& l) {
  std::vector<uint32_t> m;
  for (int i = 0; i < l.NumberOfChars(); ++i) m.push_back(l.Cell(i)->Mask());
  return m;
}

TEST(SegmentLabel, CaptionsFoldPointsAndColonsIntoTheCellBefore) {
  const uint32_t one = SegmentMask('1'), two = SegmentMask('2'), three = SegmentMask('3'), five = SegmentMask('5');
  // In a run of points and colons the last mark decides rather than their union: "1:.2" gives one
  // | kPoint, where OR-ing would give kColon. A point after the fifth and last cell is dropped
  // ("12345."), characters past the cell count are cut, "," and ";" act as point and colon, and
  // the two-byte "\xC3\xA9" takes a single cell.
  struct Case { const char* caption; std::vector<uint32_t> masks; } cases[] = {
      {"12.5", {one, two | kPoint, five, 0, 0}},
      {"1:23", {one | kColon, two, three, 0, 0}},
      {":", {0x18000, 0, 0, 0, 0}},
      {".5", {0x10000, five, 0, 0, 0}},
      // Points and colons in a row share the cell before them.
      {"1..2", {one | kPoint, two, 0, 0, 0}},
      {"1.:2", {one | kColon, two, 0, 0, 0}},
      {"1:.2", {one | kPoint, two, 0, 0, 0}},
      {".:", {0x18000, 0, 0, 0, 0}},
      {":.5", {0x10000, five, 0, 0, 0}},
      {"12345.", {one, two, three, SegmentMask('4'), five}},
      {"1,2;3", {one | kPoint, two | kColon, three, 0, 0}},
      {"", {0, 0, 0, 0, 0}},
      {"123456789", {one, two, three, SegmentMask('4'), five}},
      {"hello", {SegmentMask('H'), SegmentMask('E'), SegmentMask('L'), SegmentMask('L'), SegmentMask('O')}},
      {"\xC3\xA9\t", {SegmentMask('E'), 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Host h;
    auto* l = new TzSegmentLabel(nullptr, &h.w);
    l->SetNumberOfChars(5);
    l->SetCaption(c.caption);
    EXPECT_EQ(Masks(*l), c.masks) << '"' << c.caption << '"';
  }
}

TEST(SegmentLabel, TableFollowsItsRules) {
  // Lower case must share the upper-case mask for every letter; '0' is 'O' plus the bits 0x3000.
  for (int c = 'a'; c <= 'z'; ++c) EXPECT_EQ(SegmentMask(c), SegmentMask(c - 32)) << char(c);
  EXPECT_EQ(SegmentMask('0'), 0x03696u);
  EXPECT_EQ(SegmentMask('O'), 0x00696u);
  EXPECT_EQ(SegmentMask('8'), 0x006F6u);
  EXPECT_EQ(SegmentMask('X'), 0x07800u);
  EXPECT_EQ(SegmentMask(' '), 0u);
  EXPECT_EQ(SegmentMask(160), 0u);
  // Two codes above 127 share the mask of a plain letter, while code 160 is blank like ' '.
  EXPECT_EQ(SegmentMask(197), SegmentMask('A'));
  EXPECT_EQ(SegmentMask(252), SegmentMask('U'));
}

TEST(SegmentLabel, ARepeatedCaptionClearsAnOldPoint) {
  Host h;
  auto* l = new TzSegmentLabel(nullptr, &h.w);
  l->SetNumberOfChars(5);
  l->SetCaption("1.2");
  EXPECT_EQ(l->Cell(0)->Punktur(), spPunktum);
  l->SetCaption("12");
  EXPECT_EQ(l->Cell(0)->Punktur(), spNone);
  EXPECT_EQ(l->Cell(0)->Mask(), SegmentMask('1'));
  // A leading point or colon, once given a point or colon of its own, still shows itself afterwards.
  struct Case { const char *before, *after; uint32_t mask; } cases[] = {
      {"..", ".", 0x10000}, {".:", ".", 0x10000}, {":.", ":", 0x18000}, {",;", ",", 0x10000}};
  // Each pair first folds a second mark into the leading one, then the shorter caption must drop
  // that folded mark while the cell keeps showing its own point or colon as its mask.
  for (const Case& c : cases) {
    l->SetCaption(c.before);
    l->SetCaption(c.after);
    EXPECT_EQ(l->Cell(0)->Punktur(), spNone) << c.before << " then " << c.after;
    EXPECT_EQ(l->Cell(0)->Mask(), c.mask) << c.before << " then " << c.after;
  }
}

TEST(SegmentLabel, SizeAndCellCountFixTheBounds) {
  Host h;
  auto* l = new TzSegmentLabel(nullptr, &h.w);
  // The default is 11 cells of 19 x 29, so the width is 209 until the cell count changes.
  EXPECT_EQ(l->NumberOfChars(), 11);
  EXPECT_EQ(l->Width(), 11 * 19);
  l->SetNumberOfChars(5);
  EXPECT_EQ(l->Width(), 95);
  EXPECT_EQ(l->Height(), 29);
  // SetBounds moves the label but cannot resize it: the size comes only from the cell count and
  // SetSize.
  l->SetBounds(10, 20, 500, 500);
  EXPECT_EQ(l->Width(), 95);
  EXPECT_EQ(l->Height(), 29);
  EXPECT_EQ(l->Left(), 10);
  l->SetCaption("AB");
  // SetSize(3) scales every cell: 19 * 3 = 57 wide, 29 * 3 = 87 high, so cell 1 starts at x 57 and
  // five cells make 285.
  l->SetSize(3);
  EXPECT_EQ(l->Width(), 285);
  EXPECT_EQ(l->Height(), 87);
  EXPECT_EQ(l->Cell(1)->Width(), 57);
  EXPECT_EQ(l->Cell(1)->Height(), 87);
  EXPECT_EQ(l->Cell(1)->Left(), 57);
  EXPECT_EQ(l->Cell(1)->Mask(), SegmentMask('B'));  // rebuilt cells get the caption again
  l->SetNumberOfChars(0);
  EXPECT_EQ(l->Width(), 0);
  // With no cells Cell(0) answers nullptr instead of failing.
  EXPECT_EQ(l->Cell(0), nullptr);
}

TEST(SegmentLabel, LitAndUnlitSegmentsArePainted) {
  Host h;
  auto* l = new TzSegmentLabel(nullptr, &h.w);
  l->SetNumberOfChars(2);
  l->SetSize(3);
  l->SetCaption("1.");
  l->SetUnLitColor(clMaroon);
  // A size 3 cell is 57 x 87 pixels; the probe points are chosen inside those bounds.
  QImage img = l->Cell(0)->PaintToImage();
  EXPECT_EQ(At(img, 1, 1), clBlack);     // background
  EXPECT_EQ(At(img, 20, 8), clMaroon);   // top bar, unlit
  EXPECT_EQ(At(img, 45, 20), clLime);    // upper right bar of the 1
  EXPECT_EQ(At(img, 52, 80), clLime);    // the folded decimal point (d = 1 corners)
  EXPECT_EQ(At(img, 52, 45), clMaroon);  // the colon's upper dot, unlit
  img = l->Cell(1)->PaintToImage();
  // Cell 1 holds no point, so the same pixel stays in the unlit colour.
  EXPECT_EQ(At(img, 52, 80), clMaroon);
}

TEST(SegmentLabel, CellClicksReachTheLabel) {
  Host h;
  auto* l = new TzSegmentLabel(nullptr, &h.w);
  TObject* sender = nullptr;
  int x = -1;
  l->OnClick = [&](TObject* s) { sender = s; };
  l->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int X, int) { x = X; };
  // Calling the cell's handlers directly must reach the label's handlers, with the label, not the
  // cell, as sender and the x coordinate passed on unchanged.
  l->Cell(3)->OnClick(l->Cell(3));
  l->Cell(3)->OnMouseDown(l->Cell(3), mbLeft, 0, 7, 2);
  EXPECT_EQ(sender, l);
  EXPECT_EQ(x, 7);
}

// A label's click, double-click or mouse handler may free the label, and with it the cell clicked.
TEST(SegmentLabel, AHandlerMayFreeTheLabelUnderTheClickedCell) {
  enum What { Click, DblClick, Down, Up };
  // Four events times two label kinds give eight runs, each with its own Host.
  for (What what : {Click, DblClick, Down, Up}) {
    for (bool dots : {false, true}) {
      Host h;
      h.w.show();
      TCustomControl* label = dots ? static_cast<TCustomControl*>(new TzcCustomDotLabel(nullptr, &h.w))
                                   : static_cast<TCustomControl*>(new TzSegmentLabel(nullptr, &h.w));
      // A dot label starts with no cells, so Cell(1) exists only after SetNumberOfChars(2); the
      // segment label already has 11.
      if (dots) static_cast<TzcCustomDotLabel*>(label)->SetNumberOfChars(2);
      label->SetCaption("12");
      QWidget* cell = dots ? static_cast<QWidget*>(static_cast<TzcCustomDotLabel*>(label)->Cell(1))
                           : static_cast<QWidget*>(static_cast<TzSegmentLabel*>(label)->Cell(1));
      // QPointer becomes null when its widget is destroyed, so the test can check both deaths
      // without touching freed memory.
      QPointer<QWidget> alive(label), cellAlive(cell);
      int calls = 0;
      // Deleting through the QPointer makes any further call a delete of null; calls still counts
      // each invocation.
      auto frees = [&] {
        ++calls;
        delete alive.data();
      };
      switch (what) {
        case Click: label->OnClick = [&](TObject*) { frees(); }; break;
        case DblClick: label->OnDblClick = [&](TObject*) { frees(); }; break;
        case Down: label->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { frees(); }; break;
        case Up: label->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { frees(); }; break;
      }
      // A real click's events, each sent only while the cell is still there.
      auto send = [&](QEvent::Type type) {
        // After the handler frees the label, the remaining events of the click are not sent, as no
        // widget remains to receive them.
        if (!cellAlive) return;
        QMouseEvent e(type, QPointF(3, 3), cell->mapToGlobal(QPointF(3, 3)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cell, &e);
      };
      send(QEvent::MouseButtonPress);
      send(QEvent::MouseButtonRelease);
      if (what == DblClick) {
        send(QEvent::MouseButtonDblClick);
        send(QEvent::MouseButtonRelease);
      }
      EXPECT_EQ(calls, 1) << what << dots;
      EXPECT_TRUE(alive.isNull()) << what << dots;
      EXPECT_TRUE(cellAlive.isNull()) << what << dots;
    }
  }
}

// ---- dot matrix ----

std::string Shown(const TzcCustomDotLabel& l) {
  std::string s;
  // One character per cell, so unused cells appear as padding, for example "1.5       " in ten
  // cells.
  for (int i = 0; i < l.NumberOfChars(); ++i) s += char(l.Cell(i)->Char());
  return s;
}

TEST(DotMatrix, CellGeometryFollowsTheSize) {
  struct Case { int size, w, h; } cases[] = {{0, 16, 20}, {1, 23, 29}, {4, 46, 58}, {25, 213, 267}};
  for (const Case& c : cases) {
    EXPECT_EQ(TzcDotSegment::CellWidth(c.size), c.w) << c.size;
    EXPECT_EQ(TzcDotSegment::CellHeight(c.size), c.h) << c.size;
  }
  Host h;
  auto* l = new TzcCustomDotLabel(nullptr, &h.w);
  EXPECT_EQ(l->NumberOfChars(), 0);
  l->SetSize(0);
  l->SetNumberOfChars(10);
  // Ten cells of 16 x 20 give 160 x 20, and cell 9 starts at 9 * 16 = 144.
  EXPECT_EQ(l->Width(), 160);
  EXPECT_EQ(l->Height(), 20);
  EXPECT_EQ(l->Cell(9)->Left(), 144);
  l->SetCaption("1.5");
  EXPECT_EQ(Shown(*l), "1.5       ");  // no folding: every character takes a cell
  l->SetCaption("ab");
  EXPECT_EQ(l->Cell(0)->Pattern(), DotPattern('A'));
}

TEST(DotMatrix, DotsAreDrawnInTheirStyleAndSize) {
  Host h;
  auto* c = new TzcDotSegment(nullptr, &h.w);
  c->SetChar('A');  // row 1 is lit in columns 0 and 6
  c->SetUnLitColor(clMaroon);
  c->SetSize(0);
  QImage img = c->PaintToImage();
  EXPECT_EQ(At(img, 3, 1), clLime);     // row 0, column 1
  EXPECT_EQ(At(img, 1, 1), clMaroon);   // row 0, column 0
  EXPECT_EQ(At(img, 2, 1), clBlack);    // between dots
  // At size 4, column 0 spans x 2 to 6 with a 5-pixel dot, so x 7 is the gap; without the gap the
  // dot reaches x 7.
  c->SetSize(4);                        // pitch 6, margin 2: column 0 at x 2, row 1 at y 8
  img = c->PaintToImage();
  EXPECT_EQ(At(img, 4, 10), clLime);
  EXPECT_EQ(At(img, 7, 10), clBlack);   // a 5-pixel dot leaves a gap
  c->SetUseGap(false);
  img = c->PaintToImage();
  EXPECT_EQ(At(img, 7, 10), clLime);    // a 6-pixel dot does not
  c->SetStyle(zcdsRect);
  img = c->PaintToImage();
  EXPECT_EQ(At(img, 2, 8), clLime);     // square corner
  c->SetStyle(zcdsDot);
  img = c->PaintToImage();
  EXPECT_EQ(At(img, 2, 8), clBlack);    // round dot leaves the corner
}

TEST(DotMatrix, FontMatchesTheStoredGlyphTable) {
  // The fixture holds 16 glyphs per row, each a size 0 cell of 16 x 20: codes 32 to 255 are 224
  // glyphs, 14 rows, 256 x 280. Code 65 sits at x (33 % 16) * 16 = 16, y (33 / 16) * 20 = 40.
  QImage fixture = QImage(VV_TEST_FILE_DIR "/fixtures/dot_font_table.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(fixture.isNull());
  ASSERT_EQ(fixture.size(), QSize(256, 280));
  Host h;
  auto* c = new TzcDotSegment(nullptr, &h.w);
  c->SetSize(0);
  // White on black makes each pixel compare directly with the stored table.
  c->SetLitColor(clWhite);
  c->SetUnLitColor(clBlack);
  int mismatches = 0;
  for (int code = 32; code <= 255; ++code) {
    c->SetChar(static_cast<unsigned char>(code));
    QImage cell = c->PaintToImage();
    int cx = (code - 32) % 16 * 16, cy = (code - 32) / 16 * 20;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 16; ++x)
        if (At(cell, x, y) != At(fixture, cx + x, cy + y)) {
          // Only the first four mismatches are reported one by one; the total is checked
          // afterwards.
          if (++mismatches < 5) ADD_FAILURE() << "code " << code << " at " << x << "," << y;
        }
  }
  EXPECT_EQ(mismatches, 0);
  for (int c2 = 'a'; c2 <= 'z'; ++c2) EXPECT_EQ(DotPattern(c2), DotPattern(c2 - 32));
  // Codes below 32 have an empty pattern.
  EXPECT_EQ(DotPattern(31), 0u);
}

// ---- dot clock ----

struct Clock {
  // h is declared before clock, so the host widget exists when the clock is built on it.
  Host h;
  TDateTime time = 0;
  int changes = 0;
  TzcDotClock* clock = new TzcDotClock(nullptr, &h.w);
  Clock() {
    // The clock reads the time from this fixture, so tests set the time instead of waiting for it.
    clock->TimeSource = [this] { return time; };
    clock->OnTimeChange = [this](TObject*) { ++changes; };
  }
  // A fixed day plus the given time of day, so only hours, minutes and seconds vary between cases.
  void At(int h, int m, int s) { time = EncodeDate(2026, 3, 14) + EncodeTime(h, m, s, 0); }
};

TEST(DotClock, FormatsWithAndWithoutSeconds) {
  // The 12-hour formats show hour 0 as 12 and 23 as 11 with a leading zero ("03:07:09pm"); they
  // differ only in the suffix and the blank before it.
  struct Case { int h, m, s; zcClockFormat f; bool seconds; const char* shown; } cases[] = {
      {0, 0, 0, zcc24Hour, false, "00:00"},           {0, 0, 0, zcc24Hour, true, "00:00:00"},
      {12, 0, 0, zcc24Hour, true, "12:00:00"},        {23, 59, 59, zcc24Hour, true, "23:59:59"},
      {0, 0, 0, zcc12Hour, true, "12:00:00"},         {23, 59, 59, zcc12Hour, false, "11:59"},
      {0, 0, 0, zcc12Hour_AMPM, true, "12:00:00 am"}, {12, 0, 0, zcc12Hour_AMPM, false, "12:00 pm"},
      {23, 59, 59, zcc12Hour_AMPM, true, "11:59:59 pm"},
      {0, 0, 0, zcc12Hour_AP, true, "12:00:00 a"},    {12, 0, 0, zcc12Hour_AP, false, "12:00 p"},
      {0, 0, 0, zcc12HourAMPM, true, "12:00:00am"},   {23, 59, 59, zcc12HourAMPM, false, "11:59pm"},
      {15, 7, 9, zcc12HourAMPM, true, "03:07:09pm"},
      {12, 0, 0, zcc12HourAP, true, "12:00:00p"},     {0, 0, 0, zcc12HourAP, false, "12:00a"},
  };
  for (const Case& c : cases) {
    Clock t;
    t.At(c.h, c.m, c.s);
    t.clock->SetFormat(c.f);
    t.clock->SetShowSeconds(c.seconds);
    t.clock->RenderTime();
    EXPECT_EQ(t.clock->NumberOfChars(), ClockCells(c.f, c.seconds));
    EXPECT_EQ(Shown(*t.clock), c.shown) << c.h << ":" << c.m << ":" << c.s << " format " << c.f;
  }
  // For zcc12Hour the formatted text carries a suffix the clock does not show, since the clock has
  // only ClockCells(f, seconds) cells, eight in the case "12:00:00".
  EXPECT_EQ(FormatClockTime(EncodeTime(0, 0, 0, 0), true, zcc12Hour), "12:00:00 a");
  EXPECT_EQ(FormatClockTime(EncodeTime(13, 5, 0, 0), false, zcc12Hour_AMPM), "01:05 pm");
}

TEST(DotClock, OffsetShiftsAcrossMidnight) {
  // Offsets are minutes and wrap past midnight: 23:30 + 60 = 00:30, 23:30 - 90 = 22:00; a full day
  // of ±1440 leaves 23:30. 5000 is not reduced modulo a day (that would show 10:50): the time
  // stays 23:30.
  struct Case { int offset; const char* shown; } cases[] = {
      {60, "00:30"}, {-1440, "23:30"}, {1440, "23:30"}, {-90, "22:00"}, {5000, "23:30"},
  };
  for (const Case& c : cases) {
    Clock t;
    t.At(23, 30, 0);
    // No RenderTime here: setting the offset redraws the clock by itself.
    t.clock->SetOffSetTime(c.offset);
    EXPECT_EQ(Shown(*t.clock), c.shown) << c.offset;
  }
}

TEST(DotClock, TicksRenderOnlyWhenTheShownPartChanges) {
  Clock t;
  t.At(10, 0, 0);
  // The first render sets the baseline count; later counts are measured from it.
  t.clock->RenderTime();
  int base = t.changes;
  t.At(10, 0, 30);
  t.clock->TimerTick(nullptr);
  EXPECT_EQ(t.changes, base);  // without seconds only a new minute shows
  t.At(10, 1, 0);
  t.clock->TimerTick(nullptr);
  EXPECT_EQ(t.changes, base + 1);
  EXPECT_EQ(Shown(*t.clock), "10:01");
  // Switching seconds on, changing the format or changing the offset each redraws and fires
  // OnTimeChange once, even without a tick.
  t.clock->SetShowSeconds(true);
  EXPECT_EQ(t.changes, base + 2);
  t.At(10, 1, 1);
  t.clock->TimerTick(nullptr);
  EXPECT_EQ(t.changes, base + 3);
  EXPECT_EQ(Shown(*t.clock), "10:01:01");
  // A tick at an unchanged time redraws nothing and fires no event.
  t.clock->TimerTick(nullptr);
  EXPECT_EQ(t.changes, base + 3);
  t.clock->SetFormat(zcc12HourAMPM);
  EXPECT_EQ(t.changes, base + 4);
  t.clock->SetOffSetTime(1);
  EXPECT_EQ(t.changes, base + 5);
}

}  // namespace
