// TSyncSmtpCli (blocking requests with a time-out) and TSslSmtpCli (SMTP over TLS, implicit or
// after STARTTLS).
#pragma once

#include "netclients/smtp/SmtpCli.h"

class TSyncSmtpCli : public TSmtpCli {
public:
  explicit TSyncSmtpCli(TComponent* Owner) : TSmtpCli(Owner) {}

  // Seconds a blocking request may take; 0 or less waits without limit.
  int Timeout = 15;
  // Pump only the socket's messages (for a worker thread after ThreadAttach).
  bool MultiThreaded = false;

  // Waits, pumping messages, until the running request ends; false on failure or time-out.
  bool WaitUntilReady();
  bool Synchronize(void (TSyncSmtpCli::*Proc)());
  bool ConnectSync() { return Synchronize(&TSyncSmtpCli::Connect); }
  bool HeloSync() { return Synchronize(&TSyncSmtpCli::Helo); }
  bool EhloSync() { return Synchronize(&TSyncSmtpCli::Ehlo); }
  bool AuthSync() { return Synchronize(&TSyncSmtpCli::Auth); }
  bool VrfySync() { return Synchronize(&TSyncSmtpCli::Vrfy); }
  bool OpenSync() { return Synchronize(&TSyncSmtpCli::Open); }
  bool MailFromSync() { return Synchronize(&TSyncSmtpCli::MailFrom); }
  bool RcptToSync() { return Synchronize(&TSyncSmtpCli::RcptTo); }
  bool DataSync() { return Synchronize(&TSyncSmtpCli::Data); }
  bool MailSync() { return Synchronize(&TSyncSmtpCli::Mail); }
  bool QuitSync() { return Synchronize(&TSyncSmtpCli::Quit); }
  bool RsetSync() { return Synchronize(&TSyncSmtpCli::Rset); }
  bool AbortSync() { return Synchronize(&TSyncSmtpCli::Abort); }

protected:
  void TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) override;
  unsigned FDeadline = 0;
};

class TSslSmtpCli : public TSyncSmtpCli {
public:
  explicit TSslSmtpCli(TComponent* Owner) : TSyncSmtpCli(Owner) {}

  TSmtpSslType SslType = smtpTlsNone;
  bool StartTlsOffered() const { return FStartTlsOffered; }

  void Connect() override;
  void Ehlo() override;
  void Open() override;
  // The STARTTLS request.
  void StartTls();

protected:
  void TriggerResponse(const AnsiString& Msg) override;
  void StartTlsStep() override { StartTls(); }
  bool FStartTlsOffered = false;
};
