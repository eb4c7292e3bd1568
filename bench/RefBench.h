// Side-by-side runs against reference programs: their CPU time and byte counts, alternating rounds, the table.
#pragma once

#include "bench/BenchUtil.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

// Where the reference programs built beside the benchmarks are.
#ifndef VV_BENCH_REF_DIR
#define VV_BENCH_REF_DIR "."
#endif
inline std::string RefProgram(const char* name) { return std::string(VV_BENCH_REF_DIR) + "/" + name; }

// One child process: started with its standard error in a pipe (read by WaitForText), its standard
// output in a pipe (read by Output) or /dev/null. Finish waits for it and takes its own CPU time and
// the bytes it read and wrote (from /proc while it is a zombie, so nothing else is counted).
class TChild {
public:
  struct Result {
    bool ok = false;        // exited with status 0
    double cpu = 0;         // user + system seconds of the child (and of children it waited for)
    long long rchar = -1;   // bytes it read through read-like calls
    long long wchar = -1;   // bytes it wrote
    std::string out;        // its standard output when captured
  };

  TChild() = default;
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() { Kill(); }

  bool Start(const std::vector<std::string>& args, bool captureOut = false) {
    int errPipe[2], outPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) return false;
    if (captureOut && ::pipe2(outPipe, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    if (captureOut)
      posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    else
      posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(errPipe[1]);
    errFd_ = errPipe[0];
    if (captureOut) {
      ::close(outPipe[1]);
      outFd_ = outPipe[0];
    }
    if (rc != 0) pid_ = -1;
    return pid_ > 0;
  }

  // Reads its standard error until text shows (false after ms milliseconds or when it ended).
  bool WaitForText(const char* text, int ms = 10000) {
    QElapsedTimer t;
    t.start();
    while (err_.find(text) == std::string::npos) {
      if (t.elapsed() > ms) return false;
      pollfd p{errFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = ::read(errFd_, buf, sizeof buf);
        if (n <= 0) return err_.find(text) != std::string::npos;
        err_.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }

  // The port a socat started with -d -d says it listens on (0 when it did not say).
  int ListeningPort() {
    if (!WaitForText("listening on")) return 0;
    size_t i = err_.find("listening on");
    size_t nl = err_.find('\n', i);
    if (nl == std::string::npos) {
      WaitForText("\n");
      nl = err_.find('\n', i);
    }
    std::string line = err_.substr(i, nl - i);
    return std::atoi(line.c_str() + line.rfind(':') + 1);
  }

  Result Finish(int ms = 300000) {
    Result r;
    if (pid_ <= 0) return r;
    QElapsedTimer t;
    t.start();
    std::string out;
    for (;;) {
      DrainPipes(out);
      siginfo_t si{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &si, WEXITED | WNOHANG | WNOWAIT) == 0 && si.si_pid == pid_) break;
      if (t.elapsed() > ms) {
        ::kill(pid_, SIGKILL);
        ms = 1 << 30;
      }
      pollfd p[2] = {{errFd_, POLLIN, 0}, {outFd_, POLLIN, 0}};
      ::poll(p, outFd_ >= 0 ? 2 : 1, 5);
    }
    ReadIo(r);
    int status = 0;
    rusage ru{};
    ::wait4(pid_, &status, 0, &ru);
    pid_ = -1;
    DrainPipes(out);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.cpu = RusageSeconds(ru);
    r.out = out;
    CloseFds();
    return r;
  }

  void Kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    CloseFds();
  }

  const std::string& ErrorText() const { return err_; }

private:
  void DrainPipes(std::string& out) {
    char buf[4096];
    ssize_t n;
    while (errFd_ >= 0 && (n = ::read(errFd_, buf, sizeof buf)) > 0) {
      err_.append(buf, static_cast<size_t>(n));
      if (n < static_cast<ssize_t>(sizeof buf)) break;
    }
    while (outFd_ >= 0 && (n = ::read(outFd_, buf, sizeof buf)) > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (n < static_cast<ssize_t>(sizeof buf)) break;
    }
  }
  void ReadIo(Result& r) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/io").c_str(), "r");
    if (!f) return;
    char key[64];
    long long v;
    while (std::fscanf(f, "%63[^:]: %lld\n", key, &v) == 2) {
      if (std::strcmp(key, "rchar") == 0) r.rchar = v;
      if (std::strcmp(key, "wchar") == 0) r.wchar = v;
    }
    std::fclose(f);
  }
  void CloseFds() {
    if (errFd_ >= 0) ::close(errFd_);
    if (outFd_ >= 0) ::close(outFd_);
    errFd_ = outFd_ = -1;
  }
  pid_t pid_ = -1;
  int errFd_ = -1, outFd_ = -1;
  std::string err_;
};

