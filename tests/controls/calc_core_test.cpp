// Tests of the expression calculator: the line table, registers, events, user functions and formatting.
#include "controls/FloatFormat.h"
#include "controls/Mystd.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int kAnyWhere = -1;

struct LineCase {
  const char* line;
  TzCalcResult result;
  long double value;
  int where;  // checked for errors only; kAnyWhere skips it
};

// Expected values worked out with Python's math module (see each comment for the reasoning).
const LineCase kLines[] = {
    {"", TzcOK, 0, kAnyWhere},
    {"1+2", TzcOK, 3, kAnyWhere},
    {"  2 + 3  ", TzcOK, 5, kAnyWhere},
    {"-3+5", TzcOK, 2, kAnyWhere},
    {"- 2*3", TzcOK, -6, kAnyWhere},
    {"-2^2", TzcOK, -4, kAnyWhere},  // 0 - (2^2)
    {"2*3^2", TzcOK, 36, kAnyWhere},  // one precedence level, left to right
    {"2^3^2", TzcOK, 64, kAnyWhere},
    {"(1.5+2)*3^2-SQRT(16)/4", TzcOK, 109.25, kAnyWhere},  // (3.5*3)^2 - 1
    {".5", TzcOK, 0.5, kAnyWhere},
    {"3,25", TzcOK, 3.25, kAnyWhere},
    {"1/3", TzcOK, 0.3333333333333333333L, kAnyWhere},
    {"2^0", TzcOK, 1, kAnyWhere},
    {"0^0", TzcOK, 0, kAnyWhere},
    {"0^3", TzcOK, 0, kAnyWhere},
    {"(-2)^2", TzcOK, 4, kAnyWhere},
    {"(-2)^3", TzcOK, -8, kAnyWhere},
    {"(-2)^(0-3)", TzcOK, -0.125, kAnyWhere},
    {"2^0.5", TzcOK, 1.4142135623730951, kAnyWhere},
    {"(-8)^(1/3)", TzcDivZero, 0, 11},
    {"0^(0-1)", TzcDivZero, 0, 8},
    {"7/0", TzcDivZero, 7, 4},
    {"2*-3", TzcNumberMissing, 0, 3},  // 2 x (the missing number's 0)
    {"2+*3", TzcNumberMissing, 2, 3},
    {")1+2(", TzcNumberMissing, 0, 1},
    {".", TzcNumberMissing, 0, 1},
    {"2*", TzcNumberMissing, 0, 3},
    // A failed factor takes part with its partial value, and the first error is the one reported.
    {"2*(1+2", TzcRightPar, 6, 7},
    {"1+2*-3", TzcNumberMissing, 1, 5},         // 1 + 2 x 0
    {"2*SQRT(0-1)", TzcDivZero, 0, 12},
    {"SQRT(4", TzcRightPar, 2, 7},
    {"7/(2*-3)", TzcNumberMissing, 7, 6},       // the bracket's 0 is not a second error
    {"0^(0-1", TzcRightPar, 0, 7},              // 0 to the power -1 is not a second error
    {"2^(3", TzcRightPar, 8, 5},
    {"TRUNC(10^19", TzcRightPar, 0, 12},
    {"PI", TzcOK, 3.141592653589793, kAnyWhere},
    {"pi*2", TzcOK, 6.283185307179586, kAnyWhere},
    {"E", TzcOK, 2.718281828459045, kAnyWhere},
    {"EXP(1)", TzcOK, 2.718281828459045, kAnyWhere},
    {"SIN(1)", TzcOK, 0.8414709848078965, kAnyWhere},
    {"COS(0)", TzcOK, 1, kAnyWhere},
    {"SIN(10^19)", TzcOK, 0, kAnyWhere},  // beyond 2^63 = 9.22e18
    {"ARCTAN(1)*4", TzcOK, 3.141592653589793, kAnyWhere},
    {"ABS(0-3.5)", TzcOK, 3.5, kAnyWhere},
    {"FRAC(0-2.75)", TzcOK, -0.75, kAnyWhere},
    {"ARCSIN(1)", TzcOK, 1.5707963267948966, kAnyWhere},
    {"ARCSIN(-1)", TzcOK, -1.5707963267948966, kAnyWhere},
    {"ARCCOS(-1)", TzcOK, 3.141592653589793, kAnyWhere},
    {"ARCCOS(-0.5)", TzcOK, 2.0943951023931957, kAnyWhere},
    {"ARCCOS(0)", TzcOK, 1.5707963267948966, kAnyWhere},
    {"ARCSIN(1.5)", TzcDivZero, 0, 12},
    {"SQRT(-1)", TzcDivZero, 0, 9},
    {"LN(0)", TzcDivZero, 0, 6},
    {"LOG(0-1)", TzcDivZero, 0, 9},
    {"LOG(1000)", TzcOK, 3, kAnyWhere},
    {"LN(E)", TzcOK, 1, kAnyWhere},
    {"SQR(3)", TzcOK, 9, kAnyWhere},
    {"ROUND(2.5)", TzcOK, 2, kAnyWhere},
    {"ROUND(3.5)", TzcOK, 4, kAnyWhere},
    {"TRUNC(0-2.7)", TzcOK, -2, kAnyWhere},
    {"FLOOR(0-2.5)", TzcOK, -3, kAnyWhere},
    {"FLOOR(2.9)", TzcOK, 2, kAnyWhere},
    {"CEILING(0-2.5)", TzcOK, -2, kAnyWhere},
    {"CEILING(2.1)", TzcOK, 3, kAnyWhere},
    {"TRUNC(10^19)", TzcOverFlow, 0, 13},
    {"10^300*(10^300)", TzcOK, 1e600L, kAnyWhere},  // sums and products are extended
    {"(10^300*(10^300))", TzcOverFlow, 0, kAnyWhere},  // a factor is rounded to double
    {"EXP(100000)", TzcOverFlow, 0, kAnyWhere},
    {"10^5000", TzcOverFlow, 0, kAnyWhere},
    {"SIN 1", TzcLeftPar, 0, 6},
    {"SIN", TzcLeftPar, 0, 4},
    {"SIN \xc3\xa9", TzcLeftPar, 0, 7},  // past the whole character that stands for the bracket
    {"(1+2", TzcRightPar, 3, 5},
    {"(2 3)", TzcRightPar, 2, 4},
    {"PIE", TzcFunctionMissing, 0, 4},
    {"X+1", TzcFunctionMissing, 0, 2},
    {"2 3", TzcNumberMissing, 2, 3},
    {"1.5E3", TzcNumberMissing, 1.5, 4},
    {"2PI", TzcNumberMissing, 2, 2},
    {"1+2)", TzcLeftPar, 3, 4},
    // The position is where the scan stood: blanks it skipped looking for the next operator count,
    // but an evaluation abandoned on overflow scans no further.
    {"7/0 +1", TzcDivZero, 7, 5},
    {"7/0  *2", TzcDivZero, 7, 6},
    {"SQRT(0-1) +1", TzcDivZero, 0, 11},
    {"2*(1 +2", TzcRightPar, 6, 8},
    {"(2^99999 +1)", TzcOverFlow, 0, 9},
    {"2^99999 *2", TzcOverFlow, 0, 8},
};

class CalcLineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(CalcLineTable, EvaluatesAsExpected) {
  const LineCase& c = GetParam();
  TzCalc calc(nullptr);
  calc.SetCalcLine(c.line);
  EXPECT_EQ(calc.CalcResult(), c.result) << c.line;
  long double tol = std::fabs(c.value) * 1e-15L;
  EXPECT_TRUE(std::fabs(calc.NumberNum() - c.value) <= tol)
      << c.line << " gave " << static_cast<double>(calc.NumberNum());
  if (c.result != TzcOK && c.where != kAnyWhere) {
    EXPECT_EQ(calc.WhereIsLastError(), c.where) << c.line;
  }
  int len = static_cast<int>(std::string(c.line).size());
  EXPECT_LE(calc.WhereIsLastError(), (len ? len : 1) + 1) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Lines, CalcLineTable, ::testing::ValuesIn(kLines));

TEST(Calc, IntegerPowersAreExact) {
  TzCalc calc(nullptr);
  calc.SetCalcLine("3^2");
  EXPECT_EQ(calc.NumberNum(), 9.0L);
  calc.SetCalcLine("(-3)^5");
  EXPECT_EQ(calc.NumberNum(), -243.0L);
  calc.SetCalcLine("2^(0-2)");
  EXPECT_EQ(calc.NumberNum(), 0.25L);
}

