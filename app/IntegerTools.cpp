// Integer tools: factoriser, primitive triangles, base conversion and the date-time table.
#include "app/IntegerTools.h"

#include "core/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <numeric>

namespace {

// Trial divisions between two looks at KeepAlive (a fraction of a second on any current machine).
constexpr int64_t DivisionsPerSlice = 1 << 22;

int64_t SqrtLimit(uint64_t n) { return static_cast<int64_t>(std::sqrt(static_cast<double>(n))) + 1; }

}  // namespace

AnsiString TFactoriser::Factorise(int64_t value) {
  Divisions = 0;
  uint64_t n = static_cast<uint64_t>(value);
  AnsiString text;
  bool first = true;
  auto write = [&](uint64_t f) {
    if (!first) text += " * ";
    text += IntToStr(static_cast<long long>(f));
    first = false;
    if (OnFactor) OnFactor(text);
  };
  while (n > 1 && n % 2 == 0) {
    write(2);
    n /= 2;
  }
  uint64_t limit = static_cast<uint64_t>(SqrtLimit(n));
  uint64_t d = 3;
  bool stopped = false;
  while (d < limit && !stopped) {
    // Search a slice for the next divisor without any other work in the loop.
    const uint64_t sliceEnd = std::min<uint64_t>(limit, d + 2 * DivisionsPerSlice);
    const uint64_t from = d;
    while (d < sliceEnd && n % d != 0) d += 2;
    Divisions += static_cast<long long>((d - from) / 2) + (d < sliceEnd ? 1 : 0);
    if (d >= sliceEnd) {
      if (KeepAlive && !KeepAlive()) stopped = true;
      continue;
    }
    bool done = false;
    while (n % d == 0) {
      write(d);
      n /= d;
      if (n < d) {
        done = true;
        break;
      }
      limit = static_cast<uint64_t>(SqrtLimit(n));
    }
    if (done || n < d) break;
    d += 2;
  }
  if (n > 1) write(n);
  return text;
}

int64_t SmallestCommonFactor(int64_t c, int64_t b, int64_t a) {
  if (c % 2 == 0 && b % 2 == 0 && a % 2 == 0) return 2;
  for (int64_t i = 3; i < a; i += 2)
    if (c % i == 0 && b % i == 0 && a % i == 0) return i;
  return 1;
}

std::vector<TTriangle> PrimitiveTriangles(int64_t n, const std::function<bool(int64_t, int64_t)>& progress) {
  // Euclid: m > k > 0, coprime, of opposite parity, give every primitive triangle exactly once as
  // (m*m - k*k, 2*m*k, m*m + k*k). Both legs at most n bounds m by about 1.1 * sqrt(n).
  std::vector<TTriangle> out;
  if (n < 3) return out;
  const int64_t mMax = static_cast<int64_t>(std::sqrt(static_cast<double>(n) * 1.21)) + 2;
  for (int64_t m = 2; m <= mMax; ++m) {
    if (progress && m % 256 == 0 && !progress(m, mMax)) return out;
    const int64_t kMax = std::min(m - 1, n / (2 * m));
    for (int64_t k = kMax; k >= 1; --k) {
      const int64_t odd = m * m - k * k;
      if (odd > n) break;  // smaller k only makes this leg longer
      if (((m - k) & 1) == 0 || std::gcd(m, k) != 1) continue;
      const int64_t even = 2 * m * k;
      out.push_back({std::min(odd, even), std::max(odd, even), m * m + k * k});
    }
  }
  std::sort(out.begin(), out.end(), [](const TTriangle& x, const TTriangle& y) {
    return x.a != y.a ? x.a < y.a : x.b < y.b;
  });
  if (progress) progress(mMax, mMax);
  return out;
}

AnsiString TriangleText(int64_t n, const std::vector<TTriangle>& triangles) {
  std::string s = "Integer side length right-angled triangles up to " + Int64ToGroupedText(n).str() + " :-\r\n\r\n";
  s.reserve(s.size() + triangles.size() * 24);
  for (const auto& t : triangles) {
    s += std::to_string(t.a);
    s += ", ";
    s += std::to_string(t.b);
    s += ", ";
    s += std::to_string(t.c);
    s += "\r\n";
  }
  return AnsiString(std::move(s));
}

int32_t ConvertBaseAnswer(const AnsiString& answer) {
  const AnsiString digits = GetDelimitedField(answer, ",", 1);
  const int base = StrToIntDef(Trim(GetDelimitedField(answer, ",", 2)), 0);
  if (base < 0 || base == 1 || base > 36) return 0;  // no such base: no valid digits
  errno = 0;
  long long v = std::strtoll(digits.c_str(), nullptr, base);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

namespace {

// The date and time of a day number, or a note when its date lies outside the years 1 to 9999.
// The bounds apply to the day number as the date functions get it (a double: 2958465.9999999999
// is 2958466 there), and its day is the whole part towards zero (-693593.5 is noon of 1 January 1).
AnsiString DayNumberText(long double v) {
  const TDateTime day = static_cast<TDateTime>(v);
  if (!std::isfinite(day) || day <= -693594.0 || day >= 2958466.0) return "(outside the years 1 to 9999)";
  return DateTimeToStr(day);
}

}  // namespace

AnsiString DateTimeTable() {
  AnsiString s;
  for (int q = -8; q < 12; ++q) {
    const double v = q * 0.25;
    s += "\r\n " + ExtendedToText(v) + " = " + DayNumberText(v);
  }
  return s;
}

AnsiString DateTimeAnswerLine(const AnsiString& answer) {
  return "\r\n" + answer + " = " + DayNumberText(TextToExtended(answer));
}

AnsiString DateTimeReport(TDateTime now, const AnsiString& answerLine) {
  return "Time is now " + ExtendedToText(now) + " = " + DayNumberText(now) + DateTimeTable() + answerLine;
}
