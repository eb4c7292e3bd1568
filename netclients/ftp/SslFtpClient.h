// TSslFtpClient: the FTP client with TLS on the control and data connections (AUTH, PBSZ/PROT, CCC).
#pragma once

#include "netclients/ftp/BlockingClient.h"

class TSslFtpClient : public TFtpClient {
public:
  explicit TSslFtpClient(TComponent* Owner);
  ~TSslFtpClient() override;

  // ---- published properties ----
  void SetSslType(TFtpCliSslType t) override;
  // The level PROT asks for: "P" (private, the default) or "C" (clear).
  AnsiString ProtLevel() const { return FProtLevel; }
  virtual void SetProtLevel(const AnsiString& Value);
  int PBSZSize = 0;
  TSslContext* SslContext() const { return FControlSocket->SslContext(); }
  void SetSslContext(TSslContext* Value) { FControlSocket->SetSslContext(Value); }
  // Names the server's certificate must carry; empty: the host name connected to.
  TStrings* SslAcceptableHosts() const { return FControlSocket ? FControlSocket->SslAcceptableHosts() : nullptr; }
  void SetAcceptableHostsList(const AnsiString& Text);

  TSslVerifyPeerEvent OnSslVerifyPeer;
  TSslCliGetSession OnSslCliGetSession;
  TSslCliNewSession OnSslCliNewSession;
  TSslHandshakeDoneEvent OnSslHandshakeDone;
  TSslCliCertRequest OnSslCliCertRequest;

  // ---- public properties ----
  AnsiString SentProtLevel() const { return FSentProtLevel; }
  bool DataProtected() const { return FDataProtected; }
  bool Renegotiating() const { return FRenegotiating; }

  // ---- requests ----
  void OpenAsync() override;
  void AuthAsync() override;
  void ProtAsync() override;
  void PbszAsync() override;
  void CccAsync() override;
  void AbortAsync() override;
  void PortAsync() override;

protected:
  virtual void ControlSocketSslShutDownComplete(TObject* Sender, bool Bidirectional, int ErrCode);
  virtual void TransferSslHandshakeDone(TObject* Sender, WORD ErrCode, TX509Base* PeerCert, bool& Disconnect);
  virtual void TransferSslVerifyPeer(TObject* Sender, int& Ok, TX509Base* Cert);
  virtual void TransferSslCliGetSession(TObject* Sender, void*& SslSession, bool& FreeSession);
  virtual void TransferSslCliNewSession(TObject* Sender, void* SslSession, bool WasReused, bool& IncRefCount);
  virtual void TransferSslCliCertRequest(TObject* Sender, TX509Base*& Cert);

  void ControlSocketSessionConnected(TObject* Sender, WORD ErrCode) override;
  void DataSocketPutAppendInit(const AnsiString& APort, const AnsiString& AAddr) override;
  void DataSocketGetInit(const AnsiString& APort, const AnsiString& AAddr) override;
  void AddHighLevelSteps(TFtpFctSet& Fcts) override;

private:
  void BindTlsEvents(TWSocket* Socket);
  // Starts TLS as a client on the control connection (after AUTH, or at once when implicit).
  void StartControlTls();
  // Switches the data socket's TLS by DataProtected for the next data connection (an accepted
  // active-mode connection starts its handshake as a client as soon as it is taken).
  void PrepareDataTls();
  void AuthDone();
  void PbszDone();
  void ProtDone();
  void CccDone();
  void EndWithError(int Code, const AnsiString& Line);
  void ForgetControlSession();

  AnsiString FProtLevel = "P";
  AnsiString FSentProtLevel;
  bool FDataProtected = false;
  bool FRenegotiating = false;
  bool FPbszDone = false;           // PBSZ accepted on this connection
  bool FControlTls = false;         // TLS has been set up on this control connection
  bool FAuthHandshake = false;      // the handshake after AUTH is running: it ends the request
  bool FCccPending = false;         // the bidirectional shutdown after CCC is running
  bool FHostsFromName = false;      // the checked names were filled from HostName, not by the application
  SSL_SESSION* FControlSession = nullptr;  // the control connection's latest session, reused by data connections
};
