// Hidden windows: posting order, dropping after destruction, cross-thread posts and pumps.
#include "platform/Messages.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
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
