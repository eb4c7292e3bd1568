// Word solver: query parsing and the scans over a small word list, with their exact output.
#include "app/WordSolver.h"
#include "core/Matching.h"

#include "TestUtil.h"
#include "DialogScript.h"

#include <gtest/gtest.h>

namespace {

// Twenty entries: capitals, an apostrophe, an empty line and non-ASCII words.
const char* const FixtureWords[] = {
    "cat", "act", "taco", "coat", "coats", "ascot", "tact", "bandit", "Bonnet", "burnout",
    "bonito", "don't", "", "caf\xC3\xA9", "na\xC3\xAFve", "Cast", "dog", "god", "good", "abracadabra"};

TStringList& Fixture() {
  static TStringList list;
  if (list.Count() == 0)
    for (const char* w : FixtureWords) list.Add(w);
  return list;
}

const AnsiString Separator = "\r\n~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~~=~\r\n";

AnsiString Query(const AnsiString& line) {
  TWordQuery q = ParseWordQuery(line);
  TWordResults r;
  RunWordSearch(q, Fixture(), r);
  return WordSearchOutput(r);
}

// A query line and the matches it lists (without the separator line).
struct Found {
  const char* line;
  const char* out;
};

void ExpectFound(const TStringList& words, std::initializer_list<Found> cases) {
  for (const Found& c : cases) {
    TWordResults r;
    RunWordSearch(ParseWordQuery(c.line), words, r);
    EXPECT_EQ(r.Text, c.out) << c.line;
  }
}

TEST(WordSolver, QueriesGiveTheirExactOutput) {
  DialogScript dialogs;
  struct Case { const char* line; const char* out; } cases[] = {
      {"b*n??t", "bandit [6], Bonnet [6], burnout [7]"},
      {"b*n??t,7,7", "burnout [7]"},
      {"B*N??T, 6 ,6", "bandit [6], Bonnet [6]"},
      {"?a??", "taco [4], tact [4], caf\xC3\xA9 [4], Cast [4]"},
      {"don?t", "don't [5]"},
      {"qxre:^\\D{3}$", "cat [3], act [3], dog [3], god [3]"},
      {"QXRE:^[A-Z]", "Bonnet [6], Cast [4]"},
      {"tacos,3", "cat [3], act [3], taco [4], coat [4], coats [5], ascot [5]"},
      {"tacoS,3", "coats [5], ascot [5]"},
      {"ca  ,4", "taco [4], coat [4], tact [4], caf\xC3\xA9 [4]"},
      {"dgo,3", "dog [3], god [3]"},
      {"NA\xC3\x8FVE,5", "na\xC3\xAFve [5]"},
      {"xyz,3", ""},
      {"zz*", ""},
  };
  for (const auto& c : cases) {
    AnsiString expected = c.out;
    if (!expected.IsEmpty()) expected += Separator;
    EXPECT_EQ(Query(c.line), expected) << c.line;
  }
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST(WordSolver, LettersOutsideTheirBoundsDoNothing) {
  for (const char* line : {"abc", "abc,1", "abc,3,2", "abc,4", "a,1", "abc,2,4"}) {
    TWordQuery q = ParseWordQuery(line);
    EXPECT_EQ(q.Kind, TWordQuery::wqNothing) << line;
  }
  TWordQuery q = ParseWordQuery("framoligen,8");
  EXPECT_EQ(q.Kind, TWordQuery::wqLetters);
  EXPECT_EQ(q.Min, 8);
  EXPECT_EQ(q.Max, 10);
}

TEST(WordSolver, BadExpressionStopsAfterOneMessage) {
  DialogScript dialogs;
  EXPECT_EQ(Query("qxre:(ab"), AnsiString());
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].Text.Pos("Regular Expression Error"), 1);
}

TEST(WordSolver, EarlierFailureDoesNotStopTheNextScan) {
  DialogScript dialogs;
  TStringList words;
  words.Add("");
  words.Add("bandit");
  RegexErrorFlag = true;  // left by an earlier pattern
  TWordResults r;
  RunWordSearch(ParseWordQuery("b*t"), words, r);
  EXPECT_EQ(r.Text, AnsiString("bandit [6]"));
}

TEST(WordSolver, ProgressEveryThousandWords) {
  TStringList words;
  for (int i = 0; i < 2500; ++i) words.Add("w" + IntToStr(i));
  std::vector<int> seen;
  TWordResults r;
  RunWordSearch(ParseWordQuery("w1??9"), words, r, [&](int j, int n) {
    seen.push_back(j);
    EXPECT_EQ(n, 2500);
  });
  EXPECT_EQ(seen, (std::vector<int>{0, 1000, 2000}));
  EXPECT_EQ(r.Count, 100);  // w1009, w1019 .. w1999
  EXPECT_EQ(WordProgressText(1000, 662577), AnsiString("Checking Word 1,000 of 662,577 .."));
}

