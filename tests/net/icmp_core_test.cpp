// Ping and route trace: on loopback, and through a small routed network of namespaces that the
// tests create (client, two routers, target), with raw and with ping sockets.
#include "net/NMICMP.h"
#include "NetTestUtil.h"
#include "tests/support/QtMessages.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <thread>
#include <unistd.h>

namespace {

// Records the components' events; a hop's times show as "t" (answered) or -1.
struct IcmpLog {
  Events ev;
  std::function<void()> onFirstTimeOut;
  void Attach(TNMICMP& c) {
    c.OnAbort = [this](TObject*) { ev.push_back("abort"); };
    c.OnInvalidHost = [this](TObject*) { ev.push_back("invalid"); };
    c.OnTimeOut = [this](TObject*) {
      ev.push_back("timeout");
      if (onFirstTimeOut) {
        auto f = std::move(onFirstTimeOut);
        onFirstTimeOut = nullptr;
        f();
      }
    };
    c.OnHostUnreachable = [this](TObject*, const AnsiString& h) { ev.push_back("unreachable " + h.str()); };
    c.OnStatus = [this](TObject*, int s, const AnsiString& h) {
      ev.push_back("status " + std::to_string(s) + " " + h.str());
    };
  }
  void Attach(TNMTraceRt& t) {
    Attach(static_cast<TNMICMP&>(t));
    t.OnTraceComplete = [this](TObject*) { ev.push_back("complete"); };
    t.OnHop = [this](TObject*, const AnsiString& h, int t1, int t2, int t3, int hop) {
      auto f = [](int v) { return v >= 0 ? std::string("t") : std::to_string(v); };
      ev.push_back("hop " + std::to_string(hop) + " " + h.str() + " " + f(t1) + " " + f(t2) + " " + f(t3));
    };
  }
  void Attach(TNMPing& p) {
    Attach(static_cast<TNMICMP&>(p));
    p.OnPing = [this](TObject*, const AnsiString& h, int size, int time) {
      ev.push_back("ping " + h.str() + " " + std::to_string(size) + (time >= 0 ? "" : " negative"));
    };
  }
};

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EICMPError& e) {
    return e.Message.str();
  }
  return "";
}

enum class Kind { Raw, Ping };

// Makes the echo library use a ping socket: raw ICMP sockets are refused as for an unprivileged process.
struct RefuseRawSockets {
  TIcmpSocketEntries saved = IcmpSocketEntries();
  explicit RefuseRawSockets(bool refusePing = false) {
    auto real = saved.socket;
    IcmpSocketEntries().socket = [real, refusePing](int d, int t, int p) {
      if ((t & 0xFF) == SOCK_RAW || refusePing) {
        errno = EPERM;
        return -1;
      }
      return real(d, t, p);
    };
  }
  ~RefuseRawSockets() { IcmpSocketEntries() = saved; }
};

const Events kLoopbackTrace = {"hop 1 127.0.0.1 t t t", "status 0 127.0.0.1", "complete"};

// Echoes need a raw or a ping socket; a process that may open neither sees the handle error
// (tested below) instead.
#define SKIP_WITHOUT_ECHO(component)                                                      \
  if ((component).IcmpHandle() == INVALID_ICMP_HANDLE)                                    \
  GTEST_SKIP() << "this process may open neither a raw nor a ping ICMP socket (not root, " \
                  "and outside net.ipv4.ping_group_range)"

// Traces 127.0.0.1 with a new component and returns its events.
Events TraceLoopback(TNMTraceRt& t) {
  IcmpLog log;
  log.Attach(t);
  t.Host = "127.0.0.1";
  t.TimeOut = 2000;
  t.Trace();
  return log.ev;
}

TEST(IcmpLoopback, TraceEndsAtTheFirstHop) {
  TNMTraceRt t(nullptr);
  SKIP_WITHOUT_ECHO(t);
  EXPECT_EQ(TraceLoopback(t), kLoopbackTrace);
}

