// The asynchronous FTP client against a server that lies, stalls, floods and resets on its data
// connections and replies: each failure is an error (never a success), ends in bounded time or by the
// caller's abort, keeps memory bounded, and the next request on the same client works.
#include "netclients/FtpCli.h"

#include "FtpPeers.h"
#include "HostilePeer.h"
#include "Pump.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Client = FtpTestClient<TCustomFtpCli>;

// What the peer serves as "f": the bytes 0 to 255, 1024 times.
const std::string& PeerFile() {
  static const std::string file = [] {
    std::string s;
    for (int i = 0; i < 1024; ++i)
      for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
  }();
  return file;
}

bool Login(Client& c) {
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  return c.Run([&] { c.ftp.ConnectAsync(); }) && c.err == 0;
}

// After a failure the same client works: a new session when the old one has gone, then PWD.
void NextRequestWorks(Client& c) {
  if (!c.ftp.ControlConnected()) {
    ASSERT_TRUE(Login(c)) << c.ftp.ErrorMessage().str();
  }
  ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(c.ftp.ReplyPath(), "/");
}

struct Mode {
  const char* name;
  bool passive, extended;
};
const Mode kModes[] = {{"PASV", true, false}, {"PORT", false, false}};

template <class C>
void SetMode(C& c, const Mode& m) {
  c.ftp.SetPassive(m.passive);
  c.ftp.ExtendedDataCommands = m.extended;
}

bool LoginInMode(Client& c, const Mode& m) {
  SetMode(c, m);
  return Login(c);
}

// Downloads "f" into target; true when the request ended within ms.
template <class C>
bool Download(C& c, const Mode& m, const std::string& target, int ms = 20000) {
  SetMode(c, m);
  c.ftp.HostFileName = "f";
  c.ftp.SetLocalFileName(target.c_str());
  return c.Run([&] { c.ftp.GetAsync(); }, ms);
}

// Waits, pumping the client's messages, for the peer to report a line starting with prefix.
std::string PeerSays(Hostile& peer, const std::string& prefix, int ms = 30000) {
  std::string line;
  PumpUntil([&] {
    line = peer.Seen(prefix, 0);
    return !line.empty();
  }, ms);
  return line;
}

bool Upload(Client& c, const Mode& m, const std::string& source, int ms = 20000) {
  SetMode(c, m);
  c.ftp.HostFileName = "up";
  c.ftp.SetLocalFileName(source.c_str());
  return c.Run([&] { c.ftp.PutAsync(); }, ms);
}

// Downloads from a lying server, in both modes. A download that the server spoils is an error,
// whatever its final reply says, and ends by itself; data still coming after the final reply (or
// after thousands of preliminary replies) is all kept.
TEST(FtpHostile, DownloadsAgainstLies) {
  TempDir local;
  struct Case {
    const char* scenario;
    bool ok;
  } cases[] = {
      {"reset-data", false},       // the data connection reset in the middle, then 226
      {"reset-data-426", false},   // the same, then 426
      {"final-000", false},        // part of the file, then a final reply whose code is no reply code
      {"code-000", false},         // RETR answered with such a code
      {"close-control", false},    // the control connection reset in the middle, the data connection left open
      {"early-226", true},         // 226 first, then the data, slowly
      {"early-226-sized", true},   // the same with the size announced
      {"flood-1xx", true},         // ten thousand more 150 replies before the data and the 226
      {"dribble", true},           // every reply sent a byte at a time
  };
  for (const Case& k : cases) {
    Hostile peer("ftp", k.scenario);
    ASSERT_GT(peer.port, 0);
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.scenario) + " " + m.name);
      Client c(peer.port);
      ASSERT_TRUE(Login(c));
      QElapsedTimer t;
      t.start();
      ASSERT_TRUE(Download(c, m, local.file("got")));
      EXPECT_LT(t.elapsed(), 15000);
      EXPECT_EQ(c.ftp.State(), ftpReady);
      EXPECT_EQ(c.doneCount, 2);
      if (k.ok) {
        EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
        EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
        continue;
      }
      EXPECT_NE(c.err, 0);
      // A failure is never told with the server's word that all went well.
      ASSERT_FALSE(c.ftp.ErrorMessage().IsEmpty());
      EXPECT_NE(c.ftp.ErrorMessage().str().substr(0, 1), "2") << c.ftp.ErrorMessage().str();
      NextRequestWorks(c);
    }
  }
}

