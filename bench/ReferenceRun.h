// Helpers of the benchmarks that time a reference tool beside our code, with the machine's load and a test file.
#pragma once

#include "bench/BenchUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// What one run cost: wall seconds and processor seconds (user + system); wall < 0 when it failed.
struct TRunCost {
  double wall = -1;
  double cpu = 0;
  bool ok() const { return wall >= 0; }
};

// Runs a shell command line ("exec" is put in front, so the shell gives way to the tool) and times
// it; its standard output is returned in Out when asked for, its standard error goes to ours.
// Failed (wall -1) when it does not exit with 0.
inline TRunCost RunCommand(const std::string& Cmd, std::string* Out = nullptr) {
  int pipefd[2] = {-1, -1};
  if (Out && pipe(pipefd) != 0) return {};
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    if (Out) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
    } else {
      int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, 1);
    }
    execl("/bin/sh", "sh", "-c", ("exec " + Cmd).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (Out) {
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) Out->append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
  }
  int status = 0;
  rusage ru{};
  if (wait4(pid, &status, 0, &ru) != pid) return {};
  TRunCost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.cpu = RusageSeconds(ru);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) c.wall = -1;
  return c;
}

// Times a piece of our own code run in this process; it returns false when it failed.
template <class Fn>
TRunCost RunOurs(Fn fn) {
  double cpu0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  bool ok = fn();
  TRunCost c;
  c.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.cpu = CpuSeconds() - cpu0;
  if (!ok) c.wall = -1;
  return c;
}

// Writes size bytes of a fixed pattern to path (each MiB begins with its own number, so a copy with
// blocks lost, repeated or swapped does not compare equal); false when it could not.
inline bool WritePatternFile(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
  bool ok = true;
  for (long long w = 0; ok && w < size; w += static_cast<long long>(block.size())) {
    std::snprintf(block.data(), 24, "%020lld\n", w);
    ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  close(fd);
  return ok;
}

// The rounds of one comparison: ours and the reference's, alternating.
struct TComparison {
  std::vector<TRunCost> ours, ref;

  // Runs round r of both sides, ours first in even rounds and the reference first in odd ones, and
  // keeps the costs; false when either side failed.
  template <class Ours, class Ref>
  bool Round(int r, Ours RunOurs, Ref RunRef) {
    TRunCost a, b;
    if (r % 2)
      b = RunRef(), a = RunOurs();
    else
      a = RunOurs(), b = RunRef();
    if (!a.ok() || !b.ok()) return false;
    ours.push_back(a), ref.push_back(b);
    return true;
  }

  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  static double MedianOf(const std::vector<TRunCost>& r, double TRunCost::*m) {
    std::vector<double> v;
    for (auto& c : r) v.push_back(c.*m);
    return Median(v);
  }
  // One line: median wall and CPU of each side and the ratios reference / ours (above 1: we are
  // faster or use less CPU), with the best wall of each side; Goal 0: none.
  void Print(const char* What, const char* RefName, double Goal) const {
    double ow = MedianOf(ours, &TRunCost::wall), rw = MedianOf(ref, &TRunCost::wall);
    double oc = MedianOf(ours, &TRunCost::cpu), rc = MedianOf(ref, &TRunCost::cpu);
    double ob = 1e9, rb = 1e9;
    for (auto& c : ours) ob = std::min(ob, c.wall);
    for (auto& c : ref) rb = std::min(rb, c.wall);
    char goal[32] = "";
    if (Goal > 0) std::snprintf(goal, sizeof goal, "; goal >= %.2f", Goal);
    std::printf("%s, median of %zu rounds: ours %.3f s wall, %.3f s CPU; %s %.3f s wall, %.3f s CPU; "
                "ratio wall %.2f, CPU %.2f (best wall: ours %.3f s, %s %.3f s, ratio %.2f%s)\n",
                What, ours.size(), ow, oc, RefName, rw, rc, ow > 0 ? rw / ow : 0, oc > 0 ? rc / oc : 0, ob, RefName,
                rb, ob > 0 ? rb / ob : 0, goal);
  }
};
