#include "net/WSocketCloser.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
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
    timer_.start(std::max(1, timeoutSeconds) * 1000);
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

void WSocketFinishInBackground(TSocket fd, std::string pending, int timeoutSeconds) {
  AsyncSelectForget(fd);  // its notifications belonged to the owner, who has let go
  auto* c = new TBackgroundClose(fd, std::move(pending), timeoutSeconds);
  c->Pump();
}

int WSocketBackgroundCloses() { return gActive.load(); }
