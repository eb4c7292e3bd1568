// Formatting of one floating-point value through a format pattern.
#include "controls/FloatFormat.h"

#include "platform/SysUtils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kMaxWidth = 1024;
constexpr int kMaxPrecision = 18;  // the significant digits an extended value holds

// The value's first `prec` significant digits (rounded) and its decimal exponent: v = d.ddd x 10^exp10.
// The digits are read back from the C library's scientific form whatever its decimal point is.
void SignificantDigits(long double v, int prec, std::string& digits, int& exp10) {
  char buf[64];
  // With prec - 1 decimals the scientific form holds exactly prec digits. For example, 1234.5 with
  // prec 3 prints as 1.23e+03, which is read as the digits "123" and exp10 3. Any non-digit before
  // the 'e' (the decimal point) is skipped.
  std::snprintf(buf, sizeof buf, "%.*Le", prec - 1, std::fabs(v));
  digits.clear();
  const char* p = buf;
  for (; *p && *p != 'e' && *p != 'E'; ++p)
    if (*p >= '0' && *p <= '9') digits += *p;
  // atoi reads the exponent's sign as well, so "+03" gives 3 and "-06" gives -6.
  exp10 = (*p) ? std::atoi(p + 1) : 0;
}

void AppendExponent(std::string& s, int e, bool forceSign, int minDigits) {
  s += 'E';
  if (e < 0) s += '-';
  else if (forceSign) s += '+';
  std::string d = std::to_string(e < 0 ? -e : e);
  if (static_cast<int>(d.size()) < minDigits) s.append(static_cast<std::size_t>(minDigits) - d.size(), '0');
  s += d;
}

std::string FormatGeneral(long double v, int prec) {
  if (v == 0) return "0";
  std::string digits;
  int exp10 = 0;
  SignificantDigits(v, prec, digits, exp10);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char sep = DecimalSeparator();
  std::string s = v < 0 ? "-" : "";
  const int before = exp10 + 1;  // digits before the decimal point
  // Scientific when the digits before the point exceed prec or the value is below 0.0001. For
  // example, 123456 with prec 3 gives digits "123" and before 6, written as 1.23E5. 0.00001234 has
  // before -4 and stays fixed as 0.00001234.
  if (before > prec || before < -4) {
    s += digits[0];
    if (digits.size() > 1) { s += sep; s.append(digits, 1, std::string::npos); }
    AppendExponent(s, exp10, false, 0);
  } else if (before <= 0) {
    s += '0';
    s += sep;
    s.append(static_cast<std::size_t>(-before), '0');
    s += digits;
  } else {
    // A whole number with fewer significant digits than places is padded back: 1200 has digits
    // "12" and before 4, giving "12" + "00".
    if (static_cast<int>(digits.size()) <= before) {
      s += digits;
      s.append(static_cast<std::size_t>(before) - digits.size(), '0');
    } else {
      s.append(digits, 0, static_cast<std::size_t>(before));
      s += sep;
      s.append(digits, static_cast<std::size_t>(before), std::string::npos);
    }
  }
  return s;
}

std::string FormatExponent(long double v, int prec) {
  std::string digits;
  int exp10 = 0;
  if (v == 0) {
    // Zero is written as prec zeros with exponent 0; prec 3 gives 0.00E+000.
    digits.assign(static_cast<std::size_t>(prec), '0');
  } else {
    SignificantDigits(v, prec, digits, exp10);
  }
  std::string s = (v < 0) ? "-" : "";
  s += digits[0];
  if (prec > 1) { s += DecimalSeparator(); s.append(digits, 1, std::string::npos); }
  AppendExponent(s, exp10, true, 3);
  return s;
}

