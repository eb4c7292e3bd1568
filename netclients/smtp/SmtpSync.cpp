#include "netclients/smtp/SmtpSync.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <climits>

// ---- TSyncSmtpCli ----

namespace {
// The tick counter is 32 bits and a deadline is compared by signed difference: a wait may last at
// most this long, longer time-outs are cut to it.
constexpr int MaxTimeoutSecs = INT_MAX / 1000 - 1;

unsigned DeadlineIn(int Secs) {
  return GetTickCount() + static_cast<unsigned>(std::clamp(Secs, 0, MaxTimeoutSecs)) * 1000u;
}
}  // namespace

bool TSyncSmtpCli::WaitUntilReady() {
  // A handler run by the pumps may free the client (its window closed): the wait ends there.
  const std::weak_ptr<int> alive = FAlive;
  FDeadline = DeadlineIn(Timeout);
  TRequestWait wait;
  wait.Outer = FWait;
  if (FState == smtpReady && FWindow->RequestDonePending() > 0) {
    wait.Ended = true;  // the request ended before the wait began
    wait.Code = FLastDoneCode;
    wait.Error = FErrorMessage;
  }
  FWait = &wait;
  // However the wait ends (also by an exception out of a handler), the client's record of it goes.
  TScopeExit unlink([this, &alive, &wait] {
    if (!alive.expired()) FWait = wait.Outer;
  });
  while (true) {
    if (FState == smtpReady && FWindow->RequestDonePending() == 0) {
      if (!wait.Ended) return FLastDoneCode == 0;
      // A call that failed tells its own request's failure, also when a handler ran another
      // request after it ended.
      if (wait.Code != 0) FErrorMessage = wait.Error;
      return wait.Code == 0;
    }
    if (Timeout > 0 && static_cast<int>(GetTickCount() - FDeadline) > 0) break;
    if (MultiThreaded) {
      Sock()->ProcessMessages();
      if (alive.expired()) return false;
    }
    WaitForMessages(100);
    if (alive.expired()) return false;
  }
  Abort();
  if (alive.expired()) return false;  // OnSessionClosed freed the client
  FErrorMessage = "426 Timeout";
  FStatusCode = 426;
  FRequestResult = 426;
  FLastDoneCode = 426;
  return false;
}

bool TSyncSmtpCli::Synchronize(void (TSyncSmtpCli::*Proc)()) {
  const std::weak_ptr<int> alive = FAlive;
  // Refused while a request runs: that request keeps its own error text once it has one.
  const bool busy = FState != smtpReady;
  try {
    (this->*Proc)();
    if (alive.expired()) return false;  // the request ended at once and OnSessionClosed freed the client
    return WaitUntilReady();
  } catch (std::exception& E) {
    if (alive.expired()) return false;
    // An exception from one of the application's events left the request this call began half
    // started (its command not sent, the client waiting for a reply that cannot come): it is
    // aborted, so that the client takes the next call, and its end is told before the call returns.
    if (!busy && FState != smtpReady) {
      Abort();
      if (alive.expired()) return false;
      WaitUntilReady();
      if (alive.expired()) return false;
    }
    if (busy)
      ShowRefusal(E.what());
    else
      FErrorMessage = E.what();
    return false;
  }
}

void TSyncSmtpCli::TriggerGetData(int LineNum, AnsiString& MsgLine, int MaxLen, bool& More) {
  if (Timeout > 0) FDeadline = DeadlineIn(Timeout);
  TSmtpCli::TriggerGetData(LineNum, MsgLine, MaxLen, More);
}

// ---- TSslSmtpCli ----

TSslSmtpCli::TSslSmtpCli(TComponent* Owner) : TSyncSmtpCli(Owner) {}

TSslSmtpCli::~TSslSmtpCli() {
  if (FWSocket) static_cast<TSslWSocket*>(FWSocket)->OnSslHandshakeDone = nullptr;
}

TCustomWSocket* TSslSmtpCli::CreateSocket() {
  auto* s = new TSslWSocket(nullptr);
  s->SetSslMode(sslModeClient);
  s->OnSslHandshakeDone = [this](TObject* S, WORD E, TX509Base* Cert, bool& Disconnect) {
    RunGuarded([&] { TransferSslHandshakeDone(S, E, Cert, Disconnect); });
  };
  return s;
}

void TSslSmtpCli::SetSslAcceptableHosts(const TStrings& Value) {
  TStringList copy;
  for (int i = 0; i < Value.Count(); ++i) copy.Add(Value.Get(i));
  SslSock()->SetSslAcceptableHosts(&copy);
}

void TSslSmtpCli::Connect() {
  CheckReady();
  if (FConnected) throw SmtpException("SMTP component already connected");
  FStartTlsOffered = false;
  FHandshaking = false;
  SslSock()->SetSslEnable(false);
  TSyncSmtpCli::Connect();
}

