// TDnsQuery against a real DNS server (dnsmasq with its own records, cross-checked with dig) and
// against a scripted server that answers in broken and hostile ways.
#include "net/DnsQuery.h"
#include "NetTestUtil.h"
#include "PeerProcess.h"
#include "tests/support/QtMessages.h"

#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Binds the socket to the port (0: one the system chooses) on 127.0.0.1; returns the port, 0 on failure.
int BindLoopback(int fd, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t l = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return ntohs(a.sin_port);
}

// A port free for both UDP and TCP on 127.0.0.1, chosen by the system.
int FreeDnsPort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    int port = BindLoopback(u, 0);
    int t = ::socket(AF_INET, SOCK_STREAM, 0);
    bool ok = port != 0 && BindLoopback(t, port) == port;
    ::close(t);
    ::close(u);
    if (ok) return port;
  }
  return 0;
}

constexpr int kManyHosts = 40;

// dnsmasq with records of its own and nothing else: no upstream servers, no hosts file.
class Dnsmasq {
public:
  Dnsmasq() {
    QFile hosts(dir_.filePath("many.hosts"));
    hosts.open(QIODevice::WriteOnly);
    for (int i = 1; i <= kManyHosts; ++i) hosts.write(QString("198.18.5.%1 many.test\n").arg(i).toUtf8());
    hosts.close();
    for (int attempt = 0; attempt < 5 && !port_; ++attempt) {
      int port = FreeDnsPort();
      p_.setProcessChannelMode(QProcess::MergedChannels);
      p_.start("dnsmasq", {"--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                           "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + QString::number(port),
                           "--pid-file=", "--user=root", "--local=/test/",
                           "--mx-host=mail.test,mx1.mail.test,10", "--mx-host=mail.test,mx2.mail.test,20",
                           "--host-record=mx1.mail.test,198.18.0.201", "--host-record=mx2.mail.test,198.18.0.202",
                           "--host-record=nomx.test,198.18.0.203", "--ptr-record=77.0.18.198.in-addr.arpa,named.test",
                           "--txt-record=txt.test,hello records", "--addn-hosts=" + dir_.filePath("many.hosts")});
      if (!p_.waitForStarted(5000)) break;
      if (PumpUntil([&] { return LoopbackAccepts(port) || p_.state() == QProcess::NotRunning; }, 5000) &&
          p_.state() == QProcess::Running)
        port_ = port;
      else
        p_.waitForFinished(1000);
    }
  }
  ~Dnsmasq() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }
  int Port() const { return port_; }
  std::string Output() { return p_.readAll().toStdString(); }

  // dig's short answers for a query against this server.
  std::vector<std::string> Dig(const QString& name, const QString& type, bool tcp = false) {
    QProcess d;
    QStringList args{"@127.0.0.1", "-p", QString::number(port_), name, type, "+short", "+tries=1", "+time=3"};
    if (tcp) args << "+tcp";
    d.start("dig", args);
    d.waitForFinished(10000);
    std::vector<std::string> lines;
    for (const QByteArray& l : d.readAllStandardOutput().split('\n'))
      if (!l.trimmed().isEmpty()) lines.push_back(l.trimmed().toStdString());
    return lines;
  }

private:
  QTemporaryDir dir_;
  QProcess p_;
  int port_ = 0;
};

struct Done {
  std::vector<int> errors;
  void Attach(TDnsQuery& q) {
    q.OnRequestDone = [this](TObject*, WORD e) { errors.push_back(e); };
  }
  // Waits for the first report, then a little longer to see that no second one follows.
  bool Wait(int ms = 8000) {
    bool got = PumpUntil([&] { return !errors.empty(); }, ms);
    PumpFor(100);
    return got;
  }
};

std::string Dotted(in_addr a) { return inet_ntoa(a); }

// Starts the scripted server of dns_peer.py; returns the port it answers on, 0 when it did not start.
int StartScripted(QProcess& peer, const char* transport, const char* mode) {
  peer.start("python3", {VV_TEST_FILE_DIR "/dns_peer.py", transport, mode});
  // Python can be slow to start on a loaded machine: a generous wait for its first line.
  if (!peer.waitForStarted(30000)) return 0;
  QElapsedTimer t;
  t.start();
  while (!peer.canReadLine() && t.elapsed() < 30000 && peer.state() != QProcess::NotRunning)
    peer.waitForReadyRead(static_cast<int>(std::max<qint64>(1, 30000 - t.elapsed())));
  QByteArray ready = peer.readLine().trimmed();
  return ready.startsWith("READY") ? ready.mid(6).toInt() : 0;
}

