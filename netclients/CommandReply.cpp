#include "netclients/CommandReply.h"

#include <algorithm>
#include <cstring>
#include <exception>

int ReplyCodeOf(std::string_view Line) {
  if (Line.size() < 3) return -1;
  for (int i = 0; i < 3; ++i)
    if (Line[i] < '0' || Line[i] > '9') return -1;
  if (Line.size() > 3 && Line[3] >= '0' && Line[3] <= '9') return -1;
  return (Line[0] - '0') * 100 + (Line[1] - '0') * 10 + (Line[2] - '0');
}

// ---- TReplyLineCutter ----

void TReplyLineCutter::Append(const char* Data, std::size_t Len) {
  if (Len == 0) return;
  // Drop what was read once it is most of the buffer, so the buffer never grows with the stream.
  if (FHead > 0 && (FHead >= FBuf.size() / 2 || FHead > 65536)) {
    FBuf.erase(0, FHead);
    FHead = 0;
  }
  FBuf.append(Data, Len);
}

std::size_t TReplyLineCutter::FindEnd(std::size_t From) const {
  // Position (from FBuf's start) of the LF that ends a line, npos when none yet.
  std::size_t p = From;
  while (true) {
    p = FBuf.find('\n', p);
    if (p == std::string::npos) return p;
    if (AcceptLF || (p > FHead && FBuf[p - 1] == '\r')) return p;
    ++p;  // a bare LF without AcceptLF stays inside the line
  }
}

bool TReplyLineCutter::NextLine(AnsiString& Line, bool& Truncated) {
  Truncated = false;
  while (true) {
    std::size_t start = FHead + FScanned;
    std::size_t end = FindEnd(start);
    if (FDiscarding) {
      // The rest of an over-long line: drop it up to its end.
      if (end == std::string::npos) {
        DropHeld();
        return false;
      }
      FHead = end + 1;
      FScanned = 0;
      FDiscarding = false;
      continue;
    }
    if (end == std::string::npos) {
      std::size_t held = FBuf.size() - FHead;
      if (held <= FMaxLine + 1) {  // may still be a line of MaxLine bytes and its CR
        FScanned = held;
        return false;
      }
      // Past the limit without an end: handed over cut, the rest dropped as it comes.
      Line = AnsiString(FBuf.data() + FHead, FMaxLine);
      Truncated = true;
      DropHeld();
      FDiscarding = true;
      return true;
    }
    std::size_t len = end - FHead;
    const char* s = FBuf.data() + FHead;
    while (len > 0 && (s[len - 1] == '\r' || s[len - 1] == '\n')) --len;
    Line = AnsiString(s, std::min(len, FMaxLine));
    Truncated = len > FMaxLine;
    FHead = end + 1;
    FScanned = 0;
    return true;
  }
}

void TReplyLineCutter::DropHeld() {
  // Without AcceptLF a CR that ends the held bytes stays: the LF that may follow in the next piece
  // ends the line only behind it.
  FHead = FBuf.size();
  if (!AcceptLF && FHead > 0 && FBuf[FHead - 1] == '\r') --FHead;
  FScanned = 0;
}

void TReplyLineCutter::Clear() {
  FBuf.clear();
  FHead = 0;
  FScanned = 0;
  FDiscarding = false;
}

// ---- TReplyAssembler ----

void TReplyAssembler::Keep(const AnsiString& Line) {
  if (FStartNew) {
    FText = AnsiString();
    FLineCount = 0;
    FStartNew = false;
  }
  ++FLineCount;
  if (static_cast<std::size_t>(FText.Length()) < FMaxText) {
    std::size_t room = FMaxText - static_cast<std::size_t>(FText.Length());
    std::size_t n = std::min(room, static_cast<std::size_t>(Line.Length()));
    FText.str().append(Line.data(), n);
    if (room > n) FText.str().append("\r\n", std::min<std::size_t>(2, room - n));
  }
}

