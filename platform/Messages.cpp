#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "platform/ThreadObjects.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

const QEvent::Type kMsgEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

class MsgEvent : public QEvent {
public:
  MsgEvent(UINT m, WPARAM w, LPARAM l, QEvent::Type type = kMsgEventType) : QEvent(type), msg(m), wp(w), lp(l) {}
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};

// A message sent from another thread: queued like a posted one; the sender waits until the event
// is gone, whether the window handled it or was destroyed with it still queued.
const QEvent::Type kSentEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// The sender waits on its thread's wake-up, which the end of its message and any message sent to
// its own windows meanwhile release (it handles those while it waits, so that two threads sending
// to each other do not wait for each other for ever).
struct SendState {
  std::shared_ptr<QSemaphore> wake;
  std::atomic<bool> done{false};
  LRESULT result = 0;
};

class SentEvent : public MsgEvent {
public:
  SentEvent(UINT m, WPARAM w, LPARAM l, std::shared_ptr<SendState> s)
      : MsgEvent(m, w, l, kSentEventType), state(std::move(s)) {}
  ~SentEvent() override {
    std::shared_ptr<QSemaphore> wake = state->wake;  // the sender may return as soon as done is set
    state->done = true;
    wake->release();
  }
  std::shared_ptr<SendState> state;
};

thread_local unsigned long long tDispatched = 0;
thread_local bool tQuitRequested = false;
thread_local int tQuitCode = 0;
thread_local QEventLoop* tLoop = nullptr;

class HiddenWindow : public QObject {
public:
  explicit HiddenWindow(TWndMethod p) : proc(std::make_shared<TWndMethod>(std::move(p))) {}
  std::shared_ptr<TWndMethod> proc;
  int depth = 0;
  bool dead = false;
  // Messages posted (or sent from another thread) and not yet handled: while some wait, a message
  // cannot be handed over at once without overtaking them.
  std::atomic<int> waiting{0};

  // Queued: the message was taken from the queue, which is what a pass of ProcessMessage counts.
  LRESULT Dispatch(UINT m, WPARAM w, LPARAM l, bool queued = true) {
    if (dead) return 0;
    auto p = proc;  // the procedure may replace or destroy the window while it runs
    TMessage msg{m, w, l, 0};
    ++depth;
    if (queued) ++tDispatched;
    struct Guard {
      HiddenWindow* self;
      ~Guard() { --self->depth; }
    } g{this};
    if (*p) (*p)(msg);
    return msg.Result;
  }

  bool event(QEvent* e) override {
    if (e->type() == kMsgEventType) {
      auto* me = static_cast<MsgEvent*>(e);
      --waiting;
      Dispatch(me->msg, me->wp, me->lp);
      return true;
    }
    if (e->type() == kSentEventType) {
      auto* se = static_cast<SentEvent*>(e);
      --waiting;
      se->state->result = Dispatch(se->msg, se->wp, se->lp);
      return true;
    }
    return QObject::event(e);
  }
};

struct Registry {
  std::mutex m;
  std::unordered_map<HWND, HiddenWindow*> windows;
  HWND next = 1;
  // The threads waiting in SendMessage, with the wake-up a message sent to them releases.
  std::unordered_map<QThread*, std::shared_ptr<QSemaphore>> sendersWaiting;
};

Registry& Reg() {
  static Registry* r = new Registry;  // lives for the whole process: windows may die at exit
  return *r;
}

HiddenWindow* Find(HWND wnd) {
  auto it = Reg().windows.find(wnd);
  return it == Reg().windows.end() ? nullptr : it->second;
}

// Messages held back in this thread (HoldMessage), and the event loop whose every pass posts them.
struct HeldMessage {
  THeldMessage ticket;
  HWND wnd;
  UINT msg;
  WPARAM wp;
  LPARAM lp;
};
thread_local std::vector<HeldMessage> tHeld;
thread_local THeldMessage tLastTicket = 0;
thread_local QPointer<QAbstractEventDispatcher> tHeldWatcher;

// Whether the thread that owns the window has ended: nothing would ever be delivered there.
// (A detached window has no thread and keeps what is posted to it until one attaches it.)
bool OwnerEnded(const HiddenWindow* w) {
  QThread* t = w->thread();
  return t && t->isFinished();
}

