// Text and number helpers: one table per function, the integer prompt's answer codes, memo helpers.
#include "core/Qxdlgsrc.h"
#include "core/Startup.h"
#include "core/TextHelpers.h"
#include "platform/gui/StdCtrls.h"
#include "platform/SysUtils.h"
#include "TestUtil.h"
#include "DialogScript.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

// RoundToDecimals(x, n) keeps n decimals, and a negative n rounds to tens, hundreds and so on:
// 1234.5678 with n = -2 gives 1200. A value as large as 1e30 comes back unchanged. Out-of-range n
// also has fixed results: 6000 decimals leave 7 as it is, and -6000 takes it to 0.
TEST(TextHelpers, RoundToDecimals) {
  struct Case { long double x; int n; long double want; };
  const Case cases[] = {
      {2.5L, 0, 3.0L},        {-2.5L, 0, -3.0L},     {1234.5678L, -2, 1200.0L}, {1234.5678L, 2, 1234.57L},
      {0.125L, 2, 0.13L},     {-0.125L, 2, -0.13L},  {-1260.0L, -2, -1300.0L},  {0.4L, 0, 0.0L},
      {1e30L, 2, 1e30L},      {7.0L, 6000, 7.0L},    {7.0L, -6000, 0.0L},
  };
  for (const auto& c : cases) {
    long double got = RoundToDecimals(c.x, c.n);
    // The tolerance is 1e-15 of the wanted value's size, so any case wanting 0 (0.4 to 0 decimals,
    // 7 to -6000) must come out exactly 0.
    EXPECT_NEAR(static_cast<double>(got), static_cast<double>(c.want), std::fabs(static_cast<double>(c.want)) * 1e-15)
        << static_cast<double>(c.x) << " to " << c.n;
  }
}

// Halves are rounded away from zero whatever the scale: to tens, hundreds and thousands too (a
// factor of 0.001 held in binary is a little off and made 1500 round to 1000), just below a half
// down, and from 2^63 on, where every value is whole, not at all.
TEST(TextHelpers, RoundToDecimalsHalvesAtEveryScale) {
  // n runs from -1 to -4, so unit is 10, 100, 1000 and 10000. Every half from 0.5 to 999.5 units
  // must round away from zero, compared exactly: with n = -3 and k = 1, 1500 must give 2000 and
  // -1500 must give -2000.
  for (int n = -1; n >= -4; --n) {
    const long double unit = std::pow(10.0L, -n);
    for (int k = 0; k < 1000; ++k) {
      const long double half = (k + 0.5L) * unit;
      EXPECT_EQ(RoundToDecimals(half, n), (k + 1) * unit) << static_cast<double>(half) << " to " << n;
      EXPECT_EQ(RoundToDecimals(-half, n), -(k + 1) * unit) << static_cast<double>(-half) << " to " << n;
    }
  }
  // The largest long double below 0.5 must drop to 0 in both signs, not round up to 1.
  const long double belowHalf = std::nextafter(0.5L, 0.0L);
  EXPECT_EQ(RoundToDecimals(belowHalf, 0), 0.0L);
  EXPECT_EQ(RoundToDecimals(-belowHalf, 0), 0.0L);
  const long double odd = 9223372036854775808.0L + 1;  // 2^63 + 1
  EXPECT_EQ(RoundToDecimals(odd, 0), odd);
  EXPECT_EQ(RoundToDecimals(-odd, 0), -odd);
  // n = -4931 makes the unit 10^4931, near the top of the long double range. 1e4931 is exactly one
  // unit and stays, while 4e4930 is 0.4 of a unit and falls to 0.
  EXPECT_EQ(RoundToDecimals(1e4931L, -4931), 1e4931L);
  EXPECT_EQ(RoundToDecimals(4e4930L, -4931), 0.0L);
}

