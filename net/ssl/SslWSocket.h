// TCustomSslWSocket: the TLS layer of the socket class chain (OpenSSL over a memory BIO pair).
#pragma once

#include "net/WSocketSocks.h"
#include "net/ssl/SslContext.h"

#include <string>

enum TSslMode { sslModeClient, sslModeServer };
enum TSslState {
  sslNone, sslHandshakeInit, sslHandshakeStarted, sslHandshakeFailed, sslEstablished, sslInShutdown, sslShutdownComplete
};
enum TSslEvent { sslFdRead, sslFdWrite, sslFdClose };

// Messages of the socket's hidden window that belong to the TLS layer.
constexpr UINT WM_TRIGGER_DATASENT = WM_USER + 15;
constexpr UINT WM_SSL_ASYNCSELECT = WM_USER + 21;
constexpr UINT WM_RESET_SSL = WM_USER + 22;
constexpr UINT WM_BI_SSL_SHUTDOWN = WM_USER + 23;
constexpr UINT WM_TRIGGER_SSL_SHUTDOWN_COMPLETED = WM_USER + 24;
// A graceful close, or a shutdown waiting for the handshake, waited FlushTimeout seconds.
constexpr UINT WM_SSL_CLOSE_TIMEOUT = WM_USER + 25;

using TSslVerifyPeerEvent = std::function<void(TObject* Sender, int& Ok, TX509Base* Cert)>;
using TSslHandshakeDoneEvent =
    std::function<void(TObject* Sender, WORD ErrCode, TX509Base* PeerCert, bool& Disconnect)>;
using TSslCliGetSession = std::function<void(TObject* Sender, void*& SslSession, bool& FreeSession)>;
using TSslCliNewSession = std::function<void(TObject* Sender, void* SslSession, bool WasReused, bool& IncRefCount)>;
using TSslSvrNewSession =
    std::function<void(TObject* Sender, void* SslSession, void* SessId, int Idlen, bool& AddToInternalCache)>;
using TSslSvrGetSession =
    std::function<void(TObject* Sender, void*& SslSession, void* SessId, int Idlen, bool& IncRefCount)>;
using TSslSetSessionIDContext = std::function<void(TObject* Sender, AnsiString& SessionIDContext)>;
using TSslCliCertRequest = std::function<void(TObject* Sender, TX509Base*& Cert)>;
using TSslShutDownComplete = std::function<void(TObject* Sender, bool Bidirectional, int ErrCode)>;

class TCustomSslWSocket : public TCustomSocksWSocket {
public:
  explicit TCustomSslWSocket(TComponent* Owner);
  ~TCustomSslWSocket() override;

  // ---- properties ----
  TSslContext* SslContext() const { return FSslContext; }
  void SetSslContext(TSslContext* Value);
  bool SslEnable() const { return FSslEnable; }
  void SetSslEnable(bool Value) { FSslEnable = Value; }
  TSslMode SslMode() const { return FSslMode; }
  void SetSslMode(TSslMode Value) { FSslMode = Value; }
  // Host names the peer's certificate is checked against (the connected address when empty).
  TStrings* SslAcceptableHosts() const { return FSslAcceptableHosts.get(); }
  void SetSslAcceptableHosts(TStrings* Value);
  void SetAcceptableHostsList(const AnsiString& Text);
  TSslState SslState() const { return FSslState; }
  AnsiString SslVersion() const { return FSslVersion; }
  AnsiString SslCipher() const { return FSslCipher; }
  int SslTotalBits() const { return FSslTotalBits; }
  int SslSecretBits() const { return FSslSecretBits; }
  int SslVersNum() const { return FSslVersNum; }
  bool SslInRenegotiation() const { return FSslInRenegotiation; }
  TX509List* SslCertChain() const { return FSslCertChain.get(); }
  unsigned long LastSslError() const { return FLastSslError; }
  int SslVerifyResult() const { return FSslVerifyResult; }
  bool SslSessionReused();
  bool SslRenegotiatePending();
  // The OpenSSL connection while TLS runs (nil otherwise).
  SSL* Ssl() const { return FSsl; }
  // Makes the certificate objects the socket hands out (TX509Base by default).
  TX509Class X509Class;

