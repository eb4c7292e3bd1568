// The TLS layer: OpenSSL over a BIO pair, driven by the socket's notifications and its own posted ones.
#include "net/WSocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPairSize = 262144;      // each half of the BIO pair
constexpr size_t kPlainInMax = 262144;    // decrypted bytes held for the application at most
constexpr int kRecordChunk = 16384;       // one TLS record of plaintext

TCustomSslWSocket* SocketOf(const SSL* ssl) {
  return ssl ? static_cast<TCustomSslWSocket*>(f_SSL_get_ex_data(ssl, 0)) : nullptr;
}

AnsiString Hex8(const void* p) { return IntToHex(reinterpret_cast<uintptr_t>(p) & 0xFFFFFFFFu, 8); }

// Bytes as the data trace shows them: printable ones as they are, others as "$" and two hex digits.
AnsiString DumpText(const void* data, int len) {
  std::string out;
  const auto* p = static_cast<const unsigned char*>(data);
  static const char hex[] = "0123456789ABCDEF";
  for (int i = 0; i < len; ++i) {
    if (p[i] >= 32 && p[i] <= 126) {
      out += static_cast<char>(p[i]);
    } else {
      out += '$';
      out += hex[p[i] >> 4];
      out += hex[p[i] & 15];
      out += ' ';
    }
  }
  return AnsiString(out);
}

// Counts the trace lines of every TLS socket.
std::atomic<int> TraceCounter{0};

AnsiString TraceNo() { return IntToStr(++TraceCounter); }