TEST(Calc, EmptyLineReadsBackAsZero) {
  TzCalc calc(nullptr);
  EXPECT_EQ(calc.CalcLine(), "0");
  calc.SetCalcLine("1+1");
  EXPECT_EQ(calc.CalcLine(), "1+1");
  calc.SetCalcLine("");
  EXPECT_EQ(calc.CalcLine(), "0");
  EXPECT_EQ(calc.CalcResult(), TzcOK);
}

TEST(Calc, LongLinesAreRefusedWholeAndPositionsStayInside) {
  TzCalc calc(nullptr);
  std::string ok = "1";
  for (int i = 0; i < 126; ++i) ok += "+1";
  ok += ' ';
  ASSERT_EQ(ok.size(), 254u);
  calc.SetCalcLine(ok);
  EXPECT_EQ(calc.CalcResult(), TzcOK);
  EXPECT_EQ(calc.NumberNum(), 127.0L);

  std::string longLine = ok + "+1";  // 256 characters: would be 128 if cut and not refused
  std::vector<int> wheres;
  calc.OnError = [&](TObject*, const AnsiString& line, uint8_t where) {
    wheres.push_back(where);
    EXPECT_EQ(line.str(), longLine);
  };
  calc.SetCalcLine(longLine);
  EXPECT_EQ(calc.CalcResult(), TzcOverFlow);
  EXPECT_EQ(calc.NumberNum(), 0.0L);
  ASSERT_EQ(wheres.size(), 1u);
  EXPECT_EQ(wheres[0], 255);

  // A two-byte character over the limit (bytes 254 and 255) is marked at its first byte.
  std::string straddling = std::string(253, '1') + "\xc3\xa9" + "1";
  calc.OnError = nullptr;
  calc.SetCalcLine(straddling);
  EXPECT_EQ(calc.CalcResult(), TzcOverFlow);
  EXPECT_EQ(calc.WhereIsLastError(), 254);
}

TEST(Calc, EmbeddedNulAndHighBytesAreErrorsNotEndOfLine) {
  TzCalc calc(nullptr);
  calc.SetCalcLine(AnsiString("1+2\0+5", 6));
  EXPECT_EQ(calc.CalcResult(), TzcNumberMissing);
  EXPECT_EQ(calc.WhereIsLastError(), 4);
  calc.SetCalcLine("2*\xc3\xa9");
  EXPECT_EQ(calc.CalcResult(), TzcNumberMissing);
  EXPECT_EQ(calc.WhereIsLastError(), 3);
}

TEST(Calc, RegisterStackKeepsTheLastNine) {
  TzCalc calc(nullptr);
  for (int i = 1; i <= 10; ++i) calc.SetCalcLine(AnsiString(i));
  // Newest in A: A=10, B=9, C=8, D=7, F=6, G=5, H=4, I=3, J=2; the first result is gone.
  const long double expected[] = {10, 9, 8, 7, 6, 5, 4, 3, 2};
  for (int slot = 0; slot < 9; ++slot) EXPECT_EQ(calc.RegisterNum(slot), expected[slot]) << slot;
  EXPECT_EQ(calc.RegisterANum(), 10.0L);
  EXPECT_EQ(calc.RegisterJNum(), 2.0L);

  calc.SetCalcLine("A*100+J");  // reads 10 and 2
  EXPECT_EQ(calc.NumberNum(), 1002.0L);
  calc.SetCalcLine("b+c+d+f+g+h+i");  // after the push: B=10, C=9 ... I=4
  EXPECT_EQ(calc.NumberNum(), 49.0L);  // 10+9+8+7+6+5+4
}

