// Helpers of the SOCKS tests: the scripted proxy, real proxies and servers on loopback, and an event trace.
#pragma once

#include "NetTestUtil.h"

#include <QDir>
#include <QFile>
#include <QTextStream>

#include <sys/stat.h>

namespace sockstest {

// Records the SOCKS events into a socket trace, in order with the others.
inline void AttachSocks(Trace& t, TSocksWSocket& s) {
  t.Attach(s);
  s.OnSocksConnected = [&t](TObject*, WORD e) { t.Add("socksconnected " + std::to_string(e)); };
  s.OnSocksError = [&t](TObject*, int e, const AnsiString& m) {
    t.Add("sockserror " + std::to_string(e) + " " + m.str());
  };
  s.OnSocksAuthState = [&t](TObject*, TSocksAuthState a) {
    static const char* names[] = {"start", "success", "failure", "notrequired"};
    t.Add(std::string("auth ") + names[a]);
  };
}

// The scripted proxy of socks_peer.py with its steps; it prints what it read.
class ScriptedProxy {
public:
  explicit ScriptedProxy(const QStringList& steps) {
    p_.start("python3", QStringList{VV_TEST_FILE_DIR "/socks_peer.py", "0"} + steps);
    p_.waitForStarted(5000);
    std::string l = Line();
    if (l.rfind("READY ", 0) == 0) port_ = std::atoi(l.c_str() + 6);
  }
  ~ScriptedProxy() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }
  int Port() const { return port_; }
  // The next line the proxy prints, pumping this thread's messages meanwhile ("" after ms).
  std::string Line(int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!p_.canReadLine() && t.elapsed() < ms) {
      if (!p_.waitForReadyRead(20)) WaitForMessages(5);
      WaitForMessages(0);
    }
    return p_.canReadLine() ? p_.readLine().trimmed().toStdString() : std::string();
  }

private:
  QProcess p_;
  int port_ = 0;
};

// The TCP port a process listens on, found through /proc (0 when it does not listen yet).
inline int ListeningPort(qint64 pid) {
  std::vector<std::string> inodes;
  QDir fds(QString("/proc/%1/fd").arg(pid));
  for (const QFileInfo& fi : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
    QString target = fi.symLinkTarget();
    if (target.isEmpty()) target = QFile::symLinkTarget(fi.absoluteFilePath());
    QString name = QFileInfo(target).fileName();
    if (name.startsWith("socket:[")) inodes.push_back(name.mid(8, name.size() - 9).toStdString());
  }
  QFile f("/proc/net/tcp");
  if (!f.open(QIODevice::ReadOnly)) return 0;
  QTextStream in(&f);
  in.readLine();
  while (!in.atEnd()) {
    QStringList cols = in.readLine().simplified().split(' ');
    if (cols.size() < 10 || cols[3] != "0A") continue;  // listening sockets only
    if (std::find(inodes.begin(), inodes.end(), cols[9].toStdString()) == inodes.end()) continue;
    return cols[1].section(':', 1).toInt(nullptr, 16);
  }
  return 0;
}

// A server process (proxy or relay target) started for one test and killed at its end.
class Server {
public:
  ~Server() { Stop(); }
  void Stop() {
    if (p_.state() != QProcess::NotRunning) {
      p_.terminate();
      if (!p_.waitForFinished(3000)) {
        p_.kill();
        p_.waitForFinished(3000);
      }
    }
  }
  // Starts the program; with port 0 its listening port is found through /proc, otherwise the
  // given port is waited for. Returns the port, 0 when it did not come up within ms.
  int Start(const QString& program, const QStringList& args, int port = 0, int ms = 10000) {
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start(program, args);
    if (!p_.waitForStarted(5000)) return 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && p_.state() == QProcess::Running) {
      int found = port ? (Listens(port) ? port : 0) : ListeningPort(p_.processId());
      if (found) return found;
      p_.waitForFinished(20);
    }
    return 0;
  }
  QString Output() { return QString::fromLocal8Bit(p_.readAll()); }
  bool Running() const { return p_.state() == QProcess::Running; }

private:
  bool Listens(int port) {
    int c = RawConnect(port);
    if (c < 0) return false;
    ::close(c);
    return ListeningPort(p_.processId()) == port;
  }
  QProcess p_;
};

// A socat echo server for one connection, on a port the system chooses (0 when it did not start).
inline int StartEcho(Server& s) {
  return s.Start("socat", {"TCP-LISTEN:0,bind=127.0.0.1,reuseaddr", "PIPE"});
}

// microsocks on a port the system chooses, with a user and password when given.
inline int StartMicrosocks(Server& s, const QString& user = {}, const QString& pass = {}) {
  QStringList args{"-i", "127.0.0.1", "-p", "0"};
  if (!user.isEmpty()) args << "-u" << user << "-P" << pass;
  return s.Start("microsocks", args);
}

// danted with its own configuration in dir, run as the current user without switching privileges,
// relaying to loopback only; connections to blockedPort are refused by its rules. The port must be
// chosen in advance (the configuration names it): a port taken meanwhile gives another try.
inline int StartDanted(Server& s, const TempDir& dir, int blockedPort) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = FreeTcpPort();
    dir.write("danted.conf",
              "logoutput: stderr\n"
              "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
              "external: 127.0.0.1\n"
              "clientmethod: none\n"
              "socksmethod: none\n"
              "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
              "socks block { from: 0.0.0.0/0 to: 127.0.0.0/8 port = " + std::to_string(blockedPort) + " }\n"
              "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n"
              "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n");
    int got = s.Start("danted", {"-f", QString::fromStdString(dir.file("danted.conf")), "-N", "1", "-p",
                                 QString::fromStdString(dir.file("danted.pid"))},
                      port);
    if (got) return got;
    s.Stop();
  }
  return 0;
}

// Sends n random bytes through the socket and waits for all of them to come back; true when they
// came back byte for byte. At most a window of bytes is on its way at any time, as a relay that
// writes while it does not read (microsocks) would otherwise stop both directions.
inline bool EchoBytes(TSocksWSocket& s, Trace& t, size_t n, int ms = 60000) {
  constexpr size_t kWindow = 256 * 1024, kChunk = 64 * 1024;
  t.data.clear();
  const std::string out = RandomBytes(n, static_cast<unsigned>(n));
  size_t sent = 0;
  auto more = [&] {
    while (sent < n && sent - t.data.size() < kWindow && s.State() == wsConnected) {
      const size_t len = std::min(kChunk, n - sent);
      s.Send(out.data() + sent, static_cast<int>(len));
      sent += len;
    }
  };
  QElapsedTimer timer;
  timer.start();
  while (t.data.size() < n && s.State() != wsClosed && timer.elapsed() < ms) {
    more();
    WaitForMessages(20);
  }
  return t.data.size() == n && Sha256(t.data) == Sha256(out);
}

inline void Through(TSocksWSocket& s, int proxyPort, const AnsiString& level, int destPort,
                    const AnsiString& dest = "127.0.0.1") {
  s.SetSocksServer("127.0.0.1");
  s.SetSocksPort(IntToStr(proxyPort));
  s.SetSocksLevel(level);
  s.SetAddr(dest);
  s.SetPort(IntToStr(destPort));
  s.Connect();
}

}  // namespace sockstest

using namespace sockstest;
