// TCustomLineWSocket and TCustomSyncWSocket: line mode and the blocking helpers of the socket chain.
#pragma once

#include "net/ssl/SslWSocket.h"

#include <cstdint>
#include <functional>
#include <memory>

using TLineLimitEvent = std::function<void(TObject* Sender, int RcvdLength, bool& ClearData)>;
// The procedure Synchronize starts before it waits.
using TWSocketSyncNextProc = std::function<void()>;

// The result of a wait that timed out, saw the application end or lost its socket.
constexpr int WSocketSyncTimedOut = 12001;

// Line mode: received bytes are gathered and handed to OnDataAvailable one complete line at a
// time (the line with its LineEnd); Receive, ReceiveStr and RcvdCount then serve that line. A
// handler that does not take its line gets it again when more data arrives or the session closes.
// While a line is being delivered and its handler has not yet taken it, a nested message pump
// delivers no further line (so nothing comes twice or out of order): a handler that waits for the
// next line takes its own first. Echo and simple editing (backspace, tab) serve terminal peers.
class TCustomLineWSocket : public TCustomSslWSocket {
public:
  explicit TCustomLineWSocket(TComponent* Owner);
  ~TCustomLineWSocket() override;

  AnsiString LineEnd() const { return FLineEnd; }
  void SetLineEnd(const AnsiString& Value);
  bool LineMode() const { return FLineMode; }
  virtual void SetLineMode(bool Value);
  // The longest partial line kept (bytes without a LineEnd); 0 or less means the default, 65536.
  int LineLimit() const { return FLineLimit; }
  void SetLineLimit(int Value) { FLineLimit = Value; }
  bool LineEcho() const { return FLineEcho; }
  void SetLineEcho(bool Value) { FLineEcho = Value; }
  bool LineEdit() const { return FLineEdit; }
  void SetLineEdit(bool Value) { FLineEdit = Value; }

  // Fired when LineLimit bytes have gathered without a LineEnd; ClearData (true on entry) drops them.
  TLineLimitEvent OnLineLimitExceeded;

  // Sends Line followed by LineEnd; an empty Line sends nothing and returns 0. Returns the bytes
  // queued (Line and LineEnd), or -1 when the send was refused.
  virtual int SendLine(const AnsiString& Line);

  void WndProc(TMessage& Msg) override;
  // Adopting an accepted connection in place of a live one drops what was held of the old one.
  void Dup(TSocket NewHSocket) override;

  static constexpr int DefaultLineLimit = 65536;
  // The most lines one pass hands out; the rest follow through a posted message, so that a peer
  // sending short lines without pause cannot hold the message loop.
  static constexpr int LinesPerPass = 1024;
  // The most bytes one pass reads from the network (the rest is read by the passes that follow).
  static constexpr int ReadPerPass = 65536;

protected:
  virtual void TriggerLineLimitExceeded(int RcvdLength, bool& ClearData);
  // Applies backspace and tab to the Len new bytes behind those held (echoing with LineEcho);
  // afterwards Len counts the bytes, from the new end of those held, that the line search covers.
  virtual void EditLine(int& Len);
  int GetRcvdCount() override;
  bool TriggerDataAvailable(WORD Error) override;
  void TriggerSessionClosed(WORD Error) override;
  // While a handler runs in a nested pump: whether the lines held wait for it to return rather
  // than go out at the close (here: it has not yet taken its line).
  virtual bool HeldLinesWaitForHandler() { return FLineLength > 0; }
  int DoRecv(void* Buffer, int BufferSize, int Flags) override;
  void DropPlainReceived() override;
  void WMTriggerDataAvailable(TMessage& Msg);

