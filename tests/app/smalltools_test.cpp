// The main window's small tools: pattern tester, help scrolled for the tester, Memo1's keys through real key
// events, the find dialog, the file lock against a second process, and the colour picker's tick.
#include "app/HelpText.h"
#include "app/Qxfnddlg.h"
#include "app/Unit1.h"
#include "core/Folders.h"
#include "core/Matching.h"
#include "DialogScript.h"
#include "ScratchProgram.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QScrollBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
struct SmallTools : ::testing::Test {
  ScratchProgram program;
  DialogScript dialogs;
  TForm1 f{nullptr};
  void SetUp() override {
    qxfind = new Tqxfind(nullptr);
    f.Show();
    QTest::qWait(10);
  }
  void TearDown() override { delete qxfind; }
  // Puts text into Memo1 with the caret at pos.
  void MemoText(const char* text, int pos = 0) {
    f.Memo1->SetCaption(text);
    f.Memo1->SetSelStart(pos);
  }
  AnsiString Selected() { return f.Memo1->SelText(); }
  // Answers for the dialogs of one search (the find dialog's own fields set first).
  bool Find(const char* text, bool down = true, bool wholeWord = false, bool matchCase = false) {
    qxfind->fndtxt->SetCaption(text);
    qxfind->dirgrp->SetItemIndex(down ? 1 : 0);
    qxfind->mtchwhwrd->SetChecked(wholeWord);
    qxfind->mtchcase->SetChecked(matchCase);
    return qxfind->FindAgain(f.Memo1);
  }
};

// Whether a second process can take the file's lock at once (flock -n).
bool OthersCanLock(const std::string& path) {
  const std::string cmd = "flock -n '" + path + "' true";
  return std::system(cmd.c_str()) == 0;
}

