// Network tools of the main window: host information, processor and adapter details, and the URL
// download into the program folder against a local HTTP server.
#include "app/Unit1.h"
#include "DialogScript.h"
#include "PeerProcess.h"
#include "SolverWindow.h"
#include "net/WinsockLoader.h"
#include "platform/Icmp.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

struct NetTools : SolverWindow {
  std::string Memo() { return f->Memo1->Caption().str(); }
};

}  // namespace

TEST(DownloadFileName, FromTheUrlAndNothingElse) {
  struct Case { const char* url; const char* name; };
  const Case cases[] = {
      {"http://host/dir/page?id=3#top", "page.htm"},
      {"http://host/a/report.pdf", "report.pdf"},
      {"http://host/a/..", "download.htm"},
      {"http://host/a/..%2F..%2Fetc", "%2F.%2Fetc"},
      {"http://host/a\\..\\evil.txt", "evil.txt"},
      {"http://host/x/words.txt", "download-words.txt"},
      {"http://host/x/REDIRECT_EXES.TXT", "download-REDIRECT_EXES.TXT"},
      {"http://host/x/vavuriviva", "download-vavuriviva.htm"},
      {"http://host/x/.hidden", "hidden.htm"},
      {"http://host/x/a\x01" "b\x7f" "c.txt", "abc.txt"},
      {"http://host/x/?q=1", "download.htm"},
      {"http://pat:s3cret@host", "host.htm"},  // a user name and password before the host are no name
      {"http://host/a@b.txt", "a@b.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(DownloadFileName(c.url).str(), c.name) << c.url;
}

TEST_F(NetTools, HostInformationInOneLine) {
  f->zcComboBox1->SetItemIndex(0);
  f->Edit1->SetText("127.0.0.1");
  f->ipinfobtn->Click();
  AnsiString shown = f->Edit3->Text();
  EXPECT_EQ(shown.Pos("!!"), 0) << shown.c_str();
  EXPECT_NE(shown.Pos(", 127.0.0.1"), 0) << shown.c_str();
  EXPECT_EQ(shown.Pos("\r\n"), 0);
}

TEST_F(NetTools, ProcessorAndAdapterDetails) {
  f->Edit3->DblClick();
  std::string m = Memo();
  EXPECT_EQ(m.find("CPU Details :-\r\n"), 0u) << m;
  EXPECT_NE(m.find(" MHz\r\nNIC Info :-\r\nName :"), std::string::npos) << m;
  EXPECT_NE(m.find("Name :lo\r\n"), std::string::npos) << m;
}

TEST_F(NetTools, DownloadLandsInTheProgramFolder) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  dir.write("words.txt", "apple\nbanana\n");
  struct Case { std::string url; std::string file; std::string content; };
  const Case cases[] = {
      {peer.Url("/file/notes.txt"), "notes.txt", "content of /file/notes.txt"},
      {peer.Url("/file/page?id=3#top"), "page.htm", "content of /file/page?id=3"},
      {peer.Url("/file/dir/"), "dir.htm", "content of /file/dir"},
      // What is typed is an address and nothing else: an "@" in front does not make the answer a
      // text (which wrote no file, said it had and offered the answer joined to the file's name for
      // launching), and a broken bar does not cut the address into headers or form data.
      {"@" + peer.Url("/file/at.txt"), "at.txt", "content of /file/at.txt"},
      {"@@" + peer.Url("/file/at2.txt"), "at2.txt", "content of /file/at2.txt"},
      {peer.Url("/file/a\xC2\xA6" "b.txt"), "a\xC2\xA6" "b.txt", "content of /file/a%C2%A6b.txt"},
      {"http://pat:s3cret@" + peer.Url("/file/pw.txt").substr(7), "pw.txt", "content of /file/pw.txt"},
      {peer.Url("/file/words.txt"), "download-words.txt", "content of /file/words.txt"},
  };
  for (const auto& c : cases) {
    DialogScript dlg;
    dlg.answer(mrOk, AnsiString(c.url));  // the address
    dlg.answer(mrCancel);                 // no move
    dlg.answer(mrNo);                     // no launch
    f->Button1->Click();
    std::string got = dir.read(c.file);
    // Text-like answers get CR LF line breaks; these have none.
    EXPECT_EQ(got, c.content) << c.url;
    ASSERT_EQ(dlg.asked.size(), 3u) << c.url;
    EXPECT_NE(dlg.asked[2].Text.Pos("Launch " + AnsiString(dir.file(c.file)) + " ?"), 0) << dlg.asked[2].Text.c_str();
    EXPECT_EQ(dlg.asked[2].DefaultResult, mrNo);
    for (const auto& asked : dlg.asked) EXPECT_EQ(asked.Text.Pos("s3cret"), 0) << asked.Text.c_str();
  }
  EXPECT_EQ(dir.read("words.txt"), "apple\nbanana\n");
  std::string m = Memo();
  EXPECT_NE(m.find("Downloading " + peer.Url("/file/notes.txt") + " to file " + dir.file("notes.txt") + " ..."),
            std::string::npos) << m;
  EXPECT_NE(m.find("Downloaded Successfully."), std::string::npos);
  // The password written in an address is used, never shown: its download's line names the address without it.
  EXPECT_NE(m.find("Downloading " + peer.Url("/file/pw.txt") + " to file "), std::string::npos) << m;
  EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
  EXPECT_EQ(f->LastDownloadUrl.str(), peer.Url("/file/words.txt"));  // offered next time
}

TEST_F(NetTools, DownloadMovedToAChosenFolder) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  mkdir(dir.file("keep").c_str(), 0700);
  DialogScript dlg;
  dlg.answer(mrOk, AnsiString(peer.Url("/file/a.txt")));
  dlg.answer(mrOk, AnsiString(dir.file("keep/")));
  dlg.answer(mrNo);
  f->Button1->Click();
  EXPECT_EQ(dir.read("keep/a.txt"), "content of /file/a.txt");
  EXPECT_NE(Memo().find("Renamed " + dir.file("a.txt") + " to " + dir.file("keep/a.txt")), std::string::npos) << Memo();
}

