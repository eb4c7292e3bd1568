// TSyncSmtpCli (blocking requests with a time-out) and TSslSmtpCli (SMTP over TLS, implicit or STARTTLS).
#pragma once

#include "net/WSocket.h"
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

// Posted to the client's window (Handle()) to send QUIT once the current event has returned.
constexpr UINT WM_SMTP_QUIT_DELAYED = WM_USER + 3;

class TSslSmtpCli : public TSyncSmtpCli {
public:
  explicit TSslSmtpCli(TComponent* Owner);
  ~TSslSmtpCli() override;

  TSmtpSslType SslType = smtpTlsNone;
  bool StartTlsOffered() const { return FStartTlsOffered; }

  // Fired after each TLS handshake; setting Disconnect refuses the connection.
  TSslHandshakeDoneEvent OnSslHandshakeDone;

  // Held by the TLS socket.
  TSslContext* SslContext() { return SslSock()->SslContext(); }
  void SetSslContext(TSslContext* Value) { SslSock()->SetSslContext(Value); }
  // Names the server's certificate must carry; when empty, Host is checked.
  TStrings* SslAcceptableHosts() { return SslSock()->SslAcceptableHosts(); }
  void SetSslAcceptableHosts(const TStrings& Value);
  TSslVerifyPeerEvent OnSslVerifyPeer() { return SslSock()->OnSslVerifyPeer; }
  void SetOnSslVerifyPeer(TSslVerifyPeerEvent Value) { SslSock()->OnSslVerifyPeer = std::move(Value); }
  TSslCliGetSession OnSslCliGetSession() { return SslSock()->OnSslCliGetSession; }
  void SetOnSslCliGetSession(TSslCliGetSession Value) { SslSock()->OnSslCliGetSession = std::move(Value); }
  TSslCliNewSession OnSslCliNewSession() { return SslSock()->OnSslCliNewSession; }
  void SetOnSslCliNewSession(TSslCliNewSession Value) { SslSock()->OnSslCliNewSession = std::move(Value); }
  TSslCliCertRequest OnSslCliCertRequest() { return SslSock()->OnSslCliCertRequest; }
  void SetOnSslCliCertRequest(TSslCliCertRequest Value) { SslSock()->OnSslCliCertRequest = std::move(Value); }
  TSslWSocket* SslSock() { return static_cast<TSslWSocket*>(Sock()); }

  void Connect() override;
  void Ehlo() override;
  void Open() override;
  void Abort() override;
  // The STARTTLS request.
  void StartTls();

protected:
  TCustomWSocket* CreateSocket() override;
  void TriggerResponse(const AnsiString& Msg) override;
  void StartTlsStep() override;
  void WSocketSessionConnected(TObject* Sender, WORD Error) override;
  void WndProc(TMessage& Msg) override;
  void TlsNext();
  // Starts the handshake on the connected socket; false (request ended) when it cannot start.
  bool BeginHandshake(const AnsiString& FailPrefix);
  void TransferSslHandshakeDone(TObject* Sender, WORD ErrCode, TX509Base* PeerCert, bool& Disconnect);
  // Ends the running request with 500 after a TLS failure, dropping the connection.
  void FailTls(const AnsiString& Text);

  bool FStartTlsOffered = false;
  bool FHandshaking = false;
  bool FHostsFromHost = false;  // the checked name was taken from Host for this connection
};