bool IsIpLiteral(const AnsiString& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

// ---- OpenSSL callbacks: each finds its socket in the connection's slot 0 and lets no exception through ----

// Marks the socket as inside a callback; when the socket lost its handle meanwhile, its TLS
// objects are reset from the message loop, outside OpenSSL.
struct TSslCallbackScope {
  TCustomSslWSocket* s;
  bool was;
  explicit TSslCallbackScope(TCustomSslWSocket* sock) : s(sock), was(sock->FInSslCallback) { s->FInSslCallback = true; }
  ~TSslCallbackScope() {
    s->FInSslCallback = was;
    if (!was && s->FResetDeferred) PostMessage(s->FWindowHandle, WM_RESET_SSL, 1, 0);
  }
};

int SslVerifyCallback(int Ok, X509_STORE_CTX* StoreCtx) {
  try {
    std::lock_guard<std::recursive_mutex> lk(LockVerifyCB);
    auto* ssl = static_cast<SSL*>(f_X509_STORE_CTX_get_ex_data(StoreCtx, f_SSL_get_ex_data_X509_STORE_CTX_idx()));
    TCustomSslWSocket* s = SocketOf(ssl);
    if (!s) return Ok;
    TSslCallbackScope scope(s);
    return s->VerifyPeer(Ok, StoreCtx);
  } catch (...) {
    return 0;
  }
}

int TCustomSslWSocket::VerifyPeer(int Ok, X509_STORE_CTX* StoreCtx) {
  X509* cur = f_X509_STORE_CTX_get_current_cert(StoreCtx);
  if (Ok && cur && !FLeafHosts.empty() && !FLeafHostsChecked && f_X509_STORE_CTX_get_error_depth(StoreCtx) == 0) {
    FLeafHostsChecked = true;
    if (!CarriesALeafHost(cur)) {
      f_X509_STORE_CTX_set_error(StoreCtx, X509_V_ERR_HOSTNAME_MISMATCH);
      Ok = 0;
    }
  }
  int err = f_X509_STORE_CTX_get_error(StoreCtx);
  TX509Base* cert = FSslCertChain->GetByPX509(cur);
  if (cert) {
    cert->SetVerifyResult(err);
  } else {
    cert = FSslCertChain->Add(cur);
    cert->SetVerifyResult(err);
    cert->SetFirstVerifyResult(err);
  }
  cert->SetVerifyDepth(f_X509_STORE_CTX_get_error_depth(StoreCtx));
  FSslCertChain->SetLastVerifyResult(err);
  if (CheckLogOptions(loSslInfo)) {
    DebugLog(loSslInfo, "VCB> VerifyPeer: Subject = " + cert->SubjectOneLine());
    DebugLog(loSslInfo, "VCB> VerifyPeer: Serial  = $" + IntToHex(static_cast<unsigned long>(cert->SerialNum()), 8));
    DebugLog(loSslInfo, "VCB> VerifyPeer: Error   = " + cert->VerifyErrorMsg());
  }
  FSslVerifyResult = err;
  TriggerSslVerifyPeer(Ok, cert);
  if (Ok) FSslVerifyResult = 0;
  return Ok;
}

int SslClientCertCallback(SSL* Ssl, X509** X509Out, EVP_PKEY** PKeyOut) {
  try {
    std::lock_guard<std::recursive_mutex> lk(LockClientCertCB);
    TCustomSslWSocket* s = SocketOf(Ssl);
    if (!s || !s->OnSslCliCertRequest) return 0;
    TSslCallbackScope scope(s);
    TX509Base* cert = nullptr;
    s->OnSslCliCertRequest(s, cert);
    if (!cert || !cert->GetX509() || !cert->PrivateKey()) return 0;
    *X509Out = f_X509_dup(cert->GetX509());
    std::lock_guard<std::recursive_mutex> lk2(SslCritSect);
    f_EVP_PKEY_up_ref(cert->PrivateKey());
    *PKeyOut = cert->PrivateKey();
    return 1;
  } catch (...) {
    return 0;
  }
}

void SslInfoCallback(const SSL* Ssl, int Where, int Ret) {
  try {
    std::lock_guard<std::recursive_mutex> lk(LockInfoCB);
    TCustomSslWSocket* s = SocketOf(Ssl);
    if (!s) return;
    TSslCallbackScope scope(s);
    if (Where & SSL_CB_HANDSHAKE_START) {
      s->FInHandshake = true;
      // A new handshake may bring another certificate: its name is checked again.
      s->FLeafHostsChecked = false;
      // TLS 1.3 reports its session tickets and key updates as small handshakes: not renegotiations.
      if (s->FSslState >= sslEstablished && f_SSL_version(Ssl) < TLS1_3_VERSION) s->FSslInRenegotiation = true;
      if (s->CheckLogOptions(loSslInfo)) s->DebugLog(loSslInfo, "ICB> SSL_CB_HANDSHAKE_START");
    }
    if (Where & SSL_CB_HANDSHAKE_DONE) {
      s->FInHandshake = false;
      // A server's hello request ends a "handshake" of its own while the renegotiation it asks
      // for is still pending: only the completed one is reported.
      if (s->FSslInRenegotiation && f_SSL_renegotiate_pending(const_cast<SSL*>(Ssl)) != 1) s->FHandshakeDone = true;
      if (s->CheckLogOptions(loSslInfo))
        s->DebugLog(loSslInfo, "ICB> SSL_CB_HANDSHAKE_DONE Error: " + IntToStr(f_SSL_get_verify_result(Ssl)));
    }
    if (!s->CheckLogOptions(loSslInfo)) return;
    AnsiString side = (Where & SSL_ST_CONNECT) ? "SSL_connect: " : (Where & SSL_ST_ACCEPT) ? "SSL_accept: " : "undefined: ";
    if (Where & SSL_CB_LOOP) {
      s->DebugLog(loSslInfo, "ICB> " + side + f_SSL_state_string_long(Ssl));
    } else if (Where & SSL_CB_ALERT) {
      s->DebugLog(loSslInfo, AnsiString("ICB> SSL3 alert ") + ((Where & SSL_CB_READ) ? "read " : "write ") +
                                 f_SSL_alert_type_string_long(Ret) + " " + f_SSL_alert_desc_string_long(Ret));
    } else if (Where & SSL_CB_EXIT) {
      if (Ret == 0) s->DebugLog(loSslInfo, "ICB> " + side + "failed in " + f_SSL_state_string_long(Ssl));
      else if (Ret < 0) s->DebugLog(loSslInfo, "ICB> " + side + "error in " + f_SSL_state_string_long(Ssl));
    }
  } catch (...) {
  }
}

int SslNewSessionCallback(SSL* Ssl, SSL_SESSION* Session) {
  try {
    std::lock_guard<std::recursive_mutex> lk(LockNewSessCB);
    TCustomSslWSocket* s = SocketOf(Ssl);
    if (!s) return 0;
    TSslCallbackScope scope(s);
    if (s->CheckLogOptions(loSslInfo)) s->DebugLog(loSslInfo, "NSCB> New session created");
    unsigned int len = 0;
    const unsigned char* id = f_SSL_SESSION_get_id(Session, &len);
    bool add = false;
    if (s->OnSslSvrNewSession)
      s->OnSslSvrNewSession(s, Session, const_cast<unsigned char*>(id), static_cast<int>(len), add);
    return add ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

SSL_SESSION* SslGetSessionCallback(SSL* Ssl, const unsigned char* Id, int Len, int* Copy) {
  try {
    std::lock_guard<std::recursive_mutex> lk(LockGetSessCB);
    TCustomSslWSocket* s = SocketOf(Ssl);
    if (!s) return nullptr;
    TSslCallbackScope scope(s);
    if (s->CheckLogOptions(loSslInfo)) s->DebugLog(loSslInfo, "GSCB> Get session");
    void* sess = nullptr;
    bool inc = Copy && *Copy;
    if (s->OnSslSvrGetSession) s->OnSslSvrGetSession(s, sess, const_cast<unsigned char*>(Id), Len, inc);
    if (Copy) *Copy = inc ? 1 : 0;
    return static_cast<SSL_SESSION*>(sess);
  } catch (...) {
    return nullptr;
  }
}

// ---- construction ----

TCustomSslWSocket::TCustomSslWSocket(TComponent* Owner) : TCustomSocksWSocket(Owner) {
  X509Class = [](TComponent* owner, X509* cert) { return new TX509Base(owner, cert); };
  FSslCertChain = std::make_unique<TX509List>(this);
  FSslAcceptableHosts = std::make_unique<TStringList>();
}

TCustomSslWSocket::~TCustomSslWSocket() {
  // The base destructor closes the socket without this layer: the TLS connection ends here first.
  // What the application queued is encrypted, and goes with the close-notify to the ordinary
  // queue, which the graceful close that follows delivers in the background.
  try {
    if (TlsRunning() && CanStillSend() && FHSocket != INVALID_SOCKET && FNetworkError == 0 &&
        !FSslFailed) {
      EncryptAllQueued();
      SendCloseNotify(false);
    }
  } catch (...) {
  }
  FInSslCallback = false;
  FSslState = sslNone;  // (a handler of the TLS start may destroy the socket while it is being set up)
  ResetSSL();
  if (FSslContext) FSslContext->RemoveFreeNotification(this);
  if (FSslInitialized) {
    UnloadSsl();
    FSslInitialized = false;
  }
}

void TCustomSslWSocket::SetSslContext(TSslContext* Value) {
  if (FSslContext == Value) return;
  if (FSslContext) FSslContext->RemoveFreeNotification(this);
  FSslContext = Value;
  if (FSslContext)
    FSslContext->FreeNotification(this, [this](TSslContext* c) {
      if (c == FSslContext) FSslContext = nullptr;
    });
}

void TCustomSslWSocket::SetSslAcceptableHosts(TStrings* Value) {
  FSslAcceptableHosts->Clear();
  if (!Value) return;
  for (int i = 0; i < Value->Count(); ++i) FSslAcceptableHosts->Add(Value->Get(i));
}

void TCustomSslWSocket::SetAcceptableHostsList(const AnsiString& Text) {
  FSslAcceptableHosts->Clear();
  const std::string& s = Text.str();
  size_t start = 0;
  while (start <= s.size()) {
    size_t e = s.find(';', start);
    if (e == std::string::npos) e = s.size();
    AnsiString piece = Trim(AnsiString(s.substr(start, e - start)));
    if (!piece.IsEmpty()) FSslAcceptableHosts->Add(piece);
    start = e + 1;
  }
}

bool TCustomSslWSocket::SslSessionReused() { return TlsRunning() && f_SSL_session_reused(FSsl) == 1; }

bool TCustomSslWSocket::SslRenegotiatePending() { return TlsRunning() && f_SSL_renegotiate_pending(FSsl) == 1; }

void TCustomSslWSocket::RaiseLastOpenSslError(const AnsiString& CustomMsg) {
  FLastSslError = f_ERR_peek_error ? f_ERR_peek_error() : 0;
  AnsiString err = f_ERR_get_error ? LastOpenSslErrMsg(true) : AnsiString();
  throw Exception(CustomMsg.IsEmpty() ? "\r\n" + err + "\r\n" : "\r\n" + CustomMsg + "\r\n" + err + "\r\n");
}

void TCustomSslWSocket::HandleSslError() {
  if (!f_ERR_peek_error) return;
  FLastSslError = f_ERR_peek_error();
  if (FLastSslError == 0) return;
  if (CheckLogOptions(loSslErr))
    DebugLog(loSslErr, Hex8(this) + "  " + IntToStr(FHSocket) + "  " + LastOpenSslErrMsg(true));
  else
    f_ERR_clear_error();
}

// ---- starting TLS ----

// TLS takes the application's data once the connection is through its proxy (if any), and while
// it is still being made: bytes queued before the connection is up wait for the handshake instead
// of going out in clear ahead of it.
bool TCustomSslWSocket::SslLayerOn() const {
  const bool connection = FState == wsConnected || FState == wsConnecting || FState == wsOpened || FState == wsBound;
  return FSslEnable && (FSsl || (connection && SocksState() == socksData));
}

void TCustomSslWSocket::TriggerSessionConnected(WORD Error) {
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  TCustomSocksWSocket::TriggerSessionConnected(Error);
  if (!*alive || FConnectionSerial != connection || !FSslEnable || Error != 0 || FSsl || FState != wsConnected ||
      SocksState() != socksData)
    return;
  StartByMode(false);
}

void TCustomSslWSocket::Dup(TSocket NewHSocket) {
  TCustomSocksWSocket::Dup(NewHSocket);
  if (FState != wsConnected || !FSslEnable) return;
  StartByMode(true);
}

void TCustomSslWSocket::StartByMode(bool FromDup) {
  const std::shared_ptr<bool> alive = FAlive;
  try {
    if (FSslMode == sslModeServer)
      AcceptSslHandshake();
    else if (FSslMode == sslModeClient)
      StartSslHandshake();
    else if (FromDup)
      throw Exception("Invalid SslMode");
  } catch (Exception& E) {
    FSslEnable = false;
    ResetSSL();
    InternalClose(false, WSAECONNABORTED);
    if (*alive) HandleBackGroundException(E);  // (unless OnSessionClosed destroyed the socket)
  }
}

// Data a client sends from OnSessionConnected (which fires in plain text, before TLS begins) waits
// for the handshake: a Close or Shutdown asked for then begins TLS at once, so that the data
// leaves before the end (a Shutdown begins it also when nothing is queued: its close-notify
// follows the handshake). True when that start failed and closed the connection.
bool TCustomSslWSocket::StartTlsForQueuedData(bool Always) {
  if (!FSslEnable || FSsl || (!Always && FPlainOutPos >= FPlainOut.size()) || FState != wsConnected ||
      FHSocket == INVALID_SOCKET || SocksState() != socksData || IsDestroying())
    return false;
  const std::shared_ptr<bool> alive = FAlive;
  StartByMode(false);
  return !*alive || FHSocket == INVALID_SOCKET;
}

void TCustomSslWSocket::StartSslHandshake() { BeginTls(true); }

void TCustomSslWSocket::AcceptSslHandshake() { BeginTls(false); }

void TCustomSslWSocket::BeginTls(bool ClientMode) {
  if (!FSslEnable) return;
  if (!FSslContext) throw Exception("SSL requires a context object");
  if (FSsl) ResetSSL();
  FSslState = sslHandshakeInit;
  FSslMode = ClientMode ? sslModeClient : sslModeServer;
  try {
    {
      // Looked at under the context's lock: a context that a socket on another thread is still
      // making exists before it is configured, and a connection made from it would verify nothing.
      FSslContext->Lock();
      TScopeExit unlock([this] { FSslContext->Unlock(); });
      if (!FSslContext->IsCtxInitialized()) FSslContext->InitContext();
      // (A context in use that was given another certificate may lack its key.)
      FSslContext->CheckCertKeyPair();
    }
    InitSSLConnection(ClientMode);
  } catch (Exception& E) {
    FSslState = sslNone;
    if (CheckLogOptions(loSslErr))
      DebugLog(loSslErr, Hex8(this) + (ClientMode ? " StartSslHandshake" : " AcceptSslHandshake") + " failed: " + E.Message);
    throw;
  }
}

// The names the peer's certificate must carry: the acceptable hosts, or the address connected to;
// one of them is enough. The first host name is also sent as the server name. OpenSSL's own check
// takes any of several host names, or one address; a list holding addresses beside names, or
// several addresses, is checked on the server's certificate in VerifyPeer.
void TCustomSslWSocket::SetCheckedHosts() {
  std::vector<AnsiString> hosts;
  // (An empty line names no host: taken as a name, it would clear the names OpenSSL checks.)
  for (int i = 0; i < FSslAcceptableHosts->Count(); ++i)
    if (!FSslAcceptableHosts->Get(i).IsEmpty()) hosts.push_back(FSslAcceptableHosts->Get(i));
  if (hosts.empty() && !FAddrStr.IsEmpty()) hosts.push_back(FAddrStr);
  std::vector<AnsiString> names, addresses;
  for (auto& h : hosts) (IsIpLiteral(h) ? addresses : names).push_back(h);
  if (!names.empty()) f_SSL_set_tlsext_host_name(FSsl, names.front().c_str());
  FLeafHosts.clear();
  FLeafHostsChecked = false;
  if (!FSslContext || !FSslContext->SslVerifyPeer()) return;
  if (addresses.empty()) {
    for (size_t i = 0; i < names.size(); ++i) (i == 0 ? f_SSL_set1_host : f_SSL_add1_host)(FSsl, names[i].c_str());
  } else if (names.empty() && addresses.size() == 1) {
    f_X509_VERIFY_PARAM_set1_ip_asc(f_SSL_get0_param(FSsl), addresses.front().c_str());
  } else {
    FLeafHosts = std::move(hosts);
  }
}

// Whether the certificate carries one of the hosts a mixed list names.
bool TCustomSslWSocket::CarriesALeafHost(X509* Cert) const {
  for (const AnsiString& h : FLeafHosts) {
    if (IsIpLiteral(h) ? f_X509_check_ip_asc(Cert, h.c_str(), 0) == 1
                       : f_X509_check_host(Cert, h.c_str(), static_cast<size_t>(h.Length()), 0, nullptr) == 1)
      return true;
  }
  return false;
}

void TCustomSslWSocket::InitSSLConnection(bool ClientMode) {
  if (!FSslEnable) return;
  SSL_CTX* ctx = FSslContext->SslCtxPtr();
  // The session events may end the connection, or destroy the socket.
  const std::shared_ptr<bool> alive = FAlive;
  try {
    FSslCertChain->Clear();
    FSslCertChain->X509Class = X509Class;
    FShutDownHow = 1;
    FEnd = endNone;
    NewEnd();
    FSslIntShutDown = 0;
    FNetworkError = 0;
    FLastSslError = 0;
    FSslBiShutDownFlag = false;
    FCloseCalled = false;
    FSockEOF = FPeerCloseNotify = FSslFailed = FHandshakeFinished = FHandshakeDone = false;
    FLastCliSession = nullptr;
    // Nothing received in clear is taken for what comes over TLS: a man in the middle could have
    // put it there (a reply injected behind the one that started TLS).
    FPlainCarry.clear();
    DropPlainReceived();
    if (!FSslInitialized) {
      LoadSsl();
      FSslInitialized = true;
    }
    {
      std::lock_guard<std::recursive_mutex> lk(SslCritSect);
      FSsl = f_SSL_new(ctx);
      if (!FSsl) RaiseLastOpenSslError("Error on creating the Ssl object");
    }
    if (f_BIO_new_bio_pair(&FIBio, kPairSize, &FNBio, kPairSize) != 1 || !FIBio || !FNBio)
      throw Exception("Creating BIOs failed");
    // OpenSSL's workarounds for peers' known faults, without the legacy renegotiation that the
    // safe defaults refuse.
    f_SSL_set_options(FSsl, f_SSL_get_options(FSsl) | (SSL_OP_ALL & ~SSL_OP_LEGACY_SERVER_CONNECT));
    f_SSL_ctrl(FSsl, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    if (f_SSL_set_ex_data(FSsl, 0, this) != 1) throw Exception("SSL_set_ex_data failed");
    if (ClientMode) {
      if (FSslContext->SslCertFile().IsEmpty() && OnSslCliCertRequest && !f_SSL_CTX_get_client_cert_cb(ctx))
        f_SSL_CTX_set_client_cert_cb(ctx, SslClientCertCallback);
      SetCheckedHosts();
      bool freeSession = true;
      void* session = nullptr;
      if (OnSslCliGetSession) OnSslCliGetSession(this, session, freeSession);
      if (!*alive) {
        // The handler destroyed the socket: the session it handed over is ours to free, and
        // nothing else is touched.
        if (session && freeSession) f_SSL_SESSION_free(static_cast<SSL_SESSION*>(session));
        return;
      }
      if (session && f_SSL_set_session(FSsl, static_cast<SSL_SESSION*>(session)) == 1) {
        if (CheckLogOptions(loSslInfo)) DebugLog(loSslInfo, Hex8(this) + " Reuse session [" + Hex8(session) + "]");
        if (freeSession) f_SSL_SESSION_free(static_cast<SSL_SESSION*>(session));
      } else {
        f_SSL_set_session(FSsl, nullptr);
      }
      f_SSL_set_connect_state(FSsl);
    } else {
      if (OnSslSetSessionIDContext) {
        AnsiString idctx;
        OnSslSetSessionIDContext(this, idctx);
        if (!*alive) return;  // the handler destroyed the socket
        idctx = idctx.SubString(1, 32);
        if (!idctx.IsEmpty() &&
            f_SSL_set_session_id_context(FSsl, reinterpret_cast<const unsigned char*>(idctx.c_str()),
                                         static_cast<unsigned>(idctx.Length())) != 1 &&
            CheckLogOptions(loSslErr))
          DebugLog(loSslErr, Hex8(this) + " ssl_set_session_id_context failed");
      }
      f_SSL_set_accept_state(FSsl);
    }
    f_SSL_set_bio(FSsl, FIBio, FIBio);  // the connection owns its half of the pair from here
    f_SSL_set_info_callback(FSsl, SslInfoCallback);
    f_ERR_clear_error();
    ++FSslGen;
    FSslState = sslHandshakeStarted;
    if (FState == wsConnected) {
      if (ClientMode) {
        // The hello leaves at once; the server's answer comes with the socket's read notification.
        SslWork();
        FlushNetwork();
        if (FSslFailed || FNetworkError || !WireQueueEmpty()) PostSslEvent(sslFdRead);
      } else {
        PostSslEvent(sslFdRead);
      }
    }
  } catch (...) {
    FSslState = sslHandshakeFailed;
    ResetSSL();
    FSslState = sslHandshakeFailed;
    throw;
  }
}

// ---- resetting ----

void TCustomSslWSocket::ResetSSL() {
  if (FSslState == sslHandshakeInit) return;
  if (FInSslCallback) {
    FResetDeferred = true;
    return;
  }
  FResetDeferred = false;
  FPlainOut.clear();
  FPlainOutPos = 0;
  FPlainIn.clear();
  FPlainInPos = 0;
  FSslVersion = FSslCipher = "Unknown";
  FSslTotalBits = FSslSecretBits = FSslVersNum = 0;
  FInHandshake = FHandshakeDone = FSslInRenegotiation = false;
  FSslBioWritePendingBytes = -1;
  FNetworkError = 0;
  FPlainSentDue = 0;
  FSslDataSentPending = false;
  FSslState = sslNone;
  if (FSsl) {
    // A connection that ended in order keeps its session reusable.
    if (FHandshakeFinished && !FSslFailed) f_SSL_set_shutdown(FSsl, SSL_SENT_SHUTDOWN);
    // The connection frees its half of the pair with it once the pair was handed over (a start
    // that ended before, in a failure or a handler that destroyed the socket, still holds it).
    if (FIBio && f_SSL_get_rbio(FSsl) == FIBio) FIBio = nullptr;
    f_SSL_free(FSsl);
    FSsl = nullptr;
  }
  if (FIBio) {
    f_BIO_free(FIBio);
    FIBio = nullptr;
  }
  if (FNBio) {
    f_BIO_free(FNBio);
    FNBio = nullptr;
  }
  FSockEOF = FPeerCloseNotify = FSslFailed = FHandshakeFinished = false;
  FSslIntShutDown = 0;
  FSslBiShutDownFlag = false;
  FEnd = endNone;
  NewEnd();
  FCloseAfterRead = false;
  ++FSslGen;
}

void TCustomSslWSocket::ResetSslDelayed() { PostMessage(FWindowHandle, WM_RESET_SSL, 0, 0); }

void TCustomSslWSocket::AssignDefaultValue() {
  ResetSSL();
  TCustomSocksWSocket::AssignDefaultValue();
}

// ---- posted notifications ----

bool TCustomSslWSocket::PostSslEvent(TSslEvent Event) {
  if (!FSslEnable || (FPendingSslEvents & (1u << Event))) return false;
  static const WORD bits[] = {FD_READ, FD_WRITE, FD_CLOSE};
  if (!PostMessage(FWindowHandle, WM_SSL_ASYNCSELECT, AsyncSelectWParam(FHSocket), MakeLParam(bits[Event], 0)))
    return false;
  FPendingSslEvents |= 1u << Event;
  return true;
}

void TCustomSslWSocket::WndProc(TMessage& Msg) {
  try {
    switch (Msg.Msg) {
      case WM_SSL_ASYNCSELECT: {
        WORD bits = Msg.LParamLo();
        if (bits & FD_READ) FPendingSslEvents &= ~(1u << sslFdRead);
        if (bits & FD_WRITE) FPendingSslEvents &= ~(1u << sslFdWrite);
        if (bits & FD_CLOSE) FPendingSslEvents &= ~(1u << sslFdClose);
        if (FHSocket != INVALID_SOCKET && AsyncSelectMatches(FHSocket, Msg.WParam) && TlsRunning()) SslPump(true);
        return;
      }
      case WM_RESET_SSL:
        // (From a callback: only while the reset it asked for is still to be done.)
        if (Msg.WParam == 0 || FResetDeferred) ResetSSL();
        return;
      case WM_BI_SSL_SHUTDOWN: StartBiShutdown(); return;
      case WM_TRIGGER_SSL_SHUTDOWN_COMPLETED: TriggerSslShutDownComplete(static_cast<int>(Msg.LParam)); return;
      case WM_TRIGGER_DATASENT: TriggerDataSent(0); return;
      case WM_SSL_CLOSE_TIMEOUT: CloseTimedOut(static_cast<unsigned>(Msg.WParam)); return;
      default: break;
    }
  } catch (Exception& E) {
    HandleBackGroundException(E);
    return;
  }
  TCustomSocksWSocket::WndProc(Msg);
}

void TCustomSslWSocket::ThreadAttach() {
  TCustomSocksWSocket::ThreadAttach();
  if (EndIsTimed()) ArmCloseTimeout();  // the timer stayed with the thread the socket left
  if (FPendingSslEvents && TlsRunning()) {
    FPendingSslEvents = 0;
    PostSslEvent(sslFdRead);
  }
}

// ---- the trace of the calls that move bytes ----

int TCustomSslWSocket::TraceMode() {
  if (!NetLogger()) return 0;
  if (CheckLogOptions(loSslInfo)) return 1;
  return CheckLogOptions(loSslDump) ? 2 : 0;
}

void TCustomSslWSocket::TraceLine(int Mode, const AnsiString& Line) {
  DebugLog(Mode == 1 ? loSslInfo : loSslDump, Hex8(this) + " " + Line);
}

const char* TCustomSslWSocket::BioName(const BIO* Bio) const {
  return Bio == FNBio ? "nbio" : Bio == FIBio ? "ibio" : "bio";
}

// Only the network half's bytes are shown: they are what the wire carries. Decrypted data and
// the plaintext waiting for OpenSSL may hold passwords and are traced by length alone.
void TCustomSslWSocket::TraceBioIo(int Mode, const char* Call, BIO* Bio, const void* Buf, int Len, int Result) {
  AnsiString line = AnsiString(Call) + "(" + BioName(Bio) + ", 0x" + Hex8(Buf) + ", " + IntToStr(Len) +
                    ") = " + IntToStr(Result) + "   [" + TraceNo() + "]";
  if (Mode == 2 && Bio == FNBio) line += " Data:" + DumpText(Buf, std::max(Result, 0));
  TraceLine(Mode, line);
}

int TCustomSslWSocket::BioRead(BIO* Bio, void* Buf, int Len) {
  int n = f_BIO_read(Bio, Buf, Len);
  if (int mode = TraceMode()) TraceBioIo(mode, "BIO_read", Bio, Buf, Len, n);
  return n;
}

int TCustomSslWSocket::BioWrite(BIO* Bio, const void* Buf, int Len) {
  int n = f_BIO_write(Bio, Buf, Len);
  if (int mode = TraceMode()) TraceBioIo(mode, "BIO_write", Bio, Buf, Len, n);
  return n;
}

size_t TCustomSslWSocket::BioPending(BIO* Bio) {
  size_t n = f_BIO_ctrl_pending(Bio);
  if (int mode = TraceMode())
    TraceLine(mode, AnsiString("BIO_ctrl_pending(") + BioName(Bio) + ") = " + IntToStr(static_cast<long long>(n)) +
                        "   [" + TraceNo() + "]");
  return n;
}

size_t TCustomSslWSocket::BioWriteGuarantee(BIO* Bio) {
  size_t n = f_BIO_ctrl_get_write_guarantee(Bio);
  if (int mode = TraceMode())
    TraceLine(mode, AnsiString("BIO_ctrl_get_write_guarantee(") + BioName(Bio) +
                        ") = " + IntToStr(static_cast<long long>(n)) + "   [" + TraceNo() + "]");
  return n;
}

// One line for a call and its result; the socket error the call left stays for the caller.
void TCustomSslWSocket::TraceResult(int Mode, const AnsiString& Call, int Result) {
  int err = Result < 0 ? WSocket_WSAGetLastError() : 0;
  TraceLine(Mode, Call + " = " + IntToStr(Result) + "   [" + TraceNo() + "]");
  if (Result < 0) WSocket_WSASetLastError(err);
}

int TCustomSslWSocket::SocketRecv(void* Buf, int Len) {
  int n = WSocket_recv(FHSocket, Buf, Len, 0);
  if (int mode = TraceMode())
    TraceResult(mode, "Winsock recv( " + IntToStr(FHSocket) + ", 0x" + Hex8(Buf) + ", " + IntToStr(Len) + ", 0)", n);
  return n;
}

int TCustomSslWSocket::WireSend(const void* Buf, int Len) {
  int n = RealSend(Buf, Len);
  if (int mode = TraceMode())
    TraceResult(mode, "my_RealSend (0x" + Hex8(Buf) + ", " + IntToStr(Len) + ", " + IntToStr(FHSocket) + ")", n);
  return n;
}

// Encrypted bytes the network did not take: they wait in the ordinary send queue.
void TCustomSslWSocket::QueueWire(const void* Buf, int Len) {
  TCustomSocksWSocket::PutDataInSendBuffer(Buf, Len);
  if (int mode = TraceMode()) {
    if (mode == 2)
      TraceLine(mode, "PutDataInSendBuffer " + IntToStr(FHSocket) + " [" + TraceNo() + "] Data:" + DumpText(Buf, Len));
    else
      TraceLine(mode, "PutDataInSendBuffer " + IntToStr(FHSocket) + "  len " + IntToStr(Len) + " [" + TraceNo() + "]");
  }
}

int TCustomSslWSocket::SslRead(void* Buf, int Len) {
  int n = f_SSL_read(FSsl, Buf, Len);
  if (int mode = TraceMode()) TraceResult(mode, "SSL_read(ssl, 0x" + Hex8(Buf) + ", " + IntToStr(Len) + ")", n);
  return n;
}

int TCustomSslWSocket::SslWrite(const void* Buf, int Len) {
  int n = f_SSL_write(FSsl, Buf, Len);
  if (int mode = TraceMode()) TraceResult(mode, "SSL_write(ssl, 0x" + Hex8(Buf) + ", " + IntToStr(Len) + ")", n);
  return n;
}

// ---- the pump ----

bool TCustomSslWSocket::ReadSocket() {
  // Once the socket had nothing more, the same pump does not ask again: the next notification will.
  if (FSockEOF || FNetworkError || FHSocket == INVALID_SOCKET || !FNBio || FCloseAfterRead || FSockDrained)
    return false;
  bool progress = false;
  for (int i = 0; i < 16; ++i) {
    size_t room = BioWriteGuarantee(FNBio);
    if (room == 0) break;
    char buf[65536];
    int want = static_cast<int>(std::min(room, sizeof buf));
    int n = SocketRecv(buf, want);
    if (n > 0) {
      BioWrite(FNBio, buf, n);
      progress = true;
      if (n < want) break;
      continue;
    }
    if (n == 0) {
      FSockEOF = true;
      return true;
    }
    int err = WSocket_WSAGetLastError();
    if (err == WSAEWOULDBLOCK) FSockDrained = true;
    if (err == WSAEWOULDBLOCK || err == WSAEINTR) break;
    FNetworkError = err;
    return true;
  }
  return progress;
}

// Runs OpenSSL on what it has; a reset asked for from inside one of its callbacks (the
// application closed from an event) is done when it returns, before anything else uses the
// connection's TLS objects.
bool TCustomSslWSocket::SslWork() {
  bool progress = SslWorkSteps();
  if (FResetDeferred && !FInSslCallback) ResetSSL();
  return progress;
}

bool TCustomSslWSocket::SslWorkSteps() {
  if (!FSsl || FSslFailed) return false;
  bool progress = false;
  if (!FHandshakeFinished) {
    f_ERR_clear_error();
    int r = f_SSL_do_handshake(FSsl);
    if (r == 1) {
      FHandshakeFinished = true;
      FHandshakeDone = true;
      progress = true;
    } else {
      int e = f_SSL_get_error(FSsl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_X509_LOOKUP) {
        HandleSslError();
        FSslFailed = true;
        return true;
      }
      return false;
    }
  }
  if (FSslBiShutDownFlag && FSslIntShutDown == 1) {
    // Waiting for the peer's close-notify; what it sends before it is dropped.
    f_ERR_clear_error();
    int r = f_SSL_shutdown(FSsl);
    if (r == 1 || (f_SSL_get_shutdown(FSsl) & SSL_RECEIVED_SHUTDOWN)) {
      FPeerCloseNotify = true;
      return true;
    }
    if (r < 0) {
      int e = f_SSL_get_error(FSsl, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        HandleSslError();
        FSslFailed = true;
        return true;
      }
    }
    return false;
  }
  // Decrypting, while the application keeps up.
  while (!FPeerCloseNotify && !FCloseAfterRead && FPlainIn.size() - FPlainInPos < kPlainInMax) {
    char buf[kRecordChunk];
    f_ERR_clear_error();
    int r = SslRead(buf, sizeof buf);
    if (r > 0) {
      if (FPlainInPos > 0 && FPlainInPos == FPlainIn.size()) {
        FPlainIn.clear();
        FPlainInPos = 0;
      }
      FPlainIn.append(buf, static_cast<size_t>(r));
      progress = true;
      continue;
    }
    int e = f_SSL_get_error(FSsl, r);
    if (e == SSL_ERROR_ZERO_RETURN) {
      FPeerCloseNotify = true;
      if (FSslState < sslInShutdown) FSslState = sslInShutdown;
      progress = true;
    } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      HandleSslError();
      FSslFailed = true;
      return true;
    }
    break;
  }
  // Encrypting the queued plaintext; a write OpenSSL asked to retry is repeated with the same length.
  while (FSslIntShutDown == 0 && FPlainOutPos < FPlainOut.size() && f_SSL_renegotiate_pending(FSsl) != 1) {
    int len = FSslBioWritePendingBytes > 0
                  ? FSslBioWritePendingBytes
                  : static_cast<int>(std::min<size_t>(FPlainOut.size() - FPlainOutPos, kRecordChunk));
    f_ERR_clear_error();
    int r = SslWrite(FPlainOut.data() + FPlainOutPos, len);
    if (r > 0) {
      FSslBioWritePendingBytes = -1;
      FPlainOutPos += static_cast<size_t>(r);
      FPlainSentDue += r;
      progress = true;
      continue;
    }
    int e = f_SSL_get_error(FSsl, r);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      FSslBioWritePendingBytes = len;
      break;
    }
    FSslBioWritePendingBytes = -1;
    HandleSslError();
    FSslFailed = true;
    return true;
  }
  if (FPlainOutPos == FPlainOut.size() && FSslBioWritePendingBytes < 0) {
    FPlainOut.clear();
    FPlainOutPos = 0;
  }
  return progress;
}

bool TCustomSslWSocket::WireQueueEmpty() const { return FBufferedByteCount <= 0; }

bool TCustomSslWSocket::AllFlushed() {
  return FPlainOutPos >= FPlainOut.size() && (!FNBio || BioPending(FNBio) == 0) && WireQueueEmpty();
}

bool TCustomSslWSocket::FlushNetwork() {
  if (FHSocket == INVALID_SOCKET || FNetworkError || !FNBio) return false;
  bool progress = false;
  if (!WireQueueEmpty()) {
    int64_t before = FBufferedByteCount;
    FSuppressWireSendData = true;
    TScopeExit restore([this] { FSuppressWireSendData = false; });
    TCustomSocksWSocket::TryToSend();
    if (FBufferedByteCount != before) progress = true;
    if (!WireQueueEmpty() || FHSocket == INVALID_SOCKET || !FNBio) return progress;
  }
  char buf[65536];
  for (;;) {
    size_t pend = BioPending(FNBio);
    if (pend == 0) break;
    int n = BioRead(FNBio, buf, static_cast<int>(std::min(pend, sizeof buf)));
    if (n <= 0) break;
    progress = true;
    int s = WireSend(buf, n);
    if (s == n) continue;
    if (s < 0) {
      int err = WSocket_WSAGetLastError();
      if (err != WSAEWOULDBLOCK && err != WSAENOBUFS && err != WSAEINTR) {
        FNetworkError = err;
        break;
      }
      s = 0;
    }
    // The rest waits in the ordinary queue for the network to take it.
    QueueWire(buf + s, n - s);
    break;
  }
  return progress;
}

void TCustomSslWSocket::SslPump(bool Deliver) {
  // (While the connection is being set up, OpenSSL has no network half yet: a Send made from a
  // session event waits, and the set-up starts the pump.)
  if (!TlsRunning() || FInSslCallback || FSslState == sslHandshakeInit) return;
  if (FInPump) {
    FPumpAgain = true;
    return;
  }
  const unsigned gen = FSslGen;
  {
    FInPump = true;
    FSockDrained = false;
    TScopeExit done([this] { FInPump = false; });
    int round = 0;
    for (; round < 64; ++round) {
      FPumpAgain = false;
      bool progress = ReadSocket();
      progress = SslWork() || progress;
      progress = FlushNetwork() || progress;
      if (gen != FSslGen || !TlsRunning()) return;
      if (!progress && !FPumpAgain) break;
    }
    if (round == 64) PostSslEvent(sslFdRead);  // a long run goes on from the message loop
  }
  FAllSent = AllFlushed();
  if (Deliver)
    DeliverEvents(gen);
  else if (FHandshakeDone || FPlainSentDue || FSslFailed || FNetworkError || FSockEOF || FPeerCloseNotify ||
           (FPlainIn.size() > FPlainInPos) || (FSslDataSentPending && FAllSent))
    PostSslEvent(sslFdRead);
}

void TCustomSslWSocket::DeliverEvents(unsigned Gen) {
  // Each handler may end the connection, or destroy the socket.
  const std::shared_ptr<bool> alive = FAlive;
  auto gone = [&] { return !*alive || Gen != FSslGen || !TlsRunning(); };
  if (FHandshakeDone) {
    FHandshakeDone = false;
    TriggerSslHandshakeDone(0);
    if (!*alive) return;
    FSslInRenegotiation = false;
    if (gone()) return;
  }
  // A TLS 1.3 server sends its session tickets after the handshake: each one is a new session.
  if (FSslMode == sslModeClient && FSslState == sslEstablished && FLastCliSession &&
      f_SSL_get_session(FSsl) != FLastCliSession) {
    TriggerSslCliNewSession();
    if (gone()) return;
  }
  if (FEnd == endClose) {
    // The application has closed: what is still sent is not reported, and what still comes is dropped.
    FPlainSentDue = 0;
    FPlainIn.clear();
    FPlainInPos = 0;
  }
  if (FPlainSentDue > 0) {
    long long n = FPlainSentDue;
    FPlainSentDue = 0;
    TCustomSocksWSocket::TriggerSendData(static_cast<int>(n));
    if (gone()) return;
  }
  bool unread = false;
  while (FPlainIn.size() > FPlainInPos && FSslState >= sslEstablished) {
    size_t before = FPlainInPos;
    unsigned long long consumedBefore = FConsumed;
    if (!TriggerDataAvailable(0)) {
      FPlainIn.clear();  // nobody listens: the data is dropped as the plain socket drops it
      FPlainInPos = 0;
    }
    if (gone()) return;
    if (FPlainInPos == before && FConsumed == consumedBefore && FPlainIn.size() > FPlainInPos) {
      unread = true;  // the handler left it: it stays until someone reads it
      break;
    }
  }
  if (FCloseAfterRead) {
    // Close was asked for while decrypted data waited: once it has been read (or left unread
    // when offered), the close goes on; what the network still holds is not read any more.
    FCloseAfterRead = false;
    TCustomSocksWSocket::Close();
    return;
  }
  bool fresh = false;  // decrypted here and not offered yet
  if (!unread && !FSockEOF && !FNetworkError && !FSslFailed &&
      BioWriteGuarantee(FNBio) > 0 && FSslState >= sslEstablished) {
    // Room again for what the network holds: go on reading.
    SslWork();
    FlushNetwork();
    if (gone()) return;
    if (FEnd == endClose) {
      FPlainIn.clear();
      FPlainInPos = 0;
    }
    if (FPlainIn.size() > FPlainInPos) {
      PostSslEvent(sslFdRead);
      fresh = true;
    }
  }
  FAllSent = AllFlushed();
  if (FEnd != endNone && !FNetworkError && !FSslFailed) {
    ContinueEnd();
    if (gone() || FEnd == endClose) return;  // closed, or waiting for the network to take the rest
  }
  // (After the peer's close-notify our direction stays open: data sent then is still reported.)
  if (FSslDataSentPending && FAllSent && FSslState >= sslEstablished && FSslIntShutDown == 0 && FEnd == endNone) {
    FSslDataSentPending = false;
    TriggerDataSent(0);
    if (gone()) return;
  }
  if (FSslBiShutDownFlag && FPeerCloseNotify && AllFlushed()) {
    FinishBiShutdown();
    return;
  }
  // The end of the connection, once everything decrypted has been offered: data that came just
  // before a fault is offered first.
  if (fresh || (unread && !FSockEOF && !FNetworkError && !FSslFailed)) return;
  if (FNetworkError) {
    FinishConnection(static_cast<WORD>(FNetworkError));
  } else if (FSslFailed) {
    FinishConnection(WSAECONNABORTED);
  } else if (FEnd != endNone && (FHandshakeFinished || !FSockEOF)) {
    // A shutdown still delivering what was queued before it: the peer's end waits until it is out.
    // (A peer that ends its stream before the handshake is over has ended the connection: the
    // handshake cannot end any more, and the end that waited for it is told as its failure.)
  } else if (FSockEOF && (!FPeerCloseNotify || FSslIntShutDown != 0) && BioPending(FNBio) == 0 &&
             BioPending(FIBio) == 0) {
    // Everything the peer sent has been through OpenSSL. Without its close-notify the data may
    // have been cut short: that is an error, not a clean end.
    FinishConnection(FPeerCloseNotify ? 0 : WSAECONNABORTED);
  } else if (FPeerCloseNotify && (FSockEOF || (!unread && FPlainIn.size() == FPlainInPos)) && !FSslBiShutDownFlag &&
             FSslIntShutDown == 0 && AllFlushed()) {
    // The peer ended its side with its close-notify and may keep the connection open until ours
    // comes: once everything decrypted has been taken (or, at its end of stream, offered) and
    // everything queued has left, ours is sent and the connection ends cleanly, as a plain socket's
    // does at the peer's end of stream. (A peer that has ended its stream may still read.)
    SendCloseNotify();
    FinishConnection(0);
  }
}

void TCustomSslWSocket::FinishConnection(WORD Error) {
  const unsigned gen = FSslGen;
  const std::shared_ptr<bool> alive = FAlive;
  if (!FHandshakeFinished && !IsDestroying()) {
    TriggerSslHandshakeDone(1);
    if (!*alive || gen != FSslGen || FHSocket == INVALID_SOCKET) return;
  }
  if (CheckLogOptions(loSslInfo)) DebugLog(loSslInfo, Hex8(this) + " TLS connection ends, error " + IntToStr(Error));
  // An alert OpenSSL wrote tells the peer why: it goes out with the graceful close.
  bool lost = FNetworkError != 0;
  if (!lost && FNBio) {
    char buf[4096];
    int n;
    while ((n = BioRead(FNBio, buf, sizeof buf)) > 0) QueueWire(buf, n);
  }
  FSslEnable = false;
  ResetSSL();
  // The close is told while the socket is still connected, as at a plain peer's end: what the
  // layers above hand out with it (the last partial line) may still be read by ReadLine.
  if (!FCloseInvoked && !IsDestroying() && FState == wsConnected && FHSocket != INVALID_SOCKET) {
    const unsigned connection = FConnectionSerial;
    FCloseInvoked = true;
    TriggerSessionClosed(Error);
    if (!*alive || FConnectionSerial != connection) return;
  }
  TCustomSocksWSocket::InternalClose(!lost, Error);
}

// ---- receiving ----

void TCustomSslWSocket::Do_FD_READ(TMessage& Msg) {
  if (!TlsRunning()) {
    TCustomSocksWSocket::Do_FD_READ(Msg);
    return;
  }
  SslPump(true);
}

void TCustomSslWSocket::Do_FD_WRITE(TMessage& Msg) {
  if (!TlsRunning()) {
    TCustomSocksWSocket::Do_FD_WRITE(Msg);
    return;
  }
  SslPump(true);
}

void TCustomSslWSocket::Do_FD_CLOSE(TMessage& Msg) {
  if (!TlsRunning()) {
    TCustomSocksWSocket::Do_FD_CLOSE(Msg);
    return;
  }
  if (FState == wsConnecting || FHSocket == INVALID_SOCKET) return;
  FCloseCalled = true;
  if (Msg.LParamHi() != 0 && FNetworkError == 0) FNetworkError = Msg.LParamHi();
  SslPump(true);
}

int TCustomSslWSocket::DoRecv(void* Buffer, int BufferSize, int Flags) {
  if (!FPlainCarry.empty() && !TlsRunning()) {
    int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(BufferSize, 0)), FPlainCarry.size()));
    std::memcpy(Buffer, FPlainCarry.data(), static_cast<size_t>(n));
    if (!(Flags & MSG_PEEK)) {
      FPlainCarry.erase(0, static_cast<size_t>(n));
      FConsumed += static_cast<unsigned>(n);
    }
    FReadLineFilled = n >= BufferSize;
    return n;
  }
  if (!TlsRunning()) return TCustomSocksWSocket::DoRecv(Buffer, BufferSize, Flags);
  size_t avail = FPlainIn.size() - FPlainInPos;
  if (avail > 0) {
    if (BufferSize <= 0) return 0;
    int n = static_cast<int>(std::min(avail, static_cast<size_t>(BufferSize)));
    std::memcpy(Buffer, FPlainIn.data() + FPlainInPos, static_cast<size_t>(n));
    if (!(Flags & MSG_PEEK)) {
      FPlainInPos += static_cast<size_t>(n);
      FConsumed += static_cast<unsigned>(n);
      if (FPlainInPos == FPlainIn.size()) {
        FPlainIn.clear();
        FPlainInPos = 0;
        PostSslEvent(sslFdRead);  // there may be more behind it in OpenSSL or the network
      }
    }
    FReadLineFilled = n >= BufferSize;
    return n;
  }
  FReadLineFilled = false;
  if (FNetworkError) {
    WSocket_WSASetLastError(FNetworkError);
    return -1;
  }
  if (FPeerCloseNotify || FState == wsClosed) return 0;
  PostSslEvent(sslFdRead);
  if (FCloseAfterRead) return 0;  // everything was read: the close that waited goes on
  WSocket_WSASetLastError(WSAEWOULDBLOCK);
  return -1;
}

