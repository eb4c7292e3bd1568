// TCustomWSocket: the event-driven socket component's base, its states, events and send queue.
#pragma once

#include <sys/uio.h>

#include "net/NetLogger.h"
#include "net/WSockBuf.h"
#include "net/WSocketErrors.h"
#include "net/WSocketResolve.h"
#include "net/WinsockLoader.h"
#include "platform/Classes.h"
#include "platform/Messages.h"
#include "platform/SocketNotify.h"

#include <deque>
#include <functional>
#include <memory>
#include <netinet/in.h>

enum TSocketState {
  wsInvalidState, wsOpened, wsBound, wsConnecting, wsSocksConnected, wsConnected, wsAccepting, wsListening, wsClosed
};
enum TSocketSendFlags { wsSendNormal, wsSendUrgent };
enum TSocketLingerOnOff { wsLingerOff, wsLingerOn, wsLingerNoSet };
enum TSocketKeepAliveOnOff { wsKeepAliveOff, wsKeepAliveOnCustom, wsKeepAliveOnSystem };
enum TWSocketOption { wsoNoReceiveLoop, wsoTcpNoDelay, wsoSIO_RCVALL };

class TWSocketOptions {
public:
  constexpr TWSocketOptions() = default;
  constexpr TWSocketOptions(std::initializer_list<TWSocketOption> l) {
    for (auto o : l) bits_ |= 1u << o;
  }
  constexpr bool Contains(TWSocketOption o) const { return bits_ & (1u << o); }
  TWSocketOptions& operator<<(TWSocketOption o) { bits_ |= 1u << o; return *this; }
  TWSocketOptions& operator>>(TWSocketOption o) { bits_ &= ~(1u << o); return *this; }
  bool operator==(const TWSocketOptions&) const = default;

private:
  unsigned bits_ = 0;
};

// Messages of the socket's hidden window.
constexpr UINT WM_ASYNCSELECT = WM_USER + 1;
constexpr UINT WM_ASYNCGETHOSTBYNAME = WM_USER + 2;
constexpr UINT WM_ASYNCGETHOSTBYADDR = WM_USER + 3;
constexpr UINT WM_CLOSE_DELAYED = WM_USER + 4;
constexpr UINT WM_WSOCKET_RELEASE = WM_USER + 5;
constexpr UINT WM_BULK_READ_TICK = WM_USER + 6;  // a bulk receive's check that data still flows
constexpr UINT WM_TRIGGER_DATA_AVAILABLE = WM_USER + 20;  // line mode re-delivery

class TCustomWSocket;
using TDataAvailable = std::function<void(TObject* Sender, WORD ErrCode)>;
using TDataSent = std::function<void(TObject* Sender, WORD ErrCode)>;
using TSessionClosed = std::function<void(TObject* Sender, WORD ErrCode)>;
using TSessionAvailable = std::function<void(TObject* Sender, WORD ErrCode)>;
using TSessionConnected = std::function<void(TObject* Sender, WORD ErrCode)>;
using TDnsLookupDone = std::function<void(TObject* Sender, WORD ErrCode)>;
using TSendData = std::function<void(TObject* Sender, int BytesSent)>;
using TChangeState = std::function<void(TObject* Sender, TSocketState OldState, TSocketState NewState)>;
using TBgExceptionEvent = std::function<void(TObject* Sender, Exception& E, bool& CanClose)>;

// The lock that guards the send queues of all sockets (re-entrant).
TCriticalSection& WSocketSendQueueLock();

class TCustomWSocket : public TComponent {
public:
  explicit TCustomWSocket(TComponent* Owner);
  ~TCustomWSocket() override;

