/*
 * Wraps AnsiString and POSIX calls in the run-time library's free functions for text, locale
 * separators, file names, program arguments, date-times and timing. Date-times are doubles that
 * count days from 30 Dec 1899. They are converted through a day count in which 1 Jan 1970 is day
 * 0, so EncodeDate, DecodeDate and the locale formatting all shift by the same kEpochOffset.
 * Program arguments and the executable override live in function-local statics that
 * SetProgramArguments and SetExecutablePathOverride fill; ParamStr and ParamCount read them and
 * answer empty or 0 until they are set. The locale separators are read once and kept for the life
 * of the process.
 */
#include "platform/SysUtils.h"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

AnsiString Trim(const AnsiString& s) { return s.Trim(); }
AnsiString TrimLeft(const AnsiString& s) { return s.TrimLeft(); }
AnsiString TrimRight(const AnsiString& s) { return s.TrimRight(); }
AnsiString UpperCase(const AnsiString& s) { return s.UpperCase(); }
AnsiString LowerCase(const AnsiString& s) { return s.LowerCase(); }

// Letters are folded to upper case before the bytes are compared as unsigned. So "abc" against
// "ABD" compares 'C' (67) with 'D' (68) and gives -1, and '_' (95) sorts after every letter. When
// one string is a prefix of the other, the shorter one is smaller.
int CompareText(const AnsiString& a, const AnsiString& b) {
  const std::string& x = a.str();
  const std::string& y = b.str();
  std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(x[i]), d = static_cast<unsigned char>(y[i]);
    if (c >= 'a' && c <= 'z') c -= 32;
    if (d >= 'a' && d <= 'z') d -= 32;
    if (c != d) return c < d ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

bool SameText(const AnsiString& a, const AnsiString& b) { return CompareText(a, b) == 0; }
int StrToInt(const AnsiString& s) { return s.ToInt(); }
int StrToIntDef(const AnsiString& s, int def) { return s.ToIntDef(def); }
long long StrToInt64(const AnsiString& s) { return s.ToInt64(); }
long long StrToInt64Def(const AnsiString& s, long long def) {
  // Only a conversion error gives def; any other exception still propagates.
  try { return s.ToInt64(); } catch (const EConvertError&) { return def; }
}
double StrToFloat(const AnsiString& s) { return s.ToDouble(); }

AnsiString StringReplaceAll(const AnsiString& s, const AnsiString& from, const AnsiString& to) {
  // An empty pattern would be found at every position without advancing, so the text comes back
  // unchanged.
  if (from.IsEmpty()) return s;
  std::string r;
  const std::string& src = s.str();
  std::size_t pos = 0;
  for (;;) {
    std::size_t p = src.find(from.str(), pos);
    if (p == std::string::npos) break;
    r.append(src, pos, p - pos);
    r += to.str();
    // The search resumes past the match, so matches don't overlap and inserted text is never
    // scanned again: "aaa" with "aa" replaced by "b" gives "ba".
    pos = p + from.str().size();
  }
  r.append(src, pos, std::string::npos);
  return AnsiString(std::move(r));
}

// A separator of the user's locale as one byte: a multi-byte one (such as a narrow no-break space)
// becomes a plain space, an empty one the fallback.
static char LocaleChar(nl_item item, char fallback) {
  // The empty name builds the numeric locale from the environment, apart from whatever setlocale
  // has made current.
  locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0));
  if (!loc) return fallback;
  const char* v = nl_langinfo_l(item, loc);
  char c = fallback;
  if (v && v[0]) c = (!(static_cast<unsigned char>(v[0]) & 0x80) && !v[1]) ? v[0] : ' ';
  freelocale(loc);
  return c;
}

char DecimalSeparator() {
  // Computed once on the first call, so later changes to the environment are not seen. A
  // multi-byte radix character, which LocaleChar turns into a space, falls back to '.'.
  static const char sep = [] {
    char c = LocaleChar(RADIXCHAR, '.');
    return c == ' ' ? '.' : c;
  }();
  return sep;
}

char ThousandSeparator() {
  // Never the same character as the decimal separator.
  static const char sep = LocaleChar(THOUSEP, DecimalSeparator() == ',' ? '.' : ',');
  return sep;
}

