#include "net/WSocketCloser.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <cerrno>
#include <sys/socket.h>

namespace {

std::atomic<int> gActive{0};

class TBackgroundClose : public QObject {
public:
  TBackgroundClose(TSocket fd, std::string pending, int timeoutSeconds)
      : fd_(fd), data_(std::move(pending)), notifier_(fd, QSocketNotifier::Write, this), timer_(this) {
    ++gActive;
    QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { Pump(); });
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Finish(); });
    // QTimer counts in int milliseconds: a longer time-out is clamped to the longest it can wait.
    timer_.start(std::clamp(timeoutSeconds, 1, std::numeric_limits<int>::max() / 1000) * 1000);
  }
  ~TBackgroundClose() override { --gActive; }

  void Pump() {
    while (pos_ < data_.size()) {
      ssize_t n = WinsockEntries().send(fd_, data_.data() + pos_, data_.size() - pos_, MSG_NOSIGNAL);
      if (n > 0) {
        pos_ += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;  // wait for room
      break;  // the connection is gone: nothing more can be delivered
    }
    Finish();
  }

private:
  void Finish() {
    if (done_) return;
    done_ = true;
    notifier_.setEnabled(false);
    timer_.stop();
    if (pos_ >= data_.size()) {
      WinsockEntries().shutdown(fd_, SHUT_WR);
      WSocketDiscardInput(fd_);
    }
    WinsockEntries().close(fd_);
    deleteLater();
  }

  TSocket fd_;
  std::string data_;
  size_t pos_ = 0;
  bool done_ = false;
  QSocketNotifier notifier_;
  QTimer timer_;
};

}  // namespace

void WSocketDiscardInput(TSocket fd) {
  char junk[16384];
  for (int i = 0; i < 256; ++i) {  // at most 4 MiB: a peer that keeps sending cannot hold us here
    ssize_t n = WinsockEntries().recv(fd, junk, sizeof junk, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
}

namespace {

// The thread that finishes the connections closed on other threads than the program's main one: a
// worker may end right after its Close, and what it leaves must still reach the peer. It runs for
// the rest of the process.
QObject* CloserContext() {
  static QObject* context = [] {
    auto* thread = new QThread;
    thread->setObjectName("socket closer");
    auto* ctx = new QObject;
    ctx->moveToThread(thread);
    thread->start();
    return ctx;
  }();
  return context;
}

bool OnMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && app->thread() == QThread::currentThread();
}

}  // namespace

void WSocketFinishInBackground(TSocket fd, std::string pending, int timeoutSeconds) {
  AsyncSelectForget(fd);  // its notifications belonged to the owner, who has let go
  if (OnMainThread()) {
    auto* c = new TBackgroundClose(fd, std::move(pending), timeoutSeconds);
    c->Pump();
    return;
  }
  ++gActive;  // counted from now, so nobody sees 0 while the work is on its way to the closer
  QMetaObject::invokeMethod(
      CloserContext(),
      [fd, data = std::move(pending), timeoutSeconds]() mutable {
        auto* c = new TBackgroundClose(fd, std::move(data), timeoutSeconds);
        --gActive;
        c->Pump();
      },
      Qt::QueuedConnection);
}

int WSocketBackgroundCloses() { return gActive.load(); }
