// The blocking FTP client: every blocking call against pyftpdlib, whole sessions in a worker thread,
// time-outs against a stalled scripted server, and blocking calls refused inside the client's events.
#include "netclients/FtpCli.h"

#include "FtpPeers.h"
#include "Pump.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>

namespace {

using TCall = bool (TFtpClient::*)();

// A client for a server on this machine, with its errors and shown lines recorded.
struct Blocking {
  TFtpClient ftp{nullptr};
  std::vector<std::string> shown, errors;
  explicit Blocking(int port, int timeout = 20) {
    PointAtTestServer(ftp, port, timeout);
    ftp.OnDisplay = [this](TObject*, const AnsiString& m) {
      shown.push_back(m.str());
      if (getenv("FTP_TEST_TRACE")) fprintf(stderr, "%s\n", m.c_str());
    };
    ftp.OnError = [this](TObject*, const AnsiString& m) { errors.push_back(m.str()); };
  }
  bool Shown(const std::string& part) const {
    for (auto& s : shown)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
};

std::string Content(unsigned n, unsigned seed) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(((i + seed) * 2654435761u) >> 24);
  return s;
}

// A request that failed with the connection dropped leaves the client ready: the next requests
// run on a new connection.
void ExpectUsableOnANewConnection(TFtpClient& f) {
  EXPECT_EQ(f.State(), ftpReady);
  EXPECT_FALSE(f.Connected());
  EXPECT_TRUE(f.Connect()) << f.ErrorMessage().str();
  EXPECT_TRUE(f.Syst()) << f.ErrorMessage().str();
  EXPECT_TRUE(f.Quit());
}

struct CallCase {
  const char* name;
  TCall call;
  bool ok;  // the call's expected result
  std::function<void(TFtpClient&)> before;
  std::function<void(TFtpClient&)> check;
};

// Every blocking call of the client, in an order that makes a session of them: first the single
// commands on one control connection, then the sequences that log in and out by themselves.
TEST(BlockingFtpClient, EveryCallAgainstPyftpdlib) {
  TempDir root, local;
  const std::string file = Content(200000, 1);
  const std::string half = file.substr(0, 80000);
  root.write("f.bin", file);
  root.write("part.bin", half);
  local.write("up.bin", file);
  local.write("partial.bin", half);
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  Blocking c(srv.port);
  TFtpClient& f = c.ftp;
  auto host = [](const char* h) { return [h](TFtpClient& x) { x.HostFileName = h; }; };
  auto hostLocal = [&](const char* h, const char* l) {
    return [h, l, &local](TFtpClient& x) {
      x.HostFileName = h;
      x.SetLocalFileName(local.file(l).c_str());
    };
  };
  auto replyStarts = [](const char* code) {
    return [code](TFtpClient& x) { EXPECT_EQ(x.ErrorMessage().SubString(1, 3), code) << x.ErrorMessage().str(); };
  };
  auto errorHas = [](const char* text) {
    return [text](TFtpClient& x) { EXPECT_NE(x.ErrorMessage().Pos(text), 0) << x.ErrorMessage().str(); };
  };
  auto sameRemote = [&](const char* name, const std::string& want) {
    return [&root, name, want](TFtpClient&) { EXPECT_TRUE(SameBytes(root.read(name), want)) << name; };
  };
  auto sameLocal = [&](const char* name, const std::string& want) {
    return [&local, name, want](TFtpClient&) { EXPECT_TRUE(SameBytes(local.read(name), want)) << name; };
  };
  auto localHas = [&](const char* name, const char* text) {
    return [&local, name, text](TFtpClient&) { EXPECT_NE(local.read(name).find(text), std::string::npos) << name; };
  };
  const std::vector<CallCase> cases = {
      {"Open", &TFtpClient::Open, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.StatusCode(), 220); }},
      {"User", &TFtpClient::User, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.StatusCode(), 331); }},
      {"acct (no account asked for)", &TFtpClient::acct, false, [](TFtpClient& x) { x.Account = "acc"; },
       [](TFtpClient& x) { EXPECT_GE(x.StatusCode(), 400); }},
      {"Pass", &TFtpClient::Pass, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.StatusCode(), 230); }},
      {"Pwd", &TFtpClient::Pwd, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.ReplyPath(), "/"); }},
      {"Mkd", &TFtpClient::Mkd, true, host("d"), [&](TFtpClient&) { EXPECT_TRUE(DirectoryExists(root.file("d").c_str())); }},
      {"Cwd", &TFtpClient::Cwd, true, [](TFtpClient& x) { x.HostDirName = "d"; }, nullptr},
      {"Pwd in d", &TFtpClient::Pwd, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.ReplyPath(), "/d"); }},
      {"CDup", &TFtpClient::CDup, true, nullptr, nullptr},
      {"Rmd", &TFtpClient::Rmd, true, host("d"), [&](TFtpClient&) { EXPECT_FALSE(DirectoryExists(root.file("d").c_str())); }},
      {"Cwd missing", &TFtpClient::Cwd, false, [](TFtpClient& x) { x.HostDirName = "nowhere"; }, replyStarts("550")},
      {"Cwd refused before sending", &TFtpClient::Cwd, false, [](TFtpClient& x) { x.HostDirName = ""; },
       errorHas("HostDirName empty")},
      {"TypeAscii", &TFtpClient::TypeAscii, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.TypeChar(), 'A'); }},
      {"TypeBinary", &TFtpClient::TypeBinary, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.TypeChar(), 'I'); }},
      {"TypeSet", &TFtpClient::TypeSet, true, nullptr, [&](TFtpClient&) { EXPECT_TRUE(c.Shown("> TYPE I")); }},
      {"Syst", &TFtpClient::Syst, true, nullptr, [](TFtpClient& x) { EXPECT_EQ(x.StatusCode(), 215); }},
      {"Feat", &TFtpClient::Feat, true, nullptr,
       [](TFtpClient& x) { EXPECT_TRUE(x.ServerFeatures().Contains(ftpFeatMLST)); }},
      {"Size", &TFtpClient::Size, true, host("f.bin"), [](TFtpClient& x) { EXPECT_EQ(x.RemoteSize(), 200000); }},
      {"Mdtm", &TFtpClient::Mdtm, true, host("f.bin"), [](TFtpClient& x) { EXPECT_GT(x.RemoteFileTime(), 40000); }},
      {"Mfmt", &TFtpClient::Mfmt, true, [](TFtpClient& x) { x.SetRemoteFileTime(EncodeDate(2021, 3, 4)); },
       [&](TFtpClient&) {
         struct stat st{};
         ASSERT_EQ(stat(root.file("f.bin").c_str(), &st), 0);
         EXPECT_EQ(st.st_mtime, 1614816000);
       }},
      {"Mdtmyy (not understood)", &TFtpClient::Mdtmyy, false, nullptr, replyStarts("550")},
      {"Mlst", &TFtpClient::Mlst, true, host("f.bin"),
       [](TFtpClient& x) { EXPECT_NE(x.MlstReplyLine().Pos("f.bin"), 0) << x.MlstReplyLine().str(); }},
      {"Md5 (not offered)", &TFtpClient::Md5, false, nullptr, nullptr},
      {"XCrc (not offered)", &TFtpClient::XCrc, false, nullptr, nullptr},
      {"Opts", &TFtpClient::Opts, true, [](TFtpClient& x) { x.OptsArgument = "MLST type;size;"; }, nullptr},
      {"ModeZ (not built)", &TFtpClient::ModeZ, false, nullptr, errorHas("MODE Z")},
      {"Quote", &TFtpClient::Quote, true, [](TFtpClient& x) { x.SetLocalFileName("NOOP"); }, nullptr},
      {"AbortXfer (nothing running)", &TFtpClient::AbortXfer, true, nullptr, nullptr},
      {"Put", &TFtpClient::Put, true, hostLocal("up.bin", "up.bin"), sameRemote("up.bin", file)},
      {"Append", &TFtpClient::Append, true, hostLocal("up.bin", "up.bin"), sameRemote("up.bin", file + file)},
      {"Get", &TFtpClient::Get, true, hostLocal("f.bin", "got.bin"), sameLocal("got.bin", file)},
      {"Get missing", &TFtpClient::Get, false, hostLocal("none.bin", "none.bin"), replyStarts("550")},
      {"RestGet", &TFtpClient::RestGet, true, hostLocal("f.bin", "partial.bin"), sameLocal("partial.bin", file)},
      {"RestPut", &TFtpClient::RestPut, true,
       [&](TFtpClient& x) {
         hostLocal("part.bin", "up.bin")(x);
         x.SetResumeOffset(static_cast<int64_t>(half.size()));
       },
       sameRemote("part.bin", file)},
      {"Dir", &TFtpClient::Dir, true, [&](TFtpClient& x) { hostLocal("", "dir.txt")(x); }, localHas("dir.txt", "f.bin")},
      {"Ls", &TFtpClient::Ls, true, [&](TFtpClient& x) { hostLocal("", "ls.txt")(x); }, localHas("ls.txt", "part.bin")},
      {"Mlsd", &TFtpClient::Mlsd, true, [&](TFtpClient& x) { hostLocal("", "mlsd.txt")(x); },
       localHas("mlsd.txt", "type=file")},
      {"Ren", &TFtpClient::Ren, true, [](TFtpClient& x) {
         x.HostFileName = "up.bin";
         x.SetLocalFileName("moved.bin");
       },
       sameRemote("moved.bin", file + file)},
      {"Dele", &TFtpClient::Dele, true, host("moved.bin"),
       [&](TFtpClient&) { EXPECT_FALSE(FileExists(root.file("moved.bin").c_str())); }},
      {"Auth (needs the TLS client)", &TFtpClient::Auth, false, nullptr, errorHas("SSL")},
      {"Prot (needs the TLS client)", &TFtpClient::Prot, false, nullptr, errorHas("SSL")},
      {"Pbsz (needs the TLS client)", &TFtpClient::Pbsz, false, nullptr, errorHas("SSL")},
      {"Ccc (needs the TLS client)", &TFtpClient::Ccc, false, nullptr, errorHas("SSL")},
      {"Abort", &TFtpClient::Abort, true, nullptr, [](TFtpClient& x) { EXPECT_FALSE(x.Connected()); }},
      // The sequences: each logs in by itself, most of them also out.
      {"Connect", &TFtpClient::Connect, true, nullptr, [](TFtpClient& x) { EXPECT_TRUE(x.ControlConnected()); }},
      {"Quit", &TFtpClient::Quit, true, nullptr, [](TFtpClient& x) { EXPECT_FALSE(x.ControlConnected()); }},
      {"System", &TFtpClient::System, true, nullptr, [](TFtpClient& x) { EXPECT_FALSE(x.ControlConnected()); }},
      {"Receive", &TFtpClient::Receive, true,
       [&](TFtpClient& x) {
         x.HostDirName = "/";
         hostLocal("f.bin", "received.bin")(x);
       },
       sameLocal("received.bin", file)},
      {"Transmit", &TFtpClient::Transmit, true, hostLocal("sent.bin", "up.bin"), sameRemote("sent.bin", file)},
      {"AppendFile", &TFtpClient::AppendFile, true, hostLocal("sent.bin", "up.bin"), sameRemote("sent.bin", file + file)},
      {"RestartGet", &TFtpClient::RestartGet, true,
       [&](TFtpClient& x) {
         local.write("again.bin", half);
         hostLocal("f.bin", "again.bin")(x);
       },
       sameLocal("again.bin", file)},
      {"RestartPut", &TFtpClient::RestartPut, true,
       [&](TFtpClient& x) {
         root.write("part2.bin", half);
         hostLocal("part2.bin", "up.bin")(x);
         x.SetResumeOffset(static_cast<int64_t>(half.size()));
       },
       sameRemote("part2.bin", file)},
      {"Directory", &TFtpClient::Directory, true, [&](TFtpClient& x) { hostLocal("", "directory.txt")(x); },
       localHas("directory.txt", "sent.bin")},
      {"List", &TFtpClient::List, true, [&](TFtpClient& x) { hostLocal("", "list.txt")(x); }, localHas("list.txt", "part2.bin")},
      {"Mkdir", &TFtpClient::Mkdir, true, host("made"), [&](TFtpClient&) { EXPECT_TRUE(DirectoryExists(root.file("made").c_str())); }},
      {"Rmdir", &TFtpClient::Rmdir, true, host("made"), [&](TFtpClient&) { EXPECT_FALSE(DirectoryExists(root.file("made").c_str())); }},
      {"Rename", &TFtpClient::Rename, true,
       [](TFtpClient& x) {
         x.HostFileName = "sent.bin";
         x.SetLocalFileName("renamed.bin");
       },
       sameRemote("renamed.bin", file + file)},
      // The sequence sets no type, and pyftpdlib answers SIZE only in binary mode: the refusal is the
      // request's result, and QUIT still goes out.
      {"FileSize (refused in ASCII mode)", &TFtpClient::FileSize, false, host("renamed.bin"),
       [](TFtpClient& x) {
         EXPECT_EQ(x.ErrorMessage().SubString(1, 3), "550") << x.ErrorMessage().str();
         EXPECT_FALSE(x.ControlConnected());
       }},
      {"Delete", &TFtpClient::Delete, true, host("renamed.bin"),
       [&](TFtpClient&) { EXPECT_FALSE(FileExists(root.file("renamed.bin").c_str())); }},
      {"DoQuote", &TFtpClient::DoQuote, true, [](TFtpClient& x) { x.SetLocalFileName("NOOP"); }, nullptr},
      {"Receive failing still quits", &TFtpClient::Receive, false, hostLocal("none.bin", "none.bin"),
       [](TFtpClient& x) {
         EXPECT_EQ(x.ErrorMessage().SubString(1, 3), "550");
         EXPECT_FALSE(x.ControlConnected());
       }},
      // Without TLS asked for the sequence only opens and quits.
      {"AuthenticateSsl (no TLS type)", &TFtpClient::AuthenticateSsl, true, nullptr, [&](TFtpClient& x) {
         EXPECT_FALSE(c.Shown("> AUTH"));
         EXPECT_FALSE(x.ControlConnected());
       }},
  };
  for (const CallCase& k : cases) {
    SCOPED_TRACE(k.name);
    if (k.before) k.before(f);
    bool ok = (f.*k.call)();
    EXPECT_EQ(ok, k.ok) << f.ErrorMessage().str();
    EXPECT_TRUE(f.State() == ftpReady || f.State() == ftpInternalReady) << f.State();
    if (k.check) k.check(f);
  }
  // After a TLS-only request the client is usable again.
  EXPECT_TRUE(f.Connect()) << f.ErrorMessage().str();
  EXPECT_TRUE(f.Quit());
}

