// FTP peers for the client tests: pyftpdlib and the scripted peer of ftp_peer.py, each on a port the
// system chose, and a byte comparison that tells where two contents differ.
#pragma once

#include "PeerProcess.h"

#include <gtest/gtest.h>

#include <string>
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
