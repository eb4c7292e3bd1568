// Closing the main window while a long computation runs: the work stops and the close query runs
// after the handler has returned; input that arrives meanwhile waits until the work has ended.
#include "DialogScript.h"
#include "PeerProcess.h"
#include "SolverWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <ctime>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

// Processor time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

struct BusyClose : SolverWindow {
  bool inWork = false;
  bool queryRanInWork = false;
  bool queryRan = false;
  void SetUp() override {
    SolverWindow::SetUp();
    f->OnCloseQuery = [this](TObject* s, bool& canClose) {
      queryRan = true;
      queryRanInWork = inWork;
      f->FormCloseQuery(s, canClose);
    };
    f->Show();
    ASSERT_NE(f->windowHandle(), nullptr);
  }
  void PressEnterIn(const AnsiString& line) {
    f->Memo1->SetCaption(line);
    f->Memo1->SetSelStart(static_cast<int>(f->Memo1->toPlainText().size()));
    TKeyChar key = 13;
    f->Memo1KeyPress(f->Memo1, key);
  }
  // Runs work; 200 ms into it the window system asks the window to close.
  void CloseDuring(const std::function<void()>& work) {
    Clock::time_point closedAt{};
    std::chrono::nanoseconds closedAtCpu{};
    bool closedInWork = false;
    QTimer::singleShot(200, [&] {
      closedInWork = inWork;
      closedAt = Clock::now();
      closedAtCpu = ThreadCpuTime();
      f->windowHandle()->close();
    });
    inWork = true;
    work();
    inWork = false;
    const auto returned = Clock::now();
    const auto returnedCpu = ThreadCpuTime();
    ASSERT_TRUE(closedInWork) << "the work ended before the close request";
    // An idle machine stops within a few dozen milliseconds (half a second is the goal). What the
    // thread computed after the request tells whether the work stopped, however loaded the machine
    // is: a few slices between two looks, against seconds for work that goes on.
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(returned - closedAt).count();
    const auto stopCpuMs = std::chrono::duration_cast<std::chrono::milliseconds>(returnedCpu - closedAtCpu).count();
    EXPECT_LT(stopCpuMs, 1000) << "the work went on after the close request";
    EXPECT_LT(stopMs, 10000) << "the work went on after the close request";
    RecordProperty("StopMilliseconds", static_cast<int>(stopMs));
    EXPECT_FALSE(queryRan) << "the close query ran inside the handler";
    // The close query runs from the message loop and the window goes.
    QDeadlineTimer deadline(10000);
    while (f->isVisible() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(queryRan);
    EXPECT_FALSE(queryRanInWork);
    EXPECT_FALSE(f->isVisible());
    EXPECT_TRUE(f->Closing);
    EXPECT_EQ(f->WordList, nullptr);  // the lists were freed after the work had let go of them
  }
};

TEST_F(BusyClose, NumbersGameStops) {
  SeedLibraryRandom(5);
  CloseDuring([&] { PressEnterIn("2 2 2 2 2 2 1000001"); });  // unreachable: 10,000,000 tries
  EXPECT_EQ(f->Memo1->Caption(), AnsiString("2 2 2 2 2 2 1000001\r\n"));  // no answer written
}

TEST_F(BusyClose, WordScanStops) {
  f->WordList->Clear();
  for (int i = 0; i < 3'000'000; ++i) f->WordList->Add(i % 2 ? "bandit" : "coats");
  CloseDuring([&] { PressEnterIn("qxre:^(b|c)(a|o)[a-z]+$"); });
  EXPECT_EQ(f->Memo1->Caption(), AnsiString("qxre:^(b|c)(a|o)[a-z]+$\r\n"));
}

TEST_F(BusyClose, FactorisationStops) {
  DialogScript dialogs;
  dialogs.answer(mrOk, "9223372036854775783");  // a prime: about 1.5 thousand million trial divisions
  CloseDuring([&] { f->zGradBtn1Click(f->zGradBtn1); });
  // The label keeps what was found so far; it is not finished with the time taken.
  EXPECT_EQ(f->z3DLabel1->Caption().Pos(" secs."), 0);
}

// A server that stops sending in the middle of its answer holds the download no longer than the
// user waits: the close ends it, and it leaves no file.
TEST_F(BusyClose, DownloadStops) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  DialogScript dialogs;
  dialogs.answer(mrOk, AnsiString(peer.Url("/stall.bin")));
  const std::vector<std::string> before = dir.entries();
  CloseDuring([&] { f->Button1->Click(); });
  EXPECT_EQ(dialogs.asked.size(), 1u);  // neither a move nor a launch is offered
  EXPECT_EQ(f->Memo1->Caption().Pos("Downloaded Successfully."), 0);
  EXPECT_EQ(dir.entries(), before);  // no file, no temporary file
}

TEST_F(BusyClose, InputWaitsForTheWorkAndComesAfterIt) {
  DialogScript dialogs;
  dialogs.answer(mrOk, "100000000000000003");  // a prime: 160 million trial divisions
  f->Memo1->SetCaption("");
  f->Memo1->SetFocus();
  // Typed before the work starts, delivered only once it has ended.
  QCoreApplication::postEvent(f->Memo1, new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
  QCoreApplication::postEvent(f->Memo1, new QKeyEvent(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, "y"));
  bool lookedInWork = false, typedDuringWork = false;
  QTimer::singleShot(50, [&] {
    lookedInWork = inWork;
    typedDuringWork = !f->Memo1->Caption().IsEmpty();
  });
  inWork = true;
  f->zGradBtn1Click(f->zGradBtn1);
  inWork = false;
  ASSERT_TRUE(lookedInWork) << "the work ended before the look";
  EXPECT_FALSE(typedDuringWork);
  EXPECT_EQ(f->z3DLabel1->Caption().Pos("100000000000000003 factorises as :-\r\n100000000000000003 in "), 1);
  QDeadlineTimer deadline(10000);
  while (f->Memo1->Caption() != "xy" && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(f->Memo1->Caption(), AnsiString("xy"));  // in the order typed
  EXPECT_TRUE(f->isVisible());
}

}  // namespace
