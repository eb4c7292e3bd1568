// The framed memo, the framed combo box and the colour combo box, probed at their pixels.
#include "controls/zEdit.h"
#include "ControlProbe.h"
#include "FreeingHandler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

namespace {


// ---- memo ----

struct MemoFrame {
  TzcEditType style;
  bool active;
  TColor corner;  // pixel (0, 0)
  TColor inner;   // pixel (1, 1)
};

class MemoFrames : public ::testing::TestWithParam<MemoFrame> {};

// Paints a 120 x 80 white memo with a maroon frame colour and probes the outer corner, the pixel
// one step in, and the middle of the face.
TEST_P(MemoFrames, PaintsTheFrameOfItsStyle) {
  const MemoFrame& p = GetParam();
  Host h;
  auto* m = new TzcMemo(nullptr, &h.w);
  m->SetBounds(0, 0, 120, 80);
  m->SetColor(clWhite);
  m->SetFrameColor(clMaroon);
  m->SetFrameStyle(p.style);
  // Simulating the mouse entering makes the memo active, which is what the flat styles need before
  // they draw their frame.
  if (p.active) m->MouseEnter();
  QImage img = m->FrameImage();
  // clBtnShadow in the table is a system colour, so it is resolved to RGB before comparing. The
  // other expected colours are plain.
  EXPECT_EQ(At(img, 0, 0), p.corner == clBtnShadow ? ColorToRGB(clBtnShadow) : p.corner);
  EXPECT_EQ(At(img, 1, 1), p.inner);
  EXPECT_EQ(At(img, 60, 40), clWhite);
}

// zcetNormal always shows a shadow-and-black edge. zcetFlat shows that edge only when active.
// zcetFlatThickFrame is maroon two pixels deep only when active. zcetAlwaysFlatFocusFrame always
// has a one-pixel maroon line.
const MemoFrame kMemoFrames[] = {
    {zcetNormal, false, clBtnShadow, clBlack},      {zcetFlat, false, clWhite, clWhite},
    {zcetFlat, true, clBtnShadow, clBlack},         {zcetFlatThickFrame, false, clWhite, clWhite},
    {zcetFlatThickFrame, true, clMaroon, clMaroon}, {zcetAlwaysFlatFocusFrame, false, clMaroon, clWhite},
};
INSTANTIATE_TEST_SUITE_P(Table, MemoFrames, ::testing::ValuesIn(kMemoFrames));

TEST(FramedMemo, ScrollBarsLieInsideTheFrameAndTheirCornerTakesTheMemoColour) {
  Host h;
  auto* m = new TzcMemo(nullptr, &h.w);
  m->SetBounds(0, 0, 160, 100);
  m->SetColor(clYellow);
  m->SetFrameColor(clMaroon);
  m->SetFrameStyle(zcetAlwaysFlatThickFrame);
  m->SetScrollBars(ssBoth);
  h.w.show();
  // Gives the shown widget time to lay out its scroll bars and paint before it is grabbed.
  QTest::qWait(10);
  QImage img = m->grab().toImage();
  const int W = 160, H = 100;
  EXPECT_EQ(At(img, 0, 0), clMaroon);
  EXPECT_EQ(At(img, W - 1, H - 1), clMaroon);
  EXPECT_EQ(At(img, W - 2, H / 2), clMaroon);  // the frame beside the vertical scroll bar
  EXPECT_EQ(At(img, W - 4, H - 4), clYellow);  // the corner between the scroll bars
  QScrollBar* v = m->verticalScrollBar();
  QScrollBar* hb = m->horizontalScrollBar();
  // The vertical bar's last column is at W - 4 and the horizontal bar's last row is at H - 4.
  // Everything beyond them belongs to the frame.
  EXPECT_EQ(v->mapTo(m, QPoint(v->width() - 1, 0)).x(), W - 4);
  EXPECT_EQ(hb->mapTo(m, QPoint(0, hb->height() - 1)).y(), H - 4);
  // Switching to vertical scroll bars only hides the horizontal bar.
  m->SetScrollBars(ssVertical);
  EXPECT_FALSE(m->horizontalScrollBar()->isVisible());
}

TEST(FramedMemo, TabMovesTheFocusOnUnlessTabsAreWanted) {
  Host h;
  auto* m = new TzcMemo(nullptr, &h.w);
  auto* next = new TEdit(nullptr, &h.w);
  next->move(0, 150);
  h.w.show();
  h.w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&h.w));
  m->setFocus();
  // Without SetWantTabs, Tab moves the focus to the edit and inserts nothing. With SetWantTabs,
  // focus stays and a tab character is typed.
  QTest::keyClick(m, Qt::Key_Tab);
  EXPECT_TRUE(next->hasFocus());
  EXPECT_EQ(m->Text(), "");
  m->SetWantTabs(true);
  m->setFocus();
  QTest::keyClick(m, Qt::Key_Tab);
  EXPECT_TRUE(m->hasFocus());
  EXPECT_EQ(m->Text(), "\t");
}

