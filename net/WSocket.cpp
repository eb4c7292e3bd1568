// The socket component: construction, properties, connect, listen, accept, close and errors.
#include "net/WSocket.h"
#include "net/WSocketCloser.h"

#include <arpa/inet.h>
#include <cstring>

TCriticalSection& WSocketSendQueueLock() {
  // The lock is allocated once and never deleted, so it stays usable from destructors that run
  // during static destruction.
  static auto* lock = new TCriticalSection;
  return *lock;
}

TCustomWSocket::TCustomWSocket(TComponent* Owner) : TComponent(Owner) {
  FHSocket = INVALID_SOCKET;
  AllocateSocketHWnd();
  // A throw here means the destructor never runs, so the use count taken at the end is only ever
  // held by a socket that was fully built.
  if (!FWindowHandle) throw ESocketException("Cannot create a hidden window for TWSocket");
  FBufSize = 1460;
  FDnsResultList = std::make_unique<TStringList>();
  MultiCastIpTTL = 1;
  ListenBacklog = 5;
  FBufferedByteCount = 0;
  AssignDefaultValue();
  KeepAliveOnOff = wsKeepAliveOnSystem;
  KeepAliveTime = 30000;
  KeepAliveInterval = 1000;
  WSocketTakeUse();
}

TCustomWSocket::~TCustomWSocket() {
  *FAlive = false;
  FDestroying = true;
  // Each teardown step is guarded, so a raising cancel or close does not skip the rest: handle,
  // use count, buffers, window and logger registration.
  try {
    CancelDnsLookup();
  } catch (...) {
  }
  try {
    if (FState != wsClosed) InternalClose(true, 0);
  } catch (...) {
  }
  EndBulkRead(false);
  if (FHSocket != INVALID_SOCKET) {  // a handle left behind in the closed state
    WSocket_closesocket(FHSocket);
    FHSocket = INVALID_SOCKET;
  }
  WSocketDropUse();
  // The socket library is unloaded only when the last socket gives up its use.
  if (SafeWSocketGCount() < 1) WSocketUnloadWinsock();
  DeleteBufferedData();
  DeallocateSocketHWnd();
  // Unregistering keeps a later destruction of the logger from calling back into this freed
  // socket.
  if (FNetLogger) FNetLogger->RemoveFreeNotification(this);
}

// ---- logger ----

void TCustomWSocket::SetNetLogger(TNetLogger* Value) {
  if (FNetLogger == Value) return;
  if (FNetLogger) FNetLogger->RemoveFreeNotification(this);
  FNetLogger = Value;
  // The callback clears FNetLogger when the logger is destroyed first. Notification compares
  // pointers, so a call from a logger that has since been replaced leaves the current one in
  // place.
  if (FNetLogger) FNetLogger->FreeNotification(this, [this](TNetLogger* l) { Notification(l); });
}

void TCustomWSocket::Notification(TNetLogger* Logger) {
  if (Logger == FNetLogger) FNetLogger = nullptr;
}

bool TCustomWSocket::CheckLogOptions(TLogOption LogOption) {
  // Callers test this before formatting a message, so lines whose option is off are never built.
  return FNetLogger && FNetLogger->LogOptions().Contains(LogOption);
}

void TCustomWSocket::DebugLog(TLogOption LogOption, const AnsiString& Msg) {
  if (FNetLogger) FNetLogger->DoDebugLog(this, LogOption, Msg);
}

// ---- properties ----

// Addr, Port and Proto: an equal value while assigned changes nothing; otherwise only when closed.
void TCustomWSocket::SetRemoteText(AnsiString& Field, bool& Assigned, bool& Resolved, const AnsiString& Value,
                                   const char* What) {
  // The stored field is trimmed but the comparison uses the raw value: with "x" stored, " x "
  // counts as a change and is refused unless closed.
  if (Assigned && Value == Field) return;
  if (FState != wsClosed) {
    // RaiseException returns normally when OnError is set, hence the explicit return.
    RaiseException(AnsiString("Cannot change ") + What + " if not closed");
    return;
  }
  Field = Value.Trim();
  // An empty or all-blank value leaves the field unassigned, so Connect and Listen refuse to
  // start. Clearing Resolved makes ResolveTarget work the value out again.
  Assigned = !Field.IsEmpty();
  Resolved = false;
}

void TCustomWSocket::SetAddr(const AnsiString& Value) { SetRemoteText(FAddrStr, FAddrAssigned, FAddrResolved, Value, "Addr"); }
void TCustomWSocket::SetPort(const AnsiString& Value) { SetRemoteText(FPortStr, FPortAssigned, FPortResolved, Value, "Port"); }
void TCustomWSocket::SetProto(const AnsiString& Value) {
  SetRemoteText(FProtoStr, FProtoAssigned, FProtoResolved, Value, "Proto");
}

