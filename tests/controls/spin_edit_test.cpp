// The spin edit and its spin button: limits, typing, leaving the field, stepping, repeating, painting.
#include "controls/zEdit.h"
#include "platform/gui/Beep.h"
#include "ControlProbe.h"
#include "FreeingHandler.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace {


// Counts beeps while alive.
struct Beeps {
  Beeps() { SetBeepHook([this](unsigned) { ++count; }); }
  ~Beeps() { SetBeepHook(nullptr); }
  int count = 0;
};

void Key(QWidget* w, Qt::Key k, const QString& text = QString(), Qt::KeyboardModifiers m = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, k, m, text);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, k, m, text);
  QApplication::sendEvent(w, &release);
}

// A key press alone (the widget may be gone before its release).
void SendKeyPress(QWidget* w, Qt::Key k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

void Leave(QWidget* w) {
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(w, &out);
}

void Mouse(QWidget* w, QEvent::Type type, QPoint p) {
  Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Asks the field for its own menu as the menu key does and runs `act` on the menu once it shows (the
// menu may run a loop of its own until it closes).
void WithOwnMenu(QWidget* field, const std::function<void(QMenu*)>& act) {
  bool acted = false;
  QTimer::singleShot(0, [&] {
    acted = true;
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    act(menu);
  });
  QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &ask);
  while (!acted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The menu's item whose text begins with `text` ("&Paste"), or null.
QAction* MenuItem(QMenu* menu, const char* text) {
  for (QAction* a : menu->actions())
    if (a->text().startsWith(QLatin1String(text))) return a;
  return nullptr;
}

struct LeaveCase {
  int min, max;
  const char* text;   // what the field holds when it is left
  int valueBefore;    // Value while the text is still there
  const char* after;  // the text once the field was left
};

const LeaveCase kLeave[] = {
    {0, 0, "123456", 123456, "123456"},   // no limits
    {0, 0, "-77", -77, "-77"},
    {1, 900, "950", 950, "900"},          // above the limit: corrected
    {1, 900, "-5", -5, "1"},              // below
    {1, 900, "450", 450, "450"},
    {1, 900, "", 1, "1"},                 // empty reads as MinValue and shows it
    {1, 900, "abc", 1, "1"},              // not a number (pasted)
    {1, 900, "-", 1, "1"},
    {1, 900, "99999999999", 1, "1"},      // beyond an integer
    {0, 0, "", 0, "0"},
    {10, 1, "5", 5, "10"},                // limits the wrong way round: below MinValue gives MinValue,
    {10, 1, "20", 20, "1"},               // else above MaxValue gives MaxValue
};

class SpinLeave : public ::testing::TestWithParam<LeaveCase> {};

TEST_P(SpinLeave, TextAndValueAgreeOnceTheFieldIsLeft) {
  const LeaveCase& c = GetParam();
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetMinValue(c.min);
  e->SetMaxValue(c.max);
  e->SetText(c.text);
  EXPECT_EQ(e->Value(), c.valueBefore);
  Leave(e);
  EXPECT_EQ(e->Text(), c.after);
  EXPECT_EQ(e->Value(), std::stoi(c.after));
}

INSTANTIATE_TEST_SUITE_P(Table, SpinLeave, ::testing::ValuesIn(kLeave));

TEST(SpinEdit, ValueIsKeptWithinTheLimitsWhenSet) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  EXPECT_EQ(e->Text(), "0");
  int changes = 0;
  e->OnChange = [&](TObject*) { ++changes; };
  e->SetMinValue(1);
  e->SetMaxValue(900);
  EXPECT_EQ(changes, 0);  // the limits alone change nothing
  e->SetValue(950);
  EXPECT_EQ(e->Text(), "900");
  EXPECT_EQ(changes, 1);
  e->SetValue(-3);
  EXPECT_EQ(e->Text(), "1");
  e->SetMinValue(0);
  e->SetMaxValue(0);
  e->SetValue(2000000);
  EXPECT_EQ(e->Value(), 2000000);
}

TEST(SpinEdit, OnlyDigitsAndMinusCanBeTyped) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetText("");
  Beeps beeps;
  const struct {
    Qt::Key key;
    const char* text;
  } keys[] = {{Qt::Key_Minus, "-"}, {Qt::Key_1, "1"}, {Qt::Key_A, "a"}, {Qt::Key_Plus, "+"},
              {Qt::Key_2, "2"},     {Qt::Key_Period, "."}, {Qt::Key_Return, "\r"}};
  for (const auto& k : keys) Key(e, k.key, QString::fromLatin1(k.text));
  EXPECT_EQ(e->Text(), "-12");
  EXPECT_EQ(beeps.count, 4);  // a, +, . and Enter
  Key(e, Qt::Key_Backspace, QStringLiteral("\b"));
  EXPECT_EQ(e->Text(), "-1");
}

// Text an input method hands over in one piece is filtered as typed keys are.
TEST(SpinEdit, OnlyDigitsAndMinusComeInFromAnInputMethod) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetText("");
  Beeps beeps;
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("-1a\xc3\xa9" "2"));
  QApplication::sendEvent(e, &commit);
  EXPECT_EQ(e->Text(), "-12");
  EXPECT_EQ(beeps.count, 2);
}