TEST_F(NetTools, ALaunchThatNothingCanOpenSaysSo) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  TempDir bin;  // the desktop's opener finds nothing for the file
  bin.write("xdg-open", "#!/bin/sh\nexit 3\n");
  bin.write("xdg-mime", "#!/bin/sh\nexit 1\n");
  chmod(bin.file("xdg-open").c_str(), 0755);
  chmod(bin.file("xdg-mime").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  DialogScript dlg;
  dlg.answer(mrOk, AnsiString(peer.Url("/file/data.bin")));
  dlg.answer(mrCancel);  // no move
  dlg.answer(mrYes);     // launch
  f->Button1->Click();
  const std::string line = "No program could open " + dir.file("data.bin") + " (nothing on this machine is set to open it)";
  QElapsedTimer t;
  t.start();
  while (Memo().find(line) == std::string::npos && t.elapsed() < 10000) WaitForMessages(20);
  setenv("PATH", oldPath.c_str(), 1);
  EXPECT_NE(Memo().find("Downloaded Successfully.\r\n" + line), std::string::npos) << Memo();
}

// A refusal, or a redirect that names no place to go, is no download of the file asked for.
const std::pair<const char*, const char*> kRefusals[] = {{"missing.txt", "HTTP 404 Not Found"},
                                                         {"moved.txt", "HTTP 302 Found"}};

