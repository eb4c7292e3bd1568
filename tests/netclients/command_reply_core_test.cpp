// The shared command/reply engine: cutting lines (line ends, over-long lines, bytes in any pieces),
// assembling multi-line replies, accepted codes, the command text guard, masking and the client window.
#include "netclients/CommandReply.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Cut(TReplyLineCutter& c, const std::string& bytes, std::size_t piece = 0,
                             std::vector<bool>* truncated = nullptr) {
  std::vector<std::string> out;
  // The step is never 0, so the loop always advances; with empty input the body never runs and the
  // result is empty.
  std::size_t step = piece ? piece : (bytes.empty() ? 1 : bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    c.Append(bytes.data() + i, std::min(step, bytes.size() - i));
    AnsiString l;
    bool t;
    // One appended piece can complete several lines, or none, so every finished line is drained
    // before the next piece goes in.
    while (c.NextLine(l, t)) {
      out.push_back(l.str());
      if (truncated) truncated->push_back(t);
    }
  }
  return out;
}

// The table asks for exactly three leading digits followed by end of line, space, '-' or tab; a
// fourth digit, fewer digits or a leading blank gives -1.
TEST(ReplyCode, ThreeDigitsExactly) {
  struct Case {
    const char* line;
    int code;
  } cases[] = {{"220 ready", 220}, {"211-FEAT", 211}, {"250", 250}, {"2501 no", -1}, {"25 x", -1},
               {"", -1},          {"abc", -1},       {" 220 x", -1}, {"550\tx", 550}};
  for (auto& c : cases) EXPECT_EQ(ReplyCodeOf(c.line), c.code) << c.line;
}

TEST(LineCutter, LineEndsAndPieces) {
  // Pieces of 1 to 3 bytes split CR from LF and the text at every point, yet the lines must match
  // the single append; the extra CR in "331 c\r\r\n" is not kept, and the final CR LF gives an
  // empty line.
  const std::string bytes = "220 a\r\n230 b\n331 c\r\r\n\r\n";
  for (std::size_t piece : {0u, 1u, 2u, 3u}) {
    TReplyLineCutter c;
    EXPECT_EQ(Cut(c, bytes, piece), (std::vector<std::string>{"220 a", "230 b", "331 c", ""})) << piece;
    EXPECT_EQ(c.Pending(), 0u);
  }
  // Without AcceptLF only CR LF ends a line; a bare LF stays inside it.
  TReplyLineCutter strict;
  strict.AcceptLF = false;
  // With pieces of 1 byte the bare LF arrives alone and still does not end the line.
  EXPECT_EQ(Cut(strict, "220 a\nb\r\n", 1), (std::vector<std::string>{"220 a\nb"}));
  // An incomplete line waits for its end.
  TReplyLineCutter c;
  EXPECT_TRUE(Cut(c, "220 half").empty());
  // All 8 bytes of "220 half" stay buffered until the next append brings the line end.
  EXPECT_EQ(c.Pending(), 8u);
  EXPECT_EQ(Cut(c, " done\r\n"), (std::vector<std::string>{"220 half done"}));
}

