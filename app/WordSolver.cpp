// Word queries of the main memo: parsing, the pattern and letters scans, Scrabble lines.
#include "app/WordSolver.h"

#include "core/Matching.h"
#include "core/TextHelpers.h"
#include "platform/SysUtils.h"

#include <QChar>

#include <algorithm>
#include <climits>

namespace {

// Decodes one UTF-8 sequence at text[i]; an invalid byte stands for itself (marked above the
// code-point range), so no text is ever lost or merged.
char32_t DecodeAt(std::string_view text, std::size_t& i) {
  // Lead bytes C2 to DF take one continuation byte, E0 to EF two, F0 to F4 three; C0, C1, F5 and
  // above and stray continuation bytes get extra -1 and fall to the marked single-byte result.
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) { ++i; return c; }
  int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? (c < 0xF0 ? 2 : -1) : c >= 0xC2 ? 1 : -1;
  // The check needs every continuation byte inside the text, so a sequence cut off at the end is
  // taken byte by byte.
  if (extra > 0 && i + extra < text.size()) {
    // 0x3F >> extra keeps the lead byte's payload bits (5, 4 or 3); for C3 A9 that gives (0x03 <<
    // 6) | 0x29 = 0xE9.
    char32_t cp = c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) { i += extra + 1; return cp; }
  }
  ++i;
  // The high bit keeps the raw byte apart from every code point, so Encode can write it back as it
  // was.
  return 0x80000000u | c;
}

void Encode(char32_t cp, std::string& out) {
  // A marked raw byte goes out unchanged, so decoding and then encoding returns invalid input byte
  // for byte.
  if (cp & 0x80000000u) { out += static_cast<char>(cp & 0xFF); return; }
  if (cp < 0x80) { out += static_cast<char>(cp); return; }
  if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  // Every form of two or more bytes ends with the low six bits here; U+00E9 becomes 0xC3 then
  // 0xA9.
  out += static_cast<char>(0x80 | (cp & 0x3F));
}

void Decode(std::string_view text, std::vector<char32_t>& out) {
  out.clear();
  // Each DecodeAt call advances i by one to four bytes, so the loop ends at the text's end.
  for (std::size_t i = 0; i < text.size();) out.push_back(DecodeAt(text, i));
}

// The comparison is by bytes, so the prefix must be written in the case the text is in.
bool StartsWith(const AnsiString& s, std::string_view prefix) { return s.view().substr(0, prefix.size()) == prefix; }

// A blank or non-numeric field gives def, so an omitted length bound takes its default.
int FieldInt(const AnsiString& field, int def) { return StrToIntDef(Trim(field), def); }

void PatternScan(const TWordQuery& q, const TStringList& words, TWordResults& results, const TWordProgress& progress,
                 const std::function<bool()>& keepGoing) {
  // A scan stops when the pattern fails; it must not be stopped by an earlier pattern's failure.
  RegexErrorFlag = false;
  const int count = words.Count();
  for (int j = 0; j < count; ++j) {
    // Progress and the stop check run at words 0, 1000, 2000 and so on, keeping their cost off
    // each word.
    if (j % 1000 == 0) {
      if (progress) progress(j, count);
      if (keepGoing && !keepGoing()) break;
    }
    std::string_view word = words.Ref(j).view();
    // A word that fails to match while RegexErrorFlag is set ends the scan; an ordinary non-match
    // only moves on.
    if (MatchPattern(q.Pattern, word)) {
      int len = Utf8Length(word);
      if (len >= q.Min && len <= q.Max) results.Add(word);
    } else if (RegexErrorFlag) {
      break;
    }
  }
}

void LettersScan(const TWordQuery& q, const TStringList& words, TWordResults& results, const TWordProgress& progress,
                 const std::function<bool()>& keepGoing) {
  // pool0 is decoded once; each word works on a fresh copy in pool and uses up its letters.
  std::vector<char32_t> pool0, pool, word;
  Decode(q.Pool.view(), pool0);
  std::string mandatory;
  // Only ASCII capitals in the typed field are mandatory, kept lower-case and once each: "AbA"
  // gives "a".
  for (char c : q.Letters.view())
    if (c >= 'A' && c <= 'Z' && mandatory.find(static_cast<char>(c - 'A' + 'a')) == std::string::npos)
      mandatory += static_cast<char>(c - 'A' + 'a');
  const int count = words.Count();
  for (int j = 0; j < count; ++j) {
    if (j % 1000 == 0) {
      if (progress) progress(j, count);
      if (keepGoing && !keepGoing()) break;
    }
    std::string_view w = words.Ref(j).view();
    int len = Utf8Length(w);
    // Length is checked before the letter match, which costs more.
    if (len < q.Min || len > q.Max) continue;
    pool = pool0;
    bool ok = true;
    for (std::size_t i = 0; i < w.size() && ok;) {
      char32_t c = DecodeAt(w, i);
      auto it = std::find(pool.begin(), pool.end(), c);
      // A letter missing from the pool uses up a space instead; the pool "ca " matches "cat", with
      // t taking the blank.
      if (it == pool.end()) it = std::find(pool.begin(), pool.end(), U' ');  // a blank
      if (it == pool.end()) {
        ok = false;
      } else {
        *it = pool.back();  // order of the pool does not matter
        pool.pop_back();
      }
    }
    if (!ok) continue;
    // Mandatory letters are ASCII, so a byte search cannot find them inside a multi-byte
    // character.
    for (char m : mandatory)
      if (w.find(m) == std::string_view::npos) { ok = false; break; }
    if (ok) results.Add(w);
  }
}

}  // namespace