TEST_F(NetTools, ARefusedDownloadSaysTheServersStatus) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  for (const auto& [file, answer] : kRefusals) {
    f->Memo1->SetCaption("");
    DialogScript dlg;
    dlg.answer(mrOk, AnsiString(peer.Url("/" + std::string(file))));
    f->Button1->Click();
    EXPECT_EQ(dlg.asked.size(), 1u) << file;  // no move, no launch question
    const std::string m = Memo();
    EXPECT_NE(m.find("Got 8 bytes.\r\n"), std::string::npos) << m;  // the server's page is kept as it came
    EXPECT_NE(m.find("Not Downloaded - the server answered " + std::string(answer)), std::string::npos) << m;
    EXPECT_EQ(m.find("Downloaded Successfully."), std::string::npos) << m;
  }
}

// The page of a refused download takes no file's place: an earlier download of that name stays as
// it was, and without one no file is made.
TEST_F(NetTools, ARefusedDownloadLeavesTheEarlierFile) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  for (const auto& [file, answer] : kRefusals)
    for (bool earlier : {true, false}) {
      if (earlier) dir.write(file, "the earlier download");
      const std::vector<std::string> before = dir.entries();
      DialogScript dlg;
      dlg.answer(mrOk, AnsiString(peer.Url("/" + std::string(file))));
      f->Button1->Click();
      EXPECT_EQ(dlg.asked.size(), 1u) << file;
      EXPECT_NE(Memo().find("Not Downloaded - the server answered " + std::string(answer)), std::string::npos) << Memo();
      EXPECT_EQ(dir.entries(), before) << file;  // no new file, no temporary file
      if (earlier) {
        EXPECT_EQ(dir.read(file), "the earlier download");
        std::remove(dir.file(file).c_str());
      }
    }
}

// The progress goes below the download's line, wherever the caret was: the user's lines stay.
TEST_F(NetTools, DownloadProgressLeavesTheUsersLines) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  f->Memo1->SetCaption("my notes\r\nmore notes");
  f->Memo1->SetSelStart(0);
  DialogScript dlg;
  dlg.answer(mrOk, AnsiString(peer.Url("/file/a.txt")));
  dlg.answer(mrCancel);  // no move
  dlg.answer(mrNo);      // no launch
  f->Button1->Click();
  EXPECT_EQ(Memo(), "my notes\r\nmore notes\r\nDownloading " + peer.Url("/file/a.txt") + " to file " + dir.file("a.txt") +
                        " ...\r\nGot 22 bytes.\r\n\r\nDownloaded Successfully.\r\n");
}

TEST_F(NetTools, FailedDownloadLeavesNothing) {
  int refused = FreeTcpPort();
  DialogScript dlg;
  dlg.answer(mrOk, AnsiString("http://127.0.0.1:" + std::to_string(refused) + "/file.zip"));
  f->Button1->Click();
  EXPECT_EQ(dlg.asked.size(), 1u);  // no move, no launch question
  EXPECT_NE(Memo().find("Could not Connect to Domain 127.0.0.1 on Port " + std::to_string(refused)), std::string::npos);
  struct stat st;
  EXPECT_NE(stat(dir.file("file.zip").c_str(), &st), 0);
}

namespace {

// dnsmasq answering for its own test names only (no upstream servers, no hosts file), on a port
// that was free for UDP and TCP a moment ago.
struct MailboxServer : PeerProcess {
  explicit MailboxServer(int port)
      : PeerProcess("dnsmasq", {"--keep-in-foreground", "--log-facility=-", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + QString::number(port),
                                "--pid-file=", "--user=root", "--local=/test/", "--mx-host=mail.test,mx1.mail.test,10",
                                "--mx-host=mail.test,mx2.mail.test,20", "--host-record=nomx.test,198.18.0.203"}) {}
};

}  // namespace