TEST(SpinEdit, WithoutTheEditorOnlyTheArrowsChangeTheValue) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetMinValue(1);
  e->SetMaxValue(900);
  e->SetValue(10);
  e->SetEditorEnabled(false);
  Beeps beeps;
  e->setCursorPosition(2);
  Key(e, Qt::Key_5, QStringLiteral("5"));
  Key(e, Qt::Key_Backspace, QStringLiteral("\b"));
  EXPECT_EQ(e->Text(), "10");
  EXPECT_EQ(beeps.count, 2);
  QApplication::clipboard()->setText(QStringLiteral("77"));
  Key(e, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
  EXPECT_EQ(e->Text(), "10");
  e->selectAll();
  Key(e, Qt::Key_X, QStringLiteral("\x18"), Qt::ControlModifier);
  EXPECT_EQ(e->Text(), "10");
  Key(e, Qt::Key_Up);
  EXPECT_EQ(e->Value(), 11);
  Key(e, Qt::Key_Down);
  Key(e, Qt::Key_Down);
  EXPECT_EQ(e->Value(), 9);
  // With the editor on, pasting works again.
  e->SetEditorEnabled(true);
  e->selectAll();
  Key(e, Qt::Key_V, QStringLiteral("\x16"), Qt::ControlModifier);
  EXPECT_EQ(e->Text(), "77");
}

// Without the editor the field's own menu neither pastes nor cuts; with it, it does both.
TEST(SpinEdit, WithoutTheEditorItsMenuNeitherPastesNorCuts) {
  Host h;
  h.w.show();
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetValue(10);
  QApplication::clipboard()->setText(QStringLiteral("abc"));
  for (bool editor : {false, true}) {
    e->SetEditorEnabled(editor);
    e->selectAll();
    WithOwnMenu(e, [&](QMenu* menu) {
      QAction* paste = MenuItem(menu, "&Paste");
      QAction* cut = MenuItem(menu, "Cu&t");
      ASSERT_TRUE(paste && cut);
      EXPECT_EQ(paste->isEnabled(), editor);
      EXPECT_EQ(cut->isEnabled(), editor);
      menu->setActiveAction(paste);
      QTest::keyClick(menu, Qt::Key_Return);
      menu->close();  // a disabled item leaves it open
    });
    EXPECT_EQ(e->Text(), editor ? "abc" : "10") << editor;
  }
}

TEST(SpinEdit, ArrowsStepByIncrementWithinTheLimits) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetMinValue(1);
  e->SetMaxValue(20);
  e->SetIncrement(7);
  e->SetValue(10);
  Key(e, Qt::Key_Up);
  EXPECT_EQ(e->Value(), 17);
  Key(e, Qt::Key_Up);
  EXPECT_EQ(e->Value(), 20);
  e->SetValue(3);
  e->Button()->OnDownClick(e->Button());
  EXPECT_EQ(e->Value(), 1);
  // Without limits the steps go on, and stop at the ends of the integer range.
  e->SetMinValue(0);
  e->SetMaxValue(0);
  e->SetIncrement(1000);
  e->SetValue(2147483000);
  Key(e, Qt::Key_Up);
  EXPECT_EQ(e->Value(), 2147483647);
}

