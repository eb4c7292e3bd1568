// The FTP client's high-level requests: several single commands run one after the other as one request.
#include "netclients/FtpCli.h"

namespace {
using F = TFtpFct;
// Login steps that every connecting sequence starts from; AUTH goes out only for the AuthTls and
// AuthSsl types, and PASS and ACCT only as the replies ask for them.
const TFtpFctSet kLogin{ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctAuth, ftpFctAcct};
// Takes the set by value, so the base set such as kLogin is left unchanged.
TFtpFctSet With(TFtpFctSet s, std::initializer_list<F> more) {
  for (F f : more) s << f;
  return s;
}
}  // namespace

// Opening a session that is already connected is refused before CheckReady; the derived steps are
// added before the set is stored, so they run like the others.
void TCustomFtpCli::HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts) {
  if (FControlConnected && Fcts.Contains(ftpFctOpen)) {
    HandleError("FTP component already connected");
    return;
  }
  if (!CheckReady()) return;
  FSavedReply = FReplyLine;
  FSavedReplyCode = -1;
  FSavedError = AnsiString();
  FRqType = RqType;
  FRequestError = 0;
  AddHighLevelSteps(Fcts);
  FFctSet = Fcts;
  FCurrentFct = ftpFctNone;
  FLastFct = ftpFctNone;
  FHighLevelResult = 0;
  FInHighLevel = true;
  FReplyLine = AnsiString();
  FErrorMessage = AnsiString();
  FNextRequest = nullptr;
  DoHighLevelAsync();
}

