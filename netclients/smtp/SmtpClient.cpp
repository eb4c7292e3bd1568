#include "netclients/smtp/SmtpClient.h"

#include "net/WSocketErrors.h"
#include "net/WSocketResolve.h"
#include "net/WinsockLoader.h"
#include "netclients/Mimeutil.h"
#include "netclients/NetNtlmMsgs.h"
#include "netclients/smtp/SmtpAuth.h"
#include "platform/FileWrite.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {
constexpr UINT WM_SMTP_STREAM_NEXT = WM_USER + 2;
constexpr UINT WM_SMTP_QUIT_TIMEOUT = WM_USER + 10;  // clear of the layers' own (WM_SMTP_QUIT_DELAYED)
constexpr std::size_t kBatchBytes = 64 * 1024;
constexpr int kHeaderLineMax = 100000;
constexpr int kBodyLineMax = 99999;
}  // namespace

// ---- the message file ----

TSmtpOutFile::TSmtpOutFile(const AnsiString& FileName) : FTarget(FileName.str()) {
  FFd = CreateTempBeside(FTarget, FTemp);
  if (FFd < 0) throw Exception("Cannot create file \"" + FileName + "\". " + SysErrorMessage(errno));
}

TSmtpOutFile::~TSmtpOutFile() {
  if (FFd < 0) return;
  close(FFd);
  unlink(FTemp.c_str());
}

void TSmtpOutFile::Write(const void* Data, std::size_t Len) {
  if (FFd < 0) throw Exception("The message file is closed");
  if (!WriteAll(FFd, Data, Len)) throw Exception("Writing \"" + AnsiString(FTarget) + "\" failed. " + SysErrorMessage(errno));
}

void TSmtpOutFile::Commit() {
  if (FFd < 0) throw Exception("The message file is closed");
  int fd = FFd;
  FFd = -1;
  if (!PlaceTempFile(fd, true, FTemp, FTarget, false))
    throw Exception("Writing \"" + AnsiString(FTarget) + "\" failed. " + SysErrorMessage(errno));
}

TCustomSmtpClient::TCustomSmtpClient(TComponent* Owner)
    : TComponent(Owner),
      FRcptName(std::make_unique<TStringList>()),
      FMailMessage(std::make_unique<TStringList>()),
      FAuthTypesSupported(std::make_unique<TStringList>()),
      FHdrLines(std::make_unique<TStringList>()) {
  FWindow = std::make_unique<TClientWindow>([this](TMessage& Msg) { WndProc(Msg); });
}

TCustomSmtpClient::~TCustomSmtpClient() {
  FDestroying = true;
  CancelDelayedMessage(FQuitTimer);
  if (FWSocket) {
    FWSocket->OnSessionClosed = nullptr;
    FWSocket->OnDataAvailable = nullptr;
    FWSocket->OnDataSent = nullptr;
    FWSocket->OnSessionConnected = nullptr;
    FWSocket->OnDnsLookupDone = nullptr;
    delete FWSocket;
    FWSocket = nullptr;
  }
  FWindow.reset();
}

TCustomWSocket* TCustomSmtpClient::CreateSocket() { return new TWSocket(nullptr); }

TCustomWSocket* TCustomSmtpClient::Sock() {
  if (!FWSocket) {
    FWSocket = CreateSocket();
    FWSocket->Name = "TCustomSmtpClient_Socket" + IntToStr(SafeWSocketGCount());
    FWSocket->OnSessionClosed = [this](TObject* S, WORD E) { WSocketSessionClosed(S, E); };
    if (NetLogger) FWSocket->SetNetLogger(NetLogger);
  }
  return FWSocket;
}

void TCustomSmtpClient::CopyList(TStrings& To, const TStrings& From) {
  if (&To == &From) return;
  To.Clear();
  for (int i = 0; i < From.Count(); ++i) To.Add(From.Get(i));
}

void TCustomSmtpClient::SetContentType(TSmtpContentType Value) {
  FContentType = Value;
  FContentTypeText = Value == smtpHtml ? "text/html" : "text/plain";
}

TSmtpShareMode TCustomSmtpClient::ShareMode() const {
  switch (FShareFlag) {
    case 0: return smtpShareCompat;
    case 16: return smtpShareExclusive;
    case 48: return smtpShareDenyRead;
    case 64: return smtpShareDenyNone;
    default: return smtpShareDenyWrite;
  }
}

void TCustomSmtpClient::SetShareMode(TSmtpShareMode Value) {
  static const unsigned flags[] = {0, 16, 32, 48, 64};
  FShareFlag = flags[Value];
}

AnsiString TCustomSmtpClient::SmtpRqTypeToStr(TSmtpRequest RqType) {
  static const char* const names[] = {"CONNECT", "HELO", "MAIL FROM", "VRFY", "RCPT TO", "DATA", "QUIT",
                                      "RSET",    "Open", "Mail",      "EHLO", "AUTH",    "STARTTLS", "Custom"};
  int i = static_cast<int>(RqType);
  return i >= 0 && i < 14 ? AnsiString(names[i]) : AnsiString("Unknown");
}

// ---- events ----

void TCustomSmtpClient::TriggerDisplay(const AnsiString& Msg) {
  if (OnDisplay) OnDisplay(this, Msg);
}
void TCustomSmtpClient::TriggerCommand(const AnsiString& Msg) {
  if (OnCommand) OnCommand(this, Msg);
}
void TCustomSmtpClient::TriggerResponse(const AnsiString& Msg) {
  if (FFctPrv == smtpFctEhlo) SmtpCollectAuthTypes(Msg, *FAuthTypesSupported);
  if (OnResponse) OnResponse(this, Msg);
}
void TCustomSmtpClient::TriggerStateChange() {
  if (OnStateChange) OnStateChange(this);
}
void TCustomSmtpClient::TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) {
  if (OnGetData) {
    OnGetData(this, LineNum, MsgLine, MaxLen, More);
  } else {
    MsgLine = AnsiString();
    More = false;
  }
}
void TCustomSmtpClient::TriggerHeaderLine(AnsiString& Line) {
  if (OnHeaderLine) OnHeaderLine(this, Line);
}
void TCustomSmtpClient::TriggerProcessHeader(TStrings& HdrLines) {
  if (OnProcessHeader) OnProcessHeader(this, HdrLines);
}
void TCustomSmtpClient::TriggerSessionConnected(WORD ErrorCode) {
  if (OnSessionConnected) OnSessionConnected(this, ErrorCode);
}
void TCustomSmtpClient::TriggerSessionClosed(WORD ErrorCode) {
  if (OnSessionClosed) OnSessionClosed(this, ErrorCode);
}

