// The main window's calculator: bracket balancing, results and error marks, registers, copy and log,
// and the Enter-key dispatch.
#include "app/Unit1.h"
#include "platform/gui/Beep.h"
#include "ScratchProgram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test gets a fresh main window; beeps are counted through the beep hook, and DialogScript
// records the dialogs that were asked.
struct Calc : ::testing::Test {
  ScratchProgram program;
  DialogScript dialogs;
  int beeps = 0;
  std::unique_ptr<TForm1> form;

  void SetUp() override {
    // The hook is set before the form is built, so a beep raised while the form is laid out is
    // counted too.
    SetBeepHook([this](unsigned) { ++beeps; });
    form = std::make_unique<TForm1>(nullptr);
  }
  void TearDown() override {
    // The form goes first, while the hook still counts into this fixture; clearing the hook
    // afterwards keeps a later beep from reaching a fixture that is gone.
    form.reset();
    SetBeepHook(nullptr);
  }

  // Types the line into the calculator field and presses its button.
  void Calculate(const char* line) {
    form->zcButtonEdit1->SetText(line);
    // The button handler is called directly, so no window needs to be shown or focused.
    form->zcButtonEdit1ButtonClick(form->zcButtonEdit1);
  }
  AnsiString Label() { return form->z3DLabel2->Caption(); }

  void ShowAndFocus(TControlBase* c) {
    form->Show();
    QElapsedTimer t;
    t.start();
    // Focus arrives through the window system, so it is polled every 10 ms for up to 3 s; the
    // assertion stops the test if it never comes.
    c->SetFocus();
    while (!c->Focused() && t.elapsed() < 3000) QTest::qWait(10);
    ASSERT_TRUE(c->Focused());
  }
  void PressEnter(QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }
};

TEST_F(Calc, LineTable) {
  struct Row {
    const char* typed;
    const char* field;  // the field afterwards
    const char* label;  // the result label afterwards
  } rows[] = {
      {"((1+2", "((1+2))", "Result is :-\r\n3"},
      {"(1.5+2)*3^2-SQRT(16)/4", "(1.5+2)*3^2-SQRT(16)/4", "Result is :-\r\n109.25"},
      {")1+2(", ")1+2(", "Result is :-\r\n???" ")1+2("},
      {"2+*3", "2+*3", "Result is :-\r\n2+???*3"},
      {"PI  \t", "PI", "Result is :-\r\n3.14159265358979"},
      {"(2 3", "(2 3)", "Result is :-\r\n(2 ???3)"},
      {"SQRT(0-1", "SQRT(0-1)", "Result is :-\r\nSQRT(0-1)???"},
      {"SIN \xc3\xa9", "SIN \xc3\xa9", "Result is :-\r\nSIN \xc3\xa9???"},  // the mark splits no character
      {"7/0", "7/0", "Result is :-\r\n7/0???"},
      {"7/0 +1", "7/0 +1", "Result is :-\r\n7/0 ???+1"},
      {"(2^99999 +1", "(2^99999 +1)", "Result is :-\r\n(2^99999??? +1)"},
  };
  for (const Row& r : rows) {
    Calculate(r.typed);
    EXPECT_EQ(form->zcButtonEdit1->Text(), r.field) << r.typed;
    EXPECT_EQ(Label(), r.label) << r.typed;
    EXPECT_TRUE(form->CalcUsed) << r.typed;
  }
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(Calc, OverlongLineIsMarkedInsideItsText) {
  std::string line = "1";
  while (line.size() < 300) line += "+1";  // 301 characters
  Calculate(line.c_str());
  EXPECT_EQ(form->CalcState, 2);
  EXPECT_EQ(form->zcButtonEdit1->Text().str(), line);
  // On the overlong line the mark falls after the first 254 characters, and the field keeps the
  // whole line.
  EXPECT_EQ(Label().str(), "Result is :-\r\n" + line.substr(0, 254) + "???" + line.substr(254));
}

// A surplus ")" brings a dialog before any evaluation, so the label and register A still hold the
// 4 of the line before.
TEST_F(Calc, SurplusClosingBracketsAreRefused) {
  Calculate("4");
  Calculate("1+2)");
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].Text, "Too Many Close Brackets");
  EXPECT_EQ(form->zcButtonEdit1->Text(), "1+2)");
  EXPECT_EQ(Label(), "Result is :-\r\n4");  // nothing evaluated
  EXPECT_EQ(form->zCalc1->RegisterANum(), 4.0L);
}