// Points q at the scripted server, its reports going to done.
void AskScripted(TDnsQuery& q, Done& done, int port, const char* transport, int timeOut) {
  done.Attach(q);
  q.TimeOut = timeOut;
  q.SetAddr("127.0.0.1");
  q.SetPort(IntToStr(port));
  q.SetProto(transport);
}

class DnsAgainstDnsmasq : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new Dnsmasq(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_->Port()) GTEST_FAIL() << "dnsmasq did not start: " << server_->Output();
    q_.SetAddr("127.0.0.1");
    q_.SetPort(IntToStr(server_->Port()));
    done_.Attach(q_);
  }
  static Dnsmasq* server_;
  TDnsQuery q_{nullptr};
  Done done_;
};
Dnsmasq* DnsAgainstDnsmasq::server_ = nullptr;

TEST_F(DnsAgainstDnsmasq, MailboxLookupMatchesDig) {
  for (const char* proto : {"udp", "tcp"}) {
    done_.errors.clear();
    q_.SetProto(proto);
    WORD id = q_.MXLookup("mail.test");
    ASSERT_TRUE(done_.Wait()) << proto;
    EXPECT_EQ(done_.errors, std::vector<int>{0}) << proto;
    EXPECT_EQ(q_.ReplyId(), id);
    EXPECT_EQ(q_.ReplyCode(), 0);
    EXPECT_EQ(q_.QuestionName(), "mail.test");
    EXPECT_EQ(q_.QuestionType(), 15);
    ASSERT_EQ(q_.AnswerCount(), 2) << proto;
    std::set<std::string> ours;
    for (int i = 0; i < q_.AnswerCount(); ++i) {
      int tag = q_.AnswerTag(i);
      ASSERT_GE(tag, 0);
      ours.insert(std::to_string(q_.MXPreference(tag)) + " " + q_.MXExchange(tag).str() + ".");
    }
    std::vector<std::string> dig = server_->Dig("mail.test", "MX");
    EXPECT_EQ(ours, std::set<std::string>(dig.begin(), dig.end())) << proto;
    EXPECT_EQ(ours, (std::set<std::string>{"10 mx1.mail.test.", "20 mx2.mail.test."}));
    // With answers the socket is closed after the reply.
    EXPECT_EQ(q_.WSocket()->State(), wsClosed);
  }
}

TEST_F(DnsAgainstDnsmasq, AddressPointerAndAnyType) {
  q_.ALookup("mx2.mail.test");
  ASSERT_TRUE(done_.Wait());
  ASSERT_EQ(q_.ARecordCount(), 1);
  EXPECT_EQ(Dotted(q_.Address(0)), "198.18.0.202");
  EXPECT_EQ(server_->Dig("mx2.mail.test", "A"), std::vector<std::string>{"198.18.0.202"});

  struct {
    const char* ip;
    const char* host;
  } ptrs[] = {{"198.18.0.201", "mx1.mail.test"}, {"198.18.0.77", "named.test"}};
  for (auto& p : ptrs) {
    done_.errors.clear();
    q_.PTRLookup(p.ip);
    ASSERT_TRUE(done_.Wait());
    EXPECT_EQ(q_.QuestionName(), ReverseIP(p.ip) + ".in-addr.arpa");
    ASSERT_EQ(q_.PTRRecordCount(), 1) << p.ip;
    EXPECT_EQ(q_.Hostname(0), p.host);
    EXPECT_EQ(server_->Dig("-x", p.ip), std::vector<std::string>{std::string(p.host) + "."});
  }

  done_.errors.clear();
  q_.QueryAny("txt.test", 16);
  ASSERT_TRUE(done_.Wait());
  ASSERT_EQ(q_.AnswerCount(), 1);
  EXPECT_EQ(q_.AnswerType(0), 16);
  EXPECT_EQ(q_.AnswerTag(0), -1);
  EXPECT_EQ(q_.AnswerName(0), "txt.test");
}