  // ---- properties ----
  TNetLogger* NetLogger() const { return FNetLogger; }
  virtual void SetNetLogger(TNetLogger* Value);
  AnsiString Addr() const { return FAddrStr; }
  void SetAddr(const AnsiString& Value);
  AnsiString Port() const { return FPortStr; }
  void SetPort(const AnsiString& Value);
  AnsiString Proto() const { return FProtoStr; }
  void SetProto(const AnsiString& Value);
  AnsiString LocalAddr() const { return FLocalAddr; }
  void SetLocalAddr(const AnsiString& Value);
  AnsiString LocalPort() const { return FLocalPortStr; }
  void SetLocalPort(const AnsiString& Value);
  AnsiString PeerAddr() { return GetPeerAddr(); }
  AnsiString PeerPort() { return GetPeerPort(); }
  AnsiString DnsResult() const { return FDnsResult; }
  TStrings* DnsResultList() const { return FDnsResultList.get(); }
  TSocketState State() const { return FState; }
  int64_t ReadCount() const { return FReadCount; }
  int RcvdCount() { return GetRcvdCount(); }
  int LastError() const { return FLastError; }
  void SetLastError(int v) { FLastError = v; }
  TSocket HSocket() const { return FHSocket; }
  HWND Handle() const { return FWindowHandle; }
  bool AllSent() const { return FAllSent; }
  bool Paused() const { return FPaused; }
  bool Terminated() const { return FTerminated; }
  uint8_t ReqVerLow() const { return GReqVerLow; }
  void SetReqVerLow(uint8_t v);
  uint8_t ReqVerHigh() const { return GReqVerHigh; }
  void SetReqVerHigh(uint8_t v);
  TSocketSendFlags SendFlags() const;
  void SetSendFlags(TSocketSendFlags v);
  TSocketLingerOnOff LingerOnOff = wsLingerOff;
  int LingerTimeout = 0;
  TSocketKeepAliveOnOff KeepAliveOnOff = wsKeepAliveOnSystem;
  int KeepAliveTime = 30000;
  int KeepAliveInterval = 1000;
  bool MultiThreaded = false;
  bool MultiCast = false;
  AnsiString MultiCastAddrStr;
  int MultiCastIpTTL = 1;
  bool ReuseAddr = false;
  TWSocketOptions ComponentOptions;
  int ListenBacklog = 5;
  int FlushTimeout = 60;
  // The size of the send queue's blocks (1460 bytes by default); used for blocks made later.
  int SendBlockSize() const { return FBufSize; }
  void SetSendBlockSize(int v) { FBufSize = v > 0 ? v : 1460; }
  // The bytes queued and not yet taken by the network.
  int64_t BufferedByteCount() const { return FBufferedByteCount; }
  int SendBlockCount() const;

  // ---- events ----
  TDataAvailable OnDataAvailable;
  TDataSent OnDataSent;
  TSendData OnSendData;
  TSessionClosed OnSessionClosed;
  TSessionAvailable OnSessionAvailable;
  TSessionConnected OnSessionConnected;
  TSessionConnected OnSocksConnected;
  TChangeState OnChangeState;
  TDnsLookupDone OnDnsLookupDone;
  TNotifyEvent OnError;
  TBgExceptionEvent OnBgException;

  // ---- operations ----
  virtual void Connect();
  virtual void Close();
  virtual void CloseDelayed();
  virtual void Release();
  virtual void Abort();
  virtual void Flush();
  virtual void WaitForClose();
  virtual void Listen();
  virtual TSocket Accept();
  virtual int Receive(void* Buffer, int BufferSize);
  virtual AnsiString ReceiveStr();
  virtual int ReceiveFrom(void* Buffer, int BufferSize, sockaddr_in& From, int& FromLen);
  int PeekData(void* Buffer, int BufferSize);
  virtual int Send(const void* Data, int Len);
  virtual int SendTo(const sockaddr_in& Dest, int DestLen, const void* Data, int Len);
  virtual int SendStr(const AnsiString& Str);
  int SendText(const AnsiString& Str) { return SendStr(Str); }
  virtual void DnsLookup(const AnsiString& HostName);
  virtual void ReverseDnsLookup(const AnsiString& HostAddr);
  virtual void ReverseDnsLookupSync(const AnsiString& HostAddr);
  virtual void CancelDnsLookup();
  virtual AnsiString GetPeerAddr();
  virtual AnsiString GetPeerPort();
  virtual int GetPeerName(sockaddr_in& Name, int NameLen);
  virtual int GetSockName(sockaddr_in& Name, int& NameLen);
  virtual AnsiString GetXPort();
  virtual AnsiString GetXAddr();
  virtual void Dup(TSocket NewHSocket);
  virtual void Shutdown(int How);
  virtual void Pause();
  virtual void Resume();
  virtual void PutDataInSendBuffer(const void* Data, int Len);
  void PutStringInSendBuffer(const AnsiString& Str) { PutDataInSendBuffer(Str.data(), Str.Length()); }
  virtual void MessagePump();
  virtual void ThreadAttach();
  virtual void ThreadDetach();
  void DeleteBufferedData();
  // Message pumps of the calling thread that note a quit request in Terminated.
  bool ProcessMessage();
  void ProcessMessages();
  void MessageLoop();

