// The FTP client's single commands: each builds one command line and hands it to ExecAsync.
#include "netclients/FtpCli.h"

#include <cstdio>
#include <sys/stat.h>

namespace {
AnsiString StampOf(TDateTime t) {
  AnsiString s = TimeDateStr(t);
  return s.SubString(1, 14);
}
}  // namespace

void TCustomFtpCli::QuitAsync() {
  // QUIT while a transfer runs ends the transfer: its data connection is reset, so that the server
  // neither waits for the rest of an upload nor sends a download nobody keeps, and the request fails
  // once the session has closed (ControlSocketSessionClosed), whatever the server answers.
  if (FTransferActive) {
    CloseDataSocket(true);
    FHeldBytes.clear();
  }
  DestroyLocalStream();
  FCurrentFct = ftpFctQuit;
  ExecAsync(ftpQuitAsync, "QUIT", {221}, &TCustomFtpCli::DoneQuitAsync);
}

void TCustomFtpCli::DoneQuitAsync() {
  // The request ends when the server's close arrives.
  if (FControlSocket->State() == wsConnected) FControlSocket->Close();
  else TriggerRequestDone(static_cast<WORD>(FRequestError));
}

void TCustomFtpCli::CwdAsync() {
  if (HostDirName.IsEmpty()) {
    HandleError("HostDirName empty");
    return;
  }
  if (RefuseUnsafe(HostDirName, "HostDirName")) return;
  FCurrentFct = ftpFctCwd;
  ExecAsync(ftpCwdAsync, "CWD " + HostDirName, {200, 250, 257}, nullptr);
}

void TCustomFtpCli::UserAsync() {
  if (UserName.IsEmpty()) {
    HandleError("UserName empty");
    return;
  }
  if (RefuseUnsafe(UserName, "UserName")) return;
  AnsiString cmd = "USER " + UserName;
  if (FConnectionType == ftpProxy) {
    if (RefuseUnsafe(HostName, "HostName") || RefuseUnsafe(Port, "Port")) return;
    cmd += "@" + HostName;
    if (!SameText(Port, "ftp") && Port != "21") cmd += ":" + Port;
  }
  FCurrentFct = ftpFctUser;
  ExecAsync(ftpUserAsync, cmd, {331, 230, 332}, nullptr);
}

void TCustomFtpCli::PassAsync() {
  if (PassWord.IsEmpty()) {
    HandleError("Password empty");
    return;
  }
  if (RefuseUnsafe(PassWord, "PassWord")) return;
  FCurrentFct = ftpFctPass;
  ExecAsync(ftpPassAsync, "PASS " + PassWord, {230, 332, 202}, nullptr);
}

void TCustomFtpCli::AcctAsync() {
  if (Account.IsEmpty()) {
    HandleError("Account empty!");
    return;
  }
  if (RefuseUnsafe(Account, "Account")) return;
  FCurrentFct = ftpFctAcct;
  ExecAsync(ftpAccountAsync, "ACCT " + Account, {230, 202}, nullptr);
}

void TCustomFtpCli::SystAsync() {
  FCurrentFct = ftpFctSyst;
  ExecAsync(ftpSystAsync, "SYST", {215}, nullptr);
}

void TCustomFtpCli::RestSkipped() {}

void TCustomFtpCli::RestAsync() {
  FCurrentFct = ftpFctRest;
  if (FRqType != ftpRestPutAsync && FRqType != ftpRestartPutAsync && !Options.Contains(ftpNoAutoResumeAt)) {
    struct stat st{};
    FResumeOffset = !FLocalFileName.IsEmpty() && stat(FLocalFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                        ? static_cast<int64_t>(st.st_size)
                        : -1;
  }
  const bool upload = FFctSet.Contains(ftpFctPut);
  if (FResumeOffset > 0 && FInHighLevel && (FFctSet.Contains(ftpFctGet) || upload) && LocalResumeImpossible(upload)) {
    // Refused before REST goes out: a restart marker left on the server would shift the next transfer.
    FRequestDoneSent = false;
    FDoneAsync = nullptr;
    FResumeOffset = 0;
    FailRequest(550, "Unable to set resume position in local file");
    return;
  }
  if (FResumeOffset <= 0) {
    FRequestDoneSent = false;
    FNext = &TCustomFtpCli::NextExecAsync;
    FDoneAsync = nullptr;
    FRequestError = 0;
    if (!FInHighLevel) FRqType = ftpRestAsync;
    TriggerRequestDone(0);
    return;
  }
  ExecAsync(ftpRestAsync, "REST " + IntToStr(FResumeOffset), {}, nullptr);
}

void TCustomFtpCli::SizeAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FRemoteSize = 0;
  FCurrentFct = ftpFctSize;
  ExecAsync(ftpSizeAsync, "SIZE " + HostFileName, {213}, nullptr);
}

void TCustomFtpCli::TypeSetAsync() {
  FCurrentFct = ftpFctTypeSet;
  ExecAsync(ftpTypeSetAsync, AnsiString("TYPE ") + FTypeChar, {200}, nullptr);
}
void TCustomFtpCli::TypeBinaryAsync() {
  SetBinary(true);
  TypeSetAsync();
}
void TCustomFtpCli::TypeAsciiAsync() {
  SetBinary(false);
  TypeSetAsync();
}