namespace {

// Text is valid when no byte decodes to the marked raw form.
bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (DecodeAt(text, i) & 0x80000000u) return false;
  return true;
}

// The characters that Windows-1252 places at 0x80 to 0x9F (the rest of the code page is Latin-1);
// the five bytes it leaves unused stand for the code points of the same value, as Windows reads them.
constexpr char16_t Windows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up keep their value as code points; only 0x80 to 0x9F go through
// the table. The reserve allows for some bytes growing to two or three.
AnsiString Windows1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // For example, byte 0xE9 becomes U+00E9 and is written as C3 A9.
    Encode(b >= 0x80 && b < 0xA0 ? Windows1252High[b - 0x80] : b, out);
  }
  return AnsiString(std::move(out));
}

}  // namespace

void LoadWordList(TStringList& list, const AnsiString& path) {
  list.LoadFromFile(path);
  const int count = list.Count();
  // An editor's byte-order mark in front of UTF-8 text is no part of the first word.
  if (count > 0 && list.Ref(0).view().substr(0, 3) == "\xEF\xBB\xBF") {
    const AnsiString first = list.Ref(0);
    // SubString counts from 1, so position 4 starts just after the three mark bytes.
    list.Put(0, first.SubString(4, first.Length()));
  }
  // One invalid line converts every line, so the list never mixes two encodings.
  for (int i = 0; i < count; ++i)
    if (!IsValidUtf8(list.Ref(i).view())) {
      list.BeginUpdate();
      for (int j = 0; j < count; ++j) list.Put(j, Windows1252ToUtf8(list.Ref(j).view()));
      list.EndUpdate();
      return;
    }
}

AnsiString Utf8LowerCase(const AnsiString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.Length()));
  std::string_view v = text.view();
  for (std::size_t i = 0; i < v.size();) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    // ASCII is lowered without decoding.
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      ++i;
      continue;
    }
    char32_t cp = DecodeAt(v, i);
    // A raw invalid byte is not lowered; Encode copies it through.
    if (!(cp & 0x80000000u)) cp = QChar::toLower(static_cast<char32_t>(cp));
    Encode(cp, out);
  }
  return AnsiString(std::move(out));
}

bool ScanSevenIntegers(std::string_view text, std::array<long long, 7>& out) {
  std::size_t i = 0;
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  for (int k = 0; k < 7; ++k) {
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t digits = i;
    long long v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Digits beyond 10^12 are read but not added, so a long number stays above INT_MAX and is
      // refused without overflowing long long.
      if (v < 1'000'000'000'000LL) v = v * 10 + (text[i] - '0');  // saturates far above 32 bits
      ++i;
    }
    if (i == digits) return false;
    out[static_cast<std::size_t>(k)] = negative ? -v : v;
  }
  return true;
}

// count is raised first so that ", " goes before every match but the first: "cat [3], dog [3]".
void AppendWordMatch(AnsiString& results, int& count, std::string_view word) {
  ++count;
  if (count > 1) results += ", ";
  results += AnsiString(word);
  results += " [";
  results += IntToStr(Utf8Length(word));
  results += "]";
}