TEST(WordSolver, ScrabbleTypesOneLinePerLength) {
  TWordQuery q = ParseWordQuery("abcdefg,s");
  ASSERT_EQ(q.Kind, TWordQuery::wqScrabble);
  std::vector<AnsiString> expected = {"abcdefg,2,2\r", "abcdefg,3,3\r", "abcdefg,4,4\r", "abcdefg,5,5\r",
                                      "abcdefg,6,6\r", "abcdefg,7,7\r", "abcdefg ,8,8\r", "abcdefg  ,9,9\r",
                                      "abcdefg   ,10\r"};
  EXPECT_EQ(q.ScrabbleLines, expected);

  q = ParseWordQuery("aBc,s7");  // capitals carry over; n raises the top length
  expected = {"aBc,2,2\r", "aBc,3,3\r", "aBc ,4,4\r", "aBc  ,5,5\r", "aBc   ,6,6\r", "aBc    ,7\r"};
  EXPECT_EQ(q.ScrabbleLines, expected);

  q = ParseWordQuery("abcdefghijklmnop,s");  // never beyond 15 letters
  EXPECT_EQ(q.ScrabbleLines.size(), 14u);
  EXPECT_EQ(q.ScrabbleLines.back(), AnsiString("abcdefghijklmnop,15,15\r"));

  // The last typed line, read back as a query, asks for words of exactly its length.
  TWordQuery last = ParseWordQuery("abc   ,6");
  EXPECT_EQ(last.Kind, TWordQuery::wqLetters);
  EXPECT_EQ(last.Min, 6);
  EXPECT_EQ(last.Max, 6);
}

TEST(WordSolver, SevenIntegersGoToTheNumbersGame) {
  TWordQuery q = ParseWordQuery("25 50 75 100 3 6 952");
  ASSERT_EQ(q.Kind, TWordQuery::wqNumbers);
  EXPECT_EQ(q.Numbers, (std::array<int, 7>{25, 50, 75, 100, 3, 6, 952}));
  q = ParseWordQuery("  1   2 3 4 5 6 7 and more");
  EXPECT_EQ(q.Kind, TWordQuery::wqNumbers);
  q = ParseWordQuery("1 2 3 4 5 -6 7");
  EXPECT_EQ(q.Kind, TWordQuery::wqNumbersRefused);
  EXPECT_NE(q.Refusal.Pos("negative"), 0);
  q = ParseWordQuery("1 2 3 4 5 6 99999999999");
  EXPECT_EQ(q.Kind, TWordQuery::wqNumbersRefused);
  q = ParseWordQuery("1 2 3 4 5 6");  // six are not enough: a letters query (without bounds)
  EXPECT_EQ(q.Kind, TWordQuery::wqNothing);
}


// Loads bytes as the word list and expects the words it holds, in UTF-8.
void ExpectListRead(TStringList& words, const std::string& bytes, std::initializer_list<const char*> expected) {
  TempDir d;
  d.write("words.txt", bytes);
  LoadWordList(words, d.file("words.txt").c_str());
  ASSERT_EQ(words.Count(), static_cast<int>(expected.size())) << bytes;
  int i = 0;
  for (const char* w : expected) EXPECT_EQ(words.Strings(i++), w) << bytes;
}

TEST(WordList, ListThatIsNotUtf8IsReadAsLatin1) {
  TStringList words;
  // Latin-1: "café", "naïve", "Ærø"; every word must be found by every kind of query.
  ExpectListRead(words, "caf\xE9\r\nna\xEFve\r\napple\r\n\xC6r\xF8\r\n",
                 {"caf\xC3\xA9", "na\xC3\xAFve", "apple", "\xC3\x86r\xC3\xB8"});
  ExpectFound(words, {
                         {"caf?", "caf\xC3\xA9 [4]"},
                         {"*\xC3\xA9", "caf\xC3\xA9 [4]"},
                         {"qxre:^caf.$", "caf\xC3\xA9 [4]"},
                         {"\xC3\xA9" "fac,4", "caf\xC3\xA9 [4]"},
                         {"n??ve", "na\xC3\xAFve [5]"},
                         {"\xC3\xA6?\xC3\xB8", "\xC3\x86r\xC3\xB8 [3]"},
                     });

  // A list made on Windows holds its letters and marks at 0x80 to 0x9F as Windows-1252 places them:
  // "cœur", "don’t", "Škoda"; the five bytes that code page leaves unused stand for themselves.
  ExpectListRead(words, "c\x9Cur\ndon\x92t\n\x8Akoda\nx\x81y\n",
                 {"c\xC5\x93ur", "don\xE2\x80\x99t", "\xC5\xA0koda", "x\xC2\x81y"});
  ExpectFound(words, {
                         {"c\xC5\x93ur,4", "c\xC5\x93ur [4]"},
                         {"don?t", "don\xE2\x80\x99t [5]"},
                         {"\xC5\xA1*", "\xC5\xA0koda [5]"},
                     });

  // A list that is valid UTF-8 is kept byte for byte.
  ExpectListRead(words, "caf\xC3\xA9\nna\xC3\xAFve\n", {"caf\xC3\xA9", "na\xC3\xAFve"});
}

// A list saved by an editor that marks UTF-8 with a byte-order mark: the mark is no part of the
// first word, which every query finds like the others.
TEST(WordList, ByteOrderMarkIsNoPartOfTheFirstWord) {
  TempDir d;
  d.write("bom.txt", "\xEF\xBB\xBF" "cat\r\nact\r\ncaf\xC3\xA9\r\n");
  TStringList words;
  LoadWordList(words, d.file("bom.txt").c_str());
  ASSERT_EQ(words.Count(), 3);
  EXPECT_EQ(words.Strings(0), "cat");
  ExpectFound(words, {{"tac,3", "cat [3], act [3]"}, {"c??", "cat [3]"}, {"qxre:^c", "cat [3], caf\xC3\xA9 [4]"}});
}

}  // namespace
