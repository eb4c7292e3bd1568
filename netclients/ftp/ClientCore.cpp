// The FTP client's object, states, request machinery, control connection and reply reader.
#include "netclients/FtpCli.h"

#include <cstring>
#include <typeinfo>

namespace {
constexpr UINT WM_FTP_REQUEST_DONE = WM_REQUEST_DONE;  // 1025
constexpr UINT WM_FTP_SENDDATA = WM_USER + 2;          // 1026
constexpr UINT WM_FTP_CLOSEDOWN = WM_USER + 3;         // 1027
constexpr std::size_t MaxReplyLines = 65536;
constexpr WPARAM AbortedRequestEnd = 1;  // WParam of the end of a request the caller aborted
// WParam of the end of a request of the given type (the next request may have begun by the time the
// message is read).
constexpr WPARAM RequestEndOf(TFtpRequest RqType) { return 2 + static_cast<WPARAM>(RqType); }
}  // namespace

TCustomFtpCli::TCustomFtpCli(TComponent* Owner) : TComponent(Owner) {
  FWindow = std::make_unique<TClientWindow>([this](TMessage& m) { WndProc(m); });
  FWindow->OnException = [this](std::exception& e) { HandleBackGroundException(e); };
  FControlSocket = new TWSocket(this);
  // One read per notice: a server that never stops sending must not keep the thread inside the
  // socket's handler, where no time-out or other event can be seen.
  FControlSocket->ComponentOptions << wsoNoReceiveLoop;
  FControlSocket->OnSessionConnected = [this](TObject* s, WORD e) { ControlSocketSessionConnected(s, e); };
  FControlSocket->OnDataAvailable = [this](TObject* s, WORD e) { ControlSocketDataAvailable(s, e); };
  FControlSocket->OnSessionClosed = [this](TObject* s, WORD e) { ControlSocketSessionClosed(s, e); };
  FControlSocket->OnDnsLookupDone = [this](TObject* s, WORD e) { ControlSocketDnsLookupDone(s, e); };
  FDataSocket = new TWSocket(this);
  FDataSocket->SetSendBlockSize(static_cast<int>(DataBlockSize * DataBlocksPerSend));
  // An exception that escapes one of the application's events run by a socket event is a fault of
  // the client's request, as in its own window: OnBgException, then AbortAsync unless the handler
  // keeps the connection. Left to the socket, only that socket would close, and a transfer whose
  // data connection it was (its statistics shown as it closed, say) would wait for ever.
  for (TWSocket* s : {FControlSocket, FDataSocket})
    s->OnBgException = [this](TObject*, Exception& E, bool& CanClose) {
      CanClose = false;  // the client decides, for both connections
      HandleBackGroundException(E);
    };
}

TCustomFtpCli::~TCustomFtpCli() {
  FWindow.reset();
  DestroyLocalStream();
  // The sockets go with the component; their handlers must not reach a half-destroyed client.
  for (TWSocket* s : {FControlSocket, FDataSocket}) {
    if (!s) continue;
    s->OnSessionConnected = nullptr;
    s->OnDataAvailable = nullptr;
    s->OnSessionClosed = nullptr;
    s->OnDnsLookupDone = nullptr;
    s->OnSessionAvailable = nullptr;
    s->OnDataSent = nullptr;
    s->OnBgException = nullptr;
  }
}

// ---- properties ----

void TCustomFtpCli::SetDataPortRangeStart(unsigned v) {
  if (v > 65535) {
    HandleError("DataPortRangeStart must be in the range 0..65535");
    return;
  }
  FDataPortRangeStart = v;
}

void TCustomFtpCli::SetDataPortRangeEnd(unsigned v) {
  if (v > 65535) {
    HandleError("DataPortRangeEnd must be in the range 0..65535");
    return;
  }
  FDataPortRangeEnd = v;
}

void TCustomFtpCli::SetLocalFileName(const AnsiString& v) {
  FLocalFileName = v;
  if (!v.IsEmpty()) FCallerStream = false;
}

TFtpShareMode TCustomFtpCli::ShareMode() const {
  switch (FShareFlags) {
    case 0: return ftpShareCompat;
    case 0x20: return ftpShareDenyWrite;
    case 0x30: return ftpShareDenyRead;
    case 0x40: return ftpShareDenyNone;
    default: return ftpShareExclusive;
  }
}