  // ---- events ----
  TSslVerifyPeerEvent OnSslVerifyPeer;
  TSslHandshakeDoneEvent OnSslHandshakeDone;
  TSslCliGetSession OnSslCliGetSession;
  TSslCliNewSession OnSslCliNewSession;
  TSslSvrNewSession OnSslSvrNewSession;
  TSslSvrGetSession OnSslSvrGetSession;
  TSslSetSessionIDContext OnSslSetSessionIDContext;
  TSslCliCertRequest OnSslCliCertRequest;
  TSslShutDownComplete OnSslShutDownComplete;

  // ---- operations ----
  void StartSslHandshake();
  void AcceptSslHandshake();
  bool SslStartRenegotiation();
  void SslBiShutDownAsync();
  void ResetSslDelayed();
  int Send(const void* Data, int Len) override;
  void Close() override;
  void Dup(TSocket NewHSocket) override;
  void Shutdown(int How) override;
  void PutDataInSendBuffer(const void* Data, int Len) override;
  void ThreadAttach() override;
  void WndProc(TMessage& Msg) override;

  friend int SslVerifyCallback(int Ok, X509_STORE_CTX* StoreCtx);
  friend int SslNewSessionCallback(SSL* Ssl, SSL_SESSION* Session);
  friend SSL_SESSION* SslGetSessionCallback(SSL* Ssl, const unsigned char* Id, int Len, int* Copy);
  friend int SslClientCertCallback(SSL* Ssl, X509** X509Out, EVP_PKEY** PKeyOut);
  friend void SslInfoCallback(const SSL* Ssl, int Where, int Ret);
  friend struct TSslCallbackScope;

protected:
  void TryToSend() override;
  bool CanSendStraight() const override { return !SslLayerOn() && TCustomSocksWSocket::CanSendStraight(); }
  void AssignDefaultValue() override;
  void InternalClose(bool Shut, WORD Error) override;
  void InternalAbort(WORD Error) override;
  int GetRcvdCount() override;
  void TriggerSessionConnected(WORD Error) override;
  void TriggerSendData(int BytesSent) override;
  int DoRecv(void* Buffer, int BufferSize, int Flags) override;
  void Do_FD_READ(TMessage& Msg) override;
  void Do_FD_WRITE(TMessage& Msg) override;
  void Do_FD_CLOSE(TMessage& Msg) override;

  virtual void TriggerSslHandshakeDone(WORD ErrCode);
  virtual void TriggerSslVerifyPeer(int& Ok, TX509Base* Cert);
  virtual void TriggerSslCliNewSession();
  virtual void TriggerSslShutDownComplete(int ErrCode);
  [[noreturn]] void RaiseLastOpenSslError(const AnsiString& CustomMsg);

  void InitSSLConnection(bool ClientMode);
  // TLS begins on the connection: what a layer above holds of the bytes received so far came in
  // clear, and goes (the line layer keeps the line being handed out).
  virtual void DropPlainReceived() {}
  void ResetSSL();
  void HandleSslError();

private:
  bool SslLayerOn() const;
  bool TlsRunning() const { return FSslEnable && FSsl; }
  // Our direction is open: the connection is established and our close-notify has not gone (the
  // peer's may have come: what we still send, then ours, goes before the end).
  bool CanStillSend() const {
    return FSslState == sslEstablished || (FSslState == sslInShutdown && FSslIntShutDown == 0);
  }
  // The handshake has not ended yet: it is being set up (the session events run) or under way.
  bool HandshakeAhead() const { return FSslState == sslHandshakeInit || FSslState == sslHandshakeStarted; }
  bool PostSslEvent(TSslEvent Event);
  void StartByMode(bool FromDup);
  bool StartTlsForQueuedData(bool Always = false);
  void BeginTls(bool ClientMode);
  // Moves bytes: socket -> OpenSSL -> plaintext, plaintext -> OpenSSL -> socket; then, with
  // Deliver, fires what became due. Never fires events with Deliver false.
  void SslPump(bool Deliver);
  bool ReadSocket();
  bool SslWork();
  bool SslWorkSteps();
  bool FlushNetwork();
  bool WireQueueEmpty() const;
  bool AllFlushed();
  void DeliverEvents(unsigned Gen);
  void SendCloseNotify(bool Send = true);
  void EncryptAllQueued();
  void BeginEnd(int Mode);
  void ContinueEnd();
  // The end under way waits on the peer with a time-out: a close, and a shutdown whose handshake
  // has not ended (a peer that never answers it would otherwise hold the shutdown for ever).
  bool EndIsTimed() const { return FEnd == endClose || (FEnd == endShutdown && !FHandshakeFinished); }
  void ArmCloseTimeout();
  void NewEnd();
  void CloseTimedOut(unsigned Serial);
  void CloseTls(bool Shut, WORD Error);
  void FinishConnection(WORD Error);
  void FinishBiShutdown();
  void StartBiShutdown();
  void SetCheckedHosts();
  bool CarriesALeafHost(X509* Cert) const;
  int VerifyPeer(int Ok, X509_STORE_CTX* StoreCtx);
  // The per-call trace: 0 off, 1 calls and results (loSslInfo), 2 with the network half's bytes
  // (loSslDump alone). The calls below write one line each while it is on.
  int TraceMode();
  void TraceLine(int Mode, const AnsiString& Line);
  void TraceResult(int Mode, const AnsiString& Call, int Result);
  void TraceBioIo(int Mode, const char* Call, BIO* Bio, const void* Buf, int Len, int Result);
  const char* BioName(const BIO* Bio) const;
  int BioRead(BIO* Bio, void* Buf, int Len);
  int BioWrite(BIO* Bio, const void* Buf, int Len);
  size_t BioPending(BIO* Bio);
  size_t BioWriteGuarantee(BIO* Bio);
  int SocketRecv(void* Buf, int Len);
  int WireSend(const void* Buf, int Len);
  void QueueWire(const void* Buf, int Len);
  int SslRead(void* Buf, int Len);
  int SslWrite(const void* Buf, int Len);