// A download or listing into an existing file that fails leaves that file as it was, with nothing
// beside it; one that ends well replaces it, keeping its permissions. A resumed download still
// writes into the file it resumes.
TEST(FtpHostile, FailedDownloadLeavesTheExistingFileAsItWas) {
  TempDir local;
  const std::string old = "the file that was there\n";
  struct Case {
    const char* scenario;
    char request;  // 'g' download, 'd' listing
    bool ok;
  } cases[] = {
      {"reset-data", 'g', false},      // the data connection reset in the middle, then 226
      {"reset-data-426", 'g', false},  // the same, then 426
      {"close-control", 'g', false},   // the control connection reset in the middle
      {"refuse", 'g', false},          // 550 at once
      {"reset-data", 'd', false},
      {"behave", 'g', true},
      {"behave", 'd', true},
  };
  for (const Case& k : cases) {
    Hostile peer("ftp", k.scenario);
    ASSERT_GT(peer.port, 0);
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.scenario) + " " + k.request + " " + m.name);
      local.write("got", old);
      ASSERT_EQ(chmod(local.file("got").c_str(), 0640), 0);
      Client c(peer.port);
      ASSERT_TRUE(LoginInMode(c, m));
      c.ftp.HostFileName = "f";
      c.ftp.SetLocalFileName(local.file("got").c_str());
      ASSERT_TRUE(c.Run([&] { k.request == 'd' ? c.ftp.DirAsync() : c.ftp.GetAsync(); }));
      EXPECT_EQ(c.err == 0, k.ok) << c.ftp.ErrorMessage().str();
      EXPECT_TRUE(SameBytes(local.read("got"), k.ok ? PeerFile() : old));
      EXPECT_EQ(local.entries(), std::vector<std::string>{"got"});
      struct stat st{};
      ASSERT_EQ(stat(local.file("got").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
  }
  // Resumed: the part already there is kept and the rest written after it.
  Hostile peer("ftp", "behave");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    local.write("got", PeerFile().substr(0, 1000));
    Client c(peer.port);
    ASSERT_TRUE(LoginInMode(c, m));
    c.ftp.HostFileName = "f";
    c.ftp.SetLocalFileName(local.file("got").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.RestGetAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(c.Shown("> REST 1000"));
    EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
    EXPECT_EQ(local.entries(), std::vector<std::string>{"got"});
  }
}

// A download over an existing file keeps the file's group with its permissions: members of that
// group keep their access, and no other group gains it.
TEST(FtpHostile, DownloadOverAnExistingFileKeepsItsGroup) {
  // A group other than the process's own that the file may be given.
  gid_t other = getegid();
  if (geteuid() == 0) {
    other = getegid() + 4242;
  } else {
    gid_t groups[256];
    int n = getgroups(256, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] != getegid()) other = groups[i];
  }
  if (other == getegid()) GTEST_SKIP() << "no second group to give a file";
  TempDir local;
  Hostile peer("ftp", "behave");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    local.write("got", "the file that was there\n");
    ASSERT_EQ(chown(local.file("got").c_str(), static_cast<uid_t>(-1), other), 0);
    ASSERT_EQ(chmod(local.file("got").c_str(), 0640), 0);
    Client c(peer.port);
    ASSERT_TRUE(LoginInMode(c, m));
    ASSERT_TRUE(Download(c, m, local.file("got")));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
    EXPECT_EQ(local.entries(), std::vector<std::string>{"got"});
    struct stat st{};
    ASSERT_EQ(stat(local.file("got").c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, other);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

// A passive reply that names no usable port ends the request with an error; nothing is connected
// and the session goes on.
TEST(FtpHostile, PassiveRepliesWithImpossiblePorts) {
  TempDir local;
  local.write("got", "old content");
  for (const char* scenario : {"pasv-port-0", "pasv-port-65536", "pasv-negative", "pasv-garbage", "pasv-short",
                               "pasv-huge", "epsv-port-0", "epsv-port-65536", "epsv-negative", "epsv-garbage",
                               "epsv-short", "epsv-empty"}) {
    SCOPED_TRACE(scenario);
    Hostile peer("ftp", scenario);
    ASSERT_GT(peer.port, 0);
    Client c(peer.port);
    ASSERT_TRUE(Login(c));
    ASSERT_TRUE(Download(c, {"passive", true, scenario[0] == 'e'}, local.file("got")));
    EXPECT_EQ(c.err, 550);
    EXPECT_NE(c.ftp.ErrorMessage().str().find("Unreadable passive mode reply"), std::string::npos)
        << c.ftp.ErrorMessage().str();
    EXPECT_EQ(local.read("got"), "old content");
    EXPECT_TRUE(c.ftp.ControlConnected());
    NextRequestWorks(c);
  }
}

// A PASV answered with a positive code but no address (200) fails the request; the address of the
// transfer before is not used again.
TEST(FtpHostile, PassiveReplyWithoutAnAddressIsNotTakenFromTheTransferBefore) {
  TempDir local;
  Hostile peer("ftp", "pasv-200-again");
  ASSERT_GT(peer.port, 0);
  Client c(peer.port);
  ASSERT_TRUE(Login(c));
  ASSERT_TRUE(Download(c, {"passive", true, false}, local.file("first")));
  ASSERT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  local.write("got", "old content");
  ASSERT_TRUE(Download(c, {"passive", true, false}, local.file("got")));
  EXPECT_FALSE(PeerSays(peer, "PASV ANSWERED 200").empty());
  EXPECT_EQ(c.err, 550);
  EXPECT_NE(c.ftp.ErrorMessage().str().find("Unreadable passive mode reply"), std::string::npos)
      << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(local.read("got") == "old content") << "the local file was replaced";
  NextRequestWorks(c);
}

// An unreadable passive reply ends a resumed download after the server took its REST: the next
// download on the session gets the whole file, not the part after that offset.
TEST(FtpHostile, UnreadablePassiveReplyAfterRestLeavesNoOffsetBehind) {
  TempDir local;
  local.write("part", PeerFile().substr(0, 1000));
  Hostile peer("ftp", "pasv-garbage-once");
  ASSERT_GT(peer.port, 0);
  Client c(peer.port);
  ASSERT_TRUE(Login(c));
  c.ftp.SetPassive(true);
  c.ftp.HostFileName = "f";
  c.ftp.SetLocalFileName(local.file("part").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.RestGetAsync(); }));
  EXPECT_EQ(c.err, 550);
  EXPECT_NE(c.ftp.ErrorMessage().str().find("Unreadable passive mode reply"), std::string::npos)
      << c.ftp.ErrorMessage().str();
  ASSERT_TRUE(Download(c, {"passive", true, false}, local.file("got")));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
}

