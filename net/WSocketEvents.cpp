// The socket component: hidden window, network notifications, receiving, the send queue and events.
#include "net/WSocket.h"

#include <QCoreApplication>
#include <algorithm>
#include <exception>
#include <utility>
#include <arpa/inet.h>

// ---- hidden window and pumps ----

void TCustomWSocket::AllocateSocketHWnd() {
  FWindowHandle = AllocateHWnd([this](TMessage& Msg) { WndProc(Msg); });
  FThreadId = GetCurrentThreadId();
}

void TCustomWSocket::DeallocateSocketHWnd() {
  if (FWindowHandle && DeallocateHWnd(FWindowHandle)) FWindowHandle = 0;
}

void TCustomWSocket::WndProc(TMessage& Msg) {
  const std::shared_ptr<bool> alive = FAlive;
  try {
    switch (Msg.Msg) {
      case WM_ASYNCSELECT: WMASyncSelect(Msg); break;
      case WM_ASYNCGETHOSTBYNAME: WMAsyncGetHostByName(Msg); break;
      case WM_ASYNCGETHOSTBYADDR: WMAsyncGetHostByAddr(Msg); break;
      case WM_CLOSE_DELAYED: WMCloseDelayed(Msg); break;
      case WM_WSOCKET_RELEASE: WMRelease(Msg); break;
      case WM_BULK_READ_TICK: WMBulkReadTick(Msg); break;
      default: Msg.Result = 0; break;
    }
  } catch (Exception& E) {
    if (*alive) HandleBackGroundException(E);
  }
}

void TCustomWSocket::WMCloseDelayed(TMessage&) { Close(); }

void TCustomWSocket::WMRelease(TMessage&) { delete this; }

void TCustomWSocket::MessagePump() { ProcessMessages(); }

bool TCustomWSocket::ProcessMessage() {
  bool quit = false;
  bool got = ::ProcessMessage(&quit);
  if (quit) FTerminated = true;
  return got;
}

void TCustomWSocket::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TCustomWSocket::MessageLoop() {
  ::MessageLoop();
  FTerminated = true;
}

// The hidden window itself moves between the threads: whatever was queued for it (a data-sent
// report, a notification, the end of a name look-up) is delivered in the new thread, not lost.
void TCustomWSocket::ThreadDetach() {
  if (FDetached || GetCurrentThreadId() != FThreadId) {
    RaiseException("Cannot detach from other thread");
    return;
  }
  EndBulkRead(true);  // its tick stays with this thread
  if (FHSocket != INVALID_SOCKET) WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, 0, 0);
  DetachHWnd(FWindowHandle);
  FDetached = true;
  FThreadId = 0;
}

void TCustomWSocket::ThreadAttach() {
  if (!FDetached) {
    RaiseException("Cannot attach when not detached");
    return;
  }
  AttachHWnd(FWindowHandle);
  FDetached = false;
  FThreadId = GetCurrentThreadId();
  if (FHSocket != INVALID_SOCKET && FSelectEvent && !FPaused)
    WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, WM_ASYNCSELECT, FSelectEvent);
}

void TCustomWSocket::Pause() {
  FPaused = true;
  EndBulkRead(true);
  if (FHSocket != INVALID_SOCKET) WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, 0, 0);
}

void TCustomWSocket::Resume() {
  FPaused = false;
  if (FHSocket == INVALID_SOCKET) return;
  WSocket_WSAAsyncSelect(FHSocket, FWindowHandle, WM_ASYNCSELECT, FSelectEvent);
  // Reading, accepting and closing are noticed again once selected; a connect or a chance to
  // write that came while paused would otherwise be lost for good.
  if (FPausedEvents)
    PostMessage(FWindowHandle, WM_ASYNCSELECT, AsyncSelectWParam(FHSocket),
                MakeLParam(static_cast<WORD>(FPausedEvents), FPausedError));
  FPausedEvents = 0;
  FPausedError = 0;
}

// ---- network notifications ----

