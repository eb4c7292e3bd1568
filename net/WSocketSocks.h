// TCustomSocksWSocket: the SOCKS 4, 4A and 5 layer of the socket chain, with its request builders and parser.
#pragma once

#include "net/WSocketCore.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum TSocksState { socksData, socksNegociateMethods, socksAuthenticate, socksConnect };
enum TSocksAuthentication { socksNoAuthentication, socksAuthenticateUsercode };
enum TSocksAuthState { socksAuthStart, socksAuthSuccess, socksAuthFailure, socksAuthNotRequired };

using TSocksErrorEvent = std::function<void(TObject* Sender, int Error, const AnsiString& Msg)>;
using TSocksAuthStateEvent = std::function<void(TObject* Sender, TSocksAuthState AuthState)>;

// The error numbers the layer reports (with the WinSock ones of the connection itself).
constexpr int socksLogicError = 20001;
constexpr int socksVersionError = 20002;
constexpr int socksAuthMethodError = 20003;
constexpr int socksGeneralFailure = 20004;
constexpr int socksConnectionNotAllowed = 20005;
constexpr int socksNetworkUnreachable = 20006;
constexpr int socksHostUnreachable = 20007;
constexpr int socksConnectionRefused = 20008;
constexpr int socksTtlExpired = 20009;
constexpr int socksUnknownCommand = 20010;
constexpr int socksUnknownAddressType = 20011;
constexpr int socksUnassignedError = 20012;
constexpr int socksInternalError = 20013;
constexpr int socksRequestTooLong = 20014;
constexpr int socksAuthenticationFailed = 20015;
constexpr int socksRejectedOrFailed = 20016;
constexpr int socksHostResolutionFailed = 20017;

// Posted to the socket's own window when the negotiation has taken too long.
constexpr UINT WM_SOCKS_TIMEOUT = WM_USER + 40;
// Posted when the proxy's grant came with bytes behind it: a wait inside OnSessionConnected hears of
// them, since the network will not announce them again.
constexpr UINT WM_SOCKS_PENDING = WM_USER + 41;

// ---- the wire format, as pure functions of their inputs ----

// The reply the layer is waiting for.
enum class TSocksReplyKind { Methods, Authenticate, Connect4, Connect5 };

// What the bytes received so far make of a reply.
struct TSocksReply {
  enum TStatus { NeedMore, Done, Failed };
  TStatus Status = NeedMore;
  int Length = 0;       // Done: the bytes the reply takes (anything behind it is not part of it)
  int Error = 0;        // Failed: the error number and its text
  AnsiString Msg;
  uint8_t Method = 0;   // Methods: the method the proxy chose
  AnsiString BoundAddr; // Connect5: the address the proxy reports (dotted, name or IPv6 text)
  AnsiString BoundPort; // Connect5: its port in decimal
};

// Looks at the Len bytes of a reply received so far, and never past them.
TSocksReply SocksParseReply(TSocksReplyKind Kind, const uint8_t* Data, size_t Len);

// The request builders; each returns false with a message and builds nothing when a field does not
// fit the protocol (more than 255 bytes, or a NUL where the protocol ends the field with one).
std::string SocksGreeting(bool OfferUsercode);
bool SocksConnect4Request(bool Level4A, uint16_t Port, uint32_t AddrNetOrder, const AnsiString& Usercode,
                          const AnsiString& Host, std::string& Out, AnsiString& Msg);
bool SocksAuthRequest(const AnsiString& Usercode, const AnsiString& Password, std::string& Out, AnsiString& Msg);
bool SocksConnect5Request(const AnsiString& Host, uint16_t Port, std::string& Out, AnsiString& Msg);
// Checks the fields one negotiation will send; an empty text when they fit.
AnsiString SocksCheckRequestFields(const AnsiString& Level, TSocksAuthentication Auth, const AnsiString& Usercode,
                                   const AnsiString& Password, const AnsiString& Host);

// ---- the layer ----

class TCustomSocksWSocket : public TCustomWSocket {
public:
  explicit TCustomSocksWSocket(TComponent* Owner);
  ~TCustomSocksWSocket() override;

