// TCustomFtpCli: the event-driven FTP client, its requests, replies, data connection and high-level sequences.
#pragma once

#include "netclients/CommandReply.h"
#include "netclients/ftp/FtpTypes.h"
#include "net/WSocket.h"

#include <memory>
#include <string>
#include <vector>

class TCustomFtpCli : public TComponent {
public:
  explicit TCustomFtpCli(TComponent* Owner);
  ~TCustomFtpCli() override;

  using TFtpNextProc = void (TCustomFtpCli::*)();

  // ---- published properties ----
  AnsiString HostName;
  AnsiString Port = "ftp";
  unsigned DataPortRangeStart() const { return FDataPortRangeStart; }
  void SetDataPortRangeStart(unsigned v);
  unsigned DataPortRangeEnd() const { return FDataPortRangeEnd; }
  void SetDataPortRangeEnd(unsigned v);
  AnsiString LocalAddr = "0.0.0.0";
  AnsiString UserName, PassWord, Account;
  AnsiString HostDirName, HostFileName;
  AnsiString LocalFileName() const { return FLocalFileName; }
  void SetLocalFileName(const AnsiString& v);
  bool DisplayFileFlag = false;
  bool Binary() const { return FTypeChar == 'I'; }
  void SetBinary(bool v) { FTypeChar = v ? 'I' : 'A'; }
  char TypeChar() const { return FTypeChar; }
  AnsiString ErrorMessage() const { return FErrorMessage; }
  TFtpShareMode ShareMode() const;
  void SetShareMode(TFtpShareMode m);
  TFtpOptions Options{ftpAcceptLF};
  TFtpConnectionType ConnectionType() const { return FConnectionType; }
  void SetConnectionType(TFtpConnectionType t);
  AnsiString ProxyServer;
  // SOCKS proxy of both connections (used with the SOCKS connection types). The client keeps them
  // and gives them to each socket before every connect, so every control and data connection of
  // every session goes through the proxy, whichever of these and the type was set first.
  AnsiString SocksServer() const { return FSocksServer; }
  void SetSocksServer(const AnsiString& v);
  AnsiString SocksPort() const { return FSocksPort; }
  void SetSocksPort(const AnsiString& v);
  AnsiString SocksUserCode() const { return FSocksUserCode; }
  void SetSocksUserCode(const AnsiString& v) { FSocksUserCode = v; }
  AnsiString SocksPassword() const { return FSocksPassword; }
  void SetSocksPassword(const AnsiString& v) { FSocksPassword = v; }
  AnsiString ProxyPort = "ftp";
  TNetLogger* NetLogger() const { return FControlSocket ? FControlSocket->NetLogger() : nullptr; }
  void SetNetLogger(TNetLogger* Logger);

  TFtpDisplay OnDisplay, OnDisplayFile, OnError, OnResponseText;
  TFtpCommand OnCommand;
  TNotifyEvent OnResponse, OnStateChange;
  TFtpProgress OnProgress;
  TFtpSessionEvent OnSessionConnected, OnSessionClosed;
  TFtpRequestDone OnRequestDone;
  TFtpReadyToTransmit OnReadyToTransmit;
  TFtpBgException OnBgException;

  // ---- public properties ----
  int KeepAliveSecs() const { return FKeepAliveSecs; }
  void SetKeepAliveSecs(int n);
  TStream* LocalStream() const { return FLocalStream; }
  void SetLocalStream(TStream* Stream);
  bool Passive() const { return FPassive; }
  void SetPassive(bool b);
  // Passive mode with EPSV and active mode with EPRT instead of PASV and PORT.
  bool ExtendedDataCommands = false;
  TFtpDisplayFileMode DisplayFileMode() const { return FDisplayFileMode; }
  void SetDisplayFileMode(int m) { FDisplayFileMode = m > 1 ? ftpLineByLine : static_cast<TFtpDisplayFileMode>(m); }
  bool Connected() const { return FControlSocket && FControlSocket->State() != wsClosed; }
  TFtpCliSslType SslType() const { return FSslType; }
  virtual void SetSslType(TFtpCliSslType t);