TEST(Calc, ErrorsArePushedButPushResultCanBeOff) {
  TzCalc calc(nullptr);
  calc.SetCalcLine("7/0");
  EXPECT_EQ(calc.RegisterANum(), 7.0L);
  EXPECT_EQ(calc.RegisterBNum(), 0.0L);
  calc.PushResult = false;
  calc.SetCalcLine("5");
  EXPECT_EQ(calc.RegisterANum(), 7.0L);
  EXPECT_EQ(calc.NumberNum(), 5.0L);
}

TEST(Calc, RegistersCanBePreloadedAndReadAsDouble) {
  TzCalc calc(nullptr);
  calc.PushResult = false;
  calc.SetRegisterCNum(0.1L);  // extended 0.1 is read back rounded to double
  calc.SetCalcLine("C");
  EXPECT_EQ(calc.NumberNum(), static_cast<long double>(0.1));
  EXPECT_NE(calc.NumberNum(), 0.1L);
}

TEST(Calc, ExactlyOneEventPerAssignment) {
  TzCalc calc(nullptr);
  int oks = 0, errors = 0;
  AnsiString lastLine;
  int lastWhere = 0;
  calc.OnOK = [&](TObject* s) {
    EXPECT_EQ(s, &calc);
    EXPECT_EQ(calc.CalcResult(), TzcOK);
    ++oks;
  };
  calc.OnError = [&](TObject* s, const AnsiString& line, uint8_t where) {
    EXPECT_EQ(s, &calc);
    EXPECT_NE(calc.CalcResult(), TzcOK);
    lastLine = line;
    lastWhere = where;
    ++errors;
  };
  const char* lines[] = {"1", "2+*3", "", "(1", "SQRT(4)", "7/0", "1+2)", "PIE", "3"};
  for (const char* l : lines) {
    int before = oks + errors;
    calc.SetCalcLine(l);
    EXPECT_EQ(oks + errors, before + 1) << l;
  }
  EXPECT_EQ(oks, 4);
  EXPECT_EQ(errors, 5);
  EXPECT_EQ(lastLine, "PIE");
  EXPECT_EQ(lastWhere, 4);
}

TEST(Calc, UserFunctions) {
  TzCalc calc(nullptr);
  std::vector<std::string> asked;
  calc.OnFindUserFunc = [&](TObject*, const AnsiString& name) {
    asked.push_back(name.str());
    return name == "DOUBLE" || name == "VERYLONGNA" || name == "SAME";
  };
  calc.OnUserFunc = [&](TObject*, const AnsiString& name, Extended x) -> Extended {
    if (name == "SAME") throw std::runtime_error("broken handler");
    return 2 * x;
  };
  calc.SetCalcLine("double(4)+1");
  EXPECT_EQ(calc.CalcResult(), TzcOK);
  EXPECT_EQ(calc.NumberNum(), 9.0L);
  calc.SetCalcLine("VeryLongName_x(3)");  // only the first 10 letters are kept
  EXPECT_EQ(calc.CalcResult(), TzcOK);
  EXPECT_EQ(calc.NumberNum(), 6.0L);
  calc.SetCalcLine("NOPE(1)");
  EXPECT_EQ(calc.CalcResult(), TzcFunctionMissing);
  calc.SetCalcLine("SAME(1)");  // an exception from the handler is an overflow, not a crash
  EXPECT_EQ(calc.CalcResult(), TzcOverFlow);
  EXPECT_EQ(calc.NumberNum(), 0.0L);
  EXPECT_EQ(asked, (std::vector<std::string>{"DOUBLE", "VERYLONGNA", "NOPE", "SAME"}));

  calc.OnUserFunc = nullptr;  // without a handler the argument is the value
  calc.SetCalcLine("DOUBLE(4)");
  EXPECT_EQ(calc.NumberNum(), 4.0L);
}

