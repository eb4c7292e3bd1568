#include "net/NMICMP.h"

#include "net/WinsockLoader.h"

#include <arpa/inet.h>

TNMICMP::TNMICMP(TComponent* Owner) : TComponent(Owner), FAlive(std::make_shared<bool>(true)) {
  FWnd = AllocateHWnd([this](TMessage& Msg) { WndProc(Msg); });
  FIcmpModule = LoadIcmpLibrary("ICMP.DLL");
  if (!FIcmpModule) {
    DeallocateHWnd(FWnd);
    throw EICMPError("Unable to load ICMP.DLL");
  }
  FIcmpCreateFile = reinterpret_cast<TIcmpCreateFileProc>(GetIcmpProcAddress(FIcmpModule, "IcmpCreateFile"));
  FIcmpCloseHandle = reinterpret_cast<TIcmpCloseHandleProc>(GetIcmpProcAddress(FIcmpModule, "IcmpCloseHandle"));
  FIcmpSendEcho = reinterpret_cast<TIcmpSendEchoProc>(GetIcmpProcAddress(FIcmpModule, "IcmpSendEcho"));
  if (!FIcmpCreateFile || !FIcmpCloseHandle || !FIcmpSendEcho) {
    FreeIcmpLibrary(FIcmpModule);
    DeallocateHWnd(FWnd);
    throw EICMPError("Failure to import one or more routines from ICMP.DLL");
  }
  // A handle that cannot be had is reported when an echo is wanted.
  FIcmpHandle = FIcmpCreateFile();
}

TNMICMP::~TNMICMP() {
  *FAlive = false;
  CancelDelayedMessage(FTimer);
  if (FLookupHandle) WSocket_WSACancelAsyncRequest(FLookupHandle);
  DeallocateHWnd(FWnd);
  if (FIcmpHandle != INVALID_ICMP_HANDLE) FIcmpCloseHandle(FIcmpHandle);
  FreeIcmpLibrary(FIcmpModule);
}

AnsiString TNMICMP::Dotted(uint32_t Addr) {
  in_addr a{};
  a.s_addr = Addr;
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return AnsiString(buf);
}

bool TNMICMP::Pump(const std::shared_ptr<bool>& Alive) {
  ProcessMessages();
  return *Alive;
}

void TNMICMP::Abort() {
  std::shared_ptr<bool> alive = FAlive;
  FAborted = true;
  if (OnStatus) OnStatus(this, -1, "Local Abort");
  if (*alive && OnAbort) OnAbort(this);
}

void TNMICMP::WindowToThisThread() {
  if (GetWindowThreadId(FWnd) == GetCurrentThreadId()) return;
  DeallocateHWnd(FWnd);
  FWnd = AllocateHWnd([this](TMessage& Msg) { WndProc(Msg); });
}

void TNMICMP::WndProc(TMessage& Msg) {
  if (Msg.Msg == WM_TIMER) {
    if (Msg.WParam == FTimerSerial) TimerFired(this);
    return;
  }
  if (Msg.Msg != WM_ICMP_LOOKUP_DONE) {
    Msg.Result = 0;
    return;
  }
  // A late answer of a look-up given up earlier is not taken for the current one.
  if (Msg.WParam != FLookupHandle) return;
  FLookupOK = Msg.LParamHi() == 0;
  FLookupDone = true;
}

void TNMICMP::TimerOn() {
  TimerOff();
  // A time-out of 0 (or less) sets no time limit on the look-up.
  if (TimeOut > 0) FTimer = PostMessageAfter(TimeOut, FWnd, WM_TIMER, FTimerSerial, 0);
}

void TNMICMP::TimerOff() {
  ++FTimerSerial;
  CancelDelayedMessage(FTimer);
}

void TNMICMP::TimerFired(TObject*) {
  std::shared_ptr<bool> alive = FAlive;
  TimerOff();
  Abort();
  if (*alive && OnTimeOut) OnTimeOut(this);
}