TEST(IcmpLoopback, PingCountsAndSizes) {
  TNMPing p(nullptr);
  SKIP_WITHOUT_ECHO(p);
  IcmpLog log;
  log.Attach(p);
  p.Host = "127.0.0.1";
  p.Pings = 3;
  p.PacketSize = 100;
  p.Ping();
  Events want;
  for (int i = 0; i < 3; ++i) want.insert(want.end(), {"ping 127.0.0.1 100", "status 0 127.0.0.1"});
  EXPECT_EQ(log.ev, want);
  log.ev.clear();
  p.Pings = 0;
  p.Ping();
  EXPECT_TRUE(log.ev.empty());
}

TEST(IcmpLoopback, NewComponentsAreQuiet) {
  TNMTraceRt t(nullptr);
  TNMPing p(nullptr);
  IcmpLog log;
  log.Attach(t);
  log.Attach(p);
  EXPECT_EQ(t.TimeOut, 5000);
  EXPECT_EQ(t.PacketSize, 32);
  EXPECT_EQ(t.MaxHops(), 30);
  EXPECT_EQ(p.Pings, 4);
  t.SetMaxHops(1000);
  EXPECT_EQ(t.MaxHops(), 255);
  PumpFor(100);
  EXPECT_TRUE(log.ev.empty());
}

TEST(IcmpFallback, WithoutRawSocketsThePingSocketServesOrTheErrorIsClear) {
  RefuseRawSockets refuse;
  TNMTraceRt t(nullptr);
  if (IcmpHandleKind(t.IcmpHandle()) == TIcmpSocketKind::Ping) {
    EXPECT_EQ(TraceLoopback(t), kLoopbackTrace);
  } else {
    // This machine's ping-socket group range leaves this process out.
    EXPECT_EQ(t.IcmpHandle(), INVALID_ICMP_HANDLE);
    t.Host = "127.0.0.1";
    EXPECT_EQ(ErrorOf([&] { t.Trace(); }), "Error initializing ICMP Handle");
  }
}

TEST(IcmpFallback, NeitherSocketGivesTheHandleError) {
  RefuseRawSockets refuse(true);
  TNMTraceRt t(nullptr);
  TNMPing p(nullptr);
  IcmpLog log;
  log.Attach(t);
  t.Host = p.Host = "127.0.0.1";
  EXPECT_EQ(t.IcmpHandle(), INVALID_ICMP_HANDLE);
  EXPECT_EQ(ErrorOf([&] { t.Trace(); }), "Error initializing ICMP Handle");
  EXPECT_EQ(ErrorOf([&] { p.Ping(); }), "Error initializing ICMP Handle");
  EXPECT_TRUE(log.ev.empty());
}

TEST(IcmpLookup, NamesAreLookedUpAndFailuresReported) {
  EntryGuard guard;
  WinsockEntries().gethostbyname = [](const std::string& name, THostEnt& out) {
    if (name == "loopback.example") {
      in_addr a{};
      a.s_addr = htonl(INADDR_LOOPBACK);
      out.h_name = name;
      out.h_addr_list = {a};
      return 0;
    }
    return static_cast<int>(WSAHOST_NOT_FOUND);
  };
  TNMTraceRt t(nullptr);
  SKIP_WITHOUT_ECHO(t);
  IcmpLog log;
  log.Attach(t);
  t.Host = "loopback.example";
  t.Trace();
  EXPECT_EQ(log.ev, kLoopbackTrace);

  log.ev.clear();
  t.Host = "nowhere.example";
  EXPECT_EQ(ErrorOf([&] { t.Trace(); }), "Host lookup failed");
  EXPECT_EQ(log.ev, Events{"invalid"});
}

TEST(IcmpLookup, SlowLookupTimesOut) {
  EntryGuard guard;
  WinsockEntries().gethostbyname = [](const std::string&, THostEnt&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return static_cast<int>(WSAHOST_NOT_FOUND);
  };
  TNMPing p(nullptr);
  IcmpLog log;
  log.Attach(p);
  p.Host = "slow.example";
  p.TimeOut = 200;
  EXPECT_EQ(ErrorOf([&] { p.Ping(); }), "Operation aborted");
  EXPECT_EQ(log.ev, (Events{"status -1 Local Abort", "abort", "timeout"}));
  PumpFor(1500);  // the look-up's late answer changes nothing
  EXPECT_EQ(log.ev.size(), 3u);
}

