// Factoriser on the 19-digit prime: trial divisions per second beside a plain C loop doing the same
// divisions.
#include "app/IntegerTools.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The plain loop: every odd divisor from 3 below sqrt(n) + 1.
__attribute__((noinline)) uint64_t PlainLoop(uint64_t n, uint64_t& divisions) {
  // Tests odd d in [3, floor(sqrt n) + 1). For n = 7 the limit is 3, so the loop does not run.
  const uint64_t limit = static_cast<uint64_t>(std::sqrt(static_cast<double>(n))) + 1;
  uint64_t d = 3;
  for (; d < limit; d += 2)
    if (n % d == 0) break;
  // If the loop runs out, (d − 3)/2 counts the odd values tested. If it stops on a divisor, one
  // more is added for that successful test. For n = 15 the limit is 4, d = 3 divides, and the
  // count is 0 + 1 = 1.
  divisions = (d - 3) / 2 + (d < limit ? 1 : 0);
  return d;
}

}  // namespace

int main() {
  // Reading through volatile keeps the compiler from folding the known prime into either loop.
  volatile int64_t input = 2036205832648393709LL;  // prime
  const int64_t n = input;
  double bestOurs = 0, bestPlain = 0;
  long long oursDiv = 0;
  uint64_t plainDiv = 0;
  for (int rep = 0; rep < 3; ++rep) {
    TFactoriser f;
    f.KeepAlive = [] { return true; };
    auto t0 = std::chrono::steady_clock::now();
    AnsiString text = f.Factorise(n);
    auto t1 = std::chrono::steady_clock::now();
    // The volatile sink keeps the plain loop's result live so it is not optimised away.
    volatile uint64_t sink = PlainLoop(static_cast<uint64_t>(n), plainDiv);
    (void)sink;
    auto t2 = std::chrono::steady_clock::now();
    // A prime's factorisation is printed as the number itself.
    if (text != AnsiString("2036205832648393709")) {
      std::fprintf(stderr, "wrong factorisation: %s\n", text.c_str());
      return 1;
    }
    oursDiv = f.Divisions;
    // Both rates are divisions per second, and the best of the three repetitions is kept for each.
    const double ours = oursDiv / std::chrono::duration<double>(t1 - t0).count();
    const double plain = static_cast<double>(plainDiv) / std::chrono::duration<double>(t2 - t1).count();
    if (ours > bestOurs) bestOurs = ours;
    if (plain > bestPlain) bestPlain = plain;
  }
  std::printf("factor_trial: 2036205832648393709 (prime), %lld trial divisions (plain loop %llu)\n", oursDiv,
              static_cast<unsigned long long>(plainDiv));
  std::printf("  factoriser %.1f M divisions/s, plain C loop %.1f M divisions/s: %.1f%% of it [goal >= 90%%]\n",
              bestOurs / 1e6, bestPlain / 1e6, 100.0 * bestOurs / bestPlain);
  return 0;
}