  static bool TimerIsSet(const timeval& tv) { return tv.tv_sec != 0 || tv.tv_usec != 0; }
  static void TimerClear(timeval& tv) { tv.tv_sec = 0; tv.tv_usec = 0; }
  static bool TimerCmp(const timeval& a, const timeval& b, bool Equal) {
    bool eq = a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec;
    return Equal ? eq : !eq;
  }

  // The window procedure of the socket's hidden window; layers handle their own messages and
  // pass the rest on.
  virtual void WndProc(TMessage& Msg);

protected:
  virtual void Notification(TNetLogger* Logger);
  virtual void DebugLog(TLogOption LogOption, const AnsiString& Msg);
  virtual bool CheckLogOptions(TLogOption LogOption);
  virtual void AllocateSocketHWnd();
  virtual void DeallocateSocketHWnd();
  virtual void TryToSend();
  virtual void AssignDefaultValue();
  virtual void InternalClose(bool Shut, WORD Error);
  virtual void InternalAbort(WORD Error);
  virtual int GetRcvdCount();
  // Binds to LocalAddr and LocalPort; false (the descriptor closed, the failure reported) when it fails.
  virtual bool BindSocket();
  // The steps Connect and Listen share, each one a place where a layer (SOCKS, TLS) can step in.
  // Resolves Proto (protocol and socket type), Port, LocalPort (connecting only) and Addr, each
  // only when not yet resolved; raises ESocketException.
  virtual void ResolveTarget(bool ForListen);
  // Connecting, after the descriptor is open: socket options and binding. False when a step failed.
  virtual bool PrepareConnect();
  // Connecting: starts the connect (a datagram socket is connected at once).
  virtual void StartConnect();
  // The send queue reaches the network only through RealSend and RealSendv. A layer that changes
  // the bytes on the wire overrides both, and answers false from QueueHoldsWireBytes so that a
  // graceful close does not flush its queue around it.
  virtual int RealSend(const void* Data, int Len);
  virtual int RealSendv(const iovec* Iov, int Count);
  virtual bool QueueHoldsWireBytes() const { return true; }
  // A connected stream whose queue still holds bytes for the wire: a graceful close or a shutdown
  // of sending waits for them.
  bool WireBytesStillQueued() const {
    return FType == SOCK_STREAM && (FState == wsConnected || FState == wsSocksConnected) && FBufferedByteCount > 0 &&
           QueueHoldsWireBytes();
  }
  // Whether Send may hand its bytes to the network itself while nothing is queued (queueing only
  // what the network does not take). A layer that keeps the bytes of Send in a queue of its own
  // answers false.
  virtual bool CanSendStraight() const { return FType == SOCK_STREAM; }
  virtual void RaiseException(const AnsiString& Msg);
  virtual void HandleBackGroundException(Exception& E);
  virtual bool TriggerDataAvailable(WORD Error);
  virtual void TriggerSessionAvailable(WORD Error);
  virtual void TriggerSessionConnectedSpecial(WORD Error);
  virtual void TriggerSessionConnected(WORD Error);
  virtual void TriggerSessionClosed(WORD Error);
  virtual void TriggerDataSent(WORD Error);
  virtual void TriggerSendData(int BytesSent);
  virtual void TriggerChangeState(TSocketState OldState, TSocketState NewState);
  virtual void TriggerDNSLookupDone(WORD Error);
  virtual void TriggerError();
  virtual int DoRecv(void* Buffer, int BufferSize, int Flags);
  virtual int DoRecvFrom(void* Buffer, int BufferSize, int Flags, sockaddr_in& From, int& FromLen);
  virtual void Do_FD_CONNECT(TMessage& Msg);
  virtual void Do_FD_READ(TMessage& Msg);
  virtual void Do_FD_WRITE(TMessage& Msg);
  virtual void Do_FD_ACCEPT(TMessage& Msg);
  virtual void Do_FD_CLOSE(TMessage& Msg);
  virtual void DupConnected();