int TCustomSslWSocket::GetRcvdCount() {
  if (!FPlainCarry.empty() && !TlsRunning()) return static_cast<int>(FPlainCarry.size());
  if (!TlsRunning()) return TCustomSocksWSocket::GetRcvdCount();
  return static_cast<int>(FPlainIn.size() - FPlainInPos);
}

// ---- sending ----

// Once our close-notify has gone nothing more can leave over TLS: Send refuses the data, as a
// plain socket's Send refuses it on a connection that cannot carry it, rather than take it and
// drop it unsaid. (Data sent before the close-notify, while a shutdown delivers what was queued,
// still goes ahead of it.)
int TCustomSslWSocket::Send(const void* Data, int Len) {
  if (Len > 0 && TlsRunning() && FSslIntShutDown != 0 && FState == wsConnected) {
    WSocket_WSASetLastError(WSAESHUTDOWN);
    SocketError("Send");
    return -1;
  }
  return TCustomSocksWSocket::Send(Data, Len);
}

void TCustomSslWSocket::PutDataInSendBuffer(const void* Data, int Len) {
  if (!SslLayerOn()) {
    TCustomSocksWSocket::PutDataInSendBuffer(Data, Len);
    return;
  }
  if (Len <= 0 || !Data) return;
  if (FPlainOutPos > 0 && FSslBioWritePendingBytes < 0) {
    FPlainOut.erase(0, FPlainOutPos);
    FPlainOutPos = 0;
  }
  FPlainOut.append(static_cast<const char*>(Data), static_cast<size_t>(Len));
  FSslDataSentPending = true;
  FAllSent = false;
  // Plaintext is traced by its length only, under either trace option.
  if (int mode = TraceMode())
    TraceLine(mode, "PutDataInSslBuffer " + IntToStr(FHSocket) + " len " + IntToStr(Len) + "  [" + TraceNo() + "] ");
}

