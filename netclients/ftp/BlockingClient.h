// TFtpClient: every FTP request as a blocking call that pumps messages until the client is ready again.
#pragma once

#include "netclients/ftp/FtpClientCore.h"

class TFtpClient : public TCustomFtpCli {
public:
  explicit TFtpClient(TComponent* Owner);

  // Seconds a blocking call may wait without any sign of progress; 0 or less waits without limit.
  int Timeout = 15;
  // Set when the client lives in a thread other than the application's main thread: the wait then
  // pumps through OnPumpMessages, or through the control socket's pump of the calling thread.
  bool MultiThreaded = false;
  TNotifyEvent OnPumpMessages;
  // The tick count (ms) at which the current wait gives up.
  unsigned TimeStop() const { return FTimeStop; }

  // Runs Proc (an asynchronous request) and waits until the client is ready again; true when the
  // request succeeded. Exceptions are caught and give false.
  virtual bool Synchronize(TFtpNextProc Proc);
  // Pumps messages until the client is ready, the time-out passes or the application terminates.
  virtual bool WaitUntilReady();
  // One pass of message processing with the pump that MultiThreaded and OnPumpMessages choose.
  void MessagePump();

  // ---- blocking requests ----
  bool Open() { return Synchronize(&TCustomFtpCli::OpenAsync); }
  bool User() { return Synchronize(&TCustomFtpCli::UserAsync); }
  bool Pass() { return Synchronize(&TCustomFtpCli::PassAsync); }
  bool acct() { return Synchronize(&TCustomFtpCli::AcctAsync); }
  bool Connect() { return Synchronize(&TCustomFtpCli::ConnectAsync); }
  bool Cwd() { return Synchronize(&TCustomFtpCli::CwdAsync); }
  bool Pwd() { return Synchronize(&TCustomFtpCli::PwdAsync); }
  bool CDup() { return Synchronize(&TCustomFtpCli::CDupAsync); }
  bool TypeSet() { return Synchronize(&TCustomFtpCli::TypeSetAsync); }
  bool TypeBinary() { return TypeWith(true); }
  bool TypeAscii() { return TypeWith(false); }
  bool Get() { return Synchronize(&TCustomFtpCli::GetAsync); }
  bool Put() { return Synchronize(&TCustomFtpCli::PutAsync); }
  bool RestPut() { return Synchronize(&TCustomFtpCli::RestPutAsync); }
  bool RestartPut() { return Synchronize(&TCustomFtpCli::RestartPutAsync); }
  bool Append() { return Synchronize(&TCustomFtpCli::AppendAsync); }
  bool Quit() { return Synchronize(&TCustomFtpCli::QuitAsync); }
  // Aborts the running request. Unlike the other calls it is taken also from the client's own events
  // and while a blocking call waits (a button of the application): the waiting call then returns
  // false with the abort as its error.
  bool Abort();
  bool Receive() { return Synchronize(&TCustomFtpCli::ReceiveAsync); }
  bool Transmit() { return Synchronize(&TCustomFtpCli::TransmitAsync); }
  bool AppendFile() { return Synchronize(&TCustomFtpCli::AppendFileAsync); }
  bool Dir() { return Synchronize(&TCustomFtpCli::DirAsync); }
  bool Directory() { return Synchronize(&TCustomFtpCli::DirectoryAsync); }
  bool Ls() { return Synchronize(&TCustomFtpCli::LsAsync); }
  bool List() { return Synchronize(&TCustomFtpCli::ListAsync); }
  bool Mdtm() { return Synchronize(&TCustomFtpCli::MdtmAsync); }
  bool Mfmt() { return Synchronize(&TCustomFtpCli::MfmtAsync); }
  bool ModeZ() { return Synchronize(&TCustomFtpCli::ModeZAsync); }
  bool XCrc() { return Synchronize(&TCustomFtpCli::XCrcAsync); }
  bool Mkd() { return Synchronize(&TCustomFtpCli::MkdAsync); }
  bool Mkdir() { return Synchronize(&TCustomFtpCli::MkdirAsync); }
  bool Ren() { return Synchronize(&TCustomFtpCli::RenAsync); }
  bool Rename() { return Synchronize(&TCustomFtpCli::RenameAsync); }
  bool Dele() { return Synchronize(&TCustomFtpCli::DeleAsync); }
  bool Delete() { return Synchronize(&TCustomFtpCli::DeleteAsync); }
  bool Rmd() { return Synchronize(&TCustomFtpCli::RmdAsync); }
  bool Rmdir() { return Synchronize(&TCustomFtpCli::RmdirAsync); }
  bool Syst() { return Synchronize(&TCustomFtpCli::SystAsync); }
  bool System() { return Synchronize(&TCustomFtpCli::SystemAsync); }
  bool Auth() { return Synchronize(&TCustomFtpCli::AuthAsync); }
  bool Ccc() { return Synchronize(&TCustomFtpCli::CccAsync); }
  bool Prot() { return Synchronize(&TCustomFtpCli::ProtAsync); }
  bool Pbsz() { return Synchronize(&TCustomFtpCli::PbszAsync); }
  bool AuthenticateSsl() { return Synchronize(&TCustomFtpCli::AuthenticateSslAsync); }
  bool Size() { return Synchronize(&TCustomFtpCli::SizeAsync); }
  bool FileSize() { return Synchronize(&TCustomFtpCli::FileSizeAsync); }
  bool AbortXfer() { return Synchronize(&TCustomFtpCli::AbortXferAsync); }
  bool Quote() { return Synchronize(&TCustomFtpCli::QuoteAsync); }
  bool DoQuote() { return Synchronize(&TCustomFtpCli::DoQuoteAsync); }
  bool RestGet() { return Synchronize(&TCustomFtpCli::RestGetAsync); }
  bool RestartGet() { return Synchronize(&TCustomFtpCli::RestartGetAsync); }
  bool Mlsd() { return Synchronize(&TCustomFtpCli::MlsdAsync); }
  bool Mlst() { return Synchronize(&TCustomFtpCli::MlstAsync); }
  bool Feat() { return Synchronize(&TCustomFtpCli::FeatAsync); }
  bool Mdtmyy() { return Synchronize(&TCustomFtpCli::MdtmyyAsync); }
  bool Md5() { return Synchronize(&TCustomFtpCli::Md5Async); }
  bool Opts() { return Synchronize(&TCustomFtpCli::OptsAsync); }

