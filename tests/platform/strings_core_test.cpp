// AnsiString and TStringList: 1-based indexing, text edits, line splitting and file loading.
#include "platform/Classes.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

TEST(AnsiStringTest, OneBasedEditsAndRangeErrors) {
  AnsiString s = "Hello";
  EXPECT_EQ(s[1], 'H');
  EXPECT_EQ(s[5], 'o');
  EXPECT_THROW(s[0], ERangeError);
  EXPECT_THROW(s[6], ERangeError);
  EXPECT_EQ(s.SubString(2, 3), "ell");
  EXPECT_EQ(s.SubString(4, 0x7FFFFFF8), "lo");
  EXPECT_EQ(s.SubString(0, 2), "H");
  EXPECT_EQ(s.Pos("ll"), 3);
  EXPECT_EQ(s.Pos("x"), 0);
  AnsiString t = s;
  t.Insert("++", 3).Delete(1, 1);
  EXPECT_EQ(t, "e++llo");
  EXPECT_EQ(AnsiString("  \r\n a b \t").Trim(), "a b");
  EXPECT_EQ(AnsiString("Grüße").UpperCase(), "GRüßE");  // bytes of UTF-8 letters stay intact
}

// Any start and count may be asked for: the part of the text they cover is given, and nothing when
// they cover none of it.
TEST(AnsiStringTest, SubStringOfAnyStartAndCount) {
  const AnsiString s = "Hello";
  struct Case {
    int start, count;
    const char* want;
  } const cases[] = {
      {1, 5, "Hello"},           {0, 3, "He"},           {-1, 3, "H"},         {5, 1, "o"},
      {6, 1, ""},                {2, INT_MAX, "ello"},    {INT_MAX, INT_MAX, ""}, {-5, INT_MIN, ""},
      {0, INT_MIN, ""},          {INT_MIN, 5, ""},        {INT_MIN, INT_MAX, ""}, {INT_MIN + 1, INT_MAX, ""},
      {-INT_MAX, INT_MIN, ""},   {1, -1, ""},             {INT_MIN, INT_MIN, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(s.SubString(c.start, c.count).str(), c.want) << c.start << " " << c.count;
}

TEST(AnsiStringTest, NumberConversions) {
  EXPECT_EQ(AnsiString(" 42 ").ToInt(), 42);
  EXPECT_EQ(AnsiString("$ff").ToInt(), 255);
  EXPECT_EQ(AnsiString("-2147483648").ToInt(), INT32_MIN);
  EXPECT_THROW(AnsiString("2147483648").ToInt(), EConvertError);
  EXPECT_THROW(AnsiString("12x").ToInt(), EConvertError);
  EXPECT_EQ(AnsiString("").ToIntDef(-1), -1);
  EXPECT_EQ(AnsiString("9223372036854775807").ToInt64(), INT64_MAX);
}

TEST(StringListTest, SplitsEveryLineEndAndJoinsWithCrLf) {
  struct Case { const char* text; std::vector<std::string> lines; };
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb\rc\r\n\r\nd", {"a", "b", "c", "", "d"}},
      {"\n\n", {"", ""}},
  };
  for (auto& c : cases) {
    TStringList l;
    l.SetText(c.text);
    ASSERT_EQ(l.Count(), static_cast<int>(c.lines.size())) << c.text;
    for (int i = 0; i < l.Count(); ++i) EXPECT_EQ(l[i].str(), c.lines[static_cast<std::size_t>(i)]);
  }
  TStringList l;
  l.Add("x");
  l.Add("y");
  EXPECT_EQ(l.Text(), "x\r\ny\r\n");
}

TEST(StringListTest, FileRoundTripAndErrors) {
  TempDir d;
  d.write("in.txt", "one\r\ntwo\nthree");
  TStringList l;
  l.LoadFromFile(d.file("in.txt").c_str());
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l[2], "three");
  l.SaveToFile(d.file("out.txt").c_str());
  EXPECT_EQ(d.read("out.txt"), "one\ntwo\nthree\n");
  EXPECT_THROW(l.LoadFromFile(d.file("missing").c_str()), EFOpenError);
}