AnsiString ExtractFilePath(const AnsiString& path) {
  // LastDelimiter gives the 1-based position of the last '/', so "/a/b.txt" yields 3 and the
  // result "/a/".
  int p = path.LastDelimiter("/");
  return path.SubString(1, p);
}

AnsiString ExtractFileDir(const AnsiString& path) {
  int p = path.LastDelimiter("/");
  // Dropping the '/' turns "/a/b" into "/a". A '/' at position 1 is kept, so a file in the root
  // gives "/" rather than an empty string.
  if (p > 1) --p;
  return path.SubString(1, p);
}

AnsiString ExtractFileName(const AnsiString& path) {
  int p = path.LastDelimiter("/");
  return path.SubString(p + 1, path.Length());
}

AnsiString ExtractFileExt(const AnsiString& path) {
  // Searching for '/' as well means a dot in a directory name doesn't count: "/a.d/b" ends at the
  // '/' and has no extension, while "/a/b.txt" gives ".txt".
  int p = path.LastDelimiter("/.");
  if (p > 0 && path[p] == '.') return path.SubString(p, path.Length());
  return AnsiString();
}

AnsiString ChangeFileExt(const AnsiString& path, const AnsiString& ext) {
  int p = path.LastDelimiter("/.");
  // Without an extension the cut point moves past the end, so ext is appended to the whole path.
  // With one, "/a/b.txt" and ".log" keep "/a/b" and give "/a/b.log".
  if (p == 0 || path[p] != '.') p = path.Length() + 1;
  return path.SubString(1, p - 1) + ext;
}

AnsiString IncludeTrailingPathDelimiter(const AnsiString& path) {
  if (!path.IsEmpty() && path[path.Length()] == '/') return path;
  return path + "/";
}

AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path) {
  // The length check keeps the root "/" as it is.
  if (path.Length() > 1 && path[path.Length()] == '/') return path.SubString(1, path.Length() - 1);
  return path;
}

AnsiString ExpandFileName(const AnsiString& path) {
  std::string p = path.str();
  // A relative name is resolved against the current directory. If that can't be read,
  // IncludeTrailingPathDelimiter turns the empty string into "/" and the name is taken from the
  // root.
  if (p.empty() || p[0] != '/') p = IncludeTrailingPathDelimiter(GetCurrentDir()).str() + p;
  // Collapse ".", ".." and repeated separators without touching the file system.
  std::vector<std::string> parts;
  std::size_t i = 0;
  // The <= bound lets the part after the final '/' be handled too. A ".." at the root pops
  // nothing, so "/.." stays "/", and "/a/./b/../c/" keeps only a and c.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    std::string part = p.substr(i, j - i);
    if (part == "..") { if (!parts.empty()) parts.pop_back(); }
    else if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  std::string r;
  for (auto& part : parts) r += "/" + part;
  // A trailing '/' on the input is kept, so that example gives "/a/c/", and a name that collapses
  // to nothing gives "/".
  if (r.empty() || (!p.empty() && p.back() == '/')) r += "/";
  return AnsiString(r);
}

bool FileExists(const AnsiString& path) {
  struct stat st;
  // stat follows symbolic links, so a dangling link does not count.
  return !path.IsEmpty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const AnsiString& path) {
  struct stat st;
  return !path.IsEmpty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(const AnsiString& path, unsigned mode) {
  std::string p = ExcludeTrailingPathDelimiter(path).str();
  if (p.empty()) return false;
  if (DirectoryExists(AnsiString(p))) return true;
  std::size_t slash = p.find_last_of('/');
  // Parents are made first by recursing towards the root; slash > 0 stops before the empty prefix
  // of an absolute path.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(AnsiString(p.substr(0, slash)), mode))
    return false;
  // EEXIST is accepted when the path is now a directory, so one made meanwhile by another process
  // still counts as success. A regular file at that path makes the call fail.
  return mkdir(p.c_str(), mode) == 0 || (errno == EEXIST && DirectoryExists(AnsiString(p)));
}

AnsiString GetCurrentDir() {
  std::vector<char> buf(4096);
  for (;;) {
    // getcwd fails with ERANGE when the buffer is too short, so the buffer doubles until the path
    // fits. Any other error gives an empty string.
    if (getcwd(buf.data(), buf.size())) return AnsiString(buf.data());
    if (errno != ERANGE) return AnsiString();
    buf.resize(buf.size() * 2);
  }
}

AnsiString SysErrorMessage(int err) {
  char buf[256];
  // The GNU form of strerror_r returns the text to use, which may be a static string rather than
  // buf, so r is read instead of buf.
  const char* r = strerror_r(err, buf, sizeof buf);
  return AnsiString(r);
}

static std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}