// ---- combo boxes ----

TEST(FramedCombo, DropButtonLiesOverTheArrowAndHidesForASimpleCombo) {
  Host h;
  auto* c = new TzcComboBox(nullptr, &h.w);
  c->SetBounds(10, 10, 150, 21);
  c->SetStyle(csDropDownList);
  // A drop-down-list combo sizes itself to the font's text height plus 8.
  EXPECT_EQ(c->Height(), c->FontTextHeight() + 8);
  TzNWBitColBtn* b = c->DropButton();
  // The drop button ends 2 pixels inside the right edge and is inset 2 pixels from the top and
  // from the bottom.
  EXPECT_EQ(b->Left() + b->Width(), c->Width() - 2);
  EXPECT_EQ(b->Top(), 2);
  EXPECT_EQ(b->Height(), c->Height() - 4);
  c->SetStyle(csSimple);
  // A simple combo moves the drop button wholly above the top edge, out of sight. The drop-down
  // style brings it back.
  EXPECT_LT(b->Top() + b->Height(), 0);
  c->SetStyle(csDropDown);
  EXPECT_EQ(b->Top(), 2);
  c->SetFrameStyle(zcetAlwaysFlatFocusFrame);
  c->SetFrameColor(clRed);
  QImage img = c->PaintToImage();
  // The always-flat focus frame shows in the frame colour at both opposite corners.
  EXPECT_EQ(At(img, 0, 0), clRed);
  EXPECT_EQ(At(img, c->Width() - 1, c->Height() - 1), clRed);
}

// ---- colour combo ----

TEST(ColorCombo, EntryCountsFollowTheOptions) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  // The default options list 16 + 122 + 25 = 163 entries.
  EXPECT_EQ(c->count(), 16 + 122 + 25);
  const struct {
    TczColorMode options;
    int count;
  } table[] = {
      {TczColorMode(), 16},
      {TczColorMode(zcmNames) << zcmStdColors << zcmExtraColors << zcmBrantelColor, 139},
      {TczColorMode(zcmColors) << zcmSysColors, 25},
      {TczColorMode(zcmColors) << zcmBrantelColor, 1},
  };
  for (const auto& row : table) {
    c->SetColorOptions(row.options);
    EXPECT_EQ(c->count(), row.count);
  }
  // Setting empty options reads back as standard colours drawn as samples, without names.
  c->SetColorOptions(TczColorMode());
  EXPECT_TRUE(c->ColorOptions().Contains(zcmStdColors));
  EXPECT_TRUE(c->ColorOptions().Contains(zcmColors));
  EXPECT_FALSE(c->ColorOptions().Contains(zcmNames));
  EXPECT_EQ(ExtraColors()[55].Name, std::string("Lemonciffon"));
  EXPECT_EQ(SystemColors()[24].Value, 0x80000018u);
}

TEST(ColorCombo, ColorValueAndNameSelectEntries) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  int changes = 0;
  c->OnChange = [&](TObject*) { ++changes; };
  // A listed value is selected and reported to OnChange once.
  c->SetColorValue(0xCDFAFF);
  EXPECT_EQ(c->ColorValue(), 0xCDFAFFu);
  EXPECT_EQ(c->ColorName(), "Lemonciffon");
  EXPECT_EQ(changes, 1);
  // An unlisted value clears the selection, reads back as 0, and reports no change.
  c->SetColorValue(0x123456);  // not listed
  EXPECT_EQ(c->ColorValue(), 0u);
  EXPECT_EQ(c->currentIndex(), -1);
  EXPECT_EQ(changes, 1);
  // Looking up a name ignores letter case. An unknown name selects Black and counts as a change.
  c->SetColorName("lemonciffon");
  EXPECT_EQ(c->ColorName(), "Lemonciffon");
  EXPECT_EQ(changes, 2);
  c->SetColorName("No such colour");
  EXPECT_EQ(c->ColorName(), "Black");
  EXPECT_EQ(changes, 3);
  // A value listed twice selects its first entry.
  c->SetColorOptions(TczColorMode(zcmColors) << zcmNames << zcmStdColors << zcmOtherColors);
  // Adds one owner entry named "Also red" with the red value and stops at the second call. This
  // gives 16 + 1 = 17 entries, the last one repeating red.
  c->OnUserColor = [](TObject*, int n, AnsiString& name, TColor& col, bool& add) {
    if (n == 0) { name = "Also red"; col = 0x0000FF; } else add = false;
  };
  c->FillColors();
  ASSERT_EQ(c->count(), 17);
  c->SetColorValue(0x0000FF);
  EXPECT_EQ(c->ColorName(), "Red");
  // A choice in the list reports the new colour once.
  changes = 0;
  // Choosing the last entry in the list gives the same value as before, so OnChange stays silent.
  // Choosing entry 0 gives Black and reports one change.
  c->setCurrentIndex(c->count() - 1);
  c->Click();
  EXPECT_EQ(c->ColorValue(), 0x0000FFu);
  EXPECT_EQ(changes, 0);  // the same colour as before
  c->setCurrentIndex(0);
  c->Click();
  EXPECT_EQ(c->ColorValue(), 0u);
  EXPECT_EQ(c->ColorName(), "Black");
  EXPECT_EQ(changes, 1);
}