TEST_F(DnsAgainstDnsmasq, NoSuchNameAndNoMailbox) {
  q_.ALookup("nothere.test");
  ASSERT_TRUE(done_.Wait());
  EXPECT_EQ(done_.errors, std::vector<int>{0});  // the reply's code is not an error of the query
  EXPECT_EQ(q_.ReplyCode(), 3);
  EXPECT_EQ(q_.AnswerCount(), 0);

  done_.errors.clear();
  q_.MXLookup("nomx.test");
  ASSERT_TRUE(done_.Wait());
  EXPECT_EQ(done_.errors, std::vector<int>{0});
  EXPECT_EQ(q_.ReplyCode(), 0);
  EXPECT_EQ(q_.AnswerCount(), 0);
  EXPECT_TRUE(server_->Dig("nomx.test", "MX").empty());
  // Without answers the socket stays open until the next query.
  EXPECT_EQ(q_.WSocket()->State(), wsConnected);
}

TEST_F(DnsAgainstDnsmasq, TruncatedOverUdpWholeOverTcp) {
  q_.ALookup("many.test");
  ASSERT_TRUE(done_.Wait());
  EXPECT_TRUE(q_.ReplyTruncated());
  EXPECT_LT(q_.AnswerCount(), kManyHosts);
  EXPECT_LE(q_.ResponseLen(), 512);

  done_.errors.clear();
  q_.SetProto("tcp");
  q_.ALookup("many.test");
  ASSERT_TRUE(done_.Wait());
  EXPECT_EQ(done_.errors, std::vector<int>{0});
  EXPECT_FALSE(q_.ReplyTruncated());
  ASSERT_EQ(q_.AnswerCount(), kManyHosts);
  EXPECT_GT(q_.ResponseLen(), 512);
  std::set<std::string> ours;
  for (int i = 0; i < q_.ARecordCount(); ++i) ours.insert(Dotted(q_.Address(i)));
  std::vector<std::string> dig = server_->Dig("many.test", "A", true);
  EXPECT_EQ(ours.size(), static_cast<size_t>(kManyHosts));
  EXPECT_EQ(ours, std::set<std::string>(dig.begin(), dig.end()));
}

TEST_F(DnsAgainstDnsmasq, BadNamesAreRefusedBeforeSending) {
  std::string longName;
  for (int i = 0; i < 5; ++i) longName += std::string(50, 'a') + ".";
  longName += "test";  // 259 characters
  for (const std::string& name : {std::string(64, 'x') + ".test", longName, std::string("a..test")}) {
    done_.errors.clear();
    q_.MXLookup(name);
    EXPECT_EQ(done_.errors, std::vector<int>{10022}) << name;  // reported at once
    PumpFor(50);
    EXPECT_EQ(done_.errors.size(), 1u);
  }
  // The component still works afterwards.
  done_.errors.clear();
  q_.MXLookup("mail.test");
  ASSERT_TRUE(done_.Wait());
  EXPECT_EQ(q_.AnswerCount(), 2);
}

// Against the scripted server.
struct ScriptedCase {
  const char* transport;
  const char* mode;
  int error;
  int answers;     // -1: not checked
  int mxRecords;   // -1: not checked
  bool truncated = false;  // the reply says the server cut it short
};

class DnsAgainstScriptedServer : public ::testing::TestWithParam<ScriptedCase> {};

