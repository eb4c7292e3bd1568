// The FTP client's data connection: PORT/EPRT and PASV/EPSV, downloads and uploads, resume, flow
// control of uploads and the end-of-transfer rules.
#include "netclients/FtpCli.h"

#include "platform/FileWrite.h"

#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr UINT WM_FTP_SENDDATA = WM_USER + 2;
constexpr UINT WM_FTP_CLOSEDOWN = WM_USER + 3;

// Reads a decimal number at p (advanced); -1 when there is none or it is too long.
long ReadNumber(std::string_view v, std::size_t& p) {
  std::size_t s = p;
  long n = 0;
  while (p < v.size() && v[p] >= '0' && v[p] <= '9' && p - s < 6) n = n * 10 + (v[p++] - '0');
  return p > s ? n : -1;
}

// The size in a "150 ... (12345 bytes)" reply, -1 when none is given.
int64_t AnnouncedSize(std::string_view v) {
  std::size_t p = v.rfind(" bytes)");
  if (p == std::string_view::npos) return -1;
  std::size_t open = v.rfind('(', p);
  if (open == std::string_view::npos) return -1;
  int64_t n = 0;
  std::size_t i = open + 1;
  if (i == p) return -1;
  for (; i < p; ++i) {
    if (v[i] < '0' || v[i] > '9' || n > (INT64_MAX - 9) / 10) return -1;
    n = n * 10 + (v[i] - '0');
  }
  return n;
}
}  // namespace

void TCustomFtpCli::CloseDataSocket(bool Reset) {
  FDataSocket->OnSessionClosed = nullptr;
  FDataSocket->OnDataAvailable = nullptr;
  FDataSocket->OnDataSent = nullptr;
  FDataSocket->OnSessionAvailable = nullptr;
  FDataSocket->OnSessionConnected = nullptr;
  if (FDataSocket->Paused()) FDataSocket->Resume();
  if (Reset) FDataSocket->Abort();
  else if (FDataSocket->State() != wsClosed) FDataSocket->Close();
}

void TCustomFtpCli::AbortTransferAsync() {
  // Nothing more is taken or sent; the data connection is reset, so that the server sees an upload
  // cut short rather than ended. A download's file is left as a failed download leaves it.
  FTransferActive = false;
  FNext = nullptr;
  CloseDataSocket(true);
  DestroyLocalStream();
  FHeldBytes.clear();
  FResumeOffset = 0;
  FCurrentFct = ftpFctAbortXfer;
  ExecAsync(ftpAbortXferAsync, "ABOR", {}, nullptr);
  if (FRequestDoneSent || FState != ftpWaitingResponse) return;
  FAborNoopSent = false;
  FNext = &TCustomFtpCli::NextAborAsync;
}

void TCustomFtpCli::NextAborAsync() {
  int code;
  if (!TakeFinalReply(code)) return;
  if (!FAborNoopSent) {
    // Servers answer ABOR once or twice (the transfer's own reply first, when it was still owed):
    // the reply to a NOOP sent now comes after all of them, and ends the request.
    FAborNoopSent = true;
    SendCommand("NOOP");
    return;
  }
  if (code != 200) return;
  FNext = nullptr;
  FRequestError = 426;
  FErrorMessage = AbortedMessage;
  TriggerRequestDone(426);
}

// ---- preparing the data connection ----

