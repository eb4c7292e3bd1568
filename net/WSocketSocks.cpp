// The SOCKS layer of the socket: connecting through a proxy, the negotiation run inside the data
// events, the bytes that came behind the proxy's reply, and the negotiation's time-out.
#include "net/WSocket.h"

#include <algorithm>
#include <cstring>
#include <netinet/in.h>

TCustomSocksWSocket::TCustomSocksWSocket(TComponent* Owner) : TCustomWSocket(Owner) { ResetSocksDefaults(); }

TCustomSocksWSocket::~TCustomSocksWSocket() { CancelDelayedMessage(FSocksTimer); }

// ---- properties ----

void TCustomSocksWSocket::SetProxyText(AnsiString& Field, bool& Assigned, const AnsiString& Value, const char* What) {
  if (FState != wsClosed) {
    RaiseException(AnsiString("Can't change socks ") + What + " if not closed");
    return;
  }
  Field = Value.Trim();
  Assigned = !Field.IsEmpty();
}

void TCustomSocksWSocket::SetSocksServer(const AnsiString& Value) {
  SetProxyText(FSocksServer, FSocksServerAssigned, Value, "server");
}

void TCustomSocksWSocket::SetSocksPort(const AnsiString& Value) { SetProxyText(FSocksPort, FSocksPortAssigned, Value, "port"); }

void TCustomSocksWSocket::SetSocksLevel(const AnsiString& Value) {
  if (FState != wsClosed) {
    RaiseException("Can't change socks level if not closed");
    return;
  }
  if (Value != "4" && Value != "5" && Value != "4A" && Value != "4a") {
    RaiseException("Invalid socks level. Must be 4, 4A or 5.");
    return;
  }
  FSocksLevel = Value.UpperCase();
}

// Like Addr and Port, the proxy must be given again before each Connect.
void TCustomSocksWSocket::ResetSocksDefaults() {
  FSocksState = socksData;
  FSocksServer = AnsiString();
  FSocksPort = AnsiString();
  FSocksServerAssigned = FSocksPortAssigned = false;
  FSocksLevel = "5";
  DropConnectionData();
  FRcvCnt = 0;
  DisarmTimeout();
}

void TCustomSocksWSocket::DropConnectionData() {
  FSocksPendingCount = 0;
  FSocksPendingPos = 0;
  std::string().swap(FSocksHeld);
}

void TCustomSocksWSocket::AssignDefaultValue() {
  TCustomWSocket::AssignDefaultValue();
  ResetSocksDefaults();
}

// ---- events ----

void TCustomSocksWSocket::TriggerSocksConnected(WORD Error) {
  if (OnSocksConnected) OnSocksConnected(this, Error);
}

void TCustomSocksWSocket::TriggerSocksError(int Error, const AnsiString& Msg) {
  if (OnSocksError) OnSocksError(this, Error, Msg);
}

void TCustomSocksWSocket::TriggerSocksAuthState(TSocksAuthState AuthState) {
  if (OnSocksAuthState) OnSocksAuthState(this, AuthState);
}

// ---- connect and listen ----

