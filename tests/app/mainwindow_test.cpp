// The main window: geometry, deferred start-up with and without a word list, closing, escaped exceptions.
#include "app/Qxfnddlg.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "platform/gui/Media.h"
#include "DialogScript.h"
#include "ScratchProgram.h"
#include "StillPlayback.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct App : ::testing::Test {
  ScratchProgram program;
  TempDir& dir = program.dir;
  void TearDown() override { Screen->SetSizeOverride(0, 0); }
  // Runs the event loop until the deferred start-up has run.
  static void Start(TForm1& f) {
    f.Show();
    QElapsedTimer t;
    t.start();
    while (!f.Started && t.elapsed() < 5000) QTest::qWait(20);
    ASSERT_TRUE(f.Started);
  }
};
}  // namespace

TEST_F(App, HeightFollowsTheScreen) {
  const int table[][2] = {{600, 450}, {900, 730}, {1200, 900}, {400, 450}, {2000, 900}};
  for (auto& row : table) {
    Screen->SetSizeOverride(1600, row[0]);
    TForm1 f(nullptr);
    EXPECT_EQ(f.Height(), row[1]) << "screen " << row[0];
    EXPECT_EQ(f.Top(), 20);
    EXPECT_EQ(f.Width(), 645);
  }
}

TEST_F(App, HeightAndWidthAreTheOuterFrame) {
  Screen->SetSizeOverride(1600, 900);
  TForm1 f(nullptr);
  f.Show();
  QTest::qWait(20);
  const QRect frame = f.frameGeometry(), inner = f.geometry();
  ASSERT_GT(frame.height(), inner.height()) << "the window system gives this window no frame";
  EXPECT_EQ(frame.height(), 730);
  EXPECT_EQ(frame.width(), 645);
  EXPECT_EQ(f.Height(), 730);
  EXPECT_EQ(f.Width(), 645);
  EXPECT_EQ(f.ClientHeight(), inner.height());
  EXPECT_EQ(f.ClientWidth(), inner.width());
  // Top and Left place the frame.
  f.SetTop(20);
  f.SetLeft(30);
  QTest::qWait(20);
  EXPECT_EQ(f.frameGeometry().top(), 20);
  EXPECT_EQ(f.frameGeometry().left(), 30);
  EXPECT_EQ(f.Top(), 20);
  EXPECT_EQ(f.Height(), 730);
  // The top panel's share follows the outer height.
  EXPECT_EQ(f.Panel1->Height(), 730 * 300 / 450);
}

TEST_F(App, ResizeKeepsTwoThirdsForTheTopPanel) {
  Screen->SetSizeOverride(1600, 1000);
  TForm1 f(nullptr);
  f.Show();
  f.SetHeight(600);  // the window, frame included
  QTest::qWait(10);
  EXPECT_EQ(f.Height(), 600);
  EXPECT_EQ(f.Panel1->Height(), 400);
  // The memo below and the status bar share the rest; the font panel stays on the right.
  EXPECT_EQ(f.zcMemo1->Top(), 400);
  EXPECT_EQ(f.StatusBar1->Top() + f.StatusBar1->Height(), f.ClientHeight());
  EXPECT_EQ(f.Panel2->Left() + f.Panel2->Width(), f.ClientWidth());
}

