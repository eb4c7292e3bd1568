// Network helpers: host look-ups, socket error texts, HTTP requests against local servers, adapters.
#include "core/FileRetry.h"
#include "core/NetHelpers.h"
#include "platform/gui/StdCtrls.h"
#include "platform/gui/Forms.h"
#include "DialogScript.h"
#include "CoreTestUtil.h"
#include "PeerProcess.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

// Moves this thread into a network namespace of its own with only the loopback interface up, so
// look-ups of names the hosts file does not know fail here instead of asking a name server.
bool PrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  if (s >= 0) close(s);
  return ok;
}

struct Window {
  TForm form{nullptr};
  TMemo* memo = new TMemo(&form, &form);
  std::vector<std::string> Lines() {
    std::vector<std::string> r;
    for (int i = 0; i < memo->Lines()->Count(); ++i) r.push_back(memo->Lines()->Get(i).str());
    return r;
  }
  std::string Text() { return memo->Lines()->Text().str(); }
};

const std::string kBar = "\xC2\xA6";

}  // namespace

TEST(SocketErrorText, KnownAndUnknownCodes) {
  EXPECT_EQ(SocketErrorText(10061).Pos("!! "), 1);
  EXPECT_GT(SocketErrorText(10061).Length(), 4);
  EXPECT_EQ(SocketErrorText(12345), "!! Unknown Socket Error 12345");
  EXPECT_EQ(SocketErrorText(10109), "!! Class type not found");  // what a failed service look-up gives
}

TEST(LookupHost, NamesAndAddresses) {
  if (!PrivateNetwork()) GTEST_SKIP() << "no network namespace of our own (needs root)";
  struct Case { const char* host; bool found; const char* address; };
  const Case cases[] = {
      {"localhost", true, "127.0.0.1"},
      {"127.0.0.1", true, "127.0.0.1"},
      {"256.1.1.1", false, nullptr},       // not an address: looked up as a name, which fails
      {"4294967423.0.0.1", false, nullptr},  // nor is this one: 4294967423 is not 127 however it is read
      {"nothing.invalid", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    AnsiString r = LookupHost(c.host, 2, true);  // a socket type, never taken as the address family
    if (!c.found) {
      EXPECT_EQ(r.Pos("!! "), 1) << c.host << " -> " << r.c_str();
      continue;
    }
    EXPECT_NE(r.Pos("!!"), 1) << c.host << " -> " << r.c_str();
    EXPECT_NE(r.Pos(AnsiString("\r\n") + c.address), 0) << r.c_str();
    EXPECT_EQ(LookupHost(c.host, 1, false).Pos("\r\n"), 0) << "without addresses: the name alone";
  }
}

TEST(HttpRequest, GetAndPostAsTheVerbAndContentTypeSay) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  struct Case { std::string request; std::string want; };
  const Case cases[] = {
      {"@" + peer.Url("/echo"), "GET||"},
      {"@" + peer.Url("/echo") + kBar + kBar + " a=1&b=2 ", "POST|application/x-www-form-urlencoded|a=1&b=2"},
      {"@" + peer.Url("/echo") + kBar + "Content-Type: text/plain\r\n" + kBar + "x", "POST|text/plain|x"},
      {"@" + peer.Url("/echo") + "\xA6" + "\xA6" + "k=v", "POST|application/x-www-form-urlencoded|k=v"},
      {"@127.0.0.1:" + std::to_string(peer.port) + "/echo", "GET||"},  // no scheme: plain http
      {"@" + peer.Url("/missing.txt"), "not here"},                      // a 404 body is an answer too
      // "æ" is C3 A6 in UTF-8: its second byte is no separator, and the address stays whole.
      {"@" + peer.Url("/referer?bl\xC3\xA5" "b\xC3\xA6r"), peer.Url("/referer?bl\xC3\xA5" "b\xC3\xA6r")},
  };
  for (const auto& c : cases) {
    AnsiString text;
    uint32_t n = HttpRequest(AnsiString(c.request), text, nullptr);
    EXPECT_EQ(text.str(), c.want) << c.request;
    EXPECT_EQ(n, c.want.size()) << c.request;
  }
}

