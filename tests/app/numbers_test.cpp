// Numbers game: answers checked against an exhaustive reference, and the simplifier.
#include "app/NumbersGame.h"
#include "controls/Mystd.h"
#include "core/Startup.h"

#include "NumbersReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

// The sanitizer build runs unoptimised and instrumented: fewer games keep it within seconds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int Games = 40;
#else
// The default game count; the shorter sanitizer count is chosen above.
constexpr int Games = 200;
#endif

// Wraps one TzCalc and hands out evaluators that capture this, so an evaluator must not outlive
// its Calculator.
struct Calculator {
  TzCalc calc{nullptr};
  TEvaluate Evaluator() {
    return [this](const AnsiString& e, long double& v) {
      calc.SetCalcLine(e);
      // A failed calculation returns false and leaves v as it was.
      if (calc.CalcResult() != TzcOK) return false;
      v = calc.NumberNum();
      return true;
    };
  }
};

// The numbers written in an expression, in order.
std::vector<int> NumbersIn(const AnsiString& e) {
  std::vector<int> out;
  // -1 means no digits are pending, so digits build a decimal number: for "25+3", v becomes 2,
  // then 25, and '+' pushes 25.
  int v = -1;
  for (char c : e.view()) {
    if (c >= '0' && c <= '9') {
      v = (v < 0 ? 0 : v * 10) + (c - '0');
    } else {
      if (v >= 0) out.push_back(v);
      v = -1;
      // Each non-digit must be an operator or bracket, so a space or decimal point in an answer
      // fails the test.
      EXPECT_NE(std::string_view("+-*/()").find(c), std::string_view::npos) << e.c_str();
    }
  }
  // Flushes a number that ends the expression, such as the 3 in "25+3".
  if (v >= 0) out.push_back(v);
  return out;
}