// An OnChange handler may free the combo, whichever change reports to it.
TEST(ColorCombo, AChangeHandlerMayFreeTheCombo) {
  // Covers each way a change can reach OnChange: by value, by name, by an unknown name, by new
  // options, by rebuilding the list, and by a click in the list.
  const std::function<void(TzcColorComboBox*)> changes[] = {
      [](TzcColorComboBox* c) { c->SetColorValue(0x0000FF); },
      [](TzcColorComboBox* c) { c->SetColorName("navy"); },
      [](TzcColorComboBox* c) { c->SetColorName("No such colour"); },  // selects Black
      [](TzcColorComboBox* c) { c->SetColorOptions(TczColorMode(zcmStdColors) << zcmNames); },
      [](TzcColorComboBox* c) { c->RecreateList(); },
      [](TzcColorComboBox* c) {
        c->setCurrentIndex(3);
        c->Click();
      },
  };
  // A fresh host and combo for each change, because the handler deletes the combo. The handler
  // must run exactly once and OnClick must never run.
  for (const auto& change : changes) {
    Host h;
    auto* c = new TzcColorComboBox(nullptr, &h.w);
    c->SetColorValue(0x008000);
    int freed = 0, clicks = 0;
    c->OnClick = [&](TObject*) { ++clicks; };
    c->OnChange = [&](TObject*) {
      ++freed;
      delete c;
    };
    change(c);
    EXPECT_EQ(freed, 1);
    EXPECT_EQ(clicks, 0);
  }
}

TEST(ColorCombo, OwnerColoursComeThroughTheEventAndUnknownOnesAreListed) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  int calls = 0;
  // OnUserColor is asked again for each n until it clears add. Each call starts with the name
  // "-User-" and colour 0, so here n = 0, 1 and 2 are listed and n = 3 stops the list, which makes
  // 4 calls and 3 entries.
  c->OnUserColor = [&](TObject*, int n, AnsiString& name, TColor& col, bool& add) {
    ++calls;
    EXPECT_EQ(name, "-User-");
    EXPECT_EQ(col, 0u);
    if (n == 0) col = 0x112233;
    else if (n == 1) name = "Mine";
    else if (n == 2) col = 0x80000077;  // a system colour index that does not exist
    else add = false;
  };
  c->SetColorOptions(TczColorMode(zcmColors) << zcmNames << zcmOtherColors);
  EXPECT_EQ(calls, 4);
  ASSERT_EQ(c->count(), 3);
  EXPECT_EQ(c->itemText(0), QStringLiteral("-User-"));
  EXPECT_EQ(c->ItemColor(0), 0x112233u);
  EXPECT_EQ(c->itemText(1), QStringLiteral("Mine"));
  // An owner colour naming a system colour index that does not exist is still listed, and it can
  // still be selected by value.
  EXPECT_EQ(c->ItemColor(2), 0x80000077u);
  c->SetColorValue(0x80000077);
  EXPECT_EQ(c->currentIndex(), 2);
  calls = 0;
  // With only owner colours in the options, refilling asks once, gets nothing, and leaves the list
  // empty.
  c->OnUserColor = [&](TObject*, int, AnsiString&, TColor&, bool& add) { ++calls; add = false; };
  c->FillColors();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(c->count(), 0);  // the owner's colours were asked for and it gave none
}