void TCustomSslWSocket::TryToSend() {
  if (!SslLayerOn()) {
    TCustomSocksWSocket::TryToSend();
    return;
  }
  if (!FSsl) {
    FAllSent = FPlainOut.empty();
    return;
  }
  SslPump(false);
  FAllSent = AllFlushed();
}

void TCustomSslWSocket::TriggerSendData(int BytesSent) {
  // Encrypted bytes leaving the ordinary queue: their plaintext has been reported already.
  if (FSuppressWireSendData) return;
  TCustomSocksWSocket::TriggerSendData(BytesSent);
}

// ---- handshake result and sessions ----

void TCustomSslWSocket::TriggerSslHandshakeDone(WORD ErrCode) {
  if (FHSocket == INVALID_SOCKET) ErrCode = 1;
  FSslState = (ErrCode != 0 || !FSsl) ? sslHandshakeFailed : sslEstablished;
  if (FSslState == sslEstablished) {
    FSslVersion = f_SSL_get_version(FSsl);
    FSslVersNum = f_SSL_version(FSsl);
    if (const SSL_CIPHER* c = f_SSL_get_current_cipher(FSsl)) {
      FSslCipher = f_SSL_CIPHER_get_name(c);
      FSslSecretBits = f_SSL_CIPHER_get_bits(c, &FSslTotalBits);
    }
  }
  X509* peer = FSsl ? f_SSL_get1_peer_certificate(FSsl) : nullptr;
  TX509Base* cert = peer ? FSslCertChain->GetByPX509(peer) : nullptr;
  std::unique_ptr<TX509Base> temp;
  if (!cert) {
    temp.reset(X509Class(nullptr, peer));
    if (peer) temp->SetVerifyResult(static_cast<int>(f_SSL_get_verify_result(FSsl)));
    cert = temp.get();
  }
  if (peer) f_X509_free(peer);
  if (CheckLogOptions(loSslInfo))
    DebugLog(loSslInfo, Hex8(this) + " SslHandshakeDone(" + IntToStr(ErrCode) + ") " + IntToStr(FHSocket) +
                            ". Secure connection with " + FSslVersion + ", cipher " + FSslCipher + ", " +
                            IntToStr(FSslSecretBits) + " secret bits (" + IntToStr(FSslTotalBits) +
                            " total), session reused=" + (SslSessionReused() ? "true" : "false"));
  const unsigned gen = FSslGen;
  const std::shared_ptr<bool> alive = FAlive;
  bool disconnect = false;
  if (OnSslHandshakeDone) OnSslHandshakeDone(this, ErrCode, cert, disconnect);
  if (!*alive || ErrCode != 0 || gen != FSslGen || !TlsRunning()) return;
  if (disconnect)
    Close();
  else if (!FSslInRenegotiation)
    TriggerSslCliNewSession();
}