  // Results.
  TFtpState State() const { return FState; }
  TFtpRequest RequestType() const { return FRqType; }
  AnsiString LastResponse() const { return FReplyLines; }
  AnsiString ReplyLine() const { return FReplyLine; }
  int StatusCode() const { return FReplyCode; }
  int RequestError() const { return FRequestError; }
  bool ControlConnected() const { return FControlConnected; }
  // The server has accepted the login of this connection (USER, PASS or ACCT answered 230, PASS 202).
  bool LoggedIn() const { return FLoggedIn; }
  int64_t RemoteSize() const { return FRemoteSize; }
  AnsiString ReplyPath() const { return FReplyPath; }
  TDateTime RemoteFileTime() const { return FRemoteFileTime; }
  void SetRemoteFileTime(TDateTime t) { FRemoteFileTime = t; }
  AnsiString MlstReplyLine() const { return FMlstReplyLine; }
  AnsiString Md5Reply() const { return FMd5Reply; }
  AnsiString CrcReply() const { return FCrcReply; }
  AnsiString PasvReply() const { return FPasvReply; }
  TFtpExtensions ServerFeatures() const { return FServerFeatures; }
  AnsiString MlstFacts() const { return FMlstFacts; }
  int64_t ResumeOffset() const { return FResumeOffset; }
  void SetResumeOffset(int64_t v) { FResumeOffset = v; }
  int64_t TransferredBytes() const { return FTransferredBytes; }
  TFtpTransMode RequestedTransMode = ftpTransModeZDeflate;
  TFtpTransMode CurrentTransMode() const { return FCurrentTransMode; }
  AnsiString OptsArgument = "MODE Z LEVEL 8";
  TWSocket* ControlSocket() const { return FControlSocket; }
  TWSocket* DataSocket() const { return FDataSocket; }
  HWND Handle() const { return FWindow ? FWindow->Handle() : 0; }

  // ---- requests ----
  virtual void OpenAsync();
  virtual void UserAsync();
  virtual void PassAsync();
  virtual void AcctAsync();
  virtual void ConnectAsync();
  virtual void QuitAsync();
  virtual void AbortAsync();
  virtual void GetAsync();
  virtual void ExecGetAsync();
  virtual void ReceiveAsync();
  virtual void PutAsync();
  virtual void ExecPutAsync();
  virtual void TransmitAsync();
  virtual void AppendAsync();
  virtual void ExecAppendAsync();
  virtual void AppendFileAsync();
  virtual void ExecDirAsync();
  virtual void DirAsync();
  virtual void ExecLsAsync();
  virtual void LsAsync();
  virtual void TypeSetAsync();
  virtual void TypeBinaryAsync();
  virtual void TypeAsciiAsync();
  virtual void PwdAsync();
  virtual void CwdAsync();
  virtual void CDupAsync();
  virtual void DirectoryAsync();
  virtual void ListAsync();
  virtual void SystAsync();
  virtual void SystemAsync();
  virtual void SizeAsync();
  virtual void FileSizeAsync();
  virtual void MkdAsync();
  virtual void MkdirAsync();
  virtual void RmdAsync();
  virtual void RmdirAsync();
  virtual void DeleAsync();
  virtual void DeleteAsync();
  virtual void RenFromAsync();
  virtual void RenToAsync();
  virtual void RenAsync();
  virtual void RenameAsync();
  virtual void QuoteAsync();
  virtual void DoQuoteAsync();
  virtual void AbortXferAsync();
  virtual void RestAsync();
  virtual void RestGetAsync();
  virtual void RestartGetAsync();
  virtual void RestPutAsync();
  virtual void RestartPutAsync();
  virtual void ExecMlsdAsync();
  virtual void MlsdAsync();
  virtual void MlstAsync();
  virtual void FeatAsync();
  virtual void MdtmAsync();
  virtual void MdtmyyAsync();
  virtual void AuthAsync();
  virtual void ProtAsync();
  virtual void PbszAsync();
  virtual void CccAsync();
  virtual void AuthenticateSslAsync();
  virtual void MfmtAsync();
  virtual void Md5Async();
  virtual void ModeZAsync();
  virtual void OptsAsync();
  virtual void XCrcAsync();
  virtual void PortAsync();

