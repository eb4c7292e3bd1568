// Word solver and numbers game in the main window: Enter in Memo1 writes the answers below the line.
#include "SolverWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace {

const char* const Words[] = {"cat", "act", "taco", "coat", "coats", "ascot", "tact", "bandit", "Bonnet",
                             "burnout", "", "caf\xC3\xA9", "dog", "god"};
const AnsiString Separator = "\r\n~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~\r\n";

struct Window : SolverWindow {
  void SetUp() override {
    SolverWindow::SetUp();
    f->WordList->Clear();
    for (const char* w : Words) f->WordList->Add(w);
  }
  // Puts text into Memo1 with the caret at caret (the end when -1) and presses Enter there.
  void Enter(const AnsiString& text, int caret = -1) {
    f->Memo1->SetCaption(text);
    f->Memo1->SetSelStart(caret < 0 ? static_cast<int>(f->Memo1->toPlainText().size()) : caret);
    TKeyChar key = 13;
    f->Memo1KeyPress(f->Memo1, key);
    EXPECT_EQ(key, 0u);
  }
  AnsiString Text() { return f->Memo1->Caption(); }
  // Shows the window with a short word list and the focus in Memo1, where Scrabble mode types its lines.
  void ShowWithScrabbleWords() {
    f->WordList->Clear();
    for (const char* w : {"ab", "ba", "abc", "cab", "abcd", "cabs", "abcde"}) f->WordList->Add(w);
    f->Show();
    f->activateWindow();
    f->Memo1->SetFocus();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.get()));
  }
};

TEST_F(Window, QueriesWriteTheirMatchesBelowTheLine) {
  DialogScript dialogs;
  Enter("b*n??t");
  EXPECT_EQ(Text(), "b*n??t\r\nbandit [6], Bonnet [6], burnout [7]" + Separator);
  Enter("tacoS,3");
  EXPECT_EQ(Text(), "tacoS,3\r\ncoats [5], ascot [5]" + Separator);
  Enter("xyz,3");  // nothing found: only the line break
  EXPECT_EQ(Text(), AnsiString("xyz,3\r\n"));
  Enter("abc");  // no bounds: only the line break
  EXPECT_EQ(Text(), AnsiString("abc\r\n"));
  EXPECT_TRUE(dialogs.asked.empty());
  EXPECT_EQ(f->MatchCount, 0);
}

TEST_F(Window, QueryIsReadAsTypedBeforeTheBreak) {
  DialogScript dialogs;
  // The caret stands inside the line: the whole line is the query, and its case is kept.
  Enter("qxre:^\\D{3}$", 8);
  EXPECT_EQ(Text(), "qxre:^\\D\r\ncat [3], act [3], dog [3], god [3]" + Separator + "{3}$");
  Enter("first\r\ntacoS,3\r\nlast", 10);  // caret inside "tacoS" (a line break counts one)
  EXPECT_EQ(Text(), "first\r\ntaco\r\ncoats [5], ascot [5]" + Separator + "S,3\r\nlast");
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(Window, ProgressFieldIsRestored) {
  f->Edit3->SetText("before");
  Enter("b*t");
  EXPECT_EQ(f->Edit3->Text(), AnsiString("before"));
}

TEST_F(Window, BadExpressionGivesOneMessageAndNoOutput) {
  DialogScript dialogs;
  Enter("qxre:(ab");
  EXPECT_EQ(Text(), AnsiString("qxre:(ab\r\n"));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].Text.Pos("Regular Expression Error"), 1);
}

TEST_F(Window, NumbersGameAnswersOnTheNextLine) {
  DialogScript dialogs;
  SeedLibraryRandom(11);
  Enter("25 50 75 100 3 6 75");
  AnsiString t = Text();
  ASSERT_EQ(t.Pos("25 50 75 100 3 6 75\r\n"), 1);
  AnsiString answer = t.SubString(22, t.Length());
  EXPECT_EQ(answer.SubString(answer.Length() - 6, 7), AnsiString(" = 75\r\n")) << answer.c_str();
  EXPECT_TRUE(f->Timer1->Enabled());
  EXPECT_TRUE(dialogs.asked.empty());

  Enter("1 2 3 4 5 -6 7");
  EXPECT_EQ(Text(), AnsiString("1 2 3 4 5 -6 7\r\n"));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_NE(dialogs.asked[0].Text.Pos("negative"), 0);
}

