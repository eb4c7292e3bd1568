// FTP peers for the client tests: pyftpdlib and the scripted peer of ftp_peer.py, each on a port the
// system chose; a client with its events recorded; a byte comparison that tells where two contents differ.
#pragma once

#include "PeerProcess.h"
#include "netclients/FtpCli.h"
#include "tests/support/Pump.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

inline const char* FtpPeerScript() { return VV_TEST_FILE_DIR "/ftp_peer.py"; }
// The system's Python, which holds the distribution's pyftpdlib.
inline QString FtpPeerPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// pyftpdlib serving root; user "tester", password "secret".
struct PyFtpd : PeerProcess {
  explicit PyFtpd(const std::string& root) : PeerProcess(FtpPeerPython(), {FtpPeerScript(), "pyftpdlib", root.c_str()}) {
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

// Equal contents, told by size and first difference rather than by printing them.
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