void TCustomSmtpClient::SetState(TSmtpState NewState) {
  if (FState == NewState) return;
  FState = NewState;
  TriggerStateChange();
}

void TCustomSmtpClient::BeginRequest() {
  if (FState != smtpReady || FHighLevelFlag) return;
  FErrorMessage = AnsiString();
  FShownRefusal = AnsiString();
  FErrorBeforeRefusal = AnsiString();
}

void TCustomSmtpClient::SetErrorMessage() {
  TakeBackRefusal();
  if (FErrorMessage.IsEmpty()) FErrorMessage = FLastResponse;
}

void TCustomSmtpClient::ShowRefusal(const AnsiString& Text) {
  if (FShownRefusal.IsEmpty()) FErrorBeforeRefusal = FErrorMessage;
  FShownRefusal = Text;
  FErrorMessage = Text;
}

void TCustomSmtpClient::TakeBackRefusal() {
  if (FShownRefusal.IsEmpty()) return;
  if (FErrorMessage == FShownRefusal) FErrorMessage = FErrorBeforeRefusal;
  FShownRefusal = AnsiString();
  FErrorBeforeRefusal = AnsiString();
}

void TCustomSmtpClient::CheckReady() {
  if (FState != smtpReady && FState != smtpInternalReady) throw SmtpException("SMTP component not ready");
}

// ---- the end of a request ----

void TCustomSmtpClient::TriggerRequestDone(WORD ErrorCode) {
  if (FRequestDoneFlag) return;
  FRequestDoneFlag = true;
  StopQuitTimer();
  if (FNextRequest) {
    if (FState != smtpAbort) {
      try {
        SetState(smtpInternalReady);
      } catch (std::exception& E) {
        // The handler of the change failed: the whole request ends with it.
        EndHighLevelWith(E);
        return;
      }
      // A handler of the change aborted: the abort has ended the whole request.
      if (FState != smtpInternalReady) return;
    }
    (this->*FNextRequest)();
    return;
  }
  FLastDoneCode = ErrorCode;
  TakeBackRefusal();
  if (FWait && !FWait->Ended) {
    FWait->Ended = true;
    FWait->Code = ErrorCode;
    FWait->Error = FErrorMessage;
  }
  FHighLevelFlag = false;
  // The request type travels with the message: the next request may have begun by the time it is read
  // (also from OnStateChange as the client turns ready, which is why the end is posted first).
  FWindow->PostRequestDone(ErrorCode, static_cast<WPARAM>(FRequestType));
  SetState(smtpReady);
}

void TCustomSmtpClient::WndProc(TMessage& Msg) {
  if (Msg.Msg == WM_REQUEST_DONE) {
    if (OnRequestDone) OnRequestDone(this, static_cast<TSmtpRequest>(Msg.WParam), static_cast<WORD>(Msg.LParam));
  } else if (Msg.Msg == WM_SMTP_STREAM_NEXT) {
    DataNext();
  } else if (Msg.Msg == WM_SMTP_QUIT_TIMEOUT) {
    if (Msg.WParam == FQuitSerial) RunGuarded([this] { QuitTimedOut(); });
  }
}

void TCustomSmtpClient::StopQuitTimer() {
  ++FQuitSerial;
  CancelDelayedMessage(FQuitTimer);
}

void TCustomSmtpClient::FailRequest(int Code, const AnsiString& Text) {
  BeginRequest();  // a request refused as it begins
  FLastResponse = Text;
  FStatusCode = Code;
  FRequestResult = Code;
  SetErrorMessage();
  FRequestDoneFlag = false;
  TriggerRequestDone(static_cast<WORD>(Code));
}

// ---- commands ----

void TCustomSmtpClient::SendCommand(const AnsiString& Cmd, bool Secret) {
  AnsiString shown = Secret ? AnsiString(SecretMask) : MaskCommandForDisplay(Cmd);
  TriggerCommand(shown);
  if (FState != smtpWaitingResponse) return;  // OnCommand aborted: the command is not sent
  TriggerDisplay("> " + shown);
  if (Sock()->State() == wsConnected) Sock()->SendStr(Cmd + "\r\n");
}

void TCustomSmtpClient::ExecAsync(TSmtpRequest RqType, const AnsiString& Cmd, std::initializer_list<int> OkCodes,
                                  TStep Done, bool Secret) {
  CheckReady();
  if (!FConnected) throw SmtpException("SMTP component not connected");
  if (HasLineBreakOrNul(Cmd.view())) throw SmtpException(UnsafeCommandTextMessage("The " + SmtpRqTypeToStr(RqType) + " command"));
  BeginRequest();
  if (!FHighLevelFlag) FRequestType = RqType;
  FOkCodes = TAcceptedCodes(OkCodes);
  FRequestDoneFlag = false;
  FMatching = true;
  FDoneAsync = Done;
  SetState(smtpWaitingResponse);
  if (FState != smtpWaitingResponse) return;  // OnStateChange aborted: the command is not sent
  SendCommand(Cmd, Secret);
}

AnsiString TCustomSmtpClient::HelloName() const {
  AnsiString n = SignOn.IsEmpty() ? LocalHostName() : SignOn;
  for (char& c : n.str())
    if (c == ' ') c = '_';
  return n;
}

AnsiString TCustomSmtpClient::AddressOf(const AnsiString& Text) {
  AnsiString name, addr;
  ParseEmail(Text, name, addr);
  return addr;
}

// ---- replies ----

void TCustomSmtpClient::WSocketDataAvailable(TObject*, WORD) {
  RunGuarded([this] {
    char buf[16384];
    int n = Sock()->Receive(buf, sizeof buf);
    if (n <= 0) return;
    ReceivedBytes(buf, static_cast<std::size_t>(n));
  });
}

void TCustomSmtpClient::ReceivedBytes(const char* Data, std::size_t Len) {
  FLines.Append(Data, Len);
  const std::weak_ptr<int> alive = FAlive;
  AnsiString line;
  while (FLines.NextLine(line)) {
    HandleLine(line);
    if (alive.expired()) return;  // the session ended (a refusing banner, QUIT) and OnSessionClosed freed the client
  }
}