TEST_F(Window, NumbersGameClosedMidwayLeavesTheTimerStopped) {
  // The window is closed while the search runs (the search stops at its first progress report).
  SeedLibraryRandom(5);
  f->Timer1->SetEnabled(false);
  f->Closing = true;
  f->NumbersGame = {2, 2, 2, 2, 2, 2, 1000001};
  f->SolveCountdown();
  f->Closing = false;
  EXPECT_FALSE(f->Timer1->Enabled());
  EXPECT_NE(f->StatusBar1->Panel(0).Text.Pos("On Loop 50,000 of 10,000,000 ..."), 0);
}

TEST_F(Window, NumbersGameLeavesTheCalculatorsDisplayAlone) {
  f->zcButtonEdit1->SetText("2+3");
  f->zcButtonEdit1ButtonClick(f->zcButtonEdit1);
  ASSERT_EQ(f->z3DLabel2->Caption(), AnsiString("Result is :-\r\n5"));
  // 50,000 tries over equal numbers: many candidates fail (a division by a bracket worth 0).
  SeedLibraryRandom(5);
  f->Closing = true;
  f->NumbersGame = {2, 2, 2, 2, 2, 2, 1000001};
  f->SolveCountdown();
  f->Closing = false;
  EXPECT_EQ(f->z3DLabel2->Caption(), AnsiString("Result is :-\r\n5"));
  EXPECT_TRUE(f->CalcUsed);
  EXPECT_EQ(f->zCalc1->Number(), AnsiString("5"));
  f->zcShapeColorBtn1Click(f->zcShapeGradBtn1);
  EXPECT_EQ(Clipboard()->AsText(), AnsiString("5"));
  const int lines = f->Memo1->Lines()->Count();
  f->z3DLabel2Click(f->z3DLabel2);
  ASSERT_EQ(f->Memo1->Lines()->Count(), lines + 1);
  EXPECT_EQ(f->Memo1->Lines()->Strings(lines), AnsiString("2+3=5"));
  // The register stack holds the game's candidates: the last one is a value made of twos.
  EXPECT_NE(f->zCalc1->RegisterANum(), 5.0L);

  // The simplifier leaves the display alone too.
  EXPECT_EQ(f->SimplifyExpression("(2)*(3)"), AnsiString("2*3"));
  EXPECT_EQ(f->zCalc1->Number(), AnsiString("5"));
}

TEST_F(Window, ScrabbleTypesItsLinesIntoTheMemo) {
  DialogScript dialogs;
  ShowWithScrabbleWords();
  if (HasFatalFailure()) return;
  Enter("abc,s");
  const AnsiString expected = "abc,s\r\nabc,2,2\r\nab [2], ba [2]" + Separator + "abc,3,3\r\nabc [3], cab [3]" +
                              Separator + "abc ,4,4\r\nabcd [4], cabs [4]" + Separator + "abc  ,5,5\r\nabcde [5]" +
                              Separator + "abc   ,6\r\n";
  // The lines are typed through the key queue: wait until they are all in (a loaded machine is slow).
  QDeadlineTimer deadline(10000);
  while (Text() != expected && !deadline.hasExpired()) QTest::qWait(10);
  for (int i = 0; i < 20; ++i) QTest::qWait(10);  // and nothing more follows
  EXPECT_EQ(Text(), expected);
}

TEST_F(Window, ScrabbleLinesReachingAClosingWindowSearchNothing) {
  DialogScript dialogs;
  ShowWithScrabbleWords();
  if (HasFatalFailure()) return;
  // The window is closed at once: the typed lines arrive while the close waits, and are not searched.
  Enter("abc,s");
  f->Close();
  EXPECT_TRUE(f->Closing);
  EXPECT_EQ(Text().Pos("abc,s\r\nabc,2,2\r\n"), 1) << Text().c_str();
  EXPECT_EQ(Text().Pos("["), 0) << Text().c_str();
  EXPECT_EQ(Text().Pos("~=~"), 0) << Text().c_str();
}

}  // namespace
