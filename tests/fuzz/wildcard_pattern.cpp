// Fuzz target: wildcard and "qxre:" patterns against a subject, and word-solver query lines.
#include "app/WordSolver.h"
#include "core/Matching.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void CheckResult(bool matched, std::string_view subject) {
  if (!matched) {
    if (RegexMatchStart != 0 || RegexMatchEnd != 0 || !RegexMatchText.IsEmpty()) std::abort();
    return;
  }
  if (RegexMatchStart < 1 || RegexMatchEnd < RegexMatchStart - 1) std::abort();
  if (RegexMatchEnd > TextPosition(subject)) std::abort();
  if (subject.find(RegexMatchText.view()) == std::string_view::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first line is the pattern (also read as a query line), the rest the subject.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t cut = in.find('\n');
  std::string_view pattern = in.substr(0, cut);
  std::string_view subject = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);

  CheckResult(MatchPattern(pattern, subject), subject);
  CheckResult(MatchPatternCase(pattern, subject, false), subject);
  (void)WildcardToRegex(AnsiString(pattern));

  static TStringList words;
  if (words.Count() == 0)
    for (const char* w : {"cat", "act", "", "caf\xC3\xA9", "don't", "Boston", "\xFF\xFE"}) words.Add(w);
  TWordQuery q = ParseWordQuery(AnsiString(pattern));
  if (q.ScrabbleLines.size() > 14) std::abort();
  TWordResults r;
  RunWordSearch(q, words, r);
  if (r.Count > words.Count()) std::abort();
  return 0;
}