TReplyStep TReplyAssembler::Add(const AnsiString& Line) {
  TReplyStep step;
  std::string_view v = Line.view();
  if (FOpenCode >= 0) {
    step.Code = FOpenCode;
    Keep(Line);
    if (ReplyCodeOf(v) == FOpenCode && (v.size() == 3 || v[3] == ' ')) {
      step.Final = true;
      FOpenCode = -1;
      FStartNew = true;
    }
    return step;
  }
  int code = ReplyCodeOf(v);
  if (code < 0) return step;  // stray line
  FStartNew = true;
  Keep(Line);
  step.Code = code;
  step.First = true;
  if (v.size() > 3 && v[3] == '-') {
    FOpenCode = code;
  } else {
    step.Final = true;
    FStartNew = true;
  }
  return step;
}

void TReplyAssembler::Clear() {
  FOpenCode = -1;
  FStartNew = true;
}

// ---- TAcceptedCodes ----

TAcceptedCodes::TAcceptedCodes(std::initializer_list<int> Codes) {
  for (int c : Codes) {
    if (FCount == MaxCodes) break;
    if (c == 0) break;  // a 0 ends the list
    FCodes[FCount++] = c;
  }
}

bool TAcceptedCodes::Accepts(int Code) const {
  if (FCount == 0) return Code >= 200 && Code <= 399;
  for (int i = 0; i < FCount; ++i)
    if (FCodes[i] == Code) return true;
  return false;
}

// ---- Command text ----

bool HasLineBreakOrNul(std::string_view Text) {
  for (char c : Text)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

AnsiString UnsafeCommandTextMessage(const AnsiString& What) {
  return What + " holds a line break or NUL character";
}

namespace {
bool StartsWithWord(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return s.size() == word.size() || s[word.size()] == ' ';
}
}  // namespace

AnsiString MaskCommandForDisplay(const AnsiString& Cmd) {
  std::string_view v = Cmd.view();
  if (StartsWithWord(v, "PASS")) return v.size() > 4 ? AnsiString(v.substr(0, 5)) + SecretMask : Cmd;
  if (StartsWithWord(v, "AUTH")) {
    // "AUTH" SP mechanism [SP initial-response]: the mechanism stays readable.
    std::size_t mech = v.find_first_not_of(' ', 4);
    if (mech == std::string_view::npos) return Cmd;
    std::size_t sp = v.find(' ', mech);
    if (sp == std::string_view::npos) return Cmd;
    return AnsiString(v.substr(0, sp + 1)) + SecretMask;
  }
  return Cmd;
}

// ---- TClientWindow ----

TClientWindow::TClientWindow(TWndMethod Proc) : FProc(std::move(Proc)) {
  FHandle = AllocateHWnd([this](TMessage& Msg) { Dispatch(Msg); });
}

TClientWindow::~TClientWindow() {
  if (FHandle) DeallocateHWnd(FHandle);
}

bool TClientWindow::Post(UINT Msg, WPARAM W, LPARAM L) const { return FHandle && PostMessage(FHandle, Msg, W, L); }

bool TClientWindow::PostRequestDone(WORD ErrCode, WPARAM W) const {
  // Where nothing can ever be delivered (no application object) nobody may wait for it.
  const bool counted = ThreadCanDeliverMessages();
  if (counted) ++FRequestDonePending;
  if (Post(WM_REQUEST_DONE, W, static_cast<LPARAM>(ErrCode))) return true;
  if (counted) --FRequestDonePending;
  return false;
}

bool TClientWindow::Detach() { return DetachHWnd(FHandle); }
bool TClientWindow::Attach() { return AttachHWnd(FHandle); }

void TClientWindow::Dispatch(TMessage& Msg) {
  if (Msg.Msg == WM_REQUEST_DONE && FRequestDonePending > 0) --FRequestDonePending;
  try {
    if (FProc) FProc(Msg);
  } catch (std::exception& E) {
    if (OnException) {
      try {
        OnException(E);
      } catch (...) {
      }
    }
  }
}