void TCustomFtpCli::MkdAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctMkd;
  ExecAsync(ftpMkdAsync, "MKD " + HostFileName, {200, 250, 257}, nullptr);
}
void TCustomFtpCli::RmdAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctRmd;
  ExecAsync(ftpRmdAsync, "RMD " + HostFileName, {200, 250, 257}, nullptr);
}
void TCustomFtpCli::DeleAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctDele;
  ExecAsync(ftpDeleAsync, "DELE " + HostFileName, {200, 250, 257}, nullptr);
}
void TCustomFtpCli::AbortXferAsync() {
  if (FTransferActive) return AbortTransferAsync();
  // Already sent for the transfer that ended: one more would take the place of the replies awaited.
  if (FNext == &TCustomFtpCli::NextAborAsync && !FRequestDoneSent) return;
  // A request still waiting for the reply to one of its commands (a transfer's PASV, PORT, TYPE or
  // REST, or a single command) is aborted as a transfer is: otherwise that reply would be taken for
  // the ABOR's, the request would go on (a RETR after the ABOR) and the ABOR's own reply would
  // answer the next command. QUIT, and AUTH and CCC while TLS starts or ends, are left to finish.
  if (FState == ftpWaitingResponse && !FRequestDoneSent && FNext == &TCustomFtpCli::NextExecAsync &&
      FCurrentFct != ftpFctQuit && FCurrentFct != ftpFctAuth && FCurrentFct != ftpFctCcc &&
      FCurrentFct != ftpFctAbortXfer)
    return AbortTransferAsync();
  FCurrentFct = ftpFctAbortXfer;
  ExecAsync(ftpAbortXferAsync, "ABOR", {}, nullptr);
}
void TCustomFtpCli::QuoteAsync() {
  if (RefuseUnsafe(FLocalFileName, "Command")) return;
  FCurrentFct = ftpFctQuote;
  ExecAsync(ftpQuoteAsync, FLocalFileName, {}, nullptr);
}
void TCustomFtpCli::PwdAsync() {
  FCurrentFct = ftpFctPwd;
  ExecAsync(ftpPwdAsync, "PWD", {250, 257}, nullptr);
}
void TCustomFtpCli::CDupAsync() {
  FCurrentFct = ftpFctCDup;
  ExecAsync(ftpCDupAsync, "CDUP", {200, 250, 257}, nullptr);
}
void TCustomFtpCli::RenFromAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctRenFrom;
  ExecAsync(ftpRenFromAsync, "RNFR " + HostFileName, {350}, nullptr);
}
void TCustomFtpCli::RenToAsync() {
  if (RefuseUnsafe(FLocalFileName, "LocalFileName")) return;
  FCurrentFct = ftpFctRenTo;
  ExecAsync(ftpRenToAsync, "RNTO " + FLocalFileName, {200, 250, 257}, nullptr);
}
void TCustomFtpCli::MlstAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FMlstReplyLine = AnsiString();
  FCurrentFct = ftpFctMlst;
  ExecAsync(ftpMlstAsync, HostFileName.IsEmpty() ? AnsiString("MLST") : "MLST " + HostFileName, {250}, nullptr);
}
void TCustomFtpCli::FeatAsync() {
  FCurrentFct = ftpFctFeat;
  ExecAsync(ftpFeatAsync, "FEAT", {211}, nullptr);
}
void TCustomFtpCli::MdtmAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctMdtm;
  ExecAsync(ftpMdtmAsync, "MDTM " + HostFileName, {213}, nullptr);
}
void TCustomFtpCli::MdtmyyAsync() {
  if (FRemoteFileTime < 10) {
    HandleError("Modification date empty");
    return;
  }
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctMdtmyy;
  ExecAsync(ftpMdtmyyAsync, "MDTM " + StampOf(FRemoteFileTime) + "+0 " + HostFileName, {213, 253}, nullptr);
}
void TCustomFtpCli::MfmtAsync() {
  if (FRemoteFileTime < 10) {
    HandleError("Modification date empty");
    return;
  }
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctMfmt;
  ExecAsync(ftpMfmtAsync, "MFMT " + StampOf(FRemoteFileTime) + " " + HostFileName, {213}, nullptr);
}
void TCustomFtpCli::Md5Async() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctMd5;
  ExecAsync(ftpMd5Async, "MD5 " + HostFileName, {251}, nullptr);
}
void TCustomFtpCli::ModeZAsync() {
  // Compressed transfers are not built: the client never claims them.
  if (RequestedTransMode == ftpTransModeZDeflate) {
    HandleError("MODE Z (compressed transfer) is not supported");
    return;
  }
  FCurrentFct = ftpFctModeZ;
  ExecAsync(ftpModeZAsync, "MODE S", {200}, nullptr);
}
void TCustomFtpCli::OptsAsync() {
  if (RefuseUnsafe(OptsArgument, "OptsArgument")) return;
  FCurrentFct = ftpFctOpts;
  ExecAsync(ftpOptsAsync, "OPTS " + OptsArgument, {200}, nullptr);
}
void TCustomFtpCli::XCrcAsync() {
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FCurrentFct = ftpFctXCrc;
  ExecAsync(ftpXCrcAsync, "XCRC " + HostFileName, {250}, nullptr);
}

void TCustomFtpCli::AuthAsync() { throw FtpException("AUTH SSL/TLS requires SSL-enabled version"); }
void TCustomFtpCli::ProtAsync() { throw FtpException("PROT require SSL-enabled version"); }
void TCustomFtpCli::PbszAsync() { throw FtpException("PBSZ require SSL-enabled version"); }
void TCustomFtpCli::CccAsync() { throw FtpException("CCC require SSL-enabled version"); }
