// Hidden windows: posting order, dropping after destruction, cross-thread posts and pumps.
#include "platform/Messages.h"

#include "QtMessages.h"
#include "Pump.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

TEST(MessagesTest, PostedMessagesArriveInOrderOnThePump) {
  std::vector<UINT> got;
  HWND w = AllocateHWnd([&](TMessage& m) { got.push_back(m.Msg); });
  for (UINT i = 1; i <= 5; ++i) ASSERT_TRUE(PostMessage(w, WM_USER + i, 0, 0));
  EXPECT_TRUE(got.empty());  // nothing runs until the thread pumps
  ProcessMessages();
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_USER + 5}));
  DeallocateHWnd(w);
}

TEST(MessagesTest, MessagesToADestroyedWindowAreDropped) {
  int calls = 0;
  HWND w = AllocateHWnd([&](TMessage&) { ++calls; });
  PostMessage(w, WM_USER, 0, 0);
  EXPECT_TRUE(DeallocateHWnd(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_FALSE(DeallocateHWnd(w));
  ProcessMessages();
  EXPECT_EQ(calls, 0);
  HWND w2 = AllocateHWnd([](TMessage&) {});
  EXPECT_NE(w, w2);  // handles are never reused
  DeallocateHWnd(w2);
}

TEST(MessagesTest, WindowMayDestroyItselfInsideItsProcedure) {
  HWND w = 0;
  int calls = 0;
  w = AllocateHWnd([&](TMessage&) { ++calls; DeallocateHWnd(w); });
  PostMessage(w, WM_USER, 0, 0);
  PostMessage(w, WM_USER, 0, 0);
  ProcessMessages();
  ProcessMessages();
  EXPECT_EQ(calls, 1);
}

TEST(MessagesTest, SendMessageReturnsResultAndWorkerPostsReachOwnerThread) {
  HWND w = AllocateHWnd([](TMessage& m) { m.Result = static_cast<LRESULT>(m.WParam) * 2; });
  EXPECT_EQ(SendMessage(w, WM_USER, 21, 0), 42);
  std::vector<WPARAM> seen;
  uintptr_t owner = GetCurrentThreadId();
  std::vector<uintptr_t> threads;
  SetWindowProc(w, [&](TMessage& m) { seen.push_back(m.WParam); threads.push_back(GetCurrentThreadId()); });
  std::thread t([w] { for (WPARAM i = 0; i < 100; ++i) PostMessage(w, WM_USER, i, 0); });
  t.join();
  ProcessMessages();
  ASSERT_EQ(seen.size(), 100u);
  for (WPARAM i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  for (auto th : threads) EXPECT_EQ(th, owner);
  DeallocateHWnd(w);
}

TEST(MessagesTest, MessageLoopEndsOnQuit) {
  HWND w = AllocateHWnd([](TMessage& m) { if (m.Msg == WM_USER + 9) PostQuitMessage(3); });
  PostMessage(w, WM_USER + 9, 0, 0);
  EXPECT_EQ(MessageLoop(), 3);
  DeallocateHWnd(w);
}

TEST(MessagesTest, SendFromAWorkerWhileTheOwnerDestroysTheWindow) {
  // The owner destroys its window while a worker keeps sending to it: every send returns (the
  // window's result, or 0 once the window is gone) and none touches the destroyed window.
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> handled{0};
    HWND w = AllocateHWnd([&](TMessage& m) { ++handled; m.Result = 7; });
    std::atomic<bool> done{false};
    std::atomic<int> zeros{0};
    std::thread t([&] {
      for (int i = 0; i < 50; ++i)
        if (SendMessage(w, WM_USER, 0, 0) == 0) ++zeros;
      done = true;
    });
    while (handled < 1 + round % 3) ProcessMessages();
    DeallocateHWnd(w);
    while (!done) ProcessMessages();
    t.join();
    EXPECT_GT(zeros.load(), 0);
  }
}

// A thread the program starts itself (std::thread) gets what it needs the first time it owns a
// window: its messages, timers and waits work as on the main thread, nothing is printed, and what
// the thread was given goes with it when it ends.
TEST(MessagesTest, PlainThreadWaitsForAndDeliversItsMessagesAndTimers) {
  QtMessageCount printed;
  std::atomic<HWND> wnd{0};
  std::atomic<bool> dispatcherGone{false};
  std::vector<UINT> got;
  qint64 wokenAfter = -1;
  int idleWaits = 0;
  bool timerFired = false;
  int loopCode = 0;
  std::thread th([&] {
    HWND w = AllocateHWnd([&](TMessage& m) {
      got.push_back(m.Msg);
      if (m.Msg == WM_USER + 2) PostQuitMessage(5);
    });
    ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
    QObject::connect(QAbstractEventDispatcher::instance(), &QObject::destroyed, [&] { dispatcherGone = true; });
    QElapsedTimer t;
    t.start();
    // Nothing comes: the waits let the time pass (a spinning wait would come back at once).
    while (t.elapsed() < 300) {
      WaitForMessages(100);
      ++idleWaits;
    }
    t.restart();
    wnd = w;
    while (got.empty() && t.elapsed() < 10000) WaitForMessages(10000);  // until the post wakes it
    wokenAfter = t.elapsed();
    QTimer::singleShot(20, [&] { timerFired = true; });
    t.restart();
    while (!timerFired && t.elapsed() < 10000) WaitForMessages(1000);
    loopCode = MessageLoop();  // until the second message asks it to end
    DeallocateHWnd(w);
  });
  QElapsedTimer t;
  t.start();
  while (!wnd && t.elapsed() < 10000) QThread::msleep(5);
  QThread::msleep(50);
  EXPECT_TRUE(PostMessage(wnd, WM_USER + 1, 0, 0));
  QThread::msleep(50);
  EXPECT_TRUE(PostMessage(wnd, WM_USER + 2, 0, 0));
  th.join();
  EXPECT_LE(idleWaits, 10);
  EXPECT_LT(wokenAfter, 5000);
  EXPECT_TRUE(timerFired);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(loopCode, 5);
  EXPECT_TRUE(dispatcherGone);  // the thread's dispatcher ended with it
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// A window handed to such a thread (detached here, attached there) delivers there what waited for
// it, and what is posted while the thread waits wakes it.
TEST(MessagesTest, WindowAttachedOnAPlainThreadDeliversThere) {
  QtMessageCount printed;
  std::vector<WPARAM> seen;
  std::set<uintptr_t> threads;
  HWND w = AllocateHWnd([&](TMessage& m) {
    seen.push_back(m.WParam);
    threads.insert(GetCurrentThreadId());
  });
  ASSERT_TRUE(DetachHWnd(w));
  for (WPARAM i = 0; i < 3; ++i) PostMessage(w, WM_USER, i, 0);
  std::atomic<bool> attached{false};
  uintptr_t id = 0;
  std::thread th([&] {
    id = GetCurrentThreadId();
    EXPECT_TRUE(AttachHWnd(w));
    attached = true;
    QElapsedTimer t;
    t.start();
    while (seen.size() < 4 && t.elapsed() < 10000) WaitForMessages(10000);
    EXPECT_TRUE(DetachHWnd(w));
  });
  while (!attached) QThread::msleep(5);
  QThread::msleep(50);
  PostMessage(w, WM_USER, 3, 0);
  th.join();
  EXPECT_TRUE(AttachHWnd(w));
  EXPECT_EQ(seen, (std::vector<WPARAM>{0, 1, 2, 3}));
  EXPECT_EQ(threads, std::set<uintptr_t>{id});
  DeallocateHWnd(w);
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// A delayed message armed for a window goes with it when the window is handed to another thread (the
// one that armed it having ended) and comes there; one that an ended thread timed for a window
// elsewhere never comes, and cancelling it afterwards, from any thread, prints nothing.
TEST(MessagesTest, DelayedMessagesFollowTheirWindowToAnotherThread) {
  QtMessageCount printed;
  std::vector<WPARAM> got;
  std::set<uintptr_t> threads;
  HWND here = AllocateHWnd([&](TMessage& m) { got.push_back(m.WParam); });
  HWND w = 0;
  TDelayedMessage moved = 0, orphaned = 0;
  std::thread first([&] {
    w = AllocateHWnd([&](TMessage& m) {
      got.push_back(m.WParam);
      threads.insert(GetCurrentThreadId());
    });
    moved = PostMessageAfter(50, w, WM_USER, 1, 0);
    orphaned = PostMessageAfter(50, here, WM_USER, 2, 0);
    EXPECT_TRUE(DetachHWnd(w));
    EXPECT_EQ(DelayedMessagesPending(), 1);  // the one for the window went with it
  });
  first.join();
  uintptr_t id = 0;
  std::thread second([&] {
    id = GetCurrentThreadId();
    EXPECT_TRUE(AttachHWnd(w));
    EXPECT_EQ(DelayedMessagesPending(), 1);
    EXPECT_TRUE(PumpUntil([&] { return !got.empty(); }, 10000));
    EXPECT_EQ(DelayedMessagesPending(), 0);
    EXPECT_TRUE(DetachHWnd(w));
  });
  second.join();
  WaitForMessages(100);
  EXPECT_EQ(got, std::vector<WPARAM>{1});
  EXPECT_EQ(threads, std::set<uintptr_t>{id});
  CancelDelayedMessage(orphaned);
  std::thread([&] { CancelDelayedMessage(moved); }).join();  // spent: nothing happens
  EXPECT_TRUE(DeallocateHWnd(w));
  DeallocateHWnd(here);
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// A window left behind by a thread that has ended is destroyed at once when another thread lets go
// of it: nothing stays queued for a thread that will never run again, and the thread's own data goes.
TEST(MessagesTest, WindowOutlivingItsPlainThreadGoesWhenDestroyedElsewhere) {
  QPointer<QThread> ended;
  HWND w = 0;
  std::thread th([&] {
    ended = QThread::currentThread();
    w = AllocateHWnd([](TMessage&) {});
    PostMessage(w, WM_USER, 0, 0);
  });
  th.join();
  ASSERT_FALSE(ended.isNull());  // held by the window that lives there
  EXPECT_TRUE(DeallocateHWnd(w));
  EXPECT_TRUE(ended.isNull());
}

// Nothing is ever delivered again to a window whose thread has ended: a SendMessage that waits for
// it when the thread ends returns 0, and later posts and sends are refused at once.
TEST(MessagesTest, WindowOfAnEndedThreadTakesNoMoreMessages) {
  std::atomic<HWND> w{0};
  std::thread owner([&] {
    w = AllocateHWnd([](TMessage& m) { m.Result = 7; });
    while (!MessagesWaitFor(w)) QThread::msleep(1);  // a SendMessage waits; the thread ends unpumped
  });
  while (!w) QThread::msleep(1);
  auto waiting = std::make_shared<std::promise<LRESULT>>();
  std::future<LRESULT> result = waiting->get_future();
  HWND target = w;
  std::thread([waiting, target] { waiting->set_value(SendMessage(target, WM_USER, 0, 0)); }).detach();
  owner.join();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "SendMessage never returned";
  EXPECT_EQ(result.get(), 0);
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
  LRESULT fromWorker = -1;
  std::thread([&] { fromWorker = SendMessage(w, WM_USER, 0, 0); }).join();
  EXPECT_EQ(fromWorker, 0);
  EXPECT_TRUE(DeallocateHWnd(w));
}

// A thread waiting in SendMessage handles what is sent to its own windows meanwhile (and only
// that: what is posted waits for a pump), so two threads that send to each other (a window that
// answers with a question to the sender's window) both get their answers.
TEST(MessagesTest, SendersThatSendToEachOtherBothGetTheirAnswers) {
  // Both sides run on threads of their own, so that a wait that never ends fails the test alone.
  struct Shared {
    std::atomic<HWND> asker{0}, answerer{0};
    std::atomic<bool> stop{false};
    std::vector<UINT> askerGot, inTheSend;
    std::promise<LRESULT> answer;
  };
  auto sh = std::make_shared<Shared>();
  std::thread([sh] {
    sh->answerer = AllocateHWnd([sh](TMessage& m) { m.Result = SendMessage(sh->asker, WM_USER + 2, 0, 0) + 1; });
    while (!sh->stop) WaitForMessages(50);
    DeallocateHWnd(sh->answerer);
  }).detach();
  std::thread([sh] {
    sh->asker = AllocateHWnd([sh](TMessage& m) {
      sh->askerGot.push_back(m.Msg);
      m.Result = 10;
    });
    while (!sh->answerer) QThread::msleep(1);
    PostMessage(sh->asker, WM_USER + 1, 0, 0);
    LRESULT r = SendMessage(sh->answerer, WM_USER, 0, 0);
    sh->inTheSend = sh->askerGot;
    ProcessMessages();
    DeallocateHWnd(sh->asker);
    sh->answer.set_value(r);
  }).detach();
  std::future<LRESULT> result = sh->answer.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the two sends wait for each other";
  EXPECT_EQ(result.get(), 11);
  EXPECT_EQ(sh->inTheSend, (std::vector<UINT>{WM_USER + 2}));
  EXPECT_EQ(sh->askerGot, (std::vector<UINT>{WM_USER + 2, WM_USER + 1}));
  sh->stop = true;
}

// A message handed over at once runs before DispatchMessageNow returns, but only in the owning
// thread and when nothing posted to the window still waits (it never overtakes them).
TEST(MessagesTest, DispatchNowOnlyWhenNothingWaitsAndInTheOwnerThread) {
  std::vector<UINT> got;
  HWND w = AllocateHWnd([&](TMessage& m) { got.push_back(m.Msg); });
  EXPECT_TRUE(DispatchMessageNow(w, WM_USER + 1, 0, 0));
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1}));
  PostMessage(w, WM_USER + 2, 0, 0);
  EXPECT_FALSE(DispatchMessageNow(w, WM_USER + 3, 0, 0));
  EXPECT_EQ(got.size(), 1u);
  ProcessMessages();
  EXPECT_TRUE(DispatchMessageNow(w, WM_USER + 4, 0, 0));  // the queue is empty again
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 4}));
  bool fromWorker = true;
  std::thread([&] { fromWorker = DispatchMessageNow(w, WM_USER + 5, 0, 0); }).join();
  EXPECT_FALSE(fromWorker);
  DeallocateHWnd(w);
  EXPECT_FALSE(DispatchMessageNow(w, WM_USER + 6, 0, 0));
  EXPECT_EQ(got.size(), 3u);
}

