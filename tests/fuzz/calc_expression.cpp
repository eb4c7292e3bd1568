// Fuzz target: any line typed into the calculator, and any format pattern for its results.
#include "controls/FloatFormat.h"
#include "controls/Calc.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TzCalc calc(nullptr);
  // The first line is the expression; what follows a newline, if anything, is the format pattern.
  size_t cut = 0;
  while (cut < size && data[cut] != '\n') ++cut;
  AnsiString line(reinterpret_cast<const char*>(data), cut);
  AnsiString pattern = cut < size ? AnsiString(reinterpret_cast<const char*>(data) + cut + 1, size - cut - 1)
                                  : AnsiString("%g");
  int events = 0;
  calc.OnOK = [&](TObject*) { ++events; };
  calc.OnError = [&](TObject*, const AnsiString&, uint8_t) { ++events; };
  calc.SetCalcLine(line);
  if (events != 1) std::abort();
  int len = line.IsEmpty() ? 1 : line.Length();
  if (calc.WhereIsLastError() < 1 || calc.WhereIsLastError() > len + 1) std::abort();
  if (calc.CalcResult() == TzcOK && !std::isfinite(calc.NumberNum())) std::abort();
  calc.OnError = nullptr;
  calc.FormatLine = pattern;
  (void)calc.Number();
  AnsiString out;
  (void)FormatFloatPattern(pattern, calc.NumberNum(), out);
  return 0;
}