  // The text a refused re-entrant blocking call leaves in ErrorMessage.
  static constexpr const char* ReentrantCallMessage =
      "Blocking FTP call refused: made from an event of the same client while it is busy (use the "
      "asynchronous request there)";

protected:
  bool Progress() override;
  void TriggerError(const AnsiString& Msg) override;
  void WndProc(TMessage& Msg) override;

  // False (with the reason in ErrorMessage) when a blocking call may not start now.
  bool MayBlock();
  bool TypeWith(bool Binary);
  void RestartTimeout();
  bool TimedOut() const;
  bool Terminating() const;
  // Takes back, once the request has Ended, a refusal text shown while it was running, so that
  // the request's own error is what ErrorMessage tells.
  void TakeBackRefusal(bool Ended);
  // Puts a refusal of a blocking call in ErrorMessage; with TakeBack the text it replaces (that of a
  // request still running) comes back once that request has ended.
  void ShowRefusal(const AnsiString& Text, bool TakeBack);
  // A request of this client has begun and not yet ended.
  bool RequestRunning() const { return !FRequestDoneSent || FInHighLevel; }

  unsigned FTimeStop = 0;
  int FBlockingDepth = 0;      // blocking calls of this client now waiting
  int FEventDepth = 0;         // messages of the client's own window being handled
  bool FStarting = false;      // a blocking call is starting its request
  bool FStartRefused = false;  // ... and the request refused to start (through the error event)
  AnsiString FStartRefusal;
  bool FRefusalShown = false;  // ErrorMessage holds a refusal made while a request was running
  AnsiString FErrorBeforeRefusal;
  AnsiString FShownRefusal;    // the refusal ErrorMessage shows meanwhile
};