TEST_P(DnsAgainstScriptedServer, DecodesOnlyWhatWasSent) {
  const ScriptedCase& c = GetParam();
  QProcess peer;
  int port = StartScripted(peer, c.transport, c.mode);
  ASSERT_GT(port, 0) << c.mode;

  TDnsQuery q(nullptr);
  Done done;
  AskScripted(q, done, port, c.transport, 1500);
  double cpu0 = CpuSeconds();
  q.MXLookup("example.test");
  ASSERT_TRUE(done.Wait(8000)) << c.mode;
  PumpFor(300);
  EXPECT_EQ(done.errors, std::vector<int>{c.error}) << c.mode;
  if (c.answers >= 0) {
    EXPECT_EQ(q.AnswerCount(), c.answers) << c.mode;
  }
  if (c.mxRecords >= 0) {
    EXPECT_EQ(q.MXRecordCount(), c.mxRecords) << c.mode;
  }
  for (int i = 0; i < q.MXRecordCount(); ++i) {
    EXPECT_EQ(q.MXExchange(i), "mx.example.test") << c.mode;
    EXPECT_EQ(q.MXPreference(i), 10) << c.mode;
  }
  if (c.error == 0) {
    EXPECT_GE(q.ResponseLen(), 12);
    EXPECT_EQ(q.ReplyTruncated(), c.truncated) << c.mode;
  }
  // Waiting never spins.
  EXPECT_LT(CpuSeconds() - cpu0, 0.5) << c.mode;
  peer.kill();
  peer.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DnsAgainstScriptedServer,
    ::testing::Values(ScriptedCase{"udp", "ok", 0, 1, 1}, ScriptedCase{"udp", "short", 10060, -1, -1},
                      ScriptedCase{"udp", "question_past_end", 10060, -1, -1},
                      ScriptedCase{"udp", "pointer_loop", 0, 0, 0}, ScriptedCase{"udp", "pointer_chain_loop", 0, 0, 0},
                      ScriptedCase{"udp", "pointer_forward", 0, 0, 0}, ScriptedCase{"udp", "label_past_end", 0, 0, 0},
                      ScriptedCase{"udp", "rdlength_past_end", 0, 0, 0}, ScriptedCase{"udp", "wrong_id", 0, 1, 1},
                      ScriptedCase{"udp", "wrong_question", 0, 1, 1}, ScriptedCase{"udp", "wrong_port", 0, 1, 1},
                      ScriptedCase{"udp", "other_addr", 0, 1, 1},
                      ScriptedCase{"udp", "owner_255", 0, 1, 0}, ScriptedCase{"udp", "owner_257", 0, 0, 0},
                      ScriptedCase{"udp", "silent", 10060, -1, -1}, ScriptedCase{"udp", "many", 0, 50, 0},
                      ScriptedCase{"udp", "truncated", 0, 40, 0, true}, ScriptedCase{"tcp", "ok", 0, 1, 1},
                      ScriptedCase{"tcp", "wrong_id", 0, 1, 1}, ScriptedCase{"tcp", "many", 0, 50, 0},
                      ScriptedCase{"tcp", "length_too_large", 10060, -1, -1}, ScriptedCase{"tcp", "trickle", 0, 1, 1},
                      ScriptedCase{"tcp", "close_early", 10053, -1, -1}, ScriptedCase{"udp", "flood", 10060, -1, -1},
                      ScriptedCase{"tcp", "reset", 10054, -1, -1}, ScriptedCase{"tcp", "nxdomain_then_flood", 0, 0, 0}),
    [](const ::testing::TestParamInfo<ScriptedCase>& i) {
      return std::string(i.param.transport) + "_" + i.param.mode;
    });

TEST(DnsQueryFailures, RefusedTcpConnectionReportsAtOnce) {
  int port = FreeDnsPort();  // nothing listens there
  TDnsQuery q(nullptr);
  Done done;
  done.Attach(q);
  q.SetAddr("127.0.0.1");
  q.SetPort(IntToStr(port));
  q.SetProto("tcp");
  q.MXLookup("example.test");
  ASSERT_TRUE(done.Wait(3000));
  EXPECT_EQ(done.errors, std::vector<int>{10061});
}

// A server that floods the connection with forged replies (for 15 s) cannot hold the query past its
// time-out: the time-out is reported while the flood still goes on.
TEST(DnsQueryFailures, TcpFloodOfForgedRepliesKeepsTheTimeOut) {
  QProcess peer;
  int port = StartScripted(peer, "tcp", "forged_flood");
  ASSERT_GT(port, 0);
  TDnsQuery q(nullptr);
  Done done;
  AskScripted(q, done, port, "tcp", 1000);
  QElapsedTimer t;
  t.start();
  q.MXLookup("example.test");
  EXPECT_TRUE(PumpUntil([&] { return !done.errors.empty(); }, 8000)) << t.elapsed() << " ms";
  EXPECT_EQ(done.errors, std::vector<int>{10060});
  EXPECT_EQ(q.ResponseLen(), -1);
  peer.kill();
  peer.waitForFinished(3000);
}

