// The blocking FTP client against each of the real servers (vsftpd, pure-ftpd, pyftpdlib): what the
// server is left holding after a request that failed half-way, and transfers aborted by the caller.
#include "netclients/FtpCli.h"

#include "FtpPeers.h"
#include "Pump.h"
#include "VsftpdPeer.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Content(unsigned n, unsigned seed) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>(((i + seed) * 2654435761u) >> 24);
  return s;
}

// One of the real servers with a temporary root, and the login it takes.
struct RealServer {
  std::string name;
  TempDir dir;
  std::string root;
  int port = 0;
  const char* user = "tester";
  std::unique_ptr<VsftpdPeer> vsftpd;
  std::unique_ptr<PureFtpd> pure;
  std::unique_ptr<PyFtpd> py;

  explicit RealServer(const std::string& Name) : name(Name) {
    if (name == "pure-ftpd") {
      pure = std::make_unique<PureFtpd>();
      root = pure->root;
      port = pure->port;
      return;
    }
    root = dir.file("root");
    mkdir(root.c_str(), 0755);
    if (name == "vsftpd") {
      vsftpd = std::make_unique<VsftpdPeer>(dir.path(), root);
      port = vsftpd->port;
      user = "anonymous";  // answered 230 at once
    } else {
      py = std::make_unique<PyFtpd>(root);
      port = py->port;
    }
  }
  std::string path(const std::string& f) const { return root + "/" + f; }
  // A served file the server's user may overwrite (pure-ftpd's runs as nobody).
  void write(const std::string& f, const std::string& content) const {
    std::ofstream(path(f), std::ios::binary | std::ios::trunc) << content;
    if (pure)
      if (passwd* pw = getpwnam("nobody")) (void)!chown(path(f).c_str(), pw->pw_uid, pw->pw_gid);
  }
  std::string read(const std::string& f) const { return ReadFileText(path(f)); }
};

// The servers this machine can run: pure-ftpd only as root.
std::vector<std::string> Servers() {
  std::vector<std::string> v{"vsftpd", "pyftpdlib"};
  if (geteuid() == 0 && access(kPureFtpd, X_OK) == 0) v.push_back("pure-ftpd");
  return v;
}

