// The named-colour table and its look-ups, and the find dialog's search steps over a text.
#include "app/ColourNames.h"
#include "app/FindSearch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ColourNames, TableHoldsEveryNameOnceInValueOrder) {
  ASSERT_EQ(kNamedColourCount, 277);
  EXPECT_STREQ(kNamedColours[0].Name, "Black");
  EXPECT_STREQ(kNamedColours[276].Value, "FFFFFF");
  for (int i = 1; i < kNamedColourCount; ++i)
    EXPECT_LE(std::strtol(kNamedColours[i - 1].Value, nullptr, 16), std::strtol(kNamedColours[i].Value, nullptr, 16))
        << kNamedColours[i].Name;
}

TEST(ColourNames, LookUpByValueAndByName) {
  const struct { const char* text; const char* expect; } byValue[] = {
      {"000080", "000080 [Navy]"},           // the first of two names with one value
      {"800000", "800000 [Maroon]"},
      {"00ff00", "00ff00 [Green]"},          // letter case does not matter
      {"FFFFFF", "FFFFFF [White]"},
      {"010203", "010203 [~Black]"},         // between entries: the nearest
      {"FE0001", "FE0001 [~Red]"},
      {"000040", "000040 [~Black]"},         // 64 from Black and from Navy: the first row wins
      {"80", "80 [~Navy]"},                  // short hexadecimal: the value 0x000080
      {"GG0000", "GG0000 [Unrecognised Colour]"},
      {"1234567", "1234567 [Unrecognised Colour]"},
      {"", " [Unrecognised Colour]"},
  };
  for (const auto& c : byValue) EXPECT_EQ(ColourNameOfValue(c.text), c.expect) << c.text;
  EXPECT_EQ(ColourValueOfName("Navy"), "000080");
  EXPECT_EQ(ColourValueOfName("chartreuseyellow"), "DFFF00");
  EXPECT_EQ(ColourValueOfName("NoSuchColour"), "NoSuchColour");
}

TEST(ColourNames, StatusLineShowsTheValueBothWaysRound) {
  // Red 0x80 sits in the low byte of the screen value; the HTML form puts red first.
  EXPECT_EQ(ColourStatusText(10, 20, 0x000080), "Colour at [10,20]=128 (0x000080) HTML 0x800000 [Maroon]");
  EXPECT_EQ(ColourStatusText(0, 0, 0xFF0000), "Colour at [0,0]=16711680 (0xFF0000) HTML 0x0000FF [Blue]");
  EXPECT_EQ(ColourStatusText(5, 6, 0x102030), "Colour at [5,6]=1056816 (0x102030) HTML 0x302010 [~Bistre]");
}

TEST(FindSearch, StepsDownUpAndWholeWords) {
  const std::string text = "one cat\nconcatenate Cat\nthe cat sat\n";
  //                        0123456 7890123456789012 34567890123
  const struct {
    const char* pattern; int pos; bool down, matchCase, wholeWord; int step;
    bool found; int start, length; bool toTop;
  } cases[] = {
      {"cat", 0, true, false, false, 0, true, 4, 3, false},
      {"cat", 4, true, false, false, 1, true, 11, 3, false},    // the same text again moves past the match
      {"cat", 4, true, false, true, 1, true, 20, 3, false},     // whole word skips the cat in concatenate
      {"cat", 4, true, true, true, 1, true, 28, 3, false},      // ... and with case the capital Cat too
      {"dog", 0, true, false, false, 0, false, 0, 0, false},
      {"one", 34, true, false, false, 1, true, 0, 3, true},     // the caret at the end: from the top
      {"qxre:c.t\\b", 12, true, false, false, 0, true, 20, 3, false},
      {"QXRE:s[a-z]t", 0, true, true, false, 0, true, 32, 3, false},
      {"c?t", 0, true, false, false, 0, true, 4, 3, false},    // plain text is a wildcard
      {"cat", 28, false, false, false, 0, true, 11, 3, false},  // up: the nearest line above first
      {"cat", 11, false, false, false, 0, true, 4, 3, false},
      {"cat", 2, false, false, false, 0, true, 28, 3, false},   // up from the first line: from the last
      {"one", 2, false, false, false, 0, true, 0, 3, false},    // ... down to the first line itself
      {"dog", 30, false, false, false, 0, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    TFindStep s;
    s.Pattern = c.pattern;
    s.Down = c.down;
    s.MatchCase = c.matchCase;
    s.WholeWord = c.wholeWord;
    s.Step = c.step;
    const TFindResult r = FindInText(text, c.pos, s);
    const std::string what = std::string(c.pattern) + " at " + std::to_string(c.pos);
    EXPECT_EQ(r.Found, c.found) << what;
    EXPECT_EQ(r.CaretToTop, c.toTop) << what;
    if (c.found) {
      EXPECT_EQ(r.SelStart, c.start) << what;
      EXPECT_EQ(r.SelLength, c.length) << what;
    }
  }
}

TEST(FindSearch, PositionsCountCharactersAsTheTextWidgetsDo) {
  // é is two bytes and one character; 😀 is four bytes and two positions (as in a text widget).
  const std::string text = "é😀 cat\r\nx cat";
  TFindStep s;
  s.Pattern = "cat";
  TFindResult r = FindInText(text, 0, s);
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.SelStart, 4);
  r = FindInText(text, 4, TFindStep{"cat", false, false, true, 1});
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.SelStart, 10);  // the CR LF pair is one position
  EXPECT_EQ(FindTextLength("ab  \r\n\t "), 2);
  // A repeated search from a match that begins with a character of two positions: one position on
  // is inside that character, and the next match is still selected where it stands.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string twice = emoji + "x" + emoji + "y";
  r = FindInText(twice, 0, TFindStep{AnsiString(emoji), false, false, true, 1});
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.SelStart, 3);
  EXPECT_EQ(r.SelLength, 2);
  r = FindInText(twice, 0, TFindStep{"y", false, false, true, 1});
  ASSERT_TRUE(r.Found);
  EXPECT_EQ(r.SelStart, 5);
}

TEST(FindSearch, WholeWordsOfLettersBeyondAscii) {
  // A letter such as é or ü is part of its word: café does not stand whole inside cafés.
  const struct { const char* text; const char* word; int start; } cases[] = {
      {"cafés café", "café", 6},
      {"Dürer über", "rer", -1},
      {"Dürer über", "über", 6},
  };
  for (const auto& c : cases) {
    TFindStep s;
    s.Pattern = c.word;
    s.WholeWord = true;
    const TFindResult r = FindInText(c.text, 0, s);
    EXPECT_EQ(r.Found ? r.SelStart : -1, c.start) << c.word << " in " << c.text;
  }
}