void TCustomFtpCli::PortAsync() {
  if (!CheckReady()) return;
  if (!FControlConnected) {
    HandleError("FTP component not connected");
    return;
  }
  CloseDataSocket();
  FDataSocket->SetProto("tcp");
  FDataSocket->SetAddr("0.0.0.0");
  FDataSocket->SetPort("0");
  AnsiString cmd;
  if (FPassive) {
    cmd = ExtendedDataCommands ? "EPSV" : "PASV";
    // Only this command's own 227/229 reply names the port: a positive reply without one must not
    // leave the last transfer's port in place.
    FPasvReply = AnsiString();
  } else {
    bool put = !(FFctSet.Contains(ftpFctGet) || FFctSet.Contains(ftpFctDir) || FFctSet.Contains(ftpFctLs) ||
                 FFctSet.Contains(ftpFctMlsd)) &&
               (FFctSet.Contains(ftpFctPut) || FFctSet.Contains(ftpFctAppend));
    if (put) FDataSocket->OnSessionAvailable = [this](TObject* s, WORD e) { DataSocketPutSessionAvailable(s, e); };
    else FDataSocket->OnSessionAvailable = [this](TObject* s, WORD e) { DataSocketGetSessionAvailable(s, e); };
    // An upload's connection closes without lingering: with lingering on, a close while the server
    // does not take the data would hold the thread until the linger time-out.
    FDataSocket->LingerOnOff = put ? wsLingerOff : wsLingerOn;
    FDataSocket->LingerTimeout = 10;
    // Listen on the address the control connection uses, so only that interface is offered.
    sockaddr_in local{};
    int len = sizeof local;
    FControlSocket->GetSockName(local, len);
    FDataSocket->SetAddr(WSocket_inet_ntoa(local.sin_addr));
    unsigned port = 0;
    auto tryListen = [&](unsigned p) -> int {
      FDataSocket->SetPort(IntToStr(p));
      FDataSocket->SetLastError(0);
      try {
        FDataSocket->Listen();
      } catch (Exception&) {
      }
      if (FDataSocket->State() == wsListening) return 0;
      int e = FDataSocket->LastError();
      if (FDataSocket->State() != wsClosed) FDataSocket->Close();
      return e ? e : -1;
    };
    if (FDataPortRangeStart || FDataPortRangeEnd) {
      if (FDataPortRangeEnd < FDataPortRangeStart) {
        HandleError("DataPortRangeEnd must be greater than DataPortRangeStart");
        return;
      }
      if (FNextDataPort < FDataPortRangeStart || FNextDataPort > FDataPortRangeEnd)
        FNextDataPort = FDataPortRangeStart;
      unsigned first = FNextDataPort, p = first;
      while (true) {
        int e = tryListen(p);
        if (e == 0) {
          port = p;
          FNextDataPort = p + 1 > FDataPortRangeEnd ? FDataPortRangeStart : p + 1;
          break;
        }
        if (e != WSAEADDRINUSE) {
          HandleError("Data connection winsock bind failed - " + WSocketErrorDesc(e > 0 ? e : 0));
          return;
        }
        p = p + 1 > FDataPortRangeEnd ? FDataPortRangeStart : p + 1;
        if (p == first) {
          HandleError("All ports in DataPortRange are in use");
          return;
        }
      }
    } else {
      int e = tryListen(0);
      if (e != 0) {
        HandleError("Data connection winsock bind failed - " + WSocketErrorDesc(e > 0 ? e : 0));
        return;
      }
      sockaddr_in sa{};
      int l = sizeof sa;
      FDataSocket->GetSockName(sa, l);
      port = ntohs(sa.sin_port);
    }
    AnsiString addr = FControlSocket->GetPeerAddr() == "127.0.0.1" ? AnsiString("127.0.0.1")
                                                                    : WSocket_inet_ntoa(local.sin_addr);
    if (ExtendedDataCommands) {
      cmd = "EPRT |1|" + addr + "|" + IntToStr(port) + "|";
    } else {
      cmd = "PORT " + StringReplaceAll(addr, ".", ",") + "," + IntToStr(port >> 8) + "," + IntToStr(port & 0xFF);
    }
  }
  FTransferredBytes = 0;
  FClosedEarly = false;  // nothing is known yet of this data connection's end
  FCurrentFct = ftpFctPort;
  ExecAsync(ftpPortAsync, cmd, {200, 227, 229}, nullptr);
}

bool TCustomFtpCli::ReadPasvReply(AnsiString& Addr, AnsiString& APort) {
  // Only the port is taken from the reply: the data connection goes to the control connection's
  // peer, never to a host the reply names.
  std::string_view v = FPasvReply.view();
  long port = -1;
  if (ReplyCodeOf(v) == 229) {
    std::size_t open = v.find('(');
    if (open != std::string_view::npos && open + 4 < v.size()) {
      char d = v[open + 1];
      std::size_t p = open + 4;
      if (v[open + 2] == d && v[open + 3] == d) {
        port = ReadNumber(v, p);
        if (p >= v.size() || v[p] != d) port = -1;
      }
    }
  } else {
    std::size_t p = v.find('(');
    p = p == std::string_view::npos ? 4 : p + 1;
    while (p < v.size() && (v[p] < '0' || v[p] > '9')) ++p;
    long n[6];
    int got = 0;
    for (; got < 6; ++got) {
      n[got] = ReadNumber(v, p);
      if (n[got] < 0 || n[got] > 255) break;
      if (got < 5) {
        if (p >= v.size() || v[p] != ',') break;
        ++p;
      }
    }
    if (got == 6) port = n[4] * 256 + n[5];
  }
  if (port <= 0 || port > 65535) return false;
  // The address the control connection was made to (through a SOCKS proxy, the server's own).
  Addr = FControlSocket->Addr();
  APort = IntToStr(port);
  return !Addr.IsEmpty();
}

void TCustomFtpCli::PrepareDataConnect(const AnsiString& APort, const AnsiString& AAddr, bool Download) {
  FDataSocket->SetPort(APort);
  FDataSocket->SetAddr(AAddr);
  FDataSocket->SetLocalAddr(LocalAddr);
  ApplyProxy(FDataSocket);
  FDataSocket->LingerOnOff = wsLingerOff;
  FDataSocket->LingerTimeout = 0;
  FDataSocket->ComponentOptions << wsoNoReceiveLoop;
  if (Download) FDataSocket->OnSessionConnected = [this](TObject* s, WORD e) { DataSocketGetSessionConnected(s, e); };
  else FDataSocket->OnSessionConnected = [this](TObject* s, WORD e) { DataSocketPutSessionConnected(s, e); };
}

void TCustomFtpCli::DataSocketGetInit(const AnsiString& APort, const AnsiString& AAddr) {
  PrepareDataConnect(APort, AAddr, true);
}

void TCustomFtpCli::DataSocketPutAppendInit(const AnsiString& APort, const AnsiString& AAddr) {
  PrepareDataConnect(APort, AAddr, false);
}