void TCustomWSocket::WMASyncSelect(TMessage& Msg) {
  WORD events = Msg.LParamLo();
  if (CheckLogOptions(loWsockDump)) {
    AnsiString line = "AsyncSelect CtrlSocket" + IntToStr(static_cast<long long>(Msg.WParam & 0xFFFFFFFF)) + ", " +
                      IntToStr(events);
    if (events & FD_CONNECT) line += " FD_CONNECT";
    if (events & FD_READ) line += " FD_READ";
    if (events & FD_WRITE) line += " FD_WRITE";
    if (events & FD_CLOSE) line += " FD_CLOSE";
    if (events & FD_ACCEPT) line += " FD_ACCEPT";
    // Asked for with loWsockDump, but filed as a protocol dump: loggers that sort lines by kind
    // find these notification traces with the protocol traces.
    DebugLog(loProtSpecDump, line);
  }
  // A message from an earlier life of the descriptor (or for another socket) is ignored.
  if (!AsyncSelectMatches(FHSocket, Msg.WParam)) return;
  if (FPaused) {
    if (events & FD_CONNECT) FPausedError = Msg.LParamHi();
    FPausedEvents |= events & (FD_CONNECT | FD_WRITE);
    return;
  }
  struct Step {
    long bit;
    void (TCustomWSocket::*fn)(TMessage&);
  } steps[] = {{FD_CONNECT, &TCustomWSocket::Do_FD_CONNECT}, {FD_READ, &TCustomWSocket::Do_FD_READ},
               {FD_WRITE, &TCustomWSocket::Do_FD_WRITE},     {FD_ACCEPT, &TCustomWSocket::Do_FD_ACCEPT},
               {FD_CLOSE, &TCustomWSocket::Do_FD_CLOSE}};
  const std::shared_ptr<bool> alive = FAlive;
  for (auto& s : steps) {
    if (!(events & s.bit)) continue;
    if (!AsyncSelectMatches(FHSocket, Msg.WParam)) break;  // a handler closed (or reopened) the socket
    FSelectMessage = s.bit;
    try {
      (this->*s.fn)(Msg);
    } catch (...) {
      if (*alive) FSelectMessage = 0;
      throw;
    }
    if (!*alive) return;  // a handler destroyed the socket
    FSelectMessage = 0;
  }
}

void TCustomWSocket::Do_FD_CONNECT(TMessage& Msg) {
  if (FState == wsConnected) return;
  WORD err = Msg.LParamHi();
  const std::shared_ptr<bool> alive = FAlive;
  ChangeState(wsConnected);
  // OnChangeState destroyed the socket, or closed it (and perhaps connected anew): this connect
  // has ended, and its event would tell of a connection that is no more.
  if (!*alive || FState != wsConnected) return;
  TriggerSessionConnectedSpecial(err);
  if (!*alive) return;
  // Unless the handler closed it (and perhaps connected anew), the failed attempt is closed.
  if (err != 0 && FState != wsClosed && AsyncSelectMatches(FHSocket, Msg.WParam)) Close();
}

void TCustomWSocket::Do_FD_READ(TMessage& Msg) {
  const std::shared_ptr<bool> alive = FAlive;
  if (FState != wsConnected) {
    ChangeState(wsConnected);
    if (!*alive || FState != wsConnected) return;  // as in Do_FD_CONNECT
    TriggerSessionConnectedSpecial(Msg.LParamHi());
    if (!*alive) return;
  }
  const unsigned connection = FConnectionSerial;
  ASyncReceive(Msg.LParamHi(), ComponentOptions);
  if (*alive && FConnectionSerial == connection) NoteReceivePass();
}