void TCustomFtpCli::SetShareMode(TFtpShareMode m) {
  static const unsigned flags[] = {0, 0x10, 0x20, 0x30, 0x40};
  FShareFlags = flags[m <= ftpShareDenyNone ? m : ftpShareExclusive];
}

void TCustomFtpCli::SetConnectionType(TFtpConnectionType t) {
  if (FControlConnected) {
    HandleError("FTP component connected");
    return;
  }
  if (t > ftpSocks5) t = ftpDirect;
  FConnectionType = t;
  if (t != ftpDirect) FPassive = true;
}

// Like the socket, the client takes a new proxy only while its control connection is closed.
void TCustomFtpCli::SetSocksServer(const AnsiString& v) {
  if (FControlSocket->State() != wsClosed) return FControlSocket->SetSocksServer(v);  // refused there
  FSocksServer = v.Trim();
}
void TCustomFtpCli::SetSocksPort(const AnsiString& v) {
  if (FControlSocket->State() != wsClosed) return FControlSocket->SetSocksPort(v);  // refused there
  FSocksPort = v.Trim();
}

void TCustomFtpCli::ApplyProxy(TWSocket* Socket) {
  const TFtpConnectionType t = FConnectionType;
  if (!(t == ftpSocks4 || t == ftpSocks4A || t == ftpSocks5) || FSocksServer.IsEmpty()) {
    Socket->SetSocksServer("");
    Socket->SetSocksAuthentication(socksNoAuthentication);
    return;
  }
  Socket->SetSocksServer(FSocksServer);
  Socket->SetSocksPort(FSocksPort);
  Socket->SetSocksLevel(t == ftpSocks4 ? "4" : t == ftpSocks4A ? "4A" : "5");
  Socket->SetSocksUsercode(FSocksUserCode);
  Socket->SetSocksPassword(FSocksPassword);
  // User-code authentication is asked for only when there is a user code to give.
  Socket->SetSocksAuthentication(FSocksUserCode.IsEmpty() ? socksNoAuthentication : socksAuthenticateUsercode);
}

void TCustomFtpCli::SetPassive(bool b) { FPassive = FConnectionType != ftpDirect ? true : b; }

void TCustomFtpCli::SetNetLogger(TNetLogger* Logger) {
  FControlSocket->SetNetLogger(Logger);
  FDataSocket->SetNetLogger(Logger);
}

void TCustomFtpCli::SetKeepAliveSecs(int n) {
  if (n != FKeepAliveSecs) {
    if (n != 0) {
      FControlSocket->KeepAliveOnOff = wsKeepAliveOnCustom;
      FControlSocket->KeepAliveTime = n * 1000;
      FControlSocket->KeepAliveInterval = n >= 10 ? (n / 5) * 1000 : 1000;
    } else {
      FControlSocket->KeepAliveOnOff = wsKeepAliveOnSystem;
    }
  }
  FKeepAliveSecs = n;
}

void TCustomFtpCli::SetLocalStream(TStream* Stream) {
  FLocalStream = Stream;
  FCallerStream = Stream != nullptr;
  if (Stream) FLocalFileName = AnsiString();
}

void TCustomFtpCli::FreeLocalStream() {
  if (FLocalStream && !FCallerStream) delete FLocalStream;
  if (!FCallerStream) FLocalStream = nullptr;
}

void TCustomFtpCli::DestroyLocalStream() {
  FreeLocalStream();
  DiscardTempDownload();
}

void TCustomFtpCli::SetSslType(TFtpCliSslType t) {
  FSslType = sslTypeNone;
  if (t != sslTypeNone) throw FtpException("SSL requires SSL-enabled version");
}

// ---- logging and events ----

bool TCustomFtpCli::CheckLogOptions(TLogOption Option) {
  TNetLogger* l = NetLogger();
  return l && l->LogOptions().Contains(Option);
}

void TCustomFtpCli::DebugLog(TLogOption Option, const AnsiString& Msg) {
  if (TNetLogger* l = NetLogger()) l->DoDebugLog(this, Option, Msg);
}

