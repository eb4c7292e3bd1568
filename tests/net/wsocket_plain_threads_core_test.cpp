// Sockets on threads the program starts itself (std::thread, not QThread): each thread connects to
// a socat echo server and gets every byte back, pumping with the thread's message loop or with its
// waits, several threads at once, with nothing printed; a refused connection is told at once.
#include "NetTestUtil.h"
#include "PeerProcess.h"
#include "QtMessages.h"

#include <set>
#include <QPointer>

#include <memory>
#include <thread>

namespace {

TEST(SocketsOnPlainThreads, EchoOnSeveralThreadsAtOnce) {
  PeerProcess socat("socat", {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr,fork", "PIPE"});
  const int port = socat.PortAfter("listening on");
  ASSERT_GT(port, 0);
  QtMessageCount printed;
  // Both ways a thread pumps: its message loop (ended from an event), and waits in a loop of its own.
  struct Worker {
    bool messageLoop = false;
    std::string sent, got;
    uintptr_t id = 0;
    std::set<uintptr_t> eventThreads;
    WORD connectError = 0xFFFF;
    bool closed = false;
    std::atomic<HWND> stop{0};  // ends the thread's message loop should the session hang
    std::atomic<bool> finished{false};
  };
  Worker workers[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    Worker& w = workers[i];
    w.messageLoop = i % 2 == 0;
    w.sent = RandomBytes(300000 + static_cast<size_t>(i), static_cast<unsigned>(i) + 1);
    threads.emplace_back([&w, port] {
      w.id = GetCurrentThreadId();
      TWSocket s(nullptr);
      s.OnSessionConnected = [&](TObject*, WORD e) {
        w.eventThreads.insert(GetCurrentThreadId());
        w.connectError = e;
        if (e == 0) s.Send(w.sent.data(), static_cast<int>(w.sent.size()));
      };
      s.OnDataAvailable = [&](TObject*, WORD) {
        w.eventThreads.insert(GetCurrentThreadId());
        char buf[8192];
        int n;
        while ((n = s.Receive(buf, sizeof buf)) > 0) w.got.append(buf, static_cast<size_t>(n));
        if (w.got.size() >= w.sent.size()) s.CloseDelayed();
      };
      s.OnSessionClosed = [&](TObject*, WORD) {
        w.eventThreads.insert(GetCurrentThreadId());
        w.closed = true;
        if (w.messageLoop) PostQuitMessage(0);
      };
      ConnectTo(s, port);
      if (w.messageLoop) {
        HWND stop = AllocateHWnd([](TMessage&) { PostQuitMessage(1); });
        w.stop = stop;
        s.MessageLoop();
        DeallocateHWnd(stop);
      } else {
        QElapsedTimer t;
        t.start();
        while (!w.closed && t.elapsed() < 30000) WaitForMessages(100);
      }
      s.Abort();
      w.finished = true;
    });
  }
  QElapsedTimer t;
  t.start();
  auto allFinished = [&] {
    for (Worker& w : workers)
      if (!w.finished) return false;
    return true;
  };
  while (!allFinished() && t.elapsed() < 30000) QThread::msleep(20);
  for (Worker& w : workers)
    if (w.stop) PostMessage(w.stop, WM_USER, 0, 0);
  for (auto& th : threads) th.join();
  for (Worker& w : workers) {
    SCOPED_TRACE(w.messageLoop ? "message loop" : "waits");
    EXPECT_EQ(w.connectError, 0);
    EXPECT_TRUE(w.closed);
    EXPECT_EQ(w.got.size(), w.sent.size());
    EXPECT_TRUE(w.got == w.sent);
    ASSERT_EQ(w.eventThreads.size(), 1u);
    EXPECT_EQ(*w.eventThreads.begin(), w.id);
  }
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

TEST(SocketsOnPlainThreads, RefusedConnectIsToldAtOnce) {
  const int refused = FreeTcpPort();
  QtMessageCount printed;
  WORD error = 0;
  qint64 ms = -1;
  std::thread th([&] {
    TWSocket s(nullptr);
    bool told = false;
    s.OnSessionConnected = [&](TObject*, WORD e) {
      error = e;
      told = true;
    };
    QElapsedTimer t;
    t.start();
    ConnectTo(s, refused);
    while (!told && t.elapsed() < 20000) WaitForMessages(100);
    if (told) ms = t.elapsed();
  });
  th.join();
  EXPECT_EQ(error, WSAECONNREFUSED);
  EXPECT_GE(ms, 0);
  EXPECT_LT(ms, 5000);
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// A connected socket whose thread has ended, destroyed by another thread: what it held in the
// ended thread (its window and the watch on its descriptor) goes with it, and so does the thread's data.
TEST(SocketsOnPlainThreads, SocketOutlivingItsThreadGoesWhenDestroyedElsewhere) {
  PeerProcess socat("socat", {"-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr", "PIPE"});
  const int port = socat.PortAfter("listening on");
  ASSERT_GT(port, 0);
  std::unique_ptr<TWSocket> s;
  QPointer<QThread> ended;
  bool connected = false;
  std::thread th([&] {
    ended = QThread::currentThread();
    s = std::make_unique<TWSocket>(nullptr);
    s->OnSessionConnected = [&](TObject*, WORD e) { connected = e == 0; };
    ConnectTo(*s, port);
    QElapsedTimer t;
    t.start();
    while (!connected && t.elapsed() < 20000) WaitForMessages(100);
  });
  th.join();
  ASSERT_TRUE(connected);
  ASSERT_FALSE(ended.isNull());
  s->OnSessionConnected = nullptr;
  s.reset();
  EXPECT_TRUE(ended.isNull());
}

}  // namespace