bool TCustomFtpCli::AcceptDataConnection() {
  TSocket s = FDataSocket->Accept();
  if (s == INVALID_SOCKET) return false;
  sockaddr_in peer{};
  int len = sizeof peer;
  WSocket_getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len);
  AnsiString from = WSocket_inet_ntoa(peer.sin_addr);
  if (from != FControlSocket->GetPeerAddr()) {
    // Only the server may connect; anyone else is turned away and the listener waits on.
    TriggerDisplay("! Data connection from " + from + " refused");
    WSocket_closesocket(s);
    return false;
  }
  FDataSocket->Dup(s);
  FDataSocket->ComponentOptions << wsoNoReceiveLoop;
  return true;
}

// ---- downloads ----

void TCustomFtpCli::ExecGetAsync() { DoGetAsync(ftpGetAsync); }
void TCustomFtpCli::ExecDirAsync() { DoGetAsync(ftpDirAsync); }
void TCustomFtpCli::ExecLsAsync() { DoGetAsync(ftpLsAsync); }
void TCustomFtpCli::ExecMlsdAsync() { DoGetAsync(ftpMlsdAsync); }

void TCustomFtpCli::DoGetAsync(TFtpRequest RqType) {
  if (!FControlConnected) {
    HandleError(FDataCommand + ": not connected");
    return;
  }
  if (FLocalFileName.IsEmpty() && !DisplayFileFlag && !FLocalStream) {
    HandleError("LocalFileName empty");
    return;
  }
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  if (!FInHighLevel) FRqType = RqType;
  FDataCommand = RqType == ftpDirAsync ? "LIST" : RqType == ftpLsAsync ? "NLST" : RqType == ftpMlsdAsync ? "MLSD" : "RETR";
  FReplyDone = FGetDataDone = FRequestDoneSent = false;
  // An end the data connection had before the transfer began (FClosedEarly) is kept: it is this
  // transfer's, told once the server has accepted the transfer.
  FPreliminaryDone = false;
  FHeldBytes.clear();
  FAnnouncedSize = -1;
  FLocalError = 0;
  FLocalErrorText = AnsiString();
  FTransferredBytes = 0;
  FDataError = 0;
  FTransferActive = true;
  if (!FPassive)
    FDataSocket->OnSessionAvailable = [this](TObject* s, WORD e) { DataSocketGetSessionAvailable(s, e); };
  if (!DisplayFileFlag) {
    DestroyLocalStream();
    // The local file is opened only once the server has accepted the transfer; a resume that cannot
    // work is refused now, before anything is sent.
    if (LocalResumeImpossible(false)) {
      CloseDataSocket();
      FTransferActive = false;
      FResumeOffset = 0;
      FailRequest(550, "Unable to set resume position in local file");
      return;
    }
  }
  if (FPassive) {
    AnsiString addr, port;
    if (!ReadPasvReply(addr, port)) {
      CloseDataSocket();
      FTransferActive = false;
      FailRequest(550, "550 Unreadable passive mode reply: " + FPasvReply);
      return;
    }
    try {
      DataSocketGetInit(port, addr);
      if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Socket Connect");
      FDataSocket->Connect();
    } catch (Exception& e) {
      CloseDataSocket();
      FTransferActive = false;
      FailRequest(550, "550 " + e.Message);
      return;
    }
  }
  unsigned aborts = FAbortCount;
  StateChange(ftpWaitingResponse);
  // An ABOR sent from the state's event has ended the transfer.
  if (AbortedSince(aborts) || !FTransferActive) return;
  SendTransferCommand(HostFileName.IsEmpty() ? FDataCommand : FDataCommand + " " + HostFileName,
                      &TCustomFtpCli::Next1GetAsync);
}

bool TCustomFtpCli::LocalResumeImpossible(bool Upload) const {
  if (FResumeOffset <= 0 || (DisplayFileFlag && !Upload)) return false;
  // A file stream can be positioned past its end: what lies between would be lost (an upload) or
  // left as zeros (a download).
  if (FLocalStream) return FLocalStream->Size() < FResumeOffset;
  struct stat st{};
  if (stat(FLocalFileName.c_str(), &st) != 0) return !Upload;  // a missing upload fails as it opens
  return st.st_size < FResumeOffset;
}

void TCustomFtpCli::SendTransferCommand(const AnsiString& Cmd, TFtpNextProc First) {
  // Listings (LIST, NLST, MLSD) do not start at a restart marker; file transfers do.
  FTransferTakesMarker = First != &TCustomFtpCli::Next1GetAsync || FDataCommand == "RETR";
  if (FRestMarkerLeft && FTransferTakesMarker && FResumeOffset <= 0) {
    // An earlier REST was answered 350 and no transfer took it (the request failed between the two):
    // this transfer starts at the beginning, not at that offset.
    FTransferCommand = Cmd;
    FTransferNext = First;
    FNext = &TCustomFtpCli::NextRestClearedAsync;
    SendCommand("REST 0");
    return;
  }
  FNext = First;
  SendCommand(Cmd);
}