void TCustomSslWSocket::TriggerSslVerifyPeer(int& Ok, TX509Base* Cert) {
  if (OnSslVerifyPeer) OnSslVerifyPeer(this, Ok, Cert);
}

void TCustomSslWSocket::TriggerSslCliNewSession() {
  if (FSslMode != sslModeClient || !FSsl) return;
  SSL_SESSION* session = FSslState == sslEstablished ? f_SSL_get_session(FSsl) : nullptr;
  FLastCliSession = session;
  if (!OnSslCliNewSession) return;
  std::lock_guard<std::recursive_mutex> lk(SslCritSect);
  // The reference the receiver may keep is taken before the event: a handler that aborts or
  // destroys the socket frees the connection, and with it the session it was handed.
  SSL_SESSION* held = session ? f_SSL_get1_session(FSsl) : nullptr;
  bool inc = false;
  OnSslCliNewSession(this, session, SslSessionReused(), inc);
  if (held && !inc) f_SSL_SESSION_free(held);
}

void TCustomSslWSocket::TriggerSslShutDownComplete(int ErrCode) {
  if (OnSslShutDownComplete) OnSslShutDownComplete(this, FSslBiShutDownFlag, ErrCode);
}

// ---- renegotiation ----

bool TCustomSslWSocket::SslStartRenegotiation() {
  if (!TlsRunning() || FSslState != sslEstablished || f_SSL_version(FSsl) < SSL3_VERSION ||
      f_SSL_renegotiate_pending(FSsl) == 1) {
    if (CheckLogOptions(loSslInfo))
      DebugLog(loSslInfo, Hex8(this) + " ! Cannot start re-negotiation  State " + IntToStr(FSslState));
    return false;
  }
  f_ERR_clear_error();
  if (f_SSL_renegotiate(FSsl) == 0) {
    HandleSslError();
    if (CheckLogOptions(loSslInfo)) DebugLog(loSslInfo, Hex8(this) + " ! SSL_renegotiate() failed");
    return false;
  }
  int r = f_SSL_do_handshake(FSsl);
  FSslBioWritePendingBytes = -1;
  int e = r == 1 ? SSL_ERROR_NONE : f_SSL_get_error(FSsl, r);
  if (e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    if (CheckLogOptions(loSslInfo)) DebugLog(loSslInfo, Hex8(this) + " ! Re-negotiation started ");
    PostSslEvent(sslFdWrite);
    return true;
  }
  HandleSslError();
  if (CheckLogOptions(loSslInfo)) DebugLog(loSslInfo, Hex8(this) + " ! Re-negotiation failed");
  FNetworkError = WSAECONNABORTED;
  FLastError = WSAECONNABORTED;
  PostSslEvent(sslFdClose);
  return false;
}

