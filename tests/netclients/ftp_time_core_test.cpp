// FTP time helpers: compact stamps, local time and UTC across daylight-saving changes (the zone set per
// case), file times, and MLSx facts.
#include "netclients/FtpSrvT.h"

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace {

// Sets the zone for one case and puts the old one back afterwards.
class ZoneScope {
public:
  explicit ZoneScope(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  bool had_ = false;
  std::string old_;
};

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms);
}

// Equal to the millisecond.
void ExpectSameTime(TDateTime a, TDateTime b, const std::string& what) {
  EXPECT_LT(std::fabs(a - b) * 86400000.0, 0.5) << what << ": " << TimeDateStr(a).str() << " vs " << TimeDateStr(b).str();
}

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";

TEST(FtpTime, AtoiAndStamps) {
  EXPECT_EQ(atoi(AnsiString("  42abc")), 42);
  EXPECT_EQ(atoi(AnsiString("-5")), 0);
  EXPECT_EQ(atoi(AnsiString("")), 0);
  EXPECT_EQ(atoi(AnsiString("\t7")), 0);
  EXPECT_EQ(atoi(AnsiString("99999999999999")), 2147483647);
  EXPECT_EQ(TimeDateStr(At(2004, 3, 5, 7, 8, 9, 10)), "20040305070809.010");
  EXPECT_EQ(TimeDateStr(At(1999, 12, 31, 23, 59, 59, 999)), "19991231235959.999");
  // A value a hair short of a whole day names that day, at its start; date and time stay one moment.
  EXPECT_EQ(TimeDateStr(0.9999999999995), "18991231000000.000");
}

TEST(FtpTime, Mdtm2Date) {
  struct Case {
    const char* text;
    double expect;  // < -0.5: -1; == 0: 0; else the date
  } cases[] = {
      {"20040305070809", At(2004, 3, 5, 7, 8, 9)},
      {"20040305070809.5", At(2004, 3, 5, 7, 8, 9)},  // 17 characters: the fraction is ignored
      {"20040305070809.123", At(2004, 3, 5, 7, 8, 9, 123)},
      {"2004030507080", 0},  // 13 characters
      {"20041305070809", 0},  // month 13
      {"20040300070809", 0},  // day 0
      {"20040231070809", -1},  // 31 February
      {"20000229000000", At(2000, 2, 29, 0, 0, 0)},
      {"19000229000000", -1},
      {"20040305250809", -1},  // hour 25
      {"2004030507x809", -1},
      {"abcdefghijklmn", 0},
  };
  for (auto& c : cases) {
    TDateTime got = MDTM2Date(c.text);
    if (c.expect == 0 || c.expect == -1) EXPECT_EQ(got, c.expect) << c.text;
    else ExpectSameTime(got, c.expect, c.text);
  }
}

// Before 30 December 1899 a date-time is negative, its time of day still running forward from the
// day's midnight (-1.25 is 29 December 1899, 06:00): stamps and UTC keep date and time.
TEST(FtpTime, DatesBefore1900KeepTheirTimeOfDay) {
  for (const char* stamp : {"18500101060000", "18991229060000", "18991230060000", "16010101000001", "00010101235959"})
    EXPECT_EQ(TimeDateStr(MDTM2Date(stamp)), std::string(stamp) + ".000") << stamp;
  EXPECT_EQ(TimeDateStr(-1.25), "18991229060000.000");
  TDateTime t = MDTM2Date("18500101060000");
  {
    ZoneScope z("UTC0");
    EXPECT_EQ(TimeDateStr(DateTimeToUTC(t)), "18500101060000.000");
    EXPECT_EQ(TimeDateStr(UTCToLocalDT(t)), "18500101060000.000");
  }
  {
    ZoneScope z(kBerlin);
    EXPECT_EQ(TimeDateStr(DateTimeToUTC(t)), "18500101050000.000");
    EXPECT_EQ(TimeDateStr(UTCToLocalDT(t)), "18500101070000.000");
  }
}