// The delayed messages not posted yet, with their timers. A timer belongs to the thread that armed
// it; one armed for a window in the window's own thread goes with the window when it is detached
// (stopped, with the time it still had) and runs on in the thread that attaches it.
struct DelayedTimer {
  QTimer* timer = nullptr;
  HWND wnd = 0;
  int remaining = 0;  // while it waits, stopped, for its window to be attached
};
struct DelayedRegistry {
  std::mutex m;
  std::unordered_map<TDelayedMessage, DelayedTimer> timers;
  TDelayedMessage last = 0;
};
DelayedRegistry& Delayed() {
  static DelayedRegistry* r = new DelayedRegistry;  // outlives every thread's last cancel
  return *r;
}

// When a thread ends, what is still queued for its windows can never be delivered: it is dropped,
// so that a SendMessage waiting for one of them returns instead of waiting for ever. Windows of an
// ended thread refuse what is posted or sent to them from then on (OwnerEnded). The delayed
// messages it timed could never come either: their timers go with it (from any other thread they
// could not be stopped).
void DropQueuedWhenThreadEnds() {
  thread_local bool watching = false;
  QCoreApplication* app = QCoreApplication::instance();
  if (watching || !app) return;  // without an application object nothing is ever delivered anyway
  watching = true;
  QThread* self = QThread::currentThread();
  // Run in the ending thread; the application object is the context because a connection holds
  // on to its context's thread, and the thread's own object would then never be freed.
  QObject::connect(self, &QThread::finished, app, [self] {
    {
      std::lock_guard<std::mutex> lk(Reg().m);
      for (auto& [h, w] : Reg().windows) {
        if (w->thread() != self) continue;
        QCoreApplication::removePostedEvents(w, kMsgEventType);
        QCoreApplication::removePostedEvents(w, kSentEventType);
        w->waiting = 0;
      }
    }
    std::vector<QTimer*> timers;
    {
      std::lock_guard<std::mutex> lk(Delayed().m);
      for (auto it = Delayed().timers.begin(); it != Delayed().timers.end();) {
        if (it->second.timer->thread() == self) {
          timers.push_back(it->second.timer);
          it = Delayed().timers.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (QTimer* t : timers) delete t;
  }, Qt::DirectConnection);
}

// The delayed messages this thread times for the window leave with it, or (no thread given) are
// taken on by the calling thread, each with the time it still had.
void MoveDelayedMessages(HWND wnd, bool leaving) {
  QThread* self = QThread::currentThread();
  std::lock_guard<std::mutex> lk(Delayed().m);
  for (auto& [id, d] : Delayed().timers) {
    if (d.wnd != wnd || d.timer->thread() != (leaving ? self : nullptr)) continue;
    if (leaving) {
      d.remaining = std::max(0, d.timer->remainingTime());
      d.timer->stop();
      d.timer->moveToThread(nullptr);
    } else {
      d.timer->moveToThread(self);
      d.timer->start(d.remaining);
    }
  }
}

}  // namespace

// Posts whatever is held in this thread: a pass of its event loop is starting.
static void PostHeldMessages() {
  if (tHeld.empty()) return;
  std::vector<HeldMessage> held;
  held.swap(tHeld);
  for (auto& h : held) PostMessage(h.wnd, h.msg, h.wp, h.lp);
}

bool ThreadCanDeliverMessages() {
  QThread* self = QThread::currentThread();
  if (QAbstractEventDispatcher::instance(self)) return true;
  // A thread Qt did not start (the program's own std::thread, say) has no event dispatcher until
  // one is made for it; building an event loop makes the thread's own, which then lives until the
  // thread ends. Without an application object Qt delivers no events at all, so nothing is made.
  if (!QCoreApplication::instance()) return false;
  QEventLoop make;
  return QAbstractEventDispatcher::instance(self) != nullptr;
}

void DeleteThreadObject(QObject* obj) {
  QThread* owner = obj->thread();
  if (!owner || owner == QThread::currentThread() || owner->isFinished())
    delete obj;
  else
    obj->deleteLater();
}

uintptr_t GetCurrentThreadId() { return reinterpret_cast<uintptr_t>(QThread::currentThread()); }

HWND AllocateHWnd(TWndMethod proc) {
  ThreadCanDeliverMessages();
  DropQueuedWhenThreadEnds();
  auto* w = new HiddenWindow(std::move(proc));
  std::lock_guard<std::mutex> lk(Reg().m);
  HWND h = Reg().next++;
  Reg().windows[h] = w;
  return h;
}

bool DeallocateHWnd(HWND wnd) {
  HiddenWindow* w;
  {
    std::lock_guard<std::mutex> lk(Reg().m);
    w = Find(wnd);
    if (!w) return false;
    Reg().windows.erase(wnd);
    w->dead = true;
  }
  // A window destroyed from inside its own procedure goes later, and so does one of another thread
  // that still runs; otherwise it goes at once, and what is queued for it is dropped with it.
  if (w->depth > 0)
    w->deleteLater();
  else
    DeleteThreadObject(w);
  return true;
}

bool DetachHWnd(HWND wnd) {
  HiddenWindow* w;
  {
    std::lock_guard<std::mutex> lk(Reg().m);
    w = Find(wnd);
  }
  if (!w || w->thread() != QThread::currentThread()) return false;
  MoveDelayedMessages(wnd, true);
  w->moveToThread(nullptr);  // what is queued for it stays with it
  return true;
}

bool AttachHWnd(HWND wnd) {
  HiddenWindow* w;
  {
    std::lock_guard<std::mutex> lk(Reg().m);
    w = Find(wnd);
  }
  if (!w) return false;
  if (w->thread()) return w->thread() == QThread::currentThread();
  // The dispatcher first, so that what waits for the window is delivered as soon as it arrives.
  ThreadCanDeliverMessages();
  DropQueuedWhenThreadEnds();
  w->moveToThread(QThread::currentThread());
  MoveDelayedMessages(wnd, false);
  return true;
}

bool SetWindowProc(HWND wnd, TWndMethod proc) {
  std::lock_guard<std::mutex> lk(Reg().m);
  HiddenWindow* w = Find(wnd);
  if (!w) return false;
  w->proc = std::make_shared<TWndMethod>(std::move(proc));
  return true;
}

bool IsWindow(HWND wnd) {
  std::lock_guard<std::mutex> lk(Reg().m);
  return Find(wnd) != nullptr;
}

uintptr_t GetWindowThreadId(HWND wnd) {
  std::lock_guard<std::mutex> lk(Reg().m);
  HiddenWindow* w = Find(wnd);
  return w ? reinterpret_cast<uintptr_t>(w->thread()) : 0;
}

bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lk(Reg().m);
  HiddenWindow* w = Find(wnd);
  if (!w || OwnerEnded(w)) return false;
  ++w->waiting;
  QCoreApplication::postEvent(w, new MsgEvent(msg, wParam, lParam));
  return true;
}

bool DispatchMessageNow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HiddenWindow* w;
  {
    std::lock_guard<std::mutex> lk(Reg().m);
    w = Find(wnd);
    if (!w || w->dead || w->waiting.load() != 0 || w->thread() != QThread::currentThread()) return false;
  }
  // Only this thread deletes the window, and never while its procedure runs (it goes later then).
  // The message never waited in the queue, so a pass that only hands over notifications as they
  // come counts as finding nothing: a loop that pumps until nothing is pending still ends while a
  // peer keeps sending, as it did when every notification was posted first.
  w->Dispatch(msg, wParam, lParam, false);
  return true;
}

