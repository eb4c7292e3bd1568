// The application object: an exception escaping a handler is shown and the program goes on;
// the form's key preview sees keys first and can swallow or change them.
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"
#include "TestUtil.h"
#include "DialogScript.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace {
TApplication* App() { return static_cast<TApplication*>(QCoreApplication::instance()); }
}

TEST(ApplicationTest, EscapedExceptionIsShownAndTheProgramGoesOn) {
  std::vector<AnsiString> shown;
  App()->SetExceptionHook([&](const AnsiString& m) { shown.push_back(m); });
  TForm form(nullptr);
  TButton* b = new TButton(&form, &form);
  int clicks = 0;
  b->OnClick = [&](TObject*) {
    ++clicks;
    throw EConvertError("'x' is not a valid integer value");
  };
  form.Show();
  QTest::mouseClick(b, Qt::LeftButton);
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(clicks, 2);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], "'x' is not a valid integer value");
  App()->SetExceptionHook(nullptr);
  // Without a hook the message goes through the dialog layer.
  DialogScript dlg;
  QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_EQ(dlg.asked.size(), 1u);
  EXPECT_EQ(dlg.asked[0].Type, mtError);
}

// A form that previews keys, with an edit, both noting the characters their KeyPress sees.
struct KeyTrace {
  TForm form{nullptr};
  TEdit* e = new TEdit(&form, &form);
  std::vector<std::string> trace;
  KeyTrace() {
    form.KeyPreview = true;
    e->SetBounds(0, 0, 100, 20);
    form.OnKeyPress = [this](TObject*, TKeyChar& k) {
      trace.push_back("form:" + std::to_string(static_cast<unsigned>(k)));
      if (k == 13 || k == 0xAC) k = 0;  // swallowed
      if (k == 'a') k = 'b';            // changed
    };
    e->OnKeyPress = [this](TObject*, TKeyChar& k) {
      trace.push_back("edit:" + std::to_string(static_cast<unsigned>(k)));
      if (k == 'q') k = 0;  // refused by the edit
    };
    form.Show();
    e->SetFocus();
  }
};

TEST(ApplicationTest, KeyPreviewSeesKeysFirst) {
  KeyTrace t;
  TEdit* e = t.e;
  QTest::keyClick(e, Qt::Key_Return);
  QTest::keyClicks(e, "ax");
  QTest::keyClick(e, Qt::Key_notsign, Qt::NoModifier);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"form:13", "form:97", "edit:98", "form:120", "edit:120", "form:172"}));
  EXPECT_EQ(e->Text(), "bx");
}

// Text that comes in one piece (an input method's commit, a key that types several characters)
// goes through the key preview and the control's KeyPress character by character, as typed keys do.
TEST(ApplicationTest, TextTypedInOnePieceGoesThroughKeyPressByCharacter) {
  KeyTrace t;
  TEdit* e = t.e;
  QInputMethodEvent commit;
  commit.setCommitString(QString::fromUtf8("aq\xc3\xa9"));
  QApplication::sendEvent(e, &commit);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"form:97", "edit:98", "form:113", "edit:113", "form:233", "edit:233"}));
  EXPECT_EQ(e->Text(), "b\xc3\xa9");
  t.trace.clear();
  QKeyEvent several(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("qa"));
  QApplication::sendEvent(e, &several);
  EXPECT_EQ(t.trace, (std::vector<std::string>{"form:113", "edit:113", "form:97", "edit:98"}));
  EXPECT_EQ(e->Text(), "b\xc3\xa9" "b");
}

TEST(ApplicationTest, ContextPopupAndEnterExit) {
  TForm form(nullptr);
  TEdit* a = new TEdit(&form, &form);
  TEdit* b = new TEdit(&form, &form);
  a->SetBounds(0, 0, 50, 20);
  b->SetBounds(0, 30, 50, 20);
  std::vector<std::string> trace;
  a->OnEnter = [&](TObject*) { trace.push_back("enter a"); };
  a->OnExit = [&](TObject*) { trace.push_back("exit a"); };
  b->OnContextPopup = [&](TObject*, TPoint p, bool& handled) {
    trace.push_back("popup b " + std::to_string(p.x) + "," + std::to_string(p.y));
    handled = true;
  };
  form.Show();
  QApplication::setActiveWindow(&form);
  a->SetFocus();
  b->SetFocus();
  QContextMenuEvent ev(QContextMenuEvent::Mouse, QPoint(5, 6), b->mapToGlobal(QPoint(5, 6)));
  QApplication::sendEvent(b, &ev);
  EXPECT_EQ(trace, (std::vector<std::string>{"enter a", "exit a", "popup b 5,6"}));
}

// OnEnter and OnExit tell of the focus moving between controls: another window becoming active and
// this one again, or a menu opened and closed, neither leaves nor enters the focused control.
TEST(ApplicationTest, SwitchingWindowsOrAMenuNeitherEntersNorLeaves) {
  TForm form(nullptr);
  TEdit* a = new TEdit(&form, &form);
  TEdit* b = new TEdit(&form, &form);
  std::vector<std::string> trace;
  a->OnEnter = [&](TObject*) { trace.push_back("enter a"); };
  a->OnExit = [&](TObject*) { trace.push_back("exit a"); };
  b->OnEnter = [&](TObject*) { trace.push_back("enter b"); };
  auto focus = [](QWidget* w, QEvent::Type type, Qt::FocusReason reason) {
    QFocusEvent f(type, reason);
    QApplication::sendEvent(w, &f);
  };
  focus(a, QEvent::FocusIn, Qt::ActiveWindowFocusReason);  // the window's first activation enters
  for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
    focus(a, QEvent::FocusOut, reason);
    focus(a, QEvent::FocusIn, reason);
  }
  focus(a, QEvent::FocusOut, Qt::TabFocusReason);
  focus(b, QEvent::FocusIn, Qt::TabFocusReason);
  EXPECT_EQ(trace, (std::vector<std::string>{"enter a", "exit a", "enter b"}));
}