void SetProgramArguments(int argc, char** argv) {
  // Index 0 keeps argv[0], which ExecutablePath falls back on.
  Args().assign(argv, argv + argc);
}

static std::string& ExeOverride() {
  static std::string p;
  return p;
}

void SetExecutablePathOverride(const AnsiString& path) { ExeOverride() = path.str(); }

AnsiString ExecutablePath() {
  if (!ExeOverride().empty()) return AnsiString(ExeOverride());
  std::vector<char> buf(4096);
  // readlink adds no terminating null, so one byte is held back and the returned length n builds
  // the string. When /proc/self/exe can't be read, the expanded argv[0] is used instead.
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return Args().empty() ? AnsiString() : ExpandFileName(Args()[0]);
  return AnsiString(buf.data(), static_cast<std::size_t>(n));
}

AnsiString ParamStr(int index) {
  if (index == 0) return ExecutablePath();
  if (index < 0 || index >= static_cast<int>(Args().size())) return AnsiString();
  return AnsiString(Args()[static_cast<std::size_t>(index)]);
}

// One less than the stored count because argv[0] is not a parameter; 0 before SetProgramArguments.
int ParamCount() { return Args().empty() ? 0 : static_cast<int>(Args().size()) - 1; }

// Day numbers: 0 is 30 Dec 1899; the civil-date conversion is the proleptic Gregorian one.
static long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Counting the year from March puts the leap day last, so January and February belong to the
  // previous year. Years split into 400-year eras of 146097 days, and subtracting 719468 makes 1
  // Jan 1970 day 0.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The days before the month in the March-based year: January is month index 10, and (153*10+2)/5
  // = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

static void CivilFromDays(long long z, int& y, int& m, int& d) {
  // Reverses DaysFromCivil: era, then year of era with the leap corrections, then the March-based
  // day and month. Month indexes 10 and 11 are January and February of the following year, hence y
  // + (m <= 2).
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// -25569, the distance from 30 Dec 1899 to day 0 on the 1970-based count.
static const long long kEpochOffset = DaysFromCivil(1899, 12, 30);

TDateTime EncodeDate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999)
    throw EConvertError("Invalid argument to date encode");
  int y2, m2, d2;
  long long n = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  CivilFromDays(n, y2, m2, d2);
  // Day 31 passes the range check in every month, so the round trip catches impossible days: 31
  // Feb rolls over into March, m2 is 3 and the call throws. 29 Feb in a common year fails the same
  // way.
  if (m2 != month) throw EConvertError("Invalid argument to date encode");
  // 1 Jan 1900 is day 2 on this count.
  return static_cast<double>(n - kEpochOffset);
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  // A fraction of a day: 12:00:00.000 gives 0.5, and 06:00 gives 0.25.
  return (((hour * 60.0 + min) * 60.0 + sec) * 1000.0 + msec) / 86400000.0;
}

// The whole days are the integer part towards zero: -1.25 is 29 Dec 1899, 06:00. A value a hair
// short of a whole day (the rounding of a sum) counts as that day.
static double WholeDays(TDateTime dt) { return std::trunc(dt + (dt < 0 ? -1e-12 : 1e-12)); }

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  CivilFromDays(static_cast<long long>(WholeDays(dt)) + kEpochOffset, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  // The time of day within the day DecodeDate gives, so that date and time name the same moment.
  double frac = std::fabs(dt - WholeDays(dt));
  // fabs makes negative values yield the time of day: -1.25 has whole days -1 and a fraction of
  // 0.25, which is 06:00.
  long long ms = std::llround(frac * 86400000.0);
  // Rounding a fraction just under 1 can reach a full day of milliseconds; clamping keeps the hour
  // at 23 instead of showing 24:00:00.000.
  if (ms >= 86400000) ms = 86399999;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

TDateTime Now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  std::tm lt{};
  localtime_r(&t, &lt);
  // The milliseconds come from the same time point as the seconds, so the two can't disagree
  // across a second boundary.
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  // Both parts come from the local broken-down time, so the value is local wall-clock time with no
  // zone attached.
  return EncodeDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday) + EncodeTime(lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
}