bool MessagesWaitFor(HWND wnd) {
  std::lock_guard<std::mutex> lk(Reg().m);
  HiddenWindow* w = Find(wnd);
  return w && w->waiting.load() != 0;
}

THeldMessage HoldMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(QThread::currentThread());
  if (!loop || GetWindowThreadId(wnd) != GetCurrentThreadId()) return 0;
  if (tHeldWatcher != loop) {
    // Every pass of the loop (processEvents, whether it may wait or not) starts with one of these.
    QObject::connect(loop, &QAbstractEventDispatcher::awake, loop, PostHeldMessages, Qt::DirectConnection);
    QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, loop, PostHeldMessages, Qt::DirectConnection);
    tHeldWatcher = loop;
  }
  tHeld.push_back({++tLastTicket, wnd, msg, wParam, lParam});
  return tLastTicket;
}

bool TakeBackMessage(THeldMessage held) {
  for (auto it = tHeld.begin(); it != tHeld.end(); ++it) {
    if (it->ticket != held) continue;
    tHeld.erase(it);
    return true;
  }
  return false;
}

TDelayedMessage PostMessageAfter(int ms, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!ThreadCanDeliverMessages()) return 0;
  DropQueuedWhenThreadEnds();
  auto* timer = new QTimer;
  timer->setSingleShot(true);
  TDelayedMessage id;
  {
    std::lock_guard<std::mutex> lk(Delayed().m);
    id = ++Delayed().last;
    Delayed().timers[id] = DelayedTimer{timer, wnd};
  }
  QObject::connect(timer, &QTimer::timeout, timer, [timer, id, wnd, msg, wParam, lParam] {
    {
      std::lock_guard<std::mutex> lk(Delayed().m);
      auto it = Delayed().timers.find(id);
      if (it == Delayed().timers.end()) return;  // cancelled meanwhile: the canceller deletes it
      Delayed().timers.erase(it);
    }
    PostMessage(wnd, msg, wParam, lParam);
    timer->deleteLater();
  });
  timer->start(std::max(0, ms));
  return id;
}