  // ---- properties ----
  AnsiString SocksServer() const { return FSocksServer; }
  virtual void SetSocksServer(const AnsiString& Value);
  AnsiString SocksPort() const { return FSocksPort; }
  virtual void SetSocksPort(const AnsiString& Value);
  AnsiString SocksLevel() const { return FSocksLevel; }
  void SetSocksLevel(const AnsiString& Value);
  AnsiString SocksUsercode() const { return FSocksUsercode; }
  void SetSocksUsercode(const AnsiString& Value) { FSocksUsercode = Value; }
  AnsiString SocksPassword() const { return FSocksPassword; }
  void SetSocksPassword(const AnsiString& Value) { FSocksPassword = Value; }
  TSocksAuthentication SocksAuthentication() const { return FSocksAuthentication; }
  void SetSocksAuthentication(TSocksAuthentication Value) { FSocksAuthentication = Value; }
  // How long a connect through a proxy may take until the proxy has granted it, in milliseconds
  // (0: no limit). Kept across closes, like the user code.
  int SocksTimeout() const { return FSocksTimeout; }
  void SetSocksTimeout(int Value) { FSocksTimeout = Value < 0 ? 0 : Value; }
  // The negotiation's state: socksData when no negotiation runs (the layer is transparent).
  TSocksState SocksState() const { return FSocksState; }
  // The address and port a version 5 proxy reported for the connection.
  AnsiString BoundAddr() const { return FBoundAddr; }
  AnsiString BoundPort() const { return FBoundPort; }

  // ---- events (OnSocksConnected is the base's) ----
  TSocksErrorEvent OnSocksError;
  TSocksAuthStateEvent OnSocksAuthState;

  void Connect() override;
  void Listen() override;
  void WndProc(TMessage& Msg) override;
  int Send(const void* Data, int Len) override;
  void PutDataInSendBuffer(const void* Data, int Len) override;

protected:
  virtual void TriggerSocksConnected(WORD Error);
  virtual void TriggerSocksError(int Error, const AnsiString& Msg);
  void TriggerSocksAuthState(TSocksAuthState AuthState);

  void AssignDefaultValue() override;
  int GetRcvdCount() override;
  bool TriggerDataAvailable(WORD Error) override;
  void TriggerSessionConnectedSpecial(WORD Error) override;
  void TriggerSessionClosed(WORD Error) override;
  void TriggerDataSent(WORD Error) override;
  int DoRecv(void* Buffer, int BufferSize, int Flags) override;

private:
  void ResetSocksDefaults();
  // Forgets what was kept for one connection: the bytes behind the grant, the bytes held for it.
  void DropConnectionData();
  // SocksServer and SocksPort: changed only while closed; the trimmed value, assigned when not empty.
  void SetProxyText(AnsiString& Field, bool& Assigned, const AnsiString& Value, const char* What);
  bool Level4() const { return !FSocksLevel.IsEmpty() && FSocksLevel[1] == '4'; }
  // Sends the next request; false when the negotiation ended instead.
  bool SocksSend(const std::string& Bytes, const char* What);
  bool SendConnectRequest();
  bool SendAuthRequest();
  // A failed negotiation: OnSocksError, OnSessionConnected with the error, and the close.
  void SocksFail(int Error, const AnsiString& Msg);
  // The negotiation's step for the bytes received so far.
  void SocksStep();
  void SocksGranted();
  // Offers the bytes that came behind the proxy's reply to the data handler while it takes some.
  void DeliverPending();
  // Keeps the application's data while the proxy negotiates (the layer's own requests go through);
  // false when the data is not for holding.
  bool HeldForProxy(const void* Data, int Len);
  void ArmTimeout();
  void DisarmTimeout();

  TSocksState FSocksState = socksData;
  AnsiString FSocksServer, FSocksLevel = "5", FSocksPort;
  bool FSocksPortAssigned = false, FSocksServerAssigned = false;
  AnsiString FSocksUsercode, FSocksPassword;
  TSocksAuthentication FSocksAuthentication = socksNoAuthentication;
  uint8_t FSocksAuthOffered = 0;  // the method offered in the version 5 greeting
  AnsiString FBoundAddr, FBoundPort;
  // Large enough for the longest version 5 reply (262 bytes) and what may come in the same read.
  static constexpr int kReplyBufSize = 512;
  uint8_t FRcvBuf[kReplyBufSize] = {};
  int FRcvCnt = 0;
  int FSocksPendingCount = 0;  // bytes that came behind the proxy's reply, not yet read
  int FSocksPendingPos = 0;
  std::string FSocksHeld;  // what the application sent before the proxy granted the connection
  bool FSocksSending = false;  // the layer queues a request of its own
  uint16_t FSocksDestPort = 0;
  int FSocksTimeout = 30000;
  unsigned FSocksTimerSerial = 0;  // tells the armed time-out from earlier ones
  TDelayedMessage FSocksTimer = 0;  // the armed time-out
};
