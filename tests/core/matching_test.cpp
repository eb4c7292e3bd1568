// Wildcard and regular-expression matching: conversion, prefixes, positions, errors and limits.
#include "core/Matching.h"

#include "TestUtil.h"
#include "DialogScript.h"
#include "platform/gui/StdCtrls.h"

#include <gtest/gtest.h>

namespace {

std::vector<AnsiString> Messages(const DialogScript& s) {
  std::vector<AnsiString> out;
  for (const auto& r : s.asked) out.push_back(r.Text);
  return out;
}

TEST(Wildcard, ConvertsAndEscapes) {
  struct Case { const char* in; const char* out; } cases[] = {
      {"a.b*c?", "a\\.b.*c.{1}"},
      {"(x)", "\\(x\\)"},
      {"\\^$.|+(){}[]", "\\\\\\^\\$\\.\\|\\+\\(\\)\\{\\}\\[\\]"},
      {"caf\xC3\xA9?", "caf\xC3\xA9.{1}"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardToRegex(c.in), AnsiString(c.out)) << c.in;
    EXPECT_EQ(WildcardToRegex(c.in), AnsiString(c.out)) << "cached " << c.in;
  }
}

TEST(MatchPattern, PrefixWildcardAndLeadingStars) {
  DialogScript dialogs;
  struct Case { const char* pattern; const char* subject; bool match; } cases[] = {
      {"qxre:^ab", "abc", true},
      {"QxRe:^ab", "xabc", false},
      {"QXRE:b.d$", "abcd", true},
      {"b?d", "abcd", true},
      {"*b?d", "abcd", true},
      {"***b?d", "abcd", true},
      {"b?d", "abd", false},
      {"a.c", "abc", false},  // the dot is literal in a wildcard
      {"a.c", "xa.cx", true},
      {"AB", "ab", false},    // case-sensitive
      {"***", "anything", true},
      {"x", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchPattern(AnsiString(c.pattern), c.subject), c.match) << c.pattern << " / " << c.subject;
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST(MatchPattern, CaseChoice) {
  EXPECT_TRUE(MatchPatternCase("HEL?O", "say hello", false));
  EXPECT_FALSE(MatchPatternCase("HEL?O", "say hello", true));
  EXPECT_TRUE(MatchPatternCase("**qxre:H\\w+O", "say hello", false));
  EXPECT_FALSE(MatchPatternCase("qxre:H\\w+O", "say hello", true));
}

TEST(MatchPattern, ResultPositionsCountCharacters) {
  // "caf" + e-acute twice + "!" : the ungreedy e-acute+ takes one character at position 4.
  ASSERT_TRUE(MatchPattern("QXRE:\xC3\xA9+", "caf\xC3\xA9\xC3\xA9!"));
  EXPECT_EQ(RegexMatchStart, 4);
  EXPECT_EQ(RegexMatchEnd, 4);
  EXPECT_EQ(RegexMatchText, AnsiString("\xC3\xA9"));

  ASSERT_TRUE(MatchPattern("QXRE:a.*c", "xabcbc"));  // ungreedy by default
  EXPECT_EQ(RegexMatchText, AnsiString("abc"));
  EXPECT_EQ(RegexMatchStart, 2);
  EXPECT_EQ(RegexMatchEnd, 4);

  ASSERT_TRUE(RegexMatch("^b", "a\nb"));  // ^ at line starts
  EXPECT_EQ(RegexMatchStart, 3);

  ASSERT_TRUE(RegexMatch("", "abc"));  // empty pattern
  EXPECT_EQ(RegexMatchStart, 1);
  EXPECT_EQ(RegexMatchEnd, 0);
  EXPECT_EQ(RegexMatchText, AnsiString());

  ASSERT_TRUE(MatchPattern("c?", "\xFF" "abcd"));  // an invalid byte is one character, not an error
  EXPECT_EQ(RegexMatchStart, 4);
  EXPECT_EQ(RegexMatchText, AnsiString("cd"));
  EXPECT_FALSE(RegexErrorFlag);

  EXPECT_FALSE(MatchPattern("zz", "abc"));
  EXPECT_EQ(RegexMatchStart, 0);
  EXPECT_EQ(RegexMatchEnd, 0);
  EXPECT_EQ(RegexMatchText, AnsiString());
}

TEST(MatchPattern, SuccessivePatternsDoNotShareCompiledForm) {
  EXPECT_TRUE(MatchPattern("qxre:^a", "abc"));
  EXPECT_FALSE(MatchPattern("qxre:^b", "abc"));
  EXPECT_TRUE(MatchPattern("qxre:^a", "abc"));
  EXPECT_TRUE(MatchPattern("qxre:^b", "bcd"));
}

TEST(RegexErrors, CompileErrorMarksOffsetAndSetsFlag) {
  DialogScript dialogs;
  EXPECT_FALSE(MatchPattern("qxre:(abc", "abc"));
  EXPECT_TRUE(RegexErrorFlag);
  auto msgs = Messages(dialogs);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Pos("Regular Expression Error :-\r\n"), 1);
  EXPECT_NE(msgs[0].Pos("(?U)(?m)(abc HERE-->"), 0) << msgs[0].c_str();

  // An error in the middle: the text before the marker is the pattern up to the fault.
  EXPECT_FALSE(RegexMatch("a{2,1}bc", "abc"));
  msgs = Messages(dialogs);
  ASSERT_EQ(msgs.size(), 2u);
  AnsiString m = msgs[1];
  int here = m.Pos(" HERE-->");
  ASSERT_NE(here, 0);
  int lastBreak = here;
  while (lastBreak > 1 && m[lastBreak] != '\n') --lastBreak;
  AnsiString before = m.SubString(lastBreak + 1, here - lastBreak - 1);
  AnsiString after = m.SubString(here + 8, m.Length());
  EXPECT_EQ(before + after, AnsiString("(?U)(?m)a{2,1}bc"));
  EXPECT_GT(before.Length(), 8);
  EXPECT_LT(before.Length(), 16);

  // The next call starts with the flag cleared.
  EXPECT_TRUE(RegexMatch("b", "abc"));
  EXPECT_FALSE(RegexErrorFlag);
}

TEST(RegexErrors, RunawayPatternHitsTheLimit) {
  DialogScript dialogs;
  std::string subject(40, 'a');
  subject += 'b';
  EXPECT_FALSE(MatchPattern("qxre:^(a|aa)+$", subject));
  EXPECT_TRUE(RegexErrorFlag);
  auto msgs = Messages(dialogs);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], AnsiString("Internal PCRE Matching Error"));
}

