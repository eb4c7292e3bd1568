// Bulk receiving: while a stream brings data fast, the kernel announces it in large pieces.
#include "net/WSocketCore.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>

namespace {

// A stream counts as bulk once it has brought this much within one rate window (100 MB/s).
constexpr unsigned long long kBulkBytes = 1 << 20;
constexpr long long kRateWindowNs = 10'000'000;
// The mark: data is announced once this much waits. At most a quarter of the receive buffer, so
// that the kernel neither grows the buffer nor narrows the window for it; below the floor it is
// not worth raising.
constexpr int kLowWater = 256 * 1024;
constexpr int kLowWaterFloor = 32 * 1024;
constexpr int kTickMs = 2;

long long SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TCustomWSocket::NoteReceivePass() {
  if (FBulkRead || FType != SOCK_STREAM || FHSocket == INVALID_SOCKET || FState != wsConnected || FPaused ||
      FDetached)
    return;
  const long long now = SteadyNs();
  if (FBulkWindowStartNs == 0 || now - FBulkWindowStartNs > kRateWindowNs) {
    FBulkWindowStartNs = now;
    FBulkWindowConsumed = FConsumed;
    return;
  }
  if (FConsumed - FBulkWindowConsumed < kBulkBytes) return;
  int rcvBuf = 0, len = sizeof rcvBuf;
  if (WSocket_getsockopt(FHSocket, WS_SOL_SOCKET, WS_SO_RCVBUF, &rcvBuf, &len) != 0) return;
  const int mark = std::min(kLowWater, rcvBuf / 4);
  if (mark < kLowWaterFloor) return;
  // A blocking receive would wait for the whole mark: only a non-blocking descriptor gets it.
  const int flags = ::fcntl(FHSocket, F_GETFL);
  if (flags < 0 || !(flags & O_NONBLOCK)) return;
  if (WSocket_setsockopt(FHSocket, WS_SOL_SOCKET, WS_SO_RCVLOWAT, &mark, sizeof mark) != 0) return;
  FBulkRead = true;
  FBulkTickConsumed = FConsumed;
  FBulkTick = PostMessageAfter(kTickMs, FWindowHandle, WM_BULK_READ_TICK, ++FBulkTickSerial, 0);
  if (!FBulkTick) EndBulkRead(true);  // without the tick a last small piece could wait for ever
}

void TCustomWSocket::WMBulkReadTick(TMessage& Msg) {
  if (!FBulkRead || Msg.WParam != FBulkTickSerial) return;
  FBulkTick = 0;  // this one has fired
  if (FHSocket != INVALID_SOCKET && !FPaused && FConsumed != FBulkTickConsumed) {
    FBulkTickConsumed = FConsumed;
    FBulkTick = PostMessageAfter(kTickMs, FWindowHandle, WM_BULK_READ_TICK, ++FBulkTickSerial, 0);
    if (FBulkTick) return;
  }
  // A tick without a receive: the stream slowed, paused or ends with a piece under the mark.
  // Lowering the mark makes the kernel announce what waits at once.
  EndBulkRead(true);
}

void TCustomWSocket::EndBulkRead(bool Restore) {
  ++FBulkTickSerial;
  CancelDelayedMessage(FBulkTick);
  FBulkWindowStartNs = 0;  // a new bulk proves itself again
  if (!FBulkRead) return;
  FBulkRead = false;
  if (!Restore || FHSocket == INVALID_SOCKET) return;
  const int one = 1;
  WSocket_setsockopt(FHSocket, WS_SOL_SOCKET, WS_SO_RCVLOWAT, &one, sizeof one);
}