  // Line mode in force: on, with a LineEnd, and no proxy negotiation running.
  bool LineModeActive();
  // Makes room for Extra more bytes behind those held (and the 0 byte kept after them).
  void ReserveLineBuffer(int Extra);
  // Drops n bytes from the front of those held.
  void ConsumeHeld(int n);
  void FreeLineBuffer();
  // The complete lines held are out: reading resumes.
  void EndBacklog();
  // Hands the ready line to OnDataAvailable until taken; false when the socket was destroyed.
  bool DeliverReadyLine(const std::shared_ptr<bool>& Alive);
  // Outside line mode: fires OnDataAvailable while bytes are held and each call takes some.
  bool DeliverHeldRaw(const std::shared_ptr<bool>& Alive);
  // At the close: the complete lines held one by one, then the rest as a last line (raw outside
  // line mode); false when the socket was destroyed.
  bool DeliverHeldAtClose(const std::shared_ptr<bool>& Alive);
  void FinishDeferredClose(const std::shared_ptr<bool>& Alive);
  // The position of the first LineEnd among the bytes held (from the search start), or -1.
  int FindLineEnd();
  void RearmReading();

  // The buffer: FRcvdCnt bytes held from FRcvdStart, the first FLineLength of them being the line
  // that is being delivered.
  std::unique_ptr<char[]> FRcvdPtr;
  int FRcvBufSize = 0;
  int FRcvdCnt = 0;
  int FRcvdStart = 0;
  AnsiString FLineEnd = "\r\n";
  bool FLineMode = false;
  int FLineLength = 0;
  int FLineLimit = DefaultLineLimit;
  bool FLineReceivedFlag = false;
  bool FLineFound = false;
  bool FLineClearData = false;
  bool FLineEcho = false;
  bool FLineEdit = false;
  int FTimeout = 0;         // the synchronous wait's time-out in milliseconds (0: none)
  int64_t FTimeStop = 0;    // its deadline on the wait clock
  int FSearchFrom = 0;      // no LineEnd begins before this position of the bytes held
  int FDelivering = 0;      // depth of line deliveries in progress
  bool FRearmPending = false;
  bool FCloseDeferred = false;  // the session closed while a handler held its line
  // Complete lines are held (a pass stopped at LinesPerPass, or more than LineLimit bytes of lines
  // nobody took yet): the network is not read until they are out (FReadSkipped: a notification
  // was left unread meanwhile).
  bool FLineBacklog = false;
  bool FReadSkipped = false;
  unsigned long long FTaken = 0;  // bytes handed out of the buffer
  unsigned FBufferGeneration = 0;  // counts the times the buffer was emptied by a close
};

// The clock of the synchronous waits in milliseconds: monotonic, replaceable by tests.
using TWSocketSyncClock = int64_t (*)();
TWSocketSyncClock& WSocketSyncClock();
int64_t WSocketSteadyClockMs();

class TCustomSyncWSocket : public TCustomLineWSocket {
public:
  explicit TCustomSyncWSocket(TComponent* Owner) : TCustomLineWSocket(Owner) {}

  // Clears DoneFlag, runs Proc (when given) and waits until DoneFlag is set: 0, or 12001 when the
  // time-out passed, the application ended or the socket was destroyed (DoneFlag not read again).
  virtual int Synchronize(const TWSocketSyncNextProc& Proc, bool& DoneFlag);
  // Pumps messages until DoneFlag is set or the wait's time-out (SyncTimeout) passes.
  virtual int WaitUntilReady(bool& DoneFlag);
  // Waits for one line (with its LineEnd). Timeout 0: 60 seconds; negative: that many
  // milliseconds; positive: seconds. A wait that ends without a line gives what was held.
  // SyncTimeout is the same afterwards.
  void ReadLine(int Timeout, AnsiString& Buffer);
  // The time-out of WaitUntilReady in milliseconds (0 waits without a time-out).
  int SyncTimeout() const { return FTimeout; }
  void SetSyncTimeout(int Ms) { FTimeout = Ms; }

protected:
  void TriggerSessionClosed(WORD Error) override;
  // Also when a ReadLine called from the handler has its line: the lines behind it are the
  // handler's, not that ReadLine's.
  bool HeldLinesWaitForHandler() override;
  // ReadLine calls are waiting and every one has its line.
  bool EveryReadLineHasItsLine() const;

  // The ReadLine calls in progress (innermost first), each with the data handler and the mode it
  // puts back; a close ends all of them.
  struct TReadLineWait {
    AnsiString* Buffer;
    bool Done;
    TReadLineWait* Outer;
    TDataAvailable SavedHandler;
    bool SavedMode;
  };
  TReadLineWait* FReadLineWait = nullptr;
};
