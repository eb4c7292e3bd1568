// NumbersGame: the random search for the numbers game and the bracket-removing simplifier.
#pragma once

#include "platform/AnsiString.h"

#include <array>
#include <cstdint>
#include <functional>

// Evaluates an arithmetic line; true and the value when it evaluated without error.
using TEvaluate = std::function<bool(const AnsiString& expression, long double& value)>;

struct TCountdownResult {
  AnsiString Expression;  // simplified
  long long Value = 0;
  long long Distance = 0;
  long long Tries = 0;    // tries made
};

class TCountdownSolver {
public:
  static constexpr long long MaxTries = 10'000'000;
  static constexpr long long ProgressEvery = 50'000;
  static constexpr long long KeepAliveEvery = 1'000;
  static constexpr long long InitialDistance = 2147483640;

  // Coin flips, operators and shuffles come from the library's generator (LibraryRandom).
  explicit TCountdownSolver(TEvaluate evaluate) : eval_(std::move(evaluate)) {}

  // Called every ProgressEvery tries with the status text; returning false ends the search.
  std::function<bool(const AnsiString& status)> OnProgress;
  // Called every KeepAliveEvery tries (a few milliseconds of work); returning false ends the search.
  std::function<bool()> KeepAlive;
  long long TryLimit = MaxTries;

  // Searches at random for an expression over some of numbers[0..5] close to numbers[6]; the six
  // numbers are permuted in place.
  TCountdownResult Solve(std::array<int, 7>& numbers);

  // Removes brackets whose removal keeps the value, then redundant "1*" factors.
  AnsiString Simplify(const AnsiString& expression);

  // The status text shown during the search.
  static AnsiString ProgressText(const AnsiString& expression, long long value, long long tries);
  // The answer line written into the memo.
  static AnsiString AnswerLine(const TCountdownResult& r);

private:
  TEvaluate eval_;
};