TEST_F(App, LayoutHoldsTheNamedComponents) {
  TForm1 f(nullptr);
  EXPECT_EQ(f.Caption(), "QX's Calculator, Font Previewer, Anagram/Crossword Solver, Comms Console");
  EXPECT_TRUE(f.KeyPreview);
  for (const char* name : {"Panel1", "zcMemo1", "Panel2", "zcFontListBox1", "StatusBar1", "zGradBtn1", "z3DLabel1",
                           "z3DLabel2", "z3DLabel3", "zcButtonEdit1", "zcShapeGradBtn1", "zCalc1", "randnos",
                           "zcButtonEdit2", "zSegmentLabel1", "zcSpinEdit1", "zcColorComboBox1", "Memo1", "Edit1",
                           "Edit2", "CheckBox1", "zcComboBox1", "zGradBtn2", "ipinfobtn", "pngbtn", "Button1",
                           "Button2", "Edit3", "zcDinMeter1", "zcDinMeter2", "zSlideBar1", "vuon", "zcDotClock1",
                           "ListBox1", "ListBox2", "ClientSocket1", "NMTraceRt1", "DnsQuery1", "OpenDialog",
                           "Timer1", "Timer3"})
    EXPECT_NE(f.FindComponent(name), nullptr) << name;
  EXPECT_EQ(f.Edit2->Text(), "pop3");
  EXPECT_EQ(f.zcComboBox1->Items()->Count(), 5);
  EXPECT_EQ(f.zcMemo1->Lines()->Strings(5), "The Middle Window is an anagram and crossword solver.");
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_TRUE(f.Timer3->Enabled());
}

TEST_F(App, StartUpWithoutWordList) {
  TForm1 f(nullptr);
  Start(f);
  EXPECT_EQ(f.WordList->Count(), 0);
  EXPECT_TRUE(f.Timer1->Enabled());
  EXPECT_FALSE(f.Timer3->Enabled());
  EXPECT_EQ(f.zcComboBox1->ItemIndex(), 0);
  EXPECT_TRUE(f.zcButtonEdit1->Focused());
  EXPECT_FALSE(f.ResolverAddress.IsEmpty());
}

TEST_F(App, WordQueriesWithoutWordsSaySoOnce) {
  DialogScript dialogs;  // the start-up's report of the list it could not read
  for (const char* state : {"missing", "empty", "could not be read"}) {
    SCOPED_TRACE(state);
    if (std::string(state) == "empty") dir.write("words.txt", "");
    if (std::string(state) == "could not be read") {
      // Reading fails with an I/O error; the file is there, so it is neither missing nor empty.
      ASSERT_EQ(unlink(dir.file("words.txt").c_str()), 0);
      ASSERT_EQ(symlink("/proc/self/mem", dir.file("words.txt").c_str()), 0);
    }
    TForm1 f(nullptr);
    Start(f);
    for (const char* query : {"b*t", "tacos,3"}) {
      f.Memo1->SetCaption(AnsiString(f.Memo1->Caption()) + query);
      f.Memo1->SetSelStart(static_cast<int>(f.Memo1->toPlainText().size()));
      TKeyChar key = 13;
      f.Memo1KeyPress(f.Memo1, key);
    }
    const AnsiString verb = std::string(state) == "could not be read" ? " " : " is ";
    EXPECT_EQ(f.Memo1->Caption(), "b*t\r\nNo words to search: the word list " + ProgramFolder + "words.txt" + verb +
                                      state + "\r\ntacos,3\r\n");
  }
}

TEST_F(App, StartUpLoadsALargeWordListInFileOrder) {
  {
    std::ofstream w(dir.file("words.txt"));
    for (int i = 0; i < 350000; ++i) w << "w" << (349999 - i) << "\n";
  }
  TForm1 f(nullptr);
  Start(f);
  ASSERT_EQ(f.WordList->Count(), 350000);
  EXPECT_EQ(f.WordList->Strings(0), "w349999");
  EXPECT_EQ(f.WordList->Strings(349999), "w0");
}

