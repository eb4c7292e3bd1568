// The misbehaving SMTP and FTP servers of hostile_peer.py on ports the system chose, with the lines they report.
#pragma once

#include "../net/TlsTestUtil.h"
#include "PeerProcess.h"

#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <vector>

// A misbehaving server of hostile_peer.py: "smtp" or "ftp" and what goes wrong.
struct Hostile : PeerProcess {
  Hostile(const char* proto, const char* scenario, bool tls = false)
      : PeerProcess("/usr/bin/python3",
                    QStringList{VV_TEST_FILE_DIR "/hostile_peer.py", proto, scenario} +
                        (tls ? QStringList{"--tls", QString::fromStdString(tlstest::Certs::Get().srv),
                                           QString::fromStdString(tlstest::Certs::Get().srvKey)}
                             : QStringList{})) {
    port = PortAfter("READY");
  }
  // Waits for a line starting with prefix; false when none comes in ms.
  bool Saw(const std::string& prefix, int ms = 15000) { return !Seen(prefix, ms).empty(); }
  // The first line starting with prefix, waiting up to ms for it; "" when none comes. With ms 0 it
  // only looks at what the peer has said so far.
  std::string Seen(const std::string& prefix, int ms = 15000) {
    for (auto& l : seen)
      if (l.rfind(prefix, 0) == 0) return l;
    QElapsedTimer t;
    t.start();
    while (true) {
      std::string l = Line(static_cast<int>(std::max<qint64>(0, ms - t.elapsed())));
      if (l.empty()) return std::string();
      seen.push_back(l);
      if (l.rfind(prefix, 0) == 0) return l;
    }
  }
  int port = 0;
  std::vector<std::string> seen;
};