void TCustomSmtpClient::HandleLine(const AnsiString& Line) {
  FLastResponse = Line;
  TriggerResponse(Line);
  switch (FState) {
    case smtpWaitingBanner: {
      TriggerDisplay("< " + Line);
      if (FState != smtpWaitingBanner) return;  // the handler aborted: the request has ended
      TReplyStep step = FReply.Add(Line);
      if (step.Code >= 0 && !step.Final) return;
      int code = step.Code <= 0 ? 20600 : step.Code;
      FStatusCode = code;
      if (code != 220) {
        SetErrorMessage();
        FRequestResult = code;
        Sock()->Close();  // the request ends through the session-closed path
        return;
      }
      SetState(smtpConnected);
      TriggerSessionConnected(0);
      TriggerRequestDone(0);
      return;
    }
    case smtpWaitingResponse:
      if (!FMatching) {
        // A reply while no command waits for one (the message lines are still going out): shown,
        // and kept as the error when it is one; the step ends by its own reply or the close.
        TriggerDisplay("< " + Line);
        int code = ReplyCodeOf(Line.view());
        if (code >= 400) SetErrorMessage();
        return;
      }
      ReplyMatcher();
      return;
    default:
      TriggerDisplay("< " + Line);
  }
}

void TCustomSmtpClient::ReplyMatcher() {
  TriggerDisplay("< " + FLastResponse);
  // A handler that aborted the session (and perhaps began another) has ended the request: the
  // reply drives no step of it.
  if (FState != smtpWaitingResponse) return;
  TReplyStep step = FReply.Add(FLastResponse);
  if (step.Code >= 0 && !step.Final) return;
  int code = step.Code <= 0 ? 20600 : step.Code;
  FStatusCode = code;
  FMatching = false;
  if (FOkCodes.Empty() ? code < 500 : FOkCodes.Accepts(code)) {
    FRequestResult = 0;
  } else {
    FRequestResult = code;
    SetErrorMessage();
  }
  if (FDoneAsync) {
    TStep d = FDoneAsync;
    FDoneAsync = nullptr;
    (this->*d)();
    return;
  }
  if ((FRequestType == smtpQuit || FFctPrv == smtpFctQuit) && FConnected && FRequestResult == 0) {
    // The session is over: the connection is closed from this side too (a TLS server may wait for
    // the close-notify before it closes); the request ends once the connection is closed.
    FGot221 = true;
    Sock()->Close();
    return;
  }
  TriggerRequestDone(static_cast<WORD>(FRequestResult));
}

// ---- connect ----

void TCustomSmtpClient::Connect() {
  CheckReady();
  if (FConnected) throw SmtpException("SMTP component already connected");
  // Begun from OnSessionClosed as the server dropped the connection, the socket has not let go of
  // that connection yet: it goes now, so that the new one can be set up.
  if (FWSocket && FWSocket->State() != wsClosed) {
    const std::weak_ptr<int> alive = FAlive;
    FWSocket->Abort();
    if (alive.expired()) return;  // OnSessionClosed freed the client
  }
  ++FConnectCount;
  if (!FHighLevelFlag) FRequestType = smtpConnect;
  FRequestDoneFlag = false;
  FLines.Clear();
  FReply.Clear();
  FRequestResult = 0;
  FESmtpSupported = false;
  FTransactionOpen = false;
  FErrorMessage = AnsiString();
  FLastResponse = AnsiString();
  FGot221 = false;
  FMatching = false;
  FFctPrv = FHighLevelFlag ? smtpFctConnect : smtpFctNone;
  SetState(smtpDnsLookup);
  if (FState != smtpDnsLookup) return;  // OnStateChange aborted: the request has ended
  TCustomWSocket* s = Sock();
  s->OnDataSent = nullptr;
  s->OnDnsLookupDone = [this](TObject* S, WORD E) { RunGuarded([&] { WSocketDnsLookupDone(S, E); }); };
  try {
    s->DnsLookup(Host);
  } catch (Exception& E) {
    FailRequest(500, "500 " + E.Message);
  }
}

void TCustomSmtpClient::WSocketDnsLookupDone(TObject*, WORD Error) {
  if (FState != smtpDnsLookup) return;
  TCustomWSocket* s = Sock();
  if (Error) {
    FLastResponse = "500 " + WSocketErrorDesc(Error) + " (Winsock error #" + IntToStr(Error) + ")";
    FStatusCode = 500;
    SetErrorMessage();
    FRequestResult = Error;
    const std::weak_ptr<int> alive = FAlive;
    TriggerSessionConnected(Error);
    if (alive.expired()) return;
    TriggerSessionClosed(Error);
    if (alive.expired()) return;  // the handler freed the client
    TriggerRequestDone(Error);
    return;
  }
  // Before the socket's own failures are caught below: an exception from OnStateChange is the
  // handler's, not the socket's.
  SetState(smtpConnecting);
  if (FState != smtpConnecting) return;  // OnStateChange aborted: the request has ended
  try {
    s->SetAddr(s->DnsResult());
    s->SetLocalAddr(LocalAddr);
    s->SetProto("tcp");
    s->SetPort(Port);
    // Each command waits for its reply: nothing is gained by holding small segments back.
    s->ComponentOptions << wsoTcpNoDelay;
    // One read per notice: a server that never stops sending must not keep the thread inside the
    // socket's handler, where no time-out or other event can be seen.
    s->ComponentOptions << wsoNoReceiveLoop;
    s->SetSendBlockSize(64 * 1024);
    s->OnSessionConnected = [this](TObject* S, WORD E) { RunGuarded([&] { WSocketSessionConnected(S, E); }); };
    s->OnDataAvailable = [this](TObject* S, WORD E) { WSocketDataAvailable(S, E); };
    s->Connect();
  } catch (Exception& E) {
    int err = s->LastError() ? s->LastError() : 500;
    FLastResponse = "500 ESocketException: " + E.Message;
    FStatusCode = 500;
    FRequestResult = 500;
    SetErrorMessage();
    const std::weak_ptr<int> alive = FAlive;
    if (s->State() != wsClosed) s->Abort();
    if (alive.expired()) return;  // OnSessionClosed freed the client
    TriggerRequestDone(static_cast<WORD>(err));
  }
}

