// Integer tools: factoriser, triangles, common factors, base conversion and the day-number table.
#include "app/IntegerTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace {

// Each case gets a fresh TFactoriser. Factors come out in ascending order, joined by " * ", and a
// repeated prime is written once per occurrence, so 1024 gives ten 2s. A prime comes back as
// itself. The cases reach 2^32 + 1 and the largest int64_t value.
TEST(Factoriser, SmallNumbers) {
  struct Case { int64_t n; const char* text; } cases[] = {
      {12, "2 * 2 * 3"},
      {97, "97"},
      {1024, "2 * 2 * 2 * 2 * 2 * 2 * 2 * 2 * 2 * 2"},
      {3, "3"},
      {45, "3 * 3 * 5"},
      {1001, "7 * 11 * 13"},
      {999999999989LL, "999999999989"},
      {4294967297LL, "641 * 6700417"},
      {9223372036854775807LL, "7 * 7 * 73 * 127 * 337 * 92737 * 649657"},
  };
  for (const auto& c : cases) {
    TFactoriser f;
    EXPECT_EQ(f.Factorise(c.n), AnsiString(c.text)) << c.n;
  }
}

// OnFactor fires once for each factor found and passes the product text so far. So 90 reports "2",
// then "2 * 3", and so on, ending with the same text Factorise returns.
TEST(Factoriser, ReportsEachFactorAndCountsDivisions) {
  TFactoriser f;
  std::vector<AnsiString> seen;
  f.OnFactor = [&](const AnsiString& s) { seen.push_back(s); };
  EXPECT_EQ(f.Factorise(90), AnsiString("2 * 3 * 3 * 5"));
  EXPECT_EQ(seen, (std::vector<AnsiString>{"2", "2 * 3", "2 * 3 * 3", "2 * 3 * 3 * 5"}));

  // 1000003 is prime: odd divisors 3 .. 1000 are tried (sqrt is 1000.0015).
  f.Factorise(1000003);
  // 3, 5, ..., 999 is (999 - 3) / 2 + 1 = 499 divisors, so Divisions counts only these odd trial
  // divisions.
  EXPECT_EQ(f.Divisions, 499);
}

// KeepAlive returns true on its first call and false on its second. The count of exactly 2 shows
// the search asks nothing more once told to stop.
TEST(Factoriser, KeepAliveCanStop) {
  TFactoriser f;
  int calls = 0;
  f.KeepAlive = [&] { return ++calls < 2; };
  EXPECT_EQ(f.Factorise(2305843009213693951LL), AnsiString("2305843009213693951"));  // stopped: the rest is written
  EXPECT_EQ(calls, 2);
}

// The heading is followed by a blank line and then one "a, b, c" line per triangle, smaller leg
// first.
TEST(Triangles, UpToTwentyExactly) {
  auto t = PrimitiveTriangles(20);
  EXPECT_EQ(TriangleText(20, t), AnsiString("Integer side length right-angled triangles up to 20 :-\r\n\r\n"
                                            "3, 4, 5\r\n5, 12, 13\r\n8, 15, 17\r\n"));
}

TEST(Triangles, SameListAsTheSquareSearch) {
  // The straightforward n x n search, as a reference.
  const int64_t n = 1000;
  std::vector<TTriangle> ref;
  std::set<std::pair<int64_t, int64_t>> listed;
  // Both legs run to n but the hypotenuse is not bounded. That is why PrimitiveTriangles(4) below
  // lists 3, 4, 5 although 5 exceeds 4.
  for (int64_t a = 1; a <= n; ++a)
    for (int64_t b = 1; b <= n; ++b) {
      // The double square root only proposes c. The exact integer test on the next line rejects
      // sums that are not squares.
      int64_t c = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(a * a + b * b))));
      if (a * a + b * b != c * c || SmallestCommonFactor(c, b, a) != 1) continue;
      // With a ascending, a pair (b, a) where b < a was listed earlier. Skipping its mirror keeps
      // each triangle once, with a < b, in the same order as PrimitiveTriangles.
      if (listed.count({b, a})) continue;
      listed.insert({a, b});
      ref.push_back({a, b, c});
    }
  auto t = PrimitiveTriangles(n);
  EXPECT_EQ(t.size(), 179u);
  ASSERT_EQ(t.size(), ref.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].a, ref[i].a);
    EXPECT_EQ(t[i].b, ref[i].b);
    EXPECT_EQ(t[i].c, ref[i].c);
  }
  EXPECT_EQ(PrimitiveTriangles(100).size(), 18u);
  EXPECT_TRUE(PrimitiveTriangles(3).empty());
  EXPECT_EQ(PrimitiveTriangles(4).size(), 1u);  // 3, 4, 5
}