// Names from the owner come back as given, also when they are not UTF-8 or hold a NUL.
TEST(ColorCombo, OwnerNamesKeepTheirBytes) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  const AnsiString names[] = {"Gr\xfcn", "Gr\xfdn", AnsiString("Navy\0Deep", 9), "Cr\xc3\xa8me"};
  // The owner supplies four names with the colours 10 to 13, then stops.
  c->OnUserColor = [&](TObject*, int n, AnsiString& name, TColor& col, bool& add) {
    if (n < 4) {
      name = names[n];
      col = static_cast<TColor>(10 + n);
    } else {
      add = false;
    }
  };
  c->SetColorOptions(TczColorMode(zcmNames) << zcmOtherColors);
  ASSERT_EQ(c->count(), 4);
  for (int n = 0; n < 4; ++n) {
    c->SetColorValue(static_cast<TColor>(10 + n));
    EXPECT_EQ(c->ColorName().str(), names[n].str()) << n;
  }
  c->SetColorName("gr\xfdn");  // the second, not the first that shows alike
  EXPECT_EQ(c->ColorValue(), 11u);
  // A name holding a NUL must match with all 9 bytes. Its first four characters alone match
  // nothing and read back as 0.
  c->SetColorName(AnsiString("NAVY\0DEEP", 9));
  EXPECT_EQ(c->ColorValue(), 12u);
  c->SetColorName("Navy");
  EXPECT_EQ(c->ColorValue(), 0u);
  c->SetColorName("CR\xc3\x88ME");  // valid UTF-8 names match in any letter case
  EXPECT_EQ(c->ColorValue(), 13u);
}

TEST(ColorCombo, SystemAndPlainColoursMatchOnlyTheirOwnEntries) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  int changes = 0;
  c->OnChange = [&](TObject*) { ++changes; };
  // Without the system colours listed, a system colour selects nothing, even one that shows as White.
  c->SetColorOptions(TczColorMode(zcmColors) << zcmNames << zcmStdColors);
  changes = 0;
  c->SetColorValue(clWindow);
  ASSERT_EQ(ColorToRGB(clWindow), clWhite);
  EXPECT_EQ(c->currentIndex(), -1);
  EXPECT_EQ(c->ColorValue(), 0u);
  EXPECT_EQ(changes, 0);
  // With them listed, a plain colour that only a system colour shows selects nothing either.
  c->SetColorOptions(TczColorMode(zcmColors) << zcmNames << zcmStdColors << zcmExtraColors << zcmSysColors);
  const TColor scrollBar = ColorToRGB(clScrollBar);
  // Makes sure no plain entry equals the scroll bar's RGB, so the following lookup could only
  // reach a system entry.
  for (int i = 0; i < c->count(); ++i) ASSERT_NE(c->ItemColor(i), scrollBar) << "listed as a plain colour";
  changes = 0;
  c->SetColorValue(scrollBar);
  EXPECT_EQ(c->currentIndex(), -1);
  EXPECT_EQ(changes, 0);
  // The system colour's own entry is chosen, and its sample shows the palette's RGB.
  c->SetColorValue(clBtnShadow);
  EXPECT_EQ(c->ColorName(), "clBtnShadow");
  EXPECT_EQ(changes, 1);
  QImage img = DrawnItem(120, 16, [&](TCanvas* canvas, TRect r) { c->DrawItem(c->currentIndex(), canvas, r, 0); });
  EXPECT_EQ(At(img, 6, 8), ColorToRGB(clBtnShadow));
}