// ---- closing and shutdown ----

// Queues our close-notify: what OpenSSL writes goes to the network (with Send) and the rest to the
// ordinary queue.
void TCustomSslWSocket::SendCloseNotify(bool Send) {
  if (!FSsl || FSslIntShutDown != 0) return;
  FSslIntShutDown = 1;
  f_ERR_clear_error();
  f_SSL_shutdown(FSsl);
  f_ERR_clear_error();
  if (Send) FlushNetwork();
  char buf[4096];
  int n;
  while (FNBio && (n = BioRead(FNBio, buf, sizeof buf)) > 0) QueueWire(buf, n);
}

// Encrypts all the queued plaintext into the ordinary queue, without network calls or events
// (for a socket that is going away: the queue is then delivered in the background).
void TCustomSslWSocket::EncryptAllQueued() {
  char buf[65536];
  while (FSsl && !FSslFailed && FHandshakeFinished && FPlainOutPos < FPlainOut.size()) {
    bool progress = SslWorkSteps();
    int n;
    while (FNBio && (n = BioRead(FNBio, buf, sizeof buf)) > 0) {
      QueueWire(buf, n);
      progress = true;
    }
    if (!progress) break;
  }
}

void TCustomSslWSocket::Close() {
  if (!FCloseCalled) {
    FCloseCalled = true;
    FSslBiShutDownFlag = false;
  }
  // Decrypted data the application has not read yet is offered first; the close follows.
  if (TlsRunning() && CanStillSend() && FPlainIn.size() > FPlainInPos && FHSocket != INVALID_SOCKET &&
      !FNetworkError && !FSslFailed && FSslIntShutDown == 0 && FEnd != endClose) {
    FCloseAfterRead = true;
    PostSslEvent(sslFdRead);
    return;
  }
  FCloseAfterRead = false;
  TCustomSocksWSocket::Close();
}

