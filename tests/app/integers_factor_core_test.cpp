// Factoriser on large numbers (billions of trial divisions: kept in their own test program).
#include "app/IntegerTools.h"

#include <gtest/gtest.h>

namespace {

TEST(FactoriserLarge, PrimesAndSemiprime) {
  struct Case { int64_t n; const char* text; } cases[] = {
      {2036205832648393709LL, "2036205832648393709"},  // 19-digit prime
      {2305843009213693951LL, "2305843009213693951"},  // 2^61 - 1
      {1000000016000000063LL, "1000000007 * 1000000009"},
  };
  for (const auto& c : cases) {
    TFactoriser f;
    int keepAlive = 0;
    f.KeepAlive = [&] { return ++keepAlive > 0; };
    EXPECT_EQ(f.Factorise(c.n), AnsiString(c.text)) << c.n;
    EXPECT_GT(keepAlive, 10);
  }
}

}  // namespace
