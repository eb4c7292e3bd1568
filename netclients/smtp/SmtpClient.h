// TCustomSmtpClient: the asynchronous SMTP client's states, commands, replies, steps, login and DATA.
#pragma once

#include "net/WSocket.h"
#include "netclients/CommandReply.h"
#include "netclients/smtp/SmtpMessage.h"
#include "netclients/smtp/SmtpTypes.h"

#include <functional>
#include <memory>


// The file a message is written to: filled under a temporary name in the same folder and put in
// place only once the message is complete, so a failed send never leaves a cut message behind
// nor destroys an older file of that name.
class TSmtpOutFile {
public:
  explicit TSmtpOutFile(const AnsiString& FileName);
  // Removes the temporary file unless Commit put it in place.
  ~TSmtpOutFile();
  TSmtpOutFile(const TSmtpOutFile&) = delete;
  TSmtpOutFile& operator=(const TSmtpOutFile&) = delete;
  void Write(const void* Data, std::size_t Len);
  void Commit();

private:
  int FFd = -1;
  std::string FTemp, FTarget;
};

class TCustomSmtpClient : public TComponent {
public:
  explicit TCustomSmtpClient(TComponent* Owner);
  ~TCustomSmtpClient() override;

  // ---- properties ----
  AnsiString Host;
  AnsiString Port = "smtp";
  AnsiString LocalAddr = "0.0.0.0";
  AnsiString SignOn;
  AnsiString Username, Password;
  TSmtpAuthType AuthType = smtpAuthNone;
  AnsiString FromName;
  TStrings* RcptName() const { return FRcptName.get(); }
  void SetRcptName(const TStrings& Value) { CopyList(*FRcptName, Value); }
  TStrings* MailMessage() const { return FMailMessage.get(); }
  void SetMailMessage(const TStrings& Value) { CopyList(*FMailMessage, Value); }
  AnsiString HdrFrom, HdrTo, HdrCc, HdrReplyTo, HdrReturnPath, HdrSubject, HdrSender;
  TSmtpPriority HdrPriority = smtpPriorityNone;
  TSmtpState State() const { return FState; }
  AnsiString CharSet = "iso-8859-1";
  TSmtpContentType ContentType() const { return FContentType; }
  virtual void SetContentType(TSmtpContentType Value);
  // "text/plain" or "text/html".
  AnsiString ContentTypeText() const { return FContentTypeText; }
  TSmtpDefaultEncoding DefaultEncoding = smtpEnc7bit;
  bool Allow8bitChars = true;
  bool FoldHeaders = false;
  bool WrapMessageText = false;
  bool ConfirmReceipt = false;
  TSmtpShareMode ShareMode() const;
  void SetShareMode(TSmtpShareMode Value);
  unsigned ShareFlag() const { return FShareFlag; }
  TSmtpSendMode SendMode = smtpToSocket;
  bool OwnHeaders = false;
  AnsiString LastResponse() const { return FLastResponse; }
  AnsiString ErrorMessage() const { return FErrorMessage; }
  int StatusCode() const { return FStatusCode; }
  int RequestResult() const { return FRequestResult; }
  // Seconds QUIT may take (its reply and the server's close) before the connection is dropped.
  int QuitTimeout = 15;
  TStrings* AuthTypesSupported() const { return FAuthTypesSupported.get(); }
  TStrings* HdrLines() const { return FHdrLines.get(); }
  AnsiString MessageID() const { return FMessageID; }
  bool Connected() const { return FConnected; }
  bool ESmtpSupported() const { return FESmtpSupported; }
  TCustomWSocket* CtrlSocket() { return Sock(); }
  // The client's own window: messages posted here are handled by WndProc.
  HWND Handle() const { return FWindow->Handle(); }
  TNetLogger* NetLogger = nullptr;

  // ---- events ----
  TSmtpDisplay OnDisplay, OnCommand, OnResponse;
  TSmtpGetDataEvent OnGetData;
  TSmtpHeaderLineEvent OnHeaderLine;
  TSmtpProcessHeaderEvent OnProcessHeader;
  TSmtpRcptToErrorEvent OnRcptToError;
  TSmtpRequestDone OnRequestDone;
  TSmtpSessionEvent OnSessionConnected, OnSessionClosed;
  TNotifyEvent OnStateChange;

