// Reporting services: the message function, the yes/no question, the message log and the pumping wait.
#include "core/Reporting.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "DialogScript.h"
#include "ScratchProgram.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <unistd.h>

// DialogScript records each message box instead of showing it, so the test can read what would
// have been displayed and with which buttons.
TEST(ReportMessageTest, TrimsRecordsAndShows) {
  DialogScript dlg;
  // ReportedMessages is shared by every call and only grows, so it is cleared first; then "  a
  // \r\n" and "\tb" are trimmed to "a" and "b", and each is added after a "\r\n", giving
  // "\r\na\r\nb".
  ReportedMessages = AnsiString();
  ReportMessage("  a \r\n");
  ReportMessage("\tb");
  EXPECT_EQ(ReportedMessages, "\r\na\r\nb");
  ASSERT_EQ(dlg.asked.size(), 2u);
  EXPECT_EQ(dlg.asked[0].Text, "a");
  EXPECT_EQ(dlg.asked[0].Buttons, static_cast<TMsgDlgButtons>(mbOK));
}

TEST(ConfirmDialogTest, QuestionAndInformationBoxes) {
  TempDir d;
  ProgramPathIn prog(d.path());
  // Each case gives the question, the button the script presses, the text and buttons the box must
  // show, its default result and what ConfirmDialog returns; a leading "@" gives an OK/Cancel box
  // without the " ?".
  struct Case { const char* question; int press; const char* shown; TMsgDlgButtons buttons; int safeDefault; bool answer; };
  const Case cases[] = {
      {"Delete it", mrYes, "VAVURIVIVA\r\n\r\nDelete it ?", mbYes | mbNo, mrNo, true},
      {"Delete it", mrNo, "VAVURIVIVA\r\n\r\nDelete it ?", mbYes | mbNo, mrNo, false},
      {"@Done", mrOk, "VAVURIVIVA\r\n\r\nDone", mbOK | mbCancel, mrCancel, true},
      {"@Done", mrCancel, "VAVURIVIVA\r\n\r\nDone", mbOK | mbCancel, mrCancel, false},
  };
  for (const auto& c : cases) {
    DialogScript dlg;
    dlg.answer(c.press);
    EXPECT_EQ(ConfirmDialog(c.question), c.answer) << c.question;
    ASSERT_EQ(dlg.asked.size(), 1u);
    EXPECT_EQ(dlg.asked[0].Text, c.shown);
    EXPECT_EQ(dlg.asked[0].Buttons, c.buttons);
    EXPECT_EQ(dlg.asked[0].DefaultResult, c.safeDefault);  // a stray Enter never confirms
  }
  // An empty question is rejected with ERangeError instead of showing a box.
  EXPECT_THROW(ConfirmDialog(""), ERangeError);
}

TEST(MessageLogTest, EntryNamesUserAndWorkingFolder) {
  TempDir d;
  ProgramPathIn prog(d.path());
  AppendMessageLog("Cannot Close File Handle");
  AppendMessageLog("second");
  std::string log = d.read("vavuriviva_msgs.log");
  std::string expectUser = " User " + CurrentUserName().str() + " in " + GetCurrentDir().str() + "\r\nCannot Close File Handle\r\n";
  EXPECT_NE(log.find(expectUser), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nsecond\r\n"), std::string::npos);
  EXPECT_FALSE(CurrentUserName().IsEmpty());
}

TEST(MessageLogTest, AFailingLogWriteDoesNotLogAgain) {
  // The log lands on a full device: its close fails, which would log again; it is reported once.
  TempDir d;
  ProgramPathIn prog(d.path());
  // A symlink in place of the log file sends every write to /dev/full, where writes fail for lack
  // of space.
  ASSERT_EQ(symlink("/dev/full", d.file("vavuriviva_msgs.log").c_str()), 0);
  DialogScript dlg;
  AppendMessageLog("Cannot Close File Handle");
  ASSERT_EQ(dlg.asked.size(), 1u);
  EXPECT_EQ(dlg.asked[0].Text.Pos("Could not Write "), 1) << dlg.asked[0].Text.c_str();
  // The guard is released again: the next entry is written normally.
  unlink(d.file("vavuriviva_msgs.log").c_str());
  // With the link gone the log is created again as a plain file, and finding "next" in it shows
  // that the failure did not leave logging switched off.
  AppendMessageLog("next");
  EXPECT_NE(d.read("vavuriviva_msgs.log").find("\r\nnext\r\n"), std::string::npos);
}

TEST(WaitWithMessagesTest, PumpsWhileWaitingAndReturnsAtOnceForZero) {
  int calls = 0;
  // The handle's messages go to the lambda, so calls counts how often the single WM_USER posted
  // below was delivered.
  HWND w = AllocateHWnd([&](TMessage&) { ++calls; });
  PostMessage(w, WM_USER, 0, 0);
  WaitWithMessages(0);
  WaitWithMessages(-5);
  EXPECT_EQ(calls, 0);  // no pumping for an empty wait
  QElapsedTimer t;
  t.start();
  WaitWithMessages(120);
  // A wait of 120 ms lasts at least that long and delivers the pending message exactly once.
  EXPECT_GE(t.elapsed(), 120);
  EXPECT_EQ(calls, 1);
  DeallocateHWnd(w);
}

