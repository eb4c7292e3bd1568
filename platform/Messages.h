// Hidden windows, posted and sent messages, and the message pumps of the calling thread.
#pragma once

#include <cstdint>
#include <functional>

using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using WORD = uint16_t;
using DWORD = uint32_t;
// A window handle: a number that is never reused in the life of the process; 0 is no window.
using HWND = uintptr_t;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;

struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
  WORD LParamLo() const { return static_cast<WORD>(LParam & 0xFFFF); }
  WORD LParamHi() const { return static_cast<WORD>((static_cast<uintptr_t>(LParam) >> 16) & 0xFFFF); }
};

inline LPARAM MakeLParam(WORD lo, WORD hi) { return static_cast<LPARAM>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16)); }

// The window procedure of a hidden window.
using TWndMethod = std::function<void(TMessage& Msg)>;

// Makes sure the calling thread can deliver messages, timers and socket notifications: any thread
// (the main one, a QThread, or one the program started itself) gets an event dispatcher the first
// time it needs one. False when it cannot have one (no application object exists).
bool ThreadCanDeliverMessages();

// Creates a hidden window in the calling thread; its procedure runs there, in posting order.
// The thread is made able to deliver messages (ThreadCanDeliverMessages).
HWND AllocateHWnd(TWndMethod proc);
// Destroys the window; messages still queued for it are dropped. Returns false for an unknown handle.
bool DeallocateHWnd(HWND wnd);
// Moves a window between threads without losing anything queued for it. DetachHWnd (from the
// owning thread) leaves the window with no thread: messages posted to it meanwhile wait.
// AttachHWnd makes the calling thread its owner; everything that waits is then delivered there, in
// posting order. Both return false for an unknown handle or a call from the wrong thread.
bool DetachHWnd(HWND wnd);
bool AttachHWnd(HWND wnd);
// Replaces the procedure of an existing window (false for an unknown handle).
bool SetWindowProc(HWND wnd, TWndMethod proc);
bool IsWindow(HWND wnd);
// The thread that owns the window (an opaque identifier), 0 for an unknown handle.
uintptr_t GetWindowThreadId(HWND wnd);
uintptr_t GetCurrentThreadId();

// Queues a message for the window from any thread; false (and nothing queued) when the window is gone
// or the thread that owns it has ended (what was still queued for it then is dropped).
bool PostMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Hands a message to the window's procedure at once, as if it had been posted and its turn had come:
// only in the thread that owns the window and while nothing posted to the window waits (so it
// overtakes nothing). Returns false, with nothing done, otherwise: the caller posts it then.
bool DispatchMessageNow(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Whether messages posted to the window wait in the queue (one handed over now would overtake them).
bool MessagesWaitFor(HWND wnd);

// Holding back a message that a window's procedure posts to its own window, so that the code that
// called the procedure can hand it over itself once the procedure has returned, with no trip
// through the event queue. Any pass of the thread's event loop that starts first (a pump inside
// the procedure, a nested loop) posts every held message as usual, so nothing waits on a held one.
// HoldMessage returns 0 (holding nothing) when the window does not live in the calling thread or
// the thread has no event loop: the caller posts the message then.
using THeldMessage = unsigned long long;
THeldMessage HoldMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Takes a held message back: true when it was still held (it will not be posted; the caller hands
// it over or posts it), false when it has been posted meanwhile.
bool TakeBackMessage(THeldMessage held);

// A message posted to a window once ms milliseconds have passed, timed by the calling thread's event
// loop. Returns a handle for CancelDelayedMessage, or 0 (nothing will be posted) when the thread
// cannot deliver messages. Cancelling frees the timer at once, from any thread, so a component that
// arms one per operation leaves nothing running once the operation is over. One armed in the
// window's own thread moves with the window (DetachHWnd, AttachHWnd) and comes in the new thread
// when its time is up; one whose thread ends before then never comes.
using TDelayedMessage = unsigned long long;
TDelayedMessage PostMessageAfter(int ms, HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Cancels a delayed message not posted yet (0 or a handle already spent: nothing) and clears the handle.
void CancelDelayedMessage(TDelayedMessage& handle);
// How many delayed messages armed in the calling thread are neither posted nor cancelled.
int DelayedMessagesPending();

// Calls the window's procedure now when it lives in the calling thread; from another thread the
// message is handed to the owner thread and the call waits for its result, handling meanwhile what
// other threads send to the calling thread's own windows (not what is posted to them; that waits
// for a pump), so two threads may send to each other. 0 for an unknown handle
// and for a window whose thread has ended (also when it ends while the call waits).
LRESULT SendMessage(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Message pumps of the calling thread. On a thread that cannot deliver messages (no application
// object) they dispatch nothing: WaitForMessages lets the time pass, MessageLoop returns -1 at once.
// ProcessMessages: runs everything that is pending (posted messages, timers, socket notifications) and returns.
void ProcessMessages();
// ProcessMessage: one pass over what is pending; true when at least one window message was dispatched.
// A quit request seen here is swallowed and returned through *quit.
bool ProcessMessage(bool* quit = nullptr);
// Runs the thread's loop until PostQuitMessage is called on this thread; returns the exit code.
int MessageLoop();
// Asks the calling thread's MessageLoop (or the next ProcessMessage) to stop.
void PostQuitMessage(int exitCode);
// Waits for at most ms milliseconds for something to arrive, then processes it.
void WaitForMessages(int ms);