// A time-out of 0 sets no time limit on a look-up: a slow one is waited for and gives the address.
TEST(IcmpLookup, TimeOutZeroWaitsForTheLookup) {
  EntryGuard guard;
  WinsockEntries().gethostbyname = [](const std::string& name, THostEnt& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    out.h_name = name;
    out.h_addr_list = {a};
    return 0;
  };
  TNMPing p(nullptr);
  TNMTraceRt t(nullptr);
  IcmpLog log;
  log.Attach(p);
  log.Attach(t);
  for (TNMICMP* c : {static_cast<TNMICMP*>(&p), static_cast<TNMICMP*>(&t)}) {
    c->Host = "slow.example";
    c->TimeOut = 0;
    uint32_t a = 0;
    EXPECT_EQ(ErrorOf([&] { a = c->ResolveAddresses(); }), "");
    EXPECT_EQ(a, htonl(INADDR_LOOPBACK));
  }
  EXPECT_EQ(log.ev, Events{});
}

// A ping used on another thread than the one that made it, or made and used on a thread the program
// started itself: the look-up's time limit is kept there, and nothing is printed. Before, the time
// limit stayed with the component's first thread ("Timers cannot be started from another thread",
// and no limit at all), and the look-up's answer went to that thread's window, so the call waited
// for as long as the look-up took, or for ever while that thread was busy.
TEST(IcmpLookup, SlowLookupTimesOutOnAnyThread) {
  EntryGuard guard;
  WinsockEntries().gethostbyname = [](const std::string&, THostEnt&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return static_cast<int>(WSAHOST_NOT_FOUND);
  };
  for (bool madeThere : {false, true}) {
    SCOPED_TRACE(madeThere ? "made and used on a plain thread" : "made here, used on a plain thread");
    QtMessageCount printed;
    std::unique_ptr<TNMPing> here;
    if (!madeThere) here = std::make_unique<TNMPing>(nullptr);
    IcmpLog log;
    std::string error;
    std::atomic<bool> done = false;
    std::thread user([&] {
      std::unique_ptr<TNMPing> own;
      if (madeThere) own = std::make_unique<TNMPing>(nullptr);
      TNMPing& p = madeThere ? *own : *here;
      log.Attach(p);
      p.Host = "slow.example";
      p.TimeOut = 200;
      error = ErrorOf([&] { p.Ping(); });
      done = true;
    });
    // This thread stays busy (it pumps nothing) for as long as the call may take.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = done;
    if (!ended) PumpUntil([&] { return done.load(); }, 10000);
    user.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(error, "Operation aborted");
    EXPECT_EQ(log.ev, (Events{"status -1 Local Abort", "abort", "timeout"}));
    here.reset();
    PumpFor(100);
    EXPECT_EQ(printed.Seen(), 0) << printed.First();
  }
}

// A Ping or Trace started from a handler while another one still waits for its host-name look-up
// takes the component over: the older call ends without events or errors of its own, whatever
// its look-up comes to, and neither its look-up's result nor its look-up's time limit is left
// behind (the limit running out would abort the newer call, or an idle component, with
// "Local Abort").
TEST(IcmpLookup, ACallStartedWhileALookupWaitsTakesOver) {
  EntryGuard guard;
  WinsockEntries().gethostbyname = [](const std::string& name, THostEnt& out) {
    std::this_thread::sleep_for(std::chrono::milliseconds(name == "slow.example" ? 600 : 50));
    if (name != "loopback.example") return static_cast<int>(WSAHOST_NOT_FOUND);
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    out.h_name = name;
    out.h_addr_list = {a};
    return 0;
  };
  // The newer call's target: an address (no look-up of its own) or a name (a look-up of its own).
  for (const char* newer : {"127.0.0.1", "loopback.example"}) {
    SCOPED_TRACE(newer);
    TNMTraceRt t(nullptr);
    SKIP_WITHOUT_ECHO(t);
    IcmpLog log;
    log.Attach(t);
    t.Host = "slow.example";
    t.TimeOut = 500;  // runs out during the pump below, counted from the older call's start
    bool newerDone = false;
    QTimer::singleShot(100, [&] {
      t.Host = newer;
      t.Trace();
      newerDone = true;
    });
    EXPECT_EQ(ErrorOf([&] { t.Trace(); }), "");
    EXPECT_TRUE(newerDone);
    PumpFor(700);  // the older look-up's late answer changes nothing
    EXPECT_EQ(log.ev, kLoopbackTrace);
  }
}