// TextToExtended takes surrounding blanks, a leading sign and exponent form. Any text that is not
// wholly a finite number, the empty text included, gives 0 rather than an error. FracPart is x
// minus its floor, so it lies in [0, 1): -1.25 gives 0.75.
TEST(TextHelpers, TextToExtendedAndFracPart) {
  struct Case { const char* text; long double want; };
  const Case cases[] = {{"1.5", 1.5L}, {" 2 ", 2.0L}, {"-0.25", -0.25L}, {"1e3", 1000.0L}, {"+4", 4.0L},
                        {"abc", 0}, {"", 0}, {"1.5x", 0}, {"inf", 0}, {"nan", 0}, {"+-1", 0}};
  for (const auto& c : cases) EXPECT_EQ(TextToExtended(c.text), c.want) << c.text;
  EXPECT_EQ(FracPart(-1.25L), 0.75L);
  EXPECT_EQ(FracPart(2.5L), 0.5L);
  EXPECT_EQ(FracPart(3.0L), 0.0L);
  // -1e-30 minus its floor of -1 would be 1 - 1e-30, which long double cannot hold. Only a value
  // just under 1 is required here.
  long double tiny = FracPart(-1e-30L);
  EXPECT_LT(tiny, 1.0L);
  EXPECT_GT(tiny, 0.99L);
}

// UrlEncode keeps letters, digits and *._-!() as they are. Every other byte, '~' and each UTF-8
// byte above 0x7F included, becomes %XX in upper-case hex. A blank becomes '+' when the second
// argument is true and %20 otherwise.
TEST(TextHelpers, UrlEncode) {
  struct Case { const char* text; bool plus; const char* want; };
  const Case cases[] = {
      {"a b&c", true, "a+b%26c"},
      {"a b&c", false, "a%20b%26c"},
      {"AZaz09*._-!()", false, "AZaz09*._-!()"},
      {"~/?=+%", true, "%7E%2F%3F%3D%2B%25"},
      {"\xC3\xA9\xE2\x82\xAC", true, "%C3%A9%E2%82%AC"},  // é €: every byte of UTF-8 above 0x7F
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.text, c.plus), AnsiString(c.want)) << c.text;
  // The length-3 constructor keeps the embedded NUL, which must come out as %00 and must not end
  // the text.
  EXPECT_EQ(UrlEncode(AnsiString("a\0b", 3), false), AnsiString("a%00b"));
}

