#include "app/FindSearch.h"

#include "core/Matching.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {
bool StartsWithRegexPrefix(const AnsiString& p) { return p.SubString(1, 5).LowerCase() == "qxre:"; }

// A word boundary where a letter or digit of any script (é, ü, я) belongs to the word (\b takes
// only ASCII letters and digits for word characters: café would stand whole inside cafés).
const AnsiString& WordBoundary() {
  static const std::string w = "[\\p{L}\\p{M}\\p{N}_]";  // a character of a word
  static const AnsiString b("(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))");
  return b;
}

// The byte offset of the character position pos (a line break and a character up to U+FFFF count one,
// a character above U+FFFF two; a CR LF pair counts one). reached is the position of that offset: one
// more than pos when pos falls inside a character of two positions, less when the text ends before.
std::size_t ByteOffsetOf(std::string_view text, int pos, int* reached = nullptr) {
  std::size_t i = 0;
  int chars = 0;
  while (i < text.size() && chars < pos) {
    if (chars + 8 <= pos && IsPlainAsciiRun(text, i)) {
      i += 8;
      chars += 8;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      i += 2;
      ++chars;
      continue;
    }
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    chars += n == 4 ? 2 : 1;
    i += n;
  }
  if (reached) *reached = chars;
  return std::min(i, text.size());
}
}  // namespace

int FindTextLength(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return TextPosition(text.substr(0, end));
}

TFindResult FindInText(std::string_view text, int pos, const TFindStep& step) {
  TFindResult r;
  AnsiString pattern = step.Pattern;
  if (step.WholeWord && !StartsWithRegexPrefix(pattern))
    pattern = "qxre:" + WordBoundary() + WildcardToRegex(pattern) + WordBoundary();
  if (step.Down) {
    // The length is counted only when the caret may be near the end (a character takes at most 4 bytes).
    std::size_t trimmed = text.size();
    while (trimmed > 0 && static_cast<unsigned char>(text[trimmed - 1]) <= ' ') --trimmed;
    const bool nearEnd = static_cast<std::size_t>(std::max(pos, 0)) + 2 > trimmed / 4;
    int p = pos;
    if (nearEnd && FindTextLength(text) - 2 < p) {
      r.CaretToTop = true;
      p = -step.Step;
    }
    int fromPos = 0;
    const std::size_t from = ByteOffsetOf(text, p + step.Step, &fromPos);
    // A match of no characters (the pattern "*" alone) selects nothing: it is no find.
    r.Found = MatchPatternCase(pattern.view(), text.substr(from), step.MatchCase) && RegexMatchEnd >= RegexMatchStart;
    if (r.Found) {
      r.SelStart = fromPos + RegexMatchStart - 1;
      r.SelLength = RegexMatchEnd - RegexMatchStart + 1;
    }
    return r;
  }
  // Up: the lines' starts (bytes and characters), then each line above the caret's, nearest first.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  const std::size_t caretByte = ByteOffsetOf(text, pos);
  int line = 0;
  while (line + 1 < static_cast<int>(starts.size()) && starts[line + 1] <= caretByte) ++line;
  if (line < 1) line = static_cast<int>(starts.size());
  for (int i = line - 1; i >= 0; --i) {
    std::size_t b = starts[i];
    std::size_t e = i + 1 < static_cast<int>(starts.size()) ? starts[i + 1] - 1 : text.size();
    if (e > b && text[e - 1] == '\r') --e;
    if (MatchPatternCase(pattern.view(), text.substr(b, e - b), step.MatchCase) && RegexMatchEnd >= RegexMatchStart) {
      r.Found = true;
      r.SelStart = TextPosition(text.substr(0, b)) + RegexMatchStart - 1;
      r.SelLength = RegexMatchEnd - RegexMatchStart + 1;
      return r;
    }
    // A pattern that does not compile or runs into the matching limits has been reported once; the
    // lines further up would only report it again, one message for each line. An empty line runs no
    // pattern: the flag then still tells of an earlier one (the tester's, or another search's).
    if (e > b && RegexErrorFlag) break;
  }
  return r;
}