void TCustomFtpCli::TriggerDisplay(const AnsiString& Msg) {
  FStepStarting = false;
  if (OnDisplay) OnDisplay(this, Msg);
}
void TCustomFtpCli::TriggerDisplayFile(const AnsiString& Msg) {
  if (OnDisplayFile) OnDisplayFile(this, Msg);
}
void TCustomFtpCli::TriggerError(const AnsiString& Msg) {
  if (OnError) OnError(this, Msg);
}
void TCustomFtpCli::TriggerReadyToTransmit(bool& bCancel) {
  FStepStarting = false;
  if (OnReadyToTransmit) OnReadyToTransmit(this, bCancel);
}

void TCustomFtpCli::StateChange(TFtpState NewState) {
  FStepStarting = false;
  if (FState == NewState) return;
  FState = NewState;
  if (OnStateChange) OnStateChange(this);
}

void TCustomFtpCli::SetErrorMessage() {
  if (FErrorMessage.IsEmpty()) FErrorMessage = FReplyLine;
}

void TCustomFtpCli::DisplayLastResponse() { TriggerDisplay("< " + FReplyLine); }

bool TCustomFtpCli::ShowReplyToStep() {
  const unsigned aborts = FAbortCount;
  const TFtpNextProc step = FNext;
  DisplayLastResponse();
  return !AbortedSince(aborts) && FNext == step;
}

bool TCustomFtpCli::TakeFinalReply(int& Code) {
  if (!ShowReplyToStep()) return false;
  Code = ReplyLineCode();
  if (Code < 0 || IsPreliminaryReply(Code)) return false;
  FReplyCode = Code;
  return true;
}

bool TCustomFtpCli::Progress() {
  bool abort = false;
  unsigned aborts = FAbortCount;
  if (OnProgress) OnProgress(this, FTransferredBytes + FResumeOffset, abort);
  // The handler may also have called AbortAsync itself.
  if (AbortedSince(aborts)) return false;
  if (abort) AbortAsync();
  return !abort;
}

void TCustomFtpCli::HandleError(const AnsiString& Msg) {
  if (FInHighLevel && FStepStarting) {
    // A step refused inside a running high-level request: nobody is there to catch an exception,
    // so the refusal fails the step; the sequence sends QUIT when it is pending and reports it.
    TriggerError(Msg);
    FReplyLine = "500 " + Msg;
    FReplyCode = FRequestError = 500;
    if (FErrorMessage.IsEmpty()) FErrorMessage = Msg;
    FNextRequest = &TCustomFtpCli::DoHighLevelAsync;
    FRequestDoneSent = false;
    TriggerRequestDone(500);
    return;
  }
  // A call refused while another request runs (from one of its events, or while it waits) leaves
  // that request and its results as they are.
  if (FRequestDoneSent && !FInHighLevel) {
    FFctSet.Clear();
    FCurrentFct = ftpFctNone;
    FReplyLine = AnsiString();
    FErrorMessage = AnsiString();
    FNextRequest = nullptr;
  }
  if (OnError) TriggerError(Msg);
  else throw FtpException(Msg);
}

bool TCustomFtpCli::RefuseUnsafe(const AnsiString& Text, const char* What) {
  if (!HasLineBreakOrNul(Text.view())) return false;
  HandleError(UnsafeCommandTextMessage(What));
  return true;
}

void TCustomFtpCli::FailRequest(int Code, const AnsiString& Line) {
  FReplyLine = Line;
  FReplyCode = FRequestError = Code;
  SetErrorMessage();
  TriggerRequestDone(static_cast<WORD>(Code));
}

void TCustomFtpCli::HandleBackGroundException(std::exception& E) {
  bool canClose = true;
  if (OnBgException) {
    try {
      Exception ex(E.what());
      OnBgException(this, ex, canClose);
    } catch (...) {
    }
  }
  if (canClose) {
    try {
      AbortAsync();
    } catch (...) {
    }
  }
}

// ---- hidden window ----

