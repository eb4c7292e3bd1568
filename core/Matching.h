// Matching: wildcard and regular-expression matching on PCRE2, bounded by match, depth and time limits.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>
#include <string_view>

// The result of the last match (GUI thread only). Positions count characters of the UTF-8
// subject as the text widgets do: a CR LF line break as one, a character above U+FFFF as two.
extern int RegexMatchStart;       // 1-based position of the match's first character; 0 when none
extern int RegexMatchEnd;         // 0-based offset just behind the match; 0 when none
extern AnsiString RegexMatchText; // the matched text; empty when none
extern bool RegexErrorFlag;       // the last pattern did not compile, or matching failed

// Limits for patterns typed by the user; hitting one is a matching error.
constexpr std::uint32_t RegexMatchLimit = 5'000'000;
constexpr std::uint32_t RegexDepthLimit = 100'000;
// The match limit holds for each start position on its own; one whole match, over all the start
// positions of its subject, may take this many milliseconds before it is a matching error too.
extern int RegexTimeLimitMs;

// A compiled pattern (opaque).
struct TCompiledRegex;

// "*" becomes ".*", "?" one character, the characters \^$.|+(){}[] are escaped.
AnsiString WildcardToRegex(const AnsiString& wildcard);
// Compiles a pattern; on a syntax error tells the user where, sets RegexErrorFlag, returns null.
TCompiledRegex* CompileRegex(const AnsiString& pattern);
void FreeRegex(TCompiledRegex* re);
// One match from the start of the subject; sets the match result.
bool ExecuteRegex(TCompiledRegex* re, std::string_view subject);
// Matches "(?U)(?m)" + pattern once. The compiled form of the last pattern is kept, so a scan
// that tries one pattern against many subjects compiles it only once.
bool RegexMatch(std::string_view pattern, std::string_view subject);
// A wildcard, or a regular expression after the prefix "QXRE:" in any letter case; case-sensitive.
bool MatchPattern(std::string_view pattern, std::string_view subject);
// As MatchPattern, with a choice of letter case.
bool MatchPatternCase(std::string_view pattern, std::string_view subject, bool matchCase);

// Releases the cached wildcard and compiled pattern (at exit).
void ReleaseMatchingCaches();

// Number of characters (code points) in a UTF-8 text.
int Utf8Length(std::string_view text);
// The text widgets' position at the end of a text: its characters, a CR LF pair counted as one and a
// character above U+FFFF as two.
int TextPosition(std::string_view text);
// Whether the eight bytes at the offset are ASCII without a CR (each one text position).
bool IsPlainAsciiRun(std::string_view text, std::size_t at);

// Selects start (0-based) .. start + length in an edit or memo and scrolls it into view;
// returns the first visible line as the scroll left it.
class TEdit;
class TMemo;
int SelectTextRange(TMemo* memo, int start, int length);
int SelectTextRange(TEdit* edit, int start, int length);