static AnsiString FormatWithLocale(TDateTime dt, nl_item item) {
  int y, m, d, h, mi, s, ms;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900; tm.tm_mon = m - 1; tm.tm_mday = d;
  tm.tm_hour = h; tm.tm_min = mi; tm.tm_sec = s;
  // The weekday and the day of the year that the date has (1 Jan 1970 was a Thursday), for the
  // formats that name the day ("%A %d %b %Y").
  const long long days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d));
  // For 1 Jan 1970, (0 + 4) % 7 = 4. The second modulo keeps earlier days in 0..6, since % of a
  // negative number is negative.
  tm.tm_wday = static_cast<int>(((days + 4) % 7 + 7) % 7);
  tm.tm_yday = static_cast<int>(days - DaysFromCivil(y, 1, 1));
  // The zone is the local one at that time of day, for the formats that show it ("%H.%M %z").
  std::tm local = tm;
  // mktime gets a copy so its normalising leaves tm alone. tm_isdst -1 lets it decide daylight
  // saving, and tm_wday -1 is a marker: mktime fills that field only on success, so the zone
  // fields are copied only then.
  local.tm_isdst = -1;
  local.tm_wday = -1;
  mktime(&local);
  if (local.tm_wday >= 0) {
    tm.tm_isdst = local.tm_isdst;
    tm.tm_gmtoff = local.tm_gmtoff;
    tm.tm_zone = local.tm_zone;
  }
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  const char* fmt = loc ? nl_langinfo_l(item, loc) : nullptr;
  char buf[128];
  // When the locale or its format is missing, a numeric month/day/year date and a 24-hour time are
  // used.
  std::string f = (fmt && *fmt) ? fmt : (item == D_FMT ? "%m/%d/%Y" : "%H:%M:%S");
  // Years are shown with all four digits (the locale's short form would make 1900 and 2000 alike).
  char year[8];
  std::snprintf(year, sizeof year, "%04d", y);
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != '%') continue;
    const char c = f[i + 1];
    // %y, %Y and %D become the literal four-digit year, and %D also puts "%m/%d/" before it. With
    // y = 987, "%d.%m.%y" becomes "%d.%m.0987".
    if (c == 'y' || c == 'Y' || c == 'D') {
      const std::string with = (c == 'D' ? std::string("%m/%d/") : std::string()) + year;
      f.replace(i, 2, with);
      // One short of the end of the inserted text, since the loop's ++i steps over its last
      // character.
      i += with.size() - 1;
    } else if (c == 'O' && i + 2 < f.size() && f[i + 2] == 'y' && (i < 3 || f.compare(i - 3, 3, "%OC") != 0)) {
      // A year in the locale's own digits gets its century in them as well.
      f.insert(i, "%OC");
      i += 5;  // to the 'y' of "%Oy", which the loop then steps over
    } else {
      ++i;  // "%%" is a literal percent sign
    }
  }
  // strftime returns 0 when the result doesn't fit the 128 bytes, which gives an empty string. loc
  // is freed only after this call because strftime_l uses it.
  std::size_t n = loc ? strftime_l(buf, sizeof buf, f.c_str(), &tm, loc) : strftime(buf, sizeof buf, f.c_str(), &tm);
  if (loc) freelocale(loc);
  return AnsiString(buf, n);
}

AnsiString DateToStr(TDateTime dt) { return FormatWithLocale(dt, D_FMT); }
AnsiString TimeToStr(TDateTime dt) { return FormatWithLocale(dt, T_FMT); }
AnsiString DateTimeToStr(TDateTime dt) { return DateToStr(dt) + " " + TimeToStr(dt); }

unsigned GetTickCount() {
  using namespace std::chrono;
  // Milliseconds from the steady clock, cut to 32 bits, so the count wraps about every 49.7 days;
  // differences taken by unsigned subtraction stay right across a wrap.
  return static_cast<unsigned>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
