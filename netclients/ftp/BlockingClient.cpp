// The blocking FTP client: the wait loop, its time-out and message pumps, and the guard against
// blocking calls made from the client's own events.
#include "netclients/FtpCli.h"

#include "platform/SysUtils.h"

#include <QCoreApplication>

#include <algorithm>
#include <climits>

namespace {
// The tick counter is 32 bits: deadlines are compared by signed difference, so a wait may last at
// most this long.
constexpr int MaxTimeoutSecs = INT_MAX / 1000 - 1;
constexpr int MaxWaitSliceMs = 1000;

// Counts a nesting level for as long as it lives, unless the client went away meanwhile.
class TDepthGuard {
public:
  TDepthGuard(int& Depth, const std::shared_ptr<int>& Alive) : FDepth(Depth), FAlive(Alive) { ++FDepth; }
  ~TDepthGuard() {
    if (!FAlive.expired()) --FDepth;
  }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  int& FDepth;
  std::weak_ptr<int> FAlive;
};
}  // namespace

TFtpClient::TFtpClient(TComponent* Owner) : TCustomFtpCli(Owner) {}

void TFtpClient::RestartTimeout() {
  int secs = std::clamp(Timeout, 0, MaxTimeoutSecs);
  FTimeStop = GetTickCount() + static_cast<unsigned>(secs) * 1000u;
}

bool TFtpClient::TimedOut() const {
  return Timeout > 0 && static_cast<int>(GetTickCount() - FTimeStop) > 0;
}

bool TFtpClient::Terminating() const {
  return QCoreApplication::closingDown() || (FControlSocket && FControlSocket->Terminated());
}

bool TFtpClient::Progress() {
  bool goOn = TCustomFtpCli::Progress();
  // Every block that moves is a sign of life: the wait starts over.
  if (Timeout > 0) RestartTimeout();
  return goOn;
}

void TFtpClient::TriggerError(const AnsiString& Msg) {
  // A request refused before it began reports through the error event and leaves the client as it
  // was; the blocking call that started it must not take the previous request's result (or that of
  // a request still running) for its own. A step refused inside the high-level request the call has
  // just started ends that request instead.
  if (FStarting && !(FInHighLevel && FStepStarting)) {
    FStartRefused = true;
    FStartRefusal = Msg;
  }
  TCustomFtpCli::TriggerError(Msg);
}

void TFtpClient::WndProc(TMessage& Msg) {
  TDepthGuard inEvent(FEventDepth, FAlive);
  // A request that has ended tells its own error text, not that of a call refused while it ran.
  if (Msg.Msg == WM_REQUEST_DONE && !RequestRunning()) TakeBackRefusal(true);
  TCustomFtpCli::WndProc(Msg);
}

void TFtpClient::MessagePump() {
  if (!MultiThreaded)
    ::ProcessMessages();
  else if (OnPumpMessages)
    OnPumpMessages(this);
  else
    FControlSocket->ProcessMessages();
}

bool TFtpClient::MayBlock() {
  if (FBlockingDepth == 0 && FEventDepth == 0) return true;
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, AnsiString("! ") + ReentrantCallMessage);
  // A request of this client may be running: its own error text is kept and given back once the
  // event that made this call has returned.
  ShowRefusal(ReentrantCallMessage, FBlockingDepth > 0 || RequestRunning());
  return false;
}

void TFtpClient::ShowRefusal(const AnsiString& Text, bool TakeBack) {
  if (TakeBack) {
    if (!FRefusalShown) {
      FErrorBeforeRefusal = FErrorMessage;
      FRefusalShown = true;
    }
    FShownRefusal = Text;
  }
  FErrorMessage = Text;
}

void TFtpClient::TakeBackRefusal(bool Ended) {
  if (!FRefusalShown) return;
  if (FErrorMessage != FShownRefusal) {
    FRefusalShown = false;
    FErrorBeforeRefusal = AnsiString();
    return;
  }
  // While the text was shown the request may have failed without setting its own text.
  if (Ended) {
    FRefusalShown = false;
    FErrorMessage = FErrorBeforeRefusal.IsEmpty() && FRequestError != 0 ? FReplyLine : FErrorBeforeRefusal;
    FErrorBeforeRefusal = AnsiString();
  }
}

bool TFtpClient::Abort() {
  if (FBlockingDepth == 0 && FEventDepth == 0) return Synchronize(&TCustomFtpCli::AbortAsync);
  // Nothing to wait for: the abort leaves the client ready at once, and the blocking call that
  // waits for the aborted request reports it.
  const std::weak_ptr<int> alive = FAlive;
  AbortAsync();
  return !alive.expired() && FRequestError == 0;  // OnSessionClosed may have freed the client
}

bool TFtpClient::TypeWith(bool Binary) {
  if (!MayBlock()) return false;
  SetBinary(Binary);
  return Synchronize(&TCustomFtpCli::TypeSetAsync);
}

bool TFtpClient::Synchronize(TFtpNextProc Proc) {
  if (!MayBlock()) return false;
  std::weak_ptr<int> alive = FAlive;
  TDepthGuard blocking(FBlockingDepth, FAlive);
  // A call made while a request of this client runs (from outside its events) is refused by the
  // request's start; the running request keeps its own error text once it has ended.
  const bool busy = RequestRunning();
  try {
    // The message belongs to one request: an old one must not stand for this one's failure.
    if (!busy) FErrorMessage = AnsiString();
    FStartRefused = false;
    FStarting = true;
    (this->*Proc)();
    if (alive.expired()) return false;
    FStarting = false;
    if (FStartRefused) {
      ShowRefusal(FStartRefusal, busy);
      return false;
    }
    return WaitUntilReady();
  } catch (std::exception& E) {
    if (alive.expired()) return false;
    FStarting = false;
    // An exception from one of the application's events left the request this call began half
    // started (its command not sent, the client waiting for a reply that cannot come): it is
    // aborted, so that the client takes the next call.
    if (!busy && RequestRunning()) AbortAsync();
    if (alive.expired()) return false;
    ShowRefusal(E.what(), busy);
    return false;
  }
}

bool TFtpClient::WaitUntilReady() {
  std::weak_ptr<int> alive = FAlive;
  RestartTimeout();
  while (true) {
    if ((FState == ftpReady || FState == ftpInternalReady) && FWindow->RequestDonePending() == 0) {
      TakeBackRefusal(true);
      return FRequestError == 0;
    }
    if (Terminating() || TimedOut()) break;
    if (Options.Contains(ftpWaitUsingSleep)) {
      Sleep(1);
    } else {
      int ms = MaxWaitSliceMs;
      if (Timeout > 0) ms = std::clamp(static_cast<int>(FTimeStop - GetTickCount()) + 1, 1, MaxWaitSliceMs);
      WaitForMessages(ms);
    }
    if (alive.expired()) return false;
    MessagePump();
    if (alive.expired()) return false;
  }
  // Given up: the request is aborted, which leaves the client ready for the next one, and the
  // call reports the time-out as its error.
  AbortAsync();
  if (alive.expired()) return false;  // OnSessionClosed freed the client
  TakeBackRefusal(true);
  FErrorMessage = "426 Timeout";
  FReplyCode = 426;
  FRequestError = 426;
  return false;
}
