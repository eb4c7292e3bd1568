// Word solver over a large word list beside the reference tools: pcre2grep (with a length filter)
// for a wildcard and a regular-expression query, and an for a letters query.
#include "app/WordSolver.h"
#include "core/Matching.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Best of a few runs of our scan; returns the number of matches.
int OurScan(const TStringList& words, const AnsiString& query, double& best) {
  best = 1e9;
  int count = 0;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    TWordQuery q = ParseWordQuery(query);
    TWordResults r;
    int progressCalls = 0;
    RunWordSearch(q, words, r, [&](int, int) { ++progressCalls; });
    auto t1 = Clock::now();
    best = std::min(best, Seconds(t0, t1));
    count = r.Count;
  }
  return count;
}

// Best of a few runs of a shell pipeline; returns the number of output lines.
int Reference(const std::string& command, double& best) {
  best = 1e9;
  int lines = -1;
  for (int rep = 0; rep < 5; ++rep) {
    auto t0 = Clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    int n = 0;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) ++n;
    int rc = pclose(p);
    auto t1 = Clock::now();
    if (rc == -1 || !WIFEXITED(rc) || (WEXITSTATUS(rc) != 0 && WEXITSTATUS(rc) != 1)) return -1;
    best = std::min(best, Seconds(t0, t1));
    lines = n;
  }
  return lines;
}

void Row(const char* what, const AnsiString& query, int ours, double oursT, const std::string& ref, int refN, double refT) {
  std::printf("%-14s %-22s ours %7d matches %8.1f ms | %-9s %7d lines %8.1f ms | %s\n", what, query.c_str(), ours,
              oursT * 1e3, ref.c_str(), refN, refT * 1e3, refN < 0 ? "reference missing" : oursT <= refT ? "goal met" : "SLOWER");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dict = argc > 1 ? argv[1] : "/usr/share/dict/british-english-insane";
  TStringList words;
  try {
    words.LoadFromFile(dict.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot read %s: %s\n", dict.c_str(), e.what());
    return 1;
  }
  std::printf("words_scan: %d words from %s (best of 5 runs each)\n", words.Count(), dict.c_str());
  // Byte length filter in awk; the words of this list are nearly all ASCII.
  const std::string lengthFilter = " | LC_ALL=C.UTF-8 awk 'length($0) >= 2 && length($0) <= 15'";
  double ot, rt;
  int on, rn;

  on = OurScan(words, "b*n??t", ot);
  rn = Reference("pcre2grep -i '^b.*n..t$' " + dict + lengthFilter, rt);
  Row("wildcard", "b*n??t", on, ot, "pcre2grep", rn, rt);

  on = OurScan(words, "qxre:^[^aeiou]+ing$", ot);
  rn = Reference("pcre2grep -u '^[^aeiou]+ing$' " + dict + lengthFilter, rt);
  Row("qxre", "qxre:^[^aeiou]+ing$", on, ot, "pcre2grep", rn, rt);

  on = OurScan(words, "framoligen,3", ot);
  rn = Reference("/usr/games/an -w -m 3 -d " + dict + " framoligen", rt);
  Row("letters", "framoligen,3", on, ot, "an -w", rn, rt);
  return 0;
}