void TCustomWSocket::Do_FD_WRITE(TMessage& Msg) {
  const unsigned connection = FConnectionSerial;
  const std::shared_ptr<bool> alive = FAlive;
  // Whether the queue has gone out on this connection (a send that found the connection lost
  // closed it and told OnSessionClosed instead: what was queued never reached the peer).
  auto allSent = [&] { return FAllSent && FConnectionSerial == connection && FHSocket != INVALID_SOCKET; };
  TryToSend();
  if (!*alive) return;  // a handler of the lost connection destroyed the socket
  if (!allSent()) return;
  if (FDataSentRound) {  // a pump inside OnDataSent brought this one
    TriggerDataSent(Msg.LParamHi());
    return;
  }
  // A handler that sends everything at once would post an FD_WRITE for each round and wait for it
  // to come back through the event queue; it is held instead, and its round runs here.
  constexpr int kRoundsPerNotification = 16;
  WORD error = Msg.LParamHi();
  for (int round = 1;; ++round) {
    {
      FDataSentRound = true;
      TScopeExit ended([this, &alive] {
        if (!*alive) return;
        FDataSentRound = false;
        THeldMessage held = std::exchange(FHeldWrite, 0);
        // Left held only when the handler threw: it goes the usual way.
        if (held && std::uncaught_exceptions() > 0 && TakeBackMessage(held)) PostSelfFDWrite();
      });
      TriggerDataSent(error);
      if (!*alive) return;
      THeldMessage held = std::exchange(FHeldWrite, 0);
      if (!held || !TakeBackMessage(held)) return;  // nothing to tell, or it has been posted
    }
    if (FHSocket == INVALID_SOCKET || FConnectionSerial != connection) return;
    if (round == kRoundsPerNotification || FPaused || FDetached || MessagesWaitFor(FWindowHandle)) {
      PostSelfFDWrite();
      return;
    }
    error = 0;
    TryToSend();
    if (!*alive || !allSent()) return;
  }
}

void TCustomWSocket::Do_FD_ACCEPT(TMessage& Msg) { TriggerSessionAvailable(Msg.LParamHi()); }

void TCustomWSocket::Do_FD_CLOSE(TMessage& Msg) {
  if (FState == wsConnecting || FHSocket == INVALID_SOCKET) return;
  WORD err = Msg.LParamHi();
  const unsigned connection = FConnectionSerial;
  TWSocketOptions opts = ComponentOptions;
  opts >> wsoNoReceiveLoop;
  // The notification took the reset: a receive from here on sees a plain end of data.
  if (err == WSAECONNRESET && FResetError == 0) FResetError = WSAECONNRESET;
  const std::shared_ptr<bool> alive = FAlive;
  ASyncReceive(0, opts, true);  // everything still waiting is delivered first
  if (!*alive) return;
  // A data handler that closed the socket has been told already (and may have opened a new one).
  if (FConnectionSerial != connection || !AsyncSelectMatches(FHSocket, Msg.WParam)) return;
  // A reset that a receive took shows afterwards as a plain end of data: it is reported as the reset.
  if (err == 0) err = static_cast<WORD>(FResetError);
  if (!FCloseInvoked) {
    FCloseInvoked = true;
    TriggerSessionClosed(err);
    if (!*alive) return;
  }
  // A handler that closed and connected again keeps its new connection.
  if (FConnectionSerial != connection) return;
  if (FState != wsClosed) Close();
}

// ---- receiving ----

