#include "platform/SocketNotify.h"
#include "platform/ThreadObjects.h"
#include "platform/Winsock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

enum class Phase { Fresh, Connecting, Connected, Listening, Datagram, Closed };

// One watched socket. The notifiers live in the thread that selected; the flags are guarded by
// the registry lock.
struct Watch {
  int fd = -1;
  HWND wnd = 0;
  UINT msg = 0;
  long mask = 0;
  uint32_t generation = 0;
  Phase phase = Phase::Fresh;
  bool stream = true;
  QSocketNotifier* reader = nullptr;
  QSocketNotifier* writer = nullptr;
  int closeError = -1;   // the error FD_CLOSE carried, -1 before (posted again when selected anew)
  bool writeOwed = false;  // an FD_WRITE is due: after connecting, and after a send that found no room
  // What is wanted (read/accept, write/connect), and what the notifiers are set to. While a
  // notification is being handled in the watching thread, a notifier that is no longer wanted is
  // left on: most handlers want it again before they return (a receive re-enables reading), and
  // one that does not is switched off when the handler returns, or when it fires meanwhile.
  bool readWanted = false;
  bool writeWanted = false;
  bool readOn = false;
  bool writeOn = false;
  int handling = 0;  // notifications of this socket being handled at once in the watching thread
  // Bytes are known to wait (the owner found more than it took in one notification): the next
  // read notification needs no probe to tell data from a close.
  bool dataWaiting = false;
};

std::mutex gMutex;
std::map<int, std::unique_ptr<Watch>> gWatches;
std::atomic<uint32_t> gGeneration{0};

WPARAM MakeWParam(const Watch& w) {
  return static_cast<WPARAM>(static_cast<uint32_t>(w.fd)) | (static_cast<WPARAM>(w.generation) << 32);
}

// Room to send is still told once the peer has ended its data (a half close: it may go on
// reading); only a connection that failed or was reset has nothing more to send on.
bool CanStillSend(const Watch& w) {
  return w.phase == Phase::Connected || w.phase == Phase::Datagram ||
         (w.phase == Phase::Closed && w.stream && w.closeError == 0);
}

void Post(const Watch& w, long event, int error) {
  if (!(w.mask & event)) return;
  PostMessage(w.wnd, w.msg, MakeWParam(w), MakeLParam(static_cast<WORD>(event), static_cast<WORD>(error)));
}

// Sets a notifier's state from any thread.
void SetNotifier(QSocketNotifier* n, bool on) {
  if (!n) return;
  if (n->thread() == QThread::currentThread()) {
    n->setEnabled(on);
  } else {
    QPointer<QSocketNotifier> p(n);
    QMetaObject::invokeMethod(n, [p, on] { if (p) p->setEnabled(on); }, Qt::QueuedConnection);
  }
}

// Brings the notifiers in line with what is wanted (a notifier no longer wanted stays on while a
// notification is being handled).
void SyncNotifiers(Watch& w) {
  bool read = w.readWanted || (w.readOn && w.handling > 0);
  bool write = w.writeWanted || (w.writeOn && w.handling > 0);
  if (w.readOn != read) {
    w.readOn = read;
    SetNotifier(w.reader, read);
  }
  if (w.writeOn != write) {
    w.writeOn = write;
    SetNotifier(w.writer, write);
  }
}

void ApplyRead(Watch& w, bool on) {
  w.readWanted = on;
  SyncNotifiers(w);
}
void ApplyWrite(Watch& w, bool on) {
  w.writeWanted = on;
  SyncNotifiers(w);
}

void DestroyNotifiers(Watch& w) {
  for (QSocketNotifier* n : {w.reader, w.writer}) {
    if (!n) continue;
    n->disconnect();
    if (n->thread() == QThread::currentThread()) {
      n->setEnabled(false);
      // A notifier whose notification is being handled goes once its signal has returned.
      if (w.handling > 0) {
        n->deleteLater();
        continue;
      }
    }
    DeleteThreadObject(n);  // notifiers are owned by their thread, while it runs
  }
  w.reader = w.writer = nullptr;
  w.readOn = w.writeOn = false;
  w.readWanted = w.writeWanted = false;
  w.dataWaiting = false;
}

void OnReadable(int fd);
void OnWritable(int fd);

// A notifier made for a descriptor starts enabled, and registering it and taking it back each change
// the event loop's poll set and wake the loop (two system calls apiece): the notifiers are made
// without one, off, and given the descriptor afterwards, so that only what is wanted is registered.
QSocketNotifier* MakeNotifier(int fd, QSocketNotifier::Type type) {
  auto* n = new QSocketNotifier(type);
  n->setSocket(static_cast<qintptr>(fd));
  return n;
}