// Runs the next step of a high-level request, or ends the request when none is left; it is called
// once from HighLevelAsync and then again at the end of each step's request, through FNextRequest.
// Each pass starts at most one step and returns.
void TCustomFtpCli::DoHighLevelAsync() {
  // Until the step's operation fires an event of the application, a refusal comes from the step
  // itself and fails it (HandleError); the flag is as it was once this pass returns.
  struct TRestore {
    bool& Flag;
    bool Saved;
    ~TRestore() { Flag = Saved; }
  } restore{FStepStarting, FStepStarting};
  FStepStarting = true;
  if (CheckLogOptions(loProtSpecDump)) DebugLog(loProtSpecDump, "! HighLevelAsync " + IntToStr(FRequestError));
  // An abort drops every remaining step, QUIT included, and the request reports 426.
  if (FState == ftpAbort) {
    if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Abort detected");
    FFctSet.Clear();
    FHighLevelResult = 426;
    FErrorMessage = AbortedMessage;
  }
  // The end of the step about to start comes back here.
  FNextRequest = &TCustomFtpCli::DoHighLevelAsync;
  TFtpFct finished = FCurrentFct;
  if (FRequestError != 0 && FHighLevelResult == 0) {
    // The first failure is what the request reports; QUIT still goes out when it is pending.
    FHighLevelResult = FRequestError;
    FSavedError = FErrorMessage;
    FSavedReply = FReplyLine;
    FSavedReplyCode = FReplyCode;
    bool quit = FFctSet.Contains(ftpFctQuit) && finished != ftpFctQuit && FControlConnected;
    FFctSet.Clear();
    if (quit) FFctSet << ftpFctQuit;
  } else if (FRequestError != 0) {
    FFctSet.Clear();
  }
  // Taken before the next step sends anything, since that step's reply replaces FReplyCode.
  int lastCode = FReplyCode;
  // A transfer starts at ResumeOffset only right after a REST the server took (350); any other
  // starts at the beginning, whatever offset a refused REST or the caller left.
  auto Transfer = [&](void (TCustomFtpCli::*Exec)()) {
    // Example: REST answered 350 with ResumeOffset 1000, so GET resumes at byte 1000; a GET that
    // follows CWD or TYPE starts at 0.
    if (!(finished == ftpFctRest && lastCode == 350 && FResumeOffset >= 0)) FResumeOffset = 0;
    (this->*Exec)();
  };
  // Starts a step only when it is pending: it removes the step from the set, records the one just
  // finished in FLastFct and clears the error of the last step.
  auto take = [&](TFtpFct f) {
    if (!FFctSet.Contains(f)) return false;
    FFctSet >> f;
    FLastFct = finished;
    FCurrentFct = f;
    FRequestError = 0;
    return true;
  };
  // Fixed priority order: the session and login steps first, then directory, type and data port,
  // then the command itself; a skipped step loops with continue.
  while (true) {
    if (take(ftpFctOpen)) return OpenAsync();
    // With any other SSL type AUTH is never sent; it stays in the set until the sequence ends and
    // the set is cleared.
    if ((FSslType == sslTypeAuthTls || FSslType == sslTypeAuthSsl) && take(ftpFctAuth)) return AuthAsync();
    if (take(ftpFctPbsz)) return PbszAsync();
    if (take(ftpFctProt)) return ProtAsync();
    if (take(ftpFctCcc)) return CccAsync();
    if (take(ftpFctUser)) return UserAsync();
    if (FFctSet.Contains(ftpFctPass)) {
      FFctSet >> ftpFctPass;
      // USER answered 230 (or 332): no password is needed.
      if (!(finished == ftpFctUser && lastCode != 331)) {
        FCurrentFct = ftpFctPass;
        FRequestError = 0;
        return PassAsync();
      }
      continue;
    }
    if (FFctSet.Contains(ftpFctAcct)) {
      FFctSet >> ftpFctAcct;
      // An account is sent only when the server asked for one.
      if ((finished == ftpFctUser || finished == ftpFctPass) && lastCode == 332) {
        FCurrentFct = ftpFctAcct;
        FRequestError = 0;
        return AcctAsync();
      }
      continue;
    }
    if (FFctSet.Contains(ftpFctCwd)) {
      FFctSet >> ftpFctCwd;
      // An empty HostDirName skips CWD and keeps the current server directory.
      if (!HostDirName.IsEmpty()) {
        FCurrentFct = ftpFctCwd;
        FRequestError = 0;
        return CwdAsync();
      }
      continue;
    }
    if (take(ftpFctCDup)) return CDupAsync();
    if (take(ftpFctTypeSet)) return TypeSetAsync();
    if (take(ftpFctPort)) return PortAsync();
    if (take(ftpFctRest)) return RestAsync();
    if (take(ftpFctGet)) return Transfer(&TCustomFtpCli::ExecGetAsync);
    if (take(ftpFctPut)) return Transfer(&TCustomFtpCli::ExecPutAsync);
    if (take(ftpFctAppend)) return Transfer(&TCustomFtpCli::ExecAppendAsync);
    if (take(ftpFctDir)) return Transfer(&TCustomFtpCli::ExecDirAsync);
    if (take(ftpFctLs)) return Transfer(&TCustomFtpCli::ExecLsAsync);
    if (take(ftpFctSyst)) return SystAsync();
    if (take(ftpFctMkd)) return MkdAsync();
    if (take(ftpFctRmd)) return RmdAsync();
    if (take(ftpFctRenFrom)) return RenFromAsync();
    if (take(ftpFctRenTo)) return RenToAsync();
    if (take(ftpFctSize)) return SizeAsync();
    if (take(ftpFctDele)) return DeleAsync();
    if (take(ftpFctPwd)) return PwdAsync();
    if (take(ftpFctAbortXfer)) return AbortXferAsync();
    if (take(ftpFctQuote)) return QuoteAsync();
    if (FFctSet.Contains(ftpFctQuit)) {
      // When no step failed, the reply of the step before QUIT is kept so that it is not lost to
      // QUIT's reply.
      if (FHighLevelResult == 0) {
        FSavedReply = FReplyLine;
        FSavedReplyCode = FReplyCode;
      }
      take(ftpFctQuit);
      return QuitAsync();
    }
    if (take(ftpFctMlsd)) return Transfer(&TCustomFtpCli::ExecMlsdAsync);
    if (take(ftpFctModeZ)) return ModeZAsync();
    if (take(ftpFctOpts)) return OptsAsync();
    // No step left: the sequence is complete.
    break;
  }
  if (CheckLogOptions(loProtSpecDump)) DebugLog(loProtSpecDump, "! HighLevelAsync done");
  // Also drops an AUTH that the SSL type kept from being sent.
  FFctSet.Clear();
  FNextRequest = nullptr;
  FRequestDoneSent = false;
  // RequestError and the done event carry the first failure's code, or 0 when every step
  // succeeded.
  FRequestError = FHighLevelResult;
  TriggerRequestDone(static_cast<WORD>(FHighLevelResult));
}

// The base client adds no steps.
void TCustomFtpCli::AddHighLevelSteps(TFtpFctSet&) {}

