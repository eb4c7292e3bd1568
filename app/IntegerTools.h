// IntegerTools: the factoriser, right-angled triangles, base conversion and the date-time day numbers.
#pragma once

#include "platform/AnsiString.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>
#include <vector>

// Factorises n (>= 3 expected) by trial division. onFactor is called with the text so far after each
// factor; keepAlive about ten times a second of work (return false to give up, the text then ends
// with the unfactored rest). Returns the factors joined by " * ".
struct TFactoriser {
  std::function<void(const AnsiString& factorsSoFar)> OnFactor;
  std::function<bool()> KeepAlive;
  long long Divisions = 0;  // trial divisions made by the last run
  AnsiString Factorise(int64_t n);
};

// 2 when all three are even, else the smallest odd i >= 3 below a dividing all three, else 1.
int64_t SmallestCommonFactor(int64_t c, int64_t b, int64_t a);

struct TTriangle {
  int64_t a, b, c;  // a < b < c, a*a + b*b = c*c, no common factor
};
// Every primitive right-angled triangle with both legs at most n, shorter leg first, ordered by the
// shorter and then the longer leg. progress(done, total) is called now and then; when it returns false
// the list ends there (incomplete).
std::vector<TTriangle> PrimitiveTriangles(int64_t n, const std::function<bool(int64_t, int64_t)>& progress = {});
// The largest bound the triangle list accepts (its text grows about 7 bytes per unit of bound).
constexpr int64_t MaxTriangleBound = 1'000'000;
// "Integer side length right-angled triangles up to <n> :-" and one "a, b, c" line per triangle.
AnsiString TriangleText(int64_t n, const std::vector<TTriangle>& triangles);

// Reads "digits,base": the digits in that base as the C library reads a long (base 0 detects 0x
// and 0 prefixes, reading stops at the first non-digit), limited to the 32-bit range.
int32_t ConvertBaseAnswer(const AnsiString& answer);

// The table of day numbers -2 .. 2.75 in quarter days, each line "\r\n <v> = <date time>".
AnsiString DateTimeTable();
// "\r\n<answer> = <its date and time>".
AnsiString DateTimeAnswerLine(const AnsiString& answer);
// "Time is now <now> = <date time>" followed by the table and the answer line.
AnsiString DateTimeReport(TDateTime now, const AnsiString& answerLine);