void TCustomWSocket::SetLocalAddr(const AnsiString& Value) {
  if (FState != wsClosed) {
    RaiseException("Cannot change LocalAddr if not closed");
    return;
  }
  // An empty value means any local interface.
  FLocalAddr = Value.IsEmpty() ? AnsiString("0.0.0.0") : Value;
}

void TCustomWSocket::SetLocalPort(const AnsiString& Value) {
  if (FState != wsClosed) {
    RaiseException("Cannot change LocalPort if not closed");
    return;
  }
  FLocalPortStr = Value;
  FLocalPortResolved = false;
}

void TCustomWSocket::SetReqVerLow(uint8_t v) {
  if (v == GReqVerLow) return;
  // The requested version is used only when the library is loaded, so it cannot change once
  // loaded.
  if (WSocketIsLoaded()) {
    SocketError("SetReqVerLow: WinSock version can't be changed now");
    return;
  }
  GReqVerLow = v;
}

void TCustomWSocket::SetReqVerHigh(uint8_t v) {
  if (v == GReqVerHigh) return;
  if (WSocketIsLoaded()) {
    SocketError("SetReqVerHigh: WinSock version can't be changed now");
    return;
  }
  GReqVerHigh = v;
}

TSocketSendFlags TCustomWSocket::SendFlags() const {
  if (FSendFlags == 0) return wsSendNormal;
  if (FSendFlags == 1) return wsSendUrgent;
  throw ESocketException("Invalid internal SendFlags");
}

void TCustomWSocket::SetSendFlags(TSocketSendFlags v) {
  if (v == wsSendNormal)
    FSendFlags = 0;
  else if (v == wsSendUrgent)
    FSendFlags = MSG_OOB;
  else
    RaiseException("Invalid SendFlags");
}

// Puts the remote target back to unassigned, the protocol to "tcp", the local binding to any
// address and port 0, and every connection flag to the closed state. It runs from the constructor
// and after each close of the current connection.
void TCustomWSocket::AssignDefaultValue() {
  std::memset(&FSin, 0, sizeof FSin);
  FSin.sin_family = AF_INET;
  FAddrAssigned = FAddrResolved = false;
  FPortAssigned = FPortResolved = false;
  FProtoStr = "tcp";
  FProtoAssigned = true;
  FProtoResolved = false;
  FProto = IPPROTO_TCP;
  FType = SOCK_STREAM;
  FLocalPortStr = "0";
  FLocalPortResolved = false;
  FLocalAddr = "0.0.0.0";
  // Closing is graceful by default: an abortive close would throw away what the network has not
  // sent yet. Abort still resets the connection.
  LingerOnOff = wsLingerOff;
  LingerTimeout = 0;
  FHSocket = INVALID_SOCKET;
  FSelectEvent = 0;
  FState = wsClosed;
  FAllSent = true;
  FPaused = false;
  FPausedEvents = 0;
  FPausedError = 0;
  FReadCount = 0;
  FCloseInvoked = false;
  // -1 means no shutdown is waiting for the send queue to drain.
  FShutdownHow = -1;
  FlushTimeout = 60;
}

// ---- errors ----

void TCustomWSocket::RaiseException(const AnsiString& Msg) {
  // With OnError set nothing is thrown: the handler is called without the message, and the caller
  // must return on its own.
  if (OnError)
    TriggerError();
  else
    throw ESocketException(Msg);
}

void TCustomWSocket::TriggerError() {
  if (OnError) OnError(this);
}

void TCustomWSocket::SocketError(const AnsiString& Where) {
  // The error is read first, before closing or handlers can overwrite the thread's last error.
  int err = WSocket_WSAGetLastError();
  AnsiString line = WSocketErrorDesc(err) + " (#" + IntToStr(err) + " in " + Where + ")";
  // A reset or unconnected socket means the connection is gone: the handle is closed, and the
  // session close and state change are told before the error. The serial check skips the state
  // change when OnSessionClosed opened a new connection meanwhile, since OpenHandle and Dup
  // increment it.
  if (err == WSAECONNRESET || err == WSAENOTCONN) {
    if (FHSocket != INVALID_SOCKET) {
      WSocket_closesocket(FHSocket);
      FHSocket = INVALID_SOCKET;
    }
    const unsigned connection = FConnectionSerial;
    const std::shared_ptr<bool> alive = FAlive;
    if (FState != wsClosed && !FCloseInvoked) {
      FCloseInvoked = true;
      TriggerSessionClosed(static_cast<WORD>(err));
      if (!*alive) return;  // the handler destroyed the socket: the close it was told is the report
    }
    if (FConnectionSerial == connection) {
      ChangeState(wsClosed);
      if (!*alive) return;  // so did OnChangeState
    }
  }
  FLastError = err;
  RaiseException(line);
}