void CreateNotifiers(Watch& w) {
  int fd = w.fd;
  w.reader = MakeNotifier(fd, QSocketNotifier::Read);
  QObject::connect(w.reader, &QSocketNotifier::activated, [fd] { OnReadable(fd); });
  w.writer = MakeNotifier(fd, QSocketNotifier::Write);
  QObject::connect(w.writer, &QSocketNotifier::activated, [fd] { OnWritable(fd); });
  w.readOn = w.writeOn = false;
  w.readWanted = w.writeWanted = false;
}

// Watches a connected (or datagram) socket: data always, writing only while an FD_WRITE is owed.
void WatchConnected(Watch& w) {
  ApplyRead(w, (w.mask & (FD_READ | FD_CLOSE)) != 0);
  ApplyWrite(w, w.writeOwed && (w.mask & FD_WRITE) != 0);
}

// After the connection is up: watch for data, and report the first chance to write.
void EnterConnected(Watch& w) {
  w.phase = Phase::Connected;
  w.writeOwed = true;
  WatchConnected(w);
}

// A notification to tell once the registry lock is released. While it is made and told, the
// socket counts as handling a notification (its notifiers are not switched off and on meanwhile).
struct Tell {
  HWND wnd = 0;
  UINT msg = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  int fd = -1;
  uint32_t generation = 0;
  bool any = false;
};

void Begin(Tell& t, Watch& w) {
  t.fd = w.fd;
  t.generation = w.generation;
  ++w.handling;
}

// Each notification tells at most one event.
void Add(Tell& t, Watch& w, long event, int error) {
  if (!(w.mask & event)) return;
  t.wnd = w.wnd;
  t.msg = w.msg;
  t.wParam = MakeWParam(w);
  t.lParam = MakeLParam(static_cast<WORD>(event), static_cast<WORD>(error));
  t.any = true;
}

// Tells a notification the watching thread noticed. When the window lives in this thread and
// nothing posted to it waits, its procedure is called at once (the same order as posting, without
// the trip through the event queue); otherwise the notification is posted.
void Deliver(Tell& t) {
  if (t.any && !DispatchMessageNow(t.wnd, t.msg, t.wParam, t.lParam)) PostMessage(t.wnd, t.msg, t.wParam, t.lParam);
  std::lock_guard<std::mutex> lk(gMutex);
  auto it = gWatches.find(t.fd);
  if (it == gWatches.end() || it->second->generation != t.generation) return;  // closed meanwhile
  Watch& w = *it->second;
  if (w.handling > 0) --w.handling;
  SyncNotifiers(w);
}

void OnReadable(int fd) {
  Tell tell;
  {
    std::lock_guard<std::mutex> lk(gMutex);
    auto it = gWatches.find(fd);
    if (it == gWatches.end()) return;
    Watch& w = *it->second;
    if (!w.readWanted) {  // left on while a notification was handled, and not wanted since
      w.readOn = false;
      SetNotifier(w.reader, false);
      return;
    }
    Begin(tell, w);
    switch (w.phase) {
      case Phase::Listening:
        ApplyRead(w, false);  // until the next accept
        Add(tell, w, FD_ACCEPT, 0);
        break;
      case Phase::Datagram:
        ApplyRead(w, false);  // until the next receive
        Add(tell, w, FD_READ, 0);
        break;
      case Phase::Connected: {
        ssize_t n = 1;
        int err = 0;
        if (!w.dataWaiting) {
          char c;
          n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
          err = errno;
        }
        w.dataWaiting = false;
        if (n > 0) {
          ApplyRead(w, false);  // until the next receive
          Add(tell, w, FD_READ, 0);
        } else if (n == 0) {
          ApplyRead(w, false);
          w.phase = Phase::Closed;
          w.closeError = 0;
          Add(tell, w, FD_CLOSE, 0);
        } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
          int code = ErrnoToWinsock(err);
          ApplyRead(w, false);
          ApplyWrite(w, false);
          w.phase = Phase::Closed;
          w.closeError = code;
          Add(tell, w, FD_CLOSE, code);
        }
        break;
      }
      default:
        ApplyRead(w, false);
        break;
    }
  }
  Deliver(tell);
}

void OnWritable(int fd) {
  Tell tell;
  {
    std::lock_guard<std::mutex> lk(gMutex);
    auto it = gWatches.find(fd);
    if (it == gWatches.end()) return;
    Watch& w = *it->second;
    if (!w.writeWanted) {
      w.writeOn = false;
      SetNotifier(w.writer, false);
      return;
    }
    Begin(tell, w);
    ApplyWrite(w, false);
    if (w.phase == Phase::Connecting) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0) {
        Add(tell, w, FD_CONNECT, 0);
        EnterConnected(w);
      } else {
        w.phase = Phase::Closed;
        ApplyRead(w, false);
        Add(tell, w, FD_CONNECT, ErrnoToWinsock(err));
      }
    } else if (CanStillSend(w)) {
      w.writeOwed = false;
      Add(tell, w, FD_WRITE, 0);
    }
  }
  Deliver(tell);
}

}  // namespace