void TCustomFtpCli::NextRestClearedAsync() {
  int code;
  if (!TakeFinalReply(code)) return;
  if (code != 350) {
    // The old marker may still stand: nothing is transferred from a position nobody asked for.
    FNext = nullptr;
    FailTransfer(code, nullptr);
    return;
  }
  FNext = FTransferNext;
  SendCommand(FTransferCommand);
}

bool TCustomFtpCli::OpenDownloadTarget() {
  if (DisplayFileFlag || FLocalStream) {
    if (FLocalStream && FResumeOffset > 0 && FLocalStream->Seek(FResumeOffset, soFromBeginning) != FResumeOffset) {
      FLocalErrorText = "550 Unable to set resume position in local file";
      return false;
    }
    return true;
  }
  try {
    if (FResumeOffset > 0) {
      auto* f = new TFileStream(FLocalFileName, fmOpenWrite);
      FLocalStream = f;
      FCallerStream = false;
      if (f->Seek(FResumeOffset, soFromBeginning) != FResumeOffset || f->Size() < FResumeOffset) {
        FLocalErrorText = "550 Unable to set resume position in local file";
        return false;
      }
    } else {
      FLocalStream = CreateDownloadFile();
      FCallerStream = false;
    }
  } catch (Exception& e) {
    FLocalErrorText = "550 Unable to open local file " + FLocalFileName + ": " + e.Message;
    return false;
  }
  return true;
}

// A download from the start must not destroy the file it replaces when it fails: an existing
// regular file of the user's own (or the one a link of that name points to) is replaced only once
// the transfer has ended well, and until then the data goes to a new file beside it, made under a
// name of its own (never through a link someone left there) with the old file's group and
// permissions. A file that did not exist is written directly, so a failed download leaves its part
// for a resume. Devices and pipes are written as they are, a file of another user is written in
// place (a replacement would change its owner), and a file that may not be written is refused as
// before rather than replaced.
TStream* TCustomFtpCli::CreateDownloadFile() {
  struct stat st{};
  if (stat(FLocalFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      access(FLocalFileName.c_str(), W_OK) == 0) {
    std::string target = FLocalFileName.str();
    if (char* real = realpath(FLocalFileName.c_str(), nullptr)) {
      target = real;
      free(real);
    }
    std::string temp;
    int fd = CreateTempBeside(target, temp);
    // Who may read the file stays as it was: its group as well as its permissions.
    if (fd >= 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) == 0 && fchmod(fd, st.st_mode & 0777) == 0) {
      FTempDownload = temp;
      FTempTarget = target;
      return new TFileStream(fd, AnsiString(temp));
    }
    if (fd >= 0) {
      close(fd);
      unlink(temp.c_str());
    }
    // No second file can be made in that folder, or not with the old file's group: the file is
    // written in place, as before.
  }
  return new TFileStream(FLocalFileName, fmCreate);
}

bool TCustomFtpCli::PlaceTempDownload() {
  if (FTempDownload.empty()) return true;
  if (rename(FTempDownload.c_str(), FTempTarget.c_str()) != 0) return false;
  FTempDownload.clear();
  return true;
}

void TCustomFtpCli::DiscardTempDownload() {
  if (FTempDownload.empty()) return;
  unlink(FTempDownload.c_str());
  FTempDownload.clear();
}

void TCustomFtpCli::Next1GetAsync() {
  if (!ShowReplyToStep()) return;
  int code = ReplyLineCode();
  if (code < 0) return;
  FReplyCode = code;
  if ((code >= 150 && code <= 159) || code == 125) {
    if (FTransferTakesMarker) FRestMarkerLeft = false;
    FNext = &TCustomFtpCli::Next2GetAsync;
    FPreliminaryDone = true;
    FAnnouncedSize = AnnouncedSize(FReplyLine.view());
    if (!OpenDownloadTarget()) {
      // The server already sends: its final reply still has to be read before the request ends.
      FLocalError = EIO;
      AnsiString saved = FReplyLine;
      FReplyLine = FLocalErrorText;
      SetErrorMessage();
      FReplyLine = saved;
      TriggerDisplay("! " + FLocalErrorText);
      CloseDataSocket();
      DestroyLocalStream();
      FGetDataDone = true;
      return;
    }
    if (!FHeldBytes.empty()) {
      std::string held;
      held.swap(FHeldBytes);
      TakeData(held.data(), static_cast<int>(held.size()));
      if (FDataSocket->Paused()) FDataSocket->Resume();
    }
    if (FClosedEarly) {
      FClosedEarly = false;
      DataSocketGetSessionClosed(FDataSocket, FClosedEarlyError);
    }
    return;
  }
  FNext = nullptr;
  FailTransfer(code, nullptr);
}

void TCustomFtpCli::FailTransfer(int Code, const char* Shown) {
  SetErrorMessage();
  DestroyLocalStream();
  CloseDataSocket();
  FTransferActive = false;
  if (Shown) TriggerDisplay(Shown);
  FResumeOffset = 0;
  FRequestError = Code;
  TriggerRequestDone(static_cast<WORD>(Code));
}