// A held message waits for its holder; any pass of the thread's loop that starts first (our pumps,
// a direct processEvents, a nested event loop) posts it, so a pump inside a procedure never waits
// on a message that nothing will post.
TEST(MessagesTest, HeldMessagesArePostedByTheNextPassOfTheLoop) {
  std::vector<UINT> got;
  HWND w = AllocateHWnd([&](TMessage& m) { got.push_back(m.Msg); });

  THeldMessage held = HoldMessage(w, WM_USER + 1, 0, 0);
  ASSERT_NE(held, 0u);
  EXPECT_TRUE(TakeBackMessage(held));
  EXPECT_FALSE(TakeBackMessage(held));  // only once
  ProcessMessages();
  EXPECT_TRUE(got.empty());  // taken back: never posted

  using Pump = std::function<void()>;
  const std::vector<std::pair<const char*, Pump>> pumps = {
      {"ProcessMessages", [] { ProcessMessages(); }},
      {"ProcessMessage", [] { ProcessMessage(); }},
      {"WaitForMessages", [] { WaitForMessages(1000); }},
      {"processEvents", [] { QCoreApplication::processEvents(); }},
      {"event loop", [] {
         QEventLoop loop;
         QTimer::singleShot(50, &loop, &QEventLoop::quit);
         loop.exec();
       }},
  };
  for (auto& [name, pump] : pumps) {
    got.clear();
    held = HoldMessage(w, WM_USER + 2, 0, 0);
    ASSERT_NE(held, 0u) << name;
    pump();
    while (got.empty() && ProcessMessage()) {
    }
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 2})) << name;
    EXPECT_FALSE(TakeBackMessage(held)) << name;  // it went the usual way
  }

  // Nothing is held for a window of another thread.
  THeldMessage fromWorker = 1;
  std::thread([&] { fromWorker = HoldMessage(w, WM_USER + 3, 0, 0); }).join();
  EXPECT_EQ(fromWorker, 0u);
  DeallocateHWnd(w);
  held = HoldMessage(w, WM_USER + 4, 0, 0);  // a dead window: nothing comes of it
  ProcessMessages();
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 2}));
}