// Sets the time a whole match may take, for the length of a test.
class RegexTimeLimit {
public:
  explicit RegexTimeLimit(int ms) : saved_(RegexTimeLimitMs) { RegexTimeLimitMs = ms; }
  ~RegexTimeLimit() { RegexTimeLimitMs = saved_; }

private:
  int saved_;
};

// Each start position costs well below the match limit, but the subject has a million of them:
// without a bound on the whole match this runs for many minutes.
TEST(RegexErrors, APatternCostlyAtEveryStartPositionIsStoppedToo) {
  RegexTimeLimit limit(300);
  const std::string subject(1'000'000, 'a');
  for (const char* pattern : {
           "qxre:a{0,300}a{0,300}(b|c)",
           "qxre:x|a{0,300}a{0,300}(b|c)",            // the costly part in the second alternative
           "qxre:a{0,300}a{0,300}(b|c)\\Q",           // ends in a quote
           "qxre:(?x) a{0,300} a{0,300} (b|c) # tail",  // ends in an extended-mode comment
       }) {
    DialogScript dialogs;
    EXPECT_FALSE(MatchPattern(pattern, subject)) << pattern;
    EXPECT_TRUE(RegexErrorFlag) << pattern;
    EXPECT_EQ(Messages(dialogs), std::vector<AnsiString>{"Internal PCRE Matching Error"}) << pattern;
  }
}

