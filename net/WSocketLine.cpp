// Line mode of the socket chain: gathering received bytes into lines, echo and editing, re-delivery.
#include "net/WSocket.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

TCustomLineWSocket::TCustomLineWSocket(TComponent* Owner) : TCustomSslWSocket(Owner) {
  FLineEnd = "\r\n";
  FLineMode = false;
  FLineLimit = DefaultLineLimit;
}

TCustomLineWSocket::~TCustomLineWSocket() {
  *FAlive = false;
  FreeLineBuffer();
}

// ---- properties ----

void TCustomLineWSocket::SetLineMode(bool Value) {
  if (FLineMode == Value) return;
  FLineMode = Value;
  // What was held is looked at afresh under the new mode: searched for lines from its start, or
  // handed out raw (the unread rest of a line in front).
  FSearchFrom = 0;
  bool hadLine = FLineLength > 0;
  if (!Value) FLineLength = 0;
  if (FRcvdCnt > 0 || hadLine) {
    PostMessage(FWindowHandle, WM_TRIGGER_DATA_AVAILABLE, 0, 0);
  } else {
    // Bytes still in the network are announced again under the new mode: a handler that switched
    // it without reading them would otherwise never hear of them again.
    RearmReading();
  }
}

void TCustomLineWSocket::SetLineEnd(const AnsiString& Value) {
  if (FLineEnd == Value) return;
  FLineEnd = Value;
  FSearchFrom = 0;
  // Lines already held under the new end are delivered without waiting for more data.
  if (FLineMode && FRcvdCnt > 0 && FLineLength == 0)
    PostMessage(FWindowHandle, WM_TRIGGER_DATA_AVAILABLE, 0, 0);
}

bool TCustomLineWSocket::LineModeActive() { return FLineMode && !FLineEnd.IsEmpty() && SocksState() == socksData; }

// ---- buffer ----

void TCustomLineWSocket::ReserveLineBuffer(int Extra) {
  const long long need = static_cast<long long>(FRcvdCnt) + Extra + 1;
  if (need > 0x7FFFFFF0LL) throw ESocketException("Line buffer too large");
  if (FRcvdPtr && FRcvdStart + need <= FRcvBufSize) return;
  if (FRcvdPtr && need <= FRcvBufSize) {
    std::memmove(FRcvdPtr.get(), FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(FRcvdCnt));
    FRcvdStart = 0;
    return;
  }
  long long size = std::max<long long>(need, std::min<long long>(static_cast<long long>(FRcvBufSize) * 2, 0x7FFFFFF0LL));
  size = std::max<long long>(size, 256);
  std::unique_ptr<char[]> buf(new char[static_cast<size_t>(size)]);
  if (FRcvdCnt > 0) std::memcpy(buf.get(), FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(FRcvdCnt));
  FRcvdPtr = std::move(buf);
  FRcvBufSize = static_cast<int>(size);
  FRcvdStart = 0;
}

void TCustomLineWSocket::ConsumeHeld(int n) {
  if (n <= 0) return;
  n = std::min(n, FRcvdCnt);
  FRcvdStart += n;
  FRcvdCnt -= n;
  FTaken += static_cast<unsigned>(n);
  FSearchFrom = std::max(0, FSearchFrom - n);
  if (FRcvdCnt == 0) {
    FRcvdStart = 0;
    EndBacklog();
  }
}

void TCustomLineWSocket::EndBacklog() {
  if (!FLineBacklog) return;
  // Every complete line is out: the network is read again.
  FLineBacklog = false;
  if (FReadSkipped) {
    FReadSkipped = false;
    RearmReading();
  }
}

void TCustomLineWSocket::FreeLineBuffer() {
  FRcvdPtr.reset();
  FRcvBufSize = 0;
  FRcvdCnt = 0;
  FRcvdStart = 0;
  FLineLength = 0;
  FSearchFrom = 0;
  FLineBacklog = false;
  FReadSkipped = false;
  ++FBufferGeneration;
}