void TCustomFtpCli::FinalTransferReply(bool Download) {
  if (!ShowReplyToStep()) return;
  int code = ReplyLineCode();
  if (code < 0) return;
  FReplyCode = code;
  if (code == 226 || code == 250) {
    FReplyDone = true;
    FinishTransfer(Download);
    return;
  }
  if (IsPreliminaryReply(code)) return;
  FailTransfer(code, Download ? "! RETR/LIST/NLST Failed" : "! STOR Failed");
}

void TCustomFtpCli::Next2GetAsync() { FinalTransferReply(true); }
void TCustomFtpCli::Next2PutAsync() { FinalTransferReply(false); }

void TCustomFtpCli::EndTransfer(bool Download) {
  // The local file is complete only once it is closed without error.
  if (FLocalStream && !FCallerStream) {
    if (auto* f = dynamic_cast<TFileStream*>(FLocalStream)) {
      try {
        f->Close();
      } catch (Exception& e) {
        if (!FLocalError) {
          FLocalError = EIO;
          FLocalErrorText = "550 Error writing local file: " + e.Message;
        }
      }
    }
  }
  // A temporary file stays until the request's result is known (FinishTransfer).
  FreeLocalStream();
  (void)Download;
}

void TCustomFtpCli::Next3GetAsync() { FinishTransfer(true); }
void TCustomFtpCli::Next3PutAsync() { FinishTransfer(false); }

// The request ends once both the final reply and the data connection's close have arrived, in
// either order; a local failure or a short transfer makes it an error even after a 226.
void TCustomFtpCli::FinishTransfer(bool Download) {
  if (CheckLogOptions(loProtSpecDump)) DebugLog(loProtSpecDump, Download ? "! Next3GetAsync" : "! Next3PutAsync");
  if (!FReplyDone || !(Download ? FGetDataDone : FPutDataDone)) return;
  // The transfer runs until its statistics are shown: an ABOR sent from that display ends it as
  // aborted, as it does while the data moves.
  const unsigned aborts = FAbortCount;
  TransfertStats();
  if (AbortedSince(aborts) || !FTransferActive) return;
  FTransferActive = false;
  int result = FDataError;
  if (result && FReplyCode >= 200 && FReplyCode < 300) {
    // The server says the transfer went well, but the data connection failed: its reply is not
    // what the request's error tells.
    FReplyLine = "426 Data connection failed - " + WSocketErrorDesc(result);
  } else if (!result && FLocalError) {
    int code = ReplyCodeOf(FLocalErrorText.view());
    result = code > 0 ? code : 550;
    FReplyLine = FLocalErrorText;
  } else if (!result && Download && FAnnouncedSize >= 0 && FResumeOffset == 0 && FTypeChar == 'I' &&
             FDataCommand == "RETR" && FTransferredBytes < FAnnouncedSize) {
    result = 426;
    FReplyLine = "426 Transfer incomplete: " + IntToStr(FTransferredBytes) + " of " + IntToStr(FAnnouncedSize) +
                 " bytes received";
  }
  if (Download && !FTempDownload.empty()) {
    // The old file is replaced only by a download that ended well.
    if (!result && !PlaceTempDownload()) {
      const int e = errno;
      result = 550;
      FReplyLine = "550 Unable to replace local file " + FLocalFileName + ": " + SysErrorMessage(e);
    }
    DestroyLocalStream();
  }
  if (result) {
    FReplyCode = result;
    SetErrorMessage();
  }
  FResumeOffset = 0;
  FRequestError = result;
  TriggerRequestDone(static_cast<WORD>(result));
}

void TCustomFtpCli::DataSocketGetSessionAvailable(TObject*, WORD ErrCode) {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session requested");
  if (!AcceptDataConnection()) return;
  FDataSocket->OnSessionClosed = [this](TObject* s, WORD e) { DataSocketGetSessionClosed(s, e); };
  FDataSocket->OnDataAvailable = [this](TObject* s, WORD e) { DataSocketGetDataAvailable(s, e); };
  FDataSocket->OnDataSent = nullptr;
  FStartTick = GetTickCount();
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session opened");
}

void TCustomFtpCli::DataSocketGetSessionConnected(TObject*, WORD ErrCode) {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session Connected (Get)");
  FDataSocket->OnSessionClosed = [this](TObject* s, WORD e) { DataSocketGetSessionClosed(s, e); };
  FDataSocket->OnDataAvailable = [this](TObject* s, WORD e) { DataSocketGetDataAvailable(s, e); };
  FDataSocket->OnDataSent = nullptr;
  FStartTick = GetTickCount();
  if (ErrCode) {
    // The final reply to the command still comes; the request ends when it does.
    FReplyLine = "Unable to establish data connection - " + WSocketErrorDesc(ErrCode);
    if (!FLocalError) {
      FLocalError = ErrCode;
      FLocalErrorText = "550 " + FReplyLine;
    }
    SetErrorMessage();
    FDataError = ErrCode;
    CloseDataSocket();
    FGetDataDone = true;
    Next3GetAsync();
  }
}