bool TNMICMP::WaitForLookup(uintptr_t Handle, const std::shared_ptr<bool>& Alive) {
  FLookupHandle = Handle;
  if (!Handle) {
    FLookupDone = true;
    FLookupOK = false;
    return true;
  }
  // A Ping or Trace started by a handler meanwhile takes the component over, with a look-up of its
  // own or none: this one is given up, and its flags (set by the newer call) are not this one's.
  const unsigned run = FRun;
  while (!FLookupDone && !FAborted && FRun == run) {
    WaitForMessages(100);
    if (!*Alive) return false;
  }
  if (FRun != run) {
    WSocket_WSACancelAsyncRequest(Handle);
    if (FLookupHandle == Handle) FLookupHandle = 0;
    return false;
  }
  if (!FLookupDone) WSocket_WSACancelAsyncRequest(Handle);
  FLookupHandle = 0;
  return true;
}

uint32_t TNMICMP::ResolveAddresses() {
  std::shared_ptr<bool> alive = FAlive;
  // A call started while an older one waits for its look-up takes the component over: the older
  // look-up's time limit is not this call's.
  TimerOff();
  uint32_t a = WSocket_inet_addr(Host.c_str());
  if (a != INADDR_NONE) {
    FTargetAddr = a;
    return a;
  }
  FResolved = 0;
  FLookupDone = false;
  FLookupOK = false;
  WindowToThisThread();
  TimerOn();
  uintptr_t h = WSocket_WSAAsyncGetHostByName(FWnd, WM_ICMP_LOOKUP_DONE, Host.str());
  if (!WaitForLookup(h, alive)) return 0;
  TimerOff();
  if (FAborted && !FLookupDone) throw EICMPError("Operation aborted");
  std::vector<std::string> result = h ? WSocketTakeLookupResult(h) : std::vector<std::string>();
  if (!FLookupOK || result.empty()) {
    if (OnInvalidHost) OnInvalidHost(this);
    if (!*alive) return 0;
    throw EICMPError("Host lookup failed");
  }
  FResolved = WSocket_inet_addr(result.front().c_str());
  FTargetAddr = FResolved;
  return FResolved;
}

AnsiString TNMICMP::GetHostName(uint32_t Addr) {
  std::shared_ptr<bool> alive = FAlive;
  FLookupDone = false;
  FLookupOK = false;
  WindowToThisThread();
  in_addr a{};
  a.s_addr = Addr;
  uintptr_t h = WSocket_WSAAsyncGetHostByAddr(FWnd, WM_ICMP_LOOKUP_DONE, a);
  if (!WaitForLookup(h, alive)) return AnsiString();
  if (FAborted && !FLookupDone) throw EICMPError("Operation aborted");
  std::vector<std::string> result = h ? WSocketTakeLookupResult(h) : std::vector<std::string>();
  if (!FLookupOK || result.empty()) return AnsiString();
  return AnsiString(result.front());
}

void TNMICMP::PrepareEcho() {
  if (FIcmpHandle == INVALID_ICMP_HANDLE) throw EICMPError("Error initializing ICMP Handle");
  auto size = static_cast<WORD>(PacketSize);
  FRequest.assign(size, '#');
  FReplyBuf.assign(static_cast<std::size_t>(size) + 44 + sizeof(TIcmpEchoReply), 0);
  FOptions = TIpOptionInformation{};
}

bool TNMICMP::SendEcho(const std::shared_ptr<bool>& Alive) {
  // The messages flow while the echo waits, and a handler may free the component or prepare
  // another echo meanwhile: the answer lands in a buffer of this call's own, kept only when the
  // component is still there.
  std::vector<uint8_t> reply(FReplyBuf.size());
  FIcmpSendEcho(FIcmpHandle, FTargetAddr, FRequest.data(), static_cast<WORD>(FRequest.size()), &FOptions,
                reply.data(), static_cast<DWORD>(reply.size()), static_cast<DWORD>(TimeOut > 0 ? TimeOut : 0));
  if (!*Alive) return false;
  FReplyBuf = std::move(reply);  // the buffer itself moves, so the record's data pointer stays right
  return true;
}