int TCustomLineWSocket::FindLineEnd() {
  const int endLen = FLineEnd.Length();
  if (endLen == 0 || FRcvdCnt < endLen) {
    FSearchFrom = std::min(FSearchFrom, std::max(0, FRcvdCnt - endLen + 1));
    return -1;
  }
  const char* base = FRcvdPtr.get() + FRcvdStart;
  const char* end = FLineEnd.data();
  const int last = FRcvdCnt - endLen;  // the last position where the whole LineEnd fits
  int i = std::max(0, FSearchFrom);
  while (i <= last) {
    const void* hit = std::memchr(base + i, end[0], static_cast<size_t>(last - i + 1));
    if (!hit) break;
    i = static_cast<int>(static_cast<const char*>(hit) - base);
    if (endLen == 1 || std::memcmp(base + i + 1, end + 1, static_cast<size_t>(endLen - 1)) == 0) {
      FSearchFrom = i;
      return i;
    }
    ++i;
  }
  FSearchFrom = last + 1;
  return -1;
}

void TCustomLineWSocket::RearmReading() {
  if (FHSocket == INVALID_SOCKET) return;
  AsyncSelectRearm(FHSocket, FD_READ);
  // Bytes the TLS layer has decrypted already are not announced by the network again: its read
  // event is posted instead.
  if (SslEnable() && SslState() >= sslEstablished && TCustomSslWSocket::GetRcvdCount() > 0)
    PostMessage(FWindowHandle, WM_SSL_ASYNCSELECT, AsyncSelectWParam(FHSocket), MakeLParam(FD_READ, 0));
}

// ---- adopting a connection ----

void TCustomLineWSocket::Dup(TSocket NewHSocket) {
  // The live connection goes without a close (none is told): the bytes held of it go with it,
  // rather than becoming the start of the new connection's first line.
  if (NewHSocket != 0 && NewHSocket != INVALID_SOCKET && FState != wsClosed) {
    FreeLineBuffer();
    FCloseDeferred = false;
    FLineClearData = false;
  }
  TCustomSslWSocket::Dup(NewHSocket);
}

// ---- receiving ----

int TCustomLineWSocket::GetRcvdCount() {
  if (FLineMode) return FLineLength;
  // Bytes left from line mode are handed out before the network's.
  if (FRcvdCnt > 0) return FRcvdCnt;
  return TCustomSslWSocket::GetRcvdCount();
}

int TCustomLineWSocket::DoRecv(void* Buffer, int BufferSize, int Flags) {
  const bool peek = (Flags & MSG_PEEK) != 0;
  if (FLineMode && FLineLength > 0) {
    int n = std::min(std::max(BufferSize, 0), FLineLength);
    if (n > 0) std::memcpy(Buffer, FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(n));
    if (!peek) {
      ConsumeHeld(n);
      FLineLength -= n;
    }
    FReadLineFilled = n >= BufferSize;
    return n;
  }
  if (LineModeActive()) {
    // No line is ready: the network's bytes belong to lines still to come, so none are handed
    // out past the buffer.
    WSocket_WSASetLastError(WSAEWOULDBLOCK);
    FReadLineFilled = false;
    return -1;
  }
  if (FRcvdCnt > 0) {
    int n = std::min(std::max(BufferSize, 0), FRcvdCnt);
    if (n > 0) std::memcpy(Buffer, FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(n));
    if (!peek) {
      ConsumeHeld(n);
      // The network has not been read since it last told of data: it must tell again.
      if (FRcvdCnt == 0) RearmReading();
    }
    FReadLineFilled = n >= BufferSize;
    return n;
  }
  return TCustomSslWSocket::DoRecv(Buffer, BufferSize, Flags);
}

// TLS begins: the bytes held came in clear. The line being handed out (TLS started from its
// handler) stays for the handler; whatever followed it goes.
void TCustomLineWSocket::DropPlainReceived() {
  const int keep = FLineMode ? std::min(FLineLength, FRcvdCnt) : 0;
  if (FRcvdCnt <= keep) return;
  FRcvdCnt = keep;
  FSearchFrom = 0;
  if (FRcvdCnt == 0) {
    FRcvdStart = 0;
    EndBacklog();
  }
}