void TCustomFtpCli::DataSocketGetDataAvailable(TObject*, WORD) {
  // What waits is read a block at a time, each announced by OnProgress, until a read comes back
  // short (the socket is drained) or the bound is reached, so that the control connection and
  // timers are not kept waiting.
  const unsigned aborts = FAbortCount;
  char* buf = FRecvBuffer.data();
  const int size = static_cast<int>(FRecvBuffer.size());
  for (int block = 0; block < DataReadsPerNotice; ++block) {
    if (!Progress()) return;
    int n = FDataSocket->Receive(buf, size);
    if (n < 0) {
      if (FDataSocket->State() == wsConnected && FDataSocket->LastError() != WSAEWOULDBLOCK) {
        TriggerDisplay("! Data: Receive Error - " + WSocketErrorDesc(FDataSocket->LastError()));
        FDataSocket->Shutdown(2);
      }
      return;
    }
    if (n == 0) return;
    if (FState == ftpAbort || FState == ftpInternalAbort) {
      TriggerDisplay("! Data ignored while aborting");
      return;
    }
    if (!FPreliminaryDone && !DisplayFileFlag) {
      // Nothing is written before the server has accepted the transfer: the data waits in memory
      // (a server that sends much before its reply is made to wait).
      FHeldBytes.append(buf, static_cast<std::size_t>(n));
      if (FHeldBytes.size() > MaxHeldBytes) {
        FDataSocket->Pause();
        return;
      }
    } else {
      TakeData(buf, n);
      // An event of the caller's may have aborted or closed the transfer.
      if (AbortedSince(aborts) || FLocalError || FDataSocket->State() != wsConnected) return;
    }
    if (n < size) return;
  }
}

void TCustomFtpCli::TakeData(const char* buf, int n) {
  if (FLocalError) return;
  if (FLocalStream) {
    errno = 0;
    if (FLocalStream->Write(buf, n) != n) {
      int err = errno ? errno : EIO;
      FLocalError = err;
      FLocalErrorText = "550 Error writing local file " + FLocalFileName + ": " + SysErrorMessage(err);
      TriggerDisplay("! Error writing local file");
      AnsiString saved = FReplyLine;
      FReplyLine = FLocalErrorText;
      SetErrorMessage();
      FReplyLine = saved;
      FDataSocket->Shutdown(2);
      return;
    }
  }
  FTransferredBytes += n;
  if (DisplayFileFlag) {
    unsigned aborts = FAbortCount;
    if (FDisplayFileMode == ftpBinary) {
      TriggerDisplayFile(AnsiString(buf, static_cast<std::size_t>(n)));
    } else {
      int i = 0;
      if (buf[0] == '\r' || buf[0] == '\n') TriggerDisplayFile(AnsiString());
      while (i < n && !AbortedSince(aborts) && FTransferActive) {
        while (i < n && (buf[i] == '\r' || buf[i] == '\n')) ++i;
        if (i >= n) break;
        int s = i;
        while (i < n && buf[i] != '\r' && buf[i] != '\n') ++i;
        TriggerDisplayFile(AnsiString(buf + s, static_cast<std::size_t>(i - s)));
      }
    }
  }
}

void TCustomFtpCli::DataSocketGetSessionClosed(TObject*, WORD ErrCode) {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session closed");
  if (!FTransferActive) {
    // In active mode the server may connect as soon as it gets PORT; a connection that ends before
    // the transfer has begun is still the transfer's.
    FClosedEarly = true;
    FClosedEarlyError = ErrCode;
    return;
  }
  if (FGetDataDone) return;
  if (!FPreliminaryDone && !DisplayFileFlag) {
    // All data came before the server's reply: the end is taken when the reply is.
    FClosedEarly = true;
    FClosedEarlyError = ErrCode;
    return;
  }
  EndTransfer(true);
  FGetDataDone = true;
  FDataError = ErrCode;
  Next3GetAsync();
}

// ---- uploads ----

void TCustomFtpCli::ExecPutAsync() {
  FIsAppend = false;
  if (!FInHighLevel) FRqType = ftpPutAsync;
  DoPutAppendAsync();
}

void TCustomFtpCli::ExecAppendAsync() {
  FIsAppend = true;
  if (!FInHighLevel) FRqType = ftpAppendAsync;
  DoPutAppendAsync();
}