TEST(HttpRequest, DownloadWithProgressLines) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir d;
  Window w;
  AnsiString target(d.file("big.bin"));
  EXPECT_EQ(HttpRequest(AnsiString(peer.Url("/bytes/1200000")), target, w.memo), 1200000u);
  std::string data = d.read("big.bin");
  ASSERT_EQ(data.size(), 1200000u);
  for (std::size_t i = 0; i < data.size(); i += 4099) ASSERT_EQ(static_cast<unsigned char>(data[i]), i % 256);
  // The progress line is rewritten in place, then holds the total.
  auto lines = w.Lines();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Got 1,200,000 bytes.");
}

TEST(HttpRequest, ProgressAtEveryHalfMillion) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir d;
  Window w;
  std::vector<std::string> seen;
  QObject::connect(w.memo, &QPlainTextEdit::textChanged, [&] { seen.push_back(w.memo->Lines()->Get(0).str()); });
  AnsiString target(d.file("big.bin"));
  ASSERT_EQ(HttpRequest(AnsiString(peer.Url("/bytes/1200000")), target, w.memo), 1200000u);
  int sofar = 0;
  std::string last;
  for (const auto& s : seen)
    if (s != last && s.rfind("Got ", 0) == 0 && s.find(" bytes so far ...") != std::string::npos) ++sofar, last = s;
  EXPECT_EQ(sofar, 2);
}

TEST(HttpRequest, LineBreaksSplitAcrossBlocksStayOne) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  AnsiString text;
  EXPECT_EQ(HttpRequest(AnsiString("@" + peer.Url("/split.txt")), text, nullptr), 10u);
  EXPECT_EQ(text.str(), "one\r\ntwo\r\n");
}

TEST(HttpRequest, FailuresAreReportedAndLeaveNoFile) {
  TempDir d;
  d.write("keep.txt", "old");
  int refused = FreeTcpPort();
  // A server whose certificate nobody trusts.
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=localhost -days 1 -keyout " +
                         d.file("k.pem") + " -out " + d.file("c.pem") + " >/dev/null 2>&1").c_str()),
            0);
  PeerProcess tls("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", QString::fromStdString(d.file("c.pem")),
                              "-key", QString::fromStdString(d.file("k.pem")), "-WWW"});
  int tlsPort = tls.PortAfter("ACCEPT");
  ASSERT_GT(tlsPort, 0);
  struct Case { std::string url; std::string file; std::string shown; };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(refused) + "/x.txt", "new.txt",
       "Could not Connect to Domain 127.0.0.1 on Port " + std::to_string(refused)},
      {"https://127.0.0.1:" + std::to_string(tlsPort) + "/c.pem", "new.txt",
       "Could not Connect to Domain 127.0.0.1 on Port " + std::to_string(tlsPort)},
      {"https://127.0.0.1:" + std::to_string(tlsPort) + "/c.pem", "keep.txt",
       "Could not Connect to Domain 127.0.0.1 on Port " + std::to_string(tlsPort)},
      {"http://pat:s3cret@127.0.0.1:" + std::to_string(refused) + "/x.txt", "new.txt",
       "Could not Connect to Domain 127.0.0.1 on Port " + std::to_string(refused)},  // the password never shown
      {"file:///etc/passwd", "new.txt", "Could not Open Service /etc/passwd"},
      {"http://127.0.0.1:" + std::to_string(refused) + "/x", "nofolder/new.txt", "Could not Open File "},
  };
  for (const auto& c : cases) {
    Window w;
    AnsiString target(d.file(c.file));
    EXPECT_EQ(HttpRequest(AnsiString(c.url), target, w.memo), 0u) << c.url;
    EXPECT_EQ(w.Text().find(c.shown), 0u) << c.url << "\n" << w.Text();
    EXPECT_EQ(w.Text().find("s3cret"), std::string::npos) << w.Text();
    EXPECT_EQ(FileExists(target), c.file == "keep.txt") << c.file;  // an existing file is left as it was
  }
  EXPECT_EQ(d.read("keep.txt"), "old");
  // Only the files the test made are left: no temporary file.
  EXPECT_EQ(std::system(("test $(ls -A " + d.path() + " | wc -l) -eq 3").c_str()), 0);
  // Without a memo the failure is a message.
  DialogScript dlg;
  AnsiString t(d.file("new.txt"));
  EXPECT_EQ(HttpRequest(AnsiString("http://127.0.0.1:" + std::to_string(refused) + "/"), t, nullptr), 0u);
  ASSERT_EQ(dlg.asked.size(), 1u);
  EXPECT_EQ(dlg.asked[0].Text.Pos("Could not Connect to Domain 127.0.0.1"), 1);
}