// Whole sessions in worker threads that own their clients and sockets, two at once; the main
// thread does not pump meanwhile. Both pumps: the control socket's, and the application's own.
TEST(BlockingFtpClient, WholeSessionsInWorkerThreads) {
  TempDir root, local;
  const std::string file = Content(300000, 7);
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  struct Worker {
    bool ownPump = false;
    std::string tag;
    std::vector<std::string> failures;
    std::set<uintptr_t> eventThreads;
    uintptr_t id = 0;
    int pumps = 0;
    std::unique_ptr<QThread> thread;
  };
  Worker workers[2];
  for (int i = 0; i < 2; ++i) {
    Worker& w = workers[i];
    w.ownPump = i == 1;
    w.tag = std::to_string(i);
    local.write("up" + w.tag, file + w.tag);
    w.thread.reset(QThread::create([&w, &srv, &local] {
      w.id = GetCurrentThreadId();
      TFtpClient ftp(nullptr);
      ftp.HostName = "127.0.0.1";
      ftp.Port = IntToStr(srv.port);
      ftp.UserName = "tester";
      ftp.PassWord = "secret";
      ftp.MultiThreaded = true;
      // Passive: pyftpdlib itself stalls other sessions while one of them opens an active data
      // connection.
      ftp.SetPassive(true);
      if (w.ownPump)
        ftp.OnPumpMessages = [&w](TObject*) {
          ++w.pumps;
          ProcessMessages();
        };
      ftp.OnDisplay = [&w](TObject*, const AnsiString& m) {
        w.eventThreads.insert(GetCurrentThreadId());
        if (getenv("FTP_TEST_TRACE")) fprintf(stderr, "[%s] %s\n", w.tag.c_str(), m.c_str());
      };
      auto step = [&](const char* what, bool ok) {
        if (!ok) w.failures.push_back(std::string(what) + ": " + ftp.ErrorMessage().str());
      };
      step("Connect", ftp.Connect());
      step("TypeBinary", ftp.TypeBinary());
      ftp.HostFileName = ("up" + w.tag).c_str();
      ftp.SetLocalFileName(local.file("up" + w.tag).c_str());
      step("Put", ftp.Put());
      ftp.SetLocalFileName(local.file("down" + w.tag).c_str());
      step("Get", ftp.Get());
      ftp.HostFileName = "";
      ftp.SetLocalFileName(local.file("dir" + w.tag).c_str());
      step("Dir", ftp.Dir());
      step("Quit", ftp.Quit());
    }));
  }
  for (Worker& w : workers) w.thread->start();
  for (Worker& w : workers) ASSERT_TRUE(w.thread->wait(60000));
  for (Worker& w : workers) {
    SCOPED_TRACE(w.ownPump ? "OnPumpMessages" : "control socket's pump");
    EXPECT_TRUE(w.failures.empty()) << (w.failures.empty() ? "" : w.failures[0]);
    EXPECT_TRUE(SameBytes(root.read("up" + w.tag), file + w.tag));
    EXPECT_TRUE(SameBytes(local.read("down" + w.tag), file + w.tag));
    EXPECT_NE(local.read("dir" + w.tag).find("up" + w.tag), std::string::npos);
    ASSERT_EQ(w.eventThreads.size(), 1u);
    EXPECT_EQ(*w.eventThreads.begin(), w.id);
    EXPECT_NE(w.id, GetCurrentThreadId());
    if (w.ownPump) {
      EXPECT_GT(w.pumps, 0);
    }
  }
  EXPECT_NE(workers[0].id, workers[1].id);
}

