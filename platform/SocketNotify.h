// Asynchronous socket notifications as posted window messages, and name look-ups run on worker threads.
#pragma once

#include "platform/Messages.h"

#include <functional>
#include <string>
#include <vector>

// Network event bits carried in the low word of a notification's LParam (error code in the high word).
constexpr long FD_READ = 0x01;
constexpr long FD_WRITE = 0x02;
constexpr long FD_OOB = 0x04;
constexpr long FD_ACCEPT = 0x08;
constexpr long FD_CONNECT = 0x10;
constexpr long FD_CLOSE = 0x20;

// Watches a socket for the events in mask and posts msg to wnd for each one, with WParam =
// AsyncSelectWParam(fd) and LParam = MakeLParam(event, error). The socket is made non-blocking.
// Each event is posted once and then waits to be re-enabled: a receive re-enables FD_READ, an
// accept re-enables FD_ACCEPT, a send that would block (or took only part) enables FD_WRITE;
// FD_CONNECT and FD_CLOSE come once per connection. A mask of 0 stops the notifications.
// Must be called in the thread that owns wnd, which is made able to deliver them; where it cannot
// be (no application object), the call fails with ENOSYS. Returns 0, or -1 with errno set.
int AsyncSelect(int fd, HWND wnd, UINT msg, long mask);
// Tells the watcher what a connect() on fd returned (rc and the errno it left). Returns the
// errno the caller should report: an immediate failure of a watched socket is delivered as
// FD_CONNECT with its error, and the caller sees a connect in progress (EINPROGRESS).
int AsyncSelectConnectStarted(int fd, int rc, int err);
// Re-enables one event (FD_READ after a receive, FD_ACCEPT after an accept, FD_WRITE after a
// send that would block or was short). Cheap when already enabled; any thread.
void AsyncSelectRearm(int fd, long event);
// Tells the watcher that bytes wait on a connected stream socket (the owner saw them after its last
// receive and left them for the next read notification), so that notification needs no probe.
void AsyncSelectDataWaiting(int fd);
// Re-enables one event after ms milliseconds (in the thread that watches the socket), unless the
// socket has been forgotten or selected anew by then.
void AsyncSelectRearmAfter(int fd, long event, int ms);
// Marks a descriptor that accept() returned as connected, so that selecting it watches it for data
// and close even when its peer reset it before it was accepted (it then has no peer name).
void AsyncSelectAccepted(int fd);
// Stops watching fd and forgets it; call before closing the descriptor.
void AsyncSelectForget(int fd);
// The WParam that notifications for the socket's current life carry: the descriptor in the low
// 32 bits and a generation number above, so a message from a closed socket never matches a new
// socket that reuses the descriptor.
WPARAM AsyncSelectWParam(int fd);
// Whether a notification's WParam belongs to the current life of fd.
bool AsyncSelectMatches(int fd, WPARAM wParam);

// Name look-ups on a worker thread. The work returns 0 or an error code and fills the result
// list; when it ends, msg is posted to wnd with WParam = the request handle and LParam =
// MakeLParam(0, error). Handles are never 0. The result is fetched with TakeAsyncLookupResult.
// Called in the thread that owns wnd; 0 with errno set when the look-up cannot start: ENOSYS when
// that thread cannot deliver messages (no application object), ENOMEM when no worker can start.
using TAsyncLookupWork = std::function<int(std::vector<std::string>& result)>;
uintptr_t StartAsyncLookup(HWND wnd, UINT msg, TAsyncLookupWork work);
// Cancels a running look-up (no message follows). False when the handle is unknown or done.
bool CancelAsyncLookup(uintptr_t handle);
// The result of a finished look-up (empty for an unknown handle); the result is forgotten.
std::vector<std::string> TakeAsyncLookupResult(uintptr_t handle);