// An OnChange handler may free the spin edit, whichever step or correction changed its value.
TEST(SpinEdit, AChangeHandlerMayFreeTheEdit) {
  const struct {
    const char* how;
    std::function<void(TzcSpinEdit*)> change;
  } ways[] = {
      {"up key", [](TzcSpinEdit* e) { SendKeyPress(e, Qt::Key_Up); }},
      {"down key", [](TzcSpinEdit* e) { SendKeyPress(e, Qt::Key_Down); }},
      {"up button",
       [](TzcSpinEdit* e) {
         QWidget* b = e->Button();
         Mouse(b, QEvent::MouseButtonPress, QPoint(3, 2));
         Mouse(b, QEvent::MouseButtonRelease, QPoint(3, 2));
       }},
      {"pasting from its menu",
       [](TzcSpinEdit* e) {
         QApplication::clipboard()->setText(QStringLiteral("42"));
         e->selectAll();
         WithOwnMenu(e, [](QMenu* menu) {
           menu->setActiveAction(MenuItem(menu, "&Paste"));
           QTest::keyClick(menu, Qt::Key_Return);
         });
       }},
      {"leaving the field",
       [](TzcSpinEdit* e) {
         const TNotifyEvent handler = e->OnChange;
         e->OnChange = nullptr;
         e->SetText("950");  // typed, to be corrected
         e->OnChange = handler;
         Leave(e);
       }},
  };
  for (const auto& way : ways) {
    Host h;
    h.w.show();
    auto* e = new TzcSpinEdit(nullptr, &h.w);
    e->SetBounds(10, 10, 80, 24);
    e->SetMinValue(1);
    e->SetMaxValue(900);
    e->SetValue(10);
    int keysDown = 0;
    e->OnKeyDown = [&](TObject*, WORD&, TShiftState) { ++keysDown; };
    ExpectFreedByItsHandler(e, e->OnChange, [&] { way.change(e); }, way.how);
    EXPECT_EQ(keysDown, 0) << way.how;  // the key ended with the edit
  }
}

TEST(SpinEdit, ReadOnlyBeepsOnTheArrowsAndButtons) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetValue(5);
  e->SetReadOnly(true);
  Beeps beeps;
  Key(e, Qt::Key_Up);
  e->Button()->OnUpClick(e->Button());
  e->Button()->OnDownClick(e->Button());
  EXPECT_EQ(e->Value(), 5);
  EXPECT_EQ(beeps.count, 3);
}

// The field is left only when the focus goes to another control: switching to another window and
// back, or opening the field's menu, keeps the text as typed, its caret and its selection.
TEST(SpinEdit, SwitchingWindowsOrOpeningItsMenuIsNotLeavingTheField) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetMinValue(1);
  e->SetMaxValue(900);
  auto focus = [&](QEvent::Type type, Qt::FocusReason reason) {
    QFocusEvent f(type, reason);
    QApplication::sendEvent(e, &f);
  };
  for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
    e->SetText("-");
    e->setCursorPosition(1);
    focus(QEvent::FocusOut, reason);
    EXPECT_EQ(e->Text(), "-") << reason;
    focus(QEvent::FocusIn, reason);
    EXPECT_EQ(e->Text(), "-") << reason;
    EXPECT_FALSE(e->hasSelectedText()) << reason;
    EXPECT_EQ(e->cursorPosition(), 1) << reason;
  }
  // Tabbing away corrects the text; tabbing back selects it all.
  focus(QEvent::FocusOut, Qt::TabFocusReason);
  EXPECT_EQ(e->Text(), "1");
  focus(QEvent::FocusIn, Qt::TabFocusReason);
  EXPECT_EQ(e->selectedText(), QStringLiteral("1"));
}

TEST(SpinEdit, LayoutFollowsTheFont) {
  Host h;
  auto* e = new TzcSpinEdit(nullptr, &h.w);
  e->SetBounds(0, 0, 80, 21);
  TFont f;
  f.Name = "DejaVu Sans";
  f.Height = -14;
  e->SetFont(f);
  EXPECT_EQ(e->Height(), e->FontTextHeight() + 9);
  EXPECT_EQ(e->Button()->Width(), TzcButtonEdit::ScrollBarWidth());
  EXPECT_EQ(e->Button()->Height(), e->Height() - 6);
  EXPECT_EQ(e->Button()->Left() + e->Button()->Width(), e->Width() - 3);
}

// ---- the spin button alone ----

struct Clicks {
  int up = 0, down = 0;
  void Bind(TzcSpinBtn* b) {
    b->OnUpClick = [this](TObject*) { ++up; };
    b->OnDownClick = [this](TObject*) { ++down; };
  }
};