void TCustomLineWSocket::TriggerLineLimitExceeded(int RcvdLength, bool& ClearData) {
  if (OnLineLimitExceeded) OnLineLimitExceeded(this, RcvdLength, ClearData);
}

bool TCustomLineWSocket::TriggerDataAvailable(WORD Error) {
  if (!LineModeActive()) return TCustomSslWSocket::TriggerDataAvailable(Error);
  if (FDelivering > 0 && FLineLength > 0) {
    // A handler is still busy with its line (and pumps messages): the bytes wait in the network.
    FRearmPending = true;
    return true;
  }
  const std::shared_ptr<bool> alive = FAlive;
  const unsigned generation = FBufferGeneration;
  // Lines already held go first; the network's bytes wait for them, so the buffer stays small
  // (what is left at the peer's close is read all the same).
  const bool skipRead = FLineBacklog && FSelectMessage != FD_CLOSE;
  const int limit = FLineLimit > 0 ? FLineLimit : DefaultLineLimit;
  int n = 0;
  if (skipRead && FHSocket != INVALID_SOCKET) FReadSkipped = true;
  if (FHSocket != INVALID_SOCKET && !skipRead) {  // (a closed socket still has its held bytes looked at)
    int avail = TCustomSslWSocket::GetRcvdCount();
    if (avail < 0) return true;
    if (avail == 0) avail = 255;
    const bool capped = avail > ReadPerPass;
    avail = std::min(avail, ReadPerPass);
    ReserveLineBuffer(avail);
    n = TCustomSslWSocket::DoRecv(FRcvdPtr.get() + FRcvdStart + FRcvdCnt, avail, 0);
    // What this pass left is announced again (bytes the TLS layer decrypted are not, otherwise).
    if (capped && n == avail) RearmReading();
  }
  if (n < 1) {
    if (FRcvdCnt == 0) return true;
    n = 0;
  }
  if (n > 0) {
    if (FLineEdit) {
      EditLine(n);
    } else if (FLineEcho) {
      Send(FRcvdPtr.get() + FRcvdStart + FRcvdCnt, n);
    }
    // The echo may have lost the connection, whose close empties the buffer.
    if (!*alive) return true;
    if (generation != FBufferGeneration) return true;
    FRcvdCnt += n;
    FSearchFrom = std::min(FSearchFrom, std::max(0, FRcvdCnt - n - FLineEnd.Length() + 1));
  }
  FRcvdPtr[static_cast<size_t>(FRcvdStart + FRcvdCnt)] = 0;

  int delivered = 0;
  while (LineModeActive()) {
    int pos = FindLineEnd();
    if (pos < 0) {
      EndBacklog();
      if (FRcvdCnt > limit) {
        FLineClearData = true;
        TriggerLineLimitExceeded(FRcvdCnt, FLineClearData);
        if (!*alive) return true;
        if (FLineClearData) {
          ConsumeHeld(FRcvdCnt);
          FLineLength = 0;
          FLineClearData = false;
        }
      }
      break;
    }
    FLineLength = pos + FLineEnd.Length();
    FLineReceivedFlag = true;
    FLineFound = true;
    if (!DeliverReadyLine(alive)) return true;
    if (FCloseDeferred && FDelivering == 0) {
      FinishDeferredClose(alive);
      return true;
    }
    if (!FLineMode) {
      DeliverHeldRaw(alive);
      break;
    }
    // A handler that left its line gets it again later; the search stops here.
    if (FLineLength > 0) {
      FLineLength = 0;
      FSearchFrom = 0;
      // Lines nobody takes are kept up to the limit; beyond it the network waits until they are.
      if (FRcvdCnt > limit) FLineBacklog = true;
      break;
    }
    FSearchFrom = 0;
    if (++delivered >= LinesPerPass && FRcvdCnt > 0) {
      FLineBacklog = true;
      PostMessage(FWindowHandle, WM_TRIGGER_DATA_AVAILABLE, 0, 0);
      break;
    }
  }
  return true;
}