// A REST the server refuses fails the resumed request with the server's own reply and leaves no
// offset behind: the next listing replaces an existing local file (rather than being written into
// it at that offset) and the next append sends the whole file.
TEST(FtpHostile, RefusedRestLeavesNoOffsetForTheNextTransfer) {
  TempDir local;
  Hostile peer("ftp", "refuse-REST-502");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Client c(peer.port);
    ASSERT_TRUE(LoginInMode(c, m));
    local.write("part", PeerFile().substr(0, 1000));
    c.ftp.HostFileName = "f";
    c.ftp.SetLocalFileName(local.file("part").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.RestGetAsync(); }));
    EXPECT_EQ(c.err, 502);
    EXPECT_EQ(c.ftp.ErrorMessage(), "502 REST refused by the server");
    EXPECT_EQ(local.read("part"), PeerFile().substr(0, 1000));
    local.write("list", std::string(300000, 'L'));
    c.ftp.SetLocalFileName(local.file("list").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.DirAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read("list"), PeerFile()));

    local.write("up", PeerFile());
    c.ftp.HostFileName = "up";
    c.ftp.SetLocalFileName(local.file("up").c_str());
    c.ftp.SetResumeOffset(1000);
    ASSERT_TRUE(c.Run([&] { c.ftp.RestPutAsync(); }));
    EXPECT_EQ(c.err, 502);
    EXPECT_EQ(c.ftp.ErrorMessage(), "502 REST refused by the server");
    EXPECT_FALSE(c.Shown("> STOR"));
    peer.seen.clear();
    ASSERT_TRUE(c.Run([&] { c.ftp.AppendAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_EQ(peer.Seen("STORED"), "STORED " + std::to_string(PeerFile().size()) + " bytes");
  }
}

// Replies out of the rules: a line of 1 MiB is cut and the session goes on; ten thousand preliminary
// replies are waited through; a code of 000 is an error.
TEST(FtpHostile, RepliesOutOfTheRules) {
  struct Case {
    const char* scenario;
    bool ok;
  } cases[] = {{"long-reply", true}, {"flood-1xx", true}, {"pwd-000", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    Hostile peer("ftp", k.scenario);
    ASSERT_GT(peer.port, 0);
    Client c(peer.port);
    ASSERT_TRUE(Login(c));
    ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
    if (k.ok) {
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      EXPECT_EQ(c.ftp.StatusCode(), 257);
    } else {
      EXPECT_NE(c.err, 0);
      EXPECT_EQ(c.ftp.ErrorMessage().str(), "000 no such code");
    }
    ASSERT_TRUE(c.Run([&] { c.ftp.SystAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  }
}

// A size beyond what 64 bits hold reads as the largest size, not as the number its first digits make.
TEST(FtpHostile, SizeOutOfRange) {
  Hostile peer("ftp", "size-huge");
  ASSERT_GT(peer.port, 0);
  Client c(peer.port);
  ASSERT_TRUE(Login(c));
  c.ftp.HostFileName = "f";
  ASSERT_TRUE(c.Run([&] { c.ftp.SizeAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(c.ftp.RemoteSize(), INT64_MAX);
}

// Uploads: a reset data connection is an error even when 226 follows; a 226 that comes before the
// data is all sent does not cut the upload short.
TEST(FtpHostile, UploadsAgainstLies) {
  TempDir local;
  local.write("up", PeerFile());
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    {
      Hostile peer("ftp", "reset-data");
      Client c(peer.port);
      ASSERT_TRUE(Login(c));
      ASSERT_TRUE(Upload(c, m, local.file("up")));
      EXPECT_NE(c.err, 0);
      EXPECT_NE(c.ftp.ErrorMessage().str().substr(0, 1), "2") << c.ftp.ErrorMessage().str();
      NextRequestWorks(c);
    }
    {
      Hostile peer("ftp", "early-226");
      Client c(peer.port);
      ASSERT_TRUE(Login(c));
      ASSERT_TRUE(Upload(c, m, local.file("up")));
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      EXPECT_EQ(peer.Seen("STORED"), "STORED " + std::to_string(PeerFile().size()) + " bytes");
    }
  }
}

// In active mode a server may connect as soon as it gets PORT: a data connection that it resets
// before the transfer's command goes is the transfer's, which fails once the server has answered,
// whatever the replies say (they claim all went well), and leaves the old file as it was.
TEST(FtpHostile, DataConnectionResetBeforeTheTransferIsAnError) {
  TempDir local;
  local.write("up", PeerFile());
  const Mode& port = kModes[1];
  Hostile peer("ftp", "port-early-reset");
  ASSERT_GT(peer.port, 0);
  Client c(peer.port);
  ASSERT_TRUE(LoginInMode(c, port));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    local.write("got", "the file that was there\n");
    ASSERT_TRUE(Download(c, port, local.file("got")));
    EXPECT_NE(c.err, 0);
    EXPECT_NE(c.ftp.ErrorMessage().str().substr(0, 1), "2") << c.ftp.ErrorMessage().str();
    EXPECT_EQ(local.read("got"), "the file that was there\n");
    ASSERT_TRUE(Upload(c, port, local.file("up")));
    EXPECT_NE(c.err, 0);
    EXPECT_NE(c.ftp.ErrorMessage().str().substr(0, 1), "2") << c.ftp.ErrorMessage().str();
    NextRequestWorks(c);
  }
}

// A server that refuses an upload part-way and then neither reads nor closes the data connection:
// the request ends with its reply at once, without waiting on the unsent data, and the session
// goes on.
TEST(FtpHostile, UploadRefusedMidwayEndsAtOnce) {
  TempDir local;
  // Small enough to go at once into the system's send buffer, larger than the server's window.
  local.write("up", std::string(12 << 10, 'u'));
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Hostile peer("ftp", "full-mid-upload");
    ASSERT_GT(peer.port, 0);
    Client c(peer.port);
    ASSERT_TRUE(Login(c));
    // The client must not sit in a close that waits for the data the server does not read (the
    // server holds the connection for as long as the session lasts).
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(Upload(c, m, local.file("up"), 30000));
    EXPECT_LT(t.elapsed(), 8000);  // a close that lingers waits 10 s
    EXPECT_EQ(c.err, 452);
    EXPECT_EQ(c.ftp.ErrorMessage(), "452 Insufficient storage space");
    NextRequestWorks(c);
  }
}

// PROT P agreed, then a data connection that is not private or is cut: the data comes in clear, the
// connection closes without TLS, or it ends without TLS's close-notify after part of the file. Each is
// an error however the server ends it (226), and the local file that was there stays as it was; a
// data connection ended by its close-notify is a whole file.
TEST(FtpHostile, PrivateDataConnectionsNotPrivateOrCutAreErrors) {
  struct Case {
    const char* scenario;
    bool ok;
  } cases[] = {{"tls-plain-data", false},
               {"tls-plain-data-empty", false},
               {"tls-truncate-fin", false},
               {"tls-truncate-reset", false},
               {"behave", true}};
  for (const Case& k : cases) {
    Hostile peer("ftp", k.scenario, true);
    ASSERT_GT(peer.port, 0);
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.scenario) + " " + m.name);
      TempDir local;
      local.write("got", "the file that was there");
      TSslContext ctx(nullptr);
      tlstest::TrustTestCa(ctx);
      FtpTestClient<TSslFtpClient> c(peer.port);
      c.ftp.SetSslContext(&ctx);
      c.ftp.SetSslType(sslTypeAuthTls);
      c.ftp.UserName = "tester";
      c.ftp.PassWord = "secret";
      ASSERT_TRUE(c.Run([&] { c.ftp.ConnectAsync(); }));
      ASSERT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      ASSERT_TRUE(c.ftp.DataProtected());
      ASSERT_TRUE(Download(c, m, local.file("got")));
      if (k.ok) {
        EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
        EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
        continue;
      }
      EXPECT_NE(c.err, 0);
      EXPECT_NE(c.ftp.ErrorMessage().str().substr(0, 1), "2") << c.ftp.ErrorMessage().str();
      EXPECT_EQ(local.read("got"), "the file that was there");
      ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    }
  }
}

// ABOR asked for while a request still waits for the reply to one of its commands (a download's PASV
// or PORT, or a single PWD), from the display of that command or once the call has returned, ends
// the request as aborted, as it does while the data moves: no RETR goes out after it, and each later
// command gets its own reply.
TEST(FtpHostile, AborBeforeTheTransferBeginsEndsTheRequestAsAborted) {
  TempDir local;
  Hostile peer("ftp", "behave");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    for (bool get : {true, false}) {
      // "" asks once the call has returned (its command sent); otherwise from the command's display.
      for (std::string shown : {std::string(), std::string(get ? "> P" : "> PWD")}) {
        SCOPED_TRACE(std::string(m.name) + (get ? " Get" : " Pwd") + " at '" + shown + "'");
        Client c(peer.port);
        ASSERT_TRUE(LoginInMode(c, m));
        peer.seen.clear();
        int abors = 0;
        c.ftp.OnDisplay = [&](TObject*, const AnsiString& line) {
          c.shown.push_back(line.str());
          if (!shown.empty() && line.str().rfind(shown, 0) == 0 && abors++ == 0) c.ftp.AbortXferAsync();
        };
        c.ftp.HostFileName = "f";
        c.ftp.SetLocalFileName(local.file("got").c_str());
        const int before = c.doneCount;
        ASSERT_TRUE(c.Run([&] {
          get ? c.ftp.GetAsync() : c.ftp.PwdAsync();
          if (shown.empty()) c.ftp.AbortXferAsync();
        }));
        PumpUntil([] { return false; }, 300);  // any further end of a request would come meanwhile
        EXPECT_EQ(c.doneCount, before + 1);
        EXPECT_EQ(c.err, 426);
        EXPECT_EQ(c.ftp.ErrorMessage(), "426 Operation aborted.");
        EXPECT_EQ(std::count(c.shown.begin(), c.shown.end(), "> ABOR"), 1);
        EXPECT_FALSE(c.Shown("> RETR"));
        EXPECT_TRUE(peer.Seen("CMD RETR", 0).empty());
        EXPECT_EQ(local.entries(), std::vector<std::string>{});
        ASSERT_TRUE(c.Run([&] { c.ftp.SystAsync(); }));
        EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
        EXPECT_EQ(c.ftp.StatusCode(), 215);
        NextRequestWorks(c);
      }
    }
  }
}

// ABOR asked for while the reply to a resumed download's REST is still owed: the server took the
// offset (350), so the next download from the start clears it first and gets the whole file.
TEST(FtpHostile, AborWhileRestWaitsLeavesNoRestartMarkerBehind) {
  TempDir local;
  Hostile peer("ftp", "slow-rest");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    Client c(peer.port);
    ASSERT_TRUE(LoginInMode(c, m));
    peer.seen.clear();
    local.write("part", PeerFile().substr(0, 1000));
    c.ftp.HostFileName = "f";
    c.ftp.SetLocalFileName(local.file("part").c_str());
    ASSERT_TRUE(c.Run([&] {
      c.ftp.RestGetAsync();
      ASSERT_FALSE(PeerSays(peer, "CMD REST 1000").empty());  // its reply comes half a second later
      c.ftp.AbortXferAsync();
    }));
    EXPECT_EQ(c.err, 426);
    EXPECT_EQ(local.read("part"), PeerFile().substr(0, 1000));
    ASSERT_TRUE(Download(c, m, local.file("got")));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
  }
}