TEST_F(App, StartUpReadsTheWordListOfTheRedirectedProgramFolder) {
  // The executable's folder names another folder in its redirect file; the word list is read there.
  TempDir exe, prog;
  exe.write("redirect_exes.txt", prog.path() + "\n");
  exe.write("words.txt", "beside\nthe\nexecutable\n");
  SetExecutablePathOverride(AnsiString(exe.path() + "/vavuriviva"));
  ResetFolderCaches();
  ProgramFolder = ComputeProgramFolder(false);
  ASSERT_EQ(ProgramFolder.str(), prog.path() + "/");
  {
    TForm1 f(nullptr);  // no word list in the program folder: an empty list, start-up as usual
    Start(f);
    EXPECT_EQ(f.WordList->Count(), 0);
    EXPECT_TRUE(f.Timer1->Enabled());
  }
  prog.write("words.txt", "zebra\r\napple\r\nmango");
  for (TStringList** g : {&GlobalStrings1, &GlobalStrings2, &GlobalStrings3, &GlobalStrings4}) *g = new TStringList;
  TForm1 f(nullptr);
  Start(f);
  ASSERT_EQ(f.WordList->Count(), 3);
  EXPECT_EQ(f.WordList->Text(), "zebra\r\napple\r\nmango\r\n");
}

TEST_F(App, StartUpReadsALatin1WordListAsLatin1) {
  dir.write("words.txt", "caf\xE9\nfa\xE7" "ade\n");
  TForm1 f(nullptr);
  Start(f);
  ASSERT_EQ(f.WordList->Count(), 2);
  EXPECT_EQ(f.WordList->Strings(0), "caf\xC3\xA9");
  EXPECT_EQ(f.WordList->Strings(1), "fa\xC3\xA7" "ade");
}

TEST_F(App, StartUpDoesNotWaitOnAWordListThatIsAPipe) {
  ASSERT_EQ(mkfifo(dir.file("words.txt").c_str(), 0600), 0);
  TForm1 f(nullptr);
  Start(f);
  EXPECT_EQ(f.WordList->Count(), 0);
}

TEST_F(App, CloseWhileTheStartUpReportsAnUnreadableWordList) {
  // Reading fails (an I/O error); the user closes the window while the error is on screen.
  ASSERT_EQ(symlink("/proc/self/mem", dir.file("words.txt").c_str()), 0);
  TForm1 f(nullptr);
  DialogScript dlg;
  bool closedInBox = false;
  SetDialogHook([&](const TDialogRequest& r) -> std::optional<TDialogAnswer> {
    dlg.asked.push_back(r);
    f.Close();
    closedInBox = f.Closing;
    return TDialogAnswer{mrOk, {}};
  });
  f.Show();
  QElapsedTimer t;
  t.start();
  while (dlg.asked.empty() && t.elapsed() < 5000) QTest::qWait(20);
  ASSERT_EQ(dlg.asked.size(), 1u);
  EXPECT_EQ(dlg.asked[0].Text.Pos("Could not load the word list "), 1) << dlg.asked[0].Text.c_str();
  EXPECT_TRUE(closedInBox);
  QTest::qWait(50);
  // The closed window starts nothing more: the colour picker stays off.
  EXPECT_FALSE(f.Timer1->Enabled());
  EXPECT_EQ(f.WordList, nullptr);
}

TEST_F(App, CloseFromIdleAndADoubleCloseFreeOnce) {
  TForm1 f(nullptr);
  Start(f);
  // A second close request arrives while the first is still waiting.
  QTimer::singleShot(100, [&] { f.Close(); });
  f.Close();
  EXPECT_TRUE(f.Closing);
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(f.WordList, nullptr);
  EXPECT_EQ(GlobalStrings1, nullptr);
  f.Close();  // after the close: nothing left to free, nothing freed twice
}

TEST_F(App, CloseBeforeTheDeferredStartUp) {
  TForm1 f(nullptr);
  f.Show();
  f.Close();
  QTest::qWait(300);
  EXPECT_FALSE(f.Started);
}

// The control a focused widget belongs to.
TControlBase* ControlOfWidget(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* c = dynamic_cast<TControlBase*>(w)) return c;
  return nullptr;
}

