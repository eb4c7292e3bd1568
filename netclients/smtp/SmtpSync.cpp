#include "netclients/smtp/SmtpSync.h"

// ---- TSyncSmtpCli ----

bool TSyncSmtpCli::WaitUntilReady() {
  FDeadline = GetTickCount() + static_cast<unsigned>(Timeout > 0 ? Timeout : 0) * 1000u;
  while (true) {
    if (FState == smtpReady) return FLastDoneCode == 0;
    if (Timeout > 0 && static_cast<int>(GetTickCount() - FDeadline) > 0) break;
    if (MultiThreaded)
      Sock()->ProcessMessages();
    WaitForMessages(100);
  }
  Abort();
  FErrorMessage = "426 Timeout";
  FStatusCode = 426;
  FRequestResult = 426;
  FLastDoneCode = 426;
  return false;
}

bool TSyncSmtpCli::Synchronize(void (TSyncSmtpCli::*Proc)()) {
  try {
    (this->*Proc)();
    return WaitUntilReady();
  } catch (std::exception& E) {
    FErrorMessage = E.what();
    return false;
  }
}

void TSyncSmtpCli::TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) {
  if (Timeout > 0) FDeadline = GetTickCount() + static_cast<unsigned>(Timeout) * 1000u;
  TSmtpCli::TriggerGetData(LineNum, MsgLine, MaxLen, More);
}

// ---- TSslSmtpCli ----

void TSslSmtpCli::Connect() {
  FStartTlsOffered = false;
  if (SslType == smtpTlsImplicit)
    throw SmtpException("Implicit TLS is not available: the socket has no TLS layer yet");
  TSyncSmtpCli::Connect();
}

void TSslSmtpCli::Ehlo() {
  FStartTlsOffered = false;
  TSyncSmtpCli::Ehlo();
}

void TSslSmtpCli::Open() {
  if (SslType != smtpTlsExplicit) {
    TSyncSmtpCli::Open();
    return;
  }
  TSmtpFctSet set{smtpFctConnect, smtpFctEhlo, smtpFctStartTls};
  if (AuthType != smtpAuthNone) set.Include(smtpFctAuth);
  HighLevelAsync(smtpOpen, set);
}

void TSslSmtpCli::TriggerResponse(const AnsiString& Msg) {
  if (FFctPrv == smtpFctEhlo && Msg.SubString(5, Msg.Length()).Trim().UpperCase() == "STARTTLS")
    FStartTlsOffered = true;
  TSyncSmtpCli::TriggerResponse(Msg);
}

void TSslSmtpCli::StartTls() {
  CheckReady();
  if (!FHighLevelFlag) FRequestType = smtpStartTls;
  FFctPrv = smtpFctStartTls;
  AnsiString refusal;
  if (!FESmtpSupported)
    refusal = "500 ESMTP not supported.";
  else if (!FStartTlsOffered)
    refusal = "500 STARTTLS is not available.";
  else if (SslType == smtpTlsImplicit)
    refusal = "500 STARTTLS is not supported with a implicite SSL connection";
  else
    refusal = "500 STARTTLS cannot run: the socket has no TLS layer yet";
  FNextRequest = nullptr;  // a running Open stops here
  FHighLevelResult = 500;
  FErrorMessage = AnsiString();
  FailRequest(500, refusal);
}