// A request begun from OnStateChange as the client turns ready after another (the next job of a
// queue) runs as it would from anywhere else: the request that ended is told with its own type, and
// a download begun there runs all its steps (PASV or PORT, then RETR) and brings the file.
TEST(FtpHostile, RequestBegunAsTheClientTurnsReadyRunsWhole) {
  TempDir local;
  Hostile peer("ftp", "behave");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    for (bool firstHighLevel : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (firstHighLevel ? " after a listing" : " after PWD"));
      Client c(peer.port);
      ASSERT_TRUE(LoginInMode(c, m));
      std::vector<std::pair<TFtpRequest, WORD>> ends;
      c.ftp.OnRequestDone = [&](TObject*, TFtpRequest r, WORD e) {
        ends.emplace_back(r, e);
        c.done = ends.size() == 2;
      };
      bool begun = false;
      c.ftp.OnStateChange = [&](TObject*) {
        if (c.ftp.State() != ftpReady || begun) return;
        begun = true;
        c.ftp.DisplayFileFlag = false;
        c.ftp.HostFileName = "f";
        c.ftp.SetLocalFileName(local.file("got").c_str());
        c.ftp.GetAsync();
      };
      c.ftp.DisplayFileFlag = firstHighLevel;
      ASSERT_TRUE(c.Run([&] { firstHighLevel ? c.ftp.DirAsync() : c.ftp.PwdAsync(); }));
      c.ftp.OnStateChange = nullptr;
      ASSERT_EQ(ends.size(), 2u);
      EXPECT_EQ(ends[0].first, firstHighLevel ? ftpDirAsync : ftpPwdAsync);
      EXPECT_EQ(ends[0].second, 0);
      EXPECT_EQ(ends[1].first, ftpGetAsync);
      EXPECT_EQ(ends[1].second, 0) << c.ftp.ErrorMessage().str();
      EXPECT_TRUE(c.Shown("> RETR f"));
      EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
      ::unlink(local.file("got").c_str());
    }
  }
}