// Enter presses the push button that has the focus, or else the form's Default one; Escape the
// Cancel one.
TEST(ApplicationTest, EnterAndEscapePressTheFocusedDefaultAndCancelButtons) {
  TForm form(nullptr);
  auto* combo = new TComboBox(&form, &form);  // an editable combo passes Enter on
  auto* ok = new TButton(&form, &form);
  ok->Default = true;
  ok->ModalResult = mrOk;
  auto* cancel = new TButton(&form, &form);
  cancel->Cancel = true;
  cancel->ModalResult = mrCancel;
  auto* other = new TButton(&form, &form);
  int otherClicks = 0;
  other->OnClick = [&](TObject*) {
    ++otherClicks;
    form.ModalResult = mrAbort;
  };
  const struct {
    QWidget* focused;
    Qt::Key key;
    int result;
  } cases[] = {{combo, Qt::Key_Return, mrOk}, {combo, Qt::Key_Escape, mrCancel}, {cancel, Qt::Key_Return, mrCancel},
               {other, Qt::Key_Return, mrAbort}, {ok, Qt::Key_Return, mrOk},       {other, Qt::Key_Escape, mrCancel}};
  for (const auto& c : cases) {
    QTimer::singleShot(0, [&] {
      c.focused->setFocus();
      QTest::keyClick(c.focused, c.key);
    });
    EXPECT_EQ(form.ShowModal(), c.result) << c.focused->metaObject()->className() << " " << c.key;
  }
  EXPECT_EQ(otherClicks, 1);
}

TEST(ApplicationTest, HandlerMayFreeItsOwnControl) {
  // A handler that frees the control it belongs to: nothing of the control is touched afterwards.
  TForm form(nullptr);
  form.resize(200, 100);
  auto* button = new TButton(&form, &form);
  button->SetBounds(0, 0, 80, 24);
  auto* panel = new TPanel(&form, &form);
  panel->SetBounds(100, 0, 80, 24);
  int clicks = 0, ups = 0;
  button->OnClick = [&](TObject*) { ++clicks; delete button; };
  panel->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { ++ups; delete panel; };
  form.Show();
  QPointer<QWidget> b = button, p = panel;
  QTest::mouseClick(button, Qt::LeftButton);
  QTest::mouseClick(panel, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(ups, 1);
  EXPECT_TRUE(b.isNull());
  EXPECT_TRUE(p.isNull());
}

TEST(ApplicationTest, KeyHandlersMayFreeTheControlTheKeyIsFor) {
  // The form's key preview or the edit's own handler frees the edit as the key comes: the key
  // goes no further, and nothing of the edit is touched afterwards.
  enum Who { Form, Edit };
  enum Step { Down, Press, Up };
  enum Input { Key, SeveralCharacters };
  struct Case {
    Who who;
    Step step;
    Input input;
  } cases[] = {{Form, Down, Key},   {Form, Press, Key},   {Form, Up, Key},   {Form, Press, SeveralCharacters},
               {Edit, Down, Key},   {Edit, Press, Key},   {Edit, Up, Key},   {Edit, Press, SeveralCharacters}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.who) + " " + std::to_string(c.step) + " " + std::to_string(c.input));
    TForm form(nullptr);
    form.KeyPreview = true;
    auto* e = new TEdit(&form, &form);
    e->SetBounds(0, 0, 100, 20);
    QPointer<QWidget> edit = e;
    int calls = 0;
    auto freeOnce = [&] {
      ++calls;
      delete edit.data();
    };
    TKeyEvent onKey = [&](TObject*, WORD&, TShiftState) { freeOnce(); };
    TKeyPressEvent onPress = [&](TObject*, TKeyChar&) { freeOnce(); };
    TControlBase& target = c.who == Form ? static_cast<TControlBase&>(form) : *e;
    if (c.step == Down) target.OnKeyDown = onKey;
    if (c.step == Up) target.OnKeyUp = onKey;
    if (c.step == Press) target.OnKeyPress = onPress;
    form.Show();
    e->SetFocus();
    if (c.input == Key && c.step == Up) {
      QTest::keyClick(e, Qt::Key_A);
    } else if (c.input == Key) {
      QTest::keyPress(e, Qt::Key_A);  // the edit is gone before the release
    } else {
      QKeyEvent several(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("xyz"));
      QApplication::sendEvent(e, &several);
    }
    EXPECT_TRUE(edit.isNull());
    EXPECT_EQ(calls, 1);
  }
}

// A handler that frees the form while it is shown modally (a button of the form, a timer) ends the
// modal loop with Cancel, also when the button had set an answer first; nothing of the freed form is
// touched afterwards.
TEST(ApplicationTest, FormFreedWhileShownModallyEndsTheLoopWithCancel) {
  enum By { ButtonClick, Timer };
  for (By by : {ButtonClick, Timer}) {
    SCOPED_TRACE(by == ButtonClick ? "button" : "timer");
    auto* form = new TForm(nullptr);
    auto* ok = new TButton(form, form);
    ok->SetBounds(0, 0, 80, 24);
    ok->ModalResult = mrOk;
    ok->OnClick = [&](TObject*) { delete form; };
    QPointer<QWidget> alive(form);
    if (by == ButtonClick)
      QTimer::singleShot(0, [&] { QTest::mouseClick(ok, Qt::LeftButton); });
    else
      QTimer::singleShot(0, [&] { delete form; });
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_TRUE(alive.isNull());
  }
}