TEST(LineCutter, OverLongLinesAreCutWithoutStalling) {
  // A 10,000-byte line against a 4,096-byte limit: handed over cut, the rest dropped, the next line
  // read, also when its CR and LF come in different pieces (piece 1, and 10,001: the CR ends a piece).
  std::string longLine = "200 " + std::string(9996, 'x');
  for (bool acceptLF : {true, false}) {
    for (std::size_t piece : {0u, 1u, 7u, 1000u, 10001u}) {
      TReplyLineCutter c(4096);
      c.AcceptLF = acceptLF;
      std::vector<bool> t;
      // Expected: the first 4,096 bytes flagged as truncated, then "250 next" unflagged, and the
      // cutter out of its discarding state.
      auto lines = Cut(c, longLine + "\r\n250 next\r\n", piece, &t);
      ASSERT_EQ(lines.size(), 2u) << piece << " " << acceptLF;
      EXPECT_EQ(lines[0], longLine.substr(0, 4096));
      EXPECT_TRUE(t[0]);
      EXPECT_EQ(lines[1], "250 next");
      EXPECT_FALSE(t[1]);
      EXPECT_FALSE(c.Discarding());
    }
  }
  // Exactly the limit is a whole line, with or without its CR.
  TReplyLineCutter c(8);
  std::vector<bool> t;
  // With a limit of 8, the first two lines are exactly 8 bytes and come out whole; "123456789" is
  // 9 bytes, so it comes out as its first 8 with the truncated flag, giving {false, false, true}.
  EXPECT_EQ(Cut(c, "12345678\r\n12345678\n123456789\n", 1, &t),
            (std::vector<std::string>{"12345678", "12345678", "12345678"}));
  EXPECT_EQ(t, (std::vector<bool>{false, false, true}));
  // An endless line never holds more than the limit.
  TReplyLineCutter endless(16);
  std::string chunk(1000, 'y');
  for (int i = 0; i < 1000; ++i) Cut(endless, chunk);
  // After a million bytes with no line end, at most the limit plus one byte stays buffered and the
  // cutter is discarding; Clear returns it to normal so the next line comes out whole.
  EXPECT_LE(endless.Pending(), 17u);
  EXPECT_TRUE(endless.Discarding());
  endless.Clear();
  EXPECT_EQ(Cut(endless, "220 x\r\n"), (std::vector<std::string>{"220 x"}));
}

// After "211-" every line belongs to the reply whatever it starts with; only 211 followed by a
// space or the line end closes it, and text outside a reply gets code -1.
TEST(ReplyAssembler, MultiLineEndsOnlyAtSameCodeAndBlank) {
  TReplyAssembler a;
  struct Step {
    const char* line;
    int code;
    bool first, final;
  } steps[] = {
      {"211-Features:", 211, true, false},
      {" MDTM", 211, false, false},
      {"211-still inside", 211, false, false},
      {"212 other code inside", 211, false, false},
      {"211x not the end", 211, false, false},
      {"123 digits first", 211, false, false},
      {"211 End", 211, false, true},
      {"free text", -1, false, false},
      {"250 one line", 250, true, true},
      {"230", 230, true, true},
      {"220-a", 220, true, false},
      {"220", 220, false, true},
  };
  for (auto& s : steps) {
    TReplyStep r = a.Add(s.line);
    EXPECT_EQ(r.Code, s.code) << s.line;
    EXPECT_EQ(r.First, s.first) << s.line;
    EXPECT_EQ(r.Final, s.final) << s.line;
  }
  EXPECT_FALSE(a.InReply());
  // Only the last reply's lines are kept, each ending in CR LF.
  EXPECT_EQ(a.Text(), "220-a\r\n220\r\n");
  EXPECT_EQ(a.LineCount(), 2);
}

TEST(ReplyAssembler, TextIsBounded) {
  TReplyAssembler a(100);
  a.Add("211-start");
  for (int i = 0; i < 1000; ++i) a.Add(std::string(50, 'z'));
  EXPECT_TRUE(a.InReply());
  // The text stops at the 100-character limit while LineCount still counts all 1,001 lines, and
  // the closing line is still recognised.
  EXPECT_EQ(a.Text().Length(), 100);
  EXPECT_EQ(a.LineCount(), 1001);
  EXPECT_TRUE(a.Add("211 end").Final);
  a.Add("211-again");
  // Clear drops the half-open "211-again" reply, so "200 ok" starts a fresh one.
  a.Clear();
  EXPECT_FALSE(a.InReply());
  EXPECT_EQ(a.Add("200 ok").Code, 200);
  EXPECT_EQ(a.Text(), "200 ok\r\n");
}