// A call made from OnStateChange between two steps of a running request (as the client turns
// ready inside it, or takes a passive reply) is refused like any other call made while a request
// runs: the request goes on alone, ends once, and brings its file.
TEST(FtpHostile, CallBetweenTheStepsOfARequestIsRefused) {
  TempDir local;
  Hostile peer("ftp", "behave");
  ASSERT_GT(peer.port, 0);
  for (const Mode& m : kModes) {
    for (TFtpState between : {ftpInternalReady, ftpPasvReady}) {
      if (between == ftpPasvReady && !m.passive) continue;
      SCOPED_TRACE(std::string(m.name) + (between == ftpPasvReady ? " at the passive reply" : " between steps"));
      Client c(peer.port);
      SetMode(c, m);
      c.ftp.UserName = "tester";
      c.ftp.PassWord = "secret";
      bool called = false;
      c.ftp.OnStateChange = [&](TObject*) {
        if (c.ftp.State() != between || called) return;
        called = true;
        c.ftp.PwdAsync();
      };
      c.ftp.HostFileName = "f";
      c.ftp.SetLocalFileName(local.file("got").c_str());
      ASSERT_TRUE(c.Run([&] { c.ftp.ReceiveAsync(); }));
      PumpUntil([] { return false; }, 300);  // any further end of a request would come meanwhile
      c.ftp.OnStateChange = nullptr;
      EXPECT_TRUE(called);
      EXPECT_EQ(c.errors, std::vector<std::string>{"FTP component not ready"});
      EXPECT_FALSE(c.Shown("> PWD"));
      EXPECT_EQ(c.doneCount, 1);
      EXPECT_EQ(c.rq, ftpReceiveAsync);
      EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
      EXPECT_TRUE(SameBytes(local.read("got"), PeerFile()));
    }
  }
}