TEST(Triangles, SmallestCommonFactor) {
  EXPECT_EQ(SmallestCommonFactor(20, 16, 12), 2);
  EXPECT_EQ(SmallestCommonFactor(15, 12, 9), 3);
  EXPECT_EQ(SmallestCommonFactor(5, 4, 3), 1);
  EXPECT_EQ(SmallestCommonFactor(35, 28, 21), 7);
  // Candidate divisors stop below the third argument, so 5 is never tried here.
  EXPECT_EQ(SmallestCommonFactor(10, 5, 5), 1);  // only divisors below a count
}

// The answer is "value,base". A missing base means 10, and base 0 takes the base from a 0x or 0
// prefix. Reading stops at the first invalid digit, so "12z,10" gives 12. A base outside 2 to 36
// or no digits gives 0, too large a value clamps to the int32_t limits, and spaces are ignored.
TEST(BaseConversion, Answers) {
  struct Case { const char* answer; int32_t value; } cases[] = {
      {"ff,16", 255}, {"777,8", 511}, {"12z,10", 12}, {"0x1F,0", 31}, {"017,0", 15},
      {"zz,36", 1295}, {"101", 101}, {"-ff,16", -255}, {"xyz,10", 0}, {"12,1", 0}, {"12,37", 0},
      {"99999999999,10", 2147483647}, {"-99999999999,10", -2147483647 - 1}, {" 42 , 10 ", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertBaseAnswer(c.answer), c.value) << c.answer;
}

// LC_ALL=C fixes the month/day/year format. The table runs from -2 to 2.75 in quarter days, which
// is 4.75 / 0.25 + 1 = 20 entries, each starting with "\r\n".
TEST(DateTimeTable, LinesInQuarterDays) {
  setenv("LC_ALL", "C", 1);
  AnsiString t = DateTimeTable();
  int lines = 0;
  for (int i = 1; i <= t.Length(); ++i) lines += t[i] == '\n';
  EXPECT_EQ(lines, 20);
  EXPECT_EQ(t.Pos("\r\n -2 = 12/28/1899 00:00:00\r\n"), 1);
  EXPECT_NE(t.Pos("\r\n 0 = 12/30/1899 00:00:00\r\n"), 0);
  EXPECT_NE(t.Pos("\r\n 0.5 = 12/30/1899 12:00:00\r\n"), 0);
  EXPECT_NE(t.Pos("\r\n 1.75 = 12/31/1899 18:00:00\r\n"), 0);
  // The 29 characters are "\r\n", " 2.75 = ", ten date characters, a space and eight time
  // characters. The table therefore ends on its last entry with no trailing line break.
  EXPECT_EQ(t.SubString(t.Length() - 28, 29), AnsiString("\r\n 2.75 = 01/01/1900 18:00:00"));

  // Years keep all four digits: a day a century later does not read the same.
  EXPECT_EQ(DateTimeAnswerLine("36526.25"), AnsiString("\r\n36526.25 = 01/01/2000 06:00:00"));
  EXPECT_EQ(DateTimeAnswerLine("36526.75"), AnsiString("\r\n36526.75 = 01/01/2000 18:00:00"));
  // Negative day numbers count back from 12/30/1899. Years keep four digits, so the year 100 reads
  // 0100.
  EXPECT_EQ(DateTimeAnswerLine("-657434"), AnsiString("\r\n-657434 = 01/01/0100 00:00:00"));
  EXPECT_EQ(DateTimeAnswerLine("1e12"), AnsiString("\r\n1e12 = (outside the years 1 to 9999)"));
  // The report starts with the current value's line, follows it with the table, and ends with the
  // given tail.
  AnsiString r = DateTimeReport(1.5, "\r\nx");
  EXPECT_EQ(r.Pos("Time is now 1.5 = 12/31/1899 12:00:00\r\n -2 = "), 1);
  EXPECT_EQ(r.SubString(r.Length() - 2, 3), AnsiString("\r\nx"));
}

TEST(DateTimeTable, AnswersAtTheEdgesOfTheYearsOneTo9999) {
  setenv("LC_ALL", "C", 1);
  // A day number is the whole days towards zero and the time of day: the last moment of 9999 and
  // noon of the first day of the year 1 have a date; a value that only rounds to 2958466 has not.
  struct Case { const char* answer; const char* line; } cases[] = {
      {"2958465.5", "\r\n2958465.5 = 12/31/9999 12:00:00"},
      {"2958465.9999999999", "\r\n2958465.9999999999 = (outside the years 1 to 9999)"},
      {"2958466", "\r\n2958466 = (outside the years 1 to 9999)"},
      {"-693593", "\r\n-693593 = 01/01/0001 00:00:00"},
      {"-693593.5", "\r\n-693593.5 = 01/01/0001 12:00:00"},
      {"-693594", "\r\n-693594 = (outside the years 1 to 9999)"},
  };
  for (const auto& c : cases) EXPECT_EQ(DateTimeAnswerLine(c.answer), AnsiString(c.line)) << c.answer;
}

}  // namespace