TEST(FtpTime, LocalAndUtcFollowTheDateNotToday) {
  struct Case {
    const char* tz;
    TDateTime local, utc;
    const char* what;
  } cases[] = {
      {kBerlin, At(2024, 1, 15, 12, 0), At(2024, 1, 15, 11, 0), "Berlin winter"},
      {kBerlin, At(2024, 7, 15, 12, 0), At(2024, 7, 15, 10, 0), "Berlin summer"},
      {kBerlin, At(2024, 3, 31, 1, 59, 59), At(2024, 3, 31, 0, 59, 59), "Berlin before the spring change"},
      {kBerlin, At(2024, 3, 31, 3, 0), At(2024, 3, 31, 1, 0), "Berlin after the spring change"},
      {kBerlin, At(2024, 10, 27, 1, 59), At(2024, 10, 26, 23, 59), "Berlin before the autumn change"},
      {kBerlin, At(2024, 10, 27, 3, 0), At(2024, 10, 27, 2, 0), "Berlin after the autumn change"},
      {kNewYork, At(2024, 3, 10, 1, 30), At(2024, 3, 10, 6, 30), "New York before the spring change"},
      {kNewYork, At(2024, 3, 10, 3, 30), At(2024, 3, 10, 7, 30), "New York after the spring change"},
      {kNewYork, At(2024, 12, 31, 23, 30), At(2025, 1, 1, 4, 30), "New York over the new year"},
      {kSydney, At(2024, 1, 10, 10, 0), At(2024, 1, 9, 23, 0), "Sydney summer"},
      {kSydney, At(2024, 7, 10, 10, 0), At(2024, 7, 10, 0, 0), "Sydney winter"},
      {"UTC0", At(2024, 7, 10, 10, 0, 0, 250), At(2024, 7, 10, 10, 0, 0, 250), "UTC"},
  };
  for (auto& c : cases) {
    ZoneScope z(c.tz);
    ExpectSameTime(DateTimeToUTC(c.local), c.utc, std::string(c.what) + " to UTC");
    ExpectSameTime(UTCToLocalDT(c.utc), c.local, std::string(c.what) + " to local");
  }
  // The hour that happens twice (Berlin, 27 October 2024, 02:30) is taken the first time round;
  // both UTC instants read back as 02:30 local.
  ZoneScope z(kBerlin);
  ExpectSameTime(DateTimeToUTC(At(2024, 10, 27, 2, 30)), At(2024, 10, 27, 0, 30), "ambiguous");
  ExpectSameTime(UTCToLocalDT(At(2024, 10, 27, 0, 30)), At(2024, 10, 27, 2, 30), "first 02:30");
  ExpectSameTime(UTCToLocalDT(At(2024, 10, 27, 1, 30)), At(2024, 10, 27, 2, 30), "second 02:30");
  // A skipped time (02:30 on 31 March) reads as the time after the change.
  ExpectSameTime(DateTimeToUTC(At(2024, 3, 31, 2, 30)), At(2024, 3, 31, 1, 30), "skipped");
}

TEST(FtpTime, BiasNow) {
  ZoneScope z("XYZ-5:30");
  EXPECT_EQ(GetLocalBiasUTC(), -330);
  ZoneScope z2("UTC0");
  EXPECT_EQ(GetLocalBiasUTC(), 0);
}

TEST(FtpTime, FileTimes) {
  TempDir dir;
  dir.write("f.txt", "x");
  ZoneScope z(kBerlin);
  // A summer date set from local time is stored as that instant, read back in UTC.
  ASSERT_TRUE(UpdateFileAge(dir.file("f.txt").c_str(), At(2023, 7, 1, 14, 0, 0)));
  EXPECT_EQ(FileUtcStr(dir.file("f.txt").c_str()), "20230701120000.000");
  ASSERT_TRUE(UpdateUFileAge(dir.file("f.txt").c_str(), At(2023, 12, 1, 14, 0, 2)));
  EXPECT_EQ(FileUtcStr(dir.file("f.txt").c_str()), "20231201140002.000");
  struct stat st{};
  ASSERT_EQ(stat(dir.file("f.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1701439202);
  EXPECT_FALSE(UpdateFileAge(dir.file("missing").c_str(), At(2023, 1, 1, 0, 0)));
  EXPECT_EQ(FileUtcStr(dir.file("missing").c_str()), "");
  EXPECT_EQ(FileUtcStr(""), "");
  EXPECT_EQ(FileUtcStr((dir.path() + "/").c_str()).Length(), 18);
}

TEST(FtpTime, MlsFacts) {
  struct Case {
    const char* line;
    bool ok;
    const char* name;
    const char* type;
    const char* perm;
    int64_t size;
    double modify;
  } cases[] = {
      {"Type=file;Size=1024;Modify=20040305070809;Perm=r; Report.TXT", true, "Report.TXT", "file", "r", 1024,
       At(2004, 3, 5, 7, 8, 9)},
      {"perm=adfrw;UNIX.mode=0644;size=5368709120;type=file;modify=20240101000000; big file.iso", true,
       "big file.iso", "file", "adfrw", 5368709120LL, At(2024, 1, 1, 0, 0, 0)},
      {"type=dir;sizd=3;modify=bad; -dash", true, "-dash", "dir", "", 0, 0},
      {"type=cdir;size=12 x", true, "x", "cdir", "", 0, 0},  // size not closed by ";"
      {" type=file; lead", false, "", "", "", 0, 0},
      {"", false, "", "", "", 0, 0},
      {"type=file;size=1;", true, "type=file;size=1;", "file", "", 1, 0},  // no blank: the whole line is the name
      {"size=2;size=3; twice", true, "twice", "", "", 2, 0},
      {"type=file; name=with;semi colons size=9;", true, "name=with;semi colons size=9;", "file", "", 0, 0},
      {"type=file;size=99999999999999999999999; huge", true, "huge", "file", "", INT64_MAX, 0},  // the largest size
      {"type=file;size=9223372036854775807; max", true, "max", "file", "", INT64_MAX, 0},
  };
  for (auto& c : cases) {
    AnsiString name = "old", type = "old", perm = "old";
    int64_t size = -1;
    TDateTime modify = -1;
    EXPECT_EQ(DecodeMlsResp(c.line, name, type, perm, size, modify), c.ok) << c.line;
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(type, c.type) << c.line;
    EXPECT_EQ(perm, c.perm) << c.line;
    EXPECT_EQ(size, c.size) << c.line;
    ExpectSameTime(modify, c.modify, c.line);
  }
}

}  // namespace
