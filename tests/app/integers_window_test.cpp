// Integer tools in the main window: factoriser label and copy, triangles, base conversion, date-time.
#include "SolverWindow.h"

namespace {

using Window = SolverWindow;

// The first prompt offers 2036205832648393709. The result goes into z3DLabel1 as a two-line
// caption. A click on the label appends one line to Memo1, without the ":-" and the line break.
TEST_F(Window, FactoriseShowsFactorsAndTimeThenCopies) {
  DialogScript dialogs;
  dialogs.answer(mrOk, "12");
  f->zGradBtn1Click(f->zGradBtn1);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].Kind, AnsiString("query"));
  EXPECT_EQ(dialogs.asked[0].Caption, AnsiString("Enter a Number to Factorise"));
  EXPECT_EQ(dialogs.asked[0].Value, AnsiString("2036205832648393709"));
  AnsiString caption = f->z3DLabel1->Caption();
  EXPECT_EQ(caption.Pos("12 factorises as :-\r\n2 * 2 * 3 in "), 1) << caption.c_str();
  EXPECT_EQ(caption.SubString(caption.Length() - 5, 6), AnsiString(" secs."));

  f->Memo1->SetCaption("");
  f->z3DLabel1Click(f->z3DLabel1);
  EXPECT_EQ(f->Memo1->Lines()->Get(f->Memo1->Lines()->Count() - 1).Pos("12 factorises as 2 * 2 * 3 in "), 1);

  dialogs.answer(mrOk, "2");  // the last number is offered next time
  f->zGradBtn1Click(f->zGradBtn1);
  // Answering "2" adds two dialogs: the prompt, offering the last number 12, and a "Too Small"
  // message.
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_EQ(dialogs.asked[1].Value, AnsiString("12"));
  EXPECT_EQ(dialogs.asked[2].Text, AnsiString("Too Small"));

  dialogs.answer(mrCancel);
  f->zGradBtn1Click(f->zGradBtn1);
  EXPECT_EQ(dialogs.asked.size(), 4u);  // nothing after a cancelled prompt
}

// The handler marks the popup handled and writes TriangleText's output into Memo1.
TEST_F(Window, TrianglesGoIntoTheMemo) {
  DialogScript dialogs;
  f->Memo1->SetCaption("");
  dialogs.answer(mrOk, "20");
  bool handled = false;
  f->z3DLabel1ContextPopup(f->z3DLabel1, TPoint{}, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(f->Memo1->Caption(), AnsiString("Integer side length right-angled triangles up to 20 :-\r\n\r\n"
                                            "3, 4, 5\r\n5, 12, 13\r\n8, 15, 17\r\n"));
  dialogs.answer(mrOk, "4");  // too small: nothing
  f->z3DLabel1ContextPopup(f->z3DLabel1, TPoint{}, handled);
  // The last dialog is still this call's prompt, offering the earlier 20. So the answer "4" opens
  // no message and is not remembered.
  EXPECT_EQ(dialogs.asked.back().Value, AnsiString("20"));
  dialogs.answer(mrOk, "5000000");  // beyond the list's limit: a message instead
  dialogs.answer(mrOk);
  f->z3DLabel1ContextPopup(f->z3DLabel1, TPoint{}, handled);
  EXPECT_EQ(dialogs.asked.back().Kind, AnsiString("message"));
  // Memo1 shows no heading for the refused bound.
  EXPECT_EQ(f->Memo1->Caption().Pos("up to 5"), 0);
}

// Each OK answer shows its decimal value in a message and prompts again until cancelled. That
// gives five dialogs: prompt, 255, prompt, 511 and the cancelled prompt.
TEST_F(Window, BaseConversionAsksUntilCancelled) {
  DialogScript dialogs;
  dialogs.answer(mrOk, "ff,16");
  dialogs.answer(mrOk);
  dialogs.answer(mrOk, "777,8");
  dialogs.answer(mrOk);
  dialogs.answer(mrCancel);
  bool handled = false;
  f->Button1ContextPopup(f->Button1, TPoint{}, handled);
  EXPECT_TRUE(handled);
  ASSERT_EQ(dialogs.asked.size(), 5u);
  EXPECT_EQ(dialogs.asked[0].Caption, AnsiString("Convert String to Decimal Given Base"));
  EXPECT_EQ(dialogs.asked[1].Text, AnsiString("255"));
  EXPECT_EQ(dialogs.asked[2].Value, AnsiString("ff,16"));  // the last answer is offered again
  EXPECT_EQ(dialogs.asked[3].Text, AnsiString("511"));
}

TEST_F(Window, DateTimeConverterReportsTableAndAnswer) {
  DialogScript dialogs;
  dialogs.answer(mrOk, "2.5");
  dialogs.answer(mrOk);
  // The handler consumes this key by setting it to 0. It then prompts for a day number and shows
  // one message with the report: the current time, the table and the answer line for 2.5.
  TKeyChar key = 0xAC;
  f->FormKeyPress(f.get(), key);
  EXPECT_EQ(key, 0u);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].Caption, AnsiString("Input DateTime Double"));
  const AnsiString& m = dialogs.asked[1].Text;
  EXPECT_EQ(m.Pos("Time is now "), 1);
  EXPECT_NE(m.Pos("\r\n -2 = "), 0);
  EXPECT_NE(m.Pos("\r\n 2.75 = "), 0);
  EXPECT_NE(m.Pos("\r\n2.5 = "), 0);
}

}  // namespace