void TCustomSocksWSocket::Connect() {
  if (RefuseIfInUse("Connect")) return;
  // A connection starts with nothing of the last one, also when a handler of the last one connects
  // again before its close has put the defaults back: neither the bytes that came behind its grant
  // unread nor those held for a grant that never came.
  DropConnectionData();
  if (!FSocksServerAssigned) {
    TCustomWSocket::Connect();
    return;
  }
  AnsiString proto = FProtoStr.Trim().LowerCase();
  if (proto != "tcp" && proto != "6") {
    RaiseException("TCP is the only protocol supported thru socks server");
    return;
  }
  AnsiString tooLong =
      SocksCheckRequestFields(FSocksLevel, FSocksAuthentication, FSocksUsercode, FSocksPassword, FAddrStr);
  if (!tooLong.IsEmpty()) {
    RaiseException("Connect: " + tooLong);
    return;
  }
  // The connection goes to the proxy: its address and port take the place of the destination's,
  // whose port is kept for the requests.
  try {
    FPortNum = WSocketResolvePort(FSocksPort, FProtoStr);
    FSin.sin_port = htons(FPortNum);
    FPortResolved = true;
    FSin.sin_addr.s_addr = WSocketResolveHost(FSocksServer);
    FAddrResolved = true;
    FSocksDestPort = FPortAssigned ? WSocketResolvePort(FPortStr, FProtoStr) : 0;
  } catch (const Exception& e) {
    FPortResolved = FAddrResolved = false;
    RaiseException(AnsiString("Connect: ") + e.what());
    return;
  }
  FSocksState = socksNegociateMethods;
  FRcvCnt = 0;
  FBoundAddr = FBoundPort = AnsiString();
  // A connect that fails at once leaves nothing of the proxy behind: a later direct connect must
  // not go to the proxy's address.
  auto failedAtOnce = [this] {
    if (FState != wsClosed) return false;
    FSocksState = socksData;
    FPortResolved = FAddrResolved = false;
    return true;
  };
  const std::shared_ptr<bool> alive = FAlive;
  try {
    TCustomWSocket::Connect();
  } catch (...) {
    if (*alive) failedAtOnce();
    throw;
  }
  if (!*alive || failedAtOnce()) return;  // (OnChangeState may have destroyed the socket)
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, "Socks: connecting thru socks server " + FSocksServer + ":" + FSocksPort + " (level " +
                              FSocksLevel + ") to " + FAddrStr + ":" + IntToStr(FSocksDestPort));
  ArmTimeout();
}

void TCustomSocksWSocket::Listen() {
  if (FSocksServerAssigned) {
    RaiseException("Listening is not supported thru socks server");
    return;
  }
  TCustomWSocket::Listen();
}

// ---- the negotiation ----

void TCustomSocksWSocket::TriggerSessionConnectedSpecial(WORD Error) {
  if (FSocksState != socksNegociateMethods) {
    TCustomWSocket::TriggerSessionConnectedSpecial(Error);
    return;
  }
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  TriggerSocksConnected(Error);
  if (!*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET) return;  // the handler closed it
  if (Error != 0) {
    DisarmTimeout();
    TCustomWSocket::TriggerSessionConnectedSpecial(Error);
    return;
  }
  FRcvCnt = 0;
  if (Level4()) {
    SendConnectRequest();
    return;
  }
  FSocksAuthOffered = FSocksAuthentication == socksAuthenticateUsercode ? 2 : 0;
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, "Socks: greeting offers method " + IntToStr(FSocksAuthOffered));
  SocksSend(SocksGreeting(FSocksAuthOffered == 2), "greeting");
}

// The requests are small and go out while nothing else is queued: they are written straight to
// the network, so the application hears of no sending that was not its own. Only what the network
// did not take at once waits in the send queue.
bool TCustomSocksWSocket::SocksSend(const std::string& Bytes, const char* What) {
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  if (CheckLogOptions(loWsockDump))
    DebugLog(loWsockDump, AnsiString("Socks: sending ") + What + " (" + IntToStr(static_cast<int>(Bytes.size())) + " bytes)");
  int sent = 0;
  if (FBufferedByteCount == 0) {
    sent = TCustomWSocket::RealSend(Bytes.data(), static_cast<int>(Bytes.size()));
    if (sent < 0) {
      int err = WSocket_WSAGetLastError();
      if (err != WSAEWOULDBLOCK) {
        SocksFail(err, "data send error");
        return false;
      }
      sent = 0;
    }
  }
  if (sent < static_cast<int>(Bytes.size())) {
    FSocksSending = true;
    TScopeExit done([this, &alive] {
      if (*alive) FSocksSending = false;
    });
    Send(Bytes.data() + sent, static_cast<int>(Bytes.size()) - sent);
  }
  return *alive && FConnectionSerial == connection && FHSocket != INVALID_SOCKET;
}

