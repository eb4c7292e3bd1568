// FTP time stamps, local time and UTC by the zone rules of the date, file times and MLSx facts.
#include "netclients/FtpSrvT.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long long MsPerDay = 86400000LL;
// Days from 30 December 1899 to 1 January 1970.
constexpr long long UnixEpochDays = 25569;

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
};

// Whole milliseconds of a date-time counted from its day 0; the fraction of a negative date-time
// still runs forward from midnight, as the class library reads it.
long long ToMs(TDateTime Dt) {
  double whole = std::trunc(Dt);
  double frac = std::fabs(Dt - whole);
  long long ms = std::llround(frac * MsPerDay);
  long long days = static_cast<long long>(whole);
  return days * MsPerDay + ms;
}

// The date-time of a day (counted from day 0) and a time of day, the time running forward from
// the day's midnight also for a negative day.
TDateTime DayAndTime(double Day, double Time) { return Day < 0 ? Day - Time : Day + Time; }

Fields Split(TDateTime Dt) {
  Fields f;
  DecodeDate(Dt, f.year, f.month, f.day);
  DecodeTime(Dt, f.hour, f.minute, f.second, f.ms);
  return f;
}

// Seconds since 1970 of the date-time read as UTC, and its milliseconds.
time_t UtcSeconds(TDateTime Dt, int& ms) {
  long long total = ToMs(Dt) - UnixEpochDays * MsPerDay;
  long long sec = total >= 0 ? total / 1000 : -((-total + 999) / 1000);
  ms = static_cast<int>(total - sec * 1000);
  return static_cast<time_t>(sec);
}

TDateTime FromUtcSeconds(time_t t, int ms) {
  long long total = static_cast<long long>(t) * 1000 + ms + UnixEpochDays * MsPerDay;
  long long days = total >= 0 ? total / MsPerDay : -((-total + MsPerDay - 1) / MsPerDay);
  return DayAndTime(static_cast<double>(days), static_cast<double>(total - days * MsPerDay) / MsPerDay);
}