void TCustomWSocket::HandleBackGroundException(Exception& E) {
  // canClose starts true: a handler that leaves it so gets the socket aborted. Exceptions from the
  // handler and from Abort are swallowed, so nothing propagates out of this method.
  bool canClose = true;
  if (OnBgException) {
    const std::shared_ptr<bool> alive = FAlive;
    try {
      OnBgException(this, E, canClose);
    } catch (...) {
    }
    if (!*alive) return;  // the handler destroyed the socket: nothing is left to abort
  }
  if (canClose) {
    try {
      Abort();
    } catch (...) {
    }
  }
}

void TCustomWSocket::ChangeState(TSocketState NewState) {
  TSocketState old = FState;
  FState = NewState;
  // Handlers see the new state already stored; setting the state it already has fires nothing.
  if (old != NewState) TriggerChangeState(old, NewState);
}

// ---- socket options ----

bool TCustomWSocket::SetLingerOption() {
  // wsLingerNoSet leaves the system's linger behaviour untouched.
  if (LingerOnOff == wsLingerNoSet) return true;
  if (FHSocket == INVALID_SOCKET) {
    RaiseException("Cannot set linger option at this time");
    return false;
  }
  TWSLinger l{static_cast<uint16_t>(LingerOnOff), static_cast<uint16_t>(LingerTimeout)};
  if (WSocket_setsockopt(FHSocket, WS_SOL_SOCKET, WS_SO_LINGER, &l, sizeof l) != 0) {
    // While connecting or adopting, the descriptor is not open yet: the one rule for such failures.
    if (FState == wsClosed || FState == wsOpened)
      AbandonOpen("setsockopt(SO_LINGER)");
    else
      SocketError("setsockopt(SO_LINGER)");
    return false;
  }
  return true;
}

bool TCustomWSocket::SetKeepAliveOption() {
  // Three modes: off sets nothing; system only switches SO_KEEPALIVE on and keeps the system's
  // timings; any other value sets the idle time and interval in milliseconds through the ioctl
  // (30000 and 1000 from the constructor).
  if (KeepAliveOnOff == wsKeepAliveOff) return true;
  if (KeepAliveOnOff == wsKeepAliveOnSystem) return SetOption(WS_SOL_SOCKET, WS_SO_KEEPALIVE, 1, "setsockopt(SO_KEEPALIVE)");
  TTcpKeepAlive in{1, static_cast<uint32_t>(KeepAliveTime), static_cast<uint32_t>(KeepAliveInterval)};
  TTcpKeepAlive out{};
  unsigned long ret = 0;
  if (WSocket_WSAIoctl(FHSocket, SIO_KEEPALIVE_VALS, &in, sizeof in, &out, sizeof out, &ret) != 0) {
    AbandonOpen("WSocket_WSAIoctl(SIO_KEEPALIVE_VALS)");
    return false;
  }
  return true;
}

