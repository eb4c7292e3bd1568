// The command/reply engine that the FTP and SMTP clients share.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Messages.h"

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Reply lines

// The three-digit code at the start of a line ("250 ok" -> 250), or -1 when the line does not start
// with exactly three digits (a fourth digit makes it no code).
int ReplyCodeOf(std::string_view Line);

// Cuts the bytes of a control connection into lines. A line ends at LF (CR LF or a bare LF when
// AcceptLF, only CR LF otherwise); the terminator and any CR or LF at the line's end are removed.
// A line longer than MaxLine bytes is handed over cut to MaxLine bytes and marked Truncated; the rest
// of it, up to its end, is dropped as it arrives, so an endless line never fills memory or stalls
// the reader.
class TReplyLineCutter {
public:
  static constexpr std::size_t DefaultMaxLine = 4096;
  explicit TReplyLineCutter(std::size_t MaxLine = DefaultMaxLine) : FMaxLine(MaxLine ? MaxLine : 1) {}

  bool AcceptLF = true;

  // Adds received bytes.
  void Append(const char* Data, std::size_t Len);
  // Takes the next complete line; false when none is complete yet.
  bool NextLine(AnsiString& Line, bool& Truncated);
  bool NextLine(AnsiString& Line) {
    bool t;
    return NextLine(Line, t);
  }
  // Bytes held that do not yet make a complete line.
  std::size_t Pending() const { return FBuf.size() - FHead; }
  // True while the rest of an over-long line is being dropped.
  bool Discarding() const { return FDiscarding; }
  std::size_t MaxLine() const { return FMaxLine; }
  void Clear();

private:
  std::size_t FindEnd(std::size_t From) const;
  // Drops the held bytes of an over-long line.
  void DropHeld();
  std::string FBuf;
  std::size_t FHead = 0;  // start of the unread bytes in FBuf
  std::size_t FScanned = 0;  // bytes after FHead already searched for a line end
  std::size_t FMaxLine;
  bool FDiscarding = false;
};

// What one line means for the reply being assembled.
struct TReplyStep {
  int Code = -1;       // the code of the reply the line belongs to; -1 for a stray line outside any reply
  bool Final = false;  // the line ends the reply
  bool First = false;  // the line starts the reply (a one-line reply is both First and Final)
};

// Assembles complete replies from lines: a line with a code followed by "-" opens a multi-line reply,
// which ends only at a line starting with the same code followed by a blank (or nothing); the lines in
// between may have any form, digits included. A line with a code followed by anything else is a
// one-line reply. A line without a code outside a reply is stray (shown, never judged).
// The text of the reply (lines joined by CR LF) is kept up to MaxText bytes.
class TReplyAssembler {
public:
  static constexpr std::size_t DefaultMaxText = 65536;
  explicit TReplyAssembler(std::size_t MaxText = DefaultMaxText) : FMaxText(MaxText) {}

  TReplyStep Add(const AnsiString& Line);
  // Inside a multi-line reply (its first line seen, its last not yet).
  bool InReply() const { return FOpenCode >= 0; }
  int OpenCode() const { return FOpenCode; }
  // The lines of the current (or last complete) reply, each followed by CR LF, up to MaxText bytes.
  const AnsiString& Text() const { return FText; }
  int LineCount() const { return FLineCount; }
  // Forgets any open reply.
  void Clear();

private:
  void Keep(const AnsiString& Line);
  int FOpenCode = -1;
  AnsiString FText;
  int FLineCount = 0;
  bool FStartNew = true;
  std::size_t FMaxText;
};

// ---------------------------------------------------------------------------------------------
// Judging a reply

// 1xx: a preliminary reply; the final one follows.
inline bool IsPreliminaryReply(int Code) { return Code >= 100 && Code <= 199; }

// The reply codes that end a command successfully: up to MaxCodes codes. An empty list accepts
// every positive completion or intermediate reply (2xx and 3xx); 4xx and 5xx never succeed then.
class TAcceptedCodes {
public:
  static constexpr int MaxCodes = 15;
  TAcceptedCodes() = default;
  TAcceptedCodes(std::initializer_list<int> Codes);
  bool Empty() const { return FCount == 0; }
  int Count() const { return FCount; }
  bool Accepts(int Code) const;

private:
  int FCodes[MaxCodes] = {};
  int FCount = 0;
};

// ---------------------------------------------------------------------------------------------
// Command text

// True when the text holds CR, LF or NUL: sent on a command line it would end the line early or
// smuggle in a second command.
bool HasLineBreakOrNul(std::string_view Text);
// The refusal for such text: What + " holds a line break or NUL character".
AnsiString UnsafeCommandTextMessage(const AnsiString& What);

// What stands for a secret in displays and logs.
constexpr const char* SecretMask = "****";
// The command line as it may be shown or logged: the argument of PASS is replaced by "****", and
// AUTH keeps only its mechanism word ("AUTH PLAIN ****"). Other lines are returned as they are.
AnsiString MaskCommandForDisplay(const AnsiString& Cmd);

// ---------------------------------------------------------------------------------------------
// The end of a request

// Message of a client's own window that ends a request (LParam: the 16-bit error code).
constexpr UINT WM_REQUEST_DONE = WM_USER + 1;

// A protocol client's own hidden window: the end of each request is posted here and delivered from
// the message loop, never inside the call that started the request. The procedure runs for every
// message; exceptions it lets out are handed to OnException (when set; otherwise they are dropped,
// as nothing would catch them in the message loop).
class TClientWindow {
public:
  explicit TClientWindow(TWndMethod Proc);
  ~TClientWindow();
  TClientWindow(const TClientWindow&) = delete;
  TClientWindow& operator=(const TClientWindow&) = delete;

  HWND Handle() const { return FHandle; }
  bool Post(UINT Msg, WPARAM W = 0, LPARAM L = 0) const;
  // Posts the end of a request (W: whatever the client needs to tell which request it ends).
  bool PostRequestDone(WORD ErrCode, WPARAM W = 0) const;
  // Ends of requests posted and not handed to the procedure yet. A blocking call returns only once
  // its own request's end has been told: left in the queue, it would be told during the next
  // request, as if that one had ended.
  int RequestDonePending() const { return FRequestDonePending; }
  // Moves the window to the calling thread (after the owner thread detached it) or detaches it.
  bool Detach();
  bool Attach();

  std::function<void(std::exception& E)> OnException;

private:
  void Dispatch(TMessage& Msg);
  TWndMethod FProc;
  HWND FHandle = 0;
  mutable std::atomic<int> FRequestDonePending{0};
};
