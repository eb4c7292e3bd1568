// Helpers shared by the benchmarks.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/socket.h>
#include <unistd.h>

// A loopback port that the system reports free for a socket of the type (SOCK_STREAM or SOCK_DGRAM).
inline int FreeLoopbackPort(int type = SOCK_STREAM) {
  int fd = ::socket(AF_INET, type, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A new scratch directory named prefix-XXXXXX, in memory (/dev/shm) when that holds need bytes, else
// under /tmp; "" on failure. Servers writing uploads to a disk file pay the file system's write-back
// (ext4 flushes a rewritten file on close), and the faster the client the more is left to flush:
// in memory, a transfer benchmark times the transfer.
inline std::string BenchScratchDir(const std::string& prefix, unsigned long long need) {
  struct statvfs fs{};
  std::string parent =
      statvfs("/dev/shm", &fs) == 0 && static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize > need
          ? "/dev/shm/"
          : "/tmp/";
  std::string tmpl = parent + prefix + "-XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : std::string();
}

// User plus system seconds of a resource-usage record.
inline double RusageSeconds(const rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The processor time (user and system) this process has used so far, in seconds.
inline double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return RusageSeconds(ru);
}

// The load averages of the last 1, 5 and 15 minutes, as the system reports them.
inline std::string LoadAverage() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) != 3) return "?";
  char b[64];
  std::snprintf(b, sizeof b, "%.2f %.2f %.2f", l[0], l[1], l[2]);
  return b;
}

// Runs this thread's event loop until Done is called (from a handler), at most ms milliseconds.
class TWaiter {
public:
  void Done() {
    done_ = true;
    loop_.quit();
  }
  bool IsDone() const { return done_; }
  // False on the time-out.
  bool Wait(int ms) {
    if (done_) return true;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop_, &QEventLoop::quit);
    timeout.start(ms);
    loop_.exec();
    return done_;
  }

private:
  QEventLoop loop_;
  bool done_ = false;
};

// The CPU share of one core this process used while its event loop ran for a while, and how long that was.
struct TCpuShare {
  double share;
  double seconds;
};

// Runs this thread's event loop for ms milliseconds.
inline TCpuShare RunEventLoopFor(int ms) {
  double cpu0 = CpuSeconds();
  QElapsedTimer wall;
  wall.start();
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  double s = wall.nsecsElapsed() / 1e9;
  return {(CpuSeconds() - cpu0) / s, s};
}