// GetDelimitedField counts fields from 1, and each delimiter character ends a field, so "a,,b" has
// the fields "a", "" and "b". n of 0 or less gives "". Asking for the field one past the last
// gives "\n" as an end mark: field 4 of "a,,b", field 3 of "a," and field 2 of the empty text,
// which has one empty field.
TEST(TextHelpers, GetDelimitedField) {
  struct Case { const char* text; const char* delims; int n; const char* want; };
  const Case cases[] = {
      {"a,,b", ",", 1, "a"},  {"a,,b", ",", 2, ""},      {"a,,b", ",", 3, "b"}, {"a,,b", ",", 4, "\n"},
      {"a,,b", ",", 0, ""},   {"a,,b", ",", -1, ""},     {"x;y z", "; ", 3, "z"}, {"a,", ",", 2, ""},
      {"a,", ",", 3, "\n"},   {"abc", ",", 1, "abc"},    {"", ",", 1, ""},       {"", ",", 2, "\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetDelimitedField(c.text, c.delims, c.n), AnsiString(c.want)) << c.text << " field " << c.n;
}

TEST(TextHelpers, NumberTexts) {
  // The tests run in the C locale, whose separators the helpers replace by '.' and ','.
  struct G { int64_t v; const char* want; };
  // The two int64_t extremes check grouping of 19-digit values, including the minimum, whose
  // negation does not fit in int64_t.
  const G grouped[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {-1234567, "-1,234,567"},
                       {INT64_MIN, "-9,223,372,036,854,775,808"}, {INT64_MAX, "9,223,372,036,854,775,807"}};
  for (const auto& g : grouped) EXPECT_EQ(Int64ToGroupedText(g.v), AnsiString(g.want));

  struct E { long double v; const char* want; };
  // ExtendedToText writes at most 15 significant digits, so 2/3 rounds to ...667. A 15-digit whole
  // number stays plain, while 1e15 switches to exponent form written as "1E15", with no plus sign
  // or padded exponent. Small values go to exponent form between 0.00001 and 1.5e-7.
  const E general[] = {{0.1L, "0.1"},   {-2.5L, "-2.5"},   {1e15L, "1E15"}, {123456789012345.0L, "123456789012345"},
                       {1.5e-7L, "1.5E-7"}, {0.00001L, "0.00001"}, {1e20L, "1E20"},  {1.0L / 3, "0.333333333333333"},
                       {2.0L / 3, "0.666666666666667"}, {123.456L, "123.456"}, {0.0L, "0"}, {100.0L, "100"}};
  for (const auto& e : general) EXPECT_EQ(ExtendedToText(e.v), AnsiString(e.want)) << e.want;
  // RoundedExtendedToText reads the decimal count as RoundToDecimals does, so -2 turns 1234.5678
  // into "1200" with no fraction.
  EXPECT_EQ(RoundedExtendedToText(2.0L / 3, 2), AnsiString("0.67"));
  EXPECT_EQ(RoundedExtendedToText(1234.5678L, -2), AnsiString("1200"));
  EXPECT_EQ(BoolToText(true), AnsiString("True"));
  EXPECT_EQ(BoolToText(false), AnsiString("False"));
}

TEST(TextHelpers, PaddingAndZeroPadding) {
  // The fourth argument true pads on the left. Text longer than the width is cut to its first
  // characters, and a width of 0 or less gives "".
  EXPECT_EQ(PadTextToWidth("ab", 5, '*', true), AnsiString("***ab"));
  EXPECT_EQ(PadTextToWidth("ab", 5, '*', false), AnsiString("ab***"));
  EXPECT_EQ(PadTextToWidth("abcdef", 3, '*', true), AnsiString("abc"));
  EXPECT_EQ(PadTextToWidth("ab", 0, '*', true), AnsiString(""));
  EXPECT_EQ(PadTextToWidth("ab", -3, '*', true), AnsiString(""));
  struct Z { int64_t v; int w; const char* want; };
  // The width counts the minus sign, and a longer number keeps its leading characters: 12345 in 3
  // gives "123" and -12 in 2 gives "-1". INT64_MIN is 20 characters long, so width 21 adds one
  // zero after the sign.
  const Z zeros[] = {{-7, 4, "-007"}, {12345, 3, "123"}, {5, 3, "005"}, {0, 2, "00"}, {-12, 2, "-1"},
                     {INT64_MIN, 21, "-09223372036854775808"}};
  for (const auto& z : zeros) EXPECT_EQ(ZeroPaddedIntText(z.v, z.w), AnsiString(z.want)) << z.v;
}

TEST(TextHelpers, LastPosAndQuoteMarker) {
  // LastPos gives the 1-based start of the last match, and matches may overlap, so "aa" in "aaa"
  // is at 2. It gives 0 when nothing matches and when the search text is empty.
  EXPECT_EQ(LastPos("aaa", "aa"), 2);
  EXPECT_EQ(LastPos("abcabc", "bc"), 5);
  EXPECT_EQ(LastPos("abc", "d"), 0);
  EXPECT_EQ(LastPos("abc", ""), 0);
  AnsiString t = "x" + QuoteMarker + "y";
  EXPECT_TRUE(IsQuoteMarkerAt(t, 2));
  EXPECT_FALSE(IsQuoteMarkerAt(t, 1));
  EXPECT_FALSE(IsQuoteMarkerAt(t, 3));
  EXPECT_FALSE(IsQuoteMarkerAt(QuoteMarker.SubString(1, 2), 1));  // cut short by the end of the text
  EXPECT_FALSE(IsQuoteMarkerAt(t, 0));
  // Starts at INT_MAX and INT_MAX - 1, whose sum with the marker's length passes INT_MAX, must
  // still give false.
  EXPECT_FALSE(IsQuoteMarkerAt(t, INT_MAX));
  EXPECT_FALSE(IsQuoteMarkerAt(t, INT_MAX - 1));
}

// FindClosingBracket takes the 1-based position of a '(' and gives that of its matching ')',
// counting nested pairs. A ')' inside single quotes, double quotes or a run between two
// QuoteMarkers does not count, and square brackets do not pair with round ones. With no match the
// result is Length() + 1: "(abc" gives 5.
TEST(TextHelpers, FindClosingBracket) {
  const AnsiString m = QuoteMarker;
  struct Case { AnsiString text; int start; int want; };
  const Case cases[] = {
      {"(a(b)c)", 1, 7},
      {"(a')'b)", 1, 7},
      {"(a\")\"b)", 1, 7},
      {"(a[)]b)", 1, 7},
      {"(a(b)c)", 3, 5},
      {"(" + m + ")" + m + ")", 1, 9},  // the bracket inside the marker-quoted run does not count
      {"(abc", 1, 5},
      {"(a'bc)", 1, 7},                 // an unclosed quote runs to the end
      {"x(a)", 2, 4},
      {"(a)", 3, 4},                    // started on the last character
      {"(a)", INT_MAX, 4},              // a start past the end finds nothing
  };
  for (const auto& c : cases) EXPECT_EQ(FindClosingBracket(c.text, c.start), c.want) << c.text.c_str();
}

TEST(TextHelpers, ReplaceText) {
  struct Case { const char* text; const char* find; const char* rep; bool first; const char* want; };
  // ReplaceTextAll, unless told to stop after the first match, repeats whole passes while the find
  // text remains, so a match made by a replacement is replaced on a later pass: "aaaa" becomes
  // "aa", then "a". An empty find text leaves the text as it is.
  const Case cases[] = {
      {"aaaa", "aa", "a", false, "a"},          // two passes
      {"aabb", "ab", "ba", false, "bbaa"},      // abab, baba, bbaa
      {"a.b.c", ".", "-", false, "a-b-c"},      // one character for one, in place
      {"a.b.c", ".", "-", true, "a-b.c"},
      {"a.b.c", ".", "", false, "abc"},
      {"xabx", "ab", "abab", false, "xababx"},  // the replacement holds the find text: one pass only
      {"abc", "", "x", false, "abc"},
      {"", "a", "x", false, ""},
      {"abc", "d", "x", false, "abc"},
      {"aaaa", "aa", "a", true, "aaa"},
      {"Hello", "hello", "x", false, "Hello"},  // case-sensitive
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReplaceTextAll(c.text, c.find, c.rep, c.first), AnsiString(c.want)) << c.text << " " << c.find;
  // ReplaceText gives the same result as the repeated-pass mode.
  EXPECT_EQ(ReplaceText("aabb", "ab", "ba"), AnsiString("bbaa"));
}

TEST(TextHelpers, ReplaceTextStopsWhenPassesNeverEnd) {
  // "ab" -> "bbaa" makes a new "ab" on every pass and the text grows by 2 each time.
  AnsiString r = ReplaceText("aab", "ab", "bbaa");
  // Each pass here meets exactly one "ab", so after the pass limit the length is 3 plus 2 per
  // pass. An "ab" still left shows that the stop came from the limit.
  EXPECT_EQ(r.Length(), 3 + 2 * ReplaceTextMaxPasses);
  EXPECT_GT(r.Pos("ab"), 0);
  // On a long text the passes stop at the bound on the bytes they read, long before the pass count.
  std::string longText(4 << 20, 'x');
  longText += "aab";
  const int len = static_cast<int>(longText.size());
  AnsiString big = ReplaceText(AnsiString(longText), "ab", "bbaa");
  // One pass alone gives len + 2, so a longer result shows that more than one pass ran.
  EXPECT_GT(big.Length(), len + 2);
  EXPECT_LE(big.Length(), len + 2 * static_cast<int>(ReplaceTextRepeatBudget / len + 2));
}

TEST(TextHelpers, RepeatAndReverse) {
  // Each copy has @@COUNT@@ replaced by its 1-based copy number, even twice in one copy. A count
  // of 0 or less gives "".
  EXPECT_EQ(RepeatWithCount("@@COUNT@@,", 3), AnsiString("1,2,3,"));
  EXPECT_EQ(RepeatWithCount("x", 0), AnsiString(""));
  EXPECT_EQ(RepeatWithCount("x", -2), AnsiString(""));
  EXPECT_EQ(RepeatWithCount("<@@COUNT@@@@COUNT@@>", 2), AnsiString("<11><22>"));
  struct Case { const char* text; const char* want; };
  // ReverseDateDigits left-pads with '0' to six characters and keeps only the first six. It then
  // reverses the order of the three two-character pairs: "123" becomes "000123", then "230100".
  const Case cases[] = {{"FF8000", "0080FF"}, {"123", "230100"}, {"1234567", "563412"}, {"", "000000"}};
  for (const auto& c : cases) EXPECT_EQ(ReverseDateDigits(c.text), AnsiString(c.want)) << c.text;
}

// InputInteger shows one query holding the answer's prior value. On success it returns the number
// and leaves the typed text in answer. Otherwise it returns 0 and leaves a code in answer: qxcanx
// on cancel, qxvoid on empty input, qxchar for any character other than a digit or '-', and
// qxminus for a minus sign not in front. The last two are followed by a second dialog with the
// message.
TEST(TextHelpers, InputIntegerAnswerCodes) {
  struct Case { int result; const char* typed; int64_t want; const char* answer; const char* message; };
  const Case cases[] = {
      {mrCancel, "5", 0, "qxcanx", nullptr},
      {mrOk, "", 0, "qxvoid", nullptr},
      {mrOk, "12a", 0, "qxchar", "Numbers Only Please!"},
      {mrOk, "1.5", 0, "qxchar", "Numbers Only Please!"},
      {mrOk, "1-2", 0, "qxminus", "Minus Sign in Wrong Place"},
      {mrOk, "-42", -42, "-42", nullptr},
      {mrOk, "9223372036854775807", INT64_MAX, "9223372036854775807", nullptr},
  };
  for (const auto& c : cases) {
    DialogScript script;
    script.answer(c.result, c.typed);
    AnsiString answer = "7";
    EXPECT_EQ(InputInteger("Cap", "How many", answer), c.want) << c.typed;
    EXPECT_EQ(answer, AnsiString(c.answer)) << c.typed;
    ASSERT_GE(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].Kind, AnsiString("query"));
    EXPECT_EQ(script.asked[0].Caption, AnsiString("Cap"));
    EXPECT_EQ(script.asked[0].Text, AnsiString("How many"));
    EXPECT_EQ(script.asked[0].Value, AnsiString("7"));
    if (c.message) {
      ASSERT_EQ(script.asked.size(), 2u) << c.typed;
      EXPECT_EQ(script.asked[1].Text, AnsiString(c.message));
    } else {
      EXPECT_EQ(script.asked.size(), 1u) << c.typed;
    }
  }
  // A lone "-", a doubled sign and a value past INT64_MAX all pass the character checks and make
  // InputInteger throw EConvertError.
  for (const char* bad : {"-", "--5", "99999999999999999999"}) {
    DialogScript script;
    script.answer(mrOk, bad);
    AnsiString answer;
    EXPECT_THROW(InputInteger("Cap", "n", answer), EConvertError) << bad;
  }
}

TEST(TextHelpers, MemoHelpers) {
  TMemo memo(nullptr, nullptr);
  memo.Lines()->Add("first");
  AppendProgressLine(&memo, "second");
  ASSERT_EQ(memo.Lines()->Count(), 2);
  EXPECT_EQ(memo.Lines()->Strings(1), AnsiString("second"));
  memo.SetSelStart(8);  // inside "second"
  // Offset 8 lies past "first" and its line break, so the 0-based caret line is 1. A TEdit, being
  // a single line, gives 0.
  EXPECT_EQ(MemoCaretLine(&memo), 1);
  memo.SetSelStart(2);
  EXPECT_EQ(MemoCaretLine(&memo), 0);
  TEdit edit(nullptr, nullptr);
  edit.SetText("abc");
  EXPECT_EQ(MemoCaretLine(&edit), 0);

  DialogScript script;
  AnsiString before = ReportedMessages;
  // With no memo, the line is trimmed of surrounding blanks and its CR LF, shown as a dialog, and
  // added to ReportedMessages after a CR LF.
  AppendProgressLine(nullptr, "  shown line \r\n");
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("shown line"));
  EXPECT_EQ(ReportedMessages, before + "\r\nshown line");
}