TEST(MessagesTest, MessagesWaitForTellsWhatIsQueued) {
  HWND w = AllocateHWnd([](TMessage&) {});
  EXPECT_FALSE(MessagesWaitFor(w));
  PostMessage(w, WM_USER, 0, 0);
  EXPECT_TRUE(MessagesWaitFor(w));
  ProcessMessages();
  EXPECT_FALSE(MessagesWaitFor(w));
  DeallocateHWnd(w);
  EXPECT_FALSE(MessagesWaitFor(w));
}

TEST(MessagesTest, DelayedMessagesArriveUnlessCancelledFromAnyThread) {
  std::vector<WPARAM> got;
  HWND w = AllocateHWnd([&](TMessage& m) { got.push_back(m.WParam); });
  TDelayedMessage kept = PostMessageAfter(20, w, WM_USER, 1, 0);
  TDelayedMessage here = PostMessageAfter(20, w, WM_USER, 2, 0);
  TDelayedMessage there = PostMessageAfter(20, w, WM_USER, 3, 0);
  ASSERT_TRUE(kept && here && there);
  EXPECT_EQ(DelayedMessagesPending(), 3);
  CancelDelayedMessage(here);
  EXPECT_EQ(here, 0u);
  std::thread([&] { CancelDelayedMessage(there); }).join();
  EXPECT_EQ(DelayedMessagesPending(), 1);
  QElapsedTimer t;
  t.start();
  while (got.empty() && t.elapsed() < 5000) WaitForMessages(50);
  WaitForMessages(100);  // time for a cancelled one to come, had it not been
  EXPECT_EQ(got, std::vector<WPARAM>{1});
  EXPECT_EQ(DelayedMessagesPending(), 0);
  CancelDelayedMessage(kept);  // spent: nothing happens
  EXPECT_EQ(kept, 0u);
  DeallocateHWnd(w);
}