TEST(ColorCombo, SamplesAndNamesAreDrawn) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  // With an item height of 16, the sample runs from column 1 to 1 + 2 * 16 - 1 = 32, and the name
  // starts to its right.
  c->SetItemHeight(16);
  const int red = c->findText(QStringLiteral("Red"));
  ASSERT_GE(red, 0);
  auto draw = [&] { return DrawnItem(150, 16, [&](TCanvas* canvas, TRect r) { c->DrawItem(red, canvas, r, 0); }); };
  QImage both = draw();
  EXPECT_EQ(At(both, 1, 1), clBlack);     // the sample's outline in the font colour
  EXPECT_EQ(At(both, 32, 8), clBlack);    // its right side at 1 + 2 x ItemHeight - 1
  EXPECT_EQ(At(both, 10, 8), clRed);      // filled with the colour
  EXPECT_EQ(At(both, 0, 8), clWhite);
  int dark = 0;
  for (int x = 37; x < 150; ++x)
    for (int y = 0; y < 16; ++y) dark += At(both, x, y) != clWhite;
  EXPECT_GT(dark, 10);  // the name beside the sample
  // With names only, the name is written in its own red and nothing black appears.
  c->SetColorOptions(TczColorMode(zcmNames) << zcmStdColors);
  QImage names = draw();
  int reds = 0, blacks = 0;
  for (int x = 0; x < 150; ++x)
    for (int y = 0; y < 16; ++y) {
      const TColor p = At(names, x, y);
      reds += GetRValue(p) > 150 && GetGValue(p) < 100 && GetBValue(p) < 100;
      blacks += GetRValue(p) < 60 && GetGValue(p) < 60 && GetBValue(p) < 60;
    }
  EXPECT_GT(reds, 5);  // the name alone, written in its own colour
  EXPECT_EQ(blacks, 0);
  // With samples only, the sample fills the item out to column 140.
  c->SetColorOptions(TczColorMode(zcmColors) << zcmStdColors);
  QImage sample = draw();
  EXPECT_EQ(At(sample, 140, 8), clRed);  // the sample alone spans the item
}

TEST(ColorCombo, TheClosedComboShowsTheChosenColour) {
  Host h;
  auto* c = new TzcColorComboBox(nullptr, &h.w);
  c->SetBounds(0, 0, 150, 22);
  c->SetColorValue(clLime);
  // The closed combo paints the chosen lime sample near its left side, at mid-height.
  QImage img = c->PaintToImage();
  EXPECT_EQ(At(img, 10, c->Height() / 2), clLime);
}

// The closed combo boxes answer the keys that choose another entry, and a handler of the change
// may free the combo whichever key it was.
TEST(ComboKeys, AChangeHandlerMayFreeTheComboWhateverKeyChoseTheEntry) {
  const struct {
    Qt::Key key;
    const char* text;
  } keys[] = {{Qt::Key_Down, ""}, {Qt::Key_Up, ""}, {Qt::Key_End, ""}, {Qt::Key_Home, ""},
              {Qt::Key_PageDown, ""}, {Qt::Key_PageUp, ""}, {Qt::Key_S, "s"}};
  // Runs every key on the colour combo and on a list combo.
  for (bool colours : {true, false}) {
    for (const auto& k : keys) {
      Host h;
      h.w.show();
      TzcCustomComboBox* c;
      TNotifyEvent* onChange;
      if (colours) {
        auto* cc = new TzcColorComboBox(nullptr, &h.w);
        cc->SetColorValue(0x008000);  // Green, third of the list
        onChange = &cc->OnChange;
        c = cc;
      } else {
        c = new TzcComboBox(nullptr, &h.w);
        c->SetStyle(csDropDownList);
        for (const char* item : {"Stream Socket", "Datagram Socket", "Raw-Protocol Interface",
                                 "Reliably-Delivered Message", "Sequenced Packet Stream"})
          c->Items()->Add(item);
        // Starts in the middle of five entries, so that Up, Down, Home, End and the page keys each
        // choose another entry.
        c->SetItemIndex(2);
        onChange = &c->OnChange;
      }
      c->SetBounds(10, 10, 150, 21);
      c->setFocus();
      const std::string how = (colours ? "colours, key " : "items, key ") + std::to_string(k.key);
      ExpectFreedByItsHandler(c, *onChange, [&] {
        // The key is sent straight to the combo, with its text for letter keys, so that choosing
        // by typed character sees the character.
        QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, QString::fromLatin1(k.text));
        QApplication::sendEvent(c, &press);
      }, how.c_str());
    }
  }
}

// Typing into an editable combo box or a framed memo: OnChange may free the control.
TEST(ComboKeys, TypingMayLeadToTheControlBeingFreed) {
  {
    Host h;
    h.w.show();
    auto* c = new TzcComboBox(nullptr, &h.w);
    c->SetBounds(10, 10, 150, 21);
    c->setFocus();
    // Typing X into the editable combo's line edit changes its text, and that reaches OnChange.
    ExpectFreedByItsHandler(c, c->OnChange, [&] { QTest::keyClick(c->lineEdit(), Qt::Key_X); }, "combo");
  }
  {
    Host h;
    h.w.show();
    auto* m = new TzcMemo(nullptr, &h.w);
    m->SetBounds(10, 10, 150, 100);
    m->setFocus();
    // Typing X into the focused memo changes its text, and that reaches OnChange.
    ExpectFreedByItsHandler(m, m->OnChange, [&] { QTest::keyClick(m, Qt::Key_X); }, "memo");
  }
}

}  // namespace