void TCustomSmtpClient::WSocketSessionConnected(TObject*, WORD Error) {
  if (Error) {
    FLastResponse = "500 " + WSocketErrorDesc(Error) + " (Winsock error #" + IntToStr(Error) + ")";
    FStatusCode = 500;
    FRequestResult = 500;
    SetErrorMessage();
    FConnected = false;
    FRequestDoneFlag = true;  // the close below must not end the request first
    const std::weak_ptr<int> alive = FAlive;
    Sock()->Close();
    if (alive.expired()) return;  // OnSessionClosed freed the client
    FRequestDoneFlag = false;
    TriggerRequestDone(Error);
    return;
  }
  FConnected = true;
  SetState(smtpWaitingBanner);
}

void TCustomSmtpClient::WSocketSessionClosed(TObject*, WORD Error) {
  FConnected = false;
  StopQuitTimer();
  if (FWSocket) FWSocket->OnDataSent = nullptr;
  CloseOutputStream();
  // The request the close ends: none when the client closed the connection to end its request its own
  // way (Abort, a failed message), or when none ran.
  const bool ending = !FRequestDoneFlag;
  const unsigned connects = FConnectCount;
  const std::weak_ptr<int> alive = FAlive;
  bool failed = false;
  AnsiString failure;
  try {
    TriggerSessionClosed(Error);
  } catch (std::exception& E) {
    // Nothing could catch it here: it ends the request the close ends, and is dropped otherwise.
    failed = true;
    failure = E.what();
  }
  if (alive.expired()) return;  // the handler freed the client
  // A handler that ended the request, or opened a new session (the server dropped an idle connection),
  // is left what it began.
  if (!ending || FRequestDoneFlag || FConnectCount != connects) return;
  // An aborted QUIT is a failure like any other aborted request.
  bool quit = (FRequestType == smtpQuit || FFctPrv == smtpFctQuit) && !FAborting;
  WORD code = 0;
  if (failed) {
    RecordInternalError(failure);
    code = 500;
  } else if (quit) {
    code = FStatusCode == 426 ? 426 : 0;
  } else {
    // The connection dropped before the reply that ends the step: never a success.
    code = 10004;
    FRequestResult = 10004;
    if (FErrorMessage.IsEmpty()) FErrorMessage = "10004 Connection closed by the server";
  }
  TriggerRequestDone(code);
}

// ---- single steps ----

void TCustomSmtpClient::Helo() {
  CheckReady();  // refused before the running request's step is touched
  FFctPrv = smtpFctHelo;
  ExecAsync(smtpHelo, "HELO " + HelloName(), {250}, &TCustomSmtpClient::TransactionResetDone);
}

void TCustomSmtpClient::TransactionResetDone() {
  if (FRequestResult == 0) FTransactionOpen = false;
  TriggerRequestDone(static_cast<WORD>(FRequestResult));
}

void TCustomSmtpClient::Ehlo() {
  CheckReady();
  FAuthTypesSupported->Clear();
  FFctPrv = smtpFctEhlo;
  ExecAsync(smtpEhlo, "EHLO " + HelloName(), {250}, &TCustomSmtpClient::EhloNext);
}

void TCustomSmtpClient::EhloNext() {
  if (!FConnected) return;
  if (FRequestResult == 0) {
    FESmtpSupported = true;
    FTransactionOpen = false;
  }
  TriggerRequestDone(static_cast<WORD>(FRequestResult));
}

void TCustomSmtpClient::Vrfy() {
  CheckReady();  // refused before the running request's step is touched
  FFctPrv = smtpFctVrfy;
  ExecAsync(smtpVrfy, "VRFY " + HdrTo, {250}, nullptr);
}

void TCustomSmtpClient::MailFrom() {
  CheckReady();  // refused before the running request's step is touched
  SmtpCheckLineText("The sender", FromName);  // refused before an RSET goes for it
  FFctPrv = smtpFctMailFrom;
  // A message that failed after its MAIL FROM was taken (a recipient or DATA refused) left the
  // server its transaction, which would refuse this MAIL FROM or add the old recipients to it.
  if (FTransactionOpen) {
    ExecAsync(smtpMailFrom, "RSET", {250}, &TCustomSmtpClient::MailFromAfterRset);
    return;
  }
  ExecAsync(smtpMailFrom, "MAIL FROM:<" + AddressOf(FromName) + ">", {250}, &TCustomSmtpClient::MailFromDone);
}

void TCustomSmtpClient::MailFromAfterRset() {
  if (FRequestResult != 0) {
    TriggerRequestDone(static_cast<WORD>(FRequestResult));
    return;
  }
  FTransactionOpen = false;
  SetState(smtpInternalReady);
  MailFrom();
}

void TCustomSmtpClient::MailFromDone() {
  if (FRequestResult == 0) FTransactionOpen = true;
  TriggerRequestDone(static_cast<WORD>(FRequestResult));
}

void TCustomSmtpClient::RcptTo() {
  CheckReady();
  if (FRcptName->Count() == 0) throw SmtpException("RcptName list is empty");
  for (int i = 0; i < FRcptName->Count(); ++i) SmtpCheckLineText("A recipient", FRcptName->Get(i));
  FItemCount = -1;
  RcptToNext();
}

void TCustomSmtpClient::RcptToNext() {
  if (FItemCount >= 0 && FRequestResult != 0) {
    TSmtpRcptToErrorAction action = srteAbort;
    if (OnRcptToError) OnRcptToError(this, FRequestResult, FItemCount, action);
    if (action == srteAbort) {
      TriggerRequestDone(static_cast<WORD>(FRequestResult));
      return;
    }
    if (action == srteIgnore) ++FItemCount;
  } else {
    ++FItemCount;
  }
  FFctPrv = smtpFctRcptTo;
  bool last = FItemCount >= FRcptName->Count() - 1;
  ExecAsync(smtpRcptTo, "RCPT TO:<" + AddressOf(FRcptName->Get(FItemCount)) + ">", {250, 251},
            last ? nullptr : &TCustomSmtpClient::RcptToDone);
}

void TCustomSmtpClient::RcptToDone() {
  SetState(smtpInternalReady);
  RcptToNext();
}

void TCustomSmtpClient::Rset() {
  CheckReady();  // refused before the running request's step is touched
  FFctPrv = smtpFctRset;
  ExecAsync(smtpRset, "RSET", {250}, &TCustomSmtpClient::TransactionResetDone);
}

