// The blocking FTP and SMTP clients on threads the program starts itself (std::thread, not QThread):
// several sessions at once against the real local servers, byte for byte, with nothing printed, and
// a refused connection reported at once rather than at the time-out.
#include "netclients/FtpCli.h"

#include "FtpPeers.h"
#include "QtMessages.h"
#include "SmtpTestUtil.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

namespace {

// Number of worker threads each test starts; it also sizes the per-thread arrays, so every index
// below it has its own Worker or Result.
constexpr int kThreads = 3;

// Byte i is the top eight bits of (i + seed) times a fixed factor, wrapped at 32 bits. The same
// size and seed always give the same bytes, and each thread's own size and seed give it a file of
// its own.
std::string Content(unsigned n, unsigned seed) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(((i + seed) * 2654435761u) >> 24);
  return s;
}

// What one worker thread saw: the steps that failed and the threads its events ran on.
struct Worker {
  std::string tag;
  // Written by the worker thread itself before its client exists; Check compares every event
  // thread against it.
  uintptr_t id = 0;
  std::vector<std::string> failures;
  // Distinct ids of the threads the OnDisplay handler ran on; Check wants exactly one, the
  // worker's own.
  std::set<uintptr_t> eventThreads;
  // Keeps only failures, as "step: error", so an empty list means every step succeeded.
  void Step(const char* what, bool ok, const AnsiString& error) {
    if (!ok) failures.push_back(std::string(what) + ": " + error.str());
  }
  // Runs on the main thread after join; the last check proves the worker was not the main thread,
  // so the events came from a thread the test started.
  void Check() const {
    SCOPED_TRACE("thread " + tag);
    EXPECT_TRUE(failures.empty()) << (failures.empty() ? "" : failures[0]);
    ASSERT_EQ(eventThreads.size(), 1u);
    EXPECT_EQ(*eventThreads.begin(), id);
    EXPECT_NE(id, GetCurrentThreadId());
  }
};