void TCustomSslWSocket::InternalClose(bool Shut, WORD Error) {
  const unsigned connection = FConnectionSerial, gen = FSslGen;
  const std::shared_ptr<bool> alive = FAlive;
  CloseTls(Shut, Error);
  if (!*alive) return;  // OnSessionClosed destroyed the socket
  // A handler that connected again from OnSessionClosed has begun a new connection: what TLS held
  // for the one that ended goes now, or the new one would be taken for it.
  if (FConnectionSerial != connection && FSslGen == gen && FSsl) ResetSSL();
}

// A graceful close loses nothing the application queued, as with the plain socket: the queued
// plaintext is encrypted and leaves, then the close-notify, then the connection closes and
// OnSessionClosed reports 0. What the network cannot take at once keeps the socket open until it
// has gone; a peer that resets reports its error, and one that stops reading ends the wait after
// FlushTimeout seconds with a reset and WSAETIMEDOUT. A second Close changes nothing; Abort ends at once.
void TCustomSslWSocket::CloseTls(bool Shut, WORD Error) {
  // (A close the socket core makes after a send failed has reported that failure already: it goes at once.)
  if (Shut && FEnd == endClose && TlsRunning() && FHSocket != INVALID_SOCKET && !FCloseInvoked) return;
  if (Shut && Error == 0 && !FCloseInvoked && StartTlsForQueuedData()) return;
  const bool queued = FPlainOutPos < FPlainOut.size();
  if (TlsRunning() && Shut && FHSocket != INVALID_SOCKET && FNetworkError == 0 && !FSslFailed && !IsDestroying() &&
      !FCloseInvoked && FState == wsConnected &&
      (CanStillSend() || FEnd != endNone || (HandshakeAhead() && queued))) {
    BeginEnd(endClose);
    return;
  }
  TCustomSocksWSocket::InternalClose(Shut, Error);
}

