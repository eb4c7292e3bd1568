// Formatting of one floating-point value through a format pattern ("%g", "%e", "%.3f", "Total %10.2n" ...).
#pragma once

#include "platform/AnsiString.h"

// Formats v with a pattern holding literal text ("%%" for a percent sign) and exactly one floating
// conversion: '%' ['-'] [width] ['.' precision] and one of e, f, g, n (either case).
//   g  shortest of fixed or scientific, `precision` significant digits (default 15), trailing zeros
//      removed; fixed when the value is at least 0.00001 and has no more than `precision` digits
//      before the point; the exponent is written as E15 / E-6.
//   e  scientific, `precision` significant digits (default 15), exponent with sign and >= 3 digits.
//   f  fixed, `precision` decimals (default 2); n as f with thousands separators.
// The decimal separator is the locale's. Infinite and undefined values give INF, -INF and NAN.
// Returns false (out untouched) when the pattern is anything else: no conversion, two conversions,
// a non-floating conversion, an argument index or '*', or an unreasonable width or precision.
bool FormatFloatPattern(const AnsiString& pattern, long double v, AnsiString& out);
