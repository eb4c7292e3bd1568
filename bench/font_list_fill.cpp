// Filling the font list from the machine's installed fonts, beside `fc-list : family` in the same run.
#include "controls/zEdit.h"
#include "platform/gui/Forms.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // Indexes without a check, so v must not be empty. main guarantees at least one run.
  return v[v.size() / 2];
}

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Runs the reference once; the number of output lines, or -1 when it fails.
int RunReference(double& ms) {
  auto t0 = Clock::now();
  FILE* p = popen("fc-list : family", "r");
  if (!p) return -1;
  int n = 0;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) ++n;
  // A nonzero exit status, for example when the shell cannot find fc-list, turns into −1.
  int rc = pclose(p);
  ms = Ms(t0, Clock::now());
  return rc == 0 ? n : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // A non-numeric argument makes atoi return 0, which is raised to 1 run. Without an argument, 50
  // runs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  TApplication app(argc, argv);
  QWidget host;
  auto* list = new TzcFontListBox(nullptr, &host);
  list->SetBounds(0, 0, 200, 400);

  std::vector<double> fill, rescan, ref;
  int lines = 0;
  // Fill, rescan and reference run in turn within each iteration, so all three see similar machine
  // load.
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    list->FillFonts();
    fill.push_back(Ms(t0, Clock::now()));
    t0 = Clock::now();
    list->SystemFontsChanged();  // fontconfig read again, then the list filled
    rescan.push_back(Ms(t0, Clock::now()));
    double ms = 0;
    lines = RunReference(ms);
    if (lines < 0) {
      std::fprintf(stderr, "fc-list failed (fontconfig package missing?)\n");
      return 1;
    }
    ref.push_back(ms);
  }
  const double f = Median(fill), r = Median(rescan), c = Median(ref);
  // The family count is taken after the last rescan, and the line count comes from the last
  // reference run.
  std::printf("font_list_fill: median of %d runs; %d families listed, fc-list printed %d lines\n", runs, list->count(),
              lines);
  std::printf("  font list fill                 %8.2f ms\n", f);
  std::printf("  fontconfig rescan + fill       %8.2f ms\n", r);
  std::printf("  fc-list : family (reference)   %8.2f ms\n", c);
  // Ratios are median over median: a 2 ms fill against an 8 ms fc-list prints 0.250x and "no
  // slower than".
  std::printf("  fill %s the reference (%.3fx); rescan + fill %s (%.3fx)\n", f <= c ? "no slower than" : "SLOWER than",
              f / c, r <= c ? "no slower" : "SLOWER", r / c);
  return 0;
}