// Bounding the whole match does not change what a pattern matches.
TEST(MatchPattern, WholeMatchBoundKeepsWhatPatternsMatch) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* found;  // null: no match
  } cases[] = {
      {"qxre:b|c", "xxc", "c"},
      {"qxre:a)|(b", nullptr, nullptr},  // unbalanced as written: still a syntax error
      {"qxre:x\\Qa)", "x\\Qa)", nullptr},
      {"qxre:x\\Qa)", "xa)", "xa)"},
      {"qxre:(?x) a b # c)", "ab", "ab"},
      {"qxre:(?x) a b # c)", "ab c)", "ab"},
      {"qxre:a(*COMMIT)b", "acab", nullptr},  // no second start after the commit
      {"qxre:\\Ga", "ba", nullptr},
      {"qxre:(a|b)\\1", "xbb", "bb"},
      {"qxre:^$", "a\n\nb", ""},
      {"qxre:(?<=a)b", "abab", "b"},
  };
  for (const auto& c : cases) {
    DialogScript dialogs;
    if (!c.subject) {
      EXPECT_FALSE(MatchPattern(c.pattern, "a)(b"));
      EXPECT_TRUE(RegexErrorFlag) << c.pattern;
      continue;
    }
    EXPECT_EQ(MatchPattern(c.pattern, c.subject), c.found != nullptr) << c.pattern << " in " << c.subject;
    if (c.found) {
      EXPECT_EQ(RegexMatchText, AnsiString(c.found)) << c.pattern;
    }
    EXPECT_FALSE(RegexErrorFlag) << c.pattern;
    EXPECT_TRUE(dialogs.asked.empty()) << c.pattern;
  }
}

}  // namespace

namespace {

TEST(SelectTextRange, SelectsTheMatchedCharacters) {
  TMemo memo(nullptr, nullptr);
  memo.resize(300, 120);
  AnsiString text;
  for (int i = 0; i < 60; ++i) text += "line " + IntToStr(i) + "\r\n";
  text += "na\xC3\xAFve caf\xC3\xA9 here";
  memo.SetCaption(text);
  ASSERT_TRUE(MatchPattern("caf?", memo.Caption()));
  SelectTextRange(&memo, RegexMatchStart - 1, RegexMatchEnd - RegexMatchStart + 1);
  EXPECT_EQ(memo.SelText(), AnsiString("caf\xC3\xA9"));

  TEdit edit(nullptr, nullptr);
  edit.SetCaption("\xC3\xA9t\xC3\xA9 ok");
  ASSERT_TRUE(MatchPattern("qxre:t.", edit.Caption()));
  EXPECT_EQ(SelectTextRange(&edit, RegexMatchStart - 1, RegexMatchEnd - RegexMatchStart + 1), 5);
  EXPECT_EQ(edit.SelText(), AnsiString("t\xC3\xA9"));
}

}  // namespace

namespace {

TEST(MatchPattern, LineBreakCountsAsOnePosition) {
  ASSERT_TRUE(MatchPattern("qxre:b+", "a\r\n\xC3\xA9\r\nbb"));
  EXPECT_EQ(RegexMatchStart, 5);  // a, break, e-acute, break, then b
  EXPECT_EQ(RegexMatchEnd, 5);
}

}  // namespace

namespace {

TEST(SelectTextRange, CharactersBeyondTheBasicPlaneCountAsTheWidgetsCountThem) {
  // The widgets count a character above U+FFFF (here U+1F600) as two positions.
  const AnsiString text = "\xF0\x9F\x98\x80 x\r\n\xF0\x9F\x98\x80\xF0\x9F\x98\x80 caf\xC3\xA9 here";
  TMemo memo(nullptr, nullptr);
  memo.SetCaption(text);
  ASSERT_TRUE(MatchPattern("caf?", memo.Caption()));
  EXPECT_EQ(RegexMatchStart, 11);  // 2 + 2 (" x") + 1 (line break) + 4 + 1 (" "), then "c"
  EXPECT_EQ(RegexMatchEnd, 14);
  SelectTextRange(&memo, RegexMatchStart - 1, RegexMatchEnd - RegexMatchStart + 1);
  EXPECT_EQ(memo.SelText(), AnsiString("caf\xC3\xA9"));

  TEdit edit(nullptr, nullptr);
  edit.SetCaption("\xF0\x9F\x98\x80t\xC3\xA9 ok");
  ASSERT_TRUE(MatchPattern("qxre:t.", edit.Caption()));
  SelectTextRange(&edit, RegexMatchStart - 1, RegexMatchEnd - RegexMatchStart + 1);
  EXPECT_EQ(edit.SelText(), AnsiString("t\xC3\xA9"));

  ASSERT_TRUE(MatchPattern("qxre:\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"));
  EXPECT_EQ(RegexMatchStart, 2);
  EXPECT_EQ(RegexMatchEnd, 3);
}

}  // namespace
