// The FTP client over TLS: AUTH and implicit TLS on the control connection, PBSZ/PROT for the data
// connections (which resume the control connection's TLS session), CCC, and the TLS events.
#include "netclients/FtpCli.h"

#include "net/NetSSLEAY.h"

namespace {
// An exception's text as one line of a reply.
AnsiString OneLine(const AnsiString& Text) {
  std::string s = Text.str();
  for (char& c : s)
    if (c == '\r' || c == '\n') c = ' ';
  return Trim(AnsiString(s));
}
}  // namespace

TSslFtpClient::TSslFtpClient(TComponent* Owner) : TFtpClient(Owner) {}

TSslFtpClient::~TSslFtpClient() {
  for (TWSocket* s : {FControlSocket, FDataSocket}) {
    if (!s) continue;
    s->OnSslHandshakeDone = nullptr;
    s->OnSslVerifyPeer = nullptr;
    s->OnSslCliGetSession = nullptr;
    s->OnSslCliNewSession = nullptr;
    s->OnSslCliCertRequest = nullptr;
    s->OnSslShutDownComplete = nullptr;
  }
  ForgetControlSession();
}

// ---- properties ----

void TSslFtpClient::SetSslType(TFtpCliSslType t) { FSslType = t; }

void TSslFtpClient::SetProtLevel(const AnsiString& Value) {
  if (Value != "P" && Value != "C") throw Exception("Protection level must be 'P' or 'C'.");
  FProtLevel = Value;
}

void TSslFtpClient::SetAcceptableHostsList(const AnsiString& Text) {
  FControlSocket->SetAcceptableHostsList(Text);
  FHostsFromName = false;
}

void TSslFtpClient::ForgetControlSession() {
  if (!FControlSession) return;
  f_SSL_SESSION_free(FControlSession);
  FControlSession = nullptr;
}

// ---- wiring ----

void TSslFtpClient::BindTlsEvents(TWSocket* Socket) {
  Socket->OnSslHandshakeDone = [this](TObject* s, WORD e, TX509Base* c, bool& d) { TransferSslHandshakeDone(s, e, c, d); };
  Socket->OnSslVerifyPeer = [this](TObject* s, int& ok, TX509Base* c) { TransferSslVerifyPeer(s, ok, c); };
  Socket->OnSslCliGetSession = [this](TObject* s, void*& sess, bool& f) { TransferSslCliGetSession(s, sess, f); };
  Socket->OnSslCliNewSession = [this](TObject* s, void* sess, bool r, bool& inc) { TransferSslCliNewSession(s, sess, r, inc); };
  Socket->OnSslCliCertRequest = [this](TObject* s, TX509Base*& c) { TransferSslCliCertRequest(s, c); };
}

void TSslFtpClient::StartControlTls() {
  // Unless the application names them, the certificate must carry the name the user connected to.
  TStrings* hosts = FControlSocket->SslAcceptableHosts();
  AnsiString name = FConnectionType == ftpProxy ? ProxyServer : HostName;
  if (hosts->Count() == 0 && !name.IsEmpty()) {
    hosts->Add(name);
    FHostsFromName = true;
  }
  // Whatever was received in clear behind the reply that started TLS (a man in the middle could
  // have put it there) is dropped: no line of it may pass for one that came over TLS.
  FCutter.Clear();
  FReplies.Clear();
  FControlSocket->SetSslEnable(true);
  FControlSocket->SetSslMode(sslModeClient);
  BindTlsEvents(FControlSocket);
  FControlTls = true;
  FControlSocket->StartSslHandshake();
}

void TSslFtpClient::PrepareDataTls() {
  FDataSocket->SetSslAcceptableHosts(FControlSocket->SslAcceptableHosts());
  bool on = FDataProtected && FSslType != sslTypeNone;
  FDataSocket->SetSslEnable(on);
  if (!on) return;
  FDataSocket->SetSslContext(FControlSocket->SslContext());
  FDataSocket->SetSslMode(sslModeClient);
  BindTlsEvents(FDataSocket);
}

// ---- control connection ----

void TSslFtpClient::OpenAsync() {
  if (!FControlConnected && (FState == ftpReady || FState == ftpInternalReady || FState == ftpPasvReady)) {
    // A new connection: nothing of the last one's TLS carries over.
    FSentProtLevel = AnsiString();
    FDataProtected = false;
    FPbszDone = FControlTls = FAuthHandshake = FRenegotiating = FCccPending = false;
    ForgetControlSession();
    if (FHostsFromName) {
      FControlSocket->SslAcceptableHosts()->Clear();
      FHostsFromName = false;
    }
    FControlSocket->OnSslShutDownComplete = nullptr;
    FControlSocket->SetSslEnable(false);
    FDataSocket->SetSslEnable(false);
  }
  TFtpClient::OpenAsync();
}