int AsyncSelect(int fd, HWND wnd, UINT msg, long mask) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (mask != 0 && wnd != 0 && !ThreadCanDeliverMessages()) {
    errno = ENOSYS;  // no notification could ever be delivered: refused now, not waited for
    return -1;
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl < 0) return -1;
  if (!(fl & O_NONBLOCK) && ::fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) return -1;

  std::lock_guard<std::mutex> lk(gMutex);
  auto& slot = gWatches[fd];
  if (!slot) {
    slot = std::make_unique<Watch>();
    slot->fd = fd;
    slot->generation = ++gGeneration;
  }
  Watch& w = *slot;
  DestroyNotifiers(w);
  w.wnd = wnd;
  w.msg = msg;
  w.mask = mask;
  if (mask == 0 || wnd == 0) return 0;

  int type = 0;
  socklen_t len = sizeof type;
  ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
  w.stream = (type == SOCK_STREAM);
  int acc = 0;
  len = sizeof acc;
  sockaddr_storage peer{};
  socklen_t plen = sizeof peer;
  Phase before = w.phase;
  if (w.phase != Phase::Closed && w.phase != Phase::Connecting) {
    if (!w.stream)
      w.phase = Phase::Datagram;
    else if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &acc, &len) == 0 && acc)
      w.phase = Phase::Listening;
    else if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
      w.phase = Phase::Connected;
  }
  // The first FD_WRITE is owed once, when the socket is first seen connected (or as a datagram
  // socket); selecting again later does not owe another.
  if (w.phase != before && (w.phase == Phase::Connected || w.phase == Phase::Datagram)) w.writeOwed = true;
  CreateNotifiers(w);
  switch (w.phase) {
    case Phase::Listening: ApplyRead(w, (mask & FD_ACCEPT) != 0); break;
    case Phase::Datagram:
    case Phase::Connected: WatchConnected(w); break;
    case Phase::Connecting: ApplyWrite(w, true); break;
    case Phase::Closed:
      // A close seen while notifications were off (a paused socket) is told again.
      if (w.stream && w.closeError >= 0) Post(w, FD_CLOSE, w.closeError);
      ApplyWrite(w, w.writeOwed && CanStillSend(w) && (w.mask & FD_WRITE) != 0);
      break;
    default: break;  // a stream socket not connected yet: nothing to watch until connect()
  }
  return 0;
}

int AsyncSelectConnectStarted(int fd, int rc, int err) {
  std::lock_guard<std::mutex> lk(gMutex);
  auto it = gWatches.find(fd);
  if (it == gWatches.end()) return rc == 0 ? 0 : err;
  Watch& w = *it->second;
  if (!w.stream) return rc == 0 ? 0 : err;
  if (rc == 0) {
    Post(w, FD_CONNECT, 0);
    if (w.reader) {
      EnterConnected(w);
    } else {
      w.phase = Phase::Connected;
      w.writeOwed = true;
    }
    return 0;
  }
  if (err == EINPROGRESS || err == EAGAIN || err == EINTR) {
    w.phase = Phase::Connecting;
    ApplyWrite(w, w.writer != nullptr);
    return EINPROGRESS;
  }
  if (err == EBADF || err == ENOTSOCK || err == EINVAL || err == EISCONN || err == EALREADY ||
      err == EAFNOSUPPORT || err == EFAULT)
    return err;  // a misuse, not a connection outcome: reported by the call itself
  w.phase = Phase::Closed;
  Post(w, FD_CONNECT, ErrnoToWinsock(err));
  return EINPROGRESS;
}

void AsyncSelectRearm(int fd, long event) {
  std::lock_guard<std::mutex> lk(gMutex);
  auto it = gWatches.find(fd);
  if (it == gWatches.end()) return;
  Watch& w = *it->second;
  if (event == FD_WRITE) w.writeOwed = true;  // remembered while paused too
  if (!w.reader) return;  // not selected (or paused): re-armed when selected again
  if (event == FD_WRITE) {
    if (CanStillSend(w) && (w.mask & FD_WRITE)) ApplyWrite(w, true);
  } else if (event == FD_ACCEPT) {
    if (w.phase == Phase::Listening && (w.mask & FD_ACCEPT)) ApplyRead(w, true);
  } else if (event == FD_READ) {
    w.dataWaiting = false;  // what was known before this receive is old news
    if ((w.phase == Phase::Connected || w.phase == Phase::Datagram) && (w.mask & (FD_READ | FD_CLOSE)))
      ApplyRead(w, true);
  }
}