bool TCustomLineWSocket::DeliverReadyLine(const std::shared_ptr<bool>& Alive) {
  ++FDelivering;
  TScopeExit leave([this, Alive] {
    if (!*Alive) return;
    if (--FDelivering == 0 && FRearmPending) {
      FRearmPending = false;
      RearmReading();
    }
  });
  while (FLineMode && FLineLength > 0) {
    if (!OnDataAvailable) {
      // Nobody listens: the line is dropped.
      ConsumeHeld(FLineLength);
      FLineLength = 0;
      break;
    }
    const unsigned long long before = FTaken;
    TCustomSslWSocket::TriggerDataAvailable(0);
    if (!*Alive) return false;
    if (FTaken == before) break;
  }
  return true;
}

bool TCustomLineWSocket::DeliverHeldRaw(const std::shared_ptr<bool>& Alive) {
  while (!FLineMode && FRcvdCnt > 0 && OnDataAvailable) {
    const unsigned long long before = FTaken;
    TCustomSslWSocket::TriggerDataAvailable(0);
    if (!*Alive) return false;
    if (FTaken == before) break;
  }
  return true;
}

void TCustomLineWSocket::EditLine(int& Len) {
  const int held = FRcvdCnt;
  // The new bytes are copied first: the echo goes out through the send path, which may close.
  const std::string in(FRcvdPtr.get() + FRcvdStart + held, static_cast<size_t>(Len));
  // A backspace edits only the line being typed: it stops at the end of the last complete line,
  // whether that line came in an earlier read or earlier in these bytes (a line being delivered is
  // not edited either).
  const std::string_view lineEnd(FLineEnd.data(), static_cast<size_t>(FLineEnd.Length()));
  int floor = FLineLength;
  if (!lineEnd.empty() && held > 0) {
    const size_t at = std::string_view(FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(held)).rfind(lineEnd);
    if (at != std::string_view::npos) floor = std::max(floor, static_cast<int>(at + lineEnd.size()));
  }
  int cursor = held;
  int lowest = held;
  bool editing = false;
  std::string copy;
  std::string echo;
  auto startEditing = [&] {
    if (editing) return;
    editing = true;
    copy.reserve(static_cast<size_t>(((held + Len + 256) / 256) * 256));
    copy.assign(FRcvdPtr.get() + FRcvdStart, static_cast<size_t>(cursor));
  };
  for (char c : in) {
    if (c == '\b') {
      if (FLineEcho && cursor > floor) echo += "\b \b";
      startEditing();
      if (cursor > floor) --cursor;
      copy.resize(static_cast<size_t>(cursor));
      lowest = std::min(lowest, cursor);
    } else if (c == '\t') {
      startEditing();
      do {
        copy.push_back(' ');
        if (FLineEcho) echo.push_back(' ');
        ++cursor;
      } while ((cursor - floor) % 8 != 0);  // tab stops count from the start of the line
    } else {
      if (FLineEcho) echo.push_back(c);
      if (editing) copy.push_back(c);
      ++cursor;
      const int n = static_cast<int>(lineEnd.size());
      const char* text = editing ? copy.data() : FRcvdPtr.get() + FRcvdStart;
      if (n > 0 && cursor >= n && std::memcmp(text + cursor - n, lineEnd.data(), lineEnd.size()) == 0) floor = cursor;
    }
  }
  if (editing) {
    FRcvdCnt = 0;  // room for the whole edited text from the front
    ReserveLineBuffer(cursor);
    std::memcpy(FRcvdPtr.get() + FRcvdStart, copy.data(), static_cast<size_t>(cursor));
    FRcvdCnt = lowest;
    Len = cursor - lowest;
    FSearchFrom = std::min(FSearchFrom, lowest);
  }
  if (!echo.empty()) Send(echo.data(), static_cast<int>(echo.size()));
}

// ---- posted re-delivery ----