// A call made from OnStateChange as the server's close of the control connection is told, before
// the request it cut short has ended, is refused too: that request ends with its failure, and a new
// session opened afterwards is told as such.
TEST(FtpHostile, CallWhileTheClosedSessionsRequestEndsIsRefused) {
  Hostile peer("ftp", "close-at-pwd");
  ASSERT_GT(peer.port, 0);
  Client c(peer.port);
  ASSERT_TRUE(Login(c));
  bool called = false;
  c.ftp.OnStateChange = [&](TObject*) {
    if (c.ftp.State() != ftpInternalReady || called) return;
    called = true;
    c.ftp.OpenAsync();
  };
  const int before = c.doneCount;
  ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
  PumpUntil([] { return false; }, 300);  // any further end of a request would come meanwhile
  c.ftp.OnStateChange = nullptr;
  EXPECT_TRUE(called);
  EXPECT_EQ(c.errors, std::vector<std::string>{"FTP component not ready"});
  EXPECT_EQ(c.doneCount, before + 1);
  EXPECT_EQ(c.rq, ftpPwdAsync);
  EXPECT_NE(c.err, 0);
  ASSERT_TRUE(c.Run([&] { c.ftp.OpenAsync(); }));
  EXPECT_EQ(c.rq, ftpOpenAsync);
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.ftp.ControlConnected());
}

// A server that stalls (150 and then no data connection; a data connection that carries nothing and
// no final reply) holds the request until the caller aborts; the aborted request ends with 426 and
// the next request works.
TEST(FtpHostile, StalledTransfersEndByAbort) {
  TempDir local;
  local.write("up", PeerFile());
  struct Case {
    const char* scenario;
    bool upload;
    bool passive;
  } cases[] = {{"no-data", false, true},     {"no-data", false, false},     {"no-data-226", false, false},
               {"silent-data", false, true}, {"silent-data", false, false}, {"no-data", true, false},
               {"no-data", true, true},     {"silent-data", true, true},   {"silent-data", true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.scenario) + (k.upload ? " upload" : " download") + (k.passive ? " PASV" : " PORT"));
    Hostile peer("ftp", k.scenario);
    ASSERT_GT(peer.port, 0);
    Client c(peer.port);
    ASSERT_TRUE(Login(c));
    Mode m{"", k.passive, false};
    bool ended = k.upload ? Upload(c, m, local.file("up"), 0) : Download(c, m, local.file("got"), 0);
    ASSERT_FALSE(ended);
    ASSERT_FALSE(PeerSays(peer, "STALLING").empty());
    EXPECT_FALSE(c.done);
    c.ftp.AbortAsync();
    EXPECT_EQ(c.ftp.State(), ftpReady);
    EXPECT_FALSE(c.ftp.ControlConnected());
    ASSERT_TRUE(PumpUntil([&] { return c.done; }, 5000));
    EXPECT_EQ(c.err, 426);
    EXPECT_EQ(c.ftp.ErrorMessage(), "426 Operation aborted.");
    int before = c.doneCount;
    NextRequestWorks(c);
    EXPECT_EQ(c.doneCount, before + 2);
  }
}