TEST(ClientsOnPlainThreads, BlockingFtpSessionsAtOnce) {
  TempDir root, local;
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  QtMessageCount printed;
  Worker workers[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    Worker& w = workers[i];
    w.tag = std::to_string(i);
    // Written before any thread starts, so the workers only read the local directory; sizes
    // 400000, 400001 and 400002 keep the files apart.
    local.write("up" + w.tag, Content(400000 + i, i));
    threads.emplace_back([&w, &srv, &local] {
      w.id = GetCurrentThreadId();
      // Built on the worker thread, so its events are expected on that thread.
      TFtpClient ftp(nullptr);
      PointAtTestServer(ftp, srv.port, 20, true);
      // Each handler inserts into its own worker's set, so no two threads touch the same
      // container.
      ftp.OnDisplay = [&w](TObject*, const AnsiString&) { w.eventThreads.insert(GetCurrentThreadId()); };
      w.Step("Connect", ftp.Connect(), ftp.ErrorMessage());
      w.Step("TypeBinary", ftp.TypeBinary(), ftp.ErrorMessage());
      ftp.HostFileName = ("up" + w.tag).c_str();
      ftp.SetLocalFileName(local.file("up" + w.tag).c_str());
      w.Step("Put", ftp.Put(), ftp.ErrorMessage());
      // Switching the local name before Get makes the download land in "downN" instead of over the
      // uploaded source.
      ftp.SetLocalFileName(local.file("down" + w.tag).c_str());
      w.Step("Get", ftp.Get(), ftp.ErrorMessage());
      w.Step("Quit", ftp.Quit(), ftp.ErrorMessage());
    });
  }
  // Joining before any Worker is read makes the workers' writes visible to the checks below.
  for (auto& t : threads) t.join();
  for (Worker& w : workers) {
    w.Check();
    const std::string want = local.read("up" + w.tag);
    EXPECT_TRUE(SameBytes(root.read("up" + w.tag), want)) << w.tag;
    EXPECT_TRUE(SameBytes(local.read("down" + w.tag), want)) << w.tag;
  }
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// One client is made on this thread and handed over (ThreadDetach here, ThreadAttach there); the
// others are made on their own threads.
TEST(ClientsOnPlainThreads, BlockingSmtpSessionsAtOnce) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir files;
  QtMessageCount printed;
  Worker workers[kThreads];
  // Keyed by sender address, because the peer may hand the messages back in any order.
  std::map<std::string, std::string> attachmentSums;
  auto setUp = [&](TSyncSmtpCli& c, Worker& w) {
    c.Host = "127.0.0.1";
    c.Port = IntToStr(peer.port);
    c.SignOn = "client.test";
    c.Timeout = 20;
    c.MultiThreaded = true;
    c.FromName = ("sender" + w.tag + "@x.test").c_str();
    c.HdrFrom = c.FromName;
    c.HdrTo = "rcpt@x.test";
    c.RcptName()->Add("rcpt@x.test");
    c.MailMessage()->Add(("text of thread " + w.tag).c_str());
    // A line beginning with a dot; the check below wants it back exactly, without a doubled dot.
    c.MailMessage()->Add(".a line with a dot");
    TStringList f;
    f.Add(files.file("a" + w.tag + ".bin").c_str());
    c.SetEmailFiles(f);
    c.OnDisplay = [&w](TObject*, const AnsiString&) { w.eventThreads.insert(GetCurrentThreadId()); };
  };
  auto session = [](TSyncSmtpCli& c, Worker& w) {
    w.id = GetCurrentThreadId();
    w.Step("OpenSync", c.OpenSync(), c.ErrorMessage());
    w.Step("MailSync", c.MailSync(), c.ErrorMessage());
    w.Step("QuitSync", c.QuitSync(), c.ErrorMessage());
  };
  for (int i = 0; i < kThreads; ++i) {
    workers[i].tag = std::to_string(i);
    std::string bin = Content(150000 + i, 10 + i);
    files.write("a" + workers[i].tag + ".bin", bin);
    attachmentSums["sender" + workers[i].tag + "@x.test"] = Sha256(bin);
  }
  // Made and configured on the main thread, then detached; the first worker attaches it, runs the
  // session and detaches it again.
  TSyncSmtpCli handedOver(nullptr);
  setUp(handedOver, workers[0]);
  handedOver.ThreadDetach();
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    handedOver.ThreadAttach();
    session(handedOver, workers[0]);
    handedOver.ThreadDetach();
  });
  for (int i = 1; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      TSyncSmtpCli c(nullptr);
      setUp(c, workers[i]);
      session(c, workers[i]);
    });
  for (auto& t : threads) t.join();
  // Attached to the main thread again after join, before its destructor runs at the end of the
  // test.
  handedOver.ThreadAttach();
  for (Worker& w : workers) w.Check();
  std::set<std::string> senders;
  for (int i = 0; i < kThreads; ++i) {
    QJsonObject m = peer.Message();
    ASSERT_FALSE(m.isEmpty());
    std::string from = Str(m["from"]);
    senders.insert(from);
    QJsonArray parts = m["parts"].toArray();
    ASSERT_EQ(parts.size(), 3) << from;
    std::string tag = from.substr(6, from.find('@') - 6);
    // rfind at position 0 returning 0 means the text begins with the two lines.
    EXPECT_EQ(Str(parts[1].toObject()["text"]).rfind("text of thread " + tag + "\r\n.a line with a dot\r\n", 0), 0u)
        << from;
    EXPECT_EQ(Str(parts[2].toObject()["sha256"]), attachmentSums[from]) << from;
  }
  // Three messages with three distinct senders means each thread's message arrived once.
  EXPECT_EQ(senders.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// A port nobody listens on answers a connect at once; so must the clients, on every thread.
TEST(ClientsOnPlainThreads, RefusedConnectionIsReportedAtOnce) {
  const int refused = FreeTcpPort();
  QtMessageCount printed;
  struct Result {
    bool ok = true;
    qint64 ms = 0;
    std::string error;
  };
  // One Result per thread and client kind, so no two threads write the same object; ok starts
  // true, so a connect must report its own failure.
  Result ftp[kThreads], smtp[kThreads];
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&r = ftp[i], refused] {
      TFtpClient c(nullptr);
      PointAtTestServer(c, refused, 30, true);
      QElapsedTimer t;
      t.start();
      r.ok = c.Connect();
      // The timer covers only the connect, whose failure must come well before the 30 s time-out.
      r.ms = t.elapsed();
      r.error = c.ErrorMessage().str();
    });
    threads.emplace_back([&r = smtp[i], refused] {
      TSyncSmtpCli c(nullptr);
      c.Host = "127.0.0.1";
      c.Port = IntToStr(refused);
      c.Timeout = 30;
      c.MultiThreaded = true;
      QElapsedTimer t;
      t.start();
      r.ok = c.OpenSync();
      r.ms = t.elapsed();
      r.error = c.ErrorMessage().str();
    });
  }
  for (auto& t : threads) t.join();
  for (const Result* set : {ftp, smtp})
    for (int i = 0; i < kThreads; ++i) {
      const Result& r = set[i];
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.error.find("refused"), std::string::npos) << r.error;
      // Well below the 30 s time-out, with room for a loaded machine.
      EXPECT_LT(r.ms, 5000) << r.error;
    }
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

}  // namespace