TEST_F(NetTools, MailboxLookupWritesItsAnswers) {
  int port = 0;
  std::unique_ptr<MailboxServer> server;
  for (int attempt = 0; attempt < 5 && !port; ++attempt) {
    int p = FreeTcpPort();
    server = std::make_unique<MailboxServer>(p);
    if (server->Line(15000).find("started") != std::string::npos) port = p;
  }
  ASSERT_GT(port, 0) << "dnsmasq did not start";
  f->DnsQuery1->SetAddr("127.0.0.1");
  f->DnsQuery1->SetPort(IntToStr(port));
  f->DnsQuery1->TimeOut = 30000;  // a loaded machine may keep dnsmasq waiting
  struct Case { const char* host; std::vector<std::string> lines; };
  const Case cases[] = {
      {"mail.test", {"MXPreference : 10 MXExchange : mx1.mail.test", "MXPreference : 20 MXExchange : mx2.mail.test"}},
      {"nomx.test", {"No Mailbox Host - the name has no MX record"}},
      {"nothing.test", {"No Mailbox Host - the name does not exist"}},  // an answer without records, not an error
  };
  for (const auto& c : cases) {
    f->Memo1->Clear();
    f->Edit1->SetText(c.host);
    bool handled = false;
    f->Label2ContextPopup(f->Button2, TPoint{0, 0}, handled);
    EXPECT_TRUE(handled);
    QElapsedTimer t;
    t.start();
    std::string head = std::string("Mailbox Lookup for ") + c.host + "\r\n";
    while (Memo().find(head) == std::string::npos && t.elapsed() < 40000) WaitForMessages(20);
    WaitForMessages(50);
    std::string m = Memo();
    EXPECT_EQ(m.find(head), 0u) << m;
    for (const auto& l : c.lines) EXPECT_NE(m.find(l), std::string::npos) << c.host << "\n" << m;
    EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 1 + static_cast<long>(c.lines.size())) << m;
  }
  // No server there: the error is written with its number.
  server.reset();
  f->DnsQuery1->TimeOut = 500;
  f->Memo1->Clear();
  bool handled = false;
  f->Label2ContextPopup(f->Button2, TPoint{0, 0}, handled);
  QElapsedTimer t;
  t.start();
  while (Memo().find("Invalid Mailbox Host - Error ") == std::string::npos && t.elapsed() < 30000) WaitForMessages(20);
  EXPECT_EQ(Memo().find("Mailbox Lookup for nothing.test\r\nInvalid Mailbox Host - Error 100"), 0u) << Memo();
}

namespace {

// A name server on 127.0.0.1 whose answer to each query is what reply makes of it (none when that is
// empty); it stops with the test.
struct ScriptedNameServer {
  using Reply = std::function<std::string(const std::string& query)>;
  explicit ScriptedNameServer(Reply reply) {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    worker = std::thread([this, reply] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 12) continue;
        const std::string answer = reply(std::string(buf, static_cast<std::size_t>(n)));
        if (!answer.empty())
          sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
      }
    });
  }
  ~ScriptedNameServer() {
    stop = true;
    worker.join();
    close(fd);
  }
  int fd = -1;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread worker;
};

std::string Be16(int v) { return {static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)}; }

std::string WireName(const std::string& dotted) {
  std::string r;
  std::size_t from = 0;
  while (from < dotted.size()) {
    std::size_t dot = dotted.find('.', from);
    if (dot == std::string::npos) dot = dotted.size();
    r += static_cast<char>(dot - from) + dotted.substr(from, dot - from);
    from = dot + 1;
  }
  return r + '\0';
}

// A record of the answer section, owned by the question's name.
std::string AnswerRecord(int type, const std::string& data) {
  return "\xC0\x0C" + Be16(type) + Be16(1) + std::string("\0\0\x01\x2C", 4) + Be16(static_cast<int>(data.size())) + data;
}
std::string MxRecord(int preference, const std::string& host) { return AnswerRecord(15, Be16(preference) + WireName(host)); }
std::string ARecord(int last) { return AnswerRecord(1, std::string("\xC6\x12\x00", 3) + static_cast<char>(last)); }