void TCustomFtpCli::DoPutAppendAsync() {
  if (!FControlConnected) {
    HandleError("STOR/APPE: not connected");
    return;
  }
  if (!FLocalStream && FLocalFileName.IsEmpty()) {
    HandleError("LocalFileName empty");
    return;
  }
  if (RefuseUnsafe(HostFileName, "HostFileName")) return;
  FReplyDone = FPutDataDone = FRequestDoneSent = FServerReady = false;
  // In active mode some servers connect as soon as they get PORT, before STOR is sent.
  FDataConnected = !FPassive && FDataSocket->State() == wsConnected;
  FStartTick = 0;
  FTransferredBytes = 0;
  FDataError = 0;
  FLocalError = 0;
  FLocalErrorText = AnsiString();
  bool cancel = false;
  unsigned aborts = FAbortCount;
  TriggerReadyToTransmit(cancel);
  if (AbortedSince(aborts)) return;
  if (cancel) {
    FErrorMessage = "426 Transmit cancelled by application";
    FReplyLine = FErrorMessage;
    FReplyCode = FRequestError = 426;
    TriggerDisplay("! " + FErrorMessage);
    CloseDataSocket();
    TriggerRequestDone(426);
    return;
  }
  FTransferActive = true;
  if (!FPassive)
    FDataSocket->OnSessionAvailable = [this](TObject* s, WORD e) { DataSocketPutSessionAvailable(s, e); };
  DestroyLocalStream();
  FEofSent = false;
  try {
    if (!FLocalStream) {
      FLocalStream = new TFileStream(FLocalFileName, fmOpenRead);
      FCallerStream = false;
    }
    if (FResumeOffset > 0 &&
        (LocalResumeImpossible(true) || FLocalStream->Seek(FResumeOffset, soFromBeginning) != FResumeOffset)) {
      CloseDataSocket();
      DestroyLocalStream();
      FTransferActive = false;
      FResumeOffset = 0;
      FailRequest(550, "Unable to set resume position in local file");
      return;
    }
  } catch (Exception& e) {
    FReplyLine = "Unable to open local file " + FLocalFileName + ": " + e.Message;
    FReplyCode = FRequestError = 426;
    SetErrorMessage();
    TriggerDisplay("! " + FErrorMessage);
    CloseDataSocket();
    FTransferActive = false;
    TriggerRequestDone(426);
    return;
  }
  long long pos = FLocalStream->Position();
  FUploadSize = FLocalStream->Size() - pos;
  TriggerDisplay("! Upload Size " + IntToStr(FUploadSize));
  // An ABOR sent from the display has ended the transfer.
  if (AbortedSince(aborts) || !FTransferActive) return;
  AnsiString cmd = (FIsAppend ? "APPE " : "STOR ") + HostFileName;
  if (FPassive) {
    AnsiString addr, port;
    if (!ReadPasvReply(addr, port)) {
      CloseDataSocket();
      DestroyLocalStream();
      FTransferActive = false;
      FailRequest(426, "426 Unreadable passive mode reply: " + FPasvReply);
      return;
    }
    try {
      DataSocketPutAppendInit(port, addr);
      FDataSocket->Connect();
    } catch (Exception& e) {
      CloseDataSocket();
      DestroyLocalStream();
      FTransferActive = false;
      FailRequest(426, "426 " + e.Message);
      return;
    }
    // The command goes once the data connection is up.
    StateChange(ftpWaitingResponse);
    return;
  }
  StateChange(ftpWaitingResponse);
  if (AbortedSince(aborts) || !FTransferActive) return;
  if (FClosedEarly) {
    // The data connection has ended already: the upload cannot go whole. The command still goes, so
    // that the server's replies to it are read.
    FClosedEarly = false;
    DataSocketPutSessionClosed(FDataSocket, FClosedEarlyError);
  }
  SendTransferCommand(cmd, &TCustomFtpCli::Next1PutAsync);
}

void TCustomFtpCli::DataSocketPutSessionConnected(TObject*, WORD ErrCode) {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session opened (Put)");
  FDataSocket->OnSessionClosed = [this](TObject* s, WORD e) { DataSocketPutSessionClosed(s, e); };
  FDataSocket->OnDataAvailable = [this](TObject* s, WORD e) { DataSocketPutDataAvailable(s, e); };
  FDataSocket->OnDataSent = nullptr;
  FDataConnected = true;
  FStartTick = GetTickCount();
  if (ErrCode) {
    CloseDataSocket();
    DestroyLocalStream();
    FTransferActive = false;
    FailRequest(550, "Unable to establish data connection - " + WSocketErrorDesc(ErrCode));
    return;
  }
  unsigned aborts = FAbortCount;
  StateChange(ftpWaitingResponse);
  if (AbortedSince(aborts)) return;
  SendTransferCommand((FIsAppend ? "APPE " : "STOR ") + HostFileName, &TCustomFtpCli::Next1PutAsync);
}

void TCustomFtpCli::DataSocketPutSessionAvailable(TObject*, WORD) {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session requested");
  if (!AcceptDataConnection()) return;
  FDataSocket->OnSessionClosed = [this](TObject* s, WORD e) { DataSocketPutSessionClosed(s, e); };
  FDataSocket->OnDataAvailable = [this](TObject* s, WORD e) { DataSocketPutDataAvailable(s, e); };
  FDataSocket->OnDataSent = [this](TObject* s, WORD e) { DataSocketPutDataSent(s, e); };
  FDataConnected = true;
  if (FServerReady && FStartTick == 0) FWindow->Post(WM_FTP_SENDDATA);
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session opened");
}

void TCustomFtpCli::Next1PutAsync() {
  int code = ReplyLineCode();
  if (!ShowReplyToStep() || code < 0) return;
  FReplyCode = code;
  if (code == 150 || code == 125) {
    FRestMarkerLeft = false;
    FServerReady = true;
    if (FPassive) {
      if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Send first block");
      FDataSocket->OnDataSent = [this](TObject* s, WORD e) { DataSocketPutDataSent(s, e); };
      // From the message loop, so the send loop never starts inside the reply handler.
      FWindow->Post(WM_FTP_SENDDATA);
    } else if (FDataConnected && FStartTick == 0) {
      FWindow->Post(WM_FTP_SENDDATA);
    }
    FNext = &TCustomFtpCli::Next2PutAsync;
    return;
  }
  FNext = nullptr;
  FailTransfer(code, nullptr);
}