void TCustomSmtpClient::Quit() {
  CheckReady();
  FFctPrv = smtpFctQuit;
  if (!FConnected) {
    BeginRequest();
    FRequestType = smtpQuit;
    FRequestDoneFlag = false;
    TriggerRequestDone(0);
    return;
  }
  FGot221 = false;
  const std::weak_ptr<int> alive = FAlive;
  ExecAsync(smtpQuit, "QUIT", {221}, nullptr);
  if (alive.expired()) return;  // the sending found the connection lost, and OnSessionClosed freed the client
  // A connection found lost by the sending has ended QUIT already: no time-out is left to outlive it.
  if (QuitTimeout > 0 && !FRequestDoneFlag) {
    StopQuitTimer();
    // The delay counts milliseconds in an int.
    FQuitTimer = PostMessageAfter(std::min(QuitTimeout, INT_MAX / 1000) * 1000, FWindow->Handle(), WM_SMTP_QUIT_TIMEOUT,
                                  FQuitSerial, 0);
  }
}

void TCustomSmtpClient::QuitTimedOut() {
  if (FRequestDoneFlag || !FConnected) return;
  if (!FGot221) {
    FLastResponse = "426 Timeout";
    FStatusCode = 426;
    FRequestResult = 426;
    SetErrorMessage();
  }
  TriggerDisplay("! QUIT timed out, closing the connection");
  Sock()->Abort();  // the request ends through the session-closed path
}

void TCustomSmtpClient::Abort() {
  const bool betweenSteps = BetweenSteps();
  const bool running = RequestRunning();
  CloseOutputStream();
  SetState(smtpAbort);
  FConnected = false;
  FAborting = true;
  const std::weak_ptr<int> alive = FAlive;
  if (FWSocket) FWSocket->Abort();  // a connection's loss ends the request
  if (alive.expired()) return;  // OnSessionClosed freed the client
  FAborting = false;
  // With no connection yet (the name look-up, the connect), or between two steps, nothing else ends it.
  if (running && (!FRequestDoneFlag || betweenSteps) && FState == smtpAbort) FailRequest(426, "426 Operation aborted.");
  SetState(smtpReady);
}

void TCustomSmtpClient::CloseOutputStream() { FOutStream.reset(); }

// ---- high-level requests ----

void TCustomSmtpClient::Open() {
  if (AuthType == smtpAuthNone)
    HighLevelAsync(smtpOpen, {smtpFctConnect, smtpFctHelo});
  else
    HighLevelAsync(smtpOpen, {smtpFctConnect, smtpFctEhlo, smtpFctAuth});
}

void TCustomSmtpClient::Mail() {
  CheckReady();
  CheckMessageTexts();
  // Refused before MAIL FROM goes: a transaction left open on the server would refuse the next message.
  if (FRcptName->Count() == 0) throw SmtpException("RcptName list is empty");
  HighLevelAsync(smtpMail, {smtpFctMailFrom, smtpFctRcptTo, smtpFctData});
}

void TCustomSmtpClient::HighLevelAsync(TSmtpRequest RqType, TSmtpFctSet Fcts) {
  if (FConnected && Fcts.Contains(smtpFctConnect)) throw SmtpException("SMTP component already connected");
  CheckReady();
  FRequestType = RqType;
  FRequestResult = 0;
  FFctSet = Fcts;
  FFctPrv = smtpFctNone;
  FHighLevelResult = 0;
  FHighLevelFlag = true;
  FLastResponse = AnsiString();
  FErrorMessage = AnsiString();
  DoHighLevelAsync();
}

void TCustomSmtpClient::DoHighLevelAsync() {
  const bool aborted = FState == smtpAbort;
  if (aborted) {
    FFctSet = TSmtpFctSet();
    FHighLevelResult = 426;
    FRequestResult = 426;
    FErrorMessage = "426 Operation aborted.";
  }
  FNextRequest = &TCustomSmtpClient::DoHighLevelAsync;
  if (FRequestResult != 0) {
    // EHLO may fall back to HELO only when nothing that needs the extensions was asked for.
    if (!aborted && FFctPrv == smtpFctEhlo && !FFctSet.Contains(smtpFctAuth) && !FFctSet.Contains(smtpFctStartTls)) {
      FFctSet = {smtpFctHelo};
      FRequestResult = 0;
      FErrorMessage = AnsiString();
    } else {
      FHighLevelResult = FRequestResult;
      if (FFctSet.Contains(smtpFctQuit) && FFctPrv != smtpFctQuit)
        FFctSet = {smtpFctQuit};
      else
        FFctSet = TSmtpFctSet();
    }
  }
  static const TSmtpFct order[] = {smtpFctConnect, smtpFctHelo,     smtpFctEhlo,   smtpFctStartTls,
                                   smtpFctAuth,    smtpFctVrfy,     smtpFctMailFrom, smtpFctRcptTo,
                                   smtpFctData,    smtpFctQuit};
  for (TSmtpFct f : order) {
    if (!FFctSet.Contains(f)) continue;
    FFctSet.Exclude(f);
    FFctPrv = f;
    try {
      switch (f) {
        case smtpFctConnect: Connect(); break;
        case smtpFctHelo: Helo(); break;
        case smtpFctEhlo: Ehlo(); break;
        case smtpFctStartTls: StartTlsStep(); break;
        case smtpFctAuth: Auth(); break;
        case smtpFctVrfy: Vrfy(); break;
        case smtpFctMailFrom: MailFrom(); break;
        case smtpFctRcptTo: RcptTo(); break;
        case smtpFctData: Data(); break;
        default: Quit(); break;
      }
    } catch (std::exception& E) {
      // A step refused before it sent anything: the whole request ends with the reason.
      EndHighLevelWith(E);
    }
    return;
  }
  FNextRequest = nullptr;
  FRequestDoneFlag = false;
  TriggerRequestDone(static_cast<WORD>(FHighLevelResult));
}

void TCustomSmtpClient::EndHighLevelWith(const std::exception& E) {
  RecordInternalError(E.what());
  FRequestDoneFlag = false;
  if (FState == smtpWaitingResponse) SetState(smtpInternalReady);
  TriggerRequestDone(500);
}