// Whether a count read from a child's /proc/PID/io covers the expected bytes: at least them, and at
// most a little more (what the program read or wrote for itself: libraries, log lines).
inline bool CoversBytes(long long counted, long long expected) {
  return counted >= expected && counted < expected + (4 << 20);
}

// One timed run: wall and CPU seconds; failed when its result did not check out.
struct TRun {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

// A client program run against a peer already listening, timed from the client's start until both
// have ended (the client first); what each read, wrote and cost is the caller's to check.
struct TClientRun {
  TChild::Result client, peer;
  std::string clientErrors;  // what the client said on its standard error
  double wall = 0;
};
inline TClientRun RunClientAgainst(TChild& peer, const std::vector<std::string>& client, bool captureOut = false) {
  TClientRun r;
  TChild c;
  QElapsedTimer t;
  t.start();
  c.Start(client, captureOut);
  r.client = c.Finish();
  r.peer = peer.Finish();
  r.wall = t.nsecsElapsed() / 1e9;
  r.clientErrors = c.ErrorText();
  return r;
}

// The runs of one row of the table; the best (least) wall and CPU time of the rounds count.
struct TRow {
  explicit TRow(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<TRun> runs;
  int failures = 0;
  void Add(const TRun& r) {
    if (r.ok)
      runs.push_back(r);
    else
      ++failures;
  }
  double BestWall() const {
    double b = 0;
    for (auto& r : runs) b = (b == 0 || r.wall < b) ? r.wall : b;
    return b;
  }
  double BestCpu() const {
    double b = 0;
    for (auto& r : runs) b = (b == 0 || r.cpu < b) ? r.cpu : b;
    return b;
  }
};

// How many rounds: VV_BENCH_ROUNDS, at least 3.
inline int BenchRounds() {
  const char* v = std::getenv("VV_BENCH_ROUNDS");
  int n = v ? std::atoi(v) : 3;
  return n < 3 ? 3 : n;
}

inline void PrintHeader(const char* title) {
  std::printf("%s\n(best of %d alternating rounds; load average %s)\n", title, BenchRounds(), LoadAverage().c_str());
  std::printf("%-44s %9s %9s %9s %9s %9s\n", "", "wall s", "MB/s", "CPU s", "wall x", "CPU x");
}

// Prints a row; with a reference row, the ratios reference / this (above 1: this one is faster or
// uses less CPU). bytes 0: no MB/s column.
inline void PrintRow(const TRow& row, long long bytes, const TRow* ref) {
  if (row.runs.empty()) {
    std::printf("%-44s FAILED in all %d rounds\n", row.name.c_str(), row.failures);
    return;
  }
  double wall = row.BestWall(), cpu = row.BestCpu();
  std::printf("%-44s %9.3f ", row.name.c_str(), wall);
  if (bytes > 0)
    std::printf("%9.0f ", bytes / 1e6 / wall);
  else
    std::printf("%9s ", "");
  std::printf("%9.3f ", cpu);
  if (ref && !ref->runs.empty())
    std::printf("%9.2f %9.2f", ref->BestWall() / wall, ref->BestCpu() / cpu);
  if (row.failures) std::printf("  (%d failed rounds)", row.failures);
  std::printf("\n");
}

// How a benchmark's header names its volume: "1 GiB", or the bytes a VV_BENCH_MB setting asked for.
inline std::string VolumeText(long long bytes) {
  return bytes == (1LL << 30) ? "1 GiB" : std::to_string(bytes) + " bytes";
}

// Seconds of CPU (user + system) this process used so far.
inline double SelfCpu() { return CpuSeconds(); }
