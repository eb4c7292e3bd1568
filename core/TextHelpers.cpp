/*
 * Converts between numbers and text and edits strings for the rest of the core: rounding to
 * decimals, locale-aware parsing and formatting, an integer prompt that reports failure through
 * code texts, URL encoding, fields, bracket matching and repeated replacement. Positions given and
 * returned follow AnsiString's 1-based counting, while the work is done on std::string with
 * 0-based indices. RoundedExtendedToText feeds RoundToDecimals into ExtendedToText, and
 * RepeatWithCount goes through ReplaceText into ReplaceTextAll. Number texts use DecimalSeparator
 * and ThousandSeparator, so their output follows whatever those return.
 */
#include "core/TextHelpers.h"

#include "core/Qxdlgsrc.h"
#include "core/Reporting.h"
#include "platform/gui/StdCtrls.h"
#include "platform/SysUtils.h"

#include <QTextBlock>
#include <QTextDocument>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

const AnsiString QuoteMarker("\xB9\xE3\xF0", 3);

// An accepted answer holds only digits and '-', so it can never equal one of these codes, and a
// caller can compare answer with them.
const char* const qxCancelled = "qxcanx";
const char* const qxVoid = "qxvoid";
const char* const qxChar = "qxchar";
const char* const qxMinus = "qxminus";

long double RoundToDecimals(long double x, int n) {
  if (!std::isfinite(x)) return x;
  // The unit is 10^n, from the text "1e<|n|>": to round to tens or hundreds the value is divided by
  // 10^|n|, which is exact where 10^-|n| would not be (1500 times a binary 0.001 is below 1.5).
  const long long digits = n < 0 ? -static_cast<long long>(n) : n;
  std::string f = "1e" + std::to_string(digits);
  long double factor = 0;
  auto r = std::from_chars(f.data(), f.data() + f.size(), factor);
  // On out-of-range from_chars leaves factor at 0, so it is set to infinity here for the next line
  // to catch.
  if (r.ec == std::errc::result_out_of_range) factor = HUGE_VALL;
  // With n > 0 such a unit asks for more decimals than any long double holds, so x comes back
  // unchanged.
  if (std::isinf(factor)) return n > 0 ? x : 0.0L;  // a unit larger than any finite value rounds to 0
  const long double scaled = n >= 0 ? x * factor : x / factor;
  // From 2^63 on every long double is a whole number: rounding changes nothing.
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9223372036854775808.0L) return x;
  // The whole part and the exact remainder decide, so that a value just below a half is not carried
  // up by the rounding of an added half.
  const long double magnitude = std::fabs(scaled);
  long double whole = std::floor(magnitude);
  // Example: x = -1.25, n = 1 gives scaled -12.5, whole 12 and remainder 0.5, so 13, then -13 / 10
  // = -1.3, half away from zero.
  if (magnitude - whole >= 0.5L) whole += 1;
  if (scaled < 0) whole = -whole;
  const long double result = n >= 0 ? whole / factor : whole * factor;
  // Multiplying back by a large unit (n < 0) can overflow; x is kept then.
  return std::isfinite(result) ? result : x;
}

long double TextToExtended(const AnsiString& text) {
  std::string t = Trim(text).str();
  // from_chars takes no leading '+', so it is dropped; a "+-" text gives 0 instead of being read
  // as negative.
  if (!t.empty() && t[0] == '+') {
    t.erase(0, 1);
    if (!t.empty() && t[0] == '-') return 0;
  }
  // from_chars reads only '.', so the locale's separator is swapped in: with ',' the text "1,5"
  // becomes "1.5".
  char sep = DecimalSeparator();
  if (sep != '.')
    for (auto& c : t)
      if (c == sep) c = '.';
  long double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  // Trailing characters, an out-of-range value or a non-finite result such as "inf" or "nan" all
  // give 0.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(v)) return 0;
  return v;
}

int64_t InputInteger(const AnsiString& caption, const AnsiString& prompt, AnsiString& answer) {
  if (!QxgrabstrInstance()->QueryString(caption, prompt, answer)) {
    answer = qxCancelled;
    return 0;
  }
  if (answer.IsEmpty()) {
    answer = qxVoid;
    return 0;
  }
  // Only digits and '-' pass here; where the minus stands is checked next.
  if (answer.str().find_first_not_of("-0123456789") != std::string::npos) {
    ReportMessage("Numbers Only Please!");
    answer = qxChar;
    return 0;
  }
  // Pos is 1-based, so "12-3" gives 3 and is refused, while a leading minus gives 1.
  if (answer.Pos("-") > 1) {
    ReportMessage("Minus Sign in Wrong Place");
    answer = qxMinus;
    return 0;
  }
  return StrToInt64(answer);
}

long double FracPart(long double x) {
  long double f = x - std::floor(x);
  // A tiny negative x would round up to exactly 1.
  return f < 1.0L ? f : std::nextafter(1.0L, 0.0L);
}