bool TCustomWSocket::BindSocket() {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(FLocalPortNum);
  local.sin_addr.s_addr = WSocketResolveHost(FLocalAddr);
  if (WSocket_bind(FHSocket, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    AnsiString msg = "Bind socket failed - " + GetWinsockErr(WSocket_WSAGetLastError());
    // CloseUnopened is false when a state handler destroyed the socket; no error is raised on a
    // freed object.
    if (CloseUnopened()) RaiseException(msg);
    return false;
  }
  int len = sizeof local;
  if (WSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    AnsiString msg = "Winsock get socket name failed - " + GetWinsockErr(WSocket_WSAGetLastError());
    if (CloseUnopened()) RaiseException(msg);
    return false;
  }
  // Read back after binding so a requested port 0 shows the port the system chose, e.g. "0"
  // becomes "49152".
  FLocalPortNum = ntohs(local.sin_port);
  FLocalPortStr = IntToStr(FLocalPortNum);
  return true;
}

// ---- the steps Connect and Listen share ----

bool TCustomWSocket::RefuseIfInUse(const char* Operation) {
  // Refuses only when a handle exists and the state is not closed; a closed socket, or one without
  // a handle, may open.
  if (FHSocket == INVALID_SOCKET || FState == wsClosed) return false;
  RaiseException(AnsiString(Operation) + ": Socket already in use");
  return true;
}

void TCustomWSocket::ResolveTarget(bool ForListen) {
  if (!FProtoResolved) {
    // The "raw_" prefix counts only for Listen: "raw_icmp" gives a raw socket for protocol "icmp",
    // taking up to ten characters after the prefix.
    if (ForListen && FProtoStr.SubString(1, 4).LowerCase() == "raw_") {
      FType = SOCK_RAW;
      FProto = WSocketResolveProto(FProtoStr.SubString(5, 10));
    } else {
      FProto = WSocketResolveProto(FProtoStr);
      // UDP always gives a datagram socket and TCP a stream socket; any other protocol is raw for
      // Connect but a stream for Listen.
      if (FProto == IPPROTO_UDP)
        FType = SOCK_DGRAM;
      else
        FType = (FProto == IPPROTO_TCP || ForListen) ? SOCK_STREAM : SOCK_RAW;
    }
    FProtoResolved = true;
  }
  // Each part resolves once per assignment: the setters clear the Resolved flags so a changed
  // value is worked out again.
  if (!FPortResolved) {
    FPortNum = WSocketResolvePort(FPortStr, FProtoStr);
    FSin.sin_port = htons(FPortNum);
    FPortResolved = true;
  }
  // Listen skips the local port: it binds to FSin, so Addr and Port act as its local address.
  if (!ForListen && !FLocalPortResolved) {
    FLocalPortNum = WSocketResolvePort(FLocalPortStr, FProtoStr);
    FLocalPortResolved = true;
  }
  if (!FAddrResolved) {
    FSin.sin_addr.s_addr = WSocketResolveHost(FAddrStr);
    FAddrResolved = true;
  }
}

bool TCustomWSocket::Resolve(bool ForListen, const char* Prefix) {
  // Resolution errors become socket errors prefixed with the operation, through RaiseException, so
  // OnError can take them instead of an exception.
  try {
    ResolveTarget(ForListen);
  } catch (const Exception& e) {
    RaiseException(AnsiString(Prefix) + e.what());
    return false;
  }
  return true;
}

bool TCustomWSocket::OpenHandle(const char* Where) {
  // Queued data and bulk reading left from an earlier connection are dropped before the new handle
  // exists.
  DeleteBufferedData();
  EndBulkRead(false);
  FSin.sin_family = AF_INET;
  FHSocket = WSocket_socket(AF_INET, FType, FProto);
  if (FHSocket == INVALID_SOCKET) {
    SocketError(Where);
    return false;
  }
  FCloseInvoked = false;  // a new connection: its close is still to be told
  FResetError = 0;
  FShutdownHow = -1;
  // Every new handle increments the serial; steps that run handlers compare it afterwards to tell
  // whether a handler started a new connection meanwhile.
  ++FConnectionSerial;
  return true;
}

// Returns false only when the state change handler destroyed the socket. A socket already closed
// only loses its handle and fires no event.
bool TCustomWSocket::CloseUnopened() {
  if (FHSocket != INVALID_SOCKET) {
    WSocket_closesocket(FHSocket);
    FHSocket = INVALID_SOCKET;
  }
  if (FState == wsClosed) return true;
  const std::shared_ptr<bool> alive = FAlive;
  ChangeState(wsClosed);
  return *alive;
}

void TCustomWSocket::AbandonOpen(const AnsiString& Where) {
  // Saved first because closing the handle and running OnChangeState may overwrite the last error;
  // it is put back so SocketError reports the original failure.
  int err = WSocket_WSAGetLastError();
  if (!CloseUnopened()) return;  // OnChangeState destroyed the socket: the close it was told is the report
  WSocket_WSASetLastError(err);
  SocketError(Where);
}

bool TCustomWSocket::ReadBufferSizes() {
  int len = sizeof FSocketSndBufSize;
  // The system's send and receive buffer sizes are read once per opening into the fields.
  if (WSocket_getsockopt(FHSocket, WS_SOL_SOCKET, WS_SO_SNDBUF, &FSocketSndBufSize, &len) != 0) {
    AbandonOpen("getsockopt(SO_SNDBUF)");
    return false;
  }
  len = sizeof FSocketRcvBufSize;
  if (WSocket_getsockopt(FHSocket, WS_SOL_SOCKET, WS_SO_RCVBUF, &FSocketRcvBufSize, &len) != 0) {
    AbandonOpen("getsockopt(SO_RCVBUF)");
    return false;
  }
  return true;
}

bool TCustomWSocket::SelectEvents(long Events, const char* Where) {
  FSelectEvent = Events;
  // The mask is stored first; the chosen events then arrive as WM_ASYNCSELECT messages to the
  // hidden window.
  if (WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, WM_ASYNCSELECT, FSelectEvent) != 0) {
    AbandonOpen(Where);
    return false;
  }
  return true;
}

bool TCustomWSocket::SetOption(int Level, int Name, int Value, const char* Where) {
  // Callers pass -1 for on: any non-zero value switches a boolean option on.
  if (WSocket_setsockopt(FHSocket, Level, Name, &Value, sizeof Value) == 0) return true;
  AbandonOpen(Where);
  return false;
}