void TSslFtpClient::ControlSocketSessionConnected(TObject* Sender, WORD ErrCode) {
  TFtpClient::ControlSocketSessionConnected(Sender, ErrCode);
  if (ErrCode != 0 || FSslType != sslTypeImplizit || !FControlConnected) return;
  // Implicit TLS: the handshake comes first, the banner follows over TLS.
  try {
    StartControlTls();
  } catch (Exception& e) {
    AnsiString msg = OneLine(e.Message);
    TriggerDisplay("! Init SSL failed " + msg);
    FReplyCode = FRequestError = 550;
    FReplyLine = "550 " + msg;
    SetErrorMessage();
    FNextRequest = nullptr;
    TriggerRequestDone(550);
    FControlSocket->SetSslEnable(false);
    const std::weak_ptr<int> alive = FAlive;
    FControlSocket->Close();
    if (!alive.expired()) StateChange(ftpReady);  // OnSessionClosed may have freed the client
  }
}

void TSslFtpClient::AuthAsync() {
  FCurrentFct = ftpFctAuth;
  ExecAsync(ftpAuthAsync, FSslType == sslTypeAuthSsl ? "AUTH SSL" : "AUTH TLS", {234, 334},
            static_cast<TFtpNextProc>(&TSslFtpClient::AuthDone));
}

void TSslFtpClient::AuthDone() {
  // A refused AUTH fails the request: nothing goes on in plain text when TLS was asked for.
  if (FRequestError != 0) {
    TriggerRequestDone(static_cast<WORD>(FRequestError));
    return;
  }
  if (!FControlSocket->Ssl() || FControlSocket->SslState() != sslEstablished) {
    try {
      FAuthHandshake = true;
      StartControlTls();  // the request goes on when the handshake is done
    } catch (Exception& e) {
      FAuthHandshake = false;
      AnsiString msg = OneLine(e.Message);
      TriggerDisplay("! Init SSL failed " + msg);
      FReplyCode = FRequestError = 550;
      FNextRequest = nullptr;
      FReplyLine = "550 " + msg;
      SetErrorMessage();
      TriggerRequestDone(550);
      // The server now waits for a handshake: the connection cannot go on.
      FControlSocket->SetSslEnable(false);
      FControlSocket->Close();
    }
    return;
  }
  // TLS is up already: a new handshake on it.
  if (!FControlSocket->SslStartRenegotiation()) {
    FailRequest(550, "550 SslStartRenegotiation failed");
    return;
  }
  FRenegotiating = true;
  TriggerDisplay("! Re-negotiate SSL");
}

void TSslFtpClient::PbszAsync() {
  FCurrentFct = ftpFctPbsz;
  ExecAsync(ftpPbszAsync, "PBSZ " + IntToStr(PBSZSize), {200}, static_cast<TFtpNextProc>(&TSslFtpClient::PbszDone));
}

void TSslFtpClient::PbszDone() {
  if (FRequestError == 0) FPbszDone = true;
  TriggerRequestDone(static_cast<WORD>(FRequestError));
}

void TSslFtpClient::ProtAsync() {
  FSentProtLevel = FProtLevel;
  FCurrentFct = ftpFctProt;
  ExecAsync(ftpProtAsync, "PROT " + FProtLevel, {200}, static_cast<TFtpNextProc>(&TSslFtpClient::ProtDone));
}

void TSslFtpClient::ProtDone() {
  if (FRequestError == 0) FDataProtected = FSentProtLevel == "P";
  TriggerRequestDone(static_cast<WORD>(FRequestError));
}

void TSslFtpClient::CccAsync() {
  if (!FLoggedIn) {
    HandleError("CCC is allowed only after login");
    return;
  }
  if (!FControlSocket->Ssl() || FControlSocket->SslState() != sslEstablished) {
    HandleError("CCC needs TLS on the control connection");
    return;
  }
  FCurrentFct = ftpFctCcc;
  ExecAsync(ftpCccAsync, "CCC", {200}, static_cast<TFtpNextProc>(&TSslFtpClient::CccDone));
}

void TSslFtpClient::CccDone() {
  if (FRequestError != 0) {
    TriggerRequestDone(static_cast<WORD>(FRequestError));
    return;
  }
  TriggerDisplay("! SSL shutdown control channel started");
  FCccPending = true;
  FControlSocket->OnSslShutDownComplete = [this](TObject* s, bool bidi, int e) {
    ControlSocketSslShutDownComplete(s, bidi, e);
  };
  FControlSocket->SslBiShutDownAsync();  // the request goes on when both close-notifies have passed
}

void TSslFtpClient::ControlSocketSslShutDownComplete(TObject*, bool, int ErrCode) {
  TriggerDisplay("! Control channel SSL shutdown complete");
  FControlSocket->OnSslShutDownComplete = nullptr;
  FCccPending = false;
  if (ErrCode > 0) {
    FReplyCode = FRequestError = ErrCode;
    FReplyLine = IntToStr(ErrCode) + " Bidirectional SSL shutdown failed";
    FNextRequest = nullptr;
    SetErrorMessage();
  }
  TriggerRequestDone(static_cast<WORD>(FRequestError));
}

