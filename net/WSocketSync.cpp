// The blocking helpers of the socket chain: waits that pump messages, and reading one line.
#include "net/WSocket.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>

int64_t WSocketSteadyClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TWSocketSyncClock& WSocketSyncClock() {
  static TWSocketSyncClock clock = &WSocketSteadyClockMs;
  return clock;
}

int TCustomSyncWSocket::Synchronize(const TWSocketSyncNextProc& Proc, bool& DoneFlag) {
  DoneFlag = false;
  if (Proc) {
    const std::shared_ptr<bool> alive = FAlive;
    Proc();
    if (!*alive) return WSocketSyncTimedOut;
  }
  return WaitUntilReady(DoneFlag);
}

int TCustomSyncWSocket::WaitUntilReady(bool& DoneFlag) {
  // The flag may belong to the socket: once the socket is gone it is not looked at again.
  const std::shared_ptr<bool> alive = FAlive;
  const int timeout = FTimeout;
  FTimeStop = WSocketSyncClock()() + timeout;
  const int64_t stop = FTimeStop;
  while (!DoneFlag) {
    if (timeout > 0 && WSocketSyncClock()() > stop) return WSocketSyncTimedOut;
    if (QCoreApplication::closingDown() || FTerminated) return WSocketSyncTimedOut;
    MessagePump();
    if (!*alive) return WSocketSyncTimedOut;
    if (DoneFlag) break;
    if (FTerminated) continue;
    // Nothing to do until a message arrives: sleep until one does (or the time-out is near).
    int64_t ms = 100;
    if (timeout > 0) ms = std::clamp<int64_t>(stop - WSocketSyncClock()() + 1, 1, 100);
    WaitForMessages(static_cast<int>(ms));
    if (!*alive) return WSocketSyncTimedOut;
  }
  return 0;
}

void TCustomSyncWSocket::ReadLine(int Timeout, AnsiString& Buffer) {
  Buffer = AnsiString();
  if (FState != wsConnected) {
    RaiseException("ReadLine failed: not connected");
    return;
  }
  long long ms = Timeout == 0 ? 60000LL : Timeout < 0 ? -static_cast<long long>(Timeout) : Timeout * 1000LL;
  // The wait runs on this call's time-out; the socket's own (SyncTimeout) is put back afterwards.
  const int savedTimeout = FTimeout;
  FTimeout = static_cast<int>(std::min<long long>(ms, 0x7FFFFFFF));
  FLineReceivedFlag = false;

  // The application's handler may be the one running (ReadLine inside OnDataAvailable): it is moved
  // aside, not copied and then overwritten, which would destroy it under its own feet.
  TReadLineWait wait{&Buffer, false, FReadLineWait, std::move(OnDataAvailable), FLineMode};
  FReadLineWait = &wait;
  const bool savedMode = wait.SavedMode;
  // The handler fills the innermost ReadLine that has no line yet; a ReadLine that has its line
  // leaves further lines where they are.
  OnDataAvailable = [this](TObject*, WORD) {
    TReadLineWait* w = FReadLineWait;
    if (!w || w->Done) return;
    const int n = FLineLength;
    if (n > 0) {
      std::string line(static_cast<size_t>(n), '\0');
      int got = Receive(line.data(), n);
      if (got > 0) {
        line.resize(static_cast<size_t>(got));
        *w->Buffer = AnsiString(std::move(line));
      }
    }
    w->Done = true;
  };
  const bool changed = !FLineMode;
  SetLineMode(true);
  // Lines already held are looked at without waiting for more data.
  if (!changed && FRcvdCnt > 0) PostMessage(FWindowHandle, WM_TRIGGER_DATA_AVAILABLE, 0, 0);

  const std::shared_ptr<bool> alive = FAlive;
  int rc = WSocketSyncTimedOut;
  try {
    // The peer's close is being handled (a handler of the lines it brought, or OnSessionClosed,
    // reads on): on a plain connection nothing more can come, so what is held or still in the
    // network is looked at now rather than waited on until the time-out.
    const bool closing = FCloseInvoked || FSelectMessage == FD_CLOSE;
    // A line is out and not taken yet (a handler reads its own line with ReadLine): it is the next
    // line of the stream, and no other can be handed out before it, so it is the one read.
    if (FLineMode && FLineLength > 0) OnDataAvailable(this, 0);
    if (closing && !wait.Done) TriggerDataAvailable(0);
    if (!*alive || wait.Done || (closing && !SslEnable()))
      rc = wait.Done ? 0 : WSocketSyncTimedOut;
    else
      rc = Synchronize(nullptr, wait.Done);
  } catch (...) {
    if (*alive) {
      FReadLineWait = wait.Outer;
      OnDataAvailable = std::move(wait.SavedHandler);
      FTimeout = savedTimeout;
      SetLineMode(savedMode);
    }
    throw;
  }
  if (!*alive) return;  // the socket was destroyed during the wait
  FReadLineWait = wait.Outer;
  OnDataAvailable = std::move(wait.SavedHandler);
  FTimeout = savedTimeout;
  SetLineMode(savedMode);
  if (rc == WSocketSyncTimedOut && !wait.Done && FRcvdCnt > 0) {
    // The partial line gathered so far.
    Buffer = AnsiString(std::string(FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(FRcvdCnt)));
    ConsumeHeld(FRcvdCnt);
    FLineLength = 0;
  } else if (FRcvdCnt > 0 && FLineMode) {
    // Lines that came with this one go to the application's own handler.
    PostMessage(FWindowHandle, WM_TRIGGER_DATA_AVAILABLE, 0, 0);
  }
}

bool TCustomSyncWSocket::EveryReadLineHasItsLine() const {
  for (TReadLineWait* w = FReadLineWait; w; w = w->Outer)
    if (!w->Done) return false;
  return FReadLineWait != nullptr;
}

bool TCustomSyncWSocket::HeldLinesWaitForHandler() {
  return TCustomLineWSocket::HeldLinesWaitForHandler() || EveryReadLineHasItsLine();
}

void TCustomSyncWSocket::TriggerSessionClosed(WORD Error) {
  const std::shared_ptr<bool> alive = FAlive;
  // The close ends every ReadLine (after the last partial line has been handed to it), also when
  // a handler of the close raises an exception (every ReadLine has its line already on the branch
  // that hands the lines to the application's handler).
  auto endReadLines = [this] {
    for (TReadLineWait* w = FReadLineWait; w; w = w->Outer) w->Done = true;
  };
  // The peer closed while ReadLine waits (outside the socket's handlers; from inside them the line
  // layer keeps the lines for the handler) and every ReadLine has its line: what came with the close
  // goes to the application's own handler, in its own mode, as it would had the close come after
  // ReadLine returned.
  if (FDelivering > 0 || FRcvdCnt == 0 || !EveryReadLineHasItsLine()) {
    try {
      TCustomLineWSocket::TriggerSessionClosed(Error);
    } catch (...) {
      if (*alive) endReadLines();
      throw;
    }
  } else {
    TReadLineWait* outermost = FReadLineWait;
    while (outermost->Outer) outermost = outermost->Outer;
    TDataAvailable readLineHandler = std::move(OnDataAvailable);
    OnDataAvailable = outermost->SavedHandler;
    FLineMode = outermost->SavedMode;
    FSearchFrom = 0;
    TCustomLineWSocket::TriggerSessionClosed(Error);
    if (!*alive) return;
    OnDataAvailable = std::move(readLineHandler);
    FLineMode = true;
  }
  if (!*alive) return;
  endReadLines();
}