// If a step throws, the handle opened for this attempt is closed, unless a handler already took
// the socket to connecting, connected or listening or opened another handle. The exception is then
// thrown on.
void TCustomWSocket::RunOpening(const std::function<void()>& Steps) {
  TSocket opened = FHSocket;
  try {
    Steps();
  } catch (...) {
    if (FHSocket == opened && FState != wsConnected && FState != wsListening && FState != wsConnecting)
      CloseUnopened();
    throw;
  }
}

// ---- connect ----

bool TCustomWSocket::PrepareConnect() {
  // A datagram socket is always bound, to port 0 when none was given. The multicast TTL is set
  // only when it differs from the default 1, and the multicast interface only when LocalAddr names
  // one.
  if (FType == SOCK_DGRAM) {
    if (!BindSocket()) return false;
    if (MultiCast) {
      if (MultiCastIpTTL != 1 &&
          !SetOption(WS_IPPROTO_IP, WS_IP_MULTICAST_TTL, MultiCastIpTTL, "setsockopt(IP_MULTICAST_TTL)"))
        return false;
      if (FLocalAddr != "0.0.0.0") {
        in_addr ifaddr{WSocketResolveHost(FLocalAddr)};
        if (WSocket_setsockopt(FHSocket, WS_IPPROTO_IP, WS_IP_MULTICAST_IF, &ifaddr, sizeof ifaddr) != 0) {
          AbandonOpen("setsockopt(IP_MULTICAST_IF)");
          return false;
        }
      }
    }
    if (FSin.sin_addr.s_addr == INADDR_NONE && !SetOption(WS_SOL_SOCKET, WS_SO_BROADCAST, 1, "setsockopt(SO_BROADCAST)"))
      return false;
    return true;
  }
  if (!SetOption(WS_SOL_SOCKET, WS_SO_REUSEADDR, -1, "setsockopt(SO_REUSEADDR)")) return false;
  if (ComponentOptions.Contains(wsoTcpNoDelay) &&
      !SetOption(WS_IPPROTO_TCP, WS_TCP_NODELAY, -1, "setsockopt(IPPROTO_TCP, TCP_NODELAY)"))
    return false;
  if (!SetLingerOption() || !SetKeepAliveOption()) return false;
  // A stream socket binds only when a local port or address was asked for; otherwise the connect
  // picks both.
  if (FLocalPortNum != 0 || FLocalAddr != "0.0.0.0") return BindSocket();
  return true;
}

void TCustomWSocket::StartConnect() {
  // A datagram socket makes no system connect: it becomes connected at once and the
  // session-connected event fires before Connect returns.
  if (FType == SOCK_DGRAM) {
    const std::shared_ptr<bool> alive = FAlive;
    ChangeState(wsConnected);
    if (!*alive) return;  // OnChangeState destroyed the socket
    TriggerSessionConnectedSpecial(0);
    return;
  }
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, "TWSocket will connect to " + WSocket_inet_ntoa(FSin.sin_addr) + ":" + IntToStr(FPortNum));
  int rc = WSocket_connect(FHSocket, reinterpret_cast<sockaddr*>(&FSin), sizeof FSin);
  // A non-blocking connect normally returns WSAEWOULDBLOCK; its outcome comes later as an
  // FD_CONNECT message.
  if (rc == 0 || WSocket_WSAGetLastError() == WSAEWOULDBLOCK) {
    const TSocket opened = FHSocket;
    const std::shared_ptr<bool> alive = FAlive;
    ChangeState(wsConnecting);
    if (!*alive) return;  // OnChangeState destroyed the socket
    // A raw socket has no connection to wait for: its connect has taken effect already, and no
    // notification of it would ever come by itself. It is told from the message loop, as a
    // stream's connect is.
    if (FType != SOCK_STREAM && rc == 0 && FHSocket == opened && FState == wsConnecting)
      PostMessage(FWindowHandle, WM_ASYNCSELECT, AsyncSelectWParam(FHSocket), MakeLParam(FD_CONNECT, 0));
  } else {
    FLastError = WSocket_WSAGetLastError();
    AbandonOpen("Connect");
  }
}