// The broken-down time of a date-time's fields (no zone involved).
std::tm TmOf(TDateTime Dt, int& ms) {
  int m;
  time_t t = UtcSeconds(Dt, m);
  ms = m;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// Seconds since 1970 of a date-time read as local time, by the zone rules of that date.
time_t LocalSeconds(TDateTime Dt, int& ms) {
  std::tm want = TmOf(Dt, ms);
  // Both readings (standard and daylight time) that give back the same wall-clock time are valid;
  // the earlier wins. With neither (a time the clock skips), the zone library's own reading stands.
  bool found = false;
  time_t best = 0;
  for (int dst : {0, 1}) {
    std::tm tm = want;
    tm.tm_isdst = dst;
    time_t t = mktime(&tm);
    std::tm back{};
    if (!localtime_r(&t, &back)) continue;
    if (back.tm_isdst != dst || back.tm_year != want.tm_year || back.tm_mon != want.tm_mon ||
        back.tm_mday != want.tm_mday || back.tm_hour != want.tm_hour || back.tm_min != want.tm_min ||
        back.tm_sec != want.tm_sec)
      continue;
    if (!found || t < best) best = t;
    found = true;
  }
  if (found) return best;
  std::tm tm = want;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

bool IsDigits(const AnsiString& s, int from, int count) {
  for (int i = from; i < from + count; ++i)
    if (i > s.Length() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

int Num(const AnsiString& s, int from, int count) {
  int v = 0;
  for (int i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool SetMTime(const AnsiString& FileName, time_t t, int ms) {
  int fd = open(FileName.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = t;
  ts[1].tv_nsec = static_cast<long>(ms) * 1000000L;
  bool ok = futimens(fd, ts) == 0;
  close(fd);
  return ok;
}

}  // namespace

int64_t DigitsValue(std::string_view v, std::size_t& i) {
  int64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    const int d = v[i] - '0';
    n = n > (INT64_MAX - d) / 10 ? INT64_MAX : n * 10 + d;
  }
  return n;
}

int atoi(const AnsiString& Text) {
  const std::string_view v = Text.view();
  std::size_t i = v.find_first_not_of(' ');
  if (i == std::string_view::npos) return 0;
  return static_cast<int>(std::min<int64_t>(DigitsValue(v, i), INT_MAX));
}

AnsiString TimeDateStr(TDateTime Dt) {
  Fields f = Split(Dt);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%03d", f.year, f.month, f.day, f.hour, f.minute, f.second,
                f.ms);
  return AnsiString(buf);
}

int GetLocalBiasUTC() {
  time_t now = time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return static_cast<int>(-tm.tm_gmtoff / 60);
}

TDateTime DateTimeToUTC(TDateTime LocalDt) {
  int ms;
  time_t t = LocalSeconds(LocalDt, ms);
  return FromUtcSeconds(t, ms);
}

TDateTime UTCToLocalDT(TDateTime UtcDt) {
  int ms;
  time_t t = UtcSeconds(UtcDt, ms);
  std::tm tm{};
  localtime_r(&t, &tm);
  return FromUtcSeconds(t + tm.tm_gmtoff, ms);
}

AnsiString FileUtcStr(const AnsiString& FileName) {
  if (FileName.IsEmpty()) return AnsiString();
  AnsiString name = FileName;
  char last = name[name.Length()];
  if (last == '/' || last == '\\') name += ".";
  struct stat st{};
  if (stat(name.c_str(), &st) != 0) return AnsiString();
  return TimeDateStr(FromUtcSeconds(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec / 1000000)));
}

bool UpdateFileAge(const AnsiString& FileName, TDateTime LocalDt) {
  int ms;
  time_t t = LocalSeconds(LocalDt, ms);
  return SetMTime(FileName, t, ms);
}

bool UpdateUFileAge(const AnsiString& FileName, TDateTime UtcDt) {
  int ms;
  time_t t = UtcSeconds(UtcDt, ms);
  return SetMTime(FileName, t, ms);
}

TDateTime MDTM2Date(const AnsiString& Text) {
  if (Text.Length() <= 13) return 0;
  if (!IsDigits(Text, 1, 8)) return 0;
  int year = Num(Text, 1, 4), month = Num(Text, 5, 2), day = Num(Text, 7, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31) return 0;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (year < 1 || day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return -1;
  if (!IsDigits(Text, 9, 6)) return -1;
  int hour = Num(Text, 9, 2), minute = Num(Text, 11, 2), second = Num(Text, 13, 2), ms = 0;
  if (Text.Length() > 17) {
    if (!IsDigits(Text, 16, 3)) return -1;
    ms = Num(Text, 16, 3);
  }
  if (hour > 23 || minute > 59 || second > 59) return -1;
  return DayAndTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, ms));
}

bool DecodeMlsResp(const AnsiString& Response, AnsiString& FileName, AnsiString& FileType, AnsiString& Perm,
                   int64_t& Size, TDateTime& Modify) {
  FileName = AnsiString();
  FileType = AnsiString();
  Perm = AnsiString();
  Size = 0;
  Modify = 0;
  std::string_view line = Response.view();
  if (line.empty() || line[0] == ' ') return false;
  std::size_t blank = line.find(' ');
  std::string_view facts = line;
  if (blank == std::string_view::npos) {
    FileName = Response;
  } else {
    FileName = AnsiString(line.substr(blank + 1));
    facts = line.substr(0, blank);
  }
  // Each fact is "name=value;"; the piece after the last ";" is not a closed fact.
  bool sizeSeen = false, modifySeen = false, typeSeen = false, permSeen = false;
  std::size_t pos = 0;
  while (pos < facts.size()) {
    std::size_t semi = facts.find(';', pos);
    if (semi == std::string_view::npos) break;
    std::string_view fact = facts.substr(pos, semi - pos);
    pos = semi + 1;
    std::size_t eq = fact.find('=');
    if (eq == std::string_view::npos) continue;
    AnsiString name = LowerCase(AnsiString(fact.substr(0, eq)));
    AnsiString value = LowerCase(AnsiString(fact.substr(eq + 1)));
    // The first occurrence of a fact counts.
    if (name == "type" && !typeSeen) {
      typeSeen = true;
      FileType = value;
    } else if (name == "size" && !sizeSeen) {
      sizeSeen = true;
      std::size_t i = 0;
      Size = DigitsValue(value.view(), i);
    } else if (name == "modify" && !modifySeen) {
      modifySeen = true;
      Modify = MDTM2Date(value);
    } else if (name == "perm" && !permSeen) {
      permSeen = true;
      Perm = value;
    }
  }
  return true;
}