bool TCustomSocksWSocket::SendConnectRequest() {
  std::string req;
  AnsiString msg;
  if (Level4()) {
    const bool level4A = FSocksLevel == "4A";
    uint32_t addr = 0;
    if (!level4A) {
      // Version 4 carries the destination's address: it is resolved here, blocking.
      try {
        addr = WSocketResolveHost(FAddrStr);
      } catch (const ESocketException& e) {
        msg = AnsiString("ESocketException ") + e.what();
      } catch (const Exception& e) {
        msg = AnsiString("Exception ") + e.what();
      }
      if (!msg.IsEmpty()) {
        const unsigned connection = FConnectionSerial;
        const std::shared_ptr<bool> alive = FAlive;
        DisarmTimeout();
        if (CheckLogOptions(loWsockErr)) DebugLog(loWsockErr, "Socks: " + msg);
        TriggerSocksError(socksHostResolutionFailed, msg);
        if (!*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET) return false;
        FSocksState = socksData;
        InternalClose(true, socksHostResolutionFailed);
        return false;
      }
    }
    if (!SocksConnect4Request(level4A, FSocksDestPort, addr, FSocksUsercode, FAddrStr, req, msg)) {
      SocksFail(socksRequestTooLong, msg);
      return false;
    }
  } else if (!SocksConnect5Request(FAddrStr, FSocksDestPort, req, msg)) {
    SocksFail(socksRequestTooLong, msg);
    return false;
  }
  FSocksState = socksConnect;
  FRcvCnt = 0;
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, "Socks: connect request for " + FAddrStr + ":" + IntToStr(FSocksDestPort));
  return SocksSend(req, "connect request");
}

bool TCustomSocksWSocket::SendAuthRequest() {
  std::string req;
  AnsiString msg;
  if (!SocksAuthRequest(FSocksUsercode, FSocksPassword, req, msg)) {
    SocksFail(socksRequestTooLong, msg);
    return false;
  }
  FSocksState = socksAuthenticate;
  // The password itself never reaches the log.
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, "Socks: authentication request, user code '" + FSocksUsercode + "', password ****");
  return SocksSend(req, "authentication request");
}

void TCustomSocksWSocket::SocksFail(int Error, const AnsiString& Msg) {
  const unsigned connection = FConnectionSerial;
  DisarmTimeout();
  if (CheckLogOptions(loWsockErr)) DebugLog(loWsockErr, "Socks: error " + IntToStr(Error) + " " + Msg);
  const std::shared_ptr<bool> alive = FAlive;
  auto gone = [&] { return !*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET; };
  if (FSocksState == socksAuthenticate) {
    FSocksState = socksConnect;  // told once, here
    TriggerSocksAuthState(socksAuthFailure);
    if (gone()) return;
  }
  TriggerSocksError(Error, Msg);
  if (gone()) return;
  FSocksState = socksData;
  TriggerSessionConnectedSpecial(static_cast<WORD>(Error));
  if (gone()) return;
  InternalClose(true, static_cast<WORD>(Error));
}

bool TCustomSocksWSocket::TriggerDataAvailable(WORD Error) {
  if (FSocksState == socksData) return TCustomWSocket::TriggerDataAvailable(Error);
  if (Error != 0) {
    SocksFail(Error, "data receive error");
    return true;
  }
  // Version 4's reply has a fixed length: nothing behind it is taken from the socket.
  int room = (FSocksState == socksConnect && Level4()) ? 8 - FRcvCnt : kReplyBufSize - 1 - FRcvCnt;
  if (room <= 0) {
    SocksFail(socksInternalError, "internal error");
    return true;
  }
  int n = TCustomWSocket::DoRecv(FRcvBuf + FRcvCnt, room, 0);
  if (n < 0) {
    int err = WSocket_WSAGetLastError();
    if (err != WSAEWOULDBLOCK) SocksFail(err, "data receive error");
    return true;
  }
  if (n == 0) {
    if (FResetError != 0)
      SocksFail(FResetError, "data receive error");
    else
      SocksFail(WSAECONNABORTED, "socks server closed the connection");
    return true;
  }
  FRcvCnt += n;
  SocksStep();
  return true;
}