void TCustomWSocket::Connect() {
  // The checks run in this order, so with nothing set the message names the port.
  if (RefuseIfInUse("Connect")) return;
  if (!FPortAssigned) {
    RaiseException("Connect: No Port Specified");
    return;
  }
  if (!FAddrAssigned) {
    RaiseException("Connect: No IP Address Specified");
    return;
  }
  if (!FProtoAssigned) {
    RaiseException("Connect: No Protocol Specified");
    return;
  }
  if (!Resolve(false, "connect: ")) return;
  if (!OpenHandle("Connect (socket)")) return;
  RunOpening([this] {
    if (!ReadBufferSizes()) return;
    const std::shared_ptr<bool> alive = FAlive;
    // OnChangeState runs here; a handler that moves the state elsewhere (e.g. closes) makes the
    // connect invalid, and it is abandoned with WSAEINVAL.
    ChangeState(wsOpened);
    if (!*alive) return;  // OnChangeState destroyed the socket
    if (FState != wsOpened) {
      WSocket_WSASetLastError(WSAEINVAL);
      AbandonOpen("Connect (Invalid operation in OnChangeState)");
      return;
    }
    if (!PrepareConnect()) return;
    // Events are selected before the connect starts, so its FD_CONNECT cannot be missed.
    if (!SelectEvents(FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE, "WSAAsyncSelect")) return;
    StartConnect();
  });
}

// ---- listen, accept, dup ----

void TCustomWSocket::Listen() {
  if (RefuseIfInUse("Listen")) return;
  if (!FPortAssigned) {
    // Unlike Connect, missing settings go through SocketError with WSAEINVAL, so FLastError
    // records them.
    WSocket_WSASetLastError(WSAEINVAL);
    SocketError("listen: port not assigned");
    return;
  }
  if (!FProtoAssigned) {
    WSocket_WSASetLastError(WSAEINVAL);
    SocketError("listen: protocol not assigned");
    return;
  }
  if (!FAddrAssigned) {
    WSocket_WSASetLastError(WSAEINVAL);
    SocketError("listen: address not assigned");
    return;
  }
  if (!Resolve(true, "Listen: ")) return;
  if (!OpenHandle("socket")) return;
  RunOpening([this] {
    // A datagram socket shares its address only when ReuseAddr asks for it.
    if (FType == SOCK_DGRAM && ReuseAddr && !SetOption(WS_SOL_SOCKET, WS_SO_REUSEADDR, -1, "setsockopt(SO_REUSEADDR)"))
      return;
    // A server listens again on its port at once, as under WinSock, however many of its earlier
    // connections still wait out their close (TIME_WAIT); a port another socket listens on stays
    // refused.
    if (FType == SOCK_STREAM && !SetOption(WS_SOL_SOCKET, WS_SO_REUSEADDR, -1, "setsockopt(SO_REUSEADDR)")) return;
    // Binds to FSin: for a listening socket Addr and Port are the local address and port.
    if (WSocket_bind(FHSocket, reinterpret_cast<sockaddr*>(&FSin), sizeof FSin) != 0) {
      AbandonOpen("Bind");
      return;
    }
    // The handlers run on the way (OnChangeState, OnSessionConnected) may close the socket, open
    // it anew or destroy it: the steps stop there.
    const std::shared_ptr<bool> alive = FAlive;
    const unsigned connection = FConnectionSerial;
    // Taken means destroyed, opened anew, or left without a handle by a handler.
    auto taken = [&] { return !*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET; };
    // Port "0" asks for any free port: keep the one given, so LocalPort/GetXPort tell it.
    ChangeState(wsBound);
    if (taken()) return;
    // A stream socket listens with ListenBacklog queued connections. Datagram and raw sockets have
    // nothing to accept: they go bound, listening, then connected at once and fire the
    // session-connected event.
    if (FType == SOCK_STREAM) {
      if (WSocket_listen(FHSocket, ListenBacklog) != 0) {
        AbandonOpen("Listen");
        return;
      }
      ChangeState(wsListening);
    } else if (FType == SOCK_DGRAM || FType == SOCK_RAW) {
      if (FType == SOCK_DGRAM && MultiCast) {
        ip_mreq mreq{};
        // The group address is parsed from MultiCastAddrStr; the interface is the bound address.
        mreq.imr_multiaddr.s_addr = WSocket_inet_addr(MultiCastAddrStr.c_str());
        mreq.imr_interface.s_addr = FSin.sin_addr.s_addr;
        if (WSocket_setsockopt(FHSocket, WS_IPPROTO_IP, WS_IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
          AbandonOpen("setsockopt(IP_ADD_MEMBERSHIP)");
          return;
        }
      }
      // SIO_RCVALL is requested only for a raw socket with wsoSIO_RCVALL.
      if (FType == SOCK_RAW && ComponentOptions.Contains(wsoSIO_RCVALL)) {
        uint32_t in = 1, out = 0;
        unsigned long ret = 0;
        if (WSocket_WSAIoctl(FHSocket, SIO_RCVALL, &in, sizeof in, &out, sizeof out, &ret) != 0) {
          AbandonOpen("WSAIoctl(SIO_RCVALL)");
          return;
        }
      }
      ChangeState(wsListening);
      if (taken()) return;
      ChangeState(wsConnected);
      if (taken()) return;
      TriggerSessionConnectedSpecial(0);
    } else {
      AbandonOpen("Listen: unexpected protocol.");
      return;
    }
    if (taken()) return;
    // A stream listener needs only accept and close events; datagram and raw sockets also need
    // read and write. A failure here ends through AbandonOpen.
    SelectEvents(FType == SOCK_STREAM ? (FD_ACCEPT | FD_CLOSE) : (FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE),
                 "WSAASyncSelect");
  });
}

TSocket TCustomWSocket::Accept() {
  if (FState != wsListening) {
    WSocket_WSASetLastError(WSAEINVAL);
    SocketError("not a listening socket");
    return INVALID_SOCKET;
  }
  int len = sizeof FSin;
  // The peer's address is written into FSin. The returned handle belongs to the caller, e.g. to
  // adopt with Dup on another socket.
  TSocket s = WSocket_accept(FHSocket, reinterpret_cast<sockaddr*>(&FSin), &len);
  if (s == INVALID_SOCKET) {
    SocketError("Accept");
    return INVALID_SOCKET;
  }
  return s;
}

void TCustomWSocket::Dup(TSocket NewHSocket) {
  // Both 0 and INVALID_SOCKET are refused as handles.
  if (NewHSocket == 0 || NewHSocket == INVALID_SOCKET) {
    WSocket_WSASetLastError(WSAEINVAL);
    SocketError("Dup");
    return;
  }
  if (FState != wsClosed) {
    // A socket still open drops its current handle at once: no graceful close, no shutdown and no
    // session-closed event.
    int rc = WSocket_closesocket(FHSocket);
    FHSocket = INVALID_SOCKET;
    if (rc != 0) {
      SocketError("Dup (closesocket)");
      return;
    }
    ChangeState(wsClosed);
  }
  // A new connection: what was queued for an earlier one is not the new peer's.
  DeleteBufferedData();
  EndBulkRead(false);
  FHSocket = NewHSocket;
  FCloseInvoked = false;
  FResetError = 0;
  FShutdownHow = -1;
  ++FConnectionSerial;
  // The adopted handle is ours from here: a failure before the socket is connected closes it.
  RunOpening([this] {
    if (!ReadBufferSizes()) return;
    if (!SetLingerOption()) return;
    if (!SelectEvents(FD_READ | FD_WRITE | FD_CLOSE, "WSAAsyncSelect")) return;
    // Last step, after events are selected, so the adopted connection is reported connected only
    // once it can receive them.
    DupConnected();
  });
}

void TCustomWSocket::DupConnected() { ChangeState(wsConnected); }

// ---- close ----

void TCustomWSocket::Close() { InternalClose(true, 0); }

void TCustomWSocket::Abort() { InternalAbort(0); }

// The close runs when the hidden window next handles its messages, after the current handler has
// returned.
void TCustomWSocket::CloseDelayed() { PostMessage(FWindowHandle, WM_CLOSE_DELAYED, 0, 0); }

// Posted like CloseDelayed, so the release happens only after the calling handler has returned.
void TCustomWSocket::Release() { PostMessage(FWindowHandle, WM_WSOCKET_RELEASE, 0, 0); }

void TCustomWSocket::Shutdown(int How) {
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, IntToHex(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu, 8) +
                              " TCustomWSocket.Shutdown " + IntToStr(How) + " " + IntToStr(FHSocket));
  if (FHSocket == INVALID_SOCKET) return;
  // What the application sent before it asked to stop sending still goes first, as with a graceful
  // close: the shutdown waits until the queue has gone out (SendQueue makes it then).
  if (How != 0 && WireBytesStillQueued()) {
    FShutdownHow = How;
    return;
  }
  // How 0 stops only receiving, so it never waits for the queue.
  WSocket_shutdown(FHSocket, How);
}