void TCustomFtpCli::DataSocketPutSessionClosed(TObject*, WORD ErrCode) {
  if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "! Data Session closed");
  if (!FTransferActive) {
    // The server's connection, made as it got PORT, ended before the upload began.
    FClosedEarly = true;
    FClosedEarlyError = ErrCode;
    return;
  }
  if (FPutDataDone) return;
  bool complete = FEofSent;
  DestroyLocalStream();
  FPutDataDone = true;
  FDataError = ErrCode;
  // The server closing before the whole file went out is a failed upload.
  if (!complete && !FDataError && !FLocalError) {
    FLocalError = EPIPE;
    FLocalErrorText = "426 Data connection closed before the upload was complete";
  }
  Next3PutAsync();
}

void TCustomFtpCli::DataSocketPutDataAvailable(TObject*, WORD) {
  char buf[2048];
  FDataSocket->Receive(buf, sizeof buf);
}

void TCustomFtpCli::WMFtpSendData() {
  FStartTick = GetTickCount();
  DataSocketPutDataSent(FDataSocket, 0);
}

void TCustomFtpCli::DataSocketPutDataSent(TObject*, WORD ErrCode) {
  if (!FLocalStream || !FTransferActive) return;
  if (!Progress()) return;
  if (ErrCode) {
    TriggerDisplay("! Error sending data - " + WSocketErrorDesc(ErrCode));
    FDataSocket->Close();
    return;
  }
  // Several blocks per call, each announced by OnProgress, go out as one send; the socket's
  // OnDataSent brings the next ones once they are all sent, so the queue stays short.
  auto sending = [this] { return FLocalStream && FTransferActive && !FEofSent && FServerReady && FDataConnected; };
  if (!sending()) return;
  long long total = 0;
  for (int block = 0; block < DataBlocksPerSend; ++block) {
    if (block > 0) {
      // The upload's end is known: no announcement of a block that is not there.
      if (FTransferredBytes >= FUploadSize) break;
      if (!Progress() || !sending()) {
        FTransferredBytes -= total;  // read but never sent
        return;
      }
    }
    long long n = -1;
    AnsiString why;
    try {
      errno = 0;
      n = FLocalStream->Read(FSendBuffer.data() + total, static_cast<long long>(DataBlockSize));
      if (n < 0) why = SysErrorMessage(errno ? errno : EIO);
    } catch (Exception& e) {
      n = -1;
      why = e.Message;
    }
    if (n < 0) {
      // The upload stops: what the server has is not the file.
      TriggerDisplay("! Error reading file " + FLocalFileName + ": " + why);
      FLocalError = EIO;
      FLocalErrorText = "550 Error reading local file " + FLocalFileName + ": " + why;
      FDataSocket->Abort();
      return;
    }
    if (CheckLogOptions(loProtSpecInfo)) DebugLog(loProtSpecInfo, "DataSocketPutDataSent " + IntToStr(n));
    total += n;
    FTransferredBytes += n;
    if (n < static_cast<long long>(DataBlockSize)) break;
  }
  if (total > 0) {
    FDataSocket->Send(FSendBuffer.data(), static_cast<int>(total));
    return;
  }
  FCloseDownDeadline = GetTickCount() + CloseDownDelay * 1000;
  FWindow->Post(WM_FTP_CLOSEDOWN);
}

void TCustomFtpCli::WMFtpCloseDown() {
  if (!FTransferActive) return;
  if (FDataSocket->BufferedByteCount() > 0 && static_cast<int>(GetTickCount() - FCloseDownDeadline) < 0) {
    if (FDataSocket->State() == wsConnected && FControlSocket->State() == wsConnected) {
      // Checked again shortly (the queue's drain also brings OnDataSent, which checks at once).
      std::weak_ptr<int> alive = FAlive;
      HWND wnd = Handle();
      QTimer::singleShot(50, [alive, wnd] {
        if (!alive.expired()) PostMessage(wnd, WM_FTP_CLOSEDOWN, 0, 0);
      });
    }
    return;
  }
  FEofSent = true;
  FDataSocket->Shutdown(1);
}

void TCustomFtpCli::TransfertStats() {
  FStopTick = GetTickCount();
  unsigned elapsed = FStopTick - FStartTick;  // unsigned arithmetic covers the counter's wrap
  AnsiString line = IntToStr(FTransferredBytes) + " bytes received/sent in ";
  if (elapsed > 4999) {
    line += IntToStr(elapsed / 1000) + " seconds";
    if (FStopTick != FStartTick) {
      int64_t rate = FTransferredBytes < 32768 ? FTransferredBytes * 1000 / elapsed
                                               : FTransferredBytes / elapsed * 1000;
      line += " (" + IntToStr(rate) + " Bytes/sec)";
    }
  } else {
    line += IntToStr(elapsed) + " milliseconds";
  }
  TriggerDisplay("! " + line);
}