void TCustomSocksWSocket::SocksStep() {
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  auto gone = [&] { return !*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET; };
  switch (FSocksState) {
    case socksNegociateMethods: {
      if (Level4()) {
        SocksFail(socksLogicError, "TWSocket logic error");
        return;
      }
      TSocksReply r = SocksParseReply(TSocksReplyKind::Methods, FRcvBuf, static_cast<size_t>(FRcvCnt));
      if (r.Status == TSocksReply::NeedMore) return;
      FRcvCnt = 0;
      if (r.Status == TSocksReply::Failed) {
        SocksFail(r.Error, r.Msg);
        return;
      }
      // A proxy that asks for the user code and password when they were not offered gets neither.
      if (r.Method == 2 && FSocksAuthOffered != 2) {
        SocksFail(socksAuthMethodError, "authentification method not acceptable");
        return;
      }
      if (r.Method == 0) {
        if (FSocksAuthOffered == 2) {
          TriggerSocksAuthState(socksAuthNotRequired);
          if (gone()) return;
        }
        SendConnectRequest();
        return;
      }
      if (!SendAuthRequest()) return;
      TriggerSocksAuthState(socksAuthStart);
      return;
    }
    case socksAuthenticate: {
      TSocksReply r = SocksParseReply(TSocksReplyKind::Authenticate, FRcvBuf, static_cast<size_t>(FRcvCnt));
      if (r.Status == TSocksReply::NeedMore) return;
      if (r.Status == TSocksReply::Failed) {
        SocksFail(r.Error, r.Msg);
        return;
      }
      FRcvCnt = 0;
      FSocksState = socksConnect;  // the authentication is over, whatever the handler does
      TriggerSocksAuthState(socksAuthSuccess);
      if (gone()) return;
      SendConnectRequest();
      return;
    }
    case socksConnect: {
      const bool v4 = Level4();
      TSocksReply r = SocksParseReply(v4 ? TSocksReplyKind::Connect4 : TSocksReplyKind::Connect5, FRcvBuf,
                                      static_cast<size_t>(FRcvCnt));
      if (r.Status == TSocksReply::NeedMore) {
        if (FRcvCnt >= kReplyBufSize - 1) SocksFail(socksInternalError, "internal error");
        return;
      }
      if (r.Status == TSocksReply::Failed) {
        FRcvCnt = 0;
        SocksFail(r.Error, r.Msg);
        return;
      }
      if (!v4) {
        FBoundAddr = r.BoundAddr;
        FBoundPort = r.BoundPort;
        FSocksPendingPos = r.Length;
        FSocksPendingCount = FRcvCnt - r.Length;
      }
      FRcvCnt = 0;
      SocksGranted();
      return;
    }
    default: SocksFail(socksInternalError, "internal error"); return;
  }
}

// The proxy granted the connection: the application sees it connected, then receives what came
// behind the reply before anything read from the socket later.
void TCustomSocksWSocket::SocksGranted() {
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  auto gone = [&] { return !*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET; };
  FSocksState = socksData;
  DisarmTimeout();
  if (CheckLogOptions(loWsockInfo))
    DebugLog(loWsockInfo, "Socks: connected to " + FAddrStr + ":" + IntToStr(FSocksDestPort) +
                              (FBoundAddr.IsEmpty() ? AnsiString() : " (bound " + FBoundAddr + ":" + FBoundPort + ")"));
  // What the application sent meanwhile leaves first, before anything it sends once told.
  if (!FSocksHeld.empty()) {
    const std::string held = std::move(FSocksHeld);
    std::string().swap(FSocksHeld);
    Send(held.data(), static_cast<int>(held.size()));
    if (gone()) return;
  }
  // A handler of the grant that waits for data (ReadLine) pumps messages, not the network.
  if (FSocksPendingCount > 0) PostMessage(FWindowHandle, WM_SOCKS_PENDING, 0, 0);
  TriggerSessionConnectedSpecial(0);
  if (gone()) return;
  DeliverPending();
}

void TCustomSocksWSocket::DeliverPending() {
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  // Each pass that takes some of the waiting bytes gives the handler another chance at the rest.
  for (int pass = 0; pass < kReplyBufSize; ++pass) {
    if (!*alive || FConnectionSerial != connection || FHSocket == INVALID_SOCKET || FSocksState != socksData) return;
    const int before = FSocksPendingCount;
    TriggerDataAvailable(0);
    if (!*alive || FSocksPendingCount == 0 || FSocksPendingCount == before) return;
  }
}

// ---- sending: the proxy sees the negotiation only ----