// A server that breaks off or lies: an answer cut short (closed or reset before the length it
// announced, inside its headers or inside a chunk), chunks that make no sense, or a redirect to a file or round in a circle is a failure, and leaves no file and no
// part of the answer in a text.
TEST(HttpRequest, BrokenOrLyingAnswersAreFailuresAndLeaveNoFile) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir d;
  const std::string domain = "Could not Connect to Domain 127.0.0.1 on Port " + std::to_string(peer.port);
  struct Case { std::string path; std::string shown; };
  const Case cases[] = {
      {"/cut.bin", domain},
      {"/reset.bin", domain},
      {"/cut-head", domain},
      {"/chunk-cut", domain},
      {"/chunk-bad", domain},
      {"/to-file", "Could not Open Service /to-file"},
      {"/loop", domain},
  };
  for (const auto& c : cases) {
    Window w;
    AnsiString target(d.file("got.bin"));
    EXPECT_EQ(HttpRequest(AnsiString(peer.Url(c.path)), target, w.memo), 0u) << c.path;
    EXPECT_EQ(w.Text().find(c.shown), 0u) << c.path << "\n" << w.Text();
    EXPECT_FALSE(FileExists(target)) << c.path;
    AnsiString text("kept|");
    EXPECT_EQ(HttpRequest(AnsiString("@" + peer.Url(c.path)), text, w.memo), 0u) << c.path;
    EXPECT_EQ(text.str(), "kept|") << c.path;  // nothing of a broken answer is appended
  }
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + d.path() + ")\"").c_str()), 0);  // no temporary file either
}

// A password written in the address goes to its own server only: neither the referrer sent along a
// redirect to another server nor that server's answer carries it.
TEST(HttpRequest, APasswordInTheAddressIsNotPassedOnAsTheReferrer) {
  HttpPeer first, second;
  ASSERT_GT(first.port, 0);
  ASSERT_GT(second.port, 0);
  const std::string go = "/go?" + second.Url("/referer");
  const std::string at = "127.0.0.1:" + std::to_string(first.port) + go;
  // With the scheme, without it (fetched over http all the same), and with one slash behind it.
  const std::pair<std::string, std::string> cases[] = {
      {"http://pat:s3cret@" + at, first.Url(go)},
      {"pat:s3cret@" + at, first.Url(go)},
      {"http:/pat:s3cret@" + at, "http:/" + at},
  };
  for (const auto& [url, referrer] : cases) {
    AnsiString text;
    EXPECT_GT(HttpRequest(AnsiString("@" + url), text, nullptr), 0u) << url;
    EXPECT_EQ(text.str(), referrer) << url;
  }
}

TEST(UrlWithoutUserInfo, TheUserAndPasswordAreLeftOut) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://pat:s3cret@host/x", "http://host/x"},
      {"pat:s3cret@host/x", "host/x"},  // no scheme: the address starts with its host
      {"http:/pat:s3cret@host/x", "http:/host/x"},
      {"pat:s3cret@host/go?http://other/x", "host/go?http://other/x"},
      {"//pat:s3cret@host/x", "//host/x"},
      {"host/a@b.txt", "host/a@b.txt"},  // an "@" behind the host is the path's own
      {"http://host/a@b.txt", "http://host/a@b.txt"},
      {"ftp://host", "ftp://host"},
      {"", ""},
  };
  for (const auto& [url, shown] : cases) EXPECT_EQ(UrlWithoutUserInfo(url).str(), shown) << url;
}