void TCustomWSocket::ASyncReceive(WORD Error, TWSocketOptions Options, bool DrainAll) {
  constexpr int kRoundsPerNotification = 64;
  const std::shared_ptr<bool> alive = FAlive;
  for (int round = 1;; ++round) {
    FLastError = 0;
    unsigned long long before = FConsumed;
    unsigned long long receivesBefore = FRawReceives;
    const bool handled = TriggerDataAvailable(Error);
    if (!*alive) return;  // the handler destroyed the socket
    if (!handled) {
      char junk[1024];
      int n = DoRecv(junk, sizeof junk, 0);
      if (n < 0) {
        FLastError = WSocket_WSAGetLastError();
        if (FLastError == WSAEWOULDBLOCK) {
          FLastError = 0;
          break;
        }
      }
    }
    if (Options.Contains(wsoNoReceiveLoop)) break;
    if (FLastError != 0) {
      if (FLastError == -1) FLastError = 0;
      break;
    }
    if (FHSocket == INVALID_SOCKET) break;
    // A pass that took nothing would only repeat itself: the data stays until someone reads it.
    if (FConsumed == before) break;
    // A stream receive that returned less than it asked for emptied the socket: what comes later
    // is announced by the next read notification.
    if (!DrainAll && FType == SOCK_STREAM && FRawReceives != receivesBefore && FLastReceiveShort) break;
    unsigned long waiting = 0;
    if (WSocket_ioctlsocket(FHSocket, WS_FIONREAD, &waiting) != 0) {
      FLastError = WSocket_WSAGetLastError();
      break;
    }
    if (waiting == 0) break;
    if (!DrainAll && round >= kRoundsPerNotification) {
      AsyncSelectDataWaiting(FHSocket);  // the next notification is for these bytes
      break;
    }
  }
}

int TCustomWSocket::DoRecv(void* Buffer, int BufferSize, int Flags) {
  if (FType == SOCK_DGRAM) {
    sockaddr_in from{};
    int fromLen = sizeof from;
    return TCustomWSocket::DoRecvFrom(Buffer, BufferSize, Flags, from, fromLen);
  }
  int n = WSocket_recv(FHSocket, Buffer, BufferSize, Flags);
  if (!(Flags & MSG_PEEK)) {
    ++FRawReceives;
    FLastReceiveShort = n < BufferSize;
  }
  if (n > 0 && !(Flags & MSG_PEEK)) FConsumed += static_cast<unsigned>(n);
  if (n < 0 && WSocket_WSAGetLastError() == WSAECONNRESET) FResetError = WSAECONNRESET;
  FReadLineFilled = n >= BufferSize;
  return n;
}

int TCustomWSocket::DoRecvFrom(void* Buffer, int BufferSize, int Flags, sockaddr_in& From, int& FromLen) {
  // A datagram tells its whole length, so that one longer than the buffer is not taken for a
  // shorter one: the buffer holds its start, the rest is lost, and the receive fails with 10040.
  const bool datagram = FType == SOCK_DGRAM;
  int n = WSocket_recvfrom(FHSocket, Buffer, BufferSize, Flags | (datagram ? MSG_TRUNC : 0),
                           reinterpret_cast<sockaddr*>(&From), &FromLen);
  const bool cut = datagram && n > BufferSize;
  if (cut) n = BufferSize;
  if (n >= 0 && !(Flags & MSG_PEEK)) ++FConsumed;  // a datagram (even an empty one) was taken
  if (n > 0 && !(Flags & MSG_PEEK)) FConsumed += static_cast<unsigned>(n);
  FReadLineFilled = n >= BufferSize;
  if (cut) {
    WSocket_WSASetLastError(WSAEMSGSIZE);
    return -1;
  }
  return n;
}

int TCustomWSocket::Receive(void* Buffer, int BufferSize) {
  int n = DoRecv(Buffer, BufferSize, 0);
  if (n < 0)
    FLastError = WSocket_WSAGetLastError();
  else
    FReadCount += n;
  return n;
}

int TCustomWSocket::PeekData(void* Buffer, int BufferSize) {
  int n = DoRecv(Buffer, BufferSize, MSG_PEEK);
  if (n < 0) FLastError = WSocket_WSAGetLastError();
  return n;
}

AnsiString TCustomWSocket::ReceiveStr() {
  int n = GetRcvdCount();
  if (n < 0) return AnsiString();
  if (n == 0) n = 255;
  std::string buf(static_cast<size_t>(n), '\0');
  int r = Receive(buf.data(), n);
  if (r <= 0) return AnsiString();
  buf.resize(static_cast<size_t>(r));
  return AnsiString(std::move(buf));
}

int TCustomWSocket::ReceiveFrom(void* Buffer, int BufferSize, sockaddr_in& From, int& FromLen) {
  int n = DoRecvFrom(Buffer, BufferSize, 0, From, FromLen);
  if (n < 0)
    FLastError = WSocket_WSAGetLastError();
  else
    FReadCount += n;
  return n;
}