TWordQuery ParseWordQuery(const AnsiString& line) {
  TWordQuery q;
  // The lower-case copy drives every test; line is kept for the parts that must keep their case.
  const AnsiString query = Utf8LowerCase(line);

  std::array<long long, 7> numbers{};
  // A line starting with seven integers is a numbers query whatever follows; bad values are
  // refused rather than passed on as letters.
  if (ScanSevenIntegers(query.view(), numbers)) {
    bool negative = std::any_of(numbers.begin(), numbers.end(), [](long long v) { return v < 0; });
    bool tooLarge = std::any_of(numbers.begin(), numbers.end(), [](long long v) { return v > INT_MAX; });
    if (negative || tooLarge) {
      q.Kind = TWordQuery::wqNumbersRefused;
      q.Refusal = negative ? "Numbers Game: the six numbers and the target must not be negative"
                           : "Numbers Game: the six numbers and the target must be below 2,147,483,648";
      return q;
    }
    q.Kind = TWordQuery::wqNumbers;
    for (std::size_t k = 0; k < 7; ++k) q.Numbers[k] = static_cast<int>(numbers[k]);
    return q;
  }

  // The prefix is tested on the lowered copy, but the expression is taken from line; SubString(6,
  // …) starts after the five prefix characters.
  if (StartsWith(query, "qxre:")) {
    // The expression keeps its letter case: \D, \W and \S are not \d, \w and \s.
    q.Kind = TWordQuery::wqPattern;
    q.Min = 2;
    q.Max = 15;
    q.Pattern = "qxre:" + line.SubString(6, line.Length());
    return q;
  }
  // A ? or * anywhere makes a wildcard query: field 1 is the pattern, fields 2 and 3 are the
  // bounds with defaults 2 and 15, as in "c?t,3,3".
  if (query.Pos("?") || query.Pos("*")) {
    q.Kind = TWordQuery::wqPattern;
    q.Min = FieldInt(GetDelimitedField(query, ",", 2), 2);
    q.Max = FieldInt(GetDelimitedField(query, ",", 3), 15);
    // The anchors make the wildcard cover the whole word, and (?i) makes the match ignore case.
    q.Pattern = "QXRE:(?i)^" + WildcardToRegex(GetDelimitedField(query, ",", 1)) + "$";
    return q;
  }

  q.Letters = GetDelimitedField(line, ",", 1);
  q.Pool = GetDelimitedField(query, ",", 1);
  const AnsiString option = GetDelimitedField(query, ",", 2);
  const int poolLength = Utf8Length(q.Pool.view());
  if (StartsWith(option, "s")) {
    q.Kind = TWordQuery::wqScrabble;
    int n = 0;
    // Up to two digits after 's' give n: "s12" gives 12, and "sx" gives 0.
    for (int k = 2; k <= 3 && k <= option.Length() && option[k] >= '0' && option[k] <= '9'; ++k)
      n = n * 10 + (option[k] - '0');
    // Lengths run from 2 to the larger of pool + 3 and n, never past 15; pool "abc" with "s" gives
    // 2 to 6.
    const int upper = std::min(std::max(poolLength + 3, n), 15);
    for (int i = 2; i <= upper; ++i) {
      // A length beyond the pool pads Letters with blanks ("abc  ,5,5"); the last line leaves out
      // its maximum, which then falls back to the padded pool's length, the same i.
      if (poolLength < i) {
        AnsiString l = q.Letters + AnsiString::StringOfChar(' ', i - poolLength) + "," + IntToStr(i);
        if (i != upper) l += "," + IntToStr(i);
        q.ScrabbleLines.push_back(l + "\r");
      } else {
        q.ScrabbleLines.push_back(q.Letters + "," + IntToStr(i) + "," + IntToStr(i) + "\r");
      }
    }
    return q;
  }
  // Without 's', field 2 is the minimum and field 3 the maximum; a missing maximum means the
  // pool's length.
  q.Min = FieldInt(option, 0);
  q.Max = FieldInt(GetDelimitedField(query, ",", 3), 0);
  if (q.Max == 0) q.Max = poolLength;
  // Only bounds of at least 2 that the pool can fill make a letters query: "abcd,3" gives 3 to 4,
  // while "ab,1" and a bare "abcd" stay wqNothing.
  if (q.Min > 1 && q.Max > 1 && q.Max >= q.Min && poolLength >= q.Max && poolLength > 1) q.Kind = TWordQuery::wqLetters;
  return q;
}

void RunWordSearch(const TWordQuery& q, const TStringList& words, TWordResults& results, const TWordProgress& progress,
                   const std::function<bool()>& keepGoing) {
  // Numbers, refused, Scrabble and nothing queries run no scan here and leave results empty.
  if (q.Kind == TWordQuery::wqPattern)
    PatternScan(q, words, results, progress, keepGoing);
  else if (q.Kind == TWordQuery::wqLetters)
    LettersScan(q, words, results, progress, keepGoing);
}

AnsiString WordProgressText(int index, int count) {
  return "Checking Word " + Int64ToGroupedText(index) + " of " + Int64ToGroupedText(count) + " ..";
}

// The separator is "~=~" thirteen times (39 characters) and follows only a non-empty list of
// matches.
AnsiString WordSearchOutput(const TWordResults& results) {
  AnsiString out = results.Text;
  if (results.Count > 0) {
    out += "\r\n";
    for (int i = 0; i < 13; ++i) out += "~=~";
    out += "\r\n";
  }
  return out;
}