// The echo library's sends replaced for a scope: Result(len) is what each send returns (after setting errno).
struct ReplaceSends {
  TIcmpSocketEntries saved = IcmpSocketEntries();
  explicit ReplaceSends(std::function<ssize_t(size_t)> Result) {
    IcmpSocketEntries().sendto = [Result](int, const void*, size_t len, int, const sockaddr*, socklen_t) {
      return Result(len);
    };
  }
  ~ReplaceSends() { IcmpSocketEntries() = saved; }
};
// Echoes that go nowhere: each waits for its whole time-out.
ssize_t Swallowed(size_t len) { return static_cast<ssize_t>(len); }

// A component freed by another handler while one of its echoes waits (its window closed
// meanwhile, say) is not touched afterwards: the call returns at once, and the memory the component
// had is not written to (a block of the size of its reply buffer, taken as soon as the component is
// gone, keeps its bytes).
TEST(IcmpLifetime, FreedWhileAnEchoWaits) {
  ReplaceSends swallow(Swallowed);
  for (bool trace : {false, true}) {
    SCOPED_TRACE(trace ? "trace" : "ping");
    TNMICMP* c = trace ? static_cast<TNMICMP*>(new TNMTraceRt(nullptr)) : new TNMPing(nullptr);
    if (c->IcmpHandle() == INVALID_ICMP_HANDLE) {
      delete c;
      GTEST_SKIP() << "this process may open neither a raw nor a ping ICMP socket";
    }
    c->Host = "127.0.0.1";
    c->TimeOut = 3000;
    std::vector<uint8_t> canary;
    QTimer::singleShot(200, [&] {
      delete c;
      canary.assign(32 + 44 + sizeof(TIcmpEchoReply), 0xAA);  // the size of the reply buffer
    });
    QElapsedTimer t;
    t.start();
    if (trace)
      static_cast<TNMTraceRt*>(c)->Trace();
    else
      static_cast<TNMPing*>(c)->Ping();
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(std::count(canary.begin(), canary.end(), 0xAA), static_cast<long>(canary.size()));
  }
}

// A handler that frees the component from one of its own events ends the call there: nothing of
// the freed component is read or written, and no further event comes.
TEST(IcmpLifetime, FreedFromItsOwnEvent) {
  struct Case {
    const char* event;
    bool trace;
    std::function<ssize_t(size_t)> sends;  // null: real echoes to 127.0.0.1
  };
  auto unreachable = [](size_t) -> ssize_t {
    errno = EHOSTUNREACH;
    return -1;
  };
  const Case cases[] = {
      {"complete", true, nullptr},       {"hop", true, nullptr},          {"status", true, nullptr},
      {"unreachable", true, unreachable}, {"timeout", true, Swallowed},    {"ping", false, nullptr},
      {"unreachable", false, unreachable}, {"timeout", false, Swallowed},  {"abort", false, nullptr},
      {"abort status", true, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.event) + (k.trace ? " (trace)" : " (ping)"));
    std::unique_ptr<ReplaceSends> sends;
    if (k.sends) sends = std::make_unique<ReplaceSends>(k.sends);
    TNMICMP* c = k.trace ? static_cast<TNMICMP*>(new TNMTraceRt(nullptr)) : new TNMPing(nullptr);
    if (c->IcmpHandle() == INVALID_ICMP_HANDLE) {
      delete c;
      GTEST_SKIP() << "this process may open neither a raw nor a ping ICMP socket";
    }
    Events ev;
    // Frees the component when the event named by the case comes; nothing of the handler is
    // touched after that (it was the component's own).
    auto freeOn = [&ev, &c, &k](const std::string& name) {
      ev.push_back(name);
      if (name == k.event) delete std::exchange(c, nullptr);
    };
    c->OnTimeOut = [freeOn](TObject*) { freeOn("timeout"); };
    c->OnAbort = [freeOn](TObject*) { freeOn("abort"); };
    c->OnHostUnreachable = [freeOn](TObject*, const AnsiString&) { freeOn("unreachable"); };
    c->OnStatus = [freeOn](TObject*, int s, const AnsiString&) { freeOn(s == -1 ? "abort status" : "status"); };
    c->Host = "127.0.0.1";
    c->TimeOut = 100;
    if (std::string(k.event).rfind("abort", 0) == 0) {
      c->Abort();
    } else if (k.trace) {
      auto* t = static_cast<TNMTraceRt*>(c);
      t->OnTraceComplete = [freeOn](TObject*) { freeOn("complete"); };
      t->OnHop = [freeOn](TObject*, const AnsiString&, int, int, int, int) { freeOn("hop"); };
      t->Trace();
    } else {
      auto* p = static_cast<TNMPing*>(c);
      p->OnPing = [freeOn](TObject*, const AnsiString&, int, int) { freeOn("ping"); };
      p->Ping();
    }
    EXPECT_EQ(c, nullptr);
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back(), k.event);
    delete c;
  }
}