// A server that stops answering: the call gives up after its time-out, reports it as an error,
// and the client takes the next request.
TEST(BlockingFtpClient, TimeoutAbortsAndTheNextCallWorks) {
  Scripted srv("stall");
  ASSERT_GT(srv.port, 0);
  // Both ways of waiting: for messages, and in short sleeps.
  for (bool sleeping : {false, true}) {
    SCOPED_TRACE(sleeping ? "ftpWaitUsingSleep" : "waiting for messages");
    Blocking c(srv.port);
    TFtpClient& f = c.ftp;
    if (sleeping) f.Options << ftpWaitUsingSleep;
    ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
    f.Timeout = 1;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(f.Pwd());
    f.Timeout = 20;
    EXPECT_GE(t.elapsed(), 900);
    EXPECT_EQ(f.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(f.StatusCode(), 426);
    EXPECT_EQ(f.RequestError(), 426);
    EXPECT_EQ(f.State(), ftpReady);
    EXPECT_FALSE(f.Connected());
    // The next requests run on a new connection.
    EXPECT_TRUE(f.Connect()) << f.ErrorMessage().str();
    EXPECT_TRUE(f.Syst()) << f.ErrorMessage().str();
    EXPECT_EQ(f.StatusCode(), 215);
    EXPECT_TRUE(f.Quit());
  }

  // Connected, but no banner ever comes.
  Scripted mute("nobanner");
  Blocking m(mute.port, 1);
  EXPECT_FALSE(m.ftp.Open());
  EXPECT_EQ(m.ftp.ErrorMessage(), "426 Timeout");
  EXPECT_EQ(m.ftp.State(), ftpReady);
  // A refused connection is an error of its own, not a time-out.
  m.ftp.Port = IntToStr(FreeTcpPort());
  EXPECT_FALSE(m.ftp.Open());
  EXPECT_NE(m.ftp.ErrorMessage(), "426 Timeout");
}

// A transfer that stops moving, either way, times out like any other wait; the client is ready and
// the next session works.
TEST(BlockingFtpClient, StalledTransferTimesOut) {
  TempDir local;
  // Far more than the loopback connection can hold while the server reads nothing.
  ASSERT_EQ(truncate((local.write("big.bin", ""), local.file("big.bin")).c_str(), 32 << 20), 0);
  Scripted srv("stalldata");
  ASSERT_GT(srv.port, 0);
  for (bool download : {true, false}) {
    SCOPED_TRACE(download ? "download" : "upload");
    Blocking c(srv.port);
    TFtpClient& f = c.ftp;
    ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
    f.HostFileName = "f";
    f.SetLocalFileName(local.file(download ? "got.bin" : "big.bin").c_str());
    f.Timeout = 1;
    EXPECT_FALSE(download ? f.Get() : f.Put());
    f.Timeout = 20;
    EXPECT_EQ(f.ErrorMessage(), "426 Timeout");
    EXPECT_EQ(f.RequestError(), 426);
    ExpectUsableOnANewConnection(f);
  }
}

// Data that keeps coming restarts the time-out: a download longer than it still succeeds.
TEST(BlockingFtpClient, TransferLongerThanTheTimeoutGoesOn) {
  TempDir local;
  Scripted srv("slow");
  ASSERT_GT(srv.port, 0);
  Blocking c(srv.port);
  TFtpClient& f = c.ftp;
  ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
  f.HostFileName = "f";
  f.SetLocalFileName(local.file("slow.bin").c_str());
  f.Timeout = 1;
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(f.Get()) << f.ErrorMessage().str();
  EXPECT_GT(t.elapsed(), 1500);
  EXPECT_EQ(local.read("slow.bin"), std::string(2000, 'z'));
  EXPECT_TRUE(f.Quit());
}

// Abort is taken from the client's own events and while a blocking call waits (a button of the
// application pressed meanwhile): the waiting call returns false with the abort as its error, the
// local file of an aborted download is not taken for the whole one, and the next calls work.
TEST(BlockingFtpClient, AbortFromAnEventOrWhileACallWaits) {
  TempDir root, local;
  root.write("f.bin", Content(4 << 20, 5));
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  Scripted stall("stall");
  ASSERT_GT(stall.port, 0);
  for (int how = 0; how < 2; ++how) {
    SCOPED_TRACE(how == 0 ? "from OnProgress during a download" : "from a timer while PWD waits");
    Blocking c(how == 0 ? srv.port : stall.port);
    TFtpClient& f = c.ftp;
    ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
    int aborts = 0;
    bool abortResult = true;
    bool ok;
    if (how == 0) {
      ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
      f.OnProgress = [&](TObject*, int64_t n, bool&) {
        if (n > (1 << 20) && aborts++ == 0) abortResult = f.Abort();
      };
      f.HostFileName = "f.bin";
      f.SetLocalFileName(local.file("f.bin").c_str());
      ok = f.Get();
      f.OnProgress = nullptr;
      EXPECT_LT(local.read("f.bin").size(), root.read("f.bin").size());
    } else {
      QTimer::singleShot(300, [&] {
        ++aborts;
        abortResult = f.Abort();
      });
      ok = f.Pwd();
    }
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(abortResult);
    EXPECT_FALSE(ok);
    EXPECT_EQ(f.ErrorMessage(), "426 Operation aborted.");
    EXPECT_EQ(f.RequestError(), 426);
    ExpectUsableOnANewConnection(f);
  }
}

// A blocking call returns only after its own request's end has been told: left in the queue, that
// end would be told during the next request, as the next request's end and with the old result.
TEST(BlockingFtpClient, EachCallHasToldItsOwnEndWhenItReturns) {
  TempDir root, local;
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  Blocking c(srv.port);
  TFtpClient& f = c.ftp;
  std::vector<std::pair<TFtpRequest, WORD>> ends;
  f.OnRequestDone = [&](TObject*, TFtpRequest rq, WORD e) { ends.emplace_back(rq, e); };
  ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
  ends.clear();
  f.HostFileName = "missing.bin";
  f.SetLocalFileName(local.file("missing.bin").c_str());
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(f.Get());
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].first, ftpGetAsync);
    EXPECT_EQ(ends[0].second, 550);
    EXPECT_TRUE(f.Pwd()) << f.ErrorMessage().str();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].first, ftpPwdAsync);
    EXPECT_EQ(ends[1].second, 0);
    ends.clear();
  }
  EXPECT_TRUE(f.Quit());
}