// A user function is called with its own name, whatever names its argument holds.
TEST(Calc, UserFunctionsGetTheirOwnNameWhateverTheArgumentReads) {
  TzCalc calc(nullptr);
  calc.OnFindUserFunc = [](TObject*, const AnsiString& name) { return name == "DOUBLE" || name == "TRIPLE"; };
  std::vector<std::string> called;
  calc.OnUserFunc = [&](TObject*, const AnsiString& name, Extended x) -> Extended {
    called.push_back(name.str());
    return name == "DOUBLE" ? 2 * x : 3 * x;
  };
  const struct {
    const char* line;
    long double value;
    std::vector<std::string> called;
  } cases[] = {
      {"DOUBLE(PI)", 2 * 3.141592653589793L, {"DOUBLE"}},
      {"DOUBLE(A+1)", 2 * (2 * 3.141592653589793L + 1), {"DOUBLE"}},  // A holds the last result
      {"DOUBLE(SQRT(16))", 8, {"DOUBLE"}},
      {"DOUBLE(TRIPLE(2))+1", 13, {"TRIPLE", "DOUBLE"}},
      {"TRIPLE(DOUBLE(1)*DOUBLE(2))", 24, {"DOUBLE", "DOUBLE", "TRIPLE"}},
  };
  for (const auto& c : cases) {
    called.clear();
    calc.SetCalcLine(c.line);
    EXPECT_EQ(calc.CalcResult(), TzcOK) << c.line;
    EXPECT_NEAR(static_cast<double>(calc.NumberNum()), static_cast<double>(c.value), 1e-12) << c.line;
    EXPECT_EQ(called, c.called) << c.line;
  }
}

// A handler may evaluate lines of its own with the same calculator (a user function defined by an
// expression): the line it was called from goes on where it stood.
TEST(Calc, HandlersMayEvaluateLinesOfTheirOwn) {
  TzCalc calc(nullptr);
  std::vector<std::string> names, errorLines;
  calc.OnError = [&](TObject*, const AnsiString& line, uint8_t) {
    calc.SetCalcLine("0");  // the handler starts afresh; the line it was given stays the failed one
    errorLines.push_back(line.str());
  };
  calc.OnFindUserFunc = [&](TObject*, const AnsiString& name) {
    calc.SetCalcLine("2*3");
    return name == "HALF" || name == "BAD";
  };
  calc.OnUserFunc = [&](TObject*, const AnsiString& name, Extended x) -> Extended {
    calc.SetCalcLine(AnsiString(static_cast<int>(x)) + (name == "BAD" ? "/0" : "/2+PI*0"));
    names.push_back(name.str());
    return calc.NumberNum();
  };
  calc.SetCalcLine("HALF(8)+1");
  EXPECT_EQ(calc.CalcResult(), TzcOK);
  EXPECT_EQ(calc.NumberNum(), 5.0L);
  EXPECT_EQ(calc.CalcLine(), "HALF(8)+1");
  EXPECT_EQ(names, std::vector<std::string>{"HALF"});

  calc.SetCalcLine("HALF(HALF(16))*10+1");
  EXPECT_EQ(calc.CalcResult(), TzcOK);
  EXPECT_EQ(calc.NumberNum(), 41.0L);
  EXPECT_EQ(calc.CalcLine(), "HALF(HALF(16))*10+1");

  // A failed line inside the handler is the handler's; the outer line fails on its own error.
  errorLines.clear();
  calc.SetCalcLine("BAD(7)+1+");
  EXPECT_EQ(errorLines, (std::vector<std::string>{"7/0", "BAD(7)+1+"}));
  calc.SetCalcLine("BAD(7)+1");
  EXPECT_EQ(calc.CalcResult(), TzcOK);  // the handler's failed line is not this line's failure
  EXPECT_EQ(calc.NumberNum(), 1.0L);    // the handler gave 0: its error handler evaluated "0"
}

