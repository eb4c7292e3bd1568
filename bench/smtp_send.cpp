// SMTP sending benchmark on loopback: a message with a 50 MB attachment composed and sent by the
// client, beside curl --upload-file of the same message pre-composed, both to one minimal sink that
// only reads (so the server is never the bottleneck); then 1,000 small messages over one session.
#include "BenchUtil.h"
#include "netclients/SmtpProt.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A sink that speaks just enough SMTP: every command gets 250 (DATA 354, QUIT 221), message data
// is read in large blocks and scanned for its end only.
class Sink {
public:
  Sink() {
    lfd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(lfd_, 4);
    th_ = std::thread([this] { Loop(); });
  }
  ~Sink() {
    stop_ = true;
    ::shutdown(lfd_, SHUT_RDWR);
    ::close(lfd_);
    th_.join();
  }
  int port = 0;
  std::atomic<long long> bytes{0};
  std::atomic<int> messages{0};

private:
  void Loop() {
    while (!stop_) {
      int fd = ::accept(lfd_, nullptr, nullptr);
      if (fd < 0) return;
      Serve(fd);
      ::close(fd);
    }
  }
  static void Say(int fd, const char* s) { (void)!::write(fd, s, std::strlen(s)); }
  void Serve(int fd) {
    Say(fd, "220 sink ESMTP\r\n");
    std::string buf;
    std::vector<char> chunk(1 << 20);
    bool data = false;
    while (true) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n <= 0) return;
      bytes += n;
      buf.append(chunk.data(), static_cast<size_t>(n));
      while (true) {
        if (data) {
          size_t e = buf.find("\r\n.\r\n");
          if (e == std::string::npos) {
            if (buf.size() > 4) buf.erase(0, buf.size() - 4);
            break;
          }
          buf.erase(0, e + 5);
          data = false;
          ++messages;
          Say(fd, "250 queued\r\n");
          continue;
        }
        size_t e = buf.find("\r\n");
        if (e == std::string::npos) break;
        std::string line = buf.substr(0, e);
        buf.erase(0, e + 2);
        for (auto& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (line.rfind("DATA", 0) == 0) {
          data = true;
          Say(fd, "354 go ahead\r\n");
        } else if (line.rfind("QUIT", 0) == 0) {
          Say(fd, "221 bye\r\n");
          return;
        } else if (line.rfind("EHLO", 0) == 0) {
          Say(fd, "250-sink\r\n250 8BITMIME\r\n");
        } else {
          Say(fd, "250 ok\r\n");
        }
      }
    }
  }
  int lfd_ = -1;
  std::thread th_;
  std::atomic<bool> stop_{false};
};

double Seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

void Setup(TSyncSmtpCli& c, int port) {
  c.Host = "127.0.0.1";
  c.Port = IntToStr(port);
  c.SignOn = "bench";
  c.Timeout = 120;
  c.FromName = "a@x.test";
  c.HdrFrom = "a@x.test";
  c.HdrTo = "b@x.test";
  c.HdrSubject = "bench";
  c.RcptName()->Clear();
  c.RcptName()->Add("b@x.test");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char tmpl[] = "/tmp/smtp-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string attach = dir + "/big.bin", composed = dir + "/composed.eml";
  {
    std::mt19937 rng(1);
    std::string data(50u << 20, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    FILE* f = std::fopen(attach.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  Sink sink;

  // The message as it is sent, composed once to a file for curl.
  {
    TSyncSmtpCli c(nullptr);
    Setup(c, sink.port);
    c.MailMessage()->Add("A 50 MB attachment follows.");
    c.EmailFiles()->Add(attach.c_str());
    c.SendMode = smtpToStream;
    c.SendToFile(composed.c_str());
    if (!c.WaitUntilReady()) {
      std::printf("composing failed: %s\n", c.ErrorMessage().c_str());
      return 1;
    }
  }

  const int rounds = 3;
  double ours = 1e9, theirs = 1e9;
  for (int r = 0; r < rounds; ++r) {
    TSyncSmtpCli c(nullptr);
    Setup(c, sink.port);
    c.MailMessage()->Add("A 50 MB attachment follows.");
    c.EmailFiles()->Add(attach.c_str());
    QElapsedTimer t;
    t.start();
    bool ok = c.OpenSync() && c.MailSync() && c.QuitSync();
    double s = Seconds(t);
    if (!ok) {
      std::printf("send failed: %s\n", c.ErrorMessage().c_str());
      return 1;
    }
    ours = std::min(ours, s);

    std::string cmd = "curl -s --url smtp://127.0.0.1:" + std::to_string(sink.port) +
                      " --mail-from a@x.test --mail-rcpt b@x.test --upload-file " + composed;
    t.restart();
    int rc = std::system(cmd.c_str());
    double cs = Seconds(t);
    if (rc != 0) {
      std::printf("curl failed (%d)\n", rc);
      return 1;
    }
    theirs = std::min(theirs, cs);
  }
  double mb = 50.0;
  std::printf("50 MB attachment, best of %d: client (composing + sending) %.3f s (%.1f MB/s of file data), "
              "curl --upload-file of the pre-composed message %.3f s; client speed = %.2fx curl\n",
              rounds, ours, mb / ours, theirs, theirs / ours);

  // 1,000 small messages over one session.
  {
    TSyncSmtpCli c(nullptr);
    Setup(c, sink.port);
    c.MailMessage()->Add("A small message.");
    if (!c.OpenSync()) return 1;
    const int n = 1000;
    int before = sink.messages;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i)
      if (!c.MailSync()) {
        std::printf("message %d failed: %s\n", i, c.ErrorMessage().c_str());
        return 1;
      }
    double s = Seconds(t);
    c.QuitSync();
    std::printf("1000 small messages over one session: %.3f s, %.0f messages/s (sink counted %d)\n", s, n / s,
                sink.messages - before);
  }
  std::remove(attach.c_str());
  std::remove(composed.c_str());
  ::rmdir(dir.c_str());
  return 0;
}