// Runs the calling thread in another network namespace until destroyed.
class InNamespace {
public:
  explicit InNamespace(const std::string& name) {
    self_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = self_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) ::close(fd);
  }
  ~InNamespace() {
    if (ok_) ::setns(self_, CLONE_NEWNET);
    if (self_ >= 0) ::close(self_);
  }
  bool Ok() const { return ok_; }

private:
  int self_ = -1;
  bool ok_ = false;
};

class RoutedNet : public ::testing::TestWithParam<Kind> {
protected:
  void SetUp() override {
    static int serial = 0;
    // Names that do not come round again within a run: process ids do (every 32,768 processes on
    // a default system), and a removal still running for an earlier test with the same id must
    // not find this test's namespaces.
    static const std::string run = [] {
      char b[8];
      std::snprintf(b, sizeof b, "%06x", static_cast<unsigned>(std::random_device{}() & 0xFFFFFF));
      return std::string(b);
    }();
    tag_ = std::to_string(::getpid() % 100000) + "n" + std::to_string(serial++) + run;
    std::string out = Script({"up", tag_});
    if (out.find("OK") == std::string::npos) {
      up_ = false;
      if (::geteuid() != 0 || out.find("ermission") != std::string::npos || out.find("not permitted") != std::string::npos)
        GTEST_SKIP() << "network namespaces cannot be created on this machine (" << out
                     << "); the multi-hop trace tests need root or CAP_NET_ADMIN and CAP_SYS_ADMIN";
      GTEST_FAIL() << "could not build the test network: " << out;
    }
    if (GetParam() == Kind::Ping) refuse_ = std::make_unique<RefuseRawSockets>();
    ns_ = std::make_unique<InNamespace>("vv" + tag_ + "c");
    ASSERT_TRUE(ns_->Ok());
  }
  void TearDown() override {
    ns_.reset();
    refuse_.reset();
    // Waited for to the end: a removal cut short would leave namespaces behind for good.
    if (up_) Script({"down", tag_}, 180000);
  }
  std::string Script(std::initializer_list<std::string> list, int ms = 20000) {
    QStringList args;
    for (const std::string& a : list) args << QString::fromStdString(a);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(VV_TEST_FILE_DIR "/netns_route.sh", args);
    p.waitForFinished(ms);
    return p.readAll().toStdString();
  }
  std::string Ns(const char* which) const { return "vv" + tag_ + which; }
  // Traces host with a component made inside the client namespace (with the socket kind of the
  // test); prepare may adjust the component or the log first. Returns the events.
  Events TraceTo(const char* host, int timeOut,
                 const std::function<void(TNMTraceRt&, IcmpLog&)>& prepare = nullptr) {
    IcmpLog log;
    TNMTraceRt t(nullptr);
    log.Attach(t);
    EXPECT_EQ(IcmpHandleKind(t.IcmpHandle()), GetParam() == Kind::Raw ? TIcmpSocketKind::Raw : TIcmpSocketKind::Ping);
    t.Host = host;
    t.TimeOut = timeOut;
    if (prepare) prepare(t, log);
    t.Trace();
    timer_.stop();
    QObject::disconnect(&timer_, nullptr, nullptr, nullptr);
    return log.ev;
  }