void TCustomFtpCli::WndProc(TMessage& Msg) {
  switch (Msg.Msg) {
    case WM_FTP_REQUEST_DONE:
      if (Msg.WParam == AbortedRequestEnd) {
        // A caller that has gone on with a new request meanwhile has had its answer: the old end
        // must not pass for the new request's.
        if (!FRequestDoneSent || FInHighLevel) break;
        if (OnRequestDone) OnRequestDone(this, FAbortedRqType, static_cast<WORD>(Msg.LParam & 0xFFFF));
        break;
      }
      if (OnRequestDone)
        OnRequestDone(this, static_cast<TFtpRequest>(Msg.WParam - RequestEndOf(ftpNone)),
                      static_cast<WORD>(Msg.LParam & 0xFFFF));
      break;
    case WM_FTP_SENDDATA: WMFtpSendData(); break;
    case WM_FTP_CLOSEDOWN: WMFtpCloseDown(); break;
    default: break;
  }
}

// ---- requests ----

bool TCustomFtpCli::CheckReady() {
  // Between two steps of a high-level request (ftpInternalReady, ftpPasvReady) only the request's own
  // next step may start: a call from an event fired there (OnStateChange) is made while it runs.
  // Nor may one while the close of the control connection is told, before the request it cut short
  // has ended.
  const bool betweenSteps = (FInHighLevel && !FStepStarting) || FClosingSession;
  if ((FState == ftpReady || FState == ftpInternalReady || FState == ftpPasvReady) && !betweenSteps) return true;
  HandleError("FTP component not ready");
  return false;
}

void TCustomFtpCli::ExecAsync(TFtpRequest RqType, const AnsiString& Cmd, const TAcceptedCodes& OkCodes,
                              TFtpNextProc Done) {
  bool always = Cmd == "ABOR" || Cmd == "STAT" || Cmd == "QUIT";
  if (!always) {
    if (!CheckReady()) return;
    if (!FControlConnected) {
      HandleError("FTP component not connected");
      return;
    }
  }
  if (HasLineBreakOrNul(Cmd.view())) {
    HandleError(UnsafeCommandTextMessage("Command"));
    return;
  }
  if (!FInHighLevel) FRqType = RqType;
  FAcceptedCodes = OkCodes;
  FReplyLines = AnsiString();
  FRequestDoneSent = false;
  FNext = &TCustomFtpCli::NextExecAsync;
  FDoneAsync = Done;
  FErrorMessage = AnsiString();
  unsigned aborts = FAbortCount;
  StateChange(ftpWaitingResponse);
  if (AbortedSince(aborts)) return;
  SendCommand(Cmd);
}

void TCustomFtpCli::SendCommand(const AnsiString& Cmd) {
  AnsiString cmd = Cmd;
  unsigned aborts = FAbortCount;
  // An ABOR sent from these events takes the place of the step: its command does not go out.
  const TFtpNextProc step = FNext;
  const auto stopped = [&] { return AbortedSince(aborts) || FNext != step; };
  FStepStarting = false;
  if (OnCommand) OnCommand(this, cmd);
  AnsiString shown = MaskCommandForDisplay(cmd);
  if (!stopped()) TriggerDisplay("> " + shown);
  if (stopped()) return;
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "> " + shown);
  if (HasLineBreakOrNul(cmd.view())) {
    // A rewritten command must still be one line.
    FNextRequest = nullptr;
    FDoneAsync = nullptr;
    FailRequest(500, "500 " + UnsafeCommandTextMessage("Command"));
    return;
  }
  if (FControlSocket->State() == wsConnected) {
    // A REST sets (or, with 0, clears) the server's restart marker once it is answered 350. Its reply
    // is the next final one, even when another command (ABOR, then NOOP) goes out before it comes.
    std::string_view v = cmd.view();
    if (v.size() > 5 && AnsiString(v.substr(0, 5)).UpperCase() == "REST ")
      FRestReplyAwaited = AnsiString(v.substr(5)).Trim() == "0" ? 1 : 2;
    FControlSocket->SendStr(cmd + "\r\n");
    return;
  }
  bool quit = cmd == "QUIT";
  FReplyCode = quit ? 200 : 550;
  FNextRequest = nullptr;
  FDoneAsync = nullptr;
  FControlConnected = false;
  FRequestError = FReplyCode;
  FReplyLine = IntToStr(FReplyCode) + " not connected";
  if (quit) {
    FRequestError = 0;
    TriggerRequestDone(0);
  } else {
    SetErrorMessage();
    TriggerRequestDone(550);
  }
}