int TCustomWSocket::GetRcvdCount() {
  unsigned long n = 0;
  if (WSocket_ioctlsocket(FHSocket, WS_FIONREAD, &n) != 0) {
    SocketError("ioctlSocket");
    return -1;
  }
  return static_cast<int>(n);
}

// ---- send queue ----

int TCustomWSocket::SendBlockCount() const {
  std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
  return static_cast<int>(FBufList.size());
}

void TCustomWSocket::DeleteBufferedData() {
  std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
  FBufList.clear();
  FBufferedByteCount = 0;
}

void TCustomWSocket::PutDataInSendBuffer(const void* Data, int Len) {
  if (Len <= 0 || !Data) return;
  std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
  const char* p = static_cast<const char*>(Data);
  if (FType == SOCK_DGRAM) {
    // Each Send is one datagram: its bytes get a block of their own, so that they are neither cut
    // into datagrams of the block size nor joined to the next Send's.
    FBufList.push_back(std::make_unique<TBuffer>(Len));
    FBufList.back()->Write(p, Len);
    FBufferedByteCount += Len;
    FAllSent = false;
    return;
  }
  if (FBufList.empty()) FBufList.push_back(NewSendBlock());
  FBufferedByteCount += Len;
  int done = FBufList.back()->Write(p, Len);
  while (done < Len) {
    FBufList.push_back(NewSendBlock());
    done += FBufList.back()->Write(p + done, Len - done);
  }
  FAllSent = false;
}

void TCustomWSocket::PostSelfFDWrite() {
  PostMessage(FWindowHandle, WM_ASYNCSELECT, AsyncSelectWParam(FHSocket), MakeLParam(FD_WRITE, 0));
}

int TCustomWSocket::Send(const void* Data, int Len) {
  if (FState != wsConnected && FState != wsSocksConnected) {
    WSocket_WSASetLastError(WSAENOTCONN);
    SocketError("Send");
    return -1;
  }
  FAllSent = false;
  const unsigned connection = FConnectionSerial;
  // The network may fail the connection on the way, and a handler told of it may destroy the socket.
  const std::shared_ptr<bool> alive = FAlive;
  if (Len > 0 && FBufferedByteCount == 0 && !FInTryToSend && FHSocket != INVALID_SOCKET && CanSendStraight()) {
    // Nothing is queued: the bytes go to the network from where they are, and only what it does
    // not take at once is copied into the queue.
    SendQueue(static_cast<const char*>(Data), Len);
  } else {
    if (Len <= 0)
      Len = 0;
    else
      PutDataInSendBuffer(Data, Len);
    if (FAllSent) return Len;
    TryToSend();
  }
  if (!*alive) return Len;
  if (FAllSent && FConnectionSerial == connection) {
    // Inside OnDataSent's round (only ever on the socket's own thread) the first FD_WRITE is held.
    bool held = false;
    if (FThreadId == GetCurrentThreadId() && FDataSentRound && !FHeldWrite) {
      FHeldWrite = HoldMessage(FWindowHandle, WM_ASYNCSELECT, AsyncSelectWParam(FHSocket), MakeLParam(FD_WRITE, 0));
      held = FHeldWrite != 0;
    }
    if (!held) PostSelfFDWrite();
  }
  return Len;
}

int TCustomWSocket::SendStr(const AnsiString& Str) {
  if (Str.IsEmpty()) return 0;
  return Send(Str.data(), Str.Length());
}

int TCustomWSocket::RealSend(const void* Data, int Len) {
  if (FType == SOCK_DGRAM)
    return WSocket_sendto(FHSocket, Data, Len, FSendFlags, reinterpret_cast<sockaddr*>(&FSin), sizeof FSin);
  return WSocket_send(FHSocket, Data, Len, FSendFlags);
}