  void ChangeState(TSocketState NewState);
  // Refuses Connect or Listen on a socket that is in use (true when refused).
  bool RefuseIfInUse(const char* Operation);
  // ResolveTarget with an exception reported as Prefix + its text; false when it failed.
  bool Resolve(bool ForListen, const char* Prefix);
  // Creates the descriptor for a new connection or listener; false (reported as Where) when it fails.
  bool OpenHandle(const char* Where);
  // The one rule for a failure before the socket is open (connecting, listening or adopting an
  // accepted handle): the descriptor is closed and the socket is back to closed before the failure
  // is reported, so nothing leaks and the socket can be used again.
  void AbandonOpen(const AnsiString& Where);
  // False when OnChangeState destroyed the socket as it went back to closed.
  bool CloseUnopened();
  // Runs the steps that follow the creation of a descriptor; an exception escaping them leaves no
  // descriptor behind.
  void RunOpening(const std::function<void()>& Steps);
  bool SetOption(int Level, int Name, int Value, const char* Where);
  bool SelectEvents(long Events, const char* Where);
  void SetRemoteText(AnsiString& Field, bool& Assigned, bool& Resolved, const AnsiString& Value, const char* What);
  bool ReadBufferSizes();
  int GatherFrontOfQueue(iovec* Iov, int MaxPieces, int& Offered);
  void RemoveSent(int n);
  std::unique_ptr<TBuffer> NewSendBlock();
  void QueueUntaken(const char* Data, int Len);
  // TryToSend, and with Data: the bytes of a Send made while nothing was queued, offered to the
  // network after the queue; what the network does not take of them is queued before any handler runs.
  void SendQueue(const char* Data, int Len);
  // Checks a reverse look-up's address and clears the last results; false when refused.
  bool StartReverseLookup(const AnsiString& HostAddr);
  void LookupDone(TMessage& Msg, size_t MaxResults);
  void SocketError(const AnsiString& Where);
  // Calls the data handler while bytes wait. A notification serves at most a bounded number of
  // rounds, so a peer that sends without pause cannot hold the message loop (the read notifier,
  // re-armed by each receive, brings the rest); DrainAll runs until nothing waits, for the close.
  void ASyncReceive(WORD Error, TWSocketOptions Options, bool DrainAll = false);
  // Bulk receiving. A stream that brings data faster than the handler needs waking for is read in
  // large pieces: the kernel is asked to announce data only once a large amount waits (or the
  // stream ends, or its window closes), so that neither side wakes for every segment. A tick every
  // few milliseconds ends it as soon as a tick passes without a receive, so a last piece smaller
  // than the mark is announced a tick or two late at most, and a slow or paused stream goes back
  // to being announced byte by byte. NoteReceivePass follows each read notification's pass.
  void NoteReceivePass();
  void WMBulkReadTick(TMessage& Msg);
  // Back to announcing every byte (Restore: on the open descriptor; not when it is closing).
  void EndBulkRead(bool Restore);
  bool SetLingerOption();
  bool SetKeepAliveOption();
  void WMASyncSelect(TMessage& Msg);
  void WMAsyncGetHostByName(TMessage& Msg);
  void WMAsyncGetHostByAddr(TMessage& Msg);
  void WMCloseDelayed(TMessage& Msg);
  void WMRelease(TMessage& Msg);
  bool IsDestroying() const { return FDestroying; }
  // Posts an FD_WRITE notification to the socket itself (OnDataSent from the message loop).
  void PostSelfFDWrite();
  // While OnDataSent runs from a write notification, a Send that goes out whole holds its FD_WRITE
  // back (FHeldWrite) instead of posting it: when the handler returns, the notification tells
  // OnDataSent again itself, for a bounded number of rounds and only while nothing else waits for
  // the socket. A pump inside the handler posts the held FD_WRITE as usual.
  bool FDataSentRound = false;
  THeldMessage FHeldWrite = 0;