  std::string tag_;
  bool up_ = true;
  QTimer timer_;  // a single-shot timer a test may point at the component; stopped when the trace ends
  std::unique_ptr<RefuseRawSockets> refuse_;
  std::unique_ptr<InNamespace> ns_;
};

const Events kHop1 = {"hop 1 198.18.1.1 t t t", "status 11013 198.18.1.1"};
const Events kHop2 = {"hop 2 198.18.2.2 t t t", "status 11013 198.18.2.2"};
const Events kHop3 = {"hop 3 198.18.3.2 t t t", "status 0 198.18.3.2", "complete"};

Events Join(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST_P(RoutedNet, ThreeHopsThenComplete) {
  EXPECT_EQ(TraceTo("198.18.3.2", 2000), Join({kHop1, kHop2, kHop3}));
}

TEST_P(RoutedNet, SilentHopTimesOutAndTheTraceGoesOn) {
  Script({"silent", tag_});
  EXPECT_EQ(TraceTo("198.18.3.2", 500),
            Join({kHop1, {"timeout", "timeout", "timeout", "hop 2 0.0.0.0 -1 -1 -1", "status 11010 0.0.0.0"}, kHop3}));
}

TEST_P(RoutedNet, UnreachableRouteStops) {
  EXPECT_EQ(TraceTo("198.19.9.9", 2000), (Events{"unreachable 198.18.1.1", "status 11003 198.18.1.1"}));
}

TEST_P(RoutedNet, AbortMidTrace) {
  Script({"silent", tag_});
  Events ev = TraceTo("198.18.3.2", 500, [](TNMTraceRt& t, IcmpLog& log) {
    log.onFirstTimeOut = [&t] { t.Abort(); };
  });
  EXPECT_EQ(ev, Join({kHop1, {"timeout", "status -1 Local Abort", "abort"}}));
}

TEST_P(RoutedNet, MessagesFlowWhileAnEchoWaits) {
  Script({"silent", tag_});
  // A timer that runs during hop 2's first wait: the window stays responsive and the abort ends
  // the trace after that echo.
  Events ev = TraceTo("198.18.3.2", 500, [this](TNMTraceRt& t, IcmpLog&) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [&t] { t.Abort(); });
    timer_.start(150);
  });
  EXPECT_EQ(ev, Join({kHop1, {"status -1 Local Abort", "abort"}}));
}

// A trace started from a handler while an aborted one still waits for its echo (the window's
// button pressed twice) takes the component over: the older trace ends there, and gives no hop
// or completion of its own afterwards.
TEST_P(RoutedNet, ATraceStartedInsideAnAbortedOneTakesOver) {
  Script({"silent", tag_});
  Events ev = TraceTo("198.18.3.2", 500, [this](TNMTraceRt& t, IcmpLog& log) {
    log.onFirstTimeOut = [this, &t] {
      t.Abort();
      timer_.setSingleShot(true);
      QObject::connect(&timer_, &QTimer::timeout, [&t] {
        t.Host = "127.0.0.1";
        t.Trace();
      });
      timer_.start(50);
    };
  });
  EXPECT_EQ(ev, Join({kHop1, {"timeout", "status -1 Local Abort", "abort"}, kLoopbackTrace}));
}

TEST_P(RoutedNet, MaxHopsBoundsTheRounds) {
  Events ev = TraceTo("198.18.3.2", 2000, [](TNMTraceRt& t, IcmpLog&) { t.SetMaxHops(1); });
  EXPECT_EQ(ev, Join({kHop1, kHop2}));  // hops 1 to MaxHops + 1
}