// Takes the queue's first block, or for a stream up to MaxPieces blocks (no copying, fewer calls), as the
// pieces of one send; returns the number of pieces and sets Offered to their bytes. Under the lock.
int TCustomWSocket::GatherFrontOfQueue(iovec* Iov, int MaxPieces, int& Offered) {
  int count = 0;
  size_t total = 0;
  for (auto& b : FBufList) {
    int len = 0;
    const char* p = b->Peek(len);
    if (len <= 0) continue;
    Iov[count].iov_base = const_cast<char*>(p);
    Iov[count].iov_len = static_cast<size_t>(len);
    total += static_cast<size_t>(len);
    if (++count == MaxPieces || FType != SOCK_STREAM) break;
  }
  Offered = static_cast<int>(total);
  return count;
}

int TCustomWSocket::RealSendv(const iovec* Iov, int Count) { return WSocket_sendv(FHSocket, Iov, Count, FSendFlags); }

// A block for the end of the queue, of the current block size: a drained one kept for reuse when
// there is one. Under the lock.
std::unique_ptr<TBuffer> TCustomWSocket::NewSendBlock() {
  while (!FSpareBlocks.empty()) {
    std::unique_ptr<TBuffer> b = std::move(FSpareBlocks.back());
    FSpareBlocks.pop_back();
    if (b->BufSize() == FBufSize) return b;  // the block size changed since it was made: it goes
  }
  return std::make_unique<TBuffer>(FBufSize);
}

// What the network left of a Send made while nothing was queued. A large rest (bulk data meeting a
// full socket buffer) is kept in one block of its own size, which then goes out as one piece
// instead of as many blocks of the block size; a small one is queued as usual.
void TCustomWSocket::QueueUntaken(const char* Data, int Len) {
  if (Len <= 16 * static_cast<int64_t>(FBufSize)) {  // (a block size near INT_MAX must not wrap)
    TCustomWSocket::PutDataInSendBuffer(Data, Len);
    return;
  }
  std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
  while (!FBufList.empty() && FBufList.back()->GetBufUsed() == 0) FBufList.pop_back();
  FBufList.push_back(std::make_unique<TBuffer>(Len));
  FBufList.back()->Write(Data, Len);
  FBufferedByteCount += Len;
  FAllSent = false;
}

// Drops n sent bytes from the front of the queue; drained blocks go, but the last one stays for
// reuse unless it is larger than the block size. A socket whose sends keep overflowing into the
// queue would otherwise allocate and free a block for every 1460 bytes, so up to a bounded number
// of drained blocks of the block size are kept. Under the lock.
void TCustomWSocket::RemoveSent(int n) {
  constexpr size_t kSpareBytes = 512 * 1024;
  FBufferedByteCount -= n;
  if (FBufferedByteCount < 0) FBufferedByteCount = 0;
  while (n > 0 && !FBufList.empty()) {
    TBuffer* b = FBufList.front().get();
    n -= b->Remove(n);
    if (b->GetBufUsed() > 0) break;
    const bool blockSize = b->BufSize() == FBufSize;
    if (FBufList.size() == 1 && blockSize) break;
    if (blockSize && FSpareBlocks.size() * static_cast<size_t>(FBufSize) < kSpareBytes)
      FSpareBlocks.push_back(std::move(FBufList.front()));
    FBufList.pop_front();
  }
}

// The send-queue lock guards only the queue: what to send is taken under it, and the network call
// and every handler (OnSendData, and on a lost connection Close and OnSessionClosed) run without it,
// so one socket's handler never holds up the other sockets of the program.
void TCustomWSocket::TryToSend() { SendQueue(nullptr, 0); }