// A blocking call from the client's own events is refused with a clear error and disturbs nothing:
// the running request ends as it would have, with its own result and message.
TEST(BlockingFtpClient, BlockingCallFromAnEventIsRefused) {
  TempDir root, local;
  root.write("f.bin", Content(500000, 3));
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  Blocking c(srv.port);
  TFtpClient& f = c.ftp;
  ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
  ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
  std::vector<std::pair<bool, std::string>> inner;
  f.OnProgress = [&](TObject*, int64_t, bool&) {
    if (inner.empty()) {
      bool r = f.Pwd();
      inner.emplace_back(r, f.ErrorMessage().str());
    }
  };
  f.HostFileName = "f.bin";
  f.SetLocalFileName(local.file("f.bin").c_str());
  EXPECT_TRUE(f.Get()) << f.ErrorMessage().str();
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_FALSE(inner[0].first);
  EXPECT_EQ(inner[0].second, TFtpClient::ReentrantCallMessage);
  EXPECT_TRUE(SameBytes(local.read("f.bin"), root.read("f.bin")));
  EXPECT_TRUE(f.ErrorMessage().IsEmpty()) << f.ErrorMessage().str();

  // A failing request keeps its own message, not the refusal's.
  f.OnProgress = nullptr;
  inner.clear();
  f.OnDisplay = [&](TObject*, const AnsiString& m) {
    if (m.Pos("> RETR") == 1) {
      bool r = f.Syst();
      inner.emplace_back(r, f.ErrorMessage().str());
    }
  };
  f.HostFileName = "missing.bin";
  f.SetLocalFileName(local.file("missing.bin").c_str());
  EXPECT_FALSE(f.Get());
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_FALSE(inner[0].first);
  EXPECT_EQ(inner[0].second, TFtpClient::ReentrantCallMessage);
  EXPECT_EQ(f.ErrorMessage().SubString(1, 3), "550") << f.ErrorMessage().str();

  // From the end-of-request event of an asynchronous request as well.
  f.OnDisplay = nullptr;
  inner.clear();
  bool done = false;
  f.OnRequestDone = [&](TObject*, TFtpRequest, WORD) {
    {
      bool r = f.Pwd();
      inner.emplace_back(r, f.ErrorMessage().str());
    }
    done = true;
  };
  f.SystAsync();
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 20000) WaitForMessages(50);
  ASSERT_TRUE(done);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_FALSE(inner[0].first);
  EXPECT_EQ(inner[0].second, TFtpClient::ReentrantCallMessage);
  f.OnRequestDone = nullptr;
  // Outside the events blocking calls work again.
  EXPECT_TRUE(f.Pwd()) << f.ErrorMessage().str();
  EXPECT_TRUE(f.Quit());
}

}  // namespace