// The reply to query with these answer records.
std::string ReplyWith(const std::string& query, const std::vector<std::string>& answers) {
  std::size_t end = 12;
  while (end < query.size() && query[end] != 0) end += 1 + static_cast<unsigned char>(query[end]);
  std::string r = query.substr(0, 2) + Be16(0x8180) + Be16(1) + Be16(static_cast<int>(answers.size())) + Be16(0) +
                  Be16(0) + query.substr(12, end + 5 - 12);
  for (const std::string& a : answers) r += a;
  return r;
}

}  // namespace

// The answer section may hold records of other kinds beside the mailboxes (addresses here): only the
// mailboxes are written, each once.
TEST_F(NetTools, AMailboxAnswerWritesItsMxRecordsOnly) {
  ScriptedNameServer server([](const std::string& q) {
    return ReplyWith(q, {MxRecord(10, "mx1.mail.test"), ARecord(1), MxRecord(20, "mx2.mail.test"), ARecord(2),
                         ARecord(3), ARecord(4)});
  });
  ASSERT_GT(server.port, 0);
  f->DnsQuery1->SetAddr("127.0.0.1");
  f->DnsQuery1->SetPort(IntToStr(server.port));
  f->DnsQuery1->TimeOut = 30000;
  f->Edit1->SetText("mail.test");
  bool handled = false;
  f->Label2ContextPopup(f->Button2, TPoint{0, 0}, handled);
  QElapsedTimer t;
  t.start();
  while (Memo().empty() && t.elapsed() < 30000) WaitForMessages(20);
  EXPECT_EQ(Memo(), "Mailbox Lookup for mail.test\r\nMXPreference : 10 MXExchange : mx1.mail.test\r\n"
                    "MXPreference : 20 MXExchange : mx2.mail.test\r\n");
}

// The answer is headed with the host that was asked about, also when the address field has been
// changed while the answer (or its time-out) was awaited.
TEST_F(NetTools, AMailboxAnswerNamesTheHostAskedAbout) {
  struct Case { bool answered; const char* lines; };
  const Case cases[] = {{true, "MXPreference : 10 MXExchange : mx1.mail.test\r\n"},
                        {false, "Invalid Mailbox Host - Error 10060\r\n"}};
  for (const Case& c : cases) {
    ScriptedNameServer server([&c](const std::string& q) {
      return c.answered ? ReplyWith(q, {MxRecord(10, "mx1.mail.test")}) : std::string();
    });
    ASSERT_GT(server.port, 0);
    f->Memo1->Clear();
    f->DnsQuery1->SetAddr("127.0.0.1");
    f->DnsQuery1->SetPort(IntToStr(server.port));
    f->DnsQuery1->TimeOut = c.answered ? 30000 : 300;
    f->Edit1->SetText("mail.test");
    bool handled = false;
    f->Label2ContextPopup(f->Button2, TPoint{0, 0}, handled);
    f->Edit1->SetText("other.test");  // the user goes on typing meanwhile
    QElapsedTimer t;
    t.start();
    while (Memo().empty() && t.elapsed() < 30000) WaitForMessages(20);
    EXPECT_EQ(Memo(), std::string("Mailbox Lookup for mail.test\r\n") + c.lines);
  }
}

TEST_F(NetTools, RouteTraceOnLoopback) {
  f->Edit1->SetText("127.0.0.1");
  try {
    f->pngbtn->Click();
  } catch (const Exception& e) {
    EXPECT_FALSE(f->TraceRunning);
    GTEST_SKIP() << "no ICMP here: " << e.Message.c_str();
  }
  QElapsedTimer t;
  t.start();
  while (f->TraceRunning && t.elapsed() < 10000) WaitForMessages(20);
  std::string m = Memo();
  EXPECT_EQ(m.find("Tracing Route to 127.0.0.1 :-\r\n1) localhost"), 0u) << m;
  EXPECT_NE(m.find("(Timings "), std::string::npos) << m;
  EXPECT_NE(m.find("Trace for Host 127.0.0.1 is Complete"), std::string::npos) << m;
  EXPECT_FALSE(f->TraceRunning);
}