// The socket is connected to the proxy while it negotiates, and the application may send: its
// bytes wait for the grant instead of reaching the proxy as if they were a request. So do bytes
// put in the send buffer while the connection to the proxy is still being made (from the moment
// the socket is opened for it), which would otherwise go out ahead of the greeting.
int TCustomSocksWSocket::Send(const void* Data, int Len) {
  // (Before the proxy has accepted the connection, Send is refused as on any socket.)
  return FState == wsConnected && HeldForProxy(Data, Len) ? Len : TCustomWSocket::Send(Data, Len);
}

void TCustomSocksWSocket::PutDataInSendBuffer(const void* Data, int Len) {
  if (!HeldForProxy(Data, Len)) TCustomWSocket::PutDataInSendBuffer(Data, Len);
}

bool TCustomSocksWSocket::HeldForProxy(const void* Data, int Len) {
  if (Len <= 0 || !Data || FSocksState == socksData || FSocksSending) return false;
  if (FState != wsConnected && FState != wsConnecting && FState != wsOpened) return false;
  FSocksHeld.append(static_cast<const char*>(Data), static_cast<size_t>(Len));
  return true;
}

// ---- receiving: the bytes behind the reply come first ----

int TCustomSocksWSocket::GetRcvdCount() {
  if (FSocksPendingCount > 0) return FSocksPendingCount;
  return TCustomWSocket::GetRcvdCount();
}

int TCustomSocksWSocket::DoRecv(void* Buffer, int BufferSize, int Flags) {
  if (FSocksPendingCount <= 0) return TCustomWSocket::DoRecv(Buffer, BufferSize, Flags);
  int n = std::min(std::max(BufferSize, 0), FSocksPendingCount);
  if (n > 0) std::memcpy(Buffer, FRcvBuf + FSocksPendingPos, static_cast<size_t>(n));
  if (!(Flags & MSG_PEEK)) {
    FSocksPendingPos += n;
    FSocksPendingCount -= n;
  }
  FReadLineFilled = n >= BufferSize;
  return n;
}

void TCustomSocksWSocket::TriggerSessionClosed(WORD Error) {
  if (FSocksState == socksAuthenticate) {
    FSocksState = socksData;
    const std::shared_ptr<bool> alive = FAlive;
    TriggerSocksAuthState(socksAuthFailure);
    if (!*alive) return;
  }
  TCustomWSocket::TriggerSessionClosed(Error);
}

// The network's readiness to send during the negotiation is the layer's business, not the
// application's: it hears of its own sending only.
void TCustomSocksWSocket::TriggerDataSent(WORD Error) {
  if (FSocksState == socksData) TCustomWSocket::TriggerDataSent(Error);
}

// ---- the negotiation's time-out ----

// The timer only posts to the socket's own window, tagged with the arming it belongs to, and is
// cancelled once the negotiation ends, so that no timer per connection runs on for SocksTimeout.
void TCustomSocksWSocket::ArmTimeout() {
  DisarmTimeout();
  if (FSocksTimeout <= 0) return;
  FSocksTimer = PostMessageAfter(FSocksTimeout, FWindowHandle, WM_SOCKS_TIMEOUT, FSocksTimerSerial, 0);
}

void TCustomSocksWSocket::DisarmTimeout() {
  ++FSocksTimerSerial;
  CancelDelayedMessage(FSocksTimer);
}

void TCustomSocksWSocket::WndProc(TMessage& Msg) {
  const bool pending = Msg.Msg == WM_SOCKS_PENDING;
  if (!pending && Msg.Msg != WM_SOCKS_TIMEOUT) {
    TCustomWSocket::WndProc(Msg);
    return;
  }
  if (pending ? FSocksPendingCount <= 0  // taken already
              : Msg.WParam != FSocksTimerSerial || FSocksState == socksData || FHSocket == INVALID_SOCKET)
    return;
  const std::shared_ptr<bool> alive = FAlive;
  try {
    if (pending)
      DeliverPending();
    else
      SocksFail(WSAETIMEDOUT, "socks negotiation timed out");
  } catch (Exception& E) {
    if (*alive) HandleBackGroundException(E);
  }
}
