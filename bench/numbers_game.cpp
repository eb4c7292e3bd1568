// Numbers game on seeded games beside an exhaustive reference: share of exact answers found where
// one exists, and the time per game (median, worst).
#include "app/NumbersGame.h"
#include "controls/Mystd.h"
#include "core/Startup.h"

#include "tests/app/NumbersReference.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

// Plays a number of seeded games (200 by default, or the first argument) with the search and
// compares each result with the exhaustive reference's best distance from the target. The search
// checks expressions through the calculator, so its speed includes the calculator's parsing. Each
// Solve call is timed alone, and its tries are summed. The report gives the share of exact answers
// found where the reference says one exists, and how often the search reached the reference's
// closest value otherwise. It ends with the median and worst time per game.
int main(int argc, char** argv) {
  const int games = argc > 1 ? std::atoi(argv[1]) : 200;
  TzCalc calc(nullptr);
  // Answers false when the calculator rejects the expression; otherwise v takes its value.
  TEvaluate evaluate = [&](const AnsiString& e, long double& v) {
    calc.SetCalcLine(e);
    if (calc.CalcResult() != TzcOK) return false;
    v = calc.NumberNum();
    return true;
  };
  // Both seeds are fixed, so every run draws the same sequence of games.
  std::mt19937 draw(20240521);
  SeedLibraryRandom(12345);
  std::vector<double> times, exactTimes;
  int exactPossible = 0, exactFound = 0, nearMatches = 0;
  long long totalTries = 0;
  for (int g = 0; g < games; ++g) {
    std::array<int, 7> game = numbers_reference::RandomGame(draw);
    // Kept before Solve runs, so a miss prints the game as it was drawn.
    const std::array<int, 7> shown = game;
    // Zero means the reference can reach the target exactly.
    const int64_t optimum = numbers_reference::BestDistance(game);
    TCountdownSolver solver(evaluate);
    auto t0 = std::chrono::steady_clock::now();
    TCountdownResult r = solver.Solve(game);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    times.push_back(t);
    totalTries += r.Tries;
    if (optimum == 0) {
      ++exactPossible;
      exactTimes.push_back(t);
      if (r.Distance == 0) ++exactFound;
      else
        std::printf("  missed: %d %d %d %d %d %d -> %d, best %s = %lld\n", shown[0], shown[1], shown[2], shown[3],
                    shown[4], shown[5], shown[6], r.Expression.c_str(), r.Value);
    } else if (r.Distance == optimum) {
      ++nearMatches;
    }
  }
  // Takes a copy so sorting leaves the callers' vectors alone; for an even count it picks the
  // upper middle, e.g. 4 times give index 2.
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("numbers_game: %d seeded games, at most %lld tries each\n", games, TCountdownSolver::MaxTries);
  std::printf("  exact answer exists (reference): %d; found by the search: %d (%.1f%%) [goal 100%%]\n", exactPossible,
              exactFound, exactPossible ? 100.0 * exactFound / exactPossible : 100.0);
  std::printf("  no exact answer: %d games; search reached the reference's closest value in %d\n", games - exactPossible,
              nearMatches);
  std::printf("  time per game: median %.3f s [goal < 0.5 s], worst %.3f s; median where exact exists %.3f s\n",
              median(times), *std::max_element(times.begin(), times.end()), median(exactTimes));
  std::printf("  %.2f million tries in all\n", totalTries / 1e6);
  return 0;
}
