// Evaluations per second of a typical calculator line, with and without the events bound.
#include "controls/Mystd.h"

#include <chrono>
#include <cstdio>

namespace {

// Each SetCalcLine call counts as one evaluation; the rate is n divided by the wall seconds the
// loop took.
double Rate(TzCalc& calc, const AnsiString& line, long long n) {
  auto t0 = std::chrono::steady_clock::now();
  for (long long i = 0; i < n; ++i) calc.SetCalcLine(line);
  auto t1 = std::chrono::steady_clock::now();
  return static_cast<double>(n) / std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main() {
  const AnsiString line = "(1.5+2)*3^2-SQRT(16)/4";
  const long long n = 5000000;
  TzCalc calc(nullptr);
  Rate(calc, line, n / 10);  // warm up
  double bare = Rate(calc, line, n);
  // The result is checked after the timed loop, so it reflects the line just timed. 109.25 is what
  // the line gives when ^ squares (1.5+2)*3 as a whole: 10.5 squared is 110.25, minus SQRT(16)/4 =
  // 1.
  if (calc.CalcResult() != TzcOK || calc.NumberNum() != 109.25L) {
    std::fprintf(stderr, "wrong result\n");
    return 1;
  }
  // state keeps whichever event fired last (1 for OnOK, 2 for OnError), and main's exit status
  // depends on it.
  int state = 0;
  calc.OnOK = [&](TObject*) { state = 1; };
  calc.OnError = [&](TObject*, const AnsiString&, uint8_t) { state = 2; };
  double withEvents = Rate(calc, line, n);
  calc.PushResult = false;
  double noPush = Rate(calc, AnsiString("6*(100+75)-(50/25)"), n);
  std::printf("calc_eval: %s\n", line.c_str());
  std::printf("  %.2f million evaluations/s (no events)\n", bare / 1e6);
  std::printf("  %.2f million evaluations/s (OnOK/OnError bound)\n", withEvents / 1e6);
  std::printf("  %.2f million evaluations/s (numbers-game style line, no push)\n", noPush / 1e6);
  // The goal is judged on the rate with events bound, not on the bare one.
  std::printf("  goal: 5 million/s -> %s\n", withEvents >= 5e6 ? "met" : "NOT met");
  return state == 1 ? 0 : 1;
}