void TCustomWSocket::SendQueue(const char* Data, int Len) {
  {
    std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
    if (FHSocket == INVALID_SOCKET || (FBufList.empty() && Len <= 0)) {
      FAllSent = true;
      return;
    }
    // A handler that sends from OnSendData only queues: this pass sends it after what is ahead.
    if (FInTryToSend) return;
    FInTryToSend = true;
  }
  // Handlers run on the way (OnSendData, and for a lost connection OnChangeState and
  // OnSessionClosed); one that destroys the socket ends the pass without anything touched again.
  const std::shared_ptr<bool> alive = FAlive;
  TScopeExit done([this, &alive] {
    if (*alive) FInTryToSend = false;
  });
  const unsigned connection = FConnectionSerial;
  for (;;) {
    constexpr int kMaxPieces = 256;
    iovec iov[kMaxPieces];
    int pieces = 0, offered = 0;
    {
      std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
      if (FHSocket == INVALID_SOCKET || FConnectionSerial != connection) break;
      while (FBufList.size() > 1 && FBufList.front()->GetBufUsed() == 0) FBufList.pop_front();
      if (Len <= 0 && (FBufList.empty() || FBufList.front()->GetBufUsed() == 0)) {
        FAllSent = true;  // a drained single block stays in the queue for reuse
        break;
      }
      pieces = GatherFrontOfQueue(iov, Len > 0 ? kMaxPieces - 1 : kMaxPieces, offered);
    }
    const int queued = offered;
    if (Len > 0) {
      iov[pieces].iov_base = const_cast<char*>(Data);
      iov[pieces].iov_len = static_cast<size_t>(Len);
      ++pieces;
      offered += Len;
    }
    // The pieces stay valid without the lock: only the socket's own thread takes from its queue,
    // and appending never moves bytes already queued.
    int n = pieces == 1 ? RealSend(iov[0].iov_base, offered) : RealSendv(iov, pieces);
    const int err = n < 0 ? WSocket_WSAGetLastError() : 0;
    if (Len > 0) {
      // What the network did not take of the new bytes joins the queue before anyone hears of
      // the sending, so it goes out ahead of whatever a handler sends next.
      int taken = std::clamp(n - queued, 0, Len);
      if (taken < Len) QueueUntaken(Data + taken, Len - taken);
      Len = 0;
    }
    if (n > 0) {
      // The bytes leave the queue before anyone hears of them, so a handler that queues more
      // cannot make them go out twice.
      {
        std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
        if (queued > 0) RemoveSent(std::min(n, queued));
      }
      TriggerSendData(n);
      if (!*alive) return;
      if (n < offered) break;  // the network took part: the rest waits for FD_WRITE
      continue;
    }
    if (n == 0) break;
    if (err == WSAECONNRESET || err == WSAENOTSOCK || err == WSAENOTCONN || err == WSAEINVAL ||
        err == WSAECONNABORTED) {
      if (CheckLogOptions(loWsockErr)) DebugLog(loWsockErr, Name + " Winsock Send failed - " + GetWinsockErr(err));
      FCloseInvoked = true;
      DeleteBufferedData();  // the connection is gone: nothing queued can reach the peer
      Close();
      if (!*alive) return;
      TriggerSessionClosed(static_cast<WORD>(err));
      break;
    }
    if (err == WSAEWOULDBLOCK) break;
    if (FType == SOCK_DGRAM && err != WSAENOBUFS) {
      // A datagram the network refuses (too long, a destination it cannot reach) is dropped with
      // the error reported; kept, it would stand before every later datagram and fail them all.
      std::lock_guard<TCriticalSection> lk(WSocketSendQueueLock());
      RemoveSent(queued);
    }
    SocketError("TryToSend failed");
    break;
  }
  // (A handler told of a lost connection or a failed send may have destroyed the socket.)
  if (*alive && FAllSent && FShutdownHow >= 0 && FHSocket != INVALID_SOCKET && FConnectionSerial == connection)
    WSocket_shutdown(FHSocket, std::exchange(FShutdownHow, -1));  // the Shutdown that waited for the queue
}