void AsyncSelectDataWaiting(int fd) {
  std::lock_guard<std::mutex> lk(gMutex);
  auto it = gWatches.find(fd);
  if (it == gWatches.end()) return;
  Watch& w = *it->second;
  if (w.phase == Phase::Connected && w.readWanted) w.dataWaiting = true;
}

void AsyncSelectRearmAfter(int fd, long event, int ms) {
  std::lock_guard<std::mutex> lk(gMutex);
  auto it = gWatches.find(fd);
  if (it == gWatches.end() || !it->second->reader) return;
  QObject* context = it->second->reader;  // lives in the watching thread; the timer goes with it
  auto rearm = [fd, event] { AsyncSelectRearm(fd, event); };
  if (context->thread() == QThread::currentThread())
    QTimer::singleShot(ms, context, rearm);
  else
    QMetaObject::invokeMethod(context, [context, ms, rearm] { QTimer::singleShot(ms, context, rearm); },
                              Qt::QueuedConnection);
}

void AsyncSelectAccepted(int fd) {
  std::lock_guard<std::mutex> lk(gMutex);
  auto& slot = gWatches[fd];
  if (slot) DestroyNotifiers(*slot);  // a stale watch of an earlier descriptor with this number
  slot = std::make_unique<Watch>();
  slot->fd = fd;
  slot->generation = ++gGeneration;
  slot->phase = Phase::Connected;
  slot->writeOwed = true;
}

void AsyncSelectForget(int fd) {
  std::unique_ptr<Watch> w;
  {
    std::lock_guard<std::mutex> lk(gMutex);
    auto it = gWatches.find(fd);
    if (it == gWatches.end()) return;
    w = std::move(it->second);
    gWatches.erase(it);
    DestroyNotifiers(*w);
  }
}

WPARAM AsyncSelectWParam(int fd) {
  std::lock_guard<std::mutex> lk(gMutex);
  auto it = gWatches.find(fd);
  if (it == gWatches.end()) return static_cast<WPARAM>(static_cast<uint32_t>(fd));
  return MakeWParam(*it->second);
}

bool AsyncSelectMatches(int fd, WPARAM wParam) {
  if (fd < 0) return false;
  return AsyncSelectWParam(fd) == wParam;
}

// ---- name look-ups --------------------------------------------------------------------------

namespace {

struct Lookup {
  HWND wnd = 0;
  UINT msg = 0;
  std::atomic<bool> cancelled{false};
  bool done = false;
  std::vector<std::string> result;
};

std::mutex gLookupMutex;
std::map<uintptr_t, std::shared_ptr<Lookup>> gLookups;
uintptr_t gNextLookup = 1;

}  // namespace

uintptr_t StartAsyncLookup(HWND wnd, UINT msg, TAsyncLookupWork work) {
  if (!ThreadCanDeliverMessages()) {
    errno = ENOSYS;  // the result could never be delivered
    return 0;
  }
  auto job = std::make_shared<Lookup>();
  job->wnd = wnd;
  job->msg = msg;
  uintptr_t handle;
  {
    std::lock_guard<std::mutex> lk(gLookupMutex);
    handle = gNextLookup++;
    gLookups[handle] = job;
  }
  try {
    std::thread([job, handle, work = std::move(work)] {
      std::vector<std::string> out;
      int err = work ? work(out) : 0;
      {
        std::lock_guard<std::mutex> lk(gLookupMutex);
        if (job->cancelled) return;
        job->result = std::move(out);
        job->done = true;
      }
      if (!PostMessage(job->wnd, job->msg, handle, MakeLParam(0, static_cast<WORD>(err)))) {
        std::lock_guard<std::mutex> lk(gLookupMutex);
        gLookups.erase(handle);  // nobody is left to take the result
      }
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lk(gLookupMutex);
    gLookups.erase(handle);
    errno = ENOMEM;
    return 0;
  }
  return handle;
}

bool CancelAsyncLookup(uintptr_t handle) {
  std::lock_guard<std::mutex> lk(gLookupMutex);
  auto it = gLookups.find(handle);
  if (it == gLookups.end()) return false;
  it->second->cancelled = true;  // a finished one's message, if still queued, then matches nothing
  gLookups.erase(it);
  return true;
}

std::vector<std::string> TakeAsyncLookupResult(uintptr_t handle) {
  std::lock_guard<std::mutex> lk(gLookupMutex);
  auto it = gLookups.find(handle);
  if (it == gLookups.end()) return {};
  auto r = std::move(it->second->result);
  gLookups.erase(it);
  return r;
}