TEST(SpinButton, AShortPressStepsOnceOnTheHalfPressed) {
  Host h;
  auto* b = new TzcSpinBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 15, 20);
  Clicks c;
  c.Bind(b);
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 3));
  EXPECT_TRUE(b->UpPressed());
  EXPECT_TRUE(b->RepeatTimer()->Enabled());
  Mouse(b, QEvent::MouseButtonRelease, QPoint(7, 3));
  EXPECT_EQ(c.up, 1);
  EXPECT_FALSE(b->RepeatTimer()->Enabled());
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 15));
  EXPECT_TRUE(b->DownPressed());
  Mouse(b, QEvent::MouseButtonRelease, QPoint(7, 15));
  EXPECT_EQ(c.down, 1);
  // Pressed on the up half and released on the down half: the up half shows released, no step.
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 3));
  Mouse(b, QEvent::MouseMove, QPoint(7, 15));
  EXPECT_FALSE(b->UpPressed());
  EXPECT_FALSE(b->DownPressed());
  Mouse(b, QEvent::MouseButtonRelease, QPoint(7, 15));
  EXPECT_EQ(c.up, 1);
  EXPECT_EQ(c.down, 1);
}

struct RepeatCase {
  int waitRepeat;
  bool useRepeat;
  int ticks;
  int steps;  // steps from the ticks (the release adds one more)
};

const RepeatCase kRepeat[] = {
    {2, true, 3, 0}, {2, true, 4, 1}, {2, true, 6, 3},  // the defaults: the 4th tick steps first
    {0, true, 1, 0}, {0, true, 2, 1}, {0, true, 5, 4},  // no wait: from the 2nd tick
    {2, false, 10, 0}, {0, false, 10, 0},                // without repeat only the release steps
};

class SpinRepeat : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(SpinRepeat, HeldButtonRepeatsAfterTheWait) {
  const RepeatCase& r = GetParam();
  Host h;
  auto* b = new TzcSpinBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 15, 20);
  b->SetWaitRepeat(r.waitRepeat);
  b->SetUseRepeat(r.useRepeat);
  Clicks c;
  c.Bind(b);
  b->MouseDown(mbLeft, 7, 3);
  for (int i = 0; i < r.ticks; ++i) b->TimerTick();  // the repeat timer's ticks, driven by the test
  EXPECT_EQ(c.up, r.steps);
  Mouse(b, QEvent::MouseButtonRelease, QPoint(7, 3));
  EXPECT_EQ(c.up, r.steps + 1);
}

INSTANTIATE_TEST_SUITE_P(Table, SpinRepeat, ::testing::ValuesIn(kRepeat));

TEST(SpinButton, RepeatStopsWhenReleasedOutsideDisabledHiddenOrDestroyed) {
  Host h;
  auto* b = new TzcSpinBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 15, 20);
  b->SetWaitRepeat(0);
  h.w.show();
  Clicks c;
  c.Bind(b);
  // Released far outside: no click, the timer stops.
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 3));
  Mouse(b, QEvent::MouseMove, QPoint(200, 150));
  Mouse(b, QEvent::MouseButtonRelease, QPoint(200, 150));
  EXPECT_FALSE(b->RepeatTimer()->Enabled());
  EXPECT_EQ(c.up, 0);
  // Disabled while held.
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 3));
  b->SetEnabled(false);
  EXPECT_FALSE(b->RepeatTimer()->Enabled());
  EXPECT_FALSE(b->UpPressed());
  b->TimerTick();
  b->TimerTick();
  EXPECT_EQ(c.up, 0);
  b->SetEnabled(true);
  // Hidden while held (the parent hides it).
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 3));
  h.w.hide();
  EXPECT_FALSE(b->RepeatTimer()->Enabled());
  EXPECT_FALSE(b->Pressing());
  h.w.show();
  // Destroyed while held: the real timer runs fast and finds nothing to tick.
  b->SetSpinSpeed(50);
  Mouse(b, QEvent::MouseButtonPress, QPoint(7, 3));
  EXPECT_TRUE(b->RepeatTimer()->Enabled());
  delete b;
  QTest::qWait(150);
  EXPECT_EQ(c.up, 0);
}