// A handler that asks the next question from OnRequestDone (as one asks for the addresses after
// the mail exchangers) gets its answer, over either transport.
TEST(DnsQueryFailures, NextQueryFromTheDoneHandler) {
  for (const char* proto : {"udp", "tcp"}) {
    SCOPED_TRACE(proto);
    QProcess peer;
    int port = StartScripted(peer, proto, "ok");
    ASSERT_GT(port, 0);
    TDnsQuery q(nullptr);
    std::vector<int> errors;
    std::vector<int> mx;
    q.OnRequestDone = [&](TObject*, WORD e) {
      errors.push_back(e);
      mx.push_back(q.MXRecordCount());
      if (errors.size() < 3) q.MXLookup("example.test");
    };
    q.TimeOut = 3000;
    q.SetAddr("127.0.0.1");
    q.SetPort(IntToStr(port));
    q.SetProto(proto);
    q.MXLookup("example.test");
    EXPECT_TRUE(PumpUntil([&] { return errors.size() >= 3; }, 10000));
    PumpFor(300);
    EXPECT_EQ(errors, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(mx, (std::vector<int>{1, 1, 1}));
    peer.kill();
    peer.waitForFinished(3000);
  }
}

// A query whose socket is aborted under it (over either transport) ends at once with 10053, not
// with a time-out much later.
TEST(DnsQueryFailures, SocketAbortedMidQuery) {
  // Servers that keep the query waiting: one that never answers, one whose reply never ends.
  for (auto [proto, mode] : {std::pair{"udp", "silent"}, std::pair{"tcp", "length_too_large"}}) {
    SCOPED_TRACE(proto);
    QProcess peer;
    int port = StartScripted(peer, proto, mode);
    ASSERT_GT(port, 0);
    TDnsQuery q(nullptr);
    Done done;
    AskScripted(q, done, port, proto, 30000);
    q.MXLookup("example.test");
    PumpFor(200);
    ASSERT_TRUE(done.errors.empty());
    q.WSocket()->Abort();
    EXPECT_TRUE(done.Wait(5000));
    EXPECT_EQ(done.errors, std::vector<int>{10053});
    EXPECT_EQ(q.ResponseLen(), -1);
    peer.kill();
    peer.waitForFinished(3000);
  }
}

// The reply is matched to the question as it was sent, whatever bytes its name holds; the name
// read back from the reply is the escaped text of the same labels.
TEST(DnsQueryFailures, QuestionOfOddBytesIsMatched) {
  QProcess peer;
  int port = StartScripted(peer, "udp", "ok");
  ASSERT_GT(port, 0);
  TDnsQuery q(nullptr);
  Done done;
  AskScripted(q, done, port, "udp", 5000);
  q.MXLookup("a b\\c.Example.test");
  ASSERT_TRUE(done.Wait());
  EXPECT_EQ(done.errors, std::vector<int>{0});
  EXPECT_EQ(q.QuestionName(), "a\\032b\\\\c.Example.test");
  ASSERT_EQ(q.MXRecordCount(), 1);
  EXPECT_EQ(q.MXExchange(0), "mx.a\\032b\\\\c.Example.test");
  peer.kill();
  peer.waitForFinished(3000);
}

// A handler that frees the query from its report ends it there, whichever way the report comes:
// a reply over either transport, a time-out, a refused connection, or a name refused at once
// (reported from inside the lookup call, which then must not touch the freed query).
TEST(DnsQueryFailures, QueryFreedFromItsOwnEvent) {
  struct Case {
    const char* transport;
    const char* mode;  // the scripted server's; null: nothing listens
    const char* name;
    int error;
  };
  const Case cases[] = {{"udp", "ok", "example.test", 0},          {"tcp", "ok", "example.test", 0},
                        {"udp", "silent", "example.test", 10060},  {"tcp", nullptr, "example.test", 10061},
                        {"udp", "ok", "a..example.test", 10022}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + " " + (c.mode ? c.mode : "refused") + " " + c.name);
    QProcess peer;
    int port = c.mode ? StartScripted(peer, c.transport, c.mode) : FreeDnsPort();
    ASSERT_GT(port, 0);
    auto* q = new TDnsQuery(nullptr);
    std::vector<int> errors;
    q->OnRequestDone = [&](TObject*, WORD e) {
      errors.push_back(e);
      delete q;
    };
    q->TimeOut = 500;
    q->SetAddr("127.0.0.1");
    q->SetPort(IntToStr(port));
    q->SetProto(c.transport);
    q->MXLookup(c.name);
    EXPECT_TRUE(PumpUntil([&] { return !errors.empty(); }, 5000));
    PumpFor(100);
    EXPECT_EQ(errors, std::vector<int>{c.error});
    peer.kill();
    peer.waitForFinished(3000);
  }
}

