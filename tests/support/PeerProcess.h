// A test peer process (a small server started by a test): its output lines, its port, killed at the end.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// True when something on this machine accepts a TCP connection on port (a peer that has started).
inline bool LoopbackAccepts(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

class PeerProcess {
public:
  PeerProcess(const QString& program, const QStringList& args) {
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start(program, args);
    p_.waitForStarted(5000);
  }
  ~PeerProcess() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  // The next line the peer prints ("" after ms milliseconds).
  std::string Line(int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (!p_.canReadLine() && t.elapsed() < ms && p_.state() != QProcess::NotRunning) p_.waitForReadyRead(50);
    return p_.canReadLine() ? p_.readLine().trimmed().toStdString() : std::string();
  }
  // Waits for the line that holds word and reads the port number at its end (after a blank or a
  // colon); 0 when it does not come.
  int PortAfter(const std::string& word, int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      std::string l = Line(ms);
      if (l.empty()) return 0;
      if (l.find(word) != std::string::npos) {
        std::size_t p = l.find_last_of(" :");
        return p == std::string::npos ? 0 : std::atoi(l.c_str() + p + 1);
      }
    }
    return 0;
  }
  QProcess& Process() { return p_; }

private:
  QProcess p_;
};

// The small HTTP server of tests/core/http_peer.py on a port the system chose.
struct HttpPeer : PeerProcess {
  HttpPeer() : PeerProcess("python3", {VV_SOURCE_DIR "/tests/core/http_peer.py"}) { port = PortAfter("READY"); }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int port = 0;
};
