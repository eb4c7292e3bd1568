// The find dialog over a 20 MB memo text, looking for a word near its end (plain and "qxre:"), beside
// grep -b on the same text: the bare search step and the whole step in a real memo (text read from the
// widget, match selected and scrolled into view).
#include "app/FindSearch.h"
#include "app/Qxfnddlg.h"
#include "core/Matching.h"
#include "core/Startup.h"
#include "platform/QtText.h"

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

template <class F>
double Best(int reps, F f) {
  double best = 1e9;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return best;
}

// Best time of a grep run; out receives its first output line.
double Grep(const std::string& command, std::string& out) {
  return Best(5, [&] {
    FILE* p = popen(command.c_str(), "r");
    char buf[256] = {0};
    if (p && fgets(buf, sizeof buf, p)) out = buf;
    if (p) pclose(p);
    while (!out.empty() && out.back() == '\n') out.pop_back();
  });
}
}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  TApplication app(argc, argv);
  UtilityLibraryInit();
  // 20 MB of lines of ordinary words; the word sought appears once, 1 KB before the end.
  std::string text;
  const char* words[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliet"};
  unsigned seed = 12345;
  while (text.size() < 20u * 1024 * 1024) {
    for (int w = 0; w < 9; ++w) {
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % 10];
      text += w == 8 ? '\n' : ' ';
    }
  }
  text.insert(text.size() - 1024, " quixotically ");
  const std::string file = "/tmp/find_memo_bench_" + std::to_string(getpid()) + ".txt";
  std::ofstream(file, std::ios::binary) << text;

  std::printf("text: %.1f MB, word at byte %zu\n", text.size() / 1048576.0, text.find("quixotically"));
  struct { const char* label; const char* pattern; std::string grep; } rows[] = {
      {"plain", "quixotically", "LC_ALL=C grep -b -o -F quixotically " + file},
      {"qxre:", "qxre:qu[a-z]+ally", "LC_ALL=C grep -b -o -E 'qu[a-z]+ally' " + file},
  };
  TMemo memo(nullptr, nullptr);
  memo.resize(600, 400);
  memo.setPlainText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
  qxfind = new Tqxfind(nullptr);
  qxfind->dirgrp->SetItemIndex(1);
  for (auto& r : rows) {
    TFindStep step;
    step.Pattern = r.pattern;
    TFindResult found;
    const double bare = Best(5, [&] { found = FindInText(text, 0, step); });
    int selected = -1;
    const double whole = Best(3, [&] {
      memo.SetSelStart(0);
      qxfind->LastFindText = "";
      qxfind->fndtxt->SetCaption(r.pattern);
      qxfind->FindAgain(&memo);
      selected = memo.SelStart();
    });
    std::string grepOut;
    const double ref = Grep(r.grep, grepOut);
    std::printf("%-6s step %7.1f ms (found %d at %d) | in memo %7.1f ms (selected at %d) | grep -b %7.1f ms (%s) | step/grep %.2fx %s\n",
                r.label, bare * 1e3, found.Found, found.SelStart, whole * 1e3, selected, ref * 1e3, grepOut.c_str(),
                bare / ref, bare <= 2 * ref ? "goal met" : "OVER 2x");
  }
  unlink(file.c_str());
  delete qxfind;
  UtilityLibraryExit();
  return 0;
}