  // The single entry through which every command is sent.
  void ExecAsync(TFtpRequest RqType, const AnsiString& Cmd, const TAcceptedCodes& OkCodes, TFtpNextProc Done);
  bool CheckReady();
  void HandleError(const AnsiString& Msg);
  // What a request reports when the caller aborted it (code 426).
  static constexpr const char* AbortedMessage = "426 Operation aborted.";

protected:
  // ---- events and hooks ----
  virtual void DebugLog(TLogOption Option, const AnsiString& Msg);
  virtual bool CheckLogOptions(TLogOption Option);
  virtual void SendCommand(const AnsiString& Cmd);
  virtual void TriggerDisplay(const AnsiString& Msg);
  virtual void TriggerReadyToTransmit(bool& bCancel);
  virtual void TriggerDisplayFile(const AnsiString& Msg);
  virtual void TriggerError(const AnsiString& Msg);
  virtual bool Progress();
  virtual void ControlSocketSessionConnected(TObject* Sender, WORD ErrCode);
  virtual void DataSocketPutAppendInit(const AnsiString& APort, const AnsiString& AAddr);
  virtual void DataSocketGetInit(const AnsiString& APort, const AnsiString& AAddr);
  // Lets a derived client add steps (Pbsz, Prot) to a high-level request before it starts.
  virtual void AddHighLevelSteps(TFtpFctSet& Fcts);
  virtual void TransfertStats();
  virtual void WndProc(TMessage& Msg);
  virtual void HandleBackGroundException(std::exception& E);

  void StateChange(TFtpState NewState);
  // Each AbortAsync counts: work that goes on after an event of the caller's compares the count
  // taken before the event and stops when the caller aborted inside it.
  bool AbortedSince(unsigned Mark) const { return FAbortCount != Mark; }
  void SetErrorMessage();
  void DisplayLastResponse();
  // Shows the reply that came to the step that waits for it; false when the display's event
  // aborted the request or sent ABOR (the replies then belong to the ABOR): the step stops there.
  bool ShowReplyToStep();
  // Shows the reply that came and gives its code when it is a final one; false while it is
  // preliminary or has no code, and when the display's event aborted the request or sent ABOR.
  bool TakeFinalReply(int& Code);
  void TriggerRequestDone(WORD ErrCode);
  void NextExecAsync();
  // The code of the reply line to judge, -1 when it has none. A code whose first digit is 0 belongs
  // to no class of reply: it is judged as 500, so it never reads as success (0).
  int ReplyLineCode() const;
  void ExtractMoreResults();
  // Frees a stream the client made and removes a download's temporary file that was not put in place.
  void DestroyLocalStream();
  // Frees a stream the client made, nothing more.
  void FreeLocalStream();
  void HighLevelAsync(TFtpRequest RqType, TFtpFctSet Fcts);
  void DoHighLevelAsync();
  // Ends the running request with an error of the client's own (a local failure, not a reply).
  void FailRequest(int Code, const AnsiString& Line);
  // Refuses caller text that would break the command line; true when refused.
  bool RefuseUnsafe(const AnsiString& Text, const char* What);

  // Gives the socket the proxy of the connection type (or none) before it connects.
  void ApplyProxy(TWSocket* Socket);

  // control connection
  void ControlSocketDnsLookupDone(TObject* Sender, WORD ErrCode);
  void ControlSocketDataAvailable(TObject* Sender, WORD ErrCode);
  void ControlSocketSessionClosed(TObject* Sender, WORD ErrCode);
  void HandleReplyLine(const AnsiString& Line, WORD ErrCode);
  void DoneQuitAsync();
  void RestSkipped();