void TCustomWSocket::InternalClose(bool Shut, WORD Error) {
  // Captured first, so later steps can tell whether handlers started a new connection.
  const unsigned connection = FConnectionSerial;
  // A state left open without a handle is only set to closed; defaults are restored unless a
  // handler reconnected.
  if (FHSocket == INVALID_SOCKET) {
    if (FState != wsClosed) {
      ChangeState(wsClosed);
      if (FConnectionSerial == connection) AssignDefaultValue();
    }
    return;
  }
  if (FState == wsClosed) return;
  EndBulkRead(true);  // what the close still reads or hands on is announced byte by byte
  // With three blocks holding 100, 0 and 50 unread bytes, 150 bytes go to the background; this
  // socket gives up its handle, so the rest of the close neither shuts it down nor closes it here.
  if (Shut && WireBytesStillQueued()) {
    // A graceful close loses nothing the application queued: what the network has not taken yet
    // goes out in the background (bounded by FlushTimeout), then the connection shuts down.
    std::string pending;
    {
      std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
      for (auto& b : FBufList) {
        int len = 0;
        const char* p = b->Peek(len);
        if (len > 0) pending.append(p, static_cast<size_t>(len));
      }
    }
    DeleteBufferedData();
    if (CheckLogOptions(loWsockInfo))
      DebugLog(loWsockInfo, "Close: " + IntToStr(static_cast<long long>(pending.size())) + " bytes still queued go out in the background");
    WSocketFinishInBackground(FHSocket, std::move(pending), FlushTimeout);
    FHSocket = INVALID_SOCKET;
  }
  // Stopping sending lets the peer see the end of the data before the handle closes.
  if (Shut) Shutdown(1);
  // Input nobody read would turn the close into a reset that destroys what is still on its way to the peer.
  if (Shut && FType == SOCK_STREAM && FHSocket != INVALID_SOCKET) WSocketDiscardInput(FHSocket);
  if (FHSocket != INVALID_SOCKET) {
    int rc = WSocket_closesocket(FHSocket);
    int err = WSocket_WSAGetLastError();
    FHSocket = INVALID_SOCKET;
    // WSANOTINITIALISED means the library is already unloaded, so there is nothing to report.
    if (rc != 0 && err != WSANOTINITIALISED) {
      FLastError = err;
      SocketError("Disconnect (closesocket)");
      return;
    }
  }
  const std::shared_ptr<bool> alive = FAlive;
  ChangeState(wsClosed);
  if (!*alive) return;  // OnChangeState destroyed the socket
  // The session close is told once per connection: not while destroying, not when SocketError
  // already told it, and not for a newer connection opened by OnChangeState.
  if (!FDestroying && !FCloseInvoked && FConnectionSerial == connection) {
    FCloseInvoked = true;
    TriggerSessionClosed(Error);
    if (!*alive) return;  // the handler destroyed the socket
  }
  // A handler that connected (or listened) again from OnChangeState or OnSessionClosed keeps its
  // new connection and the settings it was made with.
  if (FConnectionSerial != connection) return;
  try {
    AssignDefaultValue();
  } catch (...) {
  }
}