void TCustomSslWSocket::InternalAbort(WORD Error) {
  FSslEnable = false;
  ResetSSL();
  TCustomSocksWSocket::InternalAbort(Error);
}

void TCustomSslWSocket::Shutdown(int How) {
  if (StartTlsForQueuedData(true)) return;
  // A shutdown asked for during the handshake takes effect once it is over (after what was queued,
  // as with Close): cut off before, the handshake fails at the peer.
  const bool waits = CanStillSend() || FEnd != endNone || HandshakeAhead();
  if (FHSocket == INVALID_SOCKET || !TlsRunning() || !waits) {
    TCustomSocksWSocket::Shutdown(How);
    return;
  }
  FShutDownHow = How;
  FSslBiShutDownFlag = false;
  if (FSslIntShutDown != 0 || FEnd != endNone) return;
  FEndHow = How;
  BeginEnd(endShutdown);
}

// Starts a graceful end (or turns a shutdown under way into a close) and takes it as far as the
// network allows now; inside an OpenSSL callback, or while the connection is still being set up
// (a session event asked for it), the work goes on from the message loop.
void TCustomSslWSocket::BeginEnd(int Mode) {
  FEnd = Mode;
  if (EndIsTimed()) ArmCloseTimeout();
  if (FInSslCallback || FInPump || FSslState == sslHandshakeInit) {
    PostSslEvent(sslFdRead);
    return;
  }
  const unsigned gen = FSslGen;
  SslWork();
  FlushNetwork();
  if (gen != FSslGen || !TlsRunning()) return;
  if (FNetworkError || FSslFailed) {
    PostSslEvent(sslFdRead);  // the fault is reported from the message loop
    return;
  }
  const std::shared_ptr<bool> alive = FAlive;
  ContinueEnd();
  if (*alive && gen == FSslGen && TlsRunning() && FEnd != endNone) PostSslEvent(sslFdRead);
}

// Once everything queued has been encrypted: the close-notify (with OnSslShutDownComplete); once
// that has left too: the socket's shutdown, or its close with OnSessionClosed. (A bidirectional
// shutdown goes on from its close-notify as it always does.)
void TCustomSslWSocket::ContinueEnd() {
  if (FEnd == endNone || !FHandshakeFinished || FPlainOutPos < FPlainOut.size() || FSslBioWritePendingBytes >= 0)
    return;
  if (FEnd == endBiShutdown) {
    // From here the peer's close-notify is awaited (what it sends before it is dropped).
    FEnd = endNone;
    FSslBiShutDownFlag = true;
    SendCloseNotify();
    FSslState = sslInShutdown;
    PostSslEvent(sslFdRead);
    return;
  }
  if (FSslIntShutDown == 0) {
    SendCloseNotify();
    FSslIntShutDown = 2;
    FSslState = sslShutdownComplete;
    const unsigned gen = FSslGen;
    const int mode = FEnd;
    const std::shared_ptr<bool> alive = FAlive;
    TriggerSslShutDownComplete(FNetworkError);
    if (!*alive || gen != FSslGen || !TlsRunning() || FHSocket == INVALID_SOCKET || FEnd != mode) return;
  }
  // (Plaintext queued after the close-notify cannot go any more: only the network bytes count.)
  if ((FNBio && BioPending(FNBio) > 0) || !WireQueueEmpty()) return;
  const int mode = FEnd;
  FEnd = endNone;
  NewEnd();
  if (mode == endClose)
    TCustomSocksWSocket::InternalClose(true, 0);
  else
    TCustomSocksWSocket::Shutdown(FEndHow);
}

// The close's time-out runs in the socket's thread and only posts to its window, tagged with the
// close it belongs to; it is cancelled when that close ends (NewEnd), so a socket that closes
// thousands of connections keeps no timer per connection running for FlushTimeout seconds.
void TCustomSslWSocket::ArmCloseTimeout() {
  NewEnd();
  // Timers count in int milliseconds: a longer time-out is clamped to the longest they can wait.
  FCloseTimer = PostMessageAfter(std::clamp(FlushTimeout, 1, std::numeric_limits<int>::max() / 1000) * 1000,
                                 FWindowHandle, WM_SSL_CLOSE_TIMEOUT, FEndSerial, 0);
}

// A graceful end is over, or another begins: the time-out armed for the last one has nothing left to do.
void TCustomSslWSocket::NewEnd() {
  ++FEndSerial;
  CancelDelayedMessage(FCloseTimer);
}

void TCustomSslWSocket::CloseTimedOut(unsigned Serial) {
  if (Serial != FEndSerial || !EndIsTimed() || !TlsRunning()) return;
  if (FEnd == endShutdown) {
    // The handshake the shutdown waits for did not end: it has failed, and the connection ends.
    if (CheckLogOptions(loSslInfo))
      DebugLog(loSslInfo, Hex8(this) + " Shutdown: the handshake did not end in " + IntToStr(FlushTimeout) + " s");
    FinishConnection(WSAETIMEDOUT);
    return;
  }
  if (CheckLogOptions(loSslInfo))
    DebugLog(loSslInfo, Hex8(this) + " Close: the peer took nothing more for " + IntToStr(FlushTimeout) + " s");
  InternalAbort(WSAETIMEDOUT);
}

void TCustomSslWSocket::SslBiShutDownAsync() { PostMessage(FWindowHandle, WM_BI_SSL_SHUTDOWN, 0, 0); }

void TCustomSslWSocket::StartBiShutdown() {
  if (!TlsRunning() || FSslIntShutDown != 0 || FSslState != sslEstablished || FEnd != endNone) return;
  BeginEnd(endBiShutdown);
}

// Both close-notifies have passed: the connection goes on in plain text, starting with whatever
// the peer sent after its close-notify.
void TCustomSslWSocket::FinishBiShutdown() {
  if (FIBio) {
    char buf[4096];
    int n;
    while ((n = BioRead(FIBio, buf, sizeof buf)) > 0) FPlainCarry.append(buf, static_cast<size_t>(n));
  }
  bool eof = FSockEOF;
  FSslIntShutDown = 2;
  FSslState = sslShutdownComplete;
  FSslEnable = false;
  const unsigned connection = FConnectionSerial;
  ResetSSL();
  FSslBiShutDownFlag = true;  // reported as bidirectional
  const std::shared_ptr<bool> alive = FAlive;
  TriggerSslShutDownComplete(0);
  if (!*alive) return;
  FSslBiShutDownFlag = false;
  if (connection != FConnectionSerial || FHSocket == INVALID_SOCKET) return;
  if (!FPlainCarry.empty() || eof)
    PostMessage(FWindowHandle, WM_ASYNCSELECT, AsyncSelectWParam(FHSocket),
                MakeLParam(static_cast<WORD>(eof ? FD_CLOSE : FD_READ), 0));
}