AnsiString UrlEncode(const AnsiString& text, bool spaceAsPlus) {
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string kKeep =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*._-!()";
  std::string r;
  // Each byte becomes at most three ("%XX").
  r.reserve(text.str().size() * 3);
  for (unsigned char c : text.str()) {
    if (c == ' ' && spaceAsPlus) {
      r += '+';
    } else if (c != 0 && kKeep.find(static_cast<char>(c)) != std::string::npos) {
      r += static_cast<char>(c);
    } else {
      r += '%';
      // High nibble first: byte 0x2F becomes "%2F".
      r += kHex[c >> 4];
      r += kHex[c & 15];
    }
  }
  return AnsiString(std::move(r));
}

AnsiString GetDelimitedField(const AnsiString& text, const AnsiString& delimiters, int n) {
  // Each delimiter byte ends the current field. Example: "a;b;c" with ";" and n = 2 returns "b"; n
  // = 3 returns "c" from the tail; n = 4 gives "\n"; "a;" with n = 2 gives an empty text.
  if (n <= 0) return AnsiString();
  const std::string& s = text.str();
  const std::string& d = delimiters.str();
  int field = 1;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (d.find(s[i]) == std::string::npos) continue;
    if (field == n) return AnsiString(s.substr(begin, i - begin));
    ++field;
    begin = i + 1;
  }
  if (field < n) return AnsiString("\n");
  return AnsiString(s.substr(begin));
}

AnsiString Int64ToGroupedText(int64_t value) {
  // Negating in unsigned arithmetic keeps INT64_MIN from overflowing.
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(mag);
  std::string r;
  char sep = ThousandSeparator();
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes before a digit when the digits left are a multiple of three: "1234567"
    // becomes 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) r += sep;
    r += digits[i];
  }
  return AnsiString(value < 0 ? "-" + r : r);
}