  TSslContext* FSslContext = nullptr;
  std::unique_ptr<TX509List> FSslCertChain;
  std::unique_ptr<TStringList> FSslAcceptableHosts;
  std::vector<AnsiString> FLeafHosts;  // a list OpenSSL cannot check itself: any one of them
  bool FLeafHostsChecked = false;
  TSslMode FSslMode = sslModeClient;
  bool FSslEnable = false;
  TSslState FSslState = sslNone;
  SSL* FSsl = nullptr;
  BIO* FIBio = nullptr;  // OpenSSL's half of the pair (owned by FSsl once set)
  BIO* FNBio = nullptr;  // the network half
  std::string FPlainOut;  // plaintext waiting for OpenSSL
  size_t FPlainOutPos = 0;
  std::string FPlainIn;  // decrypted bytes not yet received by the application
  size_t FPlainInPos = 0;
  std::string FPlainCarry;  // plain bytes that followed the peer's close-notify
  int FSslBioWritePendingBytes = -1;
  bool FSslDataSentPending = false;
  bool FCloseCalled = false;
  bool FCloseAfterRead = false;  // Close waits until the decrypted data has been read
  unsigned FPendingSslEvents = 0;
  int FSslIntShutDown = 0;
  int FShutDownHow = 1;
  // A graceful end under way: what the application queued is encrypted and leaves, then the
  // close-notify, then the socket's shutdown (FEndHow) or its close (or, bidirectional, the
  // wait for the peer's close-notify).
  enum { endNone, endShutdown, endClose, endBiShutdown };
  int FEnd = endNone;
  int FEndHow = 1;
  unsigned FEndSerial = 0;  // tags the close's time-out with the close it belongs to
  TDelayedMessage FCloseTimer = 0;  // that time-out, while armed
  bool FSslBiShutDownFlag = false;
  unsigned long FLastSslError = 0;
  bool FSslInRenegotiation = false;
  int FNetworkError = 0;
  bool FSslInitialized = false;
  bool FInHandshake = false;
  bool FHandshakeDone = false;       // due to be reported
  bool FHandshakeFinished = false;   // the first handshake completed
  bool FSslFailed = false;           // OpenSSL reported a fatal error
  bool FSockEOF = false;             // the peer closed its side of the socket
  bool FPeerCloseNotify = false;     // the peer's close-notify arrived
  bool FInSslCallback = false;
  bool FResetDeferred = false;  // asked for inside an OpenSSL callback: done once OpenSSL returns
  bool FInPump = false;
  bool FSockDrained = false;  // the socket had nothing more during this pump
  bool FPumpAgain = false;
  bool FSuppressWireSendData = false;
  long long FPlainSentDue = 0;  // plaintext taken by OpenSSL, not yet reported by OnSendData
  unsigned FSslGen = 0;         // changes with each new or reset TLS connection
  void* FLastCliSession = nullptr;
  int FSslVersNum = 0;
  int FSslVerifyResult = 0;
  AnsiString FSslVersion = "Unknown", FSslCipher = "Unknown";
  int FSslTotalBits = 0, FSslSecretBits = 0;
};