  // data connection
  void DoGetAsync(TFtpRequest RqType);
  void DoPutAppendAsync();
  // A transfer resumed at ResumeOffset cannot be: the local file (or the caller's stream) is
  // shorter, or, for a download, the file is missing.
  bool LocalResumeImpossible(bool Upload) const;
  // Sends the transfer command; a restart marker that an earlier REST left on the server, and that
  // this transfer did not ask for, is cleared with "REST 0" first.
  void SendTransferCommand(const AnsiString& Cmd, TFtpNextProc First);
  void NextRestClearedAsync();
  // ABOR sent while a transfer runs: the transfer ends here, as aborted, and the request once the
  // server has answered ABOR (and the transfer's command, when its reply was still owed).
  void AbortTransferAsync();
  void NextAborAsync();
  bool ReadPasvReply(AnsiString& Addr, AnsiString& APort);
  void Next1GetAsync();
  void Next2GetAsync();
  void Next3GetAsync();
  void Next1PutAsync();
  void Next2PutAsync();
  void Next3PutAsync();
  void DataSocketGetSessionAvailable(TObject* Sender, WORD ErrCode);
  void DataSocketPutSessionAvailable(TObject* Sender, WORD ErrCode);
  void DataSocketGetSessionConnected(TObject* Sender, WORD ErrCode);
  void DataSocketPutSessionConnected(TObject* Sender, WORD ErrCode);
  void DataSocketGetDataAvailable(TObject* Sender, WORD ErrCode);
  void DataSocketPutDataAvailable(TObject* Sender, WORD ErrCode);
  void DataSocketPutDataSent(TObject* Sender, WORD ErrCode);
  void DataSocketGetSessionClosed(TObject* Sender, WORD ErrCode);
  void DataSocketPutSessionClosed(TObject* Sender, WORD ErrCode);
  // Takes the accepted data connection when it comes from the control connection's peer.
  bool AcceptDataConnection();
  void TakeData(const char* Buf, int N);
  void PrepareDataConnect(const AnsiString& APort, const AnsiString& AAddr, bool Download);
  bool OpenDownloadTarget();
  TStream* CreateDownloadFile();
  // Puts the finished temporary file of a download in place of the file it replaces; false with
  // errno when it cannot be. DiscardTempDownload removes it instead (nothing when none is pending).
  bool PlaceTempDownload();
  void DiscardTempDownload();
  void WMFtpSendData();
  void WMFtpCloseDown();
  // Closes the data connection without its events; Reset drops it at once (what is queued is lost).
  void CloseDataSocket(bool Reset = false);
  void EndTransfer(bool Download);
  void FailTransfer(int Code, const char* Shown);
  void FinalTransferReply(bool Download);
  void FinishTransfer(bool Download);

  // ---- state ----
  std::unique_ptr<TClientWindow> FWindow;
  TWSocket* FControlSocket = nullptr;
  TWSocket* FDataSocket = nullptr;
  TFtpState FState = ftpReady;
  bool FControlConnected = false;
  bool FLoggedIn = false;
  TFtpRequest FRqType = ftpNone;
  AnsiString FReplyLine;
  int FReplyCode = 0;
  int FRequestError = 0;
  AnsiString FReplyLines;
  AnsiString FErrorMessage;
  TReplyLineCutter FCutter{TReplyLineCutter::DefaultMaxLine};
  TReplyAssembler FReplies;
  TAcceptedCodes FAcceptedCodes;
  TFtpNextProc FNext = nullptr;
  TFtpNextProc FDoneAsync = nullptr;
  TFtpNextProc FNextRequest = nullptr;
  TFtpFctSet FFctSet;
  TFtpFct FCurrentFct = ftpFctNone;
  TFtpFct FLastFct = ftpFctNone;
  int FHighLevelResult = 0;
  bool FInHighLevel = false;
  bool FStepStarting = false;      // the sequencer is starting a step (no event of the application yet)
  AnsiString FSavedReply;
  int FSavedReplyCode = -1;
  AnsiString FSavedError;
  bool FRequestDoneSent = true;    // no request is running (a new one clears it)
  bool FEndingRequest = false;     // the running request is ending (its end not yet posted)
  bool FClosingSession = false;    // the control connection's close is being told, its request not ended
  TFtpRequest FAbortedRqType = ftpNone;  // the request the last abort ended
  AnsiString FResolvedAddr;
  TFtpExtensions FServerFeatures;
  AnsiString FMlstFacts;
  int64_t FRemoteSize = 0;
  AnsiString FReplyPath;
  TDateTime FRemoteFileTime = 0;
  AnsiString FMlstReplyLine, FMd5Reply, FCrcReply, FPasvReply;
  TFtpTransMode FCurrentTransMode = ftpTransModeStream;
  TStream* FLocalStream = nullptr;
  bool FCallerStream = false;
  int64_t FTransferredBytes = 0;
  int64_t FResumeOffset = 0;
  unsigned FStartTick = 0, FStopTick = 0;
  unsigned FDataPortRangeStart = 0, FDataPortRangeEnd = 0, FNextDataPort = 0;
  AnsiString FLocalFileName;
  char FTypeChar = 'I';
  unsigned FShareFlags = 0x10;
  TFtpConnectionType FConnectionType = ftpDirect;
  AnsiString FSocksServer, FSocksPort, FSocksUserCode, FSocksPassword;
  int FKeepAliveSecs = 0;
  bool FPassive = false;
  TFtpDisplayFileMode FDisplayFileMode = ftpLineByLine;
  TFtpCliSslType FSslType = sslTypeNone;

