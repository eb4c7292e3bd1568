// SMTP sending benchmark on loopback, every side sending to one minimal sink in a process of its own
// (it only reads, so the server is never the slow side, and its work is not counted as ours):
//  - a message with a 50 MB attachment, composed and sent by our client, beside curl --upload-file
//    and Python's smtplib sending the same message composed once beforehand, and curl composing a
//    message of the same text and attachment itself (-F, base64);
//  - 1,000 small messages over one connection: our client, smtplib (one SMTP object) and curl (one
//    run with 1,000 uploads, which keeps its connection).
// Alternating, three rounds or more (wall and processor time, medians). The sink counts connections,
// messages and each message's size, and every run is checked against those counts.
//   bench_smtp_send [rounds]
#include "bench/ReferenceRun.h"
#include "netclients/SmtpProt.h"
#include "platform/Messages.h"

#include <QCoreApplication>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the sink saw, in memory shared with the benchmark.
struct SinkCounts {
  std::atomic<int> connections{0};
  std::atomic<int> messages{0};
  std::atomic<long long> lastMessageBytes{0};
};

// A sink that speaks just enough SMTP: every command gets 250 (DATA 354, QUIT 221), message data is
// read in large blocks and scanned for its end only. One connection at a time.
class Sink {
public:
  // Listens on a free loopback port, then serves in a child process until Stop.
  Sink() {
    void* mem = mmap(nullptr, sizeof(SinkCounts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    counts = new (mem) SinkCounts;
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    ::listen(lfd, 4);
    pid_ = fork();
    if (pid_ == 0) {
      alarm(1800);  // never outlives a stuck benchmark by long
      while (true) {
        int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) _exit(0);
        ++counts->connections;
        Serve(fd);
        ::close(fd);
      }
    }
    ::close(lfd);
  }
  ~Sink() { Stop(); }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int port = 0;
  SinkCounts* counts = nullptr;

private:
  static void Say(int fd, const char* s) { (void)!::write(fd, s, std::strlen(s)); }
  void Serve(int fd) {
    Say(fd, "220 sink ESMTP\r\n");
    std::string buf;
    std::vector<char> chunk(1 << 20);
    bool data = false;
    long long messageBytes = 0;
    while (true) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n <= 0) return;
      buf.append(chunk.data(), static_cast<size_t>(n));
      while (true) {
        if (data) {
          size_t e = buf.find("\r\n.\r\n");
          if (e == std::string::npos) {
            if (buf.size() > 4) {
              messageBytes += static_cast<long long>(buf.size() - 4);
              buf.erase(0, buf.size() - 4);
            }
            break;
          }
          messageBytes += static_cast<long long>(e + 2);
          buf.erase(0, e + 5);
          data = false;
          counts->lastMessageBytes = messageBytes;
          ++counts->messages;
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
          // The data may begin with the end of an empty message.
          buf.insert(0, "\r\n");
          messageBytes = -2;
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
  pid_t pid_ = -1;
};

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

// The message our client sends, composed once to a file for the references.
bool Compose(int port, const std::string& attach, const char* text, const std::string& file) {
  TSyncSmtpCli c(nullptr);
  Setup(c, port);
  c.MailMessage()->Add(text);
  if (!attach.empty()) c.EmailFiles()->Add(attach.c_str());
  c.SendMode = smtpToStream;
  c.SendToFile(file.c_str());
  if (!c.WaitUntilReady()) {
    std::fprintf(stderr, "composing failed: %s\n", c.ErrorMessage().c_str());
    return false;
  }
  return true;
}

// Our client sends Count messages over one connection (connect and QUIT included).
bool OursSend(int port, const std::string& attach, const char* text, int count) {
  TSyncSmtpCli c(nullptr);
  Setup(c, port);
  c.MailMessage()->Add(text);
  if (!attach.empty()) c.EmailFiles()->Add(attach.c_str());
  if (!c.OpenSync()) return false;
  for (int i = 0; i < count; ++i)
    if (!c.MailSync()) {
      std::fprintf(stderr, "message %d failed: %s\n", i, c.ErrorMessage().c_str());
      return false;
    }
  return c.QuitSync();
}

}  // namespace

int main(int argc, char** argv) {
  Sink sink;  // (its process is made before anything else runs)
  SinkCounts& seen = *sink.counts;
  QCoreApplication app(argc, argv);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char tmpl[] = "/tmp/smtp-bench-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  std::string attach = dir + "/big.bin", composed = dir + "/composed.eml", small = dir + "/small.eml";
  std::string curlSmall = dir + "/small.curl";
  auto cleanUp = [&] { std::system(("rm -rf " + dir).c_str()); };
  {
    std::mt19937 rng(1);
    std::string data(50u << 20, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    FILE* f = std::fopen(attach.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  const char* bigText = "A 50 MB attachment follows.";
  const char* smallText = "A small message.";
  const int smallCount = 1000;
  if (!Compose(sink.port, attach, bigText, composed) || !Compose(sink.port, "", smallText, small)) {
    cleanUp();
    return 1;
  }
  {
    // One curl run uploading the small message smallCount times to the same server.
    FILE* f = std::fopen(curlSmall.c_str(), "w");
    for (int i = 0; i < smallCount; ++i)
      std::fprintf(f, "url = \"smtp://127.0.0.1:%d\"\nupload-file = \"%s\"\n", sink.port, small.c_str());
    std::fclose(f);
  }
  const std::string py = "python3 " VV_SOURCE_DIR "/bench/smtp_send_ref.py " + std::to_string(sink.port) + " ";
  const std::string curl = "curl -s --mail-from a@x.test --mail-rcpt b@x.test ";

  // Runs one side and checks what the sink saw: Count messages over one connection, and for a big
  // message, the size of the one our client sent first (the messages differ only in their dates and
  // boundaries, which have the same length), or for a message another tool composed, at least the
  // size of the attachment in base64.
  long long bigBytes = -1;
  enum { kSmall, kBig, kBigOther };
  int connections = seen.connections, messages = seen.messages;  // (the composing runs connect too)
  auto checked = [&](TRunCost c, int count, int kind) {
    int dc = seen.connections - connections, dm = seen.messages - messages;
    connections = seen.connections, messages = seen.messages;
    if (!c.ok()) return c;
    if (dc != 1 || dm != count) {
      std::fprintf(stderr, "the sink saw %d connections and %d messages, not 1 and %d\n", dc, dm, count);
      c.wall = -1;
    } else if (kind != kSmall) {
      if (bigBytes < 0 && kind == kBig) bigBytes = seen.lastMessageBytes;
      long long want = kind == kBig ? bigBytes : (50LL << 20) * 4 / 3;
      if (kind == kBig ? seen.lastMessageBytes != want : seen.lastMessageBytes < want) {
        std::fprintf(stderr, "the big message arrived with %lld bytes, not %lld\n",
                     static_cast<long long>(seen.lastMessageBytes), want);
        c.wall = -1;
      }
    }
    return c;
  };
  struct Side {
    const char* name;
    int kind;
    std::function<TRunCost()> run;
  };
  const std::string url = "--url smtp://127.0.0.1:" + std::to_string(sink.port) + " ";
  std::vector<Side> bigSides = {
      {"ours", kBig, [&] { return RunOurs([&] { return OursSend(sink.port, attach, bigText, 1); }); }},
      {"curl -T", kBig, [&] { return RunCommand(curl + url + "-T " + composed); }},
      {"smtplib", kBig, [&] { return RunCommand(py + composed + " 1"); }},
      {"curl -F", kBigOther, [&] {
         return RunCommand(curl + url + "-H 'From: a@x.test' -H 'To: b@x.test' -H 'Subject: bench' -F '=" +
                           std::string(bigText) + "' -F '=@" + attach + ";encoder=base64'");
       }},
  };
  std::vector<Side> smallSides = {
      {"ours", kSmall, [&] { return RunOurs([&] { return OursSend(sink.port, "", smallText, smallCount); }); }},
      {"curl", kSmall, [&] { return RunCommand(curl + "-K " + curlSmall); }},
      {"smtplib", kSmall, [&] { return RunCommand(py + small + " " + std::to_string(smallCount)); }},
  };
  std::printf("load before: %s\n", LoadAverage().c_str());
  TComparison bigCurl, bigPy, bigCurlF, smallCurl, smallPy;
  int rc = 0;
  for (int r = 0; r < rounds && rc == 0; ++r) {
    for (int part = 0; part < 2 && rc == 0; ++part) {
      auto& sides = part == 0 ? bigSides : smallSides;
      const int n = static_cast<int>(sides.size());
      std::vector<TRunCost> cost(sides.size());
      // Each round starts with another side.
      for (int k = 0; k < n; ++k) {
        int i = (r + k) % n;
        cost[i] = checked(sides[i].run(), part == 0 ? 1 : smallCount, sides[i].kind);
        if (!cost[i].ok()) {
          std::fprintf(stderr, "%s failed\n", sides[i].name);
          rc = 1;
          break;
        }
      }
      if (rc) break;
      auto& vsCurl = part == 0 ? bigCurl : smallCurl;
      auto& vsPy = part == 0 ? bigPy : smallPy;
      vsCurl.ours.push_back(cost[0]), vsCurl.ref.push_back(cost[1]);
      vsPy.ours.push_back(cost[0]), vsPy.ref.push_back(cost[2]);
      if (part == 0) bigCurlF.ours.push_back(cost[0]), bigCurlF.ref.push_back(cost[3]);
      std::printf("round %d, %s:", r + 1, part == 0 ? "50 MB attachment" : "1,000 small messages");
      for (int i = 0; i < n; ++i) std::printf(" %s %.3f s (CPU %.3f),", sides[i].name, cost[i].wall, cost[i].cpu);
      std::printf(" load %s\n", LoadAverage().c_str());
      std::fflush(stdout);
    }
  }
  sink.Stop();
  cleanUp();
  if (rc) return rc;
  // (No goal where only our side composes the message.)
  bigCurl.Print("50 MB attachment (ours composing and sending; curl the message composed beforehand)",
                "curl --upload-file", 0);
  bigPy.Print("50 MB attachment (ours composing and sending; smtplib the message composed beforehand)",
              "smtplib", 0);
  bigCurlF.Print("50 MB attachment (both composing and sending)", "curl -F", 1.0);
  smallCurl.Print("1,000 small messages over one connection", "curl", 1.0);
  smallPy.Print("1,000 small messages over one connection", "smtplib", 1.0);
  std::printf("load after: %s\n", LoadAverage().c_str());
  return 0;
}