struct Session {
  TFtpClient ftp{nullptr};
  std::vector<std::string> shown;
  Session(const RealServer& srv, bool passive) {
    PointAtTestServer(ftp, srv.port, 30);
    ftp.UserName = srv.user;
    ftp.SetPassive(passive);
    ftp.OnDisplay = [this](TObject*, const AnsiString& m) {
      shown.push_back(m.str());
      if (getenv("FTP_TEST_TRACE")) fprintf(stderr, "%s\n", m.c_str());
    };
  }
  bool Shown(const std::string& part) const {
    for (auto& s : shown)
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
};

// A request that ends after the server accepted a REST, but before any transfer took it, leaves
// the server's restart marker set. The next transfer from the start must start at the start: a
// download must not get the tail only, an upload must not be written into the old file at the
// offset.
TEST(FtpServers, NoTransferStartsAtARestartMarkerLeftBehind) {
  const std::string old = Content(3000, 1), fresh = Content(500, 2);
  for (const std::string& kind : Servers()) {
    SCOPED_TRACE(kind);
    RealServer srv(kind);
    ASSERT_GT(srv.port, 0);
    TempDir local;
    local.write("short", "0123456789");
    local.write("fresh", fresh);
    struct Case {
      const char* what;
      bool refusedLocally;  // the download's local file cannot be resumed: refused before REST
      bool nextIsUpload;
    };
    for (const Case& k : {Case{"local refusal, then upload", true, true}, Case{"local refusal, then download", true, false},
                          Case{"cancelled upload, then upload", false, true},
                          Case{"cancelled upload, then download", false, false}}) {
      SCOPED_TRACE(k.what);
      srv.write("target", old);
      Session s(srv, true);
      TFtpClient& f = s.ftp;
      ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
      ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
      f.HostFileName = "target";
      f.SetResumeOffset(1000);
      if (k.refusedLocally) {
        f.Options << ftpNoAutoResumeAt;
        f.SetLocalFileName(local.file("short").c_str());
        EXPECT_FALSE(f.RestGet());
        EXPECT_EQ(f.ErrorMessage(), "Unable to set resume position in local file");
        EXPECT_FALSE(s.Shown("> REST"));
        EXPECT_EQ(local.read("short"), "0123456789");
      } else {
        // Longer than the offset: a resume from it is possible, and cancelled.
        local.write("long", Content(1500, 3));
        f.SetLocalFileName(local.file("long").c_str());
        f.OnReadyToTransmit = [](TObject*, bool& cancel) { cancel = true; };
        EXPECT_FALSE(f.RestPut());
        EXPECT_EQ(f.ErrorMessage(), "426 Transmit cancelled by application");
        EXPECT_TRUE(s.Shown("> REST 1000"));
        f.OnReadyToTransmit = nullptr;
      }
      if (k.nextIsUpload) {
        f.SetLocalFileName(local.file("fresh").c_str());
        EXPECT_TRUE(f.Put()) << f.ErrorMessage().str();
        EXPECT_TRUE(SameBytes(srv.read("target"), fresh));
      } else {
        f.SetLocalFileName(local.file("got").c_str());
        EXPECT_TRUE(f.Get()) << f.ErrorMessage().str();
        EXPECT_TRUE(SameBytes(local.read("got"), old));
      }
      // A resumed transfer after that still resumes.
      local.write("half", old.substr(0, 1200));
      f.Options >> ftpNoAutoResumeAt;
      f.SetLocalFileName(local.file("half").c_str());
      srv.write("target", old);
      EXPECT_TRUE(f.RestGet()) << f.ErrorMessage().str();
      EXPECT_TRUE(SameBytes(local.read("half"), old));
      EXPECT_TRUE(f.Quit());
    }
  }
}

// A transfer the caller aborts from OnProgress is a failed request, in the blocking client (false,
// with the reason in ErrorMessage) and in the asynchronous one (OnRequestDone with the error). The
// local file of a download holds a part of the file (the first download's part, kept for a later
// resume: the file it made is left as it is by the next aborted ones); the next session works.
TEST(FtpServers, TransferAbortedFromOnProgressFails) {
  TempDir local;
  const unsigned size = 20u << 20, abortAt = 3u << 20;
  const std::string file = Content(size, 3);
  local.write("up", file);
  for (const std::string& kind : Servers()) {
    RealServer srv(kind);
    ASSERT_GT(srv.port, 0);
    srv.write("big", file);
    for (bool blocking : {true, false})
      for (bool passive : {true, false})
        for (bool upload : {false, true}) {
          SCOPED_TRACE(kind + (blocking ? " blocking" : " asynchronous") + (passive ? " passive" : " active") +
                       (upload ? " Put" : " Get"));
          Session s(srv, passive);
          TFtpClient& f = s.ftp;
          ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
          ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
          ProcessMessages();  // the ends of the requests above
          int aborts = 0, ends = 0;
          WORD err = 0;
          TFtpRequest rq = ftpNone;
          f.OnProgress = [&](TObject*, int64_t count, bool& abort) {
            if (count >= abortAt && aborts++ == 0) abort = true;
          };
          f.OnRequestDone = [&](TObject*, TFtpRequest r, WORD e) {
            ++ends;
            rq = r;
            err = e;
          };
          f.HostFileName = upload ? "sent" : "big";
          f.SetLocalFileName(local.file(upload ? "up" : "got").c_str());
          if (blocking) {
            EXPECT_FALSE(upload ? f.Put() : f.Get());
          } else {
            upload ? f.PutAsync() : f.GetAsync();
            EXPECT_TRUE(PumpUntil([&] { return ends > 0; }, 30000));
          }
          EXPECT_EQ(aborts, 1);
          EXPECT_EQ(f.ErrorMessage(), "426 Operation aborted.");
          EXPECT_EQ(f.RequestError(), 426);
          EXPECT_EQ(f.State(), ftpReady);
          EXPECT_FALSE(f.Connected());
          ProcessMessages();
          EXPECT_EQ(ends, 1);
          EXPECT_EQ(rq, upload ? ftpPutAsync : ftpGetAsync);
          EXPECT_EQ(err, 426);
          const std::string part = upload ? srv.read("sent") : local.read("got");
          EXPECT_LT(part.size(), file.size());
          EXPECT_TRUE(SameBytes(part, file.substr(0, part.size())));
          f.OnProgress = nullptr;
          ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
          EXPECT_TRUE(f.Quit());
        }
  }
}

// QUIT sent while a transfer runs (a Disconnect button pressed during it) ends the transfer's request
// once, as a failure, whatever the server answers (221 at once, the transfer's 226, a 426 for the
// reset data connection): the file a download replaces is left as it was, a new one holds only a
// part, and an upload stops instead of leaving the server waiting for the rest.
TEST(FtpServers, QuitDuringATransferFailsIt) {
  TempDir local;
  const unsigned size = 20u << 20, quitAt = 3u << 20;
  const std::string file = Content(size, 4);
  local.write("up", file);
  for (const std::string& kind : Servers()) {
    RealServer srv(kind);
    ASSERT_GT(srv.port, 0);
    srv.write("big", file);
    for (char what : {'g', 'n', 'p'}) {  // download over an existing file, into a new one; upload
      SCOPED_TRACE(kind + " " + what);
      Session s(srv, true);
      TFtpClient& f = s.ftp;
      ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
      ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
      ProcessMessages();  // the ends of the requests above
      int quits = 0, ends = 0;
      WORD err = 0;
      TFtpRequest rq = ftpNone;
      f.OnProgress = [&](TObject*, int64_t count, bool&) {
        if (count >= quitAt && quits == 0) {
          ++quits;
          f.QuitAsync();
        }
      };
      f.OnRequestDone = [&](TObject*, TFtpRequest r, WORD e) {
        ++ends;
        rq = r;
        err = e;
      };
      if (what == 'g') local.write("got", "the old file");
      else unlink(local.file("got").c_str());
      f.HostFileName = what == 'p' ? "sent" : "big";
      f.SetLocalFileName(local.file(what == 'p' ? "up" : "got").c_str());
      what == 'p' ? f.PutAsync() : f.GetAsync();
      ASSERT_TRUE(PumpUntil([&] { return ends > 0; }, 30000));
      PumpUntil([] { return false; }, 200);
      EXPECT_EQ(quits, 1);
      EXPECT_EQ(ends, 1);
      EXPECT_EQ(rq, what == 'p' ? ftpPutAsync : ftpGetAsync);
      EXPECT_NE(err, 0);
      EXPECT_NE(f.ErrorMessage().str().substr(0, 1), "2") << f.ErrorMessage().str();
      EXPECT_FALSE(f.Connected());
      if (what == 'g') EXPECT_EQ(local.read("got"), "the old file");
      if (what == 'n') EXPECT_LT(local.read("got").size(), file.size());
      if (what == 'p') EXPECT_LT(srv.read("sent").size(), file.size());
      f.OnProgress = nullptr;
      f.OnRequestDone = nullptr;
      ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
      EXPECT_TRUE(f.Quit());
    }
  }
}

// ABOR sent while a transfer runs ends the request as aborted, never as the transfer's success: the
// file a download replaces is left as it was, with nothing beside it, an upload stops, and the
// session goes on with each reply taken by its own command.
// An upload's first megabytes fit in the sockets' buffers before the server has even taken the data
// connection, so the abort from OnProgress waits until the server's file has begun: the transfer is
// running then. (Aborted before that, pyftpdlib 1.5.7 at times loses its new data connection from
// its poll loop and spins, sending the next download's first 64 KiB only.)
// The same holds for an ABOR asked for from the display of the transfer's command, of one of its
// replies or of the client's own lines about it, or from the change of state as the transfer starts
// (an application that lets its Abort button work while it shows the dialogue): the command does
// not go out after the ABOR, and the reply neither goes on with the transfer nor ends it.
TEST(FtpServers, AborDuringATransferEndsItAsAborted) {
  TempDir local;
  const unsigned size = 20u << 20, abortAt = 3u << 20;
  const std::string file = Content(size, 6), old = Content(5000, 7);
  local.write("up", file);
  for (const std::string& kind : Servers()) {
    RealServer srv(kind);
    ASSERT_GT(srv.port, 0);
    srv.write("big", file);
    for (bool passive : {true, false})
      for (bool upload : {false, true})
        // From OnProgress (""), or from the display of the upload's size, the transfer's command,
        // its acceptance (150 or 125), its end or its statistics.
        for (std::string shown : {"", "! Upload Size", "> ", "< 1", "< 226", " bytes received/sent", "state"}) {
          if (!upload && shown == "! Upload Size") continue;
          if (shown == "> ") shown += upload ? "STOR" : "RETR";
          SCOPED_TRACE(kind + (passive ? " passive" : " active") + (upload ? " Put" : " Get") + " at '" + shown + "'");
          Session s(srv, passive);
          TFtpClient& f = s.ftp;
          ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
          ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
          local.write("got", old);
          ::unlink(srv.path("sent").c_str());
          const auto serverHasBegun = [&] {
            struct stat st {};
            return !upload || (::stat(srv.path("sent").c_str(), &st) == 0 && st.st_size > 0);
          };
          int abors = 0;
          f.OnProgress = [&](TObject*, int64_t count, bool&) {
            if (shown.empty() && count >= abortAt && serverHasBegun() && abors++ == 0) f.AbortXferAsync();
          };
          bool dataCommandSent = false;
          f.OnDisplay = [&](TObject*, const AnsiString& m) {
            s.shown.push_back(m.str());
            if (m.str().rfind("> P", 0) == 0 || m.str().rfind("> EP", 0) == 0) dataCommandSent = true;
            if (!shown.empty() && m.str().find(shown) != std::string::npos && abors++ == 0) f.AbortXferAsync();
          };
          // The state that the transfer itself starts waiting in.
          f.OnStateChange = [&](TObject*) {
            if (shown == "state" && dataCommandSent && f.State() == ftpWaitingResponse && abors++ == 0) f.AbortXferAsync();
          };
          f.HostFileName = upload ? "sent" : "big";
          f.SetLocalFileName(local.file(upload ? "up" : "got").c_str());
          EXPECT_FALSE(upload ? f.Put() : f.Get());
          f.OnProgress = nullptr;
          f.OnDisplay = nullptr;
          f.OnStateChange = nullptr;
          EXPECT_GE(abors, 1);
          EXPECT_EQ(std::count(s.shown.begin(), s.shown.end(), "> ABOR"), 1);
          EXPECT_EQ(f.ErrorMessage(), "426 Operation aborted.");
          EXPECT_EQ(f.RequestError(), 426);
          EXPECT_TRUE(f.Connected());
          if (upload) {
            const std::string part = srv.read("sent");
            if (shown.empty()) EXPECT_LT(part.size(), file.size());
            EXPECT_TRUE(SameBytes(part, file.substr(0, part.size())));
          } else {
            EXPECT_TRUE(SameBytes(local.read("got"), old));
          }
          EXPECT_EQ(local.entries(), (std::vector<std::string>{"got", "up"}));
          // Each reply goes to its own command: the PWD gets its 257, the SYST its 215.
          EXPECT_TRUE(f.Pwd()) << f.ErrorMessage().str();
          EXPECT_EQ(f.StatusCode(), 257);
          EXPECT_TRUE(f.Syst()) << f.ErrorMessage().str();
          EXPECT_EQ(f.StatusCode(), 215);
          // pyftpdlib 1.5.7 keeps a download it accepted with "150 ... About to open data connection"
          // past an ABOR that came before it took the data connection, and sends it ahead of the
          // session's next download: that one is left out after an abort at the 150.
          if (!(kind == "pyftpdlib" && shown == "< 1")) {
            f.HostFileName = "big";
            f.SetLocalFileName(local.file("got").c_str());
            EXPECT_TRUE(f.Get()) << f.ErrorMessage().str();
            EXPECT_TRUE(SameBytes(local.read("got"), file));
          }
          EXPECT_TRUE(f.Quit());
        }
  }
}

// A listing shown line by line and aborted from the display event: no line is shown after the
// abort, ABOR goes out once however often the event asks again, and the next commands get their
// own replies.
TEST(FtpServers, AborFromTheListingDisplayGoesOutOnce) {
  for (const std::string& kind : Servers()) {
    RealServer srv(kind);
    ASSERT_GT(srv.port, 0);
    for (int i = 0; i < 2000; ++i) srv.write("file" + std::to_string(i), "x");
    for (bool passive : {true, false}) {
      SCOPED_TRACE(kind + (passive ? " passive" : " active"));
      Session s(srv, passive);
      TFtpClient& f = s.ftp;
      ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
      int lines = 0;
      f.DisplayFileFlag = true;
      f.OnDisplayFile = [&](TObject*, const AnsiString&) {
        if (++lines >= 100) f.AbortXferAsync();
      };
      EXPECT_FALSE(f.Dir());
      f.OnDisplayFile = nullptr;
      f.DisplayFileFlag = false;
      EXPECT_EQ(lines, 100);
      EXPECT_EQ(f.ErrorMessage(), "426 Operation aborted.");
      EXPECT_EQ(std::count(s.shown.begin(), s.shown.end(), "> ABOR"), 1);
      EXPECT_TRUE(f.Pwd()) << f.ErrorMessage().str();
      EXPECT_EQ(f.StatusCode(), 257);
      EXPECT_TRUE(f.Syst()) << f.ErrorMessage().str();
      EXPECT_EQ(f.StatusCode(), 215);
      EXPECT_TRUE(f.Quit());
    }
  }
}

// A download into an existing file that the caller aborts, or that the server refuses, leaves that
// file as it was, with nothing beside it; one that ends well replaces it.
TEST(FtpServers, FailedDownloadLeavesTheExistingFileAsItWas) {
  TempDir local;
  const unsigned size = 20u << 20, abortAt = 3u << 20;
  const std::string file = Content(size, 4), old = Content(5000, 5);
  struct Case {
    const char* what;
    const char* remote;
    bool abort, ok;
  } cases[] = {
      {"aborted from OnProgress", "big", true, false},
      {"refused", "missing", false, false},
      {"ended well", "big", false, true},
  };
  for (const std::string& kind : Servers()) {
    RealServer srv(kind);
    ASSERT_GT(srv.port, 0);
    srv.write("big", file);
    for (bool passive : {true, false})
      for (const Case& k : cases) {
        SCOPED_TRACE(kind + (passive ? " passive " : " active ") + k.what);
        local.write("got", old);
        Session s(srv, passive);
        TFtpClient& f = s.ftp;
        ASSERT_TRUE(f.Connect()) << f.ErrorMessage().str();
        ASSERT_TRUE(f.TypeBinary()) << f.ErrorMessage().str();
        f.OnProgress = [&](TObject*, int64_t count, bool& abort) { abort = k.abort && count >= abortAt; };
        f.HostFileName = k.remote;
        f.SetLocalFileName(local.file("got").c_str());
        EXPECT_EQ(f.Get(), k.ok) << f.ErrorMessage().str();
        EXPECT_TRUE(SameBytes(local.read("got"), k.ok ? file : old));
        EXPECT_EQ(local.entries(), std::vector<std::string>{"got"});
      }
  }
}

}  // namespace
