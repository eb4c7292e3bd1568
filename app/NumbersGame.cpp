// The numbers-game search and the expression simplifier.
#include "app/NumbersGame.h"

#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/TextHelpers.h"

#include <cmath>
#include <string>

// numbers[0..5] are the six numbers and numbers[6] the target. Only the first six are passed to
// ShuffleArray, so the target stays in place. Because the array is passed by reference, the caller
// may see the six in a different order afterwards.
TCountdownResult TCountdownSolver::Solve(std::array<int, 7>& numbers) {
  static constexpr char Operators[] = "+-*/";
  std::mt19937& random = LibraryRandom();
  const long long target = numbers[6];
  TCountdownResult best;
  best.Distance = InitialDistance;
  std::string expr, candidate;
  long long tries = 0;
  // The search ends at an exact hit (distance 0) or after TryLimit tries.
  for (; tries < TryLimit && best.Distance > 0; ++tries) {
    // KeepAlive is consulted every KeepAliveEvery tries. The progress check is nested inside that
    // test, so it fires only where tries is a multiple of both intervals.
    if (tries > 0 && tries % KeepAliveEvery == 0) {
      if (KeepAlive && !KeepAlive()) break;
      if (tries % ProgressEvery == 0 && OnProgress && !OnProgress(ProgressText(best.Expression, best.Value, tries)))
        break;
    }
    ShuffleArray(numbers.data(), 6);
    expr.clear();
    // Each try builds one expression from left to right and evaluates every prefix. After each
    // number the missing ')' are appended, so "(3+(4" is tested as "(3+(4))".
    int opened = 0, closed = 0;
    for (int l = 0; l < 6; ++l) {
      if (random() & 1) {
        expr += '(';
        ++opened;
      }
      expr += std::to_string(numbers[static_cast<std::size_t>(l)]);
      if (closed < opened && (random() & 1)) {
        expr += ')';
        ++closed;
      }
      candidate = expr;
      candidate.append(static_cast<std::size_t>(opened - closed), ')');
      long double value = 0;
      // A prefix that fails to evaluate, goes negative or leaves a fraction ends this try. A value
      // of 3.0000000001 passes and is truncated to 3, while 2.9999999999 has a fraction near 1 and
      // is rejected.
      if (!eval_(AnsiString(candidate), value) || value < 0 || value - std::floor(value) > 1e-9L) break;
      // A value this large is further from any target than the initial distance (and would not
      // fit in 64 bits): it cannot improve, but the try goes on.
      if (value < 0x1p62L) {
        const long long v = static_cast<long long>(value);
        const long long distance = target > v ? target - v : v - target;
        // The first prefix that beats the best distance so far is kept, simplified, and ends the
        // try. Later numbers are then not appended.
        if (distance < best.Distance) {
          best.Value = v;
          best.Expression = Simplify(AnsiString(candidate));
          best.Distance = distance;
          break;
        }
      }
      expr += Operators[random() % 4];
    }
  }
  best.Tries = tries;
  return best;
}

AnsiString TCountdownSolver::Simplify(const AnsiString& expression) {
  AnsiString e = expression;
  long double original = 0;
  const bool evaluated = eval_(e, original);
  const int n = e.Length();
  // Brackets are blanked rather than deleted, so positions and the length n stay valid throughout
  // the scan. A result past n from FindClosingBracket is treated as having no partner. If the
  // original does not evaluate, nothing is removed.
  for (int i = 1; i <= n && evaluated; ++i) {
    if (e[i] != '(') continue;
    const int j = FindClosingBracket(e, i);
    if (j > n) continue;
    e[i] = ' ';
    e[j] = ' ';
    // A removal stays only when the value stays the same, not merely its integer part.
    long double v = 0;
    // For example, in "2+(3*4)" blanking keeps 14, so those brackets go. In "(2+3)*4" blanking
    // gives 14 instead of 20, so they are restored.
    if (!eval_(e, v) || std::fabs(v - original) > 1e-9L) {
      e[i] = '(';
      e[j] = ')';
    }
  }
  e = StringReplaceAll(e, " ", "");
  while (e.SubString(1, 2) == "1*") e.Delete(1, 2);
  static const char* const Rules[][2] = {{"(1*", "("}, {"+1*", "+"}, {"-1*", "-"}, {"*1+", "+"},
                                         {"*1*", "*"}, {"*1-", "-"}, {"*1/", "/"}, {"/1*", "*"},
                                         {"/1/", "/"}, {"/1-", "-"}, {"/1+", "+"}};
  // Each rule runs once, in list order, removing a multiplication or division by 1 that stands
  // between operators or after '('.
  for (const auto& r : Rules) e = ReplaceText(e, r[0], r[1]);
  return e;
}

AnsiString TCountdownSolver::ProgressText(const AnsiString& expression, long long value, long long tries) {
  return "Closest so far is " + expression + "=" + IntToStr(value) + " - On Loop " + Int64ToGroupedText(tries) +
         " of 10,000,000 ...";
}

// One line, "expression = value", ending with CR LF.
AnsiString TCountdownSolver::AnswerLine(const TCountdownResult& r) {
  return r.Expression + " = " + IntToStr(r.Value) + "\r\n";
}