  TSocket FHSocket = INVALID_SOCKET;
  HWND FWindowHandle = 0;
  uintptr_t FThreadId = 0;
  uintptr_t FDnsLookupHandle = 0;
  sockaddr_in FSin{};
  bool FAddrAssigned = false, FAddrResolved = false;
  bool FPortAssigned = false, FPortResolved = false;
  bool FProtoAssigned = false, FProtoResolved = false;
  bool FLocalPortResolved = false;
  int FProto = 6;
  int FType = 1;  // SOCK_STREAM
  uint16_t FPortNum = 0;
  uint16_t FLocalPortNum = 0;
  std::deque<std::unique_ptr<TBuffer>> FBufList;
  std::vector<std::unique_ptr<TBuffer>> FSpareBlocks;  // drained blocks kept for reuse (RemoveSent)
  int FBufSize = 1460;
  int64_t FBufferedByteCount = 0;
  bool FAllSent = true;
  bool FPaused = false;
  // Connect and write notifications that arrived while paused (the notifier does not send them
  // again by itself), with the error the connect notification carried; told again on Resume.
  long FPausedEvents = 0;
  WORD FPausedError = 0;
  bool FCloseInvoked = false;
  bool FTerminated = false;
  long FSelectEvent = 0;
  long FSelectMessage = 0;  // the network event being handled, 0 outside
  int FSocketSndBufSize = 0;
  int FSocketRcvBufSize = 0;
  bool FReadLineFilled = false;  // the last receive returned all it was asked for
  TSocketState FState = wsClosed;
  int FLastError = 0;
  int64_t FReadCount = 0;
  // The error of a reset that a receive took (reported by the close that follows), 0 when none.
  int FResetError = 0;
  // A Shutdown asked for while bytes were queued: its direction, made once the queue has gone out
  // (-1 when none waits).
  int FShutdownHow = -1;
  // Counts the connections (and listeners) this socket has opened, so that code running after a
  // handler can tell whether the handler opened a new one.
  unsigned FConnectionSerial = 0;
  unsigned long long FConsumed = 0;  // bytes taken from the socket by receives (not peeks)
  // Bulk receiving (NoteReceivePass): whether the raised mark is on, its tick, the serial that
  // tells the armed tick from earlier ones, what had been received at the last tick, and the
  // window in which the receive rate is judged (its start on the steady clock and the bytes then).
  bool FBulkRead = false;
  TDelayedMessage FBulkTick = 0;
  unsigned FBulkTickSerial = 0;
  unsigned long long FBulkTickConsumed = 0;
  long long FBulkWindowStartNs = 0;
  unsigned long long FBulkWindowConsumed = 0;
  // Receives from the network itself (not peeks), and whether the last one returned less than it
  // asked for (the socket held no more at that moment).
  unsigned long long FRawReceives = 0;
  bool FLastReceiveShort = false;
  AnsiString FAddrStr, FPortStr, FProtoStr = "tcp";
  AnsiString FLocalAddr = "0.0.0.0", FLocalPortStr = "0";
  AnsiString FDnsResult;
  std::unique_ptr<TStringList> FDnsResultList;
  TNetLogger* FNetLogger = nullptr;
  int FSendFlags = 0;
  bool FDestroying = false;
  bool FDetached = false;  // between ThreadDetach and ThreadAttach
  bool FInTryToSend = false;
  // False once the socket is being destroyed: code that ran a handler (which may have destroyed the
  // socket, directly or from a message pump inside it) looks at it before touching the socket again.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