TEST_F(Calc, EmptyLineDoesNothing) {
  Calculate("5");
  // A line of blanks is not evaluated and not trimmed in the field.
  Calculate("   ");
  EXPECT_EQ(Label(), "Result is :-\r\n5");
  EXPECT_EQ(form->zcButtonEdit1->Text(), "   ");
}

// After "2" and "A*3", A holds 6 and B the earlier 2, so "A+B" gives 8.
TEST_F(Calc, RegistersChainFromLineToLine) {
  EXPECT_EQ(form->zCalc1->RegisterANum(), 0.0L);  // the layout's silent evaluation of 0
  Calculate("2");
  Calculate("A*3");
  EXPECT_EQ(Label(), "Result is :-\r\n6");
  Calculate("A+B");
  EXPECT_EQ(Label(), "Result is :-\r\n8");
}

// EvaluateExpression reports through CalcState: 1 after a result, which NumberNum then holds, and
// 2 after an error, which also marks the label.
TEST_F(Calc, EvaluateExpressionReportsThroughCalcState) {
  EXPECT_TRUE(form->EvaluateExpression("6*7"));
  EXPECT_EQ(form->CalcState, 1);
  EXPECT_EQ(form->zCalc1->NumberNum(), 42.0L);
  EXPECT_FALSE(form->EvaluateExpression("6*"));
  EXPECT_EQ(form->CalcState, 2);
  EXPECT_EQ(Label(), "Result is :-\r\n6*???");
}

// A click on the result label logs "line=result" to the memo only while CalcUsed holds; editing
// the field clears it, so the third click adds no line.
TEST_F(Calc, LogOnlyWhileTheFieldHoldsTheEvaluatedLine) {
  int before = form->Memo1->Lines()->Count();
  Calculate("1+1");
  form->z3DLabel2Click(form->z3DLabel2);
  ASSERT_EQ(form->Memo1->Lines()->Count(), before + 1);
  EXPECT_EQ(form->Memo1->Lines()->Strings(before), "1+1=2");

  Calculate("2+*3");
  form->z3DLabel2Click(form->z3DLabel2);
  EXPECT_EQ(form->Memo1->Lines()->Strings(before + 1), "2+*3=2+???*3");

  form->zcButtonEdit1->SetText("2+3");  // edited: the shown result no longer belongs to it
  EXPECT_FALSE(form->CalcUsed);
  form->z3DLabel2Click(form->z3DLabel2);
  EXPECT_EQ(form->Memo1->Lines()->Count(), before + 2);
}

TEST_F(Calc, CopyResultPutsTheNumberOnTheClipboard) {
  Calculate("1/4");
  form->zcShapeColorBtn1Click(form->zcShapeGradBtn1);
  EXPECT_EQ(Clipboard()->AsText(), "0.25");
}

TEST_F(Calc, BadFormatPatternShowsTheMarkAlone) {
  // A FormatLine that does not suit the result makes the line an error, and the label shows the
  // mark with none of the line.
  form->zCalc1->FormatLine = "%d";
  Calculate("1+1");
  EXPECT_EQ(form->CalcState, 2);
  EXPECT_EQ(Label(), "Result is :-\r\n???");
}

TEST_F(Calc, EnterInTheFieldCalculatesWithoutBeeping) {
  ShowAndFocus(form->zcButtonEdit1);
  form->zcButtonEdit1->SetText("((2*3");
  PressEnter(form->zcButtonEdit1);
  EXPECT_EQ(form->zcButtonEdit1->Text(), "((2*3))");
  EXPECT_EQ(Label(), "Result is :-\r\n6");
  EXPECT_EQ(beeps, 0);
}

