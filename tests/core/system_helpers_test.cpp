// Mixer names, shuffling with the library's generator, and keystrokes typed into our own focused widget.
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "platform/QtText.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <algorithm>
#include <numeric>

TEST(SystemHelpers, MixerComponentTypeNames) {
  // Values 0 to 9 index this table; anything outside it, above or negative, is spelled out with
  // its number.
  const char* names[] = {"UNDEFINED", "DIGITAL", "LINE", "MONITOR", "SPEAKERS",
                         "HEADPHONE", "TELEPHONE", "WAVEIN", "VOICEIN", "LAST"};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(MixerComponentTypeName(i), AnsiString(names[i]));
  EXPECT_EQ(MixerComponentTypeName(10), AnsiString("Unrecognised Component Type 10"));
  EXPECT_EQ(MixerComponentTypeName(-1), AnsiString("Unrecognised Component Type -1"));
}

TEST(SystemHelpers, MixerControlTypeNames) {
  struct Case { uint32_t v; const char* name; };
  // A value that is not in the table is printed in decimal, even one step away from a known one:
  // 0x50030005 is 1342373893.
  const Case cases[] = {{0x00000000, "CUSTOM"},      {0x10020001, "PEAKMETER"},      {0x20010002, "MUTE"},
                        {0x21010000, "BUTTON"},      {0x30050000, "PERCENT"},        {0x40020002, "QSOUNDPAN"},
                        {0x50030001, "VOLUME"},      {0x50030004, "EQUALIZER"},      {0x61030000, "MILLITIME"},
                        {0x70010001, "MUX"},         {0x71010001, "MIXER"},          {5, "Unknown Control 5"},
                        {0x50030005, "Unknown Control 1342373893"}};
  for (const auto& c : cases) EXPECT_EQ(MixerControlTypeName(c.v), AnsiString(c.name)) << std::hex << c.v;
}

TEST(SystemHelpers, ShuffleIsAPermutationAndRepeatable) {
  // Sizes 0 and 1 cover the cases with nothing to swap; sorting must give back 10, 11, … to prove
  // that no value was lost or duplicated.
  for (int n : {0, 1, 2, 6}) {
    std::vector<int32_t> v(static_cast<std::size_t>(n));
    std::iota(v.begin(), v.end(), 10);
    SeedLibraryRandom(4711);
    ShuffleArray(v);
    std::vector<int32_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> want(static_cast<std::size_t>(n));
    std::iota(want.begin(), want.end(), 10);
    EXPECT_EQ(sorted, want) << n;

    std::vector<int32_t> again(static_cast<std::size_t>(n));
    std::iota(again.begin(), again.end(), 10);
    // Seeding again with the same value must reproduce exactly the same order as the first
    // shuffle.
    SeedLibraryRandom(4711);
    ShuffleArray(again);
    EXPECT_EQ(again, v) << n;
  }
  // Over many draws of two items, both orders appear.
  SeedLibraryRandom(1);
  int swapped = 0;
  // From one seed, 64 shuffles of two items; a count of 0 or 64 would mean only one order ever
  // appears.
  for (int i = 0; i < 64; ++i) {
    int32_t two[2] = {1, 2};
    ShuffleArray(two, 2);
    swapped += two[0] == 2;
  }
  EXPECT_GT(swapped, 0);
  EXPECT_LT(swapped, 64);
}

namespace {
// Records every key event it receives, then handles it as a line edit does.
class KeyRecorder : public QLineEdit {
public:
  // One received key event: press or release, key code, whether Shift was among its modifiers, and
  // its text.
  struct Seen {
    QEvent::Type type;
    int key;
    bool shift;
    QString text;
  };
  std::vector<Seen> seen;

protected:
  // The event is recorded first, then handed to QLineEdit, so that the typed text still shows up
  // in text().
  void keyPressEvent(QKeyEvent* e) override {
    seen.push_back({e->type(), e->key(), e->modifiers().testFlag(Qt::ShiftModifier), e->text()});
    QLineEdit::keyPressEvent(e);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    seen.push_back({e->type(), e->key(), e->modifiers().testFlag(Qt::ShiftModifier), e->text()});
    QLineEdit::keyReleaseEvent(e);
  }
};

// Shows and activates the window, focuses w and pumps events, so that QApplication::focusWidget()
// reports w before anything is typed.
void Focus(QWidget* window, QWidget* w) {
  window->show();
  QApplication::setActiveWindow(window);
  w->setFocus();
  QApplication::processEvents();
}
}  // namespace