TEST(AcceptedCodes, ListsAndTheEmptyList) {
  TAcceptedCodes user{331, 230};
  EXPECT_TRUE(user.Accepts(331));
  EXPECT_TRUE(user.Accepts(230));
  EXPECT_FALSE(user.Accepts(530));
  // With no list, 200, 226, 350 and 399 pass, while 0, 1xx, 4xx, 5xx and 999 fail.
  TAcceptedCodes any;
  for (int c : {200, 226, 350, 399}) EXPECT_TRUE(any.Accepts(c)) << c;
  for (int c : {0, 125, 150, 421, 450, 499, 500, 550, 999}) EXPECT_FALSE(any.Accepts(c)) << c;
  // A 0 ends a list, and at most 15 codes are kept.
  TAcceptedCodes zero{0};
  EXPECT_TRUE(zero.Empty());
  // Sixteen codes are given and only fifteen are kept, so 16 is refused.
  TAcceptedCodes many{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(many.Count(), 15);
  EXPECT_FALSE(many.Accepts(16));
  EXPECT_TRUE(IsPreliminaryReply(150));
  EXPECT_FALSE(IsPreliminaryReply(200));
}

TEST(CommandText, GuardAndMask) {
  EXPECT_FALSE(HasLineBreakOrNul("dir with blanks/ümlaut"));
  EXPECT_TRUE(HasLineBreakOrNul("a\r\nDELE x"));
  EXPECT_TRUE(HasLineBreakOrNul("a\nb"));
  // The explicit length 3 keeps the embedded NUL inside the view; the view would otherwise end at
  // it.
  EXPECT_TRUE(HasLineBreakOrNul(std::string_view("a\0b", 3)));
  EXPECT_EQ(UnsafeCommandTextMessage("HostFileName"), "HostFileName holds a line break or NUL character");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"PASS secret", "PASS ****"},       {"pass secret word", "pass ****"}, {"PASS", "PASS"},
               {"PASSWORD x", "PASSWORD x"},       {"USER bob", "USER bob"},         {"AUTH TLS", "AUTH TLS"},
               {"AUTH PLAIN AGJvYgBz", "AUTH PLAIN ****"}, {"AUTH LOGIN", "AUTH LOGIN"}};
  // Only the argument after PASS (in any letter case) and after AUTH PLAIN becomes ****; a bare
  // PASS, PASSWORD, USER, AUTH TLS and AUTH LOGIN stay as they are.
  for (auto& c : cases) EXPECT_EQ(MaskCommandForDisplay(c.in), c.out) << c.in;
}

TEST(ClientWindow, RequestDoneArrivesFromTheMessageLoop) {
  std::vector<std::pair<UINT, LPARAM>> got;
  bool thrown = false;
  {
    // The handler records every message and throws for WM_USER + 9, so the test can see that
    // OnException receives the throw and the loop goes on.
    TClientWindow w([&](TMessage& m) {
      got.push_back({m.Msg, m.LParam});
      if (m.Msg == WM_USER + 9) throw Exception("in handler");
    });
    w.OnException = [&](std::exception& e) { thrown = std::string(e.what()) == "in handler"; };
    ASSERT_TRUE(w.PostRequestDone(530));
    EXPECT_TRUE(got.empty());  // never inside the call
    w.Post(WM_USER + 9);
    QElapsedTimer t;
    t.start();
    while (got.size() < 2 && t.elapsed() < 10000) WaitForMessages(50);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].first, WM_REQUEST_DONE);
    // The request-done message carries the reply code in LParam.
    EXPECT_EQ(got[0].second, 530);
    EXPECT_TRUE(thrown);
    // A third message is left queued when the window is destroyed at the end of this block.
    w.PostRequestDone(0);
  }
  // Destroyed with a message queued: it is dropped.
  ProcessMessages();
  // Pumping after the window is gone delivers nothing, so the count stays at 2.
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