void CancelDelayedMessage(TDelayedMessage& handle) {
  QTimer* timer = nullptr;
  if (handle) {
    std::lock_guard<std::mutex> lk(Delayed().m);
    auto it = Delayed().timers.find(handle);
    if (it != Delayed().timers.end()) {
      timer = it->second.timer;
      Delayed().timers.erase(it);
    }
  }
  handle = 0;
  if (timer) DeleteThreadObject(timer);
}

int DelayedMessagesPending() {
  QThread* self = QThread::currentThread();
  std::lock_guard<std::mutex> lk(Delayed().m);
  int n = 0;
  for (const auto& [id, d] : Delayed().timers) n += d.timer->thread() == self;
  return n;
}

LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  thread_local std::shared_ptr<QSemaphore> wake;
  thread_local int waits = 0;  // sends waiting in this thread, one inside another
  QThread* self = QThread::currentThread();
  HiddenWindow* w;
  std::shared_ptr<SendState> state;
  {
    std::lock_guard<std::mutex> lk(Reg().m);
    w = Find(wnd);
    if (!w || OwnerEnded(w)) return 0;
    if (w->thread() != self) {
      // Queued while the registry is locked, so the owner cannot destroy the window in between.
      if (!wake) wake = std::make_shared<QSemaphore>();
      state = std::make_shared<SendState>();
      state->wake = wake;
      ++w->waiting;
      QCoreApplication::postEvent(w, new SentEvent(msg, wParam, lParam, state));
      // The owner may be waiting in a send of its own: it handles this one meanwhile.
      if (QThread* owner = w->thread()) {
        auto it = Reg().sendersWaiting.find(owner);
        if (it != Reg().sendersWaiting.end()) it->second->release();
      }
      if (waits++ == 0) Reg().sendersWaiting[self] = wake;
    }
  }
  if (!state) return w->Dispatch(msg, wParam, lParam);
  TScopeExit unregister([self] {
    std::lock_guard<std::mutex> lk(Reg().m);
    if (--waits == 0) Reg().sendersWaiting.erase(self);
  });
  for (;;) {
    // Only messages sent to this thread's windows are handled here; posted ones wait for a pump.
    QCoreApplication::sendPostedEvents(nullptr, kSentEventType);
    if (state->done) break;
    wake->acquire();
  }
  return state->result;
}

void ProcessMessages() {
  PostHeldMessages();
  if (!ThreadCanDeliverMessages()) return;
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ProcessMessage(bool* quit) {
  unsigned long long before = tDispatched;
  if (ThreadCanDeliverMessages()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  if (quit) {
    *quit = tQuitRequested;
    tQuitRequested = false;
  }
  return tDispatched != before;
}

int MessageLoop() {
  if (tQuitRequested) {
    tQuitRequested = false;
    return tQuitCode;
  }
  // Without an application object a loop could only spin: nothing would ever reach it.
  if (!ThreadCanDeliverMessages()) return -1;
  QEventLoop loop;
  QEventLoop* outer = tLoop;
  tLoop = &loop;
  int code = loop.exec();
  tLoop = outer;
  tQuitRequested = false;
  return code;
}

void PostQuitMessage(int exitCode) {
  tQuitCode = exitCode;
  if (tLoop)
    tLoop->exit(exitCode);
  else
    tQuitRequested = true;
}

void WaitForMessages(int ms) {
  if (!ThreadCanDeliverMessages()) {
    // Nothing can arrive: the time passes without spinning.
    if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
    return;
  }
  if (ms <= 0) {
    ProcessMessages();
    return;
  }
  // The timer that ends the wait is made once per thread (a pump that waits for every notice of a
  // busy connection would otherwise make and drop one each time); a wait inside a wait has its own.
  thread_local int depth = 0;
  thread_local std::unique_ptr<QTimer> reused;
  std::unique_ptr<QTimer> own;
  QTimer* t;
  if (depth == 0) {
    if (!reused || reused->thread() != QThread::currentThread()) {
      reused = std::make_unique<QTimer>();
      reused->setSingleShot(true);
    }
    t = reused.get();
  } else {
    own = std::make_unique<QTimer>();
    own->setSingleShot(true);
    t = own.get();
  }
  ++depth;
  TScopeExit done([&] {
    --depth;
    t->stop();
  });
  t->start(ms);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