  // ---- requests ----
  virtual void Connect();
  virtual void Helo();
  virtual void Ehlo();
  virtual void Auth();
  virtual void Vrfy();
  virtual void MailFrom();
  virtual void RcptTo();
  virtual void Data();
  virtual void Quit();
  virtual void Rset();
  virtual void Abort();
  virtual void Open();
  virtual void Mail();
  void SendToFile(const AnsiString& FileName);
  // The file that smtpCopyToStream (and smtpToStream) write the message to; "" closes it.
  void SetOutputFile(const AnsiString& FileName);
  void ThreadAttach();
  void ThreadDetach();
  // Appends every address of the three lists to RcptName.
  void RcptNameAdd(const AnsiString& ToList, const AnsiString& CcList, const AnsiString& BccList);

  static AnsiString SmtpRqTypeToStr(TSmtpRequest RqType);

protected:
  virtual TCustomWSocket* CreateSocket();
  virtual void TriggerDisplay(const AnsiString& Msg);
  virtual void TriggerCommand(const AnsiString& Msg);
  virtual void TriggerResponse(const AnsiString& Msg);
  virtual void TriggerRequestDone(WORD ErrorCode);
  virtual void TriggerStateChange();
  virtual void TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More);
  virtual void TriggerHeaderLine(AnsiString& Line);
  virtual void TriggerProcessHeader(TStrings& HdrLines);
  virtual void TriggerSessionConnected(WORD ErrorCode);
  virtual void TriggerSessionClosed(WORD ErrorCode);
  // Sends one command line; Secret shows it as "****" in displays.
  virtual void SendCommand(const AnsiString& Cmd, bool Secret = false);
  virtual void WSocketSessionConnected(TObject* Sender, WORD Error);
  virtual void DoHighLevelAsync();
  virtual void WndProc(TMessage& Msg);
  // Checks every text that goes into the message and the commands of Mail before anything is sent.
  virtual void CheckMessageTexts();
  // Runs before the header is built (attachments and the body text are prepared here).
  virtual void PrepareBody();
  // The charset the header's Content-Type names.
  virtual AnsiString BodyCharSet();
  // The STARTTLS step of Open (refused here; the TLS client runs it).
  virtual void StartTlsStep();

  using TStep = void (TCustomSmtpClient::*)();
  // Starts a command: refused unless ready and connected; Done (may be null) runs on its reply.
  void ExecAsync(TSmtpRequest RqType, const AnsiString& Cmd, std::initializer_list<int> OkCodes, TStep Done,
                 bool Secret = false);
  void HighLevelAsync(TSmtpRequest RqType, TSmtpFctSet Fcts);
  // Ends the running Open or Mail at once with 500 and the reason (a step refused, a handler failed).
  void EndHighLevelWith(const std::exception& E);
  // The running request fails with "500 Internal client error: " and What; an Open or Mail stops there.
  void RecordInternalError(const AnsiString& What);
  // A request has begun and not ended (also between two steps of Open or Mail).
  bool RequestRunning() const;
  // A high-level request between two steps: the last has ended, the next has not begun its command.
  bool BetweenSteps() const;
  // Runs what the socket, the client's window or a timer sets going, where no caller could take an
  // exception that one of the application's handlers lets out: it ends the running request with
  // "500 Internal client error: " and its text, and the connection, whose conversation it cut short,
  // is dropped. With no request running it goes on as before (the socket drops the connection).
  void RunGuarded(const std::function<void()>& Body);
  void EndRequestOnException(const std::exception& E);
  void SetState(TSmtpState NewState);
  // A request of its own begins (not a step of Open or Mail, nor a further command of a running
  // request): what the last one failed with is forgotten.
  void BeginRequest();
  void SetErrorMessage();
  void CheckReady();
  TCustomWSocket* Sock();
  // The request fails before a command is sent (Text becomes LastResponse and ErrorMessage).
  void FailRequest(int Code, const AnsiString& Text);
  // The header lines of Data (nothing when OwnHeaders).
  virtual void BuildHeader();
  void StartData();
  TSmtpHeaderStyle HeaderStyle() const;
  AnsiString HelloName() const;
  // The address part of an entry ("Name <a@b>" gives a@b).
  static AnsiString AddressOf(const AnsiString& Text);

  // Steps that run on replies.
  void ReplyMatcher();
  void EhloNext();
  // The reply to HELO or RSET: a success ends the server's transaction.
  void TransactionResetDone();
  void MailFromDone();
  // RSET has ended the transaction left open by a message that failed: MAIL FROM goes now.
  void MailFromAfterRset();
  void MessageDone();
  void RcptToNext();
  void RcptToDone();
  void DataGo();
  void DataNext();
  // Appends the next header or body line (as wire lines) to Out; false at the end of the message.
  bool NextWireLine(std::string& Out);
  void AuthNextPlain();
  void AuthNextLogin();
  void AuthNextLoginNext();
  void AuthNextCramMD5();
  void AuthNextNtlm();
  void DoAuthPlain();
  void AuthFailedOther(WORD Code);
  // Ends the login with Code; first cancels the exchange when the server still waits for an answer.
  void AuthEnd(WORD Code);
  void AuthNextLast();
  void AuthCancel();
  void AuthCancelled();
  void AuthMalformed(const AnsiString& Text);
  void QuitTimedOut();
  // Cancels the time-out of a QUIT (nothing when none is armed).
  void StopQuitTimer();

  void WSocketDnsLookupDone(TObject* Sender, WORD Error);
  void WSocketDataAvailable(TObject* Sender, WORD Error);
  void WSocketSessionClosed(TObject* Sender, WORD Error);
  void WSocketDataSent(TObject* Sender, WORD Error);
  // What the server sent: cut into lines, each handled by the state the client is in.
  void ReceivedBytes(const char* Data, std::size_t Len);
  void HandleLine(const AnsiString& Line);
  static void CopyList(TStrings& To, const TStrings& From);
  void CloseOutputStream();

  std::unique_ptr<TClientWindow> FWindow;
  TCustomWSocket* FWSocket = nullptr;
  std::unique_ptr<TStringList> FRcptName, FMailMessage, FAuthTypesSupported, FHdrLines;
  TSmtpState FState = smtpReady;
  TSmtpContentType FContentType = smtpPlainText;
  AnsiString FContentTypeText = "text/plain";
  unsigned FShareFlag = 32;
  AnsiString FLastResponse, FErrorMessage, FMessageID;
  TSmtpRequest FRequestType = smtpConnect;
  int FRequestResult = 0;
  int FStatusCode = 0;
  bool FConnected = false;
  bool FESmtpSupported = false;
  bool FRequestDoneFlag = false;
  // The server holds a transaction: its MAIL FROM was taken and neither the end of the message, RSET,
  // HELO nor EHLO has ended it since (a recipient or DATA refused leaves it open).
  bool FTransactionOpen = false;
  bool FAborting = false;  // Abort is closing the connection
  unsigned FConnectCount = 0;  // sessions begun: tells a handler that began a new one
  TReplyLineCutter FLines{65519};
  TReplyAssembler FReply;
  TAcceptedCodes FOkCodes;
  bool FMatching = false;  // a command waits for its reply
  TStep FDoneAsync = nullptr;
  TSmtpFctSet FFctSet;
  TSmtpFct FFctPrv = smtpFctNone;
  int FHighLevelResult = 0;
  int FLastDoneCode = 0;  // the error code the last request ended with
  // A blocking wait under way, linked to the one it runs inside: the end of a request is kept by the
  // innermost wait that has had none yet, so a wait returns its own request's result even when a
  // handler ran another blocking call after that end.
  struct TRequestWait {
    TRequestWait* Outer = nullptr;
    bool Ended = false;
    int Code = 0;
    AnsiString Error;  // ErrorMessage as the request ended
  };
  TRequestWait* FWait = nullptr;
  // The refusal of a call made while a request ran, shown in ErrorMessage until that request sets its
  // own error or ends; the text it replaced comes back then.
  AnsiString FShownRefusal, FErrorBeforeRefusal;
  void ShowRefusal(const AnsiString& Text);
  void TakeBackRefusal();
  bool FHighLevelFlag = false;
  TStep FNextRequest = nullptr;
  int FItemCount = -1;
  int FHdrLineIdx = 0;
  int FLineNum = 0;
  bool FMoreLines = false;
  bool FBodyFailed = false;
  AnsiString FBodyError;
  bool FGot221 = false;
  TSmtpAuthType FAuthType = smtpAuthNone;  // the mechanism being tried
  int FAuthFailCode = 0;                    // the failure that stopped a cancelled login, and its text
  AnsiString FAuthFailResponse;
  std::unique_ptr<TSmtpOutFile> FOutStream;
  // QUIT's time-out: a message delayed to the client's window, so it goes with the window to another
  // thread; the serial tells the current one from one that came after its QUIT ended.
  TDelayedMessage FQuitTimer = 0;
  WPARAM FQuitSerial = 0;
  bool FDestroying = false;
  // Gone with the client: code that runs on after an event handler learns whether it freed the client.
  std::shared_ptr<int> FAlive = std::make_shared<int>(0);
};