TEST_F(App, TabAndShiftTabWalkEveryControlWithoutTypingIntoTheMemos) {
  TForm1 f(nullptr);
  Start(f);
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  const AnsiString help = f.zcMemo1->Caption(), memo = f.Memo1->Caption();
  std::set<TControlBase*> focusable;
  for (QWidget* w : f.findChildren<QWidget*>())
    if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
      focusable.insert(ControlOfWidget(w));
  ASSERT_GE(focusable.size(), 15u);

  auto walk = [&](bool forward) {
    std::vector<TControlBase*> seen;
    f.zcButtonEdit1->SetFocus();
    for (int i = 0; i < 100; ++i) {
      QWidget* w = QApplication::focusWidget();
      if (!w) break;
      TControlBase* c = ControlOfWidget(w);
      if (!seen.empty() && c == seen.front()) break;
      seen.push_back(c);
      if (forward) QTest::keyClick(w, Qt::Key_Tab);
      else QTest::keyClick(w, Qt::Key_Backtab, Qt::ShiftModifier);
    }
    return seen;
  };
  const std::vector<TControlBase*> forward = walk(true), backward = walk(false);
  EXPECT_EQ(std::set<TControlBase*>(forward.begin(), forward.end()), focusable);
  EXPECT_EQ(forward.size(), focusable.size());  // each once
  // Shift+Tab walks the same ring the other way round.
  ASSERT_EQ(backward.size(), forward.size());
  for (std::size_t i = 1; i < forward.size(); ++i) EXPECT_EQ(backward[i], forward[forward.size() - i]) << i;
  EXPECT_TRUE(std::find(forward.begin(), forward.end(), f.Memo1) != forward.end());
  EXPECT_TRUE(std::find(forward.begin(), forward.end(), f.zcMemo1) != forward.end());
  EXPECT_EQ(f.zcMemo1->Caption(), help);
  EXPECT_EQ(f.Memo1->Caption(), memo);
}

// A prompt or message opened inside the close's wait would hold the closing window open until it is answered.
TEST_F(App, ToolsAskedForWhileTheWindowClosesAskNothing) {
  const std::vector<std::pair<const char*, std::function<void(TForm1&)>>> tools = {
      {"Factorise", [](TForm1& f) { f.zGradBtn1->Click(); }},
      {"triangles", [](TForm1& f) { bool h = false; f.z3DLabel1ContextPopup(f.z3DLabel1, Point(1, 1), h); }},
      {"base conversion", [](TForm1& f) { bool h = false; f.Button1ContextPopup(f.Button1, Point(1, 1), h); }},
      {"date-time converter", [](TForm1& f) { TKeyChar k = 0xAC; f.FormKeyPress(&f, k); }},
      {"media window", [](TForm1& f) { f.zcDotClock1->Click(); }},
      {"file lock", [](TForm1& f) { bool h = false; f.pngbtnContextPopup(f.pngbtn, Point(1, 1), h); }},
      {"calculator", [](TForm1& f) { f.zcButtonEdit1->SetText("2)"); f.zcButtonEdit1ButtonClick(f.zcButtonEdit1); }},
      {"sound format report", [](TForm1& f) { bool h = false; f.ipinfobtnContextPopup(f.ipinfobtn, Point(1, 1), h); }},
      {"find", [](TForm1& f) { QTest::keyClick(f.Memo1, Qt::Key_F, Qt::ControlModifier); }},
      {"find again", [](TForm1& f) {
         if (!qxfind) qxfind = new Tqxfind(&f);
         qxfind->fndtxt->SetCaption("not in the memo");
         QTest::keyClick(f.Memo1, Qt::Key_F3);
       }},
      {"dictionary page", [](TForm1& f) { QTest::keyClick(f.Memo1, Qt::Key_D, Qt::AltModifier); }},
      {"regular-expression tester", [](TForm1& f) {
         f.randnos->SetCaption("(unclosed");  // the matching library would say why it does not compile
         f.zcButtonEdit2->SetCaption("abc");
         f.zcButtonEdit2ButtonClick(f.zcButtonEdit2);
       }},
  };
  // The sound format report and the dictionary page are opened by the desktop: openers of our own
  // that only note their call (the look-up of a browser goes through xdg-mime).
  TempDir bin;
  for (const char* opener : {"xdg-open", "xdg-mime"}) {
    bin.write(opener, "#!/bin/sh\nprintf '%s\\n' \"$0 $*\" >> " + bin.file("opened") + "\nexit 1\n");
    chmod(bin.file(opener).c_str(), 0755);
  }
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  for (const auto& [name, use] : tools) {
    SCOPED_TRACE(name);
    TForm1 f(nullptr);
    Start(f);  // the window's first paint and start-up are behind it, not inside the close's wait
    DialogScript dialogs;
    dialogs.fallback = mrCancel;
    bool inClose = false, findShown = false;
    QTimer::singleShot(100, &f, [&] {
      inClose = f.Closing && f.isVisible();
      // The find dialog is a window of its own: seen and sent away if it opens.
      QTimer::singleShot(100, &f, [&] {
        if (qxfind && qxfind->isVisible()) {
          findShown = true;
          qxfind->ModalResult = mrCancel;
        }
      });
      use(f);
    });
    f.Close();
    EXPECT_TRUE(inClose);
    EXPECT_TRUE(dialogs.asked.empty()) << dialogs.asked.front().Caption.c_str();
    EXPECT_FALSE(findShown);
  }
  QTest::qWait(300);  // an opener started late has written its line by now
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(bin.read("opened"), "");
}