TEST(Calc, AnEventHandlerMayFreeTheCalculator) {
  for (const char* line : {"1+1", "1/0"}) {
    auto* calc = new TzCalc(nullptr);
    int events = 0;
    calc->OnOK = [&](TObject*) { ++events; delete calc; };
    calc->OnError = [&](TObject*, const AnsiString&, uint8_t) { ++events; delete calc; };
    calc->SetCalcLine(line);
    EXPECT_EQ(events, 1) << line;
  }
  // Freed by the handler of a line its error handler evaluated.
  auto* calc = new TzCalc(nullptr);
  std::vector<std::string> lines;
  calc->OnError = [&](TObject*, const AnsiString& line, uint8_t) {
    lines.push_back(line.str());
    if (line == "1/0") calc->SetCalcLine("2/0");
    else delete calc;
  };
  calc->OnOK = [&](TObject*) { lines.push_back("OK"); };
  calc->SetCalcLine("1/0");
  EXPECT_EQ(lines, (std::vector<std::string>{"1/0", "2/0"}));
}

// An error handler that evaluates a line of its own hears that line's outcome, and the failed line
// it was called for reports nothing more.
TEST(Calc, AnErrorHandlerThatEvaluatesALineLeavesOneEventToTheFailedLine) {
  TzCalc calc(nullptr);
  std::vector<std::string> events;
  calc.OnOK = [&](TObject*) { events.push_back("OK " + calc.CalcLine().str()); };
  calc.OnError = [&](TObject*, const AnsiString& line, uint8_t) {
    events.push_back("Error " + line.str());
    if (line == "1/0") calc.SetCalcLine("0");  // starts afresh
  };
  calc.SetCalcLine("1/0");
  EXPECT_EQ(events, (std::vector<std::string>{"Error 1/0", "OK 0"}));
  EXPECT_EQ(calc.CalcResult(), TzcOK);  // the line evaluated last
  EXPECT_EQ(calc.CalcLine(), "0");
}

TEST(Calc, RandomStaysInRange) {
  TzCalc calc(nullptr);
  bool seenNonZero = false;
  for (int i = 0; i < 200; ++i) {
    calc.SetCalcLine("RANDOM(6)");
    long double v = calc.NumberNum();
    EXPECT_EQ(calc.CalcResult(), TzcOK);
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 6);
    EXPECT_EQ(v, std::trunc(v));
    calc.SetCalcLine("RANDOM(0)");
    v = calc.NumberNum();
    EXPECT_GE(v, 0);
    EXPECT_LT(v, 1);
    if (v != 0) seenNonZero = true;
  }
  EXPECT_TRUE(seenNonZero);
}

// The expected text with the locale's decimal separator in place of '.'.
std::string Local(std::string s) {
  for (char& c : s)
    if (c == '.') c = DecimalSeparator();
  return s;
}

struct FormatCase {
  const char* pattern;
  long double value;
  const char* text;
};

const FormatCase kFormats[] = {
    {"%g", 3.141592653589793L, "3.14159265358979"},
    {"%g", 0, "0"},
    {"%g", -2, "-2"},
    {"%g", 0.5, "0.5"},
    {"%g", 123456.789, "123456.789"},
    {"%g", 2.0L / 3, "0.666666666666667"},
    {"%g", 999999999999999.0L, "999999999999999"},
    {"%g", 1e15L, "1E15"},
    {"%g", 123456789012345678.0L, "1.23456789012346E17"},
    {"%g", 0.00001L, "0.00001"},
    {"%g", 0.0000099L, "9.9E-6"},
    {"%g", 1e600L, "1E600"},
    {"%g", 0.1L + 0.2L, "0.3"},
    {"%.3g", 1234.5, "1.23E3"},
    {"%e", 3.141592653589793L, "3.14159265358979E+000"},
    {"%e", 1234.5, "1.23450000000000E+003"},
    {"%e", -0.00012L, "-1.20000000000000E-004"},
    {"%e", 0, "0.00000000000000E+000"},
    {"%e", 1e600L, "1.00000000000000E+600"},
    {"%.3e", 2.5, "2.50E+000"},
    {"%f", 2.5, "2.50"},
    {"%.3f", -1.0627L, "-1.063"},
    {"%8.2f", 3.14159, "    3.14"},
    {"%-8.2f|", 3.14159, "3.14    |"},
    {"x = %g units", 2, "x = 2 units"},
    {"100%% of %g", 7, "100% of 7"},
    {"%G", 1e20L, "1E20"},
};

class FormatTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTable, Formats) {
  const FormatCase& c = GetParam();
  AnsiString out;
  ASSERT_TRUE(FormatFloatPattern(c.pattern, c.value, out)) << c.pattern;
  EXPECT_EQ(out.str(), Local(c.text)) << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Patterns, FormatTable, ::testing::ValuesIn(kFormats));

TEST(FloatFormat, ThousandsSeparators) {
  AnsiString out;
  ASSERT_TRUE(FormatFloatPattern("%n", 1234567.891L, out));
  std::string expected = std::string("1") + ThousandSeparator() + "234" + ThousandSeparator() + "567" +
                         DecimalSeparator() + "89";
  EXPECT_EQ(out.str(), expected);
}

TEST(FloatFormat, AnythingButOneFloatingConversionIsRefused) {
  const char* bad[] = {"", "abc", "%", "%d", "%s", "%x", "%p", "%g %g", "%%", "%0:g", "%*g", "%.*g",
                       "%99999g", "%.g", "%gx%e", "%n%"};
  for (const char* p : bad) {
    AnsiString out("untouched");
    EXPECT_FALSE(FormatFloatPattern(p, 1.5, out)) << p;
    EXPECT_EQ(out, "untouched") << p;
  }
}

TEST(Calc, NumberUsesFormatLineAndReportsBadPatterns) {
  TzCalc calc(nullptr);
  calc.SetCalcLine("PI");
  EXPECT_EQ(calc.Number().str(), Local("3.14159265358979E+000"));  // empty pattern means %e
  calc.FormatLine = "%g";
  EXPECT_EQ(calc.Number().str(), Local("3.14159265358979"));
  calc.SetCalcLine("2");
  EXPECT_EQ(calc.RegisterB().str(), Local("3.14159265358979"));

  calc.FormatLine = "%d";
  std::vector<std::pair<std::string, int>> errors;
  std::vector<TzCalcResult> during;
  calc.OnError = [&](TObject*, const AnsiString& line, uint8_t where) {
    errors.push_back({line.str(), where});
    during.push_back(calc.CalcResult());
  };
  EXPECT_EQ(calc.Number(), "");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, "%d");
  EXPECT_EQ(errors[0].second, 0);
  EXPECT_EQ(during[0], TzcFormatError);
  EXPECT_EQ(calc.CalcResult(), TzcOK);  // restored after the event
}

// The error handler of a bad pattern gets the pattern that failed, whatever it does meanwhile: it may
// mend the pattern, evaluate a line (whose outcome then stands) or free the calculator.
TEST(Calc, AFormatErrorHandlerMayMendThePatternEvaluateOrFree) {
  TzCalc calc(nullptr);
  calc.FormatLine = "%d";
  std::vector<std::string> lines;
  calc.OnError = [&](TObject*, const AnsiString& line, uint8_t) {
    calc.FormatLine = "%g";
    lines.push_back(line.str());
  };
  EXPECT_EQ(calc.Number(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"%d"});
  EXPECT_EQ(calc.Number().str(), "0");  // mended

  calc.FormatLine = "%x";
  calc.OnError = [&](TObject*, const AnsiString&, uint8_t where) {
    if (where == 0) calc.SetCalcLine("(1");
  };
  EXPECT_EQ(calc.Number(), "");
  EXPECT_EQ(calc.CalcResult(), TzcRightPar);  // the line the handler evaluated, not the one before
  EXPECT_EQ(calc.CalcLine(), "(1");

  auto* doomed = new TzCalc(nullptr);
  doomed->FormatLine = "%s";
  int errors = 0;
  doomed->OnError = [&](TObject*, const AnsiString& line, uint8_t) {
    int* count = &errors;  // (this handler goes with the calculator)
    delete doomed;
    EXPECT_EQ(line, "%s");  // still readable once the calculator is gone
    ++*count;
  };
  EXPECT_EQ(doomed->RegisterA(), "");
  EXPECT_EQ(errors, 1);
}

}  // namespace
