// Text and number helpers: rounding, locale number texts, the integer prompt, URL encoding, fields, replace-all.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>

class TMemo;
class TControlBase;

// The three bytes that, besides ' " and [, open and close a quoted run for FindClosingBracket.
extern const AnsiString QuoteMarker;

// Answer codes that InputInteger writes into the caller's answer text.
extern const char* const qxCancelled;  // "qxcanx"
extern const char* const qxVoid;       // "qxvoid"
extern const char* const qxChar;       // "qxchar"
extern const char* const qxMinus;      // "qxminus"

// Rounds half away from zero to n decimals (n may be negative: -2 rounds to hundreds).
long double RoundToDecimals(long double x, int n);
// Locale-aware text to number; a text that does not convert gives 0.
long double TextToExtended(const AnsiString& text);
// Asks for a whole number through the input dialog. On cancel, an empty answer or a bad answer the
// result is 0 and answer holds one of the qx codes above; a text that passes the character checks
// but is no valid 64-bit number raises EConvertError.
int64_t InputInteger(const AnsiString& caption, const AnsiString& prompt, AnsiString& answer);
// x - floor(x), always in [0, 1).
long double FracPart(long double x);
// Form encoding: unreserved characters kept, blank as "+" when spaceAsPlus, every other byte %XX.
AnsiString UrlEncode(const AnsiString& text, bool spaceAsPlus);
// Field n (1-based) of text, fields ended by any byte of delimiters; "\n" when there are fewer than
// n fields, an empty text for n <= 0.
AnsiString GetDelimitedField(const AnsiString& text, const AnsiString& delimiters, int n);
// The value with the locale's thousands separator, minus in front for negatives.
AnsiString Int64ToGroupedText(int64_t value);
// The general number format with 15 significant digits ("0.1", "1E20", "1.5E-7").
AnsiString ExtendedToText(long double x);
AnsiString RoundedExtendedToText(long double x, int n);
AnsiString BoolToText(bool b);  // "True" / "False"
// Pads to width with pad (in front when padLeft); a longer text is cut to its first width bytes.
AnsiString PadTextToWidth(const AnsiString& text, int width, char pad, bool padLeft);
// Zero-padded decimal; a negative value keeps its minus within the width.
AnsiString ZeroPaddedIntText(int64_t value, int width);
// 1-based start of the last (possibly overlapping) occurrence of sub; 0 when none.
int LastPos(const AnsiString& text, const AnsiString& sub);
// Position of the ")" that closes the "(" at start, skipping quoted runs; Length + 1 when unclosed.
int FindClosingBracket(const AnsiString& text, int start);
// Adds line to the memo, or shows it with ReportMessage when there is no memo.
void AppendProgressLine(TMemo* memo, const AnsiString& line);
AnsiString ReplaceText(const AnsiString& text, const AnsiString& find, const AnsiString& replacement);
// Case-sensitive replace. Without firstOnly, passes repeat while new occurrences appear (only when
// the replacement does not itself hold the find text), at most ReplaceTextMaxPasses passes in all,
// and the repeated passes together read at most ReplaceTextRepeatBudget bytes; at either bound the
// text of the last pass is returned.
AnsiString ReplaceTextAll(const AnsiString& text, const AnsiString& find, const AnsiString& replacement,
                          bool firstOnly);
constexpr int ReplaceTextMaxPasses = 2000;
constexpr int64_t ReplaceTextRepeatBudget = 16LL * 1024 * 1024;
// 0-based line of the selection start of an edit (always 0) or memo.
int MemoCaretLine(TControlBase* control);
// template repeated n times, "@@COUNT@@" replaced by 1..n.
AnsiString RepeatWithCount(const AnsiString& templ, int n);
// Made 6 characters long (cut, or "0"s in front), then its three pairs in reverse order.
AnsiString ReverseDateDigits(const AnsiString& text);
// Whether the quote marker starts at the 1-based position pos of text.
bool IsQuoteMarkerAt(const AnsiString& text, int pos);