TEST_F(NetTools, AStuckRouteAbortsItself) {
  f->Edit1->SetText("127.0.0.1");
  f->TraceRunning = true;
  f->NMTraceRt1Hop(f->NMTraceRt1, "127.0.0.1", 1, 2, 3, 1);
  f->NMTraceRt1Hop(f->NMTraceRt1, "127.0.0.1", -1, -1, -1, 2);  // the same address, silent: stuck
  std::string m = Memo();
  EXPECT_NE(m.find("1) localhost, 127.0.0.1 (Timings 1 2 3)"), std::string::npos) << m;
  EXPECT_EQ(m.find("2) "), std::string::npos) << m;
  EXPECT_NE(m.find("Trace for Host 127.0.0.1 Aborted"), std::string::npos) << m;
  EXPECT_FALSE(f->TraceRunning);
}

// A trace that ended on a silent hop does not make the next trace's first silent hop look stuck.
TEST_F(NetTools, EachTraceLooksForAStuckRouteAmongItsOwnHops) {
  f->Edit1->SetText("127.0.0.1");
  for (int trace = 1; trace <= 2; ++trace) {
    f->Memo1->Clear();
    f->TraceRunning = true;
    f->NMTraceRt1Hop(f->NMTraceRt1, "127.0.0.1", -1, -1, -1, 1);
    f->NMTraceRt1Hop(f->NMTraceRt1, "127.0.0.1", -1, -1, -1, 2);  // stuck: aborts
    const std::string m = Memo();
    EXPECT_EQ(m.find("1) "), 0u) << "trace " << trace << ": " << m;
    EXPECT_NE(m.find("127.0.0.1 (Timings -1 -1 -1)\r\nTrace for Host 127.0.0.1 Aborted\r\n"), std::string::npos) << m;
    EXPECT_EQ(m.find("2) "), std::string::npos) << m;
    EXPECT_FALSE(f->TraceRunning);
  }
}

TEST_F(NetTools, TraceEndings) {
  f->Edit1->SetText("h.test");
  f->NMTraceRt1HostUnreachable(f->NMTraceRt1, "h.test");
  f->NMTraceRt1InvalidHost(f->NMTraceRt1);
  f->NMTraceRt1TraceComplete(f->NMTraceRt1);
  f->NMTraceRt1Abort(f->NMTraceRt1);
  f->Edit1->SetText("");
  f->NMTraceRt1Abort(f->NMTraceRt1);  // without a host the abort writes nothing
  EXPECT_EQ(Memo(), "Host h.test is Unreachable\r\nHost h.test is Invalid\r\nTrace for Host h.test is Complete\r\n"
                    "Trace for Host h.test Aborted\r\n");
}

// A trace that ends without reaching its host and without an ending of its own (every echo refused
// by the system here, as a firewall does; or the hops running out) says so, and the next click
// starts a new trace instead of aborting one that no longer runs.
TEST_F(NetTools, ATraceThatRunsOutEndsAndTheNextOneStarts) {
  if (f->NMTraceRt1->IcmpHandle() == INVALID_ICMP_HANDLE) GTEST_SKIP() << "no ICMP here";
  TIcmpSocketEntries saved = IcmpSocketEntries();
  IcmpSocketEntries().sendto = [](int, const void*, size_t, int, const sockaddr*, socklen_t) -> ssize_t {
    errno = EPERM;
    return -1;
  };
  f->Edit1->SetText("127.0.0.1");
  for (int click = 1; click <= 2; ++click) {
    f->pngbtn->Click();
    EXPECT_FALSE(f->TraceRunning) << click;
  }
  IcmpSocketEntries() = saved;
  const std::string trace = "Tracing Route to 127.0.0.1 :-\r\nTrace for Host 127.0.0.1 is Incomplete\r\n";
  EXPECT_EQ(Memo(), trace + trace);
}

