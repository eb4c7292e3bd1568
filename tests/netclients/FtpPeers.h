// FTP peers for the client tests (pyftpdlib, ftp_peer.py, pure-ftpd), a recorded client, a byte comparison.
#pragma once

#include "PeerProcess.h"
#include "TestUtil.h"
#include "netclients/FtpCli.h"
#include "tests/support/Pump.h"

#include <QElapsedTimer>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

inline const char* FtpPeerScript() { return VV_TEST_FILE_DIR "/ftp_peer.py"; }
// The system's Python, which holds the distribution's pyftpdlib.
inline QString FtpPeerPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// pyftpdlib serving root; user "tester", password "secret". With logPeers it prints "CONTROL <ip>"
// and "DATA <ip>" for each control and passive data connection it takes.
struct PyFtpd : PeerProcess {
  explicit PyFtpd(const std::string& root, bool logPeers = false)
      : PeerProcess(FtpPeerPython(), QStringList{FtpPeerScript(), "pyftpdlib", root.c_str()} +
                                         (logPeers ? QStringList{"--log-peers"} : QStringList{})) {
    port = PortAfter("READY");
  }
  int port = 0;
};

// Canned replies for what real servers will not do (scenarios in ftp_peer.py).
struct Scripted : PeerProcess {
  explicit Scripted(const char* scenario) : PeerProcess(FtpPeerPython(), {FtpPeerScript(), "scripted", scenario}) {
    port = PortAfter("READY");
  }
  int port = 0;
};

// pure-ftpd (unpacked beside vsftpd, whose package conflicts with its own) with one virtual user
// "tester"/"secret" shut in a temporary root, on a free loopback port. It runs only as root.
inline const char* kPureFtpd = "/opt/pure-ftpd-peer/usr/sbin/pure-ftpd";
struct PureFtpd {
  TempDir dir;
  std::string root = dir.file("root");
  QProcess proc;
  int port = 0;
  // Extra: more options (TLS settings, for instance).
  explicit PureFtpd(const QStringList& Extra = {}) {
    mkdir(root.c_str(), 0755);
    const std::string pw = dir.file("users.passwd"), db = dir.file("users.pdb");
    const std::string bin = std::string(kPureFtpd).substr(0, std::string(kPureFtpd).find("/usr/sbin/"));
    // The served files belong to the user the virtual user runs as; the password is kept as a
    // SHA-512 crypt hash, which checks in a moment (the tool's default hash takes seconds).
    const std::string cmd = "chown nobody " + root +
                            " && printf 'tester:%s:%s:%s::" + root +
                            "/./::::::::::::\\n' \"$(openssl passwd -6 secret)\" $(id -u nobody) $(id -g nobody) > " +
                            pw + " && " + bin + "/usr/bin/pure-pw mkdb " + db + " -f " + pw + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
      int p = FreeTcpPort();
      proc.kill();
      proc.waitForFinished(2000);
      proc.start(kPureFtpd, QStringList{"-S", QString("127.0.0.1,%1").arg(p), "-l", QString::fromStdString("puredb:" + db), "-E",
                             "-H", "-u", "1", "-A"} + Extra);
      proc.waitForStarted(5000);
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 10000 && proc.state() == QProcess::Running) {
        if (LoopbackAccepts(p)) {
          port = p;
          break;
        }
        usleep(20000);
      }
    }
  }
  ~PureFtpd() {
    proc.kill();
    proc.waitForFinished(3000);
  }
};

// Equal contents, told by size and first difference rather than by printing them.
// Points a blocking client at a test server on this machine: the tests' login, passive mode, the
// given time-out in seconds.
inline void PointAtTestServer(TFtpClient& ftp, int port, int timeout, bool multiThreaded = false) {
  ftp.HostName = "127.0.0.1";
  ftp.Port = IntToStr(port);
  ftp.UserName = "tester";
  ftp.PassWord = "secret";
  ftp.SetPassive(true);
  ftp.Timeout = timeout;
  ftp.MultiThreaded = multiThreaded;
}

// The client frees itself from its OnSessionClosed, counting the calls in closed; ftp reads nullptr
// afterwards.
template <class T>
void FreeFromOnSessionClosed(T*& ftp, int& closed) {
  ftp->OnSessionClosed = [&ftp, &closed](TObject*, WORD) {
    ++closed;
    T* dying = ftp;
    ftp = nullptr;
    delete dying;
  };
}

inline ::testing::AssertionResult SameBytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at " << i;
}

// A client of class T with its events recorded, and a bounded wait for the end of each request.
template <class T>
struct FtpTestClient {
  T ftp{nullptr};
  bool done = false;
  int doneCount = 0;
  TFtpRequest rq = ftpNone;
  WORD err = 0;
  std::vector<std::string> shown, errors, files;
  explicit FtpTestClient(int port) {
    ftp.HostName = "127.0.0.1";
    ftp.Port = IntToStr(port);
    ftp.OnRequestDone = [this](TObject*, TFtpRequest r, WORD e) {
      done = true;
      ++doneCount;
      rq = r;
      err = e;
    };
    ftp.OnDisplay = [this](TObject*, const AnsiString& m) {
      shown.push_back(m.str());
      if (getenv("FTP_TEST_TRACE")) fprintf(stderr, "%s\n", m.c_str());
    };
    ftp.OnError = [this](TObject*, const AnsiString& m) { errors.push_back(m.str()); };
    ftp.OnDisplayFile = [this](TObject*, const AnsiString& m) { files.push_back(m.str()); };
  }
  // Starts a request and waits (bounded) for its end; true when it ended.
  template <class F>
  bool Run(F start, int ms = 20000) {
    done = false;
    start();
    QElapsedTimer t;
    t.start();
    while (!done && t.elapsed() < ms) WaitForMessages(50);
    return done;
  }
  bool Shown(const std::string& part) const {
    for (auto& s : shown)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
};
