#include "platform/AnsiString.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

AnsiString::AnsiString(int v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(unsigned v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(long v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(unsigned long v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(long long v) : s_(std::to_string(v)) {}
AnsiString::AnsiString(unsigned long long v) : s_(std::to_string(v)) {}
// Goes through FloatToStr, so the text carries the locale separator and the NAN/INF spellings.
AnsiString::AnsiString(double v) : s_(FloatToStr(v).str()) {}

static void RangeFail(int i, int len) {
  throw ERangeError("String index " + std::to_string(i) + " out of range 1.." + std::to_string(len));
}

char& AnsiString::operator[](int i) {
  if (i < 1 || i > Length()) RangeFail(i, Length());
  // The subtraction maps the 1-based index onto std::string's 0-based storage.
  return s_[static_cast<std::size_t>(i - 1)];
}

char AnsiString::operator[](int i) const {
  if (i < 1 || i > Length()) RangeFail(i, Length());
  return s_[static_cast<std::size_t>(i - 1)];
}

AnsiString AnsiString::SubString(int start, int count) const {
  // A start before the text shortens the count by as much (in 64 bits: any two ints may meet here).
  long long first = start, n = count;
  // On "hello", SubString(-1, 5) gives n = 5 + (-2) = 3 and first = 1, so the result is "hel".
  if (first < 1) { n += first - 1; first = 1; }
  if (n <= 0 || first > Length()) return AnsiString();
  // Clips the count to what is left: SubString(4, 10) on "hello" gives n = min(10, 2), so the
  // result is "lo".
  n = std::min(n, static_cast<long long>(Length()) - (first - 1));
  return AnsiString(s_.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(n)));
}

int AnsiString::Pos(const AnsiString& sub) const {
  // An empty substring yields 0 rather than the 1 that std::string::find would report.
  if (sub.IsEmpty()) return 0;
  auto p = s_.find(sub.s_);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

AnsiString& AnsiString::Insert(const AnsiString& what, int index) {
  // Out-of-range indices are clamped: 0 or less prepends and anything past the end appends.
  if (index < 1) index = 1;
  if (index > Length() + 1) index = Length() + 1;
  s_.insert(static_cast<std::size_t>(index - 1), what.s_);
  return *this;
}

AnsiString& AnsiString::Delete(int index, int count) {
  // count needs no clipping because std::string::erase stops at the end; Delete(4, 100) on "hello"
  // leaves "hel".
  if (index < 1 || index > Length() || count <= 0) return *this;
  s_.erase(static_cast<std::size_t>(index - 1), static_cast<std::size_t>(count));
  return *this;
}

AnsiString& AnsiString::SetLength(int n) {
  s_.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return *this;
}

// Every byte from 0 to 32 counts as blank; bytes of 128 and above, such as UTF-8 sequences, are
// never trimmed.
static bool IsBlankOrControl(unsigned char c) { return c <= ' '; }

AnsiString AnsiString::Trim() const { return TrimLeft().TrimRight(); }

AnsiString AnsiString::TrimLeft() const {
  std::size_t i = 0;
  while (i < s_.size() && IsBlankOrControl(static_cast<unsigned char>(s_[i]))) ++i;
  return AnsiString(s_.substr(i));
}

AnsiString AnsiString::TrimRight() const {
  std::size_t n = s_.size();
  while (n > 0 && IsBlankOrControl(static_cast<unsigned char>(s_[n - 1]))) --n;
  return AnsiString(s_.substr(0, n));
}

AnsiString AnsiString::UpperCase() const {
  std::string r = s_;
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return AnsiString(std::move(r));
}

AnsiString AnsiString::LowerCase() const {
  std::string r = s_;
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return AnsiString(std::move(r));
}

int AnsiString::LastDelimiter(const AnsiString& delimiters) const {
  auto p = s_.find_last_of(delimiters.s_);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

bool AnsiString::IsDelimiter(const AnsiString& delimiters, int index) const {
  if (index < 1 || index > Length()) return false;
  return delimiters.s_.find(s_[static_cast<std::size_t>(index - 1)]) != std::string::npos;
}

static bool ParseInt64(const std::string& text, long long& out) {
  std::string t = AnsiString(text).Trim().str();
  if (t.empty()) return false;
  const char* b = t.data();
  const char* e = b + t.size();
  bool neg = false;
  // An optional sign comes first, then an optional '$' or 0x prefix: "-$1F" gives -31 and " 0x10 "
  // gives 16.
  if (*b == '+' || *b == '-') { neg = *b == '-'; ++b; }
  int base = 10;
  if (b < e && *b == '$') { base = 16; ++b; }
  else if (e - b > 2 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) { base = 16; b += 2; }
  if (b == e) return false;
  unsigned long long v = 0;
  auto r = std::from_chars(b, e, v, base);
  // Fails on values beyond 64 unsigned bits and on trailing text, so "12ab" is rejected rather
  // than read as 12.
  if (r.ec != std::errc() || r.ptr != e) return false;
  if (neg) {
    // A magnitude of 2^63 is allowed only when negative and maps straight to INT64_MIN, because
    // negating it as a long long would overflow.
    if (v > 9223372036854775808ULL) return false;
    out = v == 9223372036854775808ULL ? INT64_MIN : -static_cast<long long>(v);
  } else {
    if (v > static_cast<unsigned long long>(INT64_MAX)) return false;
    out = static_cast<long long>(v);
  }
  return true;
}

int AnsiString::ToInt() const {
  long long v;
  // Text that parses but lies outside 32 bits gets the same error as malformed text.
  if (!ParseInt64(s_, v) || v < INT32_MIN || v > INT32_MAX)
    throw EConvertError("'" + s_ + "' is not a valid integer value");
  return static_cast<int>(v);
}

int AnsiString::ToIntDef(int def) const {
  long long v;
  if (!ParseInt64(s_, v) || v < INT32_MIN || v > INT32_MAX) return def;
  return static_cast<int>(v);
}

long long AnsiString::ToInt64() const {
  long long v;
  if (!ParseInt64(s_, v)) throw EConvertError("'" + s_ + "' is not a valid integer value");
  return v;
}

double AnsiString::ToDouble() const {
  std::string t = Trim().str();
  // Accept the locale's decimal separator as well as '.'.
  char sep = DecimalSeparator();
  if (sep != '.')
    for (auto& c : t)
      if (c == sep) c = '.';
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Empty text is rejected explicitly, and so is any trailing text left after the number.
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw EConvertError("'" + s_ + "' is not a valid floating point value");
  return v;
}

AnsiString AnsiString::StringOfChar(char c, int count) {
  return AnsiString(std::string(count > 0 ? static_cast<std::size_t>(count) : 0, c));
}

AnsiString IntToStr(long long v) { return AnsiString(std::to_string(v)); }

AnsiString IntToHex(unsigned long long v, int digits) {
  char buf[32];
  // digits is clamped to 0..16, and the value is never cut short: IntToHex(255, 1) gives "FF" and
  // IntToHex(255, 4) gives "00FF".
  std::snprintf(buf, sizeof buf, "%0*llX", digits < 0 ? 0 : (digits > 16 ? 16 : digits), v);
  return AnsiString(buf);
}

AnsiString FloatToStr(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  // %.15G keeps up to 15 significant digits and drops trailing zeros, switching to exponent form
  // for large magnitudes: 0.5 gives "0.5" and 1e20 gives "1E+20".
  std::snprintf(buf, sizeof buf, "%.15G", v);
  std::string r = buf;
  char sep = DecimalSeparator();
  if (sep != '.')
    for (auto& c : r)
      if (c == '.') c = sep;
  return AnsiString(std::move(r));
}
