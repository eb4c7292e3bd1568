// ICMP echo components: TNMICMP (host resolution, the echo library, common events), TNMPing and TNMTraceRt, and EICMPError.
#pragma once

#include "platform/Classes.h"
#include "platform/Icmp.h"
#include "platform/Messages.h"

#include <functional>
#include <memory>
#include <vector>

class EICMPError : public Exception {
public:
  using Exception::Exception;
};

using THostEvent = std::function<void(TObject* Sender, const AnsiString& Host)>;
using TStatusEvent = std::function<void(TObject* Sender, int Status, const AnsiString& Host)>;
using TPingEvent = std::function<void(TObject* Sender, const AnsiString& Host, int Size, int Time)>;
using THopEvent =
    std::function<void(TObject* Sender, const AnsiString& Host, int Time1, int Time2, int Time3, int HopNo)>;

// The message the host look-ups report with.
constexpr UINT WM_ICMP_LOOKUP_DONE = WM_USER + 101;

class TNMICMP : public TComponent {
public:
  explicit TNMICMP(TComponent* Owner);
  ~TNMICMP() override;

  // ---- published ----
  AnsiString Host;
  int TimeOut = 5000;   // milliseconds, for each echo and for the host look-up
  int PacketSize = 32;  // bytes of echo data (sent as a 16-bit size)
  TNotifyEvent OnAbort;
  TNotifyEvent OnInvalidHost;
  TNotifyEvent OnTimeOut;
  THostEvent OnHostUnreachable;
  TStatusEvent OnStatus;

  // Stops a running look-up, ping or trace after the echo in progress.
  void Abort();
  // The target's address (network order): Host as a dotted address, else looked up while the
  // messages keep flowing. Raises EICMPError "Operation aborted" or "Host lookup failed".
  uint32_t ResolveAddresses();
  // The host name of an address (network order), looked up while the messages keep flowing.
  AnsiString GetHostName(uint32_t Addr);
  // The echo handle (INVALID_ICMP_HANDLE when neither a raw nor a ping socket could be had).
  HICMP IcmpHandle() const { return FIcmpHandle; }
  virtual void WndProc(TMessage& Msg);

protected:
  void TimerOn();
  void TimerOff();
  void TimerFired(TObject* Sender);
  // Checks the handle and prepares the request data and the reply buffer.
  void PrepareEcho();
  // Sends one echo with the options and waits for it; false when the component was freed meanwhile.
  bool SendEcho(const std::shared_ptr<bool>& Alive);
  const TIcmpEchoReply& Reply() const { return *reinterpret_cast<const TIcmpEchoReply*>(FReplyBuf.data()); }
  // Pumps the messages; false when the component was freed by a handler meanwhile.
  static bool Pump(const std::shared_ptr<bool>& Alive);
  static AnsiString Dotted(uint32_t Addr);

  bool FAborted = false;
  TIpOptionInformation FOptions;
  uint32_t FTargetAddr = 0;
  std::vector<char> FRequest;
  std::vector<uint8_t> FReplyBuf;
  std::shared_ptr<bool> FAlive;
  // Counts the Ping and Trace calls. One started from a handler while another waits takes the
  // component (target, buffers, flags) over, and the older call ends without further events.
  unsigned FRun = 0;

private:
  // The look-up's time limit: a message delayed to the hidden window, so it comes on the window's
  // thread; the serial tells the current one from one that came after it was stopped.
  TDelayedMessage FTimer = 0;
  WPARAM FTimerSerial = 0;
  HMODULE FIcmpModule = 0;
  HICMP FIcmpHandle = INVALID_ICMP_HANDLE;
  HWND FWnd = 0;
  TIcmpCreateFileProc FIcmpCreateFile = nullptr;
  TIcmpCloseHandleProc FIcmpCloseHandle = nullptr;
  TIcmpSendEchoProc FIcmpSendEcho = nullptr;
  uintptr_t FLookupHandle = 0;
  uint32_t FResolved = 0;
  bool FLookupOK = false;
  bool FLookupDone = false;

  // Waits for a look-up; false when the component was freed or taken over by a newer call meanwhile.
  bool WaitForLookup(uintptr_t Handle, const std::shared_ptr<bool>& Alive);
  // The look-up's answer and its time limit come to the hidden window, and the call that waits for
  // them pumps its own thread's messages: a call on another thread than the window's gets a new
  // window there.
  void WindowToThisThread();
};

class TNMPing : public TNMICMP {
public:
  explicit TNMPing(TComponent* Owner);
  int Pings = 4;
  TPingEvent OnPing;
  void Ping();
};

class TNMTraceRt : public TNMICMP {
public:
  explicit TNMTraceRt(TComponent* Owner);
  int MaxHops() const { return FMaxHops; }
  // Values above 255 (the largest time-to-live) are taken as 255.
  void SetMaxHops(int Value) { FMaxHops = Value > 255 ? 255 : Value; }
  TNotifyEvent OnTraceComplete;
  THopEvent OnHop;
  void Trace();

private:
  int FMaxHops = 30;
  bool FTraceDone = false;
};