// A click handler may free the button, whether a release or a repeat tick clicked it.
TEST(SpinButton, AClickHandlerMayFreeTheButton) {
  for (bool byTimer : {false, true}) {
    for (int y : {3, 15}) {  // the up half, the down half
      Host h;
      h.w.show();
      auto* b = new TzcSpinBtn(nullptr, &h.w);
      b->SetBounds(0, 0, 15, 20);
      b->SetWaitRepeat(0);
      b->SetSpinSpeed(50);
      int clicks = 0, ups = 0;
      auto free = [&](TObject*) {
        ++clicks;
        delete b;
      };
      b->OnUpClick = free;
      b->OnDownClick = free;
      b->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++ups; };
      QPointer<QWidget> alive(b);
      Mouse(b, QEvent::MouseButtonPress, QPoint(7, y));
      if (byTimer) {
        for (int i = 0; i < 40 && alive; ++i) QTest::qWait(10);
      } else {
        Mouse(b, QEvent::MouseButtonRelease, QPoint(7, y));
      }
      EXPECT_FALSE(alive);
      EXPECT_EQ(clicks, 1);
      EXPECT_EQ(ups, 0);
      QTest::qWait(120);  // no tick comes after it
      EXPECT_EQ(clicks, 1);
    }
  }
}

TEST(SpinButton, DrawsBothHalvesWithArrowsAndBevels) {
  Host h;
  auto* b = new TzcSpinBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 15, 20);  // half 10, arrow 3, arrow top 3
  b->SetColor(clWhite);
  b->SetGlyphColor(clRed);
  b->SetShadowColor(clBlue);
  b->SetHighLightColor(clYellow);
  ASSERT_EQ(b->ArrowSize(), 3);
  QImage img = b->PaintToImage();
  EXPECT_EQ(At(img, 7, 2), clRed);     // the up arrow's tip
  EXPECT_EQ(At(img, 4, 5), clRed);     // its base, 2 x 3 + 1 wide
  EXPECT_EQ(At(img, 10, 5), clRed);
  EXPECT_EQ(At(img, 3, 5), clWhite);
  EXPECT_EQ(At(img, 7, 16), clRed);    // the down arrow's tip
  EXPECT_EQ(At(img, 4, 13), clRed);
  EXPECT_EQ(At(img, 7, 17), clWhite);
  EXPECT_EQ(At(img, 0, 0), clBlue);    // bevels of a button that is not flat
  EXPECT_EQ(At(img, 1, 1), clYellow);
  EXPECT_EQ(At(img, 14, 5), clBlack);
  EXPECT_EQ(At(img, 0, 10), clBlue);
  // Pressed: the up arrow moves one pixel down and right, the bevel turns over.
  b->MouseDown(mbLeft, 7, 3);
  img = b->PaintToImage();
  EXPECT_EQ(At(img, 8, 3), clRed);
  EXPECT_EQ(At(img, 7, 2), clWhite);
  EXPECT_EQ(At(img, 1, 1), clBlack);
  EXPECT_EQ(At(img, 14, 5), clYellow);
  b->MouseUp(mbLeft, 7, 3);
  // Flat and not under the mouse: no bevel.
  b->SetFlat(true);
  img = b->PaintToImage();
  EXPECT_EQ(At(img, 0, 0), clWhite);
  b->SetEnabled(false);
  b->SetGlyphDisableColor(clGreen);
  EXPECT_EQ(At(b->PaintToImage(), 7, 2), clGreen);
}

TEST(SpinButton, AnEightPixelButtonDrawsNoArrowsButStillWorks) {
  Host h;
  auto* b = new TzcSpinBtn(nullptr, &h.w);
  b->SetBounds(0, 0, 8, 20);
  b->SetColor(clWhite);
  b->SetGlyphColor(clRed);
  b->SetFlat(true);
  EXPECT_LT(b->ArrowSize(), 0);
  QImage img = b->PaintToImage();
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ASSERT_EQ(At(img, x, y), clWhite) << x << "," << y;
  Clicks c;
  c.Bind(b);
  Mouse(b, QEvent::MouseButtonPress, QPoint(4, 15));
  Mouse(b, QEvent::MouseButtonRelease, QPoint(4, 15));
  EXPECT_EQ(c.down, 1);
  b->SetBounds(0, 0, 3, 4);  // never smaller than 7 x 8
  EXPECT_EQ(b->Width(), 7);
  EXPECT_EQ(b->Height(), 8);
}

}  // namespace