// Takes copies so that sorting leaves the caller's vectors alone; std::includes counts duplicates,
// so {25,25} is not within {25,3}.
bool IsSubMultiset(std::vector<int> part, std::vector<int> whole) {
  std::sort(part.begin(), part.end());
  std::sort(whole.begin(), whole.end());
  return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

TEST(NumbersGame, AnswersAreSoundAndNeverBeatTheOptimum) {
  Calculator c;
  // A fixed seed makes the sequence of games repeat on every run.
  std::mt19937 games(20240521);
  SeedLibraryRandom(7);
  for (int g = 0; g < Games; ++g) {
    std::array<int, 7> game = numbers_reference::RandomGame(games);
    // The first six entries are the numbers to use; game[6] is the target.
    const std::vector<int> six(game.begin(), game.begin() + 6);
    const int64_t optimum = numbers_reference::BestDistance(game);
    TCountdownSolver solver(c.Evaluator());
    solver.TryLimit = 20'000;  // soundness only; the benchmark measures the full search
    TCountdownResult r = solver.Solve(game);
    SCOPED_TRACE(testing::Message() << "game " << g << ": " << r.Expression.c_str() << " = " << r.Value);
    long double v = 0;
    // Re-evaluates the expression independently instead of trusting r.Value.
    ASSERT_TRUE(c.Evaluator()(r.Expression, v));
    EXPECT_NEAR(static_cast<double>(v), static_cast<double>(r.Value), 1e-9);
    EXPECT_TRUE(IsSubMultiset(NumbersIn(r.Expression), six));
    EXPECT_EQ(r.Distance, std::llabs(game[6] - r.Value));
    // With only 20,000 tries the solver may miss the optimum, but it can never come closer than
    // the exhaustive reference.
    EXPECT_GE(r.Distance, optimum);
  }
}

TEST(NumbersGame, AnswerLineAndSmallCases) {
  Calculator c;
  SeedLibraryRandom(1);
  TCountdownSolver solver(c.Evaluator());
  std::array<int, 7> game = {25, 50, 75, 100, 3, 6, 75};  // the target is one of the numbers
  TCountdownResult r = solver.Solve(game);
  EXPECT_EQ(r.Distance, 0);
  EXPECT_EQ(TCountdownSolver::AnswerLine(r), r.Expression + " = 75\r\n");
  // After Solve, the first six entries must still hold the same numbers, possibly reordered.
  EXPECT_TRUE(std::is_permutation(game.begin(), game.begin() + 6, std::array<int, 6>{25, 50, 75, 100, 3, 6}.begin()));

  game = {1, 2, 3, 4, 5, 6, 0};  // stops at the first candidate worth 0
  r = solver.Solve(game);
  EXPECT_EQ(r.Value, 0);
  EXPECT_EQ(r.Distance, 0);

  // The try count gets thousands separators, and the total is fixed at 10,000,000.
  EXPECT_EQ(TCountdownSolver::ProgressText("25+3", 28, 150000),
            AnsiString("Closest so far is 25+3=28 - On Loop 150,000 of 10,000,000 ..."));
}

TEST(NumbersGame, ProgressEveryFiftyThousandTriesAndStop) {
  Calculator c;
  SeedLibraryRandom(3);
  TCountdownSolver solver(c.Evaluator());
  std::vector<AnsiString> shown;
  solver.OnProgress = [&](const AnsiString& s) {
    shown.push_back(s);
    // Returning false at the second report stops the search, so reports after 50,000 and 100,000
    // tries give r.Tries == 100,000.
    return shown.size() < 2;  // stop at the second report
  };
  // Six 2s cannot reach 1000001, so the search never ends early on a zero distance.
  std::array<int, 7> game = {2, 2, 2, 2, 2, 2, 1000001};  // out of reach
  TCountdownResult r = solver.Solve(game);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(r.Tries, 100'000);
  EXPECT_NE(shown[0].Pos("On Loop 50,000 of 10,000,000 ..."), 0) << shown[0].c_str();
  EXPECT_GT(r.Distance, 0);
}

TEST(NumbersGame, SimplifierKeepsTheValue) {
  Calculator c;
  TCountdownSolver solver(c.Evaluator());
  struct Case { const char* in; const char* out; } cases[] = {
      {"(25)+(3*1*4)", "25+3*4"},
      {"(2+3)*4", "(2+3)*4"},
      {"100*9*(1+2)/3", "100*9*(1+2)/3"},  // dropping the brackets changes 900 to 900.67
      {"1*1*7", "7"},
      {"(1*8)-(2)", "8-2"},
      {"((6+4)*10)", "(6+4)*10"},
      {"8/1/2", "8/2"},
      {"(7/2", "(7/2"},  // an unclosed bracket is left alone
  };
  // Each case must give exactly the expected text.
  for (const auto& k : cases) EXPECT_EQ(solver.Simplify(k.in), AnsiString(k.out)) << k.in;
}

}  // namespace

namespace {

TEST(NumbersGame, HugeProductsNeverBecomeTheAnswer) {
  // Products of large numbers lie far beyond any target (and beyond 64 bits): they are no candidates.
  Calculator c;
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SeedLibraryRandom(seed);
    TCountdownSolver solver(c.Evaluator());
    solver.TryLimit = 2'000;
    // Six 2,000,000,000s with target 5; the bound checked below, 12,000,000,000, is the sum of all
    // six.
    std::array<int, 7> game = {2000000000, 2000000000, 2000000000, 2000000000, 2000000000, 2000000000, 5};
    TCountdownResult r = solver.Solve(game);
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": " << r.Expression.c_str() << " = " << r.Value);
    EXPECT_GE(r.Value, 0);
    EXPECT_LE(r.Value, 2000000000LL * 6);
    EXPECT_EQ(r.Distance, std::llabs(5 - r.Value));
    long double v = 0;
    ASSERT_TRUE(c.Evaluator()(r.Expression, v));
    // Exact equality holds because a valid answer's value is an integer that long double
    // represents exactly.
    EXPECT_EQ(v, static_cast<long double>(r.Value));
  }
}

}  // namespace