// The first line the peer writes, given up to 30 s (Python starts slowly on a loaded machine).
std::string ReadyLine(QProcess& peer) {
  QElapsedTimer t;
  t.start();
  if (!peer.waitForStarted(30000)) return {};
  while (!peer.canReadLine() && t.elapsed() < 30000 && peer.state() != QProcess::NotRunning)
    peer.waitForReadyRead(static_cast<int>(std::max<qint64>(1, 30000 - t.elapsed())));
  return peer.readLine().trimmed().toStdString();
}

TEST_P(RoutedNet, LateAndForeignRepliesAreNotTaken) {
  Script({"quiet", tag_});
  QProcess peer;
  peer.start("ip", {"netns", "exec", QString::fromStdString(Ns("t")), "python3", VV_TEST_FILE_DIR "/icmp_peer.py", "400"});
  ASSERT_EQ(ReadyLine(peer), "READY");
  HICMP h = IcmpCreateFile();
  ASSERT_NE(h, INVALID_ICMP_HANDLE);
  uint32_t dest = inet_addr("198.18.3.2");
  std::vector<uint8_t> reply(sizeof(TIcmpEchoReply) + 64 + 44);
  char data[16] = "0123456789abcde";
  TIpOptionInformation opt;
  opt.Ttl = 64;
  auto rec = [&] { return *reinterpret_cast<TIcmpEchoReply*>(reply.data()); };
  // The first echo gives up before its answer comes; the decoys sent at once are not taken.
  EXPECT_EQ(IcmpSendEcho(h, dest, data, 16, &opt, reply.data(), static_cast<DWORD>(reply.size()), 150), 0u);
  EXPECT_EQ(rec().Status, IP_REQ_TIMED_OUT);
  EXPECT_EQ(rec().Address, 0u);
  // The second gets its own answer, not the first one's, which arrives 250 ms into it.
  EXPECT_EQ(IcmpSendEcho(h, dest, data, 16, &opt, reply.data(), static_cast<DWORD>(reply.size()), 3000), 1u);
  EXPECT_EQ(rec().Status, IP_SUCCESS);
  EXPECT_EQ(rec().Address, dest);
  EXPECT_GE(rec().RoundTripTime, 370u);
  EXPECT_EQ(rec().DataSize, 16);
  EXPECT_EQ(std::memcmp(rec().Data, data, 16), 0);
  IcmpCloseHandle(h);
  peer.kill();
  peer.waitForFinished(3000);
}

TEST_P(RoutedNet, FloodOfForeignRepliesKeepsTheTimeLimit) {
  Script({"quiet", tag_});
  QProcess peer;
  peer.start("ip", {"netns", "exec", QString::fromStdString(Ns("t")), "python3", VV_TEST_FILE_DIR "/icmp_peer.py",
                    "10000", "100000"});
  ASSERT_EQ(ReadyLine(peer), "READY");
  HICMP h = IcmpCreateFile();
  ASSERT_NE(h, INVALID_ICMP_HANDLE);
  std::vector<uint8_t> reply(sizeof(TIcmpEchoReply) + 64 + 44);
  char data[8] = "flood";
  TIpOptionInformation opt;
  opt.Ttl = 64;
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(50);
  QElapsedTimer t;
  t.start();
  EXPECT_EQ(IcmpSendEcho(h, inet_addr("198.18.3.2"), data, 8, &opt, reply.data(), static_cast<DWORD>(reply.size()), 700),
            0u);
  qint64 took = t.elapsed();
  EXPECT_EQ(reinterpret_cast<TIcmpEchoReply*>(reply.data())->Status, IP_REQ_TIMED_OUT);
  EXPECT_GE(took, 690);
  EXPECT_LT(took, 1500);
  EXPECT_GE(ticks, 5);  // the messages kept flowing under the flood
  IcmpCloseHandle(h);
  peer.kill();
  peer.waitForFinished(3000);
}

INSTANTIATE_TEST_SUITE_P(Sockets, RoutedNet, ::testing::Values(Kind::Raw, Kind::Ping),
                         [](const ::testing::TestParamInfo<Kind>& i) {
                           return std::string(i.param == Kind::Raw ? "Raw" : "Ping");
                         });

}  // namespace