// A listing without end: read and shown as it comes, with the client's memory bounded, until the
// caller aborts from the display event. Data without end before any reply: held only up to a
// bound, then no more is read.
TEST(FtpHostile, EndlessData) {
  TempDir local;
  for (std::string scenario : {"endless", "endless-before-150"}) {
    Hostile peer("ftp", scenario.c_str());
    ASSERT_GT(peer.port, 0);
    for (const Mode& m : kModes) {
      SCOPED_TRACE(scenario + " " + m.name);
      Client c(peer.port);
      ASSERT_TRUE(LoginInMode(c, m));
      if (scenario == "endless") {
        long lines = 0;
        c.ftp.DisplayFileFlag = true;
        c.ftp.OnDisplayFile = [&](TObject*, const AnsiString&) {
          if (++lines == 50000) c.ftp.AbortAsync();
        };
        c.ftp.DirAsync();
        ASSERT_TRUE(PumpUntil([&] { return lines >= 50000; }, 30000));
        EXPECT_EQ(c.ftp.State(), ftpReady);
        c.ftp.OnDisplayFile = nullptr;
        c.ftp.DisplayFileFlag = false;
      } else {
        c.ftp.HostFileName = "f";
        c.ftp.SetLocalFileName(local.file("got").c_str());
        c.ftp.GetAsync();
        std::string held = PeerSays(peer, "HELD", 60000);
        ASSERT_FALSE(held.empty());
        peer.seen.clear();
        EXPECT_LT(std::atoll(held.c_str() + 10), 64LL << 20) << held;
        c.ftp.AbortAsync();
      }
      NextRequestWorks(c);
    }
  }
}

// An exception that escapes one of the application's events run by a socket event (the display of a
// transfer's statistics as its data connection closes, a listing's line, a progress report) fails the
// request like an abort: OnBgException is told, the request ends once with 426, the file a download
// would replace is left as it was with nothing beside it, and the next request works. Before, only
// the socket that ran the event closed, and a transfer whose data connection it was waited for ever
// (the server here sends its 226 first, so the statistics are shown as the data connection closes).
TEST(FtpHostile, ExceptionFromAnEventEndsTheRequest) {
  TempDir local;
  Hostile peer("ftp", "early-226");
  ASSERT_GT(peer.port, 0);
  for (const char* where : {"statistics", "listing line", "progress"}) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(where) + " " + m.name);
      Client c(peer.port);
      ASSERT_TRUE(LoginInMode(c, m));
      local.write("got", "the old file");
      std::vector<std::string> faults;
      bool thrown = false;
      auto fault = [&thrown] {
        if (thrown) return;
        thrown = true;
        throw Exception("handler failed");
      };
      c.ftp.OnBgException = [&](TObject*, Exception& E, bool&) { faults.push_back(E.Message.str()); };
      c.ftp.OnDisplay = [&](TObject*, const AnsiString& line) {
        if (std::string(where) == "statistics" && line.Pos("bytes received/sent") > 0) fault();
      };
      c.ftp.OnDisplayFile = [&](TObject*, const AnsiString&) { fault(); };
      c.ftp.OnProgress = [&](TObject*, int64_t, bool&) {
        if (std::string(where) == "progress") fault();
      };
      c.ftp.DisplayFileFlag = std::string(where) == "listing line";
      c.ftp.HostFileName = "f";
      c.ftp.SetLocalFileName(local.file("got").c_str());
      ASSERT_TRUE(c.Run([&] { c.ftp.DisplayFileFlag ? c.ftp.DirAsync() : c.ftp.GetAsync(); }));
      ProcessMessages();
      EXPECT_TRUE(thrown);
      EXPECT_EQ(faults, std::vector<std::string>{"handler failed"});
      EXPECT_EQ(c.doneCount, 2);
      EXPECT_EQ(c.err, 426);
      EXPECT_EQ(c.ftp.ErrorMessage(), "426 Operation aborted.");
      EXPECT_EQ(c.ftp.State(), ftpReady);
      EXPECT_EQ(local.read("got"), "the old file");
      EXPECT_EQ(local.entries(), std::vector<std::string>{"got"});
      c.ftp.OnDisplay = nullptr;
      c.ftp.OnDisplayFile = nullptr;
      c.ftp.OnProgress = nullptr;
      c.ftp.DisplayFileFlag = false;
      NextRequestWorks(c);
    }
  }
}

}  // namespace