void TCustomFtpCli::TriggerRequestDone(WORD ErrCode) {
  if (FRequestDoneSent) return;
  FRequestDoneSent = true;
  // Inside a high-level request a failed step goes back to the sequencer, which sends QUIT when it
  // is pending and then reports the first error.
  if (FNextRequest && (ErrCode == 0 || (FInHighLevel && FState != ftpAbort))) {
    if (ErrCode != 0 && FRequestError == 0) FRequestError = ErrCode;
    unsigned aborts = FAbortCount;
    if (FState != ftpAbort && FState != ftpPasvReady) StateChange(ftpInternalReady);
    if (AbortedSince(aborts)) return;
    (this->*FNextRequest)();
    return;
  }
  // The ended request is put away before the client turns ready: a request begun from OnStateChange
  // then finds the client as any other caller would, and the end is told with its own type.
  if (FDataSocket->State() != wsClosed) CloseDataSocket();
  if (FInHighLevel && FSavedReplyCode >= 0) {
    FReplyLine = FSavedReply;
    FReplyCode = FSavedReplyCode;
  }
  if (FInHighLevel && !FSavedError.IsEmpty()) FErrorMessage = FSavedError;
  FSavedError = AnsiString();
  FInHighLevel = false;
  FNextRequest = nullptr;
  const TFtpRequest ended = FRqType;
  unsigned aborts = FAbortCount;
  FEndingRequest = true;
  StateChange(ftpReady);
  FEndingRequest = false;
  if (AbortedSince(aborts)) return;
  FWindow->PostRequestDone(ErrCode, RequestEndOf(ended));
}

int TCustomFtpCli::ReplyLineCode() const {
  int code = ReplyCodeOf(FReplyLine.view());
  return code >= 0 && code < 100 ? 500 : code;
}

void TCustomFtpCli::NextExecAsync() {
  unsigned aborts = FAbortCount;
  DisplayLastResponse();
  if (AbortedSince(aborts)) return;
  int code = ReplyLineCode();
  if (code < 0) return;
  FReplyCode = code;
  // A preliminary reply: the final one follows.
  if (IsPreliminaryReply(code)) return;
  if (FAcceptedCodes.Accepts(code)) {
    FRequestError = 0;
    if ((code == 230 && (FCurrentFct == ftpFctUser || FCurrentFct == ftpFctPass || FCurrentFct == ftpFctAcct)) ||
        (code == 202 && FCurrentFct == ftpFctPass))
      FLoggedIn = true;
  } else {
    FRequestError = code;
    SetErrorMessage();
  }
  if (code == 227 || code == 229) {
    if (FPassive) {
      FPasvReply = FReplyLine;
      StateChange(ftpPasvReady);
      if (AbortedSince(aborts)) return;
    }
  }
  if (FCurrentFct == ftpFctModeZ && code == 200) FCurrentTransMode = RequestedTransMode;
  ExtractMoreResults();
  if (FDoneAsync) (this->*FDoneAsync)();
  else TriggerRequestDone(static_cast<WORD>(FRequestError));
}