TEST(StringListTest, AFailedSaveKeepsThePreviousFile) {
  TempDir d;
  d.write("list.txt", "previous\n");
  chmod(d.file("list.txt").c_str(), 0640);
  TStringList l;
  for (int i = 0; i < 200; ++i) l.Add("line " + IntToStr(i));
  // Files may grow to 100 bytes only: the save fails part-way through.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  small.rlim_cur = 100;
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(l.SaveToFile(d.file("list.txt").c_str()), EInOutError);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(d.read("list.txt"), "previous\n");
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(d.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1);  // no temporary file left behind
  // A save that succeeds replaces the contents and keeps the file's permissions.
  l.Clear();
  l.Add("new");
  l.SaveToFile(d.file("list.txt").c_str());
  EXPECT_EQ(d.read("list.txt"), "new\n");
  struct stat st;
  ASSERT_EQ(stat(d.file("list.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(StringListTest, PipesWithoutAPeerNeverFreezeOpening) {
  // Nobody writes to (or reads from) the pipe: reading gives an empty list, writing is refused.
  TempDir d;
  ASSERT_EQ(mkfifo(d.file("pipe").c_str(), 0600), 0);
  TStringList l;
  l.Add("old");
  l.LoadFromFile(d.file("pipe").c_str());
  EXPECT_EQ(l.Count(), 0);
  EXPECT_THROW(TFileStream(d.file("pipe").c_str(), fmOpenWrite), EFOpenError);
  TFileStream r(d.file("pipe").c_str(), fmOpenRead);
  char c;
  EXPECT_EQ(r.Read(&c, 1), 0);
}

TEST(StringListTest, SortedFindsAndRefusesDuplicatesWhenAsked) {
  TStringList l;
  l.SetSorted(true);
  l.Duplicates = dupIgnore;
  for (const char* w : {"pear", "Apple", "fig", "apple"}) l.Add(w);
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l[0], "Apple");
  EXPECT_EQ(l.IndexOf("FIG"), 1);
  l.Duplicates = dupError;
  EXPECT_THROW(l.Add("PEAR"), EStringListError);
}

TEST(DateTimeTest, DayNumbers) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
  int y, m, d;
  DecodeDate(45000.75, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20230315);
  DecodeDate(-1.25, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 18991229);
  int h, mi, s, ms;
  DecodeTime(-1.25, h, mi, s, ms);
  EXPECT_EQ(h, 6);
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
}

// The date and the time of one value belong together: a value a hair below a whole day, which counts
// as that day, is its midnight, not the last moment of the day before.
TEST(DateTimeTest, DateAndTimeOfOneMoment) {
  struct Case {
    double value;
    const char* want;  // year month day hour minute second
  } const cases[] = {
      {1.9999999999995, "1900-01-01 00:00:00"}, {0.9999999999995, "1899-12-31 00:00:00"},
      {-0.9999999999995, "1899-12-29 00:00:00"},   {0.99999999, "1899-12-30 23:59:59"},
      {-1.25, "1899-12-29 06:00:00"},              {45000.75, "2023-03-15 18:00:00"},
  };
  for (const Case& c : cases) {
    int y, m, d, h, mi, s, ms;
    DecodeDate(c.value, y, m, d);
    DecodeTime(c.value, h, mi, s, ms);
    char got[32];
    std::snprintf(got, sizeof got, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, mi, s);
    EXPECT_STREQ(got, c.want) << c.value;
  }
}

namespace {

// The date-time texts of values as a process with this environment shows them. A child process
// makes them, so the environment and the locale data it loads stay its own.
std::vector<std::string> DateTimeTextsIn(const std::vector<std::pair<const char*, std::string>>& env,
                                         const std::vector<TDateTime>& values) {
  const std::string text = TextFromChild([&] {
    for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
    std::string out;
    for (TDateTime v : values) out += DateTimeToStr(v).str() + '\n';
    return out;
  }).text;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

}  // namespace

// Dates and times are shown in the user's locale: a format that names the weekday names the date's
// own, a zone shown is the local one, and a year in the locale's own digits keeps its century.
TEST(DateTimeTest, LocaleFormatsShowTheWholeDate) {
  TempDir d;
  std::string alt;
  for (int i = 0; i < 100; ++i) alt += (i ? ";\"~" : "\"~") + std::to_string(i) + "\"";
  d.write("vvtime.src",
          "LC_TIME\n"
          "abday \"Sun\";\"Mon\";\"Tue\";\"Wed\";\"Thu\";\"Fri\";\"Sat\"\n"
          "day \"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";\"Friday\";\"Saturday\"\n"
          "abmon \"Jan\";\"Feb\";\"Mar\";\"Apr\";\"May\";\"Jun\";\"Jul\";\"Aug\";\"Sep\";\"Oct\";\"Nov\";\"Dec\"\n"
          "mon \"January\";\"February\";\"March\";\"April\";\"May\";\"June\";\"July\";\"August\";\"September\";"
          "\"October\";\"November\";\"December\"\n"
          "am_pm \"AM\";\"PM\"\n"
          "d_t_fmt \"%a %d %b %Y %T\"\n"
          "d_fmt \"%A %d.%m.%Oy\"\n"
          "t_fmt \"%H.%M %z\"\n"
          "t_fmt_ampm \"%I:%M:%S %p\"\n"
          "alt_digits " + alt + "\n"
          "END LC_TIME\n");
  const std::string make = "localedef -c -i " + d.file("vvtime.src") + " " + d.file("vvtime") + " >/dev/null 2>&1";
  // (localedef also warns about the categories left out, and says so in its exit status.)
  if (std::system(make.c_str()) < 0 || !std::filesystem::exists(d.file("vvtime/LC_TIME")))
    GTEST_SKIP() << "localedef cannot make a test locale here";
  struct Case {
    TDateTime value;
    const char* want;
  } const cases[] = {
      {EncodeDate(1925, 3, 4) + EncodeTime(12, 0, 0, 0), "Wednesday 04.03.~19~25 12.00 +0530"},
      {EncodeDate(2025, 3, 4) + EncodeTime(23, 59, 0, 0), "Tuesday 04.03.~20~25 23.59 +0530"},
      {EncodeDate(2000, 1, 1), "Saturday 01.01.~20~0 00.00 +0530"},
  };
  std::vector<TDateTime> values;
  for (const Case& c : cases) values.push_back(c.value);
  const std::vector<std::string> got =
      DateTimeTextsIn({{"LOCPATH", d.path()}, {"LC_ALL", "vvtime"}, {"TZ", "XST-5:30"}}, values);
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].value;
}