AnsiString ExtendedToText(long double x) {
  if (std::isnan(x)) return "NAN";
  if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
  if (x == 0) return "0";
  char buf[64];
  // One digit before the point and 14 after give the 15 significant digits.
  std::snprintf(buf, sizeof buf, "%.14Le", x);  // [-]d.ddddddddddddddde[+-]x
  std::string s = buf;
  bool neg = s[0] == '-';
  if (neg) s.erase(0, 1);
  std::size_t e = s.find('e');
  int exp10 = std::stoi(s.substr(e + 1));
  // Example: 1234.5 prints "1.23450000000000e+03", so exp10 is 3 and the trimmed digits are
  // "12345", later split as "1234" and "5".
  std::string digits = s.substr(0, 1) + s.substr(2, e - 2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char sep = DecimalSeparator();
  std::string r;
  // Exponents -5 to 14 are written in fixed notation: 0.001 has exp10 -3 and becomes "0" + sep +
  // "00" + "1"; 1e20 becomes "1E20".
  if (exp10 >= -5 && exp10 < 15) {
    if (exp10 < 0) {
      r = "0" + std::string(1, sep) + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
    } else {
      std::size_t intLen = static_cast<std::size_t>(exp10) + 1;
      if (digits.size() <= intLen) {
        r = digits + std::string(intLen - digits.size(), '0');
      } else {
        r = digits.substr(0, intLen) + sep + digits.substr(intLen);
      }
    }
  } else {
    r = digits.substr(0, 1);
    if (digits.size() > 1) r += sep + digits.substr(1);
    r += "E" + std::to_string(exp10);
  }
  return AnsiString(neg ? "-" + r : r);
}

AnsiString RoundedExtendedToText(long double x, int n) { return ExtendedToText(RoundToDecimals(x, n)); }

AnsiString BoolToText(bool b) { return b ? "True" : "False"; }

AnsiString PadTextToWidth(const AnsiString& text, int width, char pad, bool padLeft) {
  if (width <= 0) return AnsiString();
  // SubString is 1-based: this keeps the first width bytes.
  if (text.Length() >= width) return text.SubString(1, width);
  AnsiString fill = AnsiString::StringOfChar(pad, width - text.Length());
  return padLeft ? fill + text : text + fill;
}

AnsiString ZeroPaddedIntText(int64_t value, int width) {
  if (value >= 0) return PadTextToWidth(AnsiString(std::to_string(value)), width, '0', true);
  // The minus takes one place of the width: -42 with width 5 gives "-0042"; with width 1 or less
  // only "-" is left.
  uint64_t mag = 0 - static_cast<uint64_t>(value);
  return "-" + PadTextToWidth(AnsiString(std::to_string(mag)), width - 1, '0', true);
}

int LastPos(const AnsiString& text, const AnsiString& sub) {
  // An empty sub gives 0 rather than a match at the end of the text.
  if (sub.IsEmpty()) return 0;
  std::size_t p = text.str().rfind(sub.str());
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

bool IsQuoteMarkerAt(const AnsiString& text, int pos) {
  // pos <= Length - 2 makes sure all three marker bytes fit before comparing at the 0-based pos -
  // 1.
  return pos >= 1 && pos <= text.Length() - 2 && text.str().compare(static_cast<std::size_t>(pos - 1), 3, QuoteMarker.str()) == 0;
}

int FindClosingBracket(const AnsiString& text, int start) {
  const int len = text.Length();
  int depth = 1;
  enum { Outside, InMarker, InQuote } state = Outside;
  char closing = 0;
  // depth 1 stands for the bracket at start, which is not read. Example: "f(a(b)c)" from 2 goes to
  // depth 2 at 4, back to 1 at 6 and returns 8; a negative start scans from 1.
  if (start >= len) return len + 1;  // nothing behind the start to walk
  for (int i = start < 0 ? 1 : start + 1; i <= len; ++i) {
    char c = text[i];
    switch (state) {
      case Outside:
        if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (--depth == 0) return i;
        } else if (IsQuoteMarkerAt(text, i)) {
          state = InMarker;
          i += 2;
        } else if (c == '\'' || c == '"' || c == '[') {
          state = InQuote;
          // Inside a quoted run brackets do not count and nothing nests until the closing byte.
          closing = c == '[' ? ']' : c;
        }
        break;
      case InMarker:
        if (IsQuoteMarkerAt(text, i)) {
          state = Outside;
          i += 2;
        }
        break;
      case InQuote:
        if (c == closing) state = Outside;
        break;
    }
  }
  return len + 1;
}

void AppendProgressLine(TMemo* memo, const AnsiString& line) {
  if (memo)
    memo->Lines()->Add(line);
  else
    ReportMessage(line);
}

AnsiString ReplaceText(const AnsiString& text, const AnsiString& find, const AnsiString& replacement) {
  // Every occurrence is replaced, with the repeated passes ReplaceTextAll makes.
  return ReplaceTextAll(text, find, replacement, false);
}

// One pass: non-overlapping occurrences from the left; replaced text is not searched again.
static std::string ReplacePass(const std::string& s, const std::string& find, const std::string& rep, bool firstOnly) {
  std::string r;
  std::size_t pos = 0;
  for (;;) {
    std::size_t p = s.find(find, pos);
    if (p == std::string::npos) break;
    r.append(s, pos, p - pos);
    r += rep;
    // The search goes on after the match, so the inserted replacement is never searched in this
    // pass.
    pos = p + find.size();
    if (firstOnly) break;
  }
  r.append(s, pos, std::string::npos);
  return r;
}

AnsiString ReplaceTextAll(const AnsiString& text, const AnsiString& find, const AnsiString& replacement,
                          bool firstOnly) {
  const std::string& f = find.str();
  const std::string& rep = replacement.str();
  if (f.empty() || text.IsEmpty() || text.str().find(f) == std::string::npos) return text;
  // A single byte put in for a single byte cannot combine with its neighbours into a new match, so
  // one in-place pass is enough.
  if (f.size() == 1 && rep.size() == 1) {
    std::string r = text.str();
    for (auto& c : r) {
      if (c != f[0]) continue;
      c = rep[0];
      if (firstOnly) break;
    }
    return AnsiString(std::move(r));
  }
  std::string r = ReplacePass(text.str(), f, rep, firstOnly);
  // When the replacement holds the find text, every pass would make new matches, so one pass is
  // all it gets: "a" to "aa".
  if (firstOnly || rep.find(f) != std::string::npos) return AnsiString(std::move(r));
  // New occurrences can form where a replacement meets its neighbours: repeat until none is left,
  // within a bound on passes and work so that a text whose passes never end cannot run away.
  int64_t work = 0;
  // Example: "aabb" with "ab" replaced by "" gives "ab" after the first pass and "" after the
  // second.
  for (int pass = 1; pass < ReplaceTextMaxPasses; ++pass) {
    if (r.find(f) == std::string::npos) break;
    // work adds up the bytes that each repeated pass reads.
    work += static_cast<int64_t>(r.size());
    if (work > ReplaceTextRepeatBudget) break;
    r = ReplacePass(r, f, rep, false);
  }
  return AnsiString(std::move(r));
}

int MemoCaretLine(TControlBase* control) {
  auto* edit = control ? qobject_cast<QPlainTextEdit*>(control->Widget()) : nullptr;
  if (!edit) return 0;
  QTextCursor c = edit->textCursor();
  // selectionStart is the lower end of the selection whichever end the cursor is at; blockNumber
  // counts from 0.
  return edit->document()->findBlock(c.selectionStart()).blockNumber();
}

AnsiString RepeatWithCount(const AnsiString& templ, int n) {
  std::string r;
  // n <= 0 gives an empty text; copy i gets its own number in place of the marker.
  for (int i = 1; i <= n; ++i) r += ReplaceText(templ, "@@COUNT@@", AnsiString(std::to_string(i))).str();
  return AnsiString(std::move(r));
}

AnsiString ReverseDateDigits(const AnsiString& text) {
  std::string s = text.str();
  if (s.size() > 6) s.resize(6);
  s.insert(0, 6 - s.size(), '0');
  // Example: "12345" is padded to "012345" and returns "452301"; "1234567" is cut to "123456" and
  // returns "563412".
  return AnsiString(s.substr(4, 2) + s.substr(2, 2) + s.substr(0, 2));
}