void TCustomSmtpClient::RecordInternalError(const AnsiString& What) {
  FNextRequest = nullptr;
  FFctSet = TSmtpFctSet();
  FHighLevelResult = 500;
  FLastResponse = "500 Internal client error: \"" + What + "\"";
  FErrorMessage = FLastResponse;
  FStatusCode = 500;
  FRequestResult = 500;
}

bool TCustomSmtpClient::BetweenSteps() const {
  return FState == smtpInternalReady && FRequestDoneFlag && FNextRequest;
}

bool TCustomSmtpClient::RequestRunning() const {
  return FState != smtpReady && FState != smtpAbort && (!FRequestDoneFlag || BetweenSteps());
}

void TCustomSmtpClient::RunGuarded(const std::function<void()>& Body) {
  const std::weak_ptr<int> alive = FAlive;
  try {
    Body();
  } catch (std::exception& E) {
    if (alive.expired()) return;  // the handler freed the client
    if (!RequestRunning()) throw;
    EndRequestOnException(E);
  }
}

void TCustomSmtpClient::EndRequestOnException(const std::exception& E) {
  RecordInternalError(E.what());
  FMatching = false;
  FDoneAsync = nullptr;
  FConnected = false;
  CloseOutputStream();
  FRequestDoneFlag = true;  // the abort below must not end the request first
  const std::weak_ptr<int> alive = FAlive;
  if (FWSocket) {
    FWSocket->OnDataSent = nullptr;
    FWSocket->Abort();
  }
  if (alive.expired()) return;  // OnSessionClosed freed the client
  FRequestDoneFlag = false;
  TriggerRequestDone(500);
}

void TCustomSmtpClient::StartTlsStep() { FailRequest(500, "500 STARTTLS is not available."); }

// ---- authentication ----

void TCustomSmtpClient::Auth() {
  CheckReady();  // a running request is never ended by a login refused here
  if (!FESmtpSupported) {
    if (!FHighLevelFlag) FRequestType = smtpAuth;
    FailRequest(500, "500 ESMTP not supported.");
    return;
  }
  FFctPrv = smtpFctAuth;
  FAuthType = AuthType == smtpAuthAutoSelect ? SmtpAutoSelectAuth(*FAuthTypesSupported) : AuthType;
  switch (FAuthType) {
    case smtpAuthNone:
      if (!FHighLevelFlag) {
        FRequestType = smtpAuth;
        FNextRequest = nullptr;
      }
      FailRequest(500, "500 No Authentication Type Selected.");
      return;
    case smtpAuthPlain: DoAuthPlain(); return;
    case smtpAuthLogin: ExecAsync(smtpAuth, "AUTH LOGIN", {334}, &TCustomSmtpClient::AuthNextLogin); return;
    case smtpAuthCramMD5:
      ExecAsync(smtpAuth, "AUTH CRAM-MD5", {334}, &TCustomSmtpClient::AuthNextCramMD5);
      return;
    case smtpAuthNtlm:
      ExecAsync(smtpAuth, "AUTH NTLM " + NtlmGetMessage1("", ""), {334}, &TCustomSmtpClient::AuthNextNtlm);
      return;
    default: throw Exception("CRAM-SHA1 authentication is not supported");
  }
}

void TCustomSmtpClient::DoAuthPlain() {
  if (Username.Pos(AnsiString('\0')) > 0 || Password.Pos(AnsiString('\0')) > 0) {
    FailRequest(500, "500 The user name or password holds a NUL character.");
    return;
  }
  ExecAsync(smtpAuth, "AUTH PLAIN " + Base64Encode(SmtpPlainToken(Username, Password)), {235},
            &TCustomSmtpClient::AuthNextPlain);
}

void TCustomSmtpClient::AuthFailedOther(WORD Code) {
  if (AuthType == smtpAuthAutoSelect) FErrorMessage = "500 Authentication Type could not be determined.";
  AuthEnd(Code);
}

void TCustomSmtpClient::AuthEnd(WORD Code) {
  if (FStatusCode == 334)
    AuthCancel();
  else
    TriggerRequestDone(Code);
}

// The reply to the last step of a login: 235, or a failure.
void TCustomSmtpClient::AuthNextLast() { AuthEnd(static_cast<WORD>(FRequestResult)); }

// The server waits for an answer to its 334 that this client will not give: the exchange is
// cancelled with "*", which the server refuses with 501, so that the next command is read as a
// command and not as the login's answer. The request then ends with the failure that stopped the login.
void TCustomSmtpClient::AuthCancel() {
  FAuthFailCode = FRequestResult;
  FAuthFailResponse = FLastResponse;
  if (!FConnected) {
    TriggerRequestDone(static_cast<WORD>(FAuthFailCode));
    return;
  }
  SetState(smtpInternalReady);
  ExecAsync(smtpAuth, "*", {501}, &TCustomSmtpClient::AuthCancelled);
}

void TCustomSmtpClient::AuthCancelled() {
  FLastResponse = FAuthFailResponse;
  FStatusCode = FAuthFailCode;
  FRequestResult = FAuthFailCode;
  TriggerRequestDone(static_cast<WORD>(FAuthFailCode));
}

// A challenge the login cannot answer: the exchange is cancelled and the login fails with Text.
void TCustomSmtpClient::AuthMalformed(const AnsiString& Text) {
  FLastResponse = Text;
  FStatusCode = 500;
  FRequestResult = 500;
  SetErrorMessage();
  AuthCancel();
}

void TCustomSmtpClient::AuthNextPlain() {
  if (FRequestResult != 0 && FRequestResult != 504) {
    AuthFailedOther(static_cast<WORD>(FRequestResult));
    return;
  }
  TriggerRequestDone(static_cast<WORD>(FRequestResult));
}

void TCustomSmtpClient::AuthNextLogin() {
  if (FRequestResult == 0) {
    SetState(smtpInternalReady);
    ExecAsync(smtpAuth, Base64Encode(Username), {334}, &TCustomSmtpClient::AuthNextLoginNext, true);
    return;
  }
  if (AuthType == smtpAuthAutoSelect && FRequestResult == 504) {
    SetState(smtpInternalReady);
    DoAuthPlain();
    return;
  }
  AuthFailedOther(static_cast<WORD>(FRequestResult));
}

void TCustomSmtpClient::AuthNextLoginNext() {
  if (FRequestResult != 0) {
    TriggerRequestDone(static_cast<WORD>(FRequestResult));
    return;
  }
  SetState(smtpInternalReady);
  ExecAsync(smtpAuth, Base64Encode(Password), {235}, &TCustomSmtpClient::AuthNextLast, true);
}