// Whether a second process can take a record lock (fcntl, as lockf and most programs that lock do) on
// the whole file at once.
bool OthersCanRecordLock(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

TEST_F(SmallTools, TesterShowsItsVerdictAndSelectsTheMatch) {
  ASSERT_EQ(f.randnos->Items()->Count(), 2);
  const struct { const char* pattern; const char* subject; const char* verdict; int start, length; } cases[] = {
      {nullptr, "someone@example.org", "True", 0, 19},  // the stored address example
      {"b.d", "abcde", "True", 1, 3},
      {"a+", "baaa", "True", 1, 1},                     // ungreedy unless asked otherwise
      {"(?-U)a+", "baaa", "True", 1, 3},
      {"x", "abc", "False", 0, 0},
      {"(", "abc", "False", 0, 0},                      // a bad pattern is reported and counts as no match
      // A line break pasted into the field stays two characters there: the match is selected all the same.
      {"bc", "a\r\nbc", "True", 3, 2},
      {"c\\s+d", "\r\n\xF0\x9F\x98\x80\r\nc\r\nd!", "True", 6, 4},
      {"\\r", "a\r\nb", "True", 1, 1},
      {"\\n", "a\r\nb", "True", 2, 1},
  };
  for (const auto& c : cases) {
    if (c.pattern) f.randnos->SetCaption(c.pattern);
    f.zcButtonEdit2->SetCaption(c.subject);
    f.zcButtonEdit2->SetSelStart(2);
    f.zcButtonEdit2ButtonClick(f.zcButtonEdit2);
    EXPECT_EQ(f.zSegmentLabel1->Caption(), c.verdict) << c.subject;
    EXPECT_EQ(f.zcButtonEdit2->SelStart(), c.start) << c.subject;
    EXPECT_EQ(f.zcButtonEdit2->SelLength(), c.length) << c.subject;
  }
  f.randnos->SetCaption(f.randnos->Items()->Get(1));  // the stored post-code example
  f.zcButtonEdit2->SetCaption("SW1A 1AA");
  f.zcButtonEdit2ButtonClick(nullptr);
  EXPECT_EQ(f.zSegmentLabel1->Caption(), "True");
}

// Each line of the syntax summary that tells how a pattern matches shows what the tester and the find
// dialog do with it (both add ungreedy and multi-line matching to every pattern).
TEST_F(SmallTools, SyntaxHelpTellsHowPatternsMatch) {
  const std::vector<std::string> help(kHelpLines, kHelpLines + kHelpLineCount);
  const struct { const char* line; const char* pattern; const char* subject; const char* match; } cases[] = {
      {"Note: matching is ungreedy by default.", "a.*b", "a1b2b", "a1b"},
      {"*? +? ?? {n,m}?  the same, taking as many as possible", "a.*?b", "a1b2b", "a1b2b"},
      {"^  start of a line        $  end of a line", "^b.$", "ab\nbc\ncd", "bc"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(std::find(help.begin(), help.end(), c.line) != help.end()) << "not in the help: " << c.line;
    if (!std::strchr(c.subject, '\n')) {  // the tester's subject is one line
      f.randnos->SetCaption(c.pattern);
      f.zcButtonEdit2->SetCaption(c.subject);
      f.zcButtonEdit2ButtonClick(nullptr);
      EXPECT_EQ(f.zcButtonEdit2->SelText(), c.match) << c.line;
    }
    MemoText(c.subject);
    EXPECT_TRUE(Find((std::string("qxre:") + c.pattern).c_str())) << c.line;
    EXPECT_EQ(Selected(), c.match) << c.line;
  }
}

TEST_F(SmallTools, TesterFieldsScrollTheHelpToTheWordSolver) {
  f.randnosEnter(f.randnos);
  EXPECT_EQ(f.zcMemo1->CaretPos().y, 18);
  EXPECT_EQ(f.zcMemo1->CaretPos().x, 0);
  EXPECT_GE(f.zcMemo1->verticalScrollBar()->value(), 1);
}

TEST_F(SmallTools, MemoKeysInsertTemplateSelectAllAndRepeatTheSearch) {
  MemoText("abc\r\nabc", 0);
  f.Memo1->SetFocus();
  QTest::keyClick(f.Memo1, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(f.Memo1->Caption(), "qxre:^$abc\r\nabc");
  QTest::keyClick(f.Memo1, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(Selected(), "qxre:^$abc\r\nabc");
  // F3 before any search does nothing.
  f.Memo1->SetSelStart(1);
  QTest::keyClick(f.Memo1, Qt::Key_F3);
  EXPECT_EQ(f.Memo1->SelStart(), 1);
  EXPECT_EQ(f.Memo1->SelLength(), 0);
  EXPECT_TRUE(dialogs.asked.empty());
  // Ctrl+F: the dialog is shown; typing and Enter search down from the caret; F3 repeats.
  QTimer::singleShot(50, [] {
    QTest::keyClicks(qxfind->fndtxt->lineEdit(), "abc");
    QTest::keyClick(qxfind->fndtxt->lineEdit(), Qt::Key_Return);
  });
  QTest::keyClick(f.Memo1, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(f.Memo1->SelStart(), 7);
  EXPECT_EQ(Selected(), "abc");
  QTest::keyClick(f.Memo1, Qt::Key_F3);
  EXPECT_EQ(f.Memo1->SelStart(), 11);
  EXPECT_EQ(qxfind->fndtxt->Items()->Count(), 1);  // the history keeps the text once
  // Escape closes the dialog without searching.
  f.Memo1->SetSelStart(0);
  QTimer::singleShot(50, [] { QTest::keyClick(qxfind->fndtxt->lineEdit(), Qt::Key_Escape); });
  QTest::keyClick(f.Memo1, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(f.Memo1->SelStart(), 0);
  EXPECT_EQ(f.Memo1->SelLength(), 0);
  EXPECT_FALSE(qxfind->isVisible());
}

TEST_F(SmallTools, DictionaryLookUpSendsTheBoundedEncodedSelection) {
  EXPECT_EQ(DictionaryQuery("  big cat \r\nsecond line"), "big+cat");
  EXPECT_EQ(DictionaryQuery("a&b=c?"), "a%26b%3Dc%3F");
  EXPECT_EQ(DictionaryQuery(" \r\n"), "");
  EXPECT_EQ(DictionaryQuery(AnsiString::StringOfChar('x', 500)).Length(), kDictionaryWordMax);
  EXPECT_EQ(DictionaryQuery("\xC3\xA9t\xC3\xA9"), "%C3%A9t%C3%A9");
  // Through the key: the page is opened by the desktop's opener with the address as one argument.
  TempDir bin;
  bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + bin.file("record.tmp") + "; mv " +
                            bin.file("record.tmp") + " " + bin.file("record") + "\n");
  bin.write("xdg-mime", "#!/bin/sh\nexit 1\n");
  chmod(bin.file("xdg-open").c_str(), 0755);
  chmod(bin.file("xdg-mime").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  MemoText("the word; rm -rf $HOME\r\nnext", 4);
  f.Memo1->SetSelLength(30);
  f.Memo1->SetFocus();
  QTest::keyClick(f.Memo1, Qt::Key_D, Qt::AltModifier);
  QElapsedTimer t;
  t.start();
  while (access(bin.file("record").c_str(), F_OK) != 0 && t.elapsed() < 10000) QTest::qWait(20);
  EXPECT_EQ(bin.read("record"), "1\n" + f.DictionaryUrl.str() + "word%3B+rm+-rf+%24HOME\n");
  EXPECT_EQ(f.Memo1->Caption(), "the word; rm -rf $HOME\r\nnext");  // the key itself is swallowed
  // With nothing selected the key still answers: the dictionary's own look-up page opens.
  unlink(bin.file("record").c_str());
  f.Memo1->SetSelStart(2);
  QTest::keyClick(f.Memo1, Qt::Key_D, Qt::AltModifier);
  t.start();
  while (access(bin.file("record").c_str(), F_OK) != 0 && t.elapsed() < 10000) QTest::qWait(20);
  EXPECT_EQ(bin.read("record"), "1\n" + f.DictionaryUrl.str() + "\n");
  f.Memo1->SetSelStart(4);
  f.Memo1->SetSelLength(30);
  // When nothing on the machine opens the page, the status field says so.
  bin.write("xdg-open", "#!/bin/sh\nexit 3\n");
  QTest::keyClick(f.Memo1, Qt::Key_D, Qt::AltModifier);
  t.start();
  while (f.Edit3->Text().IsEmpty() && t.elapsed() < 10000) QTest::qWait(20);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(f.Edit3->Text(), "No program could open " + f.DictionaryUrl + "word%3B+rm+-rf+%24HOME"
                             " (nothing on this machine is set to open it)");
}

TEST_F(SmallTools, FindDialogSearchesAndAsksToStartAgain) {
  MemoText("a cat and\r\nconcatenate\r\nthe cat", 0);
  EXPECT_TRUE(Find("cat"));
  EXPECT_EQ(f.Memo1->SelStart(), 2);
  EXPECT_TRUE(Find("cat"));  // the same text again: the next one
  EXPECT_EQ(f.Memo1->SelStart(), 13);
  EXPECT_TRUE(Find("cat", true, true));  // whole word: not the cat in concatenate
  EXPECT_EQ(f.Memo1->SelStart(), 26);
  // Nothing further down: answered no, the selection stays.
  dialogs.answer(mrNo);
  EXPECT_FALSE(Find("cat", true, true));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_NE(dialogs.asked[0].Text.Pos("No More cat Found\r\nStart Again from the Top"), 0);
  EXPECT_EQ(f.Memo1->SelStart(), 26);
  EXPECT_EQ(Selected(), "cat");
  // Answered yes: from the top.
  dialogs.answer(mrYes);
  EXPECT_TRUE(Find("cat", true, true));
  EXPECT_EQ(f.Memo1->SelStart(), 2);
  // Up, line by line, and from the bottom when nothing is above.
  f.Memo1->SetSelStart(30);
  EXPECT_TRUE(Find("qxre:c.t", false));
  EXPECT_EQ(f.Memo1->SelStart(), 13);
  EXPECT_TRUE(Find("qxre:c.t", false));
  EXPECT_EQ(f.Memo1->SelStart(), 2);
  EXPECT_TRUE(Find("qxre:c.t", false));  // the caret on the first line: from the last
  EXPECT_EQ(f.Memo1->SelStart(), 26);
  f.Memo1->SetSelStart(13);
  dialogs.answer(mrYes);
  EXPECT_TRUE(Find("the", false));
  EXPECT_NE(dialogs.asked.back().Text.Pos("No More the Found\r\nStart Again from the Bottom"), 0);
  EXPECT_EQ(f.Memo1->SelStart(), 22);
  // An empty text or the bare prefix searches nothing.
  EXPECT_FALSE(Find(""));
  EXPECT_FALSE(Find("QXRE:"));
  EXPECT_EQ(dialogs.asked.size(), 3u);
  // "*" alone matches no characters: nothing to select, so nothing is found, and it says so.
  dialogs.answer(mrNo);
  dialogs.answer(mrNo);
  EXPECT_FALSE(Find("*"));
  EXPECT_FALSE(Find("*", false));
  ASSERT_EQ(dialogs.asked.size(), 5u);
  EXPECT_NE(dialogs.asked[3].Text.Pos("No More * Found\r\nStart Again from the Top"), 0);
  EXPECT_NE(dialogs.asked[4].Text.Pos("No More * Found\r\nStart Again from the Bottom"), 0);
}

// The dialog opens with the last find text selected, so that a word typed at once takes its place.
TEST_F(SmallTools, FindDialogOpensWithTheLastTextSelected) {
  MemoText("one cat two dog", 0);
  EXPECT_TRUE(Find("cat"));
  f.Memo1->SetSelStart(0);
  QTimer::singleShot(0, [] {  // once the dialog is shown
    QTest::keyClicks(qxfind->fndtxt->lineEdit(), "dog");
    qxfind->BitBtn1Click(qxfind->BitBtn1);
  });
  qxfind->ShowFindDialog(f.Memo1);
  EXPECT_EQ(qxfind->fndtxt->Caption(), "dog");
  EXPECT_EQ(Selected(), "dog");
}

// A pattern that cannot be matched (a syntax error, or one that runs into the matching limits) is
// reported once per search, upward over many lines too, and counts as not found; the tester then
// shows no match and selects nothing.
TEST_F(SmallTools, PatternFailureIsReportedOnceAndFindsNothing) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += std::string(40, 'a') + "b\r\n";
  const struct { const char* pattern; const char* report; } cases[] = {
      {"(", "Regular Expression Error :-"},
      {"(a+)+$", "Internal PCRE Matching Error"},
  };
  for (const auto& c : cases) {
    for (bool down : {true, false}) {
      MemoText(lines.c_str(), down ? 0 : static_cast<int>(lines.size()) - 2);
      dialogs.asked.clear();
      dialogs.answer(mrOk);
      dialogs.answer(mrNo);
      EXPECT_FALSE(Find((std::string("qxre:") + c.pattern).c_str(), down));
      ASSERT_EQ(dialogs.asked.size(), 2u) << c.pattern << (down ? " down" : " up");
      EXPECT_EQ(dialogs.asked[0].Text.Pos(c.report), 1) << c.pattern;
      EXPECT_NE(dialogs.asked[1].Text.Pos("Start Again from the"), 0) << c.pattern;
    }
    f.randnos->SetCaption("b");
    f.zcButtonEdit2->SetCaption("abc");
    f.zcButtonEdit2ButtonClick(nullptr);
    ASSERT_EQ(f.zcButtonEdit2->SelText(), "b");
    dialogs.asked.clear();
    dialogs.answer(mrOk);
    f.randnos->SetCaption(c.pattern);
    f.zcButtonEdit2->SetCaption(std::string(40, 'a') + "b");
    f.zcButtonEdit2->SetSelStart(5);
    f.zcButtonEdit2ButtonClick(nullptr);
    EXPECT_EQ(dialogs.asked.size(), 1u) << c.pattern;
    EXPECT_EQ(f.zSegmentLabel1->Caption(), "False") << c.pattern;
    EXPECT_EQ(f.zcButtonEdit2->SelStart(), 0) << c.pattern;
    EXPECT_EQ(f.zcButtonEdit2->SelLength(), 0) << c.pattern;
  }
}

// An empty line runs no pattern: an upward search passes it on to the lines above, even after a pattern
// of the tester or of an earlier search that did not compile.
TEST_F(SmallTools, UpwardSearchPassesEmptyLinesAfterAFailedPattern) {
  dialogs.answer(mrOk);
  f.randnos->SetCaption("(");
  f.zcButtonEdit2->SetCaption("abc");
  f.zcButtonEdit2ButtonClick(nullptr);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  dialogs.asked.clear();
  MemoText("one cat\n\nx\n", 10);
  EXPECT_TRUE(Find("cat", false));
  EXPECT_EQ(Selected(), "cat");
  EXPECT_EQ(f.Memo1->SelStart(), 4);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(SmallTools, RegularExpressionBoxTogglesThePrefixAndTheHeight) {
  EXPECT_EQ(qxfind->Caption(), "Find :-");
  EXPECT_EQ(qxfind->width(), 539);
  EXPECT_EQ(qxfind->height(), 121);
  EXPECT_EQ(qxfind->Memox->Lines()->Get(0), "Time Savers");
  qxfind->fndtxt->SetCaption("ab.c");
  qxfind->mtchwhwrd->SetChecked(true);
  qxfind->regexp->click();
  EXPECT_EQ(qxfind->fndtxt->Caption(), "qxre:ab.c");
  EXPECT_FALSE(qxfind->mtchwhwrd->Checked());
  EXPECT_EQ(qxfind->height(), 430);
  qxfind->regexp->click();
  EXPECT_EQ(qxfind->fndtxt->Caption(), "ab.c");
  EXPECT_EQ(qxfind->height(), 121);
  // Typing the prefix checks the box; checking whole word unchecks it again.
  qxfind->fndtxt->lineEdit()->setText("QXre:x");
  EXPECT_TRUE(qxfind->regexp->Checked());
  qxfind->mtchwhwrd->click();
  EXPECT_FALSE(qxfind->regexp->Checked());
  EXPECT_EQ(qxfind->fndtxt->Caption(), "x");
  // An empty find text keeps the dialog open.
  qxfind->fndtxt->SetCaption("");
  qxfind->ModalResult = 0;
  qxfind->BitBtn1Click(nullptr);
  EXPECT_EQ(qxfind->ModalResult, 0);
}

TEST_F(SmallTools, FileLockHoldsOthersOffUntilReleased) {
  TempDir dir;
  dir.write("data.txt", "x");
  const std::string path = dir.file("data.txt");
  dialogs.answer(mrOk, path.c_str());
  bool handled = false;
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  EXPECT_TRUE(handled);
  EXPECT_FALSE(OthersCanLock(path));
  // The second right-click unlocks the same file without asking.
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_TRUE(OthersCanLock(path));
  EXPECT_EQ(f.Memo1->Lines()->Get(0), AnsiString(path) + " is Locked");
  EXPECT_EQ(f.Memo1->Lines()->Get(1), AnsiString(path) + " is Unlocked");
  // Files that cannot be locked say why.
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  dir.write("readonly.txt", "x");
  chmod(dir.file("readonly.txt").c_str(), 0444);
  const bool root = geteuid() == 0;
  const struct { std::string file; const char* reason; } failures[] = {
      {path, "already locked by another process"},
      {dir.file("missing.txt"), "not found"},
      {dir.file("readonly.txt"), root ? nullptr : "permission denied"},
  };
  for (const auto& c : failures) {
    if (!c.reason) continue;
    f.Memo1->Clear();
    dialogs.answer(mrOk, c.file.c_str());
    f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
    EXPECT_EQ(f.Memo1->Lines()->Get(0), AnsiString(c.file) + " is Unlocked (" + c.reason + ")");
    EXPECT_EQ(f.LockedFile, nullptr);
  }
  close(other);
  // Cancelling the chooser changes nothing.
  f.Memo1->Clear();
  dialogs.answer(mrCancel);
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  EXPECT_EQ(f.Memo1->Lines()->Count(), 0);
  // A lock still held ends when the window closes.
  dialogs.answer(mrOk, path.c_str());
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  ASSERT_FALSE(OthersCanLock(path));
  bool canClose = false;
  f.FormCloseQuery(&f, canClose);
  EXPECT_TRUE(OthersCanLock(path));
}

// Record locks and whole-file locks do not see each other, and programs take either kind: the file lock
// holds off both, and a file that another program holds with a record lock is not locked.
TEST_F(SmallTools, FileLockHoldsOffRecordLockersToo) {
  TempDir dir;
  dir.write("data.txt", "x");
  const std::string path = dir.file("data.txt");
  ASSERT_TRUE(OthersCanRecordLock(path));
  dialogs.answer(mrOk, path.c_str());
  bool handled = false;
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  ASSERT_NE(f.LockedFile, nullptr);
  EXPECT_FALSE(OthersCanRecordLock(path));
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  EXPECT_TRUE(OthersCanRecordLock(path));
  // Another program's record lock on the file (taken here through a descriptor of this process,
  // which conflicts all the same).
  const int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(other, F_OFD_SETLK, &whole), 0);
  f.Memo1->Clear();
  dialogs.answer(mrOk, path.c_str());
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  EXPECT_EQ(f.LockedFile, nullptr);
  EXPECT_EQ(f.Memo1->Lines()->Get(0), AnsiString(path) + " is Unlocked (already locked by another process)");
  close(other);
}

// A right-click while the lock is still being tried (a busy file is tried again for about a second,
// with the window answering meanwhile) is ignored: the line then names the file that was chosen, and
// no second file is locked behind it.
TEST_F(SmallTools, FileLockRightClickWhileTryingIsIgnored) {
  TempDir dir;
  // A program's file cannot be opened for writing while the program runs.
  const std::string busy = dir.file("busy");
  ASSERT_EQ(std::system(("cp /bin/sleep '" + busy + "'").c_str()), 0);
  pid_t pid = 0;
  char* const args[] = {const_cast<char*>(busy.c_str()), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, busy.c_str(), nullptr, nullptr, args, environ), 0);
  TScopeExit stop([pid] {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  });
  // Once the program runs, its file is busy.
  QElapsedTimer t;
  t.start();
  bool isBusy = false;
  while (!isBusy && t.elapsed() < 5000) {
    const int fd = open(busy.c_str(), O_RDWR | O_CLOEXEC);
    isBusy = fd < 0 && errno == ETXTBSY;
    if (fd >= 0) close(fd);
    if (!isBusy) QThread::msleep(10);
  }
  if (!isBusy) GTEST_SKIP() << "this system lets a running program's file be written";
  dir.write("other.txt", "x");
  dialogs.answer(mrOk, busy.c_str());
  dialogs.answer(mrOk, dir.file("other.txt").c_str());
  bool again = false;
  QTimer::singleShot(150, [&] {
    bool handled = false;
    f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
    again = true;
  });
  bool handled = false;
  f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled);
  ASSERT_TRUE(again);
  EXPECT_EQ(dialogs.asked.size(), 1u);
  ASSERT_EQ(f.Memo1->Lines()->Count(), 1);
  EXPECT_EQ(f.Memo1->Lines()->Get(0).Pos(AnsiString(busy) + " is Unlocked ("), 1) << f.Memo1->Lines()->Get(0).c_str();
  EXPECT_EQ(f.LockedFile, nullptr);
  EXPECT_TRUE(OthersCanLock(dir.file("other.txt")));
}

// The media chooser and the file lock share the main window's file dialog: it offers the media kinds
// with "Music / Sound" chosen and lets several files be chosen; the file lock chooses "All Files",
// which then stays chosen.
TEST(FileChooser, OffersTheMediaKindsAndKeepsTheChosenOne) {
  ScratchProgram program;
  TForm1 f{nullptr};
  struct Seen { QStringList filters; QString shown; bool several = false; };
  auto open = [](const std::function<void()>& click) {
    Seen seen;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      seen.filters = d->nameFilters();
      seen.several = d->fileMode() == QFileDialog::ExistingFiles;
      if (auto* kinds = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) seen.shown = kinds->currentText();
      d->reject();
    });
    click();
    return seen;
  };
  Seen media = open([&] { f.zcDotClock1Click(f.zcDotClock1); });
  EXPECT_EQ(media.filters,
            QStringList({"Movies / Animations (*.avi *.mpg *.mpeg *.m1v *.wmv *.asf *.rm *.qt *.mov *.asx *.ram)",
                         "Music / Sound (*.mid* *.wav *.mp3 *.mp2 *.wma *.au *.aif* *.rmi *.snd *.cda *.ra *.ogg)",
                         "All Files (*)"}));
  EXPECT_EQ(media.shown, QStringLiteral("Music / Sound"));
  EXPECT_TRUE(media.several);  // several files may be chosen; the first one plays
  bool handled = false;
  EXPECT_EQ(open([&] { f.pngbtnContextPopup(f.pngbtn, TPoint{0, 0}, handled); }).shown, QStringLiteral("All Files"));
  EXPECT_EQ(open([&] { f.zcDotClock1Click(f.zcDotClock1); }).shown, QStringLiteral("All Files"));
  EXPECT_EQ(f.Memo1->Lines()->Count(), 0);  // nothing chosen, nothing locked
}

TEST_F(SmallTools, ColourPickerTickKeepsTheTimerAndSaysAFailureOnce) {
  f.Timer1->SetEnabled(true);
  for (int i = 0; i < 3; ++i) {
    f.Timer1Timer(f.Timer1);
    EXPECT_TRUE(f.Timer1->Enabled());
  }
  const AnsiString text = f.StatusBar1->Panel(0).Text;
  // Either the pixel was read and named, or the status says the screen cannot be read.
  EXPECT_TRUE(text.Pos("Colour at [") == 1 || text.Pos("cannot be read") > 0) << text.c_str();
  EXPECT_EQ(f.ColourNameLookup("000080", true), "000080 [Navy]");
  EXPECT_EQ(f.ColourNameLookup("Maroon", false), "800000");
  EXPECT_EQ(f.ListBox1->Items()->Count(), 277);
  EXPECT_EQ(f.ListBox2->Items()->Get(1), "000080");
}