TNMPing::TNMPing(TComponent* Owner) : TNMICMP(Owner) {}

void TNMPing::Ping() {
  std::shared_ptr<bool> alive = FAlive;
  const unsigned run = ++FRun;
  auto gone = [&] { return !*alive || run != FRun; };
  FAborted = false;
  ResolveAddresses();
  if (gone()) return;
  PrepareEcho();
  FOptions.Ttl = 255;
  for (int i = 0; i < Pings; ++i) {
    if (!Pump(alive) || gone()) return;
    if (FAborted) {
      FAborted = false;
      return;
    }
    if (!SendEcho(alive) || gone()) return;
    const TIcmpEchoReply& r = Reply();
    uint32_t status = r.Status;
    AnsiString from = Dotted(r.Address);
    switch (status) {
      case IP_SUCCESS:
        if (OnPing) OnPing(this, from, r.DataSize, static_cast<int>(r.RoundTripTime));
        break;
      case IP_DEST_NET_UNREACHABLE:
      case IP_DEST_HOST_UNREACHABLE:
        if (OnHostUnreachable) OnHostUnreachable(this, from);
        break;
      case IP_REQ_TIMED_OUT:
        if (OnTimeOut) OnTimeOut(this);
        break;
      default: break;
    }
    if (gone()) return;
    if (OnStatus) OnStatus(this, static_cast<int>(status), from);
    if (gone()) return;
  }
}

TNMTraceRt::TNMTraceRt(TComponent* Owner) : TNMICMP(Owner) {}

void TNMTraceRt::Trace() {
  std::shared_ptr<bool> alive = FAlive;
  const unsigned run = ++FRun;
  auto gone = [&] { return !*alive || run != FRun; };
  FAborted = false;
  FTraceDone = false;
  ResolveAddresses();
  if (gone()) return;
  PrepareEcho();
  int hop = 0;
  // Hops 1 to MaxHops + 1 are tried, as far as the time-to-live reaches.
  while (hop <= FMaxHops && hop < 255 && !FAborted && !FTraceDone) {
    ++hop;
    // Each hop starts without times, so a probe that gets no usable answer never shows an earlier hop's time.
    int slot[3] = {-1, -1, -1};
    uint32_t status = IP_REQ_TIMED_OUT;
    uint32_t from = 0;
    for (int& t : slot) {
      FOptions = TIpOptionInformation{};
      FOptions.Ttl = static_cast<uint8_t>(hop & 0xFF);
      if (!SendEcho(alive) || !Pump(alive) || gone()) return;
      if (FAborted) break;
      const TIcmpEchoReply& r = Reply();
      from = r.Address;
      status = r.Status;
      if (status == IP_SUCCESS || status == IP_TTL_EXPIRED_TRANSIT) {
        t = static_cast<int>(r.RoundTripTime);
      } else if (status == IP_REQ_TIMED_OUT) {
        t = -1;
        if (OnTimeOut) OnTimeOut(this);
        if (gone()) return;
      }
    }
    if (FAborted) break;
    AnsiString host = Dotted(from);
    switch (status) {
      case IP_SUCCESS:
      case IP_REQ_TIMED_OUT:
      case IP_TTL_EXPIRED_TRANSIT:
        if (OnHop) OnHop(this, host, slot[0], slot[1], slot[2], hop);
        break;
      case IP_DEST_NET_UNREACHABLE:
      case IP_DEST_HOST_UNREACHABLE:
        if (OnHostUnreachable) OnHostUnreachable(this, host);
        if (gone()) return;
        FTraceDone = true;
        break;
      default: break;
    }
    if (gone()) return;
    if (OnStatus) OnStatus(this, static_cast<int>(status), host);
    if (gone()) return;
    if (from == FTargetAddr && status == IP_SUCCESS) {
      if (OnTraceComplete) OnTraceComplete(this);
      if (gone()) return;
      FTraceDone = true;
    }
  }
}
