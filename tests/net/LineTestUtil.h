// Helpers of the line-mode tests: a raw loopback peer, a socket that shows its line buffer, line collection.
#pragma once

#include "NetTestUtil.h"
#include "PeerProcess.h"

#include <poll.h>
#include <sys/socket.h>

namespace linetest {

// A listening loopback socket whose one connection the test writes and reads directly.
class RawPeer {
public:
  RawPeer() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawPeer() {
    Close();
    ::close(lfd_);
  }
  int Port() const { return port_; }
  bool Accept(int ms = 15000) {
    pollfd p{lfd_, POLLIN, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    cfd_ = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    return cfd_ >= 0;
  }
  void Write(const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
      ssize_t n = ::send(cfd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Reads until want bytes came or ms passed, pumping the test thread's messages meanwhile.
  std::string Read(size_t want, int ms = 15000) {
    std::string got;
    PumpUntil(
        [&] {
          char buf[4096];
          for (;;) {
            pollfd p{cfd_, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1) break;
            ssize_t n = ::recv(cfd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
          }
          return got.size() >= want;
        },
        ms);
    return got;
  }
  void Close() {
    if (cfd_ >= 0) ::close(cfd_);
    cfd_ = -1;
  }
  // Ends the connection with a reset instead of an orderly close.
  void Reset() {
    if (cfd_ < 0) return;
    linger l{1, 0};
    ::setsockopt(cfd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }

private:
  int lfd_ = -1, cfd_ = -1, port_ = 0;
};

// A socket that shows how many bytes its line buffer holds.
class TProbeSocket : public TWSocket {
public:
  using TWSocket::TWSocket;
  int Held() const { return FRcvdCnt; }
  int BufferSize() const { return FRcvBufSize; }
};

inline std::string Str(const AnsiString& s) { return s.str(); }

// A socat server on a port the system chooses.
struct Socat : PeerProcess {
  explicit Socat(const QStringList& args) : PeerProcess("socat", QStringList{"-d", "-d"} + args) {
    port = PortAfter("listening on");
  }
  int port = 0;
};

// count lines of random printable bytes, lengths 0 to maxLen, each ending with CR LF.
inline std::string RandomLines(size_t count, int maxLen, unsigned seed) {
  std::mt19937 rng(seed);
  std::string pool(1 << 16, ' ');
  for (auto& c : pool) c = static_cast<char>(' ' + rng() % 95);
  std::string out;
  out.reserve(count * (static_cast<size_t>(maxLen) / 2 + 3));
  for (size_t i = 0; i < count; ++i) {
    size_t len = rng() % static_cast<unsigned>(maxLen + 1);
    size_t at = rng() % (pool.size() - len);
    out.append(pool, at, len);
    out += "\r\n";
  }
  return out;
}

// Receives a stream of CR LF lines in line mode until the session closes, checking each line.
struct LineSink {
  size_t lines = 0;
  size_t bad = 0;  // lines without their end, or with more than one
  QCryptographicHash hash{QCryptographicHash::Sha256};
  bool closed = false;
  void Attach(TWSocket& s) {
    s.SetLineMode(true);
    s.OnDataAvailable = [this, &s](TObject*, WORD) {
      AnsiString l = s.ReceiveStr();
      const std::string& t = l.str();
      if (t.size() < 2 || t.compare(t.size() - 2, 2, "\r\n") != 0 || t.find("\r\n") != t.size() - 2) ++bad;
      hash.addData(QByteArrayView(t.data(), static_cast<qsizetype>(t.size())));
      ++lines;
    };
    s.OnSessionClosed = [this](TObject*, WORD) { closed = true; };
  }
  std::string Sha256() const { return hash.result().toHex().toStdString(); }
};

}  // namespace linetest

using namespace linetest;
