// Wildcard and regular-expression matching on PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/Matching.h"

#include "core/Reporting.h"

#include <pcre2.h>

#include <chrono>
#include <cstring>
#include <string>

int RegexMatchStart = 0;
int RegexMatchEnd = 0;
AnsiString RegexMatchText;
bool RegexErrorFlag = false;
int RegexTimeLimitMs = 5000;

struct TCompiledRegex {
  pcre2_code* code = nullptr;
  bool jit = false;
};

namespace {

// The clock of the running match. A pattern whose every start position costs a little below the
// match limit would otherwise run for hours over a long subject, however low the limit.
std::chrono::steady_clock::time_point gMatchDeadline;

// Called by PCRE2 at the start of every attempt of a guarded pattern (see GuardedPattern).
int CheckMatchTime(pcre2_callout_block*, void*) {
  return std::chrono::steady_clock::now() > gMatchDeadline ? PCRE2_ERROR_MATCHLIMIT : 0;
}

// 333 start/end pairs, as many as any pattern here can capture; only the first pair is read.
constexpr std::uint32_t OffsetPairs = 333;

struct MatchResources {
  pcre2_match_context* context = nullptr;
  pcre2_match_data* data = nullptr;
  pcre2_jit_stack* jitStack = nullptr;
  MatchResources() {
    context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(context, RegexMatchLimit);
    pcre2_set_depth_limit(context, RegexDepthLimit);
    pcre2_set_callout(context, CheckMatchTime, nullptr);
    jitStack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
    if (jitStack) pcre2_jit_stack_assign(context, nullptr, jitStack);
    data = pcre2_match_data_create(OffsetPairs, nullptr);
  }
  ~MatchResources() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(jitStack);
    pcre2_match_context_free(context);
  }
};

MatchResources& Resources() {
  static MatchResources r;
  return r;
}

// One-entry caches: the last wildcard and its expression, the last pattern and its compiled form.
struct WildcardCache {
  std::string input, output;
  bool valid = false;
};
WildcardCache& TheWildcardCache() {
  static WildcardCache c;
  return c;
}

struct CompiledCache {
  std::string body;  // the pattern without the "(?U)(?m)" prefix
  TCompiledRegex* re = nullptr;
  ~CompiledCache() { FreeRegex(re); }
};
CompiledCache& TheCompiledCache() {
  static CompiledCache c;
  return c;
}

constexpr std::string_view MatchPrefix = "(?U)(?m)";

void ClearMatchResult() {
  RegexMatchStart = 0;
  RegexMatchEnd = 0;
  RegexMatchText = AnsiString();
}

bool HasRegexPrefix(std::string_view pattern) {
  static constexpr char prefix[] = "QXRE:";
  if (pattern.size() < 5) return false;
  for (int i = 0; i < 5; ++i) {
    char c = pattern[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view StripLeadingStars(std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size() && pattern[i] == '*') ++i;
  return pattern.substr(i);
}

const std::string& WildcardToRegexCached(std::string_view wildcard) {
  WildcardCache& cache = TheWildcardCache();
  if (cache.valid && cache.input == wildcard) return cache.output;
  std::string out;
  out.reserve(wildcard.size() * 2);
  for (char c : wildcard) {
    switch (c) {
      case '\\': case '^': case '$': case '.': case '|': case '+':
      case '(': case ')': case '{': case '}': case '[': case ']':
        out += '\\';
        out += c;
        break;
      case '*': out += ".*"; break;
      case '?': out += ".{1}"; break;
      default: out += c;
    }
  }
  cache.input.assign(wildcard);
  cache.output = std::move(out);
  cache.valid = true;
  return cache.output;
}

pcre2_code* CompileCode(std::string_view pattern, int& errorCode, PCRE2_SIZE& errorOffset) {
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                       PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &errorCode, &errorOffset, nullptr);
}

// The pattern with a callout in front of the whole of it, so that every attempt at a new start
// position passes CheckMatchTime; it matches exactly what the pattern matches. Null when the guarded
// form does not compile (a pattern whose end stands in a \Q quote or an extended-mode comment
// swallows the closing bracket: the quote is ended, then the comment by a line end; a pattern nested
// to the library's depth limit cannot take one more group); the pattern then runs without the clock.
pcre2_code* GuardedPattern(std::string_view pattern) {
  for (const char* end : {"\\E)", "\\E\n)"}) {
    std::string guarded = "(?C1)(?:";
    guarded.append(pattern);
    guarded += end;
    int errorCode = 0;
    PCRE2_SIZE errorOffset = 0;
    if (pcre2_code* code = CompileCode(guarded, errorCode, errorOffset)) return code;
  }
  return nullptr;
}

TCompiledRegex* CompileRegexView(std::string_view pattern) {
  int errorCode = 0;
  PCRE2_SIZE errorOffset = 0;
  pcre2_code* code = CompileCode(pattern, errorCode, errorOffset);
  if (!code) {
    RegexErrorFlag = true;
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(errorCode, buffer, sizeof buffer) < 0) buffer[0] = 0;
    if (errorOffset > pattern.size()) errorOffset = pattern.size();
    std::string msg = "Regular Expression Error :-\r\n";
    msg += reinterpret_cast<const char*>(buffer);
    msg += "\r\n";
    msg.append(pattern.substr(0, errorOffset));
    msg += " HERE-->";
    msg.append(pattern.substr(errorOffset));
    ReportMessage(AnsiString(std::move(msg)));
    return nullptr;
  }
  // Syntax errors are told against the pattern as written; the guarded form is the one that runs.
  if (pcre2_code* guarded = GuardedPattern(pattern)) {
    pcre2_code_free(code);
    code = guarded;
  }
  auto* re = new TCompiledRegex;
  re->code = code;
  re->jit = pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) == 0;
  return re;
}

}  // namespace