void TCustomLineWSocket::WndProc(TMessage& Msg) {
  if (Msg.Msg != WM_TRIGGER_DATA_AVAILABLE) {
    TCustomSslWSocket::WndProc(Msg);
    return;
  }
  const std::shared_ptr<bool> alive = FAlive;
  try {
    WMTriggerDataAvailable(Msg);
  } catch (Exception& E) {
    if (*alive) HandleBackGroundException(E);
  }
}

void TCustomLineWSocket::WMTriggerDataAvailable(TMessage&) {
  const std::shared_ptr<bool> alive = FAlive;
  int rounds = 0;
  while (FRcvdCnt > 0) {
    FLineFound = false;
    const unsigned long long before = FTaken;
    TriggerDataAvailable(0);
    if (!*alive) return;
    if (FRcvdCnt == 0) break;
    ++rounds;
    // A round that took nothing would only repeat itself: the rest waits for more data.
    if (FTaken == before) break;
    if (FLineMode && rounds > 3 && !FLineFound) break;
    if (FLineBacklog) break;  // the next pass has been posted
  }
}

// ---- close ----

void TCustomLineWSocket::TriggerSessionClosed(WORD Error) {
  FLineReceivedFlag = true;
  const std::shared_ptr<bool> alive = FAlive;
  if (FRcvdPtr) {
    if (FDelivering > 0 && HeldLinesWaitForHandler()) {
      // A handler still holds its line in a nested pump: what is held goes out once it is done.
      FCloseDeferred = true;
    } else {
      // Closed from the limit event while its ClearData still says so: the over-long bytes are
      // dropped, not handed out as a last line.
      try {
        if (!FLineClearData && !DeliverHeldAtClose(alive)) return;
      } catch (...) {
        // A handler of the last lines failed: the close is told all the same, then the failure
        // goes its way (as one from a handler of the data that came with the close does).
        if (*alive) {
          FreeLineBuffer();
          FLineClearData = false;
          TCustomSslWSocket::TriggerSessionClosed(Error);
        }
        throw;
      }
      FreeLineBuffer();
    }
  }
  FLineClearData = false;
  TCustomSslWSocket::TriggerSessionClosed(Error);
}

bool TCustomLineWSocket::DeliverHeldAtClose(const std::shared_ptr<bool>& Alive) {
  ++FDelivering;
  TScopeExit leave([this, Alive] {
    if (*Alive) --FDelivering;
  });
  while (FRcvdCnt > 0 && OnDataAvailable) {
    if (!FLineMode || FLineEnd.IsEmpty()) return DeliverHeldRaw(Alive);
    // The complete lines held, one by one, then the last partial line as a line of its own.
    int pos = FindLineEnd();
    FLineLength = pos >= 0 ? pos + FLineEnd.Length() : FRcvdCnt;
    bool tookAll = false;
    while (FLineMode && FLineLength > 0) {
      const unsigned long long before = FTaken;
      TCustomSslWSocket::TriggerDataAvailable(0);
      if (!*Alive) return false;
      if (FTaken == before) break;
      if (FLineLength == 0) tookAll = true;
    }
    if (!tookAll && FLineMode) break;
    FSearchFrom = 0;
  }
  return true;
}

void TCustomLineWSocket::FinishDeferredClose(const std::shared_ptr<bool>& Alive) {
  FCloseDeferred = false;
  FLineLength = 0;
  FSearchFrom = 0;
  if (!DeliverHeldAtClose(Alive)) return;
  FreeLineBuffer();
}

// ---- sending ----

int TCustomLineWSocket::SendLine(const AnsiString& Line) {
  if (Line.IsEmpty()) return 0;
  // One send: the line and its end are queued together or refused together.
  // A handler run by the send (OnSendData, or OnSessionClosed for a connection lost on the way)
  // may destroy the socket: the count comes from the local copy.
  const AnsiString whole = Line + FLineEnd;
  int n = Send(whole.data(), whole.Length());
  if (n < 0) return n;
  return whole.Length();
}