void TCustomWSocket::InternalAbort(WORD Error) {
  CancelDnsLookup();
  DeleteBufferedData();
  // Only a connected TCP socket is reset. Every other socket just closes: Shut is false, so
  // nothing is flushed or shut down, and the queued data is already deleted.
  if (FState == wsConnected && FProto == IPPROTO_TCP && FHSocket != INVALID_SOCKET) {
    // An abort resets the connection: a zero linger makes the close send a reset at once.
    LingerOnOff = wsLingerOn;
    LingerTimeout = 0;
    try {
      SetLingerOption();
    } catch (...) {
    }
  }
  InternalClose(false, Error);
}

// ---- peer and local names ----

AnsiString TCustomWSocket::GetPeerAddr() {
  // Returns "error" as text instead of raising when not connected.
  if (FState != wsConnected) return "error";
  sockaddr_in sa{};
  int len = sizeof sa;
  if (WSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    SocketError("GetPeerAddr");
    return "error";
  }
  return WSocket_inet_ntoa(sa.sin_addr);
}

AnsiString TCustomWSocket::GetPeerPort() {
  if (FState != wsConnected) return "error";
  sockaddr_in sa{};
  int len = sizeof sa;
  if (WSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    SocketError("GetPeerPort");
    return "error";
  }
  return IntToStr(ntohs(sa.sin_port));
}

int TCustomWSocket::GetPeerName(sockaddr_in& Name, int NameLen) {
  if (FState != wsConnected) return -1;
  // NameLen is passed by value: the length the call writes back is not returned to the caller.
  return WSocket_getpeername(FHSocket, reinterpret_cast<sockaddr*>(&Name), &NameLen);
}

int TCustomWSocket::GetSockName(sockaddr_in& Name, int& NameLen) {
  return WSocket_getsockname(FHSocket, reinterpret_cast<sockaddr*>(&Name), &NameLen);
}

AnsiString TCustomWSocket::GetXPort() {
  // Only a bound, connected or listening socket has a local name to report.
  if (FState != wsBound && FState != wsConnected && FState != wsListening) return "error";
  sockaddr_in sa{};
  int len = sizeof sa;
  if (GetSockName(sa, len) != 0) return "error";
  return IntToStr(ntohs(sa.sin_port));
}

AnsiString TCustomWSocket::GetXAddr() {
  if (FState != wsBound && FState != wsConnected && FState != wsListening) return "error";
  sockaddr_in sa{};
  int len = sizeof sa;
  if (GetSockName(sa, len) != 0) return "error";
  return WSocket_inet_ntoa(sa.sin_addr);
}