TEST(SystemHelpers, TypedTextArrivesInTheFocusedWidget) {
  QWidget window;
  auto* edit = new KeyRecorder;
  edit->setParent(&window);
  // A second, unfocused field, which must stay empty to show that keystrokes reach only the
  // focused widget.
  auto* other = new QLineEdit(&window);
  other->move(0, 40);
  Focus(&window, edit);
  ASSERT_EQ(QApplication::focusWidget(), edit);

  TypeKeystrokes("Hi there! 42 \xC3\xA9");  // é typed as its character
  QApplication::processEvents();
  EXPECT_EQ(FromQ(edit->text()), AnsiString("Hi there! 42 \xC3\xA9"));
  EXPECT_TRUE(other->text().isEmpty());

  // H is wrapped in its own Shift press and release; i comes without Shift.
  ASSERT_GE(edit->seen.size(), 6u);
  // Shift's own press already carries the Shift modifier, while its release no longer does.
  EXPECT_EQ(edit->seen[0].type, QEvent::KeyPress);
  EXPECT_EQ(edit->seen[0].key, Qt::Key_Shift);
  EXPECT_TRUE(edit->seen[0].shift);
  EXPECT_EQ(edit->seen[1].type, QEvent::KeyPress);
  EXPECT_EQ(edit->seen[1].key, Qt::Key_H);
  EXPECT_TRUE(edit->seen[1].shift);
  EXPECT_EQ(edit->seen[1].text, QString("H"));
  EXPECT_EQ(edit->seen[2].type, QEvent::KeyRelease);
  EXPECT_EQ(edit->seen[2].key, Qt::Key_H);
  EXPECT_EQ(edit->seen[3].type, QEvent::KeyRelease);
  EXPECT_EQ(edit->seen[3].key, Qt::Key_Shift);
  EXPECT_FALSE(edit->seen[3].shift);
  EXPECT_EQ(edit->seen[4].key, Qt::Key_I);
  EXPECT_FALSE(edit->seen[4].shift);
  EXPECT_EQ(edit->seen[4].text, QString("i"));
}

TEST(SystemHelpers, UpperCaseWordShiftsEveryLetter) {
  QWidget window;
  auto* edit = new KeyRecorder;
  edit->setParent(&window);
  Focus(&window, edit);
  TypeKeystrokes("AB");
  QApplication::processEvents();
  // Each capital letter gets its own Shift press and release instead of Shift being held across
  // the word, so "AB" takes 2 × 4 events.
  ASSERT_EQ(edit->seen.size(), 8u);
  const int keys[] = {Qt::Key_Shift, Qt::Key_A, Qt::Key_A, Qt::Key_Shift, Qt::Key_Shift, Qt::Key_B, Qt::Key_B, Qt::Key_Shift};
  const QEvent::Type types[] = {QEvent::KeyPress, QEvent::KeyPress, QEvent::KeyRelease, QEvent::KeyRelease,
                                QEvent::KeyPress, QEvent::KeyPress, QEvent::KeyRelease, QEvent::KeyRelease};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(edit->seen[i].key, keys[i]) << i;
    EXPECT_EQ(edit->seen[i].type, types[i]) << i;
  }
  EXPECT_EQ(edit->text(), QString("AB"));
}

TEST(SystemHelpers, LineEndsBecomeReturn) {
  QWidget window;
  auto* memo = new QPlainTextEdit(&window);
  Focus(&window, memo);
  // CR LF, a lone LF and a lone CR each become a single Return, giving exactly three line breaks.
  TypeKeystrokes("one\r\ntwo\nthree\rfour");
  QApplication::processEvents();
  EXPECT_EQ(memo->toPlainText(), QString("one\ntwo\nthree\nfour"));
}

TEST(SystemHelpers, NothingIsTypedWithoutAFocusedWidget) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  window.show();
  QApplication::processEvents();
  edit->clearFocus();
  // Something else may still hold focus after the edit loses it, so that widget's focus is cleared
  // as well.
  if (QWidget* w = QApplication::focusWidget()) w->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  TypeKeystrokes("abc");
  QApplication::processEvents();
  // With no focused widget the keystrokes go nowhere, and the field stays empty.
  EXPECT_TRUE(edit->text().isEmpty());
}