// A UDP port on 127.0.0.1 that takes queries and never answers, for as long as it lives.
class SilentUdpPort {
public:
  SilentUdpPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    port_ = BindLoopback(fd_, 0);
  }
  ~SilentUdpPort() { ::close(fd_); }
  int Port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

// A query's time-out belongs to the thread of its socket: a query left waiting by a thread that has
// ended is freed elsewhere without a word from Qt, and one whose socket is handed to another thread
// times out there.
TEST(DnsQueryThreads, TimeOutGoesWithTheSocketsThread) {
  SilentUdpPort silent;
  ASSERT_GT(silent.Port(), 0);
  QtMessageCount printed;
  TDnsQuery* left = nullptr;
  std::thread maker([&] {
    left = new TDnsQuery(nullptr);
    left->TimeOut = 60000;
    left->SetAddr("127.0.0.1");
    left->SetPort(IntToStr(silent.Port()));
    left->ALookup("example.test");
  });
  maker.join();
  delete left;
  EXPECT_EQ(printed.Seen(), 0) << printed.First();

  TDnsQuery q(nullptr);
  std::vector<int> errors;
  std::vector<uintptr_t> threads;
  q.OnRequestDone = [&](TObject*, WORD e) {
    errors.push_back(e);
    threads.push_back(GetCurrentThreadId());
  };
  q.TimeOut = 300;
  q.SetAddr("127.0.0.1");
  q.SetPort(IntToStr(silent.Port()));
  q.ALookup("example.test");
  q.WSocket()->ThreadDetach();
  uintptr_t worker = 0;
  std::thread taker([&] {
    worker = GetCurrentThreadId();
    q.WSocket()->ThreadAttach();
    PumpUntil([&] { return !errors.empty(); }, 10000);
    q.WSocket()->ThreadDetach();
  });
  taker.join();
  q.WSocket()->ThreadAttach();
  PumpFor(100);
  EXPECT_EQ(errors, std::vector<int>{10060});
  EXPECT_EQ(threads, std::vector<uintptr_t>{worker});
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// An exception thrown by the OnRequestDone handler (it takes the socket's background-exception way)
// leaves the query as sound as before: its next query is answered, and a query freed on a worker
// thread that then ends takes its socket with it. Before, the query went on counting the handler as
// running: freeing it left the socket to a message of the worker's loop, which, that thread having
// ended, never came, so the socket was never freed.
TEST(DnsQueryThreads, ExceptionFromTheDoneHandlerLeavesNothingBehind) {
  QProcess peer;
  int port = StartScripted(peer, "udp", "ok");
  ASSERT_GT(port, 0);
  const int sockets = SafeWSocketGCount();
  std::vector<int> errors;
  std::thread worker([&] {
    auto* q = new TDnsQuery(nullptr);
    q->OnRequestDone = [&](TObject*, WORD e) {
      errors.push_back(e);
      if (errors.size() == 1) throw Exception("the handler failed");
    };
    q->TimeOut = 3000;
    q->SetAddr("127.0.0.1");
    q->SetPort(IntToStr(port));
    q->MXLookup("example.test");
    PumpUntil([&] { return !errors.empty(); }, 8000);
    PumpFor(100);
    q->MXLookup("example.test");
    PumpUntil([&] { return errors.size() > 1; }, 8000);
    delete q;
  });
  worker.join();
  PumpFor(100);
  EXPECT_EQ(errors, (std::vector<int>{0, 0}));
  EXPECT_EQ(SafeWSocketGCount(), sockets);
  peer.kill();
  peer.waitForFinished(3000);
}

}  // namespace