void ReleaseMatchingCaches() {
  WildcardCache& w = TheWildcardCache();
  w.input.clear();
  w.output.clear();
  w.valid = false;
  CompiledCache& c = TheCompiledCache();
  FreeRegex(c.re);
  c.re = nullptr;
  c.body.clear();
}

bool IsPlainAsciiRun(std::string_view text, std::size_t at) {
  if (at + 8 > text.size()) return false;
  std::uint64_t w;
  std::memcpy(&w, text.data() + at, 8);
  const std::uint64_t cr = w ^ 0x0D0D0D0D0D0D0D0DULL;  // a zero byte where w holds a CR
  const bool hasCr = ((cr - 0x0101010101010101ULL) & ~cr & 0x8080808080808080ULL) != 0;
  return (w & 0x8080808080808080ULL) == 0 && !hasCr;
}

int TextPosition(std::string_view text) {
  int n = 0;
  const auto byte = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
  for (std::size_t i = 0; i < text.size();) {
    if (IsPlainAsciiRun(text, i)) {  // eight bytes of ASCII without CR: one position each
      i += 8;
      n += 8;
      continue;
    }
    const unsigned c = byte(i);
    if ((c & 0xC0) != 0x80) ++n;
    if (c == '\r' && byte(i + 1) == '\n') --n;  // CR LF is one line break
    // A character above U+FFFF takes two positions in the widgets (a UTF-16 surrogate pair).
    if (c >= 0xF0 && c <= 0xF4 && (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80 &&
        (byte(i + 3) & 0xC0) == 0x80)
      ++n;
    ++i;
  }
  return n;
}

int Utf8Length(std::string_view text) {
  int n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

AnsiString WildcardToRegex(const AnsiString& wildcard) { return AnsiString(WildcardToRegexCached(wildcard.view())); }

TCompiledRegex* CompileRegex(const AnsiString& pattern) { return CompileRegexView(pattern.view()); }

void FreeRegex(TCompiledRegex* re) {
  if (!re) return;
  pcre2_code_free(re->code);
  delete re;
}

bool ExecuteRegex(TCompiledRegex* re, std::string_view subject) {
  ClearMatchResult();
  if (!re) return false;
  MatchResources& res = Resources();
  gMatchDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RegexTimeLimitMs);
  int rc;
  if (re->jit)
    rc = pcre2_jit_match(re->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, res.data,
                         res.context);
  else
    rc = pcre2_match(re->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, res.data,
                     res.context);
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) {
    RegexErrorFlag = true;
    ReportMessage("Internal PCRE Matching Error");
    return false;
  }
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(res.data);
  std::size_t from = ov[0], to = ov[1];
  if (to < from) to = from;
  RegexMatchStart = TextPosition(subject.substr(0, from)) + 1;
  // The end counts on from the start; a CR LF pair split by the start still counts as one.
  const bool splitPair = to > from && from > 0 && subject[from - 1] == '\r' && subject[from] == '\n';
  RegexMatchEnd = RegexMatchStart - 1 + TextPosition(subject.substr(from, to - from)) - (splitPair ? 1 : 0);
  RegexMatchText = AnsiString(subject.substr(from, to - from));
  return true;
}

bool RegexMatch(std::string_view pattern, std::string_view subject) {
  RegexErrorFlag = false;
  if (subject.empty()) return false;
  CompiledCache& cache = TheCompiledCache();
  if (!cache.re || cache.body != pattern) {
    std::string full(MatchPrefix);
    full.append(pattern);
    TCompiledRegex* re = CompileRegexView(full);
    if (!re) return false;
    FreeRegex(cache.re);
    cache.re = re;
    cache.body.assign(pattern);
  }
  return ExecuteRegex(cache.re, subject);
}


bool MatchPattern(std::string_view pattern, std::string_view subject) {
  ClearMatchResult();
  if (subject.empty()) return false;
  if (HasRegexPrefix(pattern)) return RegexMatch(pattern.substr(5), subject);
  // A wildcard is not anchored, so leading stars change nothing; a pattern of stars alone
  // becomes the empty expression, which matches any subject.
  return RegexMatch(std::string_view(WildcardToRegexCached(StripLeadingStars(pattern))), subject);
}


bool MatchPatternCase(std::string_view pattern, std::string_view subject, bool matchCase) {
  std::string p(StripLeadingStars(pattern));
  if (!HasRegexPrefix(p)) p = "QXRE:" + WildcardToRegexCached(p);
  if (!matchCase) p.insert(5, "(?i)");
  return MatchPattern(std::string_view(p), subject);
}