void TSslSmtpCli::Abort() {
  FHandshaking = false;  // a handshake cut short ends no request
  TSyncSmtpCli::Abort();
}

void TSslSmtpCli::Ehlo() {
  CheckReady();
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

void TSslSmtpCli::StartTlsStep() {
  // The extensions are asked for again over the protected connection before anything else.
  FFctSet.Include(smtpFctEhlo);
  StartTls();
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
  else if (SslSock()->SslEnable())
    refusal = "500 TLS is already running on this connection.";
  if (!refusal.IsEmpty()) {
    FNextRequest = nullptr;  // a running Open stops here
    FFctSet = TSmtpFctSet();
    FHighLevelResult = 500;
    FErrorMessage = AnsiString();
    FailRequest(500, refusal);
    return;
  }
  ExecAsync(smtpStartTls, "STARTTLS", {220}, static_cast<TStep>(&TSslSmtpCli::TlsNext));
}

void TSslSmtpCli::TlsNext() {
  if (FRequestResult != 0) {
    TriggerRequestDone(static_cast<WORD>(FRequestResult));
    return;
  }
  // Whatever the server sent after its 220 came in clear: it must not be taken as a reply
  // over the protected connection.
  FLines.Clear();
  FReply.Clear();
  // Nothing learnt before the handshake is trusted afterwards.
  FESmtpSupported = false;
  FStartTlsOffered = false;
  FAuthTypesSupported->Clear();
  TriggerDisplay("Starting SSL handshake");
  BeginHandshake("500 ");
}

bool TSslSmtpCli::BeginHandshake(const AnsiString& FailPrefix) {
  TSslWSocket* s = SslSock();
  FHostsFromHost = s->SslAcceptableHosts()->Count() == 0 && !Host.IsEmpty();
  try {
    if (FHostsFromHost) s->SslAcceptableHosts()->Add(Host);
    FHandshaking = true;
    s->SetSslEnable(true);
    s->StartSslHandshake();
  } catch (std::exception& E) {
    FHandshaking = false;
    s->SetSslEnable(false);
    if (FHostsFromHost) s->SslAcceptableHosts()->Clear();
    FailTls(FailPrefix + E.what());
    return false;
  }
  if (FHostsFromHost) s->SslAcceptableHosts()->Clear();
  return true;
}

void TSslSmtpCli::FailTls(const AnsiString& Text) {
  FHandshaking = false;
  FStatusCode = 500;
  FRequestResult = 500;
  FLastResponse = Text;
  FErrorMessage = Text;
  TriggerDisplay(Text);
  FNextRequest = nullptr;
  FFctSet = TSmtpFctSet();
  FHighLevelResult = 500;
  FRequestDoneFlag = true;  // the abort below must not end the request first
  FConnected = false;
  const std::weak_ptr<int> alive = FAlive;
  if (FWSocket && FWSocket->State() != wsClosed) FWSocket->Abort();
  if (alive.expired()) return;  // OnSessionClosed freed the client
  FRequestDoneFlag = false;
  TriggerRequestDone(500);
}

void TSslSmtpCli::WSocketSessionConnected(TObject* Sender, WORD Error) {
  if (SslType != smtpTlsImplicit || Error) {
    TSyncSmtpCli::WSocketSessionConnected(Sender, Error);
    return;
  }
  FConnected = true;
  TriggerDisplay("! Starting SSL handshake");
  BeginHandshake("SSL Handshake failed ");
}

void TSslSmtpCli::TransferSslHandshakeDone(TObject* Sender, WORD ErrCode, TX509Base* PeerCert, bool& Disconnect) {
  if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, PeerCert, Disconnect);
  if (!FHandshaking) {
    // A later handshake (renegotiation) refused by the application.
    if (Disconnect && FWSocket && FWSocket->State() == wsConnected) FWSocket->Abort();
    return;
  }
  FHandshaking = false;
  TSslWSocket* s = SslSock();
  if (ErrCode != 0 || Disconnect || s->State() != wsConnected) {
    Disconnect = false;  // the connection is dropped here, at once
    FailTls("SSL Handshake failed");
    return;
  }
  TriggerDisplay("Secure connection with " + s->SslVersion() + ", cipher " + s->SslCipher() + ", " +
                 IntToStr(s->SslSecretBits()) + " secret bits (" + IntToStr(s->SslTotalBits()) + " total)");
  if (SslType == smtpTlsImplicit) {
    SetState(smtpWaitingBanner);  // the banner now comes over TLS and ends the connect request
    return;
  }
  FRequestResult = 0;
  TriggerRequestDone(0);
}

void TSslSmtpCli::WndProc(TMessage& Msg) {
  if (Msg.Msg == WM_SMTP_QUIT_DELAYED) {
    // Refused while a request runs (dropped, as nothing could catch it here), which it leaves alone.
    if (FState != smtpReady && FState != smtpInternalReady) return;
    RunGuarded([this] { Quit(); });
    return;
  }
  TSyncSmtpCli::WndProc(Msg);
}