namespace {
// The double-quoted text after the code, a doubled quote standing for one; empty when the text
// after the code does not start with a quote.
AnsiString QuotedPath(const AnsiString& Line) {
  std::string_view v = Line.view();
  std::size_t i = 3;
  while (i < v.size() && v[i] == ' ') ++i;
  if (i >= v.size() || v[i] != '"') return AnsiString();
  std::string out;
  for (++i; i < v.size(); ++i) {
    if (v[i] == '"') {
      if (i + 1 < v.size() && v[i + 1] == '"') {
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    out += v[i];
  }
  return AnsiString(out);
}

// The blank-separated words after the code.
std::vector<std::string> WordsAfterCode(const AnsiString& Line) {
  std::vector<std::string> words;
  std::string_view v = Line.view();
  std::size_t i = std::min<std::size_t>(4, v.size());
  while (i < v.size()) {
    while (i < v.size() && v[i] == ' ') ++i;
    std::size_t s = i;
    while (i < v.size() && v[i] != ' ') ++i;
    if (i > s) words.emplace_back(v.substr(s, i - s));
  }
  return words;
}
}  // namespace

void TCustomFtpCli::ExtractMoreResults() {
  if (FRequestError != 0) return;
  switch (FCurrentFct) {
    case ftpFctSize: {
      std::string_view v = FReplyLine.view().substr(std::min<std::size_t>(3, FReplyLine.view().size()));
      std::size_t i = 0;
      while (i < v.size() && v[i] == ' ') ++i;
      bool neg = false;
      if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
      const int64_t n = DigitsValue(v, i);  // a size beyond 64 bits stops at the largest one
      FRemoteSize = neg ? -n : n;
      break;
    }
    case ftpFctMdtm: {
      auto w = WordsAfterCode(FReplyLine);
      FRemoteFileTime = FReplyCode == 213 && !w.empty() ? MDTM2Date(AnsiString(w[0])) : -1;
      break;
    }
    case ftpFctCwd:
    case ftpFctMkd:
    case ftpFctPwd:
    case ftpFctCDup: FReplyPath = QuotedPath(FReplyLine); break;
    case ftpFctMd5: {
      FReplyPath = AnsiString();
      FMd5Reply = AnsiString();
      if (FReplyCode != 251) break;
      AnsiString q = QuotedPath(FReplyLine);
      auto w = WordsAfterCode(FReplyLine);
      if (!q.IsEmpty()) {
        FReplyPath = q;
        // The word after the closing quote.
        std::string_view v = FReplyLine.view();
        std::size_t close = v.rfind('"');
        auto rest = WordsAfterCode(AnsiString("000 ") + AnsiString(v.substr(close + 1)));
        if (!rest.empty()) FMd5Reply = AnsiString(rest[0]);
      } else if (!w.empty()) {
        FReplyPath = AnsiString(w[0]);
        if (w.size() > 1) FMd5Reply = AnsiString(w[1]);
      }
      break;
    }
    case ftpFctXCrc: {
      FCrcReply = AnsiString();
      if (FReplyCode != 250) break;
      auto w = WordsAfterCode(FReplyLine);
      if (!w.empty()) FCrcReply = AnsiString(w[0] == "XCRC" && w.size() > 1 ? w[1] : w[0]);
      break;
    }
    default: break;
  }
}

// ---- control connection ----

void TCustomFtpCli::OpenAsync() {
  if (!CheckReady()) return;
  if (FControlConnected) {
    HandleError("FTP component already connected");
    return;
  }
  if (!FInHighLevel) FRqType = ftpOpenAsync;
  FRequestDoneSent = false;
  FCutter.Clear();
  FReplies.Clear();
  FRequestError = 0;
  FLoggedIn = false;
  FRestMarkerLeft = false;
  FRestReplyAwaited = 0;
  FResolvedAddr = AnsiString();
  FMlstFacts = AnsiString();
  FServerFeatures.Clear();
  unsigned aborts = FAbortCount;
  StateChange(ftpDnsLookup);
  if (AbortedSince(aborts)) return;
  AnsiString host = FConnectionType == ftpProxy ? ProxyServer : HostName;
  try {
    FControlSocket->DnsLookup(host);
  } catch (Exception& e) {
    FailRequest(500, "500 DNS lookup error - " + e.Message);
  }
}

void TCustomFtpCli::ControlSocketDnsLookupDone(TObject*, WORD ErrCode) {
  if (ErrCode) {
    FReplyLine = "500 DNS lookup error - " + WSocketErrorDesc(ErrCode);
    FReplyCode = FRequestError = 500;
    SetErrorMessage();
    TriggerRequestDone(ErrCode);
    return;
  }
  FResolvedAddr = FControlSocket->DnsResult();
  try {
    FControlSocket->SetAddr(FResolvedAddr);
    FControlSocket->SetLocalAddr(LocalAddr);
    FControlSocket->SetProto("tcp");
    FControlSocket->SetPort(FConnectionType == ftpProxy && !ProxyPort.IsEmpty() ? ProxyPort : Port);
    ApplyProxy(FControlSocket);
    unsigned aborts = FAbortCount;
    StateChange(ftpWaitingBanner);
    if (AbortedSince(aborts)) return;
    FControlSocket->Connect();
  } catch (Exception& e) {
    FReplyLine = "500 " + e.Message;
    FReplyCode = FRequestError = 500;
    SetErrorMessage();
    StateChange(ftpReady);
    TriggerRequestDone(500);
  }
}

void TCustomFtpCli::ControlSocketSessionConnected(TObject*, WORD ErrCode) {
  if (ErrCode == 0) {
    FControlConnected = true;
    return;
  }
  FReplyLine = "500 Connect error - " + WSocketErrorDesc(ErrCode);
  FReplyCode = FRequestError = 500;
  SetErrorMessage();
  FNextRequest = nullptr;
  TriggerRequestDone(ErrCode);
  FControlSocket->Close();
  StateChange(ftpReady);
}

void TCustomFtpCli::ControlSocketDataAvailable(TObject*, WORD ErrCode) {
  // What one burst of the server holds is taken at once (up to 64 KiB a notice), so that lines
  // sent together are read together; a server that sends without end gets no more than that
  // before other events run.
  for (int round = 0; round < 16; ++round) {
    char buf[4096];
    int n = FControlSocket->Receive(buf, sizeof buf);
    if (FRqType == ftpRqAbort || n <= 0) return;
    FCutter.AcceptLF = Options.Contains(ftpAcceptLF);
    FCutter.Append(buf, static_cast<std::size_t>(n));
    AnsiString line;
    bool truncated;
    const std::weak_ptr<int> alive = FAlive;
    while (FCutter.NextLine(line, truncated)) {
      HandleReplyLine(line, ErrCode);
      // A handler the reply ran (OnSessionClosed after QUIT, say) may have freed the client.
      if (alive.expired() || FControlSocket->State() != wsConnected) return;
    }
    if (static_cast<std::size_t>(n) < sizeof buf) return;
  }
}

void TCustomFtpCli::HandleReplyLine(const AnsiString& Line, WORD ErrCode) {
  FReplyLine = Line;
  if (static_cast<std::size_t>(FReplyLines.Length()) < MaxReplyLines) FReplyLines += Line + "\r\n";
  unsigned aborts = FAbortCount;
  if (OnResponse) OnResponse(this);
  if (AbortedSince(aborts)) return;
  if (CheckLogOptions(loProtSpecDump)) DebugLog(loProtSpecDump, ">|" + Line + "|\r\n");
  TReplyStep step = FReplies.Add(Line);

  if (FState == ftpWaitingBanner) {
    DisplayLastResponse();
    if (AbortedSince(aborts) || !step.Final) return;
    FReplyCode = step.Code;
    if (step.Code != 220) {
      SetErrorMessage();
      FRequestError = step.Code;
      FControlSocket->Close();
      return;
    }
    StateChange(ftpConnected);
    if (!AbortedSince(aborts) && OnSessionConnected) OnSessionConnected(this, ErrCode);
    if (AbortedSince(aborts)) return;
    TriggerRequestDone(0);
    return;
  }
  if (FState != ftpWaitingResponse) {
    DisplayLastResponse();
    return;
  }
  if (FCurrentFct == ftpFctFeat && step.Code >= 0 && !step.Final && !step.First) {
    AnsiString f = Line.Trim();
    auto starts = [&](const char* p) { return f.view().substr(0, std::strlen(p)) == p; };
    auto after5 = [&](const char* p) { return f.Length() > 5 && f.view().substr(5).find(p) != std::string_view::npos; };
    if (starts("MDTM YYYYMMDDHHMMSS[+-TZ]")) FServerFeatures << ftpFeatMDTMYY;
    else if (f == "MDTM") FServerFeatures << ftpFeatMDTM;
    else if (f == "SIZE") FServerFeatures << ftpFeatSize;
    else if (f == "REST STREAM") FServerFeatures << ftpFeatRest;
    else if (starts("MLST")) {
      FServerFeatures << ftpFeatMLST;
      if (f.Length() > 6) FMlstFacts = f.SubString(6, 99).Trim();
    } else if (f == "MFMT") FServerFeatures << ftpFeatMFMT;
    else if (f == "MD5") FServerFeatures << ftpFeatMD5;
    else if (starts("AUTH")) {
      if (after5("SSL")) FServerFeatures << ftpFeatAuthSSL;
      if (after5("TLS")) FServerFeatures << ftpFeatAuthTLS;
    } else if (starts("PROT")) {
      if (after5("C")) FServerFeatures << ftpFeatProtC;
      if (after5("P")) FServerFeatures << ftpFeatProtP;
    } else if (f == "PBSZ") FServerFeatures << ftpFeatPbsz;
    else if (f == "CCC") FServerFeatures << ftpFeatCcc;
    else if (starts("XCRC")) FServerFeatures << ftpFeatXCrc;
    else if (starts("MODE Z")) FServerFeatures << ftpFeatModeZ;
  }
  if (FCurrentFct == ftpFctMlst && !step.First && !step.Final && Line.Length() > 4 && Line[1] == ' ')
    FMlstReplyLine = Line.Trim();
  if (step.Final) {
    FReplyCode = step.Code;
    if (FRestReplyAwaited && !IsPreliminaryReply(step.Code)) {
      if (step.Code == 350) FRestMarkerLeft = FRestReplyAwaited == 2;
      FRestReplyAwaited = 0;
    }
    if (!FNext) {
      HandleError("Program error: FNext is nil");
      return;
    }
    (this->*FNext)();
    return;
  }
  DisplayLastResponse();
}

void TCustomFtpCli::ControlSocketSessionClosed(TObject*, WORD ErrCode) {
  bool waiting = FState == ftpWaitingResponse || FState == ftpWaitingBanner;
  bool quitting = FCurrentFct == ftpFctQuit || FRqType == ftpQuitAsync;
  FLoggedIn = false;
  unsigned aborts = FAbortCount;
  if (FControlConnected) {
    FControlConnected = false;
    if (FState != ftpAbort) StateChange(ftpNotConnected);
    const std::weak_ptr<int> alive = FAlive;
    if (!AbortedSince(aborts) && OnSessionClosed) OnSessionClosed(this, ErrCode);
    if (alive.expired() || AbortedSince(aborts)) return;  // the handler freed or aborted the client
  }
  if (FState != ftpAbort) {
    FClosingSession = !FRequestDoneSent;
    StateChange(ftpInternalReady);
    FClosingSession = false;
  }
  if (FRqType == ftpRqAbort) return;
  if (ErrCode) {
    FReplyLine = "500 Control connection closed - " + WSocketErrorDesc(ErrCode);
    FReplyCode = FRequestError = 500;
    SetErrorMessage();
  } else if (waiting && !quitting && FRequestError == 0) {
    // The server went away before its reply: a failure, never a success.
    FReplyLine = "421 Connection closed before the reply";
    FReplyCode = FRequestError = 421;
    SetErrorMessage();
  }
  if (FTransferActive) {
    FTransferActive = false;
    CloseDataSocket();
    DestroyLocalStream();
    FResumeOffset = 0;
    if (FRequestError == 0 || (FRequestError >= 200 && FRequestError < 300)) {
      // The transfer never ended (QUIT sent while it ran, answered at once or by the transfer's own
      // 226): whatever the last reply said, the file did not arrive whole.
      FReplyLine = FErrorMessage = "426 Session closed before the transfer ended";
      FReplyCode = FRequestError = 426;
    }
  }
  TriggerRequestDone(static_cast<WORD>(FRequestError));
}

void TCustomFtpCli::AbortAsync() {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Aborting");
  // A request that had not ended yet ends here, as a failure: the caller that waits for it hears
  // of it once, and never as a success.
  bool running = !FRequestDoneSent || FInHighLevel || FEndingRequest;
  FEndingRequest = false;
  ++FAbortCount;
  StateChange(ftpAbort);
  // The closes the abort causes report nothing of their own.
  FRequestDoneSent = true;
  DestroyLocalStream();
  FTransferActive = false;
  FInHighLevel = false;
  FNextRequest = nullptr;
  FFctSet.Clear();
  const std::weak_ptr<int> alive = FAlive;
  FControlSocket->Abort();
  if (alive.expired()) return;  // OnSessionClosed freed the client
  FDataSocket->Abort();
  FControlConnected = false;
  FLoggedIn = false;
  FCutter.Clear();
  FReplies.Clear();
  if (running) {
    FReplyLine = FErrorMessage = AbortedMessage;
    FReplyCode = FRequestError = 426;
    FAbortedRqType = FRqType;
    FWindow->PostRequestDone(426, AbortedRequestEnd);
  }
  StateChange(ftpReady);
}