// Closing the window while a trace looks its host up ends the trace quietly: neither the abort of the
// look-up nor a look-up that fails meanwhile is raised as an error once the window has gone.
TEST_F(NetTools, ClosingWhileATraceLooksItsHostUpRaisesNothing) {
  struct Case { int lookupMs; bool found; };
  const Case cases[] = {{1500, true}, {400, false}};  // answered after the close, or failing during it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookupMs);
    const TWinsockEntries saved = WinsockEntries();
    WinsockEntries().gethostbyname = [c](const std::string& name, THostEnt& out) {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.lookupMs));
      if (!c.found) return static_cast<int>(WSAHOST_NOT_FOUND);
      in_addr a{};
      a.s_addr = htonl(INADDR_LOOPBACK);
      out.h_name = name;
      out.h_addr_list = {a};
      return 0;
    };
    f = std::make_unique<TForm1>(nullptr);
    f->Show();
    f->Edit1->SetText("slow.example");
    QTimer::singleShot(200, f.get(), [this] { f->windowHandle()->close(); });
    std::string raised;
    try {
      f->pngbtn->Click();
    } catch (const Exception& e) {
      raised = e.Message.str();
    }
    WaitForMessages(c.lookupMs);  // the look-up's late answer changes nothing either
    WinsockEntries() = saved;
    EXPECT_TRUE(f->Closing);
    EXPECT_EQ(raised, "");
    EXPECT_FALSE(f->TraceRunning);
    EXPECT_NE(Memo().find("Trace for Host slow.example Aborted"), std::string::npos) << Memo();
  }
}

// A click on "Trace" (or Enter in the address field) or on "Get File" that comes while the window is
// closing (its close waits a moment for running tools, pumping messages) starts nothing: before, the
// trace ran inside the close and held the closing window open until its last hop, and "Get File"
// asked for an address there, to download, move and launch on a window that was going.
TEST_F(NetTools, AClickWhileTheWindowClosesStartsNothing) {
  HttpPeer peer;
  ASSERT_GT(peer.port, 0);
  const std::vector<std::pair<const char*, std::function<void()>>> clicks = {
      {"Trace", [this] { f->pngbtn->Click(); }}, {"Get File", [this] { f->Button1->Click(); }}};
  for (const auto& [name, click] : clicks) {
    SCOPED_TRACE(name);
    f = std::make_unique<TForm1>(nullptr);
    f->Show();
    // The window's first paint and start-up go before the close: on a loaded machine they could
    // outlast the close's wait, and the click would come after it.
    QElapsedTimer up;
    up.start();
    while (!f->Started && up.elapsed() < 5000) WaitForMessages(20);
    ASSERT_TRUE(f->Started);
    f->Edit1->SetText("127.0.0.1");
    DialogScript dlg;
    dlg.answer(mrOk, AnsiString(peer.Url("/file/late.txt")));
    dlg.answer(mrCancel);  // no move
    dlg.answer(mrNo);      // no launch
    bool inClose = false;
    std::string raised;
    QTimer::singleShot(0, f.get(), [&] {
      QTimer::singleShot(100, f.get(), [&] {
        inClose = f->Closing && f->isVisible();
        try {
          click();
        } catch (const Exception& e) {
          raised = e.Message.str();
        }
      });
      f->Close();
    });
    QElapsedTimer t;
    t.start();
    while ((!f->Closing || f->isVisible()) && t.elapsed() < 20000) WaitForMessages(20);
    EXPECT_TRUE(inClose);
    EXPECT_EQ(raised, "");
    EXPECT_EQ(Memo(), "");
    EXPECT_TRUE(dlg.asked.empty());
    EXPECT_FALSE(f->TraceRunning);
  }
}