void TCustomSmtpClient::AuthNextCramMD5() {
  if (FRequestResult != 0) {
    if (AuthType == smtpAuthAutoSelect && FRequestResult == 504) {
      SetState(smtpInternalReady);
      ExecAsync(smtpAuth, "AUTH LOGIN", {334}, &TCustomSmtpClient::AuthNextLogin);
      return;
    }
    AuthFailedOther(static_cast<WORD>(FRequestResult));
    return;
  }
  if (FLastResponse.Length() <= 4) {
    AuthMalformed("500 Malformed MD5 Challege: " + FLastResponse);
    return;
  }
  AnsiString challenge = Base64Decode(FLastResponse.SubString(5, FLastResponse.Length()));
  SetState(smtpInternalReady);
  ExecAsync(smtpAuth, Base64Encode(SmtpCramMD5Answer(Username, Password, challenge)), {235},
            &TCustomSmtpClient::AuthNextLast, true);
}

void TCustomSmtpClient::AuthNextNtlm() {
  if (FRequestResult != 0) {
    if (AuthType == smtpAuthAutoSelect && FRequestResult == 504) {
      SetState(smtpInternalReady);
      ExecAsync(smtpAuth, "AUTH CRAM-MD5", {334}, &TCustomSmtpClient::AuthNextCramMD5);
      return;
    }
    AuthFailedOther(static_cast<WORD>(FRequestResult));
    return;
  }
  if (FLastResponse.Length() <= 4) {
    AuthMalformed("500 Malformed NtlmMsg2: " + FLastResponse);
    return;
  }
  TNTLM_Msg2_Info info = NtlmGetMessage2(FLastResponse.SubString(5, FLastResponse.Length()));
  SetState(smtpInternalReady);
  ExecAsync(smtpAuth, NtlmGetMessage3("", "", Username, Password, info.Challenge), {235},
            &TCustomSmtpClient::AuthNextLast, true);
}

// ---- DATA ----

TSmtpHeaderStyle TCustomSmtpClient::HeaderStyle() const {
  TSmtpHeaderStyle s;
  s.Allow8bitChars = Allow8bitChars;
  s.FoldHeaders = FoldHeaders;
  s.EncType = DefaultEncoding == smtpEncBase64 ? "B" : "Q";
  s.CharSet = CharSet;
  return s;
}

AnsiString TCustomSmtpClient::BodyCharSet() { return CharSet; }

void TCustomSmtpClient::CheckMessageTexts() {
  SmtpCheckLineText("The sender", FromName);
  for (int i = 0; i < FRcptName->Count(); ++i) SmtpCheckLineText("A recipient", FRcptName->Get(i));
  const std::pair<const char*, const AnsiString*> hdrs[] = {
      {"HdrFrom", &HdrFrom},           {"HdrTo", &HdrTo},         {"HdrCc", &HdrCc},
      {"HdrReplyTo", &HdrReplyTo},     {"HdrReturnPath", &HdrReturnPath},
      {"HdrSubject", &HdrSubject},     {"HdrSender", &HdrSender}, {"CharSet", &CharSet}};
  for (auto& h : hdrs) SmtpCheckLineText(h.first, *h.second);
}

void TCustomSmtpClient::BuildHeader() {
  TStrings& h = *FHdrLines;
  TSmtpHeaderStyle style = HeaderStyle();
  SmtpAddAddressHeader(h, "Reply-To:", HdrReplyTo, style);
  SmtpAddAddressHeader(h, "Return-Path:", HdrReturnPath, style);
  SmtpAddAddressHeader(h, "From:", HdrFrom, style);
  SmtpAddAddressHeader(h, "To:", HdrTo, style);
  SmtpAddAddressHeader(h, "Cc:", HdrCc, style);
  SmtpAddHeaderLine(h, "Subject: " + SmtpHeaderText(HdrSubject.Trim(), style, 9));
  SmtpAddAddressHeader(h, "Sender:", HdrSender.Trim().IsEmpty() ? HdrFrom : HdrSender, style);
  h.Add("Mime-Version: 1.0");
  h.Add("Content-Type: " + FContentTypeText + "; charset=\"" + BodyCharSet() + "\"");
  h.Add("Date: " + Rfc822DateTime(Now()));
  SmtpAddPriorityLines(h, HdrPriority);
  FMessageID = GenerateMessageID();
  h.Add("Message-ID: <" + FMessageID + ">");
  if (ConfirmReceipt && !HdrFrom.Trim().IsEmpty()) SmtpAddAddressHeader(h, "Disposition-Notification-To:", HdrFrom, style);
  h.Add("X-Mailer: Net SMTP Component V2.55");
  TriggerProcessHeader(h);
  h.Add("");
}

void TCustomSmtpClient::PrepareBody() {}

void TCustomSmtpClient::Data() {
  CheckReady();
  const TSmtpState before = FState;
  if (SendMode != smtpToStream && !FConnected) throw SmtpException("SMTP component not connected");
  if (SendMode == smtpToStream && !FOutStream)
    throw SmtpException("No output file: SendToFile names the file for this send mode");
  CheckMessageTexts();
  PrepareBody();
  FHdrLines->Clear();
  if (!OwnHeaders) BuildHeader();
  if (FState != before) return;  // a handler of the header aborted: the request has ended
  // Aborted by a handler of the header before the request began: the message file is gone.
  if (SendMode == smtpToStream && !FOutStream)
    throw SmtpException("The message file was closed while the header was made");
  FHdrLineIdx = 0;
  FLineNum = 0;
  FMoreLines = true;
  FBodyFailed = false;
  FFctPrv = smtpFctData;
  if (SendMode == smtpToStream) {
    BeginRequest();
    if (!FHighLevelFlag) FRequestType = smtpData;
    FRequestResult = 0;
    FRequestDoneFlag = false;
    FMatching = false;
    SetState(smtpWaitingResponse);
    FWindow->Post(WM_SMTP_STREAM_NEXT);
    return;
  }
  ExecAsync(smtpData, "DATA", {354}, &TCustomSmtpClient::DataGo);
}

void TCustomSmtpClient::DataGo() {
  if (FRequestResult != 0) {
    TriggerRequestDone(static_cast<WORD>(FRequestResult));
    return;
  }
  SetState(smtpWaitingResponse);
  Sock()->OnDataSent = [this](TObject*, WORD) { RunGuarded([this] { DataNext(); }); };
  DataNext();
}