// Opens the session and logs in, with nothing after the login.
void TCustomFtpCli::ConnectAsync() { HighLevelAsync(ftpConnectAsync, kLogin); }
void TCustomFtpCli::ReceiveAsync() {
  HighLevelAsync(ftpReceiveAsync, With(kLogin, {ftpFctCwd, ftpFctGet, ftpFctQuit, ftpFctTypeSet, ftpFctPort}));
}
void TCustomFtpCli::RestartGetAsync() {
  HighLevelAsync(ftpRestartGetAsync,
                 With(kLogin, {ftpFctCwd, ftpFctGet, ftpFctQuit, ftpFctTypeSet, ftpFctRest, ftpFctPort}));
}
void TCustomFtpCli::TransmitAsync() {
  HighLevelAsync(ftpTransmitAsync, With(kLogin, {ftpFctCwd, ftpFctQuit, ftpFctPut, ftpFctTypeSet, ftpFctPort}));
}
void TCustomFtpCli::RestartPutAsync() {
  HighLevelAsync(ftpRestartPutAsync,
                 With(kLogin, {ftpFctCwd, ftpFctQuit, ftpFctPut, ftpFctTypeSet, ftpFctRest, ftpFctPort}));
}
void TCustomFtpCli::AppendFileAsync() {
  HighLevelAsync(ftpTransmitAsync, With(kLogin, {ftpFctCwd, ftpFctQuit, ftpFctTypeSet, ftpFctAppend, ftpFctPort}));
}
void TCustomFtpCli::DirectoryAsync() {
  HighLevelAsync(ftpDirectoryAsync, With(kLogin, {ftpFctCwd, ftpFctDir, ftpFctQuit, ftpFctPort}));
}
void TCustomFtpCli::ListAsync() {
  HighLevelAsync(ftpListAsync, With(kLogin, {ftpFctCwd, ftpFctQuit, ftpFctLs, ftpFctPort}));
}
void TCustomFtpCli::SystemAsync() { HighLevelAsync(ftpSystemAsync, With(kLogin, {ftpFctQuit, ftpFctSyst})); }
void TCustomFtpCli::MkdirAsync() { HighLevelAsync(ftpMkdirAsync, With(kLogin, {ftpFctCwd, ftpFctMkd, ftpFctQuit})); }
void TCustomFtpCli::RmdirAsync() { HighLevelAsync(ftpRmdirAsync, With(kLogin, {ftpFctCwd, ftpFctRmd, ftpFctQuit})); }
void TCustomFtpCli::DeleteAsync() {
  HighLevelAsync(ftpDeleteAsync, With(kLogin, {ftpFctCwd, ftpFctQuit, ftpFctDele}));
}
void TCustomFtpCli::DoQuoteAsync() {
  HighLevelAsync(ftpDoQuoteAsync, With(kLogin, {ftpFctCwd, ftpFctQuit, ftpFctQuote}));
}
void TCustomFtpCli::RenameAsync() {
  HighLevelAsync(ftpRenameAsync, With(kLogin, {ftpFctCwd, ftpFctRenFrom, ftpFctRenTo, ftpFctQuit}));
}
void TCustomFtpCli::FileSizeAsync() {
  HighLevelAsync(ftpSizeAsync, With(kLogin, {ftpFctCwd, ftpFctSize, ftpFctQuit}));
}
// Opens, runs AUTH and quits, with no login.
void TCustomFtpCli::AuthenticateSslAsync() { HighLevelAsync(ftpAuthAsync, {ftpFctOpen, ftpFctQuit, ftpFctAuth}); }
// Requests without Open or login steps run on a control connection that is already open.
void TCustomFtpCli::GetAsync() { HighLevelAsync(ftpGetAsync, {ftpFctGet, ftpFctPort}); }
void TCustomFtpCli::RestGetAsync() { HighLevelAsync(ftpRestGetAsync, {ftpFctGet, ftpFctRest, ftpFctPort}); }
void TCustomFtpCli::PutAsync() {
  // The socket error is cleared first, so any error found after the call was raised while this
  // request was starting.
  FDataSocket->SetLastError(0);
  HighLevelAsync(ftpPutAsync, {ftpFctPut, ftpFctPort});
  if (FDataSocket->LastError()) throw FtpException("Socket Error - " + WSocketErrorDesc(FDataSocket->LastError()));
}
void TCustomFtpCli::RestPutAsync() { HighLevelAsync(ftpRestPutAsync, {ftpFctPut, ftpFctRest, ftpFctPort}); }
void TCustomFtpCli::AppendAsync() { HighLevelAsync(ftpAppendAsync, {ftpFctAppend, ftpFctPort}); }
void TCustomFtpCli::DirAsync() { HighLevelAsync(ftpDirAsync, {ftpFctDir, ftpFctPort}); }
void TCustomFtpCli::LsAsync() { HighLevelAsync(ftpLsAsync, {ftpFctLs, ftpFctPort}); }
void TCustomFtpCli::MlsdAsync() { HighLevelAsync(ftpMlsdAsync, {ftpFctPort, ftpFctMlsd}); }
void TCustomFtpCli::RenAsync() { HighLevelAsync(ftpRenAsync, {ftpFctRenFrom, ftpFctRenTo}); }