// After Enter the caret stays at the end, so the next keys extend the line; brackets added by
// Enter stay in the field, and the typing goes on after them.
TEST_F(Calc, TypingGoesOnAtTheEndAfterEnter) {
  ShowAndFocus(form->zcButtonEdit1);
  struct Step { const char* typed; const char* field; const char* label; } steps[] = {
      {"2+3", "2+3", "Result is :-\r\n5"},
      {"*2", "2+3*2", "Result is :-\r\n8"},            // no bracket added
      {"+(1", "2+3*2+(1)", "Result is :-\r\n9"},       // a bracket added
      {"*4", "2+3*2+(1)*4", "Result is :-\r\n12"},
      {"/0", "2+3*2+(1)*4/0", "Result is :-\r\n2+3*2+(1)*4/0???"},  // an error
      {"+A", "2+3*2+(1)*4/0+A", "Result is :-\r\n2+3*2+(1)*4/0???+A"},
  };
  for (const Step& s : steps) {
    QTest::keyClicks(form->zcButtonEdit1, s.typed);
    PressEnter(form->zcButtonEdit1);
    EXPECT_EQ(form->zcButtonEdit1->Text(), s.field) << s.typed;
    EXPECT_EQ(Label(), s.label) << s.typed;
  }
}

// Enter in each field runs the handler of the tool beside it; the sum checks that neither the
// trace nor the connect handler ran twice.
TEST_F(Calc, EnterGoesToTheToolOfTheFocusedControl) {
  int traces = 0, connects = 0, patterns = 0;
  form->pngbtn->OnClick = [&](TObject*) { ++traces; };
  form->zGradBtn2->OnClick = [&](TObject*) { ++connects; };
  form->zcButtonEdit2->OnButtonClick = [&](TObject*) { ++patterns; };

  ShowAndFocus(form->Edit1);
  PressEnter(form->Edit1);
  EXPECT_EQ(traces, 1);
  ShowAndFocus(form->Edit2);
  PressEnter(form->Edit2);
  EXPECT_EQ(connects, 1);
  ShowAndFocus(form->zcButtonEdit2);
  form->zcButtonEdit2->SetText("abc");
  PressEnter(form->zcButtonEdit2);
  EXPECT_EQ(patterns, 1);
  EXPECT_EQ(form->zcButtonEdit2->Text(), "abc");
  EXPECT_EQ(beeps, 0);
  EXPECT_EQ(traces + connects, 2);
}

// The not sign is answered Cancel in the dialog it opens; the unchanged "12" shows that the key
// was not typed into the field.
TEST_F(Calc, NotSignOpensTheDateTimeConverterAndIsSwallowed) {
  ShowAndFocus(form->zcButtonEdit1);
  form->zcButtonEdit1->SetText("12");
  dialogs.answer(mrCancel);
  QKeyEvent notSign(QEvent::KeyPress, Qt::Key_notsign, Qt::NoModifier, QString(QChar(0xAC)));
  QApplication::sendEvent(form->zcButtonEdit1, &notSign);
  EXPECT_FALSE(dialogs.asked.empty());
  EXPECT_EQ(form->zcButtonEdit1->Text(), "12");
}

TEST_F(Calc, ResultLabelsAreSunken3DLabels) {
  EXPECT_FALSE(form->z3DLabel1->Raised());
  EXPECT_FALSE(form->z3DLabel2->Raised());
  EXPECT_EQ(form->zcButtonEdit1->FrameStyle(), zcetNormal);
  EXPECT_FALSE(form->zcButtonEdit1->ButtonFlat());
  EXPECT_FALSE(form->zcButtonEdit1->ButtonGlyph()->Empty());
  EXPECT_EQ(form->zCalc1->FormatLine, "%g");
}

}  // namespace