namespace {

// Every event of the client, counted; at the chosen firing of the chosen event the client is aborted
// (or destroyed) from inside the handler.
enum TProbeEvent {
  evDisplay, evDisplayFile, evResponse, evStateChange, evProgress, evSessionConnected, evSessionClosed,
  evRequestDone, evReadyToTransmit, evCommand, evCount
};
const char* const kEventNames[] = {"OnDisplay", "OnDisplayFile", "OnResponse", "OnStateChange", "OnProgress",
                                   "OnSessionConnected", "OnSessionClosed", "OnRequestDone",
                                   "OnReadyToTransmit", "OnCommand"};

struct EventProbe {
  TCustomFtpCli* ftp = new TCustomFtpCli(nullptr);
  int counts[evCount] = {};
  int target = -1, when = 0;
  bool destroy = false, acted = false, done = false;
  WORD err = 0;
  explicit EventProbe(int port) {
    ftp->HostName = "127.0.0.1";
    ftp->Port = IntToStr(port);
    ftp->UserName = "tester";
    ftp->PassWord = "secret";
    // Each handler copies what it needs before the client (and the handler itself) may be gone.
    EventProbe* self = this;
    ftp->OnDisplay = [self](TObject*, const AnsiString&) { self->Fire(evDisplay); };
    ftp->OnDisplayFile = [self](TObject*, const AnsiString&) { self->Fire(evDisplayFile); };
    ftp->OnResponse = [self](TObject*) { self->Fire(evResponse); };
    ftp->OnStateChange = [self](TObject*) { self->Fire(evStateChange); };
    ftp->OnProgress = [self](TObject*, int64_t, bool&) { self->Fire(evProgress); };
    ftp->OnSessionConnected = [self](TObject*, WORD) { self->Fire(evSessionConnected); };
    ftp->OnSessionClosed = [self](TObject*, WORD) { self->Fire(evSessionClosed); };
    ftp->OnRequestDone = [self](TObject*, TFtpRequest, WORD e) {
      self->done = true;
      self->err = e;
      self->Fire(evRequestDone);
    };
    ftp->OnReadyToTransmit = [self](TObject*, bool&) { self->Fire(evReadyToTransmit); };
    ftp->OnCommand = [self](TObject*, AnsiString&) { self->Fire(evCommand); };
  }
  ~EventProbe() { delete ftp; }
  void Fire(int e) {
    ++counts[e];
    if (acted || e != target || counts[e] != when) return;
    acted = true;
    if (!destroy) return ftp->AbortAsync();
    TCustomFtpCli* dying = ftp;
    ftp = nullptr;
    delete dying;
  }
};

struct Exchange {
  bool passive;
  char kind;  // 'g'et, 'p'ut, 'l'isting
};

// Runs the exchange as one high-level request (open, login, type, data connection, transfer, quit);
// true when it ended (or the probe acted).
bool RunExchange(EventProbe& p, const Exchange& x, TempDir& local) {
  p.done = false;
  p.ftp->SetPassive(x.passive);
  p.ftp->HostFileName = x.kind == 'p' ? "up" : "f";
  p.ftp->DisplayFileFlag = x.kind == 'l';
  p.ftp->SetLocalFileName(local.file(x.kind == 'p' ? "up" : "got").c_str());
  if (x.kind == 'g') p.ftp->ReceiveAsync();
  else if (x.kind == 'p') p.ftp->TransmitAsync();
  else p.ftp->DirectoryAsync();
  return PumpUntil([&] { return p.done || (p.acted && (p.destroy || p.ftp->State() == ftpReady)); }, 20000);
}

// The client aborted from inside each of its events at each firing during a whole transfer (of a
// listing's many display events, the first few), or destroyed from inside OnRequestDone or
// OnSessionClosed: nothing crashes or leaks, the aborted request ends once, with
// 426, the client is left ready, and the same client's next request works.
void AbortInsideEveryEvent(const Exchange& x) {
  TempDir local;
  local.write("up", PeerFile());
  Hostile peer("ftp", "behave");
  ASSERT_GT(peer.port, 0);
  EventProbe dry(peer.port);
  ASSERT_TRUE(RunExchange(dry, x, local));
  ASSERT_EQ(dry.err, 0);
  for (int e = 0; e < evCount; ++e)
    for (int k = 1; k <= std::min(dry.counts[e], e == evDisplayFile ? 3 : 100); ++k) {
      SCOPED_TRACE(std::string("aborted in ") + kEventNames[e] + " #" + std::to_string(k));
      EventProbe p(peer.port);
      p.target = e;
      p.when = k;
      ASSERT_TRUE(RunExchange(p, x, local)) << "state " << p.ftp->State();
      ProcessMessages();
      if (e == evRequestDone) continue;
      // The data may come in fewer reads than in the dry run (how much each read finds depends on
      // the machine's load), so a late OnProgress or OnDisplay may not come at all this time.
      if (!p.acted) {
        EXPECT_EQ(p.err, 0);
        continue;
      }
      EXPECT_EQ(p.counts[evRequestDone], 1);
      EXPECT_EQ(p.err, 426);
      EXPECT_EQ(p.ftp->State(), ftpReady);
      int before = p.counts[evRequestDone];
      p.target = -1;
      p.acted = false;
      ASSERT_TRUE(RunExchange(p, x, local));
      EXPECT_EQ(p.err, 0) << p.ftp->ErrorMessage().str();
      EXPECT_EQ(p.counts[evRequestDone], before + 1);
    }
  // Destroyed from inside OnRequestDone (from the message loop) or OnSessionClosed (as QUIT ends the
  // session, deep inside the reply's handling): nothing touches the freed client.
  for (int e : {evRequestDone, evSessionClosed}) {
    SCOPED_TRACE(std::string("destroyed in ") + kEventNames[e]);
    EventProbe p(peer.port);
    p.target = e;
    p.when = 1;
    p.destroy = true;
    ASSERT_TRUE(RunExchange(p, x, local));
    ProcessMessages();
    EXPECT_EQ(p.ftp, nullptr);
  }
}

TEST(FtpHostile, AbortInsideEveryEventOfAPassiveDownload) { AbortInsideEveryEvent({true, 'g'}); }
TEST(FtpHostile, AbortInsideEveryEventOfAnActiveUpload) { AbortInsideEveryEvent({false, 'p'}); }
TEST(FtpHostile, AbortInsideEveryEventOfAPassiveListing) { AbortInsideEveryEvent({true, 'l'}); }

}  // namespace