TEST(HttpRequest, TheServersStatusIsToldAndAnErrorPageStored) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir d;
  struct Case { const char* path; int code; const char* status; const char* body; };
  const Case cases[] = {
      {"/missing.txt", 404, "HTTP 404 Not Found", "not here"},
      {"/file/a.txt", 200, "HTTP 200 OK", "content of /file/a.txt"},
  };
  for (const auto& c : cases) {
    AnsiString target(d.file("answer.txt"));
    THttpStatus status;
    EXPECT_EQ(HttpRequest(AnsiString(peer.Url(c.path)), target, nullptr, &status), std::strlen(c.body)) << c.path;
    EXPECT_EQ(status.Code, c.code);
    EXPECT_EQ(status.Text, c.status);
    EXPECT_EQ(d.read("answer.txt"), c.body);
  }
}

// A download over a file that is there already replaces what the name leads to as writing the file
// would: a private file stays private, a link stays a link to the file it names, and a file the
// user may not write is refused and kept.
TEST(HttpRequest, ReplacingAFileKeepsItsModeLinksAndProtection) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir d;
  const std::string body = "content of /file/a.txt";
  auto mode = [](const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
  };
  d.write("private.txt", "old");
  ASSERT_EQ(chmod(d.file("private.txt").c_str(), 0600), 0);
  AnsiString target(d.file("private.txt"));
  EXPECT_EQ(HttpRequest(AnsiString(peer.Url("/file/a.txt")), target, nullptr), body.size());
  EXPECT_EQ(d.read("private.txt"), body);
  EXPECT_EQ(mode(d.file("private.txt")), 0600u);

  d.write("data.txt", "old");
  ASSERT_EQ(symlink(d.file("data.txt").c_str(), d.file("link.txt").c_str()), 0);
  target = AnsiString(d.file("link.txt"));
  EXPECT_EQ(HttpRequest(AnsiString(peer.Url("/file/a.txt")), target, nullptr), body.size());
  EXPECT_EQ(d.read("data.txt"), body);
  struct stat st;
  ASSERT_EQ(lstat(d.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  TempDir ro;
  const std::string p = ro.file("ro.txt");
  EXPECT_TRUE(AsOrdinaryUser(ro.path(), [&] {
    DialogScript dlg;
    if (!WriteTextFile(p, "protected") || chmod(p.c_str(), 0444) != 0) return false;
    AnsiString t(p);
    const uint32_t got = HttpRequest(AnsiString(peer.Url("/file/a.txt")), t, nullptr);
    return got == 0 && ReadFileText(p) == "protected" && mode(p) == 0444u && dlg.asked.size() == 1u &&
           dlg.asked[0].Text.Pos("Could not Open File " + t) == 1 &&
           std::system(("test $(ls -A " + ro.path() + " | wc -l) -eq 1").c_str()) == 0;
  }));
}

TEST(HttpRequest, EmptyAnswerMakesAnEmptyFile) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir d;
  AnsiString target(d.file("empty.htm"));
  EXPECT_EQ(HttpRequest(AnsiString(peer.Url("/empty")), target, nullptr), 0u);
  EXPECT_TRUE(FileExists(target));
}

TEST(GetNicInfo, OneBlockPerAdapterWithItsAddress) {
  AnsiString info = GetNicInfo();
  ASSERT_EQ(info.Pos("Name :"), 1) << info.c_str();
  EXPECT_NE(info.Pos("Name :lo\r\nDescription :"), 0);
  // The loopback adapter's six-byte address: six groups, each followed by a blank.
  EXPECT_NE(info.Pos("\r\nMAC :00 00 00 00 00 00 \r\n"), 0) << info.c_str();
}