namespace {

// A request that refuses to start is a failure of the call, whether the refusal goes to the error
// event or is thrown, and never the previous request's success.
TEST(BlockingFtpClient, RequestRefusedBeforeItStartsIsAFailure) {
  for (bool withEvent : {true, false}) {
    SCOPED_TRACE(withEvent ? "OnError assigned" : "no OnError");
    TFtpClient f(nullptr);
    std::vector<std::string> errors;
    if (withEvent) f.OnError = [&](TObject*, const AnsiString& m) { errors.push_back(m.str()); };
    EXPECT_TRUE(f.Abort());  // nothing to abort: ready at once, no error
    EXPECT_EQ(f.RequestError(), 0);
    f.HostDirName = "";
    EXPECT_FALSE(f.Cwd());
    EXPECT_EQ(f.ErrorMessage(), "HostDirName empty");
    f.HostDirName = "somewhere";
    EXPECT_FALSE(f.Cwd());
    EXPECT_EQ(f.ErrorMessage(), "FTP component not connected");
    EXPECT_EQ(errors.size(), withEvent ? 2u : 0u);
    EXPECT_EQ(f.State(), ftpReady);
  }
}

// An exception from one of the application's events as a blocking call starts its request (OnCommand
// as the command is about to go, OnStateChange as the client starts waiting) makes the call return
// false with the exception's text, and leaves the client ready: the half-started request is aborted
// instead of waiting for a reply to a command that never went out.
TEST(BlockingFtpClient, ExceptionFromAnEventAsACallStarts) {
  Scripted srv("stall");
  ASSERT_GT(srv.port, 0);
  for (const char* where : {"OnCommand", "OnStateChange"}) {
    SCOPED_TRACE(where);
    Blocking c(srv.port);
    TFtpClient& f = c.ftp;
    ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
    bool thrown = false;
    auto fault = [&thrown] {
      if (thrown) return;
      thrown = true;
      throw Exception("handler failed");
    };
    if (std::string(where) == "OnCommand") f.OnCommand = [&](TObject*, AnsiString&) { fault(); };
    else f.OnStateChange = [&](TObject*) { fault(); };
    EXPECT_FALSE(f.Syst());
    EXPECT_TRUE(thrown);
    EXPECT_EQ(f.ErrorMessage(), "handler failed");
    EXPECT_EQ(f.State(), ftpReady);
    EXPECT_TRUE(f.Connect()) << f.ErrorMessage().str();
    EXPECT_TRUE(f.Syst()) << f.ErrorMessage().str();
    EXPECT_TRUE(f.Quit()) << f.ErrorMessage().str();
  }
}

// A blocking call made while an asynchronous request of the client runs (a timer or a button of the
// application, not one of the client's events) is refused at once and leaves that request alone; it
// never waits for that request and takes its success for its own.
TEST(BlockingFtpClient, CallWhileAnAsynchronousRequestRunsIsRefused) {
  TempDir root;
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  for (bool withEvent : {true, false}) {
    SCOPED_TRACE(withEvent ? "OnError assigned" : "no OnError");
    TFtpClient f(nullptr);
    PointAtTestServer(f, srv.port, 20);
    std::vector<std::string> errors;
    if (withEvent) f.OnError = [&](TObject*, const AnsiString& m) { errors.push_back(m.str()); };
    std::vector<std::pair<TFtpRequest, WORD>> ends;
    f.OnRequestDone = [&](TObject*, TFtpRequest rq, WORD e) { ends.emplace_back(rq, e); };
    struct Running {
      TFtpRequest rq;
      std::function<void()> start;
    } running[] = {{ftpConnectAsync, [&] { f.ConnectAsync(); }}, {ftpSystAsync, [&] { f.SystAsync(); }}};
    for (Running& r : running) {
      ends.clear();
      r.start();
      EXPECT_FALSE(f.Pwd());
      EXPECT_EQ(f.ErrorMessage(), "FTP component not ready");
      ASSERT_TRUE(PumpUntil([&] { return !ends.empty(); }, 20000));
      ASSERT_EQ(ends.size(), 1u);
      EXPECT_EQ(ends[0].first, r.rq);
      EXPECT_EQ(ends[0].second, 0);
      EXPECT_TRUE(f.ErrorMessage().IsEmpty()) << f.ErrorMessage().str();
    }
    EXPECT_EQ(errors.size(), withEvent ? 2u : 0u);
    EXPECT_TRUE(f.Pwd()) << f.ErrorMessage().str();
    EXPECT_TRUE(f.Quit());
  }
}

// A client freed from its OnSessionClosed (the application drops a client whose session has ended)
// is not touched afterwards, however the session ends: QUIT answered, a time-out's abort, Abort. The
// call returns false, as there is no client left to tell its result.
TEST(BlockingFtpClient, ClientFreedFromOnSessionClosed) {
  Scripted srv("stall");
  ASSERT_GT(srv.port, 0);
  for (const char* how : {"Quit", "time-out", "Abort"}) {
    SCOPED_TRACE(how);
    auto* f = new TFtpClient(nullptr);
    PointAtTestServer(*f, srv.port, 20);
    int closed = 0;
    FreeFromOnSessionClosed(f, closed);
    ASSERT_TRUE(f->Connect()) << f->ErrorMessage().str();
    bool ok = true;
    if (std::string(how) == "Quit") {
      ok = f->Quit();
    } else if (std::string(how) == "Abort") {
      ok = f->Abort();
    } else {
      f->Timeout = 1;
      ok = f->Pwd();
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(f, nullptr);
    ProcessMessages();
    delete f;
  }
}

// With no time-out a blocking call waits for as long as it takes; only the end of the thread's
// message loop (a quit request) ends the wait, as an error.
TEST(BlockingFtpClient, NoTimeoutWaitsUntilTheThreadQuits) {
  Scripted srv("stall");
  ASSERT_GT(srv.port, 0);
  std::atomic<HWND> wnd{0};
  std::atomic<bool> waiting{false};
  bool connected = false, pwd = true;
  std::string message;
  qint64 waited = 0;
  std::unique_ptr<QThread> th(QThread::create([&] {
    TFtpClient ftp(nullptr);
    ftp.HostName = "127.0.0.1";
    ftp.Port = IntToStr(srv.port);
    ftp.UserName = "tester";
    ftp.PassWord = "secret";
    ftp.MultiThreaded = true;
    ftp.Timeout = 0;
    // Another thread asks this one to quit through a window of its own.
    wnd = AllocateHWnd([](TMessage&) { PostQuitMessage(0); });
    connected = ftp.Connect();
    ftp.OnCommand = [&](TObject*, AnsiString& cmd) {
      if (cmd == "PWD") waiting = true;
    };
    QElapsedTimer t;
    t.start();
    pwd = ftp.Pwd();
    waited = t.elapsed();
    message = ftp.ErrorMessage().str();
    DeallocateHWnd(wnd);
  }));
  th->start();
  ASSERT_TRUE(PumpUntil([&] { return waiting.load(); }, 20000));
  // Well past anything a time-out would allow at its smallest.
  QThread::msleep(1500);
  PostMessage(wnd, WM_USER, 0, 0);
  ASSERT_TRUE(th->wait(20000));
  EXPECT_TRUE(connected);
  EXPECT_FALSE(pwd);
  EXPECT_GE(waited, 1400);
  EXPECT_EQ(message, "426 Timeout");
}

}  // namespace
