// Helpers of the socket tests: loopback peers, message pumping with a bound, event traces.
#pragma once

#include "net/WSocket.h"
#include "TestUtil.h"
#include "tests/support/Pump.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <memory>
#include <thread>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace nettest {

inline const char* StateName(TSocketState s) {
  static const char* names[] = {"Invalid", "Opened", "Bound", "Connecting", "SocksConnected",
                                "Connected", "Accepting", "Listening", "Closed"};
  return names[s];
}

inline void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) WaitForMessages(20);
}

// A python peer from net_peer.py, killed when the test ends.
class Peer {
public:
  explicit Peer(const QStringList& args) {
    p_.start("python3", QStringList{VV_TEST_FILE_DIR "/net_peer.py"} + args);
    p_.waitForStarted(5000);
  }
  ~Peer() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }
  // The next line the peer prints ("" after timeout).
  std::string Line(int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!p_.canReadLine() && t.elapsed() < ms) {
      if (!p_.waitForReadyRead(50)) WaitForMessages(1);
    }
    return p_.canReadLine() ? p_.readLine().trimmed().toStdString() : std::string();
  }
  // The peer listens on a port the system chose (given as "0") and names it after READY.
  bool Ready() {
    std::string l = Line();
    if (l.rfind("READY", 0) != 0) return false;
    port_ = l.size() > 6 ? std::atoi(l.c_str() + 6) : 0;
    return true;
  }
  int Port() const { return port_; }

private:
  QProcess p_;
  int port_ = 0;
};

// Records the socket's events in order; a run of the same entry is kept once.
struct Trace {
  std::vector<std::string> ev;
  std::string data;
  int closedCount = 0;
  int dataEvents = 0;
  bool readAll = true;  // the data handler reads everything offered
  void Add(const std::string& s) {
    if (ev.empty() || ev.back() != s) ev.push_back(s);
  }
  void Attach(TCustomWSocket& s) {
    s.OnChangeState = [this](TObject*, TSocketState o, TSocketState n) {
      Add(std::string("state ") + StateName(o) + ">" + StateName(n));
    };
    s.OnSessionConnected = [this](TObject*, WORD e) { Add("connected " + std::to_string(e)); };
    s.OnSessionClosed = [this](TObject*, WORD e) {
      ++closedCount;
      Add("closed " + std::to_string(e));
    };
    s.OnDataSent = [this](TObject*, WORD e) { Add("sent " + std::to_string(e)); };
    s.OnDataAvailable = [this, &s](TObject*, WORD) {
      ++dataEvents;
      Add("data");
      if (!readAll) return;
      char buf[4096];
      int n;
      while ((n = s.Receive(buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    };
  }
};

inline std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return s;
}

inline std::string RandomBytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

inline std::string Sha256(const std::string& s) {
  return QCryptographicHash::hash(QByteArray::fromRawData(s.data(), static_cast<qsizetype>(s.size())),
                                  QCryptographicHash::Sha256).toHex().toStdString();
}

struct EntryGuard {
  TWinsockEntries saved = WinsockEntries();
  ~EntryGuard() { WinsockEntries() = saved; }
};

// From here (until the guard restores the entries) the network refuses every send with the given
// errno, as for a connection that has been reset.
inline void RefuseEverySend(int error = ECONNRESET) {
  WinsockEntries().send = [error](int, const void*, size_t, int) -> ssize_t {
    errno = error;
    return -1;
  };
  WinsockEntries().sendv = [error](int, const iovec*, int, int) -> ssize_t {
    errno = error;
    return -1;
  };
}

inline double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// The descriptors this process has open.
inline int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Waits in other threads until the send-queue lock is free, for at most ms milliseconds; true
// when it was free (so a handler that asks is not running under it).
inline bool SendQueueLockIsFree(int ms = 300) {
  auto got = std::make_shared<std::atomic<bool>>(false);
  std::thread th([got] {
    WSocketSendQueueLock().Enter();
    *got = true;
    WSocketSendQueueLock().Leave();
  });
  QElapsedTimer t;
  t.start();
  while (!*got && t.elapsed() < ms) QThread::msleep(5);
  bool free = *got;
  // When the lock was held, the thread gets it once the caller's handler returns and lets go.
  th.detach();
  return free;
}

// The address of a loopback port.
inline sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A plain blocking client descriptor connected to a loopback port (-1 when the connect failed).
inline int RawConnect(int port) {
  int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(port);
  if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(c);
    return -1;
  }
  return c;
}

// A small send buffer for a connected socket: the network then takes only a little of a large
// Send at once, and the rest surely waits in the socket's own queue (whatever the machine's
// buffer settings and however fast the peer reads meanwhile).
inline void SmallSendBuffer(TCustomWSocket& s) {
  int bytes = 16 * 1024;
  ASSERT_EQ(::setsockopt(s.HSocket(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes), 0);
}

// Makes server listen on a free loopback port and returns the port.
inline int ListenOnAFreePort(TCustomWSocket& server) {
  server.SetAddr("127.0.0.1");
  server.SetPort("0");
  server.Listen();
  return StrToInt(server.GetXPort());
}

inline void ConnectTo(TWSocket& s, int port, const char* proto = "tcp") {
  s.SetProto(proto);
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  s.Connect();
}

// The trace without one kind of entry (for events whose place against others is not fixed),
// runs of the same entry again kept once.
inline std::vector<std::string> Without(std::vector<std::string> ev, const std::string& what) {
  ev.erase(std::remove(ev.begin(), ev.end(), what), ev.end());
  ev.erase(std::unique(ev.begin(), ev.end()), ev.end());
  return ev;
}

// The set-up the socket tests share: peers of net_peer.py on ports the system chooses, and a
// client socket `s` whose events `t` records.
class SocketTest : public ::testing::Test {
protected:
  void SetUp() override { t.Attach(s); }
  // Starts a peer in the given mode with extra arguments; returns its port, or 0 (a failure
  // recorded) when it did not start.
  int StartPeer(const QString& mode, const QStringList& extra = {}) {
    peers_.push_back(std::make_unique<Peer>(QStringList{mode, "0"} + extra));
    if (!peers_.back()->Ready()) {
      ADD_FAILURE() << "peer " << mode.toStdString() << " did not start";
      return 0;
    }
    return peers_.back()->Port();
  }
  // The peer started last.
  Peer& LastPeer() { return *peers_.back(); }

  Trace t;  // (declared first: the socket goes first and may still report to it)
  TWSocket s{nullptr};

private:
  std::vector<std::unique_ptr<Peer>> peers_;
};

}  // namespace nettest

using namespace nettest;
using Events = std::vector<std::string>;