int TCustomWSocket::SendTo(const sockaddr_in& Dest, int DestLen, const void* Data, int Len) {
  int n = WSocket_sendto(FHSocket, Data, Len, FSendFlags, reinterpret_cast<const sockaddr*>(&Dest), DestLen);
  if (n > 0) {
    const std::shared_ptr<bool> alive = FAlive;
    TriggerSendData(n);
    if (!*alive) return n;  // the handler destroyed the socket
    if (FAllSent && FType == SOCK_DGRAM) PostSelfFDWrite();
  }
  return n;
}

void TCustomWSocket::Flush() {
  const std::shared_ptr<bool> alive = FAlive;
  while (FHSocket != INVALID_SOCKET && !FAllSent) {
    TryToSend();
    if (!*alive || FHSocket == INVALID_SOCKET || FAllSent) break;
    WaitForMessages(100);  // sleeps until the network has room (FD_WRITE) or something else happens
    if (!*alive) break;
  }
}

void TCustomWSocket::WaitForClose() {
  // Looks at the socket itself as well as at its notifications, so that a paused socket (which
  // gets none) still sees its peer close.
  const std::shared_ptr<bool> alive = FAlive;  // a handler run meanwhile may destroy the socket
  while (FHSocket != INVALID_SOCKET && FState != wsClosed) {
    ProcessMessages();
    if (!*alive || FHSocket == INVALID_SOCKET || FState == wsClosed) break;
    unsigned long waiting = 0;
    if (WSocket_ioctlsocket(FHSocket, WS_FIONREAD, &waiting) != 0) break;
    const unsigned long long consumed = FConsumed;
    if (waiting > 0) TriggerDataAvailable(0);
    if (!*alive || FHSocket == INVALID_SOCKET || FState == wsClosed) break;
    // The probe of a zero-length receive: 0 when the peer has closed, would-block while it has not.
    char probe;
    int n = WSocket_recv(FHSocket, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) break;
    // Bytes that nobody takes (no data handler, or one that reads nothing) stand before the peer's
    // close: that close is looked for behind them, and they stay for whoever reads them later.
    if (n > 0 && waiting > 0 && FConsumed == consumed && WSocketPeerHasClosed(FHSocket)) break;
    if (n < 0 && WSocket_WSAGetLastError() != WSAEWOULDBLOCK) {
      // The probe took the peer's reset: the close that follows reports it.
      if (WSocket_WSAGetLastError() == WSAECONNRESET) FResetError = WSAECONNRESET;
      break;
    }
    WaitForMessages(n > 0 ? 20 : 100);
    if (!*alive) break;
  }
}

// ---- event triggers ----

bool TCustomWSocket::TriggerDataAvailable(WORD Error) {
  if (!OnDataAvailable) return false;
  OnDataAvailable(this, Error);
  return true;
}

void TCustomWSocket::TriggerSessionAvailable(WORD Error) {
  if (OnSessionAvailable) OnSessionAvailable(this, Error);
}

void TCustomWSocket::TriggerSessionConnectedSpecial(WORD Error) { TriggerSessionConnected(Error); }

void TCustomWSocket::TriggerSessionConnected(WORD Error) {
  if (OnSessionConnected) OnSessionConnected(this, Error);
}

void TCustomWSocket::TriggerSessionClosed(WORD Error) {
  if (OnSessionClosed) OnSessionClosed(this, Error);
}

void TCustomWSocket::TriggerDataSent(WORD Error) {
  if (CheckLogOptions(loWsockDump))
    DebugLog(loWsockDump, IntToHex(reinterpret_cast<uintptr_t>(this) & 0xFFFFFFFFu, 8) + " TriggerDataSent " +
                              IntToStr(FHSocket));
  if (OnDataSent) OnDataSent(this, Error);
}

void TCustomWSocket::TriggerSendData(int BytesSent) {
  if (OnSendData) OnSendData(this, BytesSent);
}

void TCustomWSocket::TriggerChangeState(TSocketState OldState, TSocketState NewState) {
  if (OnChangeState) OnChangeState(this, OldState, NewState);
}

void TCustomWSocket::TriggerDNSLookupDone(WORD Error) {
  if (OnDnsLookupDone) OnDnsLookupDone(this, Error);
}