// Appends a line to Out as wire lines: every CR, LF or CR LF inside it ends a line, and every line
// that starts with "." gets a second one.
static void AppendWireLines(std::string& Out, const AnsiString& Line) {
  const char* p = Line.data();
  const char* end = p + Line.Length();
  while (true) {
    const char* q = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!q) q = end;
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(q - p)));
    if (cr) q = cr;
    if (q > p && *p == '.') Out += '.';
    Out.append(p, static_cast<std::size_t>(q - p));
    Out += "\r\n";
    if (q == end) break;
    if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
    p = q + 1;
    if (p == end) break;
  }
}

bool TCustomSmtpClient::NextWireLine(std::string& Out) {
  try {
    if (FHdrLineIdx < FHdrLines->Count()) {
      AnsiString line = FHdrLines->Get(FHdrLineIdx++);
      if (line.Length() > kHeaderLineMax) line.SetLength(kHeaderLineMax);
      TriggerHeaderLine(line);
      if (FState != smtpWaitingResponse) return false;  // the handler aborted
      if (OnDisplay) TriggerDisplay("> " + line);
      AppendWireLines(Out, line);
      return true;
    }
    if (!FMoreLines) return false;
    ++FLineNum;
    AnsiString line;
    TriggerGetData(FLineNum, line, kBodyLineMax, FMoreLines);
    if (!FMoreLines || FState != smtpWaitingResponse) return false;  // the end, or the handler aborted
    if (line.Length() > kBodyLineMax) line.SetLength(kBodyLineMax);
    if (OnDisplay) TriggerDisplay("> " + line);
    AppendWireLines(Out, line);
    return true;
  } catch (std::exception& E) {
    // A message that cannot be made (a line that cannot be produced, or an event of its header or
    // lines that failed) must not reach the server or the file as a complete message.
    FMoreLines = false;
    FBodyFailed = true;
    FBodyError = E.what();
    return false;
  }
}

void TCustomSmtpClient::DataNext() {
  bool toSocket = SendMode != smtpToStream;
  if (toSocket && !FConnected) {
    if (FWSocket) FWSocket->OnDataSent = nullptr;
    return;
  }
  if (FState == smtpAbort || FState == smtpReady) return;
  std::string batch;
  bool more = true;
  // A handler that aborts while the lines are made stops them there.
  while (batch.size() < kBatchBytes && FState == smtpWaitingResponse) {
    if (!NextWireLine(batch)) {
      more = false;
      break;
    }
  }
  if (FState != smtpWaitingResponse) return;  // aborted while the body was produced
  if (FBodyFailed) {
    FLastResponse = "500 Message body failed: " + FBodyError;
    if (toSocket) {
      FStatusCode = 500;
      FRequestResult = 500;
      SetErrorMessage();
      FRequestDoneFlag = true;  // the abort below must not end the request first
      CloseOutputStream();
      Sock()->OnDataSent = nullptr;
      const std::weak_ptr<int> alive = FAlive;
      Sock()->Abort();
      if (alive.expired()) return;  // OnSessionClosed freed the client
      FRequestDoneFlag = false;
    } else {
      CloseOutputStream();
      FStatusCode = 500;
      FRequestResult = 500;
      SetErrorMessage();
    }
    TriggerRequestDone(500);
    return;
  }
  if (SendMode != smtpToSocket && FOutStream && !batch.empty()) {
    try {
      FOutStream->Write(batch.data(), batch.size());
    } catch (std::exception& E) {
      FBodyFailed = true;
      FBodyError = E.what();
      FMoreLines = false;
      FHdrLineIdx = FHdrLines->Count();
      DataNext();
      return;
    }
  }
  if (toSocket && !batch.empty()) {
    const std::weak_ptr<int> alive = FAlive;
    Sock()->Send(batch.data(), static_cast<int>(batch.size()));
    // A connection found lost by this sending has ended the request already (and OnSessionClosed
    // may have freed the client).
    if (alive.expired() || !FConnected) return;
  }
  if (more) {
    if (!toSocket) FWindow->Post(WM_SMTP_STREAM_NEXT);
    return;  // the socket's OnDataSent asks for the next lines
  }
  // The end of the message.
  if (toSocket) Sock()->OnDataSent = nullptr;
  if (SendMode != smtpToSocket && FOutStream) {
    try {
      FOutStream->Commit();
      FOutStream.reset();
    } catch (std::exception& E) {
      FOutStream.reset();
      if (!toSocket) {
        FailRequest(500, "500 Writing the message file failed: " + AnsiString(E.what()));
        return;
      }
    }
  }
  if (!toSocket) {
    FRequestResult = 0;
    TriggerRequestDone(0);
    return;
  }
  SetState(smtpInternalReady);
  ExecAsync(smtpData, ".", {250}, &TCustomSmtpClient::MessageDone);
}

// Whatever the server answers to the end of a message, its transaction is over.
void TCustomSmtpClient::MessageDone() {
  FTransactionOpen = false;
  TriggerRequestDone(static_cast<WORD>(FRequestResult));
}

void TCustomSmtpClient::SendToFile(const AnsiString& FileName) {
  if (SendMode != smtpToStream) throw Exception("SendToFile requires SendMode smtpToStream");
  if (FileName.IsEmpty()) throw Exception("File name not specified");
  CheckReady();
  CloseOutputStream();
  FOutStream = std::make_unique<TSmtpOutFile>(FileName);
  try {
    Data();
  } catch (...) {
    CloseOutputStream();  // nothing was written: the temporary file goes
    throw;
  }
}

void TCustomSmtpClient::SetOutputFile(const AnsiString& FileName) {
  CloseOutputStream();
  if (!FileName.IsEmpty()) FOutStream = std::make_unique<TSmtpOutFile>(FileName);
}

void TCustomSmtpClient::RcptNameAdd(const AnsiString& ToList, const AnsiString& CcList, const AnsiString& BccList) {
  SmtpAddRecipients(*FRcptName, ToList, CcList, BccList);
}

void TCustomSmtpClient::ThreadAttach() {
  Sock()->ThreadAttach();
  FWindow->Attach();
}

void TCustomSmtpClient::ThreadDetach() {
  Sock()->ThreadDetach();
  FWindow->Detach();
}