void TSslFtpClient::AbortAsync() {
  bool ccc = FCccPending;
  const std::weak_ptr<int> alive = FAlive;
  TFtpClient::AbortAsync();
  if (ccc && !alive.expired()) ControlSocketSslShutDownComplete(FControlSocket, false, 426);
}

// ---- data connections ----

void TSslFtpClient::AddHighLevelSteps(TFtpFctSet& Fcts) {
  if (FSslType == sslTypeNone) return;
  // Once TLS is up the data is protected as ProtLevel says (private unless the application asks
  // for clear): a login sends PBSZ and PROT, a transfer sends them when they are still due.
  bool login = Fcts.Contains(ftpFctUser);
  bool transfer = Fcts.Contains(ftpFctPort) && FControlTls && FControlConnected;
  if (login || (transfer && !FPbszDone)) Fcts << ftpFctPbsz;
  if (login || (transfer && (FSentProtLevel.IsEmpty() || FDataProtected != (FProtLevel == "P")))) Fcts << ftpFctProt;
}

void TSslFtpClient::PortAsync() {
  // In active mode the accepted connection starts its handshake as soon as it is taken.
  if (FControlConnected && (FState == ftpReady || FState == ftpInternalReady || FState == ftpPasvReady)) {
    CloseDataSocket();
    PrepareDataTls();
  }
  TFtpClient::PortAsync();
}

void TSslFtpClient::DataSocketGetInit(const AnsiString& APort, const AnsiString& AAddr) {
  TFtpClient::DataSocketGetInit(APort, AAddr);
  PrepareDataTls();
}

void TSslFtpClient::DataSocketPutAppendInit(const AnsiString& APort, const AnsiString& AAddr) {
  TFtpClient::DataSocketPutAppendInit(APort, AAddr);
  if (FSslType == sslTypeNone) {
    FDataSocket->SetSslEnable(false);
    return;
  }
  PrepareDataTls();
}

// ---- TLS events of both connections ----

void TSslFtpClient::TransferSslHandshakeDone(TObject* Sender, WORD ErrCode, TX509Base* PeerCert, bool& Disconnect) {
  bool control = Sender == FControlSocket;
  if (ErrCode != 0) {
    FReplyLine = "535 SSL handshake failed. Error #" + IntToStr(ErrCode);
    TriggerDisplay(FReplyLine);
    FReplyCode = FRequestError = 535;
    SetErrorMessage();
  } else {
    TriggerDisplay("! SSL handshake OK");
  }
  if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, PeerCert, Disconnect);
  if (!control) return;  // a data connection's handshake ends nothing: the transfer does
  if (ErrCode == 0 && Disconnect) {
    // The application refused the server (its certificate, say): the socket closes the connection
    // once this returns, nothing more is sent on it, and the request fails.
    FRenegotiating = FAuthHandshake = false;
    FReplyLine = "535 SSL connection refused by the application";
    TriggerDisplay(FReplyLine);
    FReplyCode = FRequestError = 535;
    SetErrorMessage();
    FNextRequest = nullptr;
    TriggerRequestDone(535);
    return;
  }
  if (FRenegotiating) {
    FRenegotiating = false;
    TriggerRequestDone(static_cast<WORD>(FRequestError));
    return;
  }
  if (FAuthHandshake) {
    FAuthHandshake = false;
    TriggerRequestDone(static_cast<WORD>(FRequestError));
    return;
  }
  // Implicit TLS: a good handshake leaves the request to the banner; a failed one ends it here.
  if (ErrCode != 0 || FState == ftpAbort || !FControlConnected) TriggerRequestDone(static_cast<WORD>(FRequestError));
}

void TSslFtpClient::TransferSslVerifyPeer(TObject*, int& Ok, TX509Base* Cert) {
  if (OnSslVerifyPeer) OnSslVerifyPeer(this, Ok, Cert);
}

void TSslFtpClient::TransferSslCliGetSession(TObject* Sender, void*& SslSession, bool& FreeSession) {
  if (OnSslCliGetSession) OnSslCliGetSession(this, SslSession, FreeSession);
  // Data connections resume the control connection's session (servers may insist on it).
  if (!SslSession && Sender == FDataSocket && FControlSession) {
    SslSession = FControlSession;
    FreeSession = false;
  }
}

void TSslFtpClient::TransferSslCliNewSession(TObject* Sender, void* SslSession, bool WasReused, bool& IncRefCount) {
  if (Sender == FControlSocket && SslSession && FControlSocket->Ssl()) {
    ForgetControlSession();
    FControlSession = f_SSL_get1_session(FControlSocket->Ssl());
  }
  if (OnSslCliNewSession) OnSslCliNewSession(this, SslSession, WasReused, IncRefCount);
}

void TSslFtpClient::TransferSslCliCertRequest(TObject*, TX509Base*& Cert) {
  if (OnSslCliCertRequest) OnSslCliCertRequest(this, Cert);
}