  // transfer
  AnsiString FDataCommand;
  bool FIsAppend = false;
  bool FReplyDone = false, FGetDataDone = false, FPutDataDone = false;
  WORD FDataError = 0;
  bool FServerReady = false, FDataConnected = false, FEofSent = false;
  bool FPreliminaryDone = false;   // the transfer's 150/125 has arrived
  std::string FHeldBytes;          // data that arrived before the server accepted the transfer
  static constexpr std::size_t MaxHeldBytes = 16u << 20;
  bool FClosedEarly = false;       // the data connection closed before the server accepted the transfer
  WORD FClosedEarlyError = 0;
  int64_t FAnnouncedSize = -1;     // size the server announced in its 150 reply
  int64_t FUploadSize = 0;         // bytes of the local file from the upload's start to its end
  // The server holds a restart marker (a REST with an offset answered 350) that no transfer has
  // taken yet; the next transfer from the start would otherwise begin at that offset.
  bool FRestMarkerLeft = false;
  int FRestReplyAwaited = 0;       // a REST is out: 1 for "REST 0", 2 for one with an offset
  bool FTransferTakesMarker = false;  // the running transfer's command is RETR, STOR or APPE
  AnsiString FTransferCommand;     // held while "REST 0" clears an old marker
  TFtpNextProc FTransferNext = nullptr;
  bool FAborNoopSent = false;      // the NOOP that marks the end of the replies to an ABOR is out
  int FLocalError = 0;             // a local file failure during the transfer (errno)
  // A download from the start that would replace an existing file writes a temporary file beside
  // it, put in its place only once the transfer has ended well.
  std::string FTempDownload;       // the temporary file, empty when none is pending
  std::string FTempTarget;         // the file it replaces
  AnsiString FLocalErrorText;
  // Blocks of the data connection, made once. A download reads blocks of DataBlockSize until the
  // socket is drained, at most DataReadsPerNotice of them per notice; an upload reads up to
  // DataBlocksPerSend blocks per OnDataSent and sends them at once, from one block of the data
  // socket's queue. Each block read is announced by OnProgress first.
  static constexpr std::size_t DataBlockSize = 65536;
  static constexpr int DataReadsPerNotice = 64;
  static constexpr int DataBlocksPerSend = 4;
  std::vector<char> FSendBuffer = std::vector<char>(DataBlockSize * DataBlocksPerSend);
  std::vector<char> FRecvBuffer = std::vector<char>(DataBlockSize);
  static constexpr unsigned CloseDownDelay = 5;
  unsigned FCloseDownDeadline = 0;
  bool FTransferActive = false;
  unsigned FAbortCount = 0;
  // Lives as long as the client: timers check it before they post to the client's window.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