std::string FormatFixed(long double v, int decimals, bool thousands) {
  // At 1e18 and above, the value is written in general form with 15 digits, so the fixed integer
  // part never exceeds 18 digits.
  if (std::fabs(v) >= 1e18L) return FormatGeneral(v, 15);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%.*Lf", decimals, std::fabs(v));
  std::string intPart, frac;
  const char* p = buf;
  for (; *p >= '0' && *p <= '9'; ++p) intPart += *p;
  for (; *p; ++p)
    if (*p >= '0' && *p <= '9') frac += *p;
  // The sign is dropped when rounding leaves only zeros, so -0.001 with 2 decimals gives 0.00
  // rather than -0.00.
  bool allZero = intPart.find_first_not_of('0') == std::string::npos && frac.find_first_not_of('0') == std::string::npos;
  std::string s = (v < 0 && !allZero) ? "-" : "";
  if (thousands) {
    const char ts = ThousandSeparator();
    for (std::size_t i = 0; i < intPart.size(); ++i) {
      // A separator goes before each digit whose remaining count is a multiple of three: "1234567"
      // becomes 1,234,567 with a comma separator.
      if (i > 0 && (intPart.size() - i) % 3 == 0) s += ts;
      s += intPart[i];
    }
  } else {
    s += intPart;
  }
  if (decimals > 0) { s += DecimalSeparator(); s += frac; }
  return s;
}

bool ReadNumber(const std::string& f, std::size_t& i, int& value) {
  if (i >= f.size() || f[i] < '0' || f[i] > '9') return false;
  long n = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
    n = n * 10 + (f[i] - '0');
    // Reading stops as soon as the number passes kMaxWidth, so a long digit run is rejected before
    // it can overflow.
    if (n > kMaxWidth) return false;
    ++i;
  }
  value = static_cast<int>(n);
  return true;
}

}  // namespace

bool FormatFloatPattern(const AnsiString& pattern, long double v, AnsiString& out) {
  const std::string& f = pattern.str();
  std::string result;
  int conversions = 0;
  for (std::size_t i = 0; i < f.size();) {
    char c = f[i];
    if (c != '%') { result += c; ++i; continue; }
    ++i;
    if (i < f.size() && f[i] == '%') { result += '%'; ++i; continue; }
    bool left = false;
    int width = 0, prec = -1;
    if (i < f.size() && f[i] == '-') { left = true; ++i; }
    if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      if (!ReadNumber(f, i, width)) return false;
      if (i < f.size() && f[i] == ':') return false;  // argument index: there is only one argument
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      if (!ReadNumber(f, i, prec)) return false;
    }
    if (i >= f.size()) return false;
    // Setting bit 0x20 lowers an upper-case letter, so E, F, G and N are accepted as their
    // lower-case forms.
    char type = static_cast<char>(f[i] | 0x20);
    ++i;
    if (type != 'e' && type != 'f' && type != 'g' && type != 'n') return false;
    if (++conversions > 1) return false;

    std::string text;
    if (std::isnan(v)) {
      text = "NAN";
    } else if (std::isinf(v)) {
      text = v < 0 ? "-INF" : "INF";
    } else if (type == 'g' || type == 'e') {
      // The precision is 15 by default, 0 is raised to 1, and values above 18 are lowered to 18.
      int p = prec < 0 ? 15 : prec;
      if (p < 1) p = 1;
      if (p > kMaxPrecision) p = kMaxPrecision;
      text = type == 'g' ? FormatGeneral(v, p) : FormatExponent(v, p);
    } else {
      int d = prec < 0 ? 2 : prec;
      if (d > kMaxPrecision) d = kMaxPrecision;
      text = FormatFixed(v, d, type == 'n');
    }
    // Width only pads with spaces, on the right when '-' was given; longer text is never cut.
    if (static_cast<int>(text.size()) < width) {
      std::string pad(static_cast<std::size_t>(width) - text.size(), ' ');
      text = left ? text + pad : pad + text;
    }
    result += text;
  }
  // A pattern with no conversion is rejected here, after the whole pattern has been read.
  if (conversions != 1) return false;
  out = AnsiString(std::move(result));
  return true;
}