// A media error that comes while the main window closes (reported just before the close and shown
// from the message loop, or arriving during the close's wait) shows no message: the message would
// hold the closing window open until it was answered.
TEST_F(App, AMediaErrorWhileTheWindowClosesShowsNothing) {
  const TMediaEntries saved = MediaEntries();
  MediaEntries().createPlayback = [](const QString&, QWidget* parent) -> TMediaPlayback* {
    return new StillPlayback(parent);
  };
  for (bool beforeTheClose : {true, false}) {
    SCOPED_TRACE(beforeTheClose ? "reported just before the close" : "arriving during the close's wait");
    TForm1 f(nullptr);
    Start(f);
    Form2 = new TForm2(nullptr);
    Form2->PlayFile("clip.avi");
    ASSERT_NE(StillPlayback::live, nullptr);
    DialogScript dialogs;
    bool inClose = false;
    if (beforeTheClose) {
      StillPlayback::FailNow();
    } else {
      QTimer::singleShot(100, &f, [&] {
        inClose = f.Closing && f.isVisible();
        StillPlayback::FailNow();
      });
    }
    f.Close();
    QTest::qWait(50);
    EXPECT_TRUE(beforeTheClose || inClose);
    EXPECT_TRUE(dialogs.asked.empty()) << dialogs.asked.front().Text.c_str();
    EXPECT_FALSE(Form2->isVisible());
    EXPECT_EQ(Form2->Playback(), nullptr);
    delete Form2;
    Form2 = nullptr;
  }
  MediaEntries() = saved;
}

TEST(ResolverTest, FirstNameServerOfTheResolverFile) {
  TempDir d;
  struct Case { const char* text; const char* addr; };
  const Case cases[] = {
      {"# comment\nsearch example.org\nnameserver 10.0.0.53\nnameserver 10.0.0.54\n", "10.0.0.53"},
      {"nameserver\tfe80::1%eth0\n", "fe80::1"},
      // The socket suite speaks IPv4: an IPv4 server listed after an IPv6 one is the one it can reach.
      {"nameserver fe80::1%eth0\nnameserver 2001:db8::53\nnameserver 192.168.1.1\nnameserver 10.0.0.53\n", "192.168.1.1"},
      {"options ndots:1\n", "127.0.0.1"},
      {"nameservers 1.2.3.4\n", "127.0.0.1"},
  };
  for (auto& c : cases) {
    d.write("resolv.conf", c.text);
    EXPECT_EQ(SystemResolverAddress(d.file("resolv.conf").c_str()), c.addr) << c.text;
  }
  EXPECT_EQ(SystemResolverAddress(d.file("missing").c_str()), "127.0.0.1");
}
