// The SMTP client's application events against aiosmtpd: refused recipients retried or skipped,
// attachments skipped, retried or stopping the message from the file-open events; Abort called from
// OnDisplay; a client moved to a worker thread; a 50 MB attachment; the message file put in place
// only when complete.
#include "SmtpTestUtil.h"

#include "CodecTestUtil.h"
#include "HostilePeer.h"
#include "Pump.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

struct Client : SmtpTestClient {
  explicit Client(int port) : SmtpTestClient(port) {
    PlainMessage({"hello"}, {"r0@x.test"});
    c.HdrSubject = "events";
  }
  // Logs in with the test server's account and the given mechanism.
  void Login(TSmtpAuthType Type) {
    c.AuthType = Type;
    c.Username = "user";
    c.Password = "secret";
  }
};

std::vector<std::string> Strings(const QJsonArray& a) {
  std::vector<std::string> r;
  for (const auto& v : a) r.push_back(Str(v));
  return r;
}

// ---- refused recipients ----

TEST(SmtpEvents, RefusedRecipientIsRetriedSkippedOrEndsTheMail) {
  struct Case {
    const char* what;
    std::vector<const char*> rcpt;
    bool handler;
    TSmtpRcptToErrorAction action;
    bool sent;
    std::vector<std::string> delivered;
    std::vector<std::pair<int, int>> events;  // (code, index)
  } cases[] = {
      {"no handler", {"a@x.test", "bad@x.test", "c@x.test"}, false, srteAbort, false, {}, {}},
      {"abort", {"a@x.test", "bad@x.test", "c@x.test"}, true, srteAbort, false, {}, {{550, 1}}},
      {"ignore", {"a@x.test", "bad@x.test", "c@x.test"}, true, srteIgnore, true, {"a@x.test", "c@x.test"},
       {{550, 1}}},
      {"retry", {"flaky@x.test", "b@x.test"}, true, srteRetry, true, {"flaky@x.test", "b@x.test"}, {{451, 0}}},
      // The last recipient's refusal ends the mail without the event.
      {"last refused", {"a@x.test", "bad@x.test"}, true, srteIgnore, false, {}, {}},
  };
  for (auto& cs : cases) {
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    TStringList r;
    for (auto x : cs.rcpt) r.Add(x);
    k.c.SetRcptName(r);
    std::vector<std::pair<int, int>> events;
    if (cs.handler)
      k.c.OnRcptToError = [&](TObject*, int code, int idx, TSmtpRcptToErrorAction& action) {
        EXPECT_EQ(action, srteAbort) << cs.what;  // the preset answer
        events.push_back({code, idx});
        action = cs.action;
      };
    ASSERT_TRUE(k.c.OpenSync()) << cs.what;
    EXPECT_EQ(k.c.MailSync(), cs.sent) << cs.what << ": " << k.c.ErrorMessage().str();
    EXPECT_EQ(events, cs.events) << cs.what;
    if (cs.sent) {
      EXPECT_EQ(Strings(peer.Message()["rcpt"].toArray()), cs.delivered) << cs.what;
    } else {
      EXPECT_GE(k.c.StatusCode(), 500) << cs.what;
      EXPECT_TRUE(peer.All("CMD DATA").empty()) << cs.what;
    }
    EXPECT_TRUE(k.c.QuitSync()) << cs.what;
  }
}

// ---- attachments and the file-open events ----

TEST(SmtpEvents, FileOpenEventsSkipRetryOrStopAnAttachment) {
  enum Setup { Present, RemovedAfterSetting };
  struct Case {
    const char* what;
    Setup setup;
    TSmtpBeforeOpenFileAction before;
    TSmtpAfterOpenFileAction after;
    bool sent;
    std::vector<std::string> attached;
  } cases[] = {
      {"none", Present, smtpBeforeOpenFileNone, smtpAfterOpenFileNone, true, {"one.bin", "two.bin"}},
      {"before: next", Present, smtpBeforeOpenFileNext, smtpAfterOpenFileNone, true, {"two.bin"}},
      {"before: abort", Present, smtpBeforeOpenFileAbort, smtpAfterOpenFileNone, false, {}},
      {"after: next", Present, smtpBeforeOpenFileNone, smtpAfterOpenFileNext, true, {"two.bin"}},
      {"after: abort", Present, smtpBeforeOpenFileNone, smtpAfterOpenFileAbort, false, {}},
      {"failed open: next", RemovedAfterSetting, smtpBeforeOpenFileNone, smtpAfterOpenFileNext, true, {"two.bin"}},
      {"failed open: retry", RemovedAfterSetting, smtpBeforeOpenFileNone, smtpAfterOpenFileRetry, true,
       {"one.bin", "two.bin"}},
      {"failed open: none", RemovedAfterSetting, smtpBeforeOpenFileNone, smtpAfterOpenFileNone, false, {}},
  };
  std::mt19937 rng(3);
  const std::string one = RandomBytes(rng, 4000), two = RandomBytes(rng, 3000);
  for (auto& cs : cases) {
    SmtpPeer peer;
    Client k(peer.port);
    TempDir d;
    d.write("one.bin", one);
    d.write("two.bin", two);
    TStringList f;
    f.Add(d.file("one.bin"));
    f.Add(d.file("two.bin"));
    k.c.SetEmailFiles(f);
    if (cs.setup == RemovedAfterSetting) std::remove(d.file("one.bin").c_str());
    int beforeCalls = 0, afterCalls = 0, failedOpens = 0;
    // Only the first file is acted on; a retry puts it back first.
    k.c.OnBeforeFileOpen = [&](TObject*, int idx, const AnsiString& name, TSmtpBeforeOpenFileAction& a) {
      ++beforeCalls;
      EXPECT_EQ(a, smtpBeforeOpenFileNone);
      if (idx == 0) a = cs.before;
      EXPECT_EQ(name.str(), d.file(idx == 0 ? "one.bin" : "two.bin"));
    };
    k.c.OnAfterFileOpen = [&](TObject*, int idx, const AnsiString&, const Exception* e, TSmtpAfterOpenFileAction& a) {
      ++afterCalls;
      if (e) ++failedOpens;
      if (idx != 0) return;
      if (cs.after == smtpAfterOpenFileRetry) {
        if (!e) return;
        d.write("one.bin", one);
      }
      a = cs.after;
    };
    ASSERT_TRUE(k.c.OpenSync()) << cs.what;
    bool sent = k.c.MailSync();
    EXPECT_EQ(sent, cs.sent) << cs.what << ": " << k.c.ErrorMessage().str();
    EXPECT_GT(beforeCalls, 0) << cs.what;
    if (cs.setup == RemovedAfterSetting) EXPECT_EQ(failedOpens, 1) << cs.what;
    if (cs.sent) {
      QJsonObject m = peer.Message();
      EXPECT_TRUE(m["defects"].toArray().isEmpty()) << cs.what;
      std::vector<std::string> names, sums;
      QJsonArray parts = m["parts"].toArray();
      for (int i = 2; i < parts.size(); ++i) {
        names.push_back(Str(parts[i].toObject()["filename"]));
        sums.push_back(Str(parts[i].toObject()["sha256"]));
      }
      EXPECT_EQ(names, cs.attached) << cs.what;
      for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(sums[i], Sha256(names[i] == "one.bin" ? one : two)) << cs.what;
      EXPECT_TRUE(k.c.QuitSync()) << cs.what;
    } else {
      // A stopped message is never completed on the server, and the request is not reported sent.
      EXPECT_NE(k.c.RequestResult(), 0) << cs.what;
      EXPECT_FALSE(k.c.Connected()) << cs.what;
      EXPECT_TRUE(peer.All("MSG").empty()) << cs.what;
      ProcessMessages();
      ASSERT_FALSE(k.done.empty()) << cs.what;
      EXPECT_EQ(k.done.back().first, smtpMail) << cs.what;
      EXPECT_NE(k.done.back().second, 0) << cs.what;
    }
    EXPECT_EQ(k.c.State(), smtpReady) << cs.what;
  }
}

// ---- a handler that aborts ----

// Abort called from OnDisplay while the reply that ends a step is shown (the banner, a login's
// challenge) ends the request at once with the connection's loss; the reply drives nothing further,
// the client is ready and the next session works.
TEST(SmtpEvents, AbortFromOnDisplayEndsTheRequestAtOnce) {
  struct Case {
    const char* shown;  // the displayed line the handler aborts on
    TSmtpAuthType type;  // smtpAuthNone: the abort comes during the connect
  } cases[] = {{"< 220", smtpAuthNone}, {"< 334", smtpAuthLogin}, {"< 334", smtpAuthCramMD5}, {"< 334", smtpAuthNtlm}};
  for (auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.shown) + " " + std::to_string(cs.type));
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    k.c.Timeout = 8;
    k.Login(cs.type);
    bool armed = cs.type == smtpAuthNone;
    int aborts = 0;
    k.c.OnDisplay = [&](TObject*, const AnsiString& m) {
      if (armed && m.str().rfind(cs.shown, 0) == 0) {
        armed = false;
        ++aborts;
        k.c.Abort();
      }
    };
    QElapsedTimer t;
    if (cs.type == smtpAuthNone) {
      t.start();
      EXPECT_FALSE(k.c.ConnectSync());
    } else {
      ASSERT_TRUE(k.c.ConnectSync() && k.c.EhloSync()) << k.c.ErrorMessage().str();
      armed = true;
      t.start();
      EXPECT_FALSE(k.c.AuthSync());
    }
    EXPECT_LT(t.elapsed(), 4000) << k.c.ErrorMessage().str();
    EXPECT_EQ(aborts, 1);
    EXPECT_NE(k.c.ErrorMessage().str(), "426 Timeout");
    EXPECT_EQ(k.c.State(), smtpReady);
    EXPECT_FALSE(k.c.Connected());
    EXPECT_TRUE(k.c.ConnectSync() && k.c.EhloSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// Abort called from any event the client raises during a request (a command about to go out, a
// reply shown, a state change, the message's header and lines being made) ends that request at
// once as failed: nothing more goes out, the blocking call returns, OnRequestDone comes once with
// an error (for Open and Mail the abort's 426, also when it comes between two of their steps), and
// the next session works.
TEST(SmtpEvents, AbortFromAnEventDuringARequestEndsItAtOnce) {
  enum Ev { Command, Display, State, HeaderLine, ProcessHeader, GetData, AttachType };
  enum Rq { RqOpen, RqMail, RqQuit };
  struct Case {
    const char* what;
    Rq rq;
    Ev ev;
    const char* match;  // the command or shown line's start (Command, Display)
    TSmtpState state;  // (State)
    int nth;  // the match that aborts (1: the first)
    const char* unseen;  // what the server must not get ("" for nothing to check)
  } cases[] = {
      {"command EHLO", RqOpen, Command, "EHLO", smtpReady, 1, "CMD EHLO"},
      {"command AUTH", RqOpen, Command, "AUTH", smtpReady, 1, "CMD AUTH"},
      {"state dns look-up", RqOpen, State, "", smtpDnsLookup, 1, ""},
      {"state connecting", RqOpen, State, "", smtpConnecting, 1, "CMD EHLO"},
      {"state waiting banner", RqOpen, State, "", smtpWaitingBanner, 1, "CMD EHLO"},
      {"state connected", RqOpen, State, "", smtpConnected, 1, "CMD EHLO"},
      {"state between steps", RqOpen, State, "", smtpInternalReady, 1, "CMD EHLO"},
      {"state waiting EHLO reply", RqOpen, State, "", smtpWaitingResponse, 1, "CMD EHLO"},
      {"state between login steps", RqOpen, State, "", smtpInternalReady, 3, "AUTH LOGIN"},
      {"command MAIL", RqMail, Command, "MAIL", smtpReady, 1, "CMD MAIL"},
      {"command RCPT", RqMail, Command, "RCPT", smtpReady, 1, "CMD RCPT"},
      {"command DATA", RqMail, Command, "DATA", smtpReady, 1, "CMD DATA"},
      {"command end of message", RqMail, Command, ".", smtpReady, 1, "MSG"},
      {"MAIL reply", RqMail, Display, "< 250", smtpReady, 1, "CMD RCPT"},
      {"RCPT reply", RqMail, Display, "< 250", smtpReady, 2, "CMD DATA"},
      {"DATA reply", RqMail, Display, "< 354", smtpReady, 1, "MSG"},
      {"final reply", RqMail, Display, "< 250", smtpReady, 3, ""},  // the server has the message
      {"header line shown", RqMail, Display, "> Subject", smtpReady, 1, "MSG"},
      {"state between MAIL and RCPT", RqMail, State, "", smtpInternalReady, 1, "CMD RCPT"},
      {"state between recipients", RqMail, State, "", smtpInternalReady, 2, "CMD DATA"},
      {"state between RCPT and DATA", RqMail, State, "", smtpInternalReady, 3, "CMD DATA"},
      {"state before the end of message", RqMail, State, "", smtpInternalReady, 4, "MSG"},
      {"header line", RqMail, HeaderLine, "", smtpReady, 2, "MSG"},
      {"header made", RqMail, ProcessHeader, "", smtpReady, 1, "MSG"},
      {"body line", RqMail, GetData, "", smtpReady, 1, "MSG"},
      {"attachment type", RqMail, AttachType, "", smtpReady, 1, "MSG"},
      {"command QUIT", RqQuit, Command, "QUIT", smtpReady, 1, "CMD QUIT"},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    TempDir d;
    d.write("one.bin", std::string(3000, 'x'));
    TStringList f;
    f.Add(d.file("one.bin"));
    k.c.SetEmailFiles(f);
    k.c.Timeout = 8;
    k.Login(smtpAuthLogin);
    TStringList r;
    r.Add("r0@x.test");
    r.Add("r1@x.test");
    k.c.SetRcptName(r);
    bool armed = false;
    int seen = 0, aborts = 0, later = 0;  // later: the client's events after the abort
    auto hit = [&](bool matches, bool step = true) {  // step: an event of a step going on
      if (step && aborts && later >= 0) ++later;
      if (!armed || !matches || ++seen < cs.nth) return;
      armed = false;
      ++aborts;
      k.c.Abort();
    };
    auto starts = [&](const AnsiString& m) { return cs.match[0] && m.str().rfind(cs.match, 0) == 0; };
    k.c.OnCommand = [&](TObject*, const AnsiString& m) { hit(cs.ev == Command && starts(m)); };
    k.c.OnDisplay = [&](TObject*, const AnsiString& m) { hit(cs.ev == Display && starts(m), m.str().rfind("> ", 0) == 0); };
    k.c.OnStateChange = [&](TObject*) { hit(cs.ev == State && k.c.State() == cs.state, false); };
    k.c.OnHeaderLine = [&](TObject*, AnsiString&) { hit(cs.ev == HeaderLine); };
    k.c.OnProcessHeader = [&](TObject*, TStrings&) { hit(cs.ev == ProcessHeader); };
    if (cs.ev == GetData)
      k.c.OnGetData = [&](TObject*, int, AnsiString& line, int, bool& more) {
        line = "more";
        more = armed;  // lines without end until the abort
        hit(true);
      };
    k.c.OnAttachContentType = [&](TObject*, int, const AnsiString&, AnsiString&) { hit(cs.ev == AttachType); };
    if (cs.rq != RqOpen) ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    std::size_t dones = k.done.size();
    armed = true;
    QElapsedTimer t;
    t.start();
    bool ok = cs.rq == RqOpen ? k.c.OpenSync() : cs.rq == RqMail ? k.c.MailSync() : k.c.QuitSync();
    EXPECT_FALSE(ok);
    EXPECT_LT(t.elapsed(), 4000) << k.c.ErrorMessage().str();
    EXPECT_EQ(aborts, 1);
    EXPECT_NE(k.c.ErrorMessage().str(), "426 Timeout");
    EXPECT_EQ(k.c.State(), smtpReady);
    EXPECT_FALSE(k.c.Connected());
    ProcessMessages();
    EXPECT_EQ(k.done.size(), dones + 1);
    // An aborted Open or Mail tells the abort, wherever in its steps it came.
    if (cs.rq == RqQuit) {
      if (k.done.size() > dones) EXPECT_NE(k.done.back().second, 0);
    } else {
      if (k.done.size() > dones) EXPECT_EQ(k.done.back().second, 426);
      EXPECT_EQ(k.c.ErrorMessage().str(), "426 Operation aborted.");
    }
    EXPECT_EQ(later, 0);
    later = -1;
    if (cs.unseen[0]) EXPECT_TRUE(peer.All(cs.unseen).empty());
    if (cs.nth < 3) EXPECT_TRUE(peer.All("MSG").empty());
    armed = false;
    k.done.clear();
    EXPECT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
    EXPECT_EQ(k.done.size(), 3u);
  }
}

// ---- blocking calls inside blocking calls ----

// A blocking call made from OnRequestDone of the request another blocking call waits for returns
// its own result, and the waiting call then returns the result of its own request: a refused
// message stays a failure when the QUIT after it succeeds, and a login stays a success when the
// message sent after it is refused.
TEST(SmtpEvents, BlockingCallFromOnRequestDoneLeavesTheWaitingCallItsOwnResult) {
  struct Case {
    const char* what;
    TSmtpRequest outer;  // the request whose end runs the inner call
    bool outerOk, innerOk;
  } cases[] = {{"QUIT after a refused mail", smtpMail, false, true},
               {"refused mail after a login", smtpOpen, true, false}};
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    k.c.RcptName()->Clear();
    k.c.RcptName()->Add("bad@x.test");  // refused
    if (cs.outer == smtpMail) ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    int inner = -1;
    k.c.OnRequestDone = [&](TObject*, TSmtpRequest rq, WORD) {
      if (rq == cs.outer && inner < 0) inner = cs.outer == smtpMail ? k.c.QuitSync() : k.c.MailSync();
    };
    bool outer = cs.outer == smtpMail ? k.c.MailSync() : k.c.OpenSync();
    EXPECT_EQ(inner, cs.innerOk ? 1 : 0);
    EXPECT_EQ(outer, cs.outerOk);
    EXPECT_EQ(k.c.ErrorMessage().str(), "550 5.1.1 No such user");
  }
}

// A blocking call refused because a request of the client runs (a button pressed while MailSync
// waits) tells its refusal at once; the running request still tells its own failure afterwards.
TEST(SmtpEvents, RefusalOfABlockingCallDuringARequestGivesWayToThatRequestsError) {
  for (bool refused : {true, false}) {
    SCOPED_TRACE(refused);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    k.c.RcptName()->Clear();
    k.c.RcptName()->Add(refused ? "bad@x.test" : "good@x.test");
    ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    std::string shown;
    k.c.OnCommand = [&](TObject*, const AnsiString& m) {
      if (m.str().rfind("RCPT", 0) != 0 || !shown.empty()) return;
      EXPECT_FALSE(k.c.VrfySync());
      shown = k.c.ErrorMessage().str();
    };
    EXPECT_EQ(k.c.MailSync(), !refused);
    EXPECT_EQ(shown, "SMTP component not ready");
    EXPECT_EQ(k.c.ErrorMessage().str(), refused ? "550 5.1.1 No such user" : "");
  }
}

// Any request called while one of the client's runs (here from OnCommand as EHLO goes out) is refused
// and changes nothing of the running one: the login is still chosen from what EHLO's reply offers,
// and a login refused for want of ESMTP does not end the Open that runs.
TEST(SmtpEvents, RequestRefusedWhileOneRunsLeavesThatRequestAlone) {
  using Call = void (THtmlSmtpCli::*)();
  struct Case {
    const char* what;
    Call call;
  } cases[] = {{"Connect", &THtmlSmtpCli::Connect}, {"Helo", &THtmlSmtpCli::Helo},
               {"Ehlo", &THtmlSmtpCli::Ehlo},       {"Auth", &THtmlSmtpCli::Auth},
               {"Vrfy", &THtmlSmtpCli::Vrfy},       {"MailFrom", &THtmlSmtpCli::MailFrom},
               {"RcptTo", &THtmlSmtpCli::RcptTo},   {"Data", &THtmlSmtpCli::Data},
               {"Rset", &THtmlSmtpCli::Rset},       {"Quit", &THtmlSmtpCli::Quit},
               {"StartTls", &THtmlSmtpCli::StartTls}, {"Open", &THtmlSmtpCli::Open},
               {"Mail", &THtmlSmtpCli::Mail}};
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    k.Login(smtpAuthAutoSelect);
    int refusals = 0;
    k.c.OnCommand = [&](TObject*, const AnsiString& m) {
      if (m.str().rfind("EHLO", 0) != 0 || refusals) return;
      EXPECT_THROW((k.c.*cs.call)(), SmtpException);
      ++refusals;
    };
    EXPECT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(k.c.AuthTypesSupported()->Count(), 4);
    EXPECT_EQ(peer.Next("AUTH NTLM ", 5000), "ok");
    ProcessMessages();
    ASSERT_EQ(k.done.size(), 1u);
    EXPECT_EQ(k.done[0].first, smtpOpen);
    EXPECT_EQ(k.done[0].second, 0);
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// A request started from OnStateChange as the client turns ready after the end of another (the next
// step of an application that chains its requests there) runs as it would from anywhere else: each
// of the two requests tells its own end with its own type.
TEST(SmtpEvents, RequestStartedAsTheClientTurnsReadyRunsWhole) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  k.Login(smtpAuthLogin);
  int started = 0;
  k.c.OnStateChange = [&](TObject*) {
    if (k.c.State() != smtpReady || started || k.done.size() || !k.c.Connected()) return;
    ++started;
    k.c.Mail();
  };
  k.c.Open();
  for (int i = 0; i < 500 && k.done.size() < 2; ++i) WaitForMessages(20);
  EXPECT_EQ(started, 1);
  ASSERT_EQ(k.done.size(), 2u) << k.c.ErrorMessage().str();
  EXPECT_EQ(k.done[0].first, smtpOpen);
  EXPECT_EQ(k.done[0].second, 0);
  EXPECT_EQ(k.done[1].first, smtpMail);
  EXPECT_EQ(k.done[1].second, 0);
  EXPECT_EQ(Strings(peer.Message()["rcpt"].toArray()), std::vector<std::string>{"r0@x.test"});
  EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
}

// A connect the server refuses turns the client ready only as its request ends: a request begun from
// OnStateChange there (an application that tries another server) runs whole, after the refused one
// has been told. Before, the client turned ready before the refused connect had ended, which then
// ended the new request with the refusal.
TEST(SmtpEvents, RequestStartedAsARefusedConnectTurnsReadyRunsWhole) {
  SmtpPeer peer;
  ASSERT_GT(peer.port, 0);
  Client k(FreeTcpPort());
  int started = 0;
  k.c.OnStateChange = [&](TObject*) {
    if (k.c.State() != smtpReady || started) return;
    ++started;
    k.c.Port = IntToStr(peer.port);
    k.c.Connect();
  };
  k.c.Connect();
  EXPECT_TRUE(PumpUntil([&] { return k.done.size() >= 2 && k.c.State() == smtpReady; }, 8000));
  EXPECT_EQ(started, 1);
  ASSERT_EQ(k.done.size(), 2u) << k.c.ErrorMessage().str();
  EXPECT_EQ(k.done[0].first, smtpConnect);
  EXPECT_NE(k.done[0].second, 0);
  EXPECT_EQ(k.done[1], (std::pair<TSmtpRequest, WORD>{smtpConnect, 0}));
  EXPECT_TRUE(k.c.Connected());
  EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
}

// An exception from one of the application's events as a blocking call starts its request (OnCommand
// as the command is about to go, OnStateChange as the client starts waiting for the reply) makes the
// call return false with the exception's text and leaves the client ready: the half-started request
// is aborted instead of waiting for a reply to a command that never went out.
TEST(SmtpEvents, ExceptionFromAnEventAsABlockingCallStarts) {
  using Call = bool (THtmlSmtpCli::*)();
  struct Case {
    const char* what;
    Call call;
  } calls[] = {{"HeloSync", &THtmlSmtpCli::HeloSync},
               {"RsetSync", &THtmlSmtpCli::RsetSync},
               {"QuitSync", &THtmlSmtpCli::QuitSync}};
  for (const char* where : {"OnCommand", "OnStateChange"})
    for (auto& cs : calls) {
      SCOPED_TRACE(std::string(where) + " " + cs.what);
      SmtpPeer peer;
      ASSERT_GT(peer.port, 0);
      Client k(peer.port);
      k.c.Timeout = 5;
      ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
      bool armed = true, thrown = false;
      auto fault = [&] {
        if (!armed || thrown) return;
        thrown = true;
        throw Exception("handler failed");
      };
      if (std::string(where) == "OnCommand")
        k.c.OnCommand = [&](TObject*, const AnsiString&) { fault(); };
      else
        k.c.OnStateChange = [&](TObject*) {
          if (k.c.State() == smtpWaitingResponse) fault();
        };
      QElapsedTimer t;
      t.start();
      EXPECT_FALSE((k.c.*cs.call)());
      EXPECT_LT(t.elapsed(), 4000);
      EXPECT_TRUE(thrown);
      EXPECT_EQ(k.c.ErrorMessage().str(), "handler failed");
      EXPECT_EQ(k.c.State(), smtpReady);
      armed = false;
      EXPECT_TRUE(k.c.Connected() || k.c.OpenSync()) << k.c.ErrorMessage().str();
      EXPECT_TRUE(k.c.RsetSync()) << k.c.ErrorMessage().str();
      EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
    }
}

// An exception from OnStateChange as Open or Mail turns to its next step ends that request at once
// with the exception's text; before, the request never ended (a blocking call waited for its time-out).
TEST(SmtpEvents, ExceptionFromOnStateChangeBetweenTwoStepsEndsTheRequest) {
  for (TSmtpRequest rq : {smtpOpen, smtpMail}) {
    SCOPED_TRACE(rq);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    k.c.Timeout = 5;
    if (rq == smtpMail) ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    k.done.clear();
    bool armed = true;
    k.c.OnStateChange = [&](TObject*) {
      if (!armed || k.c.State() != smtpInternalReady) return;
      armed = false;
      throw Exception("handler failed");
    };
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(rq == smtpOpen ? k.c.OpenSync() : k.c.MailSync());
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_FALSE(armed);
    EXPECT_EQ(k.c.ErrorMessage().str(), "500 Internal client error: \"handler failed\"");
    EXPECT_EQ(k.c.State(), smtpReady);
    ASSERT_EQ(k.done.size(), 1u);
    EXPECT_EQ(k.done[0].first, rq);
    EXPECT_EQ(k.done[0].second, 500);
    EXPECT_TRUE(peer.All("MSG").empty());
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// An exception from one of the application's events where no caller could catch it: while a reply is
// read or the step it starts is made (OnResponse, a reply shown, OnRcptToError, the command of the next
// recipient or of the message's end, the banner's events), or as a QUIT posted to the client's window
// goes out. It ends the running request at once with "500 Internal client error: " and the exception's
// text; the conversation it cut short is dropped, nothing is delivered, and the next session works.
// Before, the request ended telling that the server had closed the connection, and the posted QUIT
// never ended (the client refused every later request).
TEST(SmtpEvents, ExceptionFromAnEventNoCallerCanCatchEndsTheRequestWithIt) {
  enum Ev { Response, Display, RcptToError, Command, SessionConnected, State };
  struct Case {
    const char* what;
    TSmtpRequest rq;  // smtpConnect, smtpOpen, smtpMail or smtpQuit (posted)
    Ev ev;
    const char* match;  // the start of the line (Response, Display), the whole command (Command)
    TSmtpState state;   // (State)
  } cases[] = {
      {"EHLO reply line", smtpOpen, Response, "250-", smtpReady},
      {"login challenge shown", smtpOpen, Display, "< 334", smtpReady},
      {"MAIL reply", smtpMail, Response, "250", smtpReady},
      {"DATA reply shown", smtpMail, Display, "< 354", smtpReady},
      {"refused recipient", smtpMail, RcptToError, "", smtpReady},
      {"next recipient", smtpMail, Command, "RCPT TO:<r1@x.test>", smtpReady},
      {"end of message", smtpMail, Command, ".", smtpReady},
      {"banner", smtpConnect, SessionConnected, "", smtpReady},
      {"state connecting", smtpConnect, State, "", smtpConnecting},
      {"state connected", smtpConnect, State, "", smtpConnected},
      {"state waiting banner", smtpConnect, State, "", smtpWaitingBanner},
      {"posted QUIT's command", smtpQuit, Command, "QUIT", smtpReady},
      {"posted QUIT waiting", smtpQuit, State, "", smtpWaitingResponse},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.what);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(peer.port);
    k.c.Timeout = 8;
    k.Login(smtpAuthLogin);
    TStringList r;
    r.Add(cs.ev == RcptToError ? "bad@x.test" : "r0@x.test");
    r.Add("r1@x.test");
    k.c.SetRcptName(r);
    bool armed = false;
    int thrown = 0;
    auto fault = [&](bool matches) {
      if (!armed || !matches) return;
      armed = false;
      ++thrown;
      throw Exception("handler failed");
    };
    auto starts = [&](const AnsiString& m) { return m.str().rfind(cs.match, 0) == 0; };
    k.c.OnResponse = [&](TObject*, const AnsiString& m) { fault(cs.ev == Response && starts(m)); };
    k.c.OnDisplay = [&](TObject*, const AnsiString& m) { fault(cs.ev == Display && starts(m)); };
    k.c.OnCommand = [&](TObject*, const AnsiString& m) { fault(cs.ev == Command && m.str() == cs.match); };
    k.c.OnRcptToError = [&](TObject*, int, int, TSmtpRcptToErrorAction&) { fault(cs.ev == RcptToError); };
    k.c.OnSessionConnected = [&](TObject*, WORD) { fault(cs.ev == SessionConnected); };
    k.c.OnStateChange = [&](TObject*) { fault(cs.ev == State && k.c.State() == cs.state); };
    if (cs.rq == smtpMail || cs.rq == smtpQuit) ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    ProcessMessages();
    k.done.clear();
    armed = true;
    QElapsedTimer t;
    t.start();
    bool ok = true;
    switch (cs.rq) {
      case smtpConnect: ok = k.c.ConnectSync(); break;
      case smtpOpen: ok = k.c.OpenSync(); break;
      case smtpMail: ok = k.c.MailSync(); break;
      default:
        ASSERT_TRUE(PostMessage(k.c.Handle(), WM_SMTP_QUIT_DELAYED, 0, 0));
        ok = !PumpUntil([&] { return !k.done.empty() && k.c.State() == smtpReady; }, 4000) || k.done[0].second == 0;
    }
    EXPECT_FALSE(ok);
    EXPECT_LT(t.elapsed(), 4000);
    EXPECT_EQ(thrown, 1);
    ExpectEndedByTheHandlersException(k, cs.rq);
    EXPECT_TRUE(peer.All("MSG").empty());
    armed = false;
    k.c.RcptName()->Clear();
    k.c.RcptName()->Add("r0@x.test");
    EXPECT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// An exception from OnSessionClosed as the server drops the connection while a request runs ends that
// request with "500 Internal client error: " and the exception's text. Before, the request never
// ended and a blocking call waited for its whole time-out.
TEST(SmtpEvents, ExceptionFromOnSessionClosedEndsTheRequestWithIt) {
  Hostile peer("smtp", "drop-before-reply");
  ASSERT_GT(peer.port, 0);
  Client k(peer.port);
  k.c.Timeout = 8;
  ASSERT_TRUE(k.c.ConnectSync() && k.c.HeloSync()) << k.c.ErrorMessage().str();
  ProcessMessages();
  k.done.clear();
  int thrown = 0;
  k.c.OnSessionClosed = [&](TObject*, WORD) {
    ++thrown;
    throw Exception("handler failed");
  };
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(k.c.MailSync());
  EXPECT_LT(t.elapsed(), 4000);
  EXPECT_EQ(thrown, 1);
  ExpectEndedByTheHandlersException(k, smtpMail);
}

// A new session opened from OnSessionClosed as the server drops an idle connection (the server's idle
// time-out) runs whole: Open ends with success on the new connection, and a mail goes through it.
// Before, the end of the old session ended the new Open at once with 10004, or the new connection was
// set up on the socket of the old one before it had closed.
TEST(SmtpEvents, NewSessionOpenedFromOnSessionClosedAfterTheServerDropsRunsWhole) {
  struct Case {
    const char* host;  // an address is looked up at once, a name later
    TSmtpSslType dropped;  // the session the server drops
  } cases[] = {{"127.0.0.1", smtpTlsNone}, {"localhost", smtpTlsNone}, {"localhost", smtpTlsImplicit}};
  for (auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.host) + " " + std::to_string(cs.dropped));
    const bool tls = cs.dropped != smtpTlsNone;
    Hostile dropping("smtp", tls ? "implicit-reset-after-ehlo" : "reset-after-ehlo", tls);
    ASSERT_GT(dropping.port, 0);
    SmtpPeer peer;
    ASSERT_GT(peer.port, 0);
    Client k(dropping.port);
    TSslContext ctx(nullptr);
    tlstest::TrustTestCa(ctx);
    k.c.SetSslContext(&ctx);
    k.c.SslType = cs.dropped;
    k.c.Host = cs.host;
    ASSERT_TRUE(k.c.ConnectSync() && k.c.EhloSync()) << k.c.ErrorMessage().str();
    ProcessMessages();
    k.done.clear();
    int opened = 0;
    k.c.OnSessionClosed = [&](TObject*, WORD) {
      if (opened++) return;
      k.c.Port = IntToStr(peer.port);
      k.c.SslType = smtpTlsNone;
      k.c.Open();
    };
    EXPECT_TRUE(PumpUntil([&] { return !k.done.empty() && k.c.State() == smtpReady; }, 8000));
    EXPECT_EQ(opened, 1);
    ASSERT_EQ(k.done.size(), 1u) << k.c.ErrorMessage().str();
    EXPECT_EQ(k.done[0], (std::pair<TSmtpRequest, WORD>{smtpOpen, 0})) << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.Connected());
    EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    EXPECT_FALSE(peer.Message().isEmpty());
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
    k.c.SetSslContext(nullptr);
  }
}

// ---- a handler that frees the client ----

// A client freed while one of its blocking calls waits (the window that owned it closed meanwhile, or
// its own OnRequestDone freed it) makes that call return false at once; a client freed from its
// OnSessionClosed is not touched afterwards either.
TEST(SmtpEvents, ClientFreedDuringABlockingCallOrByItsSessionClosed) {
  enum How { TimerDuringWait, InRequestDone, InSessionClosed };
  for (How how : {TimerDuringWait, InRequestDone, InSessionClosed}) {
    SCOPED_TRACE(how);
    std::unique_ptr<SmtpPeer> peer;
    std::unique_ptr<Hostile> hostile;
    int port;
    if (how == InSessionClosed) {
      hostile = std::make_unique<Hostile>("smtp", "reset-after-ehlo");
      port = hostile->port;
    } else {
      peer = std::make_unique<SmtpPeer>(how == TimerDuringWait ? QStringList{"--mode", "silent"} : QStringList{});
      port = peer->port;
    }
    ASSERT_GT(port, 0);
    auto* c = new THtmlSmtpCli(nullptr);
    c->Host = "127.0.0.1";
    c->Port = IntToStr(port);
    c->Timeout = 10;
    bool freed = false;
    auto freeIt = [c, f = &freed] {
      bool* flag = f;  // the handler holding this copy goes with the client
      delete c;
      *flag = true;
    };
    QElapsedTimer t;
    t.start();
    switch (how) {
      case TimerDuringWait:
        QTimer::singleShot(300, freeIt);
        EXPECT_FALSE(c->OpenSync());
        break;
      case InRequestDone:
        c->OnRequestDone = [freeIt](TObject*, TSmtpRequest, WORD) { freeIt(); };
        EXPECT_FALSE(c->OpenSync());
        break;
      case InSessionClosed:
        c->OnSessionClosed = [freeIt](TObject*, WORD) { freeIt(); };
        ASSERT_TRUE(c->ConnectSync());
        c->EhloSync();
        for (int i = 0; i < 100 && !freed; ++i) WaitForMessages(50);
        break;
    }
    EXPECT_TRUE(freed);
    EXPECT_LT(t.elapsed(), 5000);
    if (!freed) delete c;
  }
}

// A client freed from its OnSessionClosed however the session ends (the server's 221 to QUIT, a
// refusing banner, a refused connect, the blocking call's time-out, the application's Abort, a QUIT
// that meets a lost connection, a message body that fails, a TLS handshake the application refuses)
// is not touched afterwards, and the blocking call that waited returns.
TEST(SmtpEvents, ClientFreedFromOnSessionClosedHoweverTheSessionEnds) {
  enum How { Quit221, Banner554, Refused, TimedOut, AppAbort, QuitOnLost, BodyFails, TlsRefused };
  for (How how : {Quit221, Banner554, Refused, TimedOut, AppAbort, QuitOnLost, BodyFails, TlsRefused}) {
    SCOPED_TRACE(how);
    std::unique_ptr<SmtpPeer> peer;
    std::unique_ptr<Hostile> hostile;
    int port = 0;
    switch (how) {
      case Banner554: peer = std::make_unique<SmtpPeer>(QStringList{"--mode", "banner554"}); break;
      case TimedOut: peer = std::make_unique<SmtpPeer>(QStringList{"--mode", "silent"}); break;
      case Refused: port = FreeTcpPort(); break;
      case QuitOnLost: hostile = std::make_unique<Hostile>("smtp", "reset-after-ehlo"); break;
      case TlsRefused: hostile = std::make_unique<Hostile>("smtp", "implicit-good", true); break;
      default: peer = std::make_unique<SmtpPeer>(); break;
    }
    if (peer) port = peer->port;
    if (hostile) port = hostile->port;
    ASSERT_GT(port, 0);
    TempDir d;
    d.write("gone.bin", "x");
    TSslContext ctx(nullptr);
    tlstest::TrustTestCa(ctx);
    auto* c = new THtmlSmtpCli(nullptr);
    c->Host = "localhost";
    c->Port = IntToStr(port);
    c->Timeout = how == TimedOut ? 1 : 10;
    c->SetContentType(smtpPlainText);
    c->FromName = "sender@x.test";
    c->RcptName()->Add("rcpt@x.test");
    c->MailMessage()->Add("hello");
    c->SetSslContext(&ctx);
    if (how == TlsRefused) {
      c->SslType = smtpTlsImplicit;
      c->OnSslHandshakeDone = [](TObject*, WORD, TX509Base*, bool& disconnect) { disconnect = true; };
    }
    bool freed = false;
    c->OnSessionClosed = [c, f = &freed](TObject*, WORD) {
      bool* flag = f;  // the handler holding this copy goes with the client
      c->SetSslContext(nullptr);
      delete c;
      *flag = true;
    };
    switch (how) {
      case Quit221:
        ASSERT_TRUE(c->ConnectSync()) << c->ErrorMessage().str();
        EXPECT_FALSE(c->QuitSync());
        break;
      case Banner554:
      case Refused:
      case TimedOut:
      case TlsRefused: EXPECT_FALSE(c->ConnectSync()); break;
      case AppAbort:
        ASSERT_TRUE(c->ConnectSync()) << c->ErrorMessage().str();
        c->Abort();
        break;
      case QuitOnLost:
        ASSERT_TRUE(c->ConnectSync() && c->EhloSync()) << c->ErrorMessage().str();
        ASSERT_TRUE(hostile->Saw("RESET after EHLO"));
        QThread::msleep(100);
        EXPECT_FALSE(c->QuitSync());
        break;
      case BodyFails: {
        ASSERT_TRUE(c->ConnectSync() && c->HeloSync()) << c->ErrorMessage().str();
        TStringList f;
        f.Add(d.file("gone.bin"));
        c->SetEmailFiles(f);
        std::remove(d.file("gone.bin").c_str());
        EXPECT_FALSE(c->MailSync());
        break;
      }
    }
    for (int i = 0; i < 100 && !freed; ++i) WaitForMessages(20);
    EXPECT_TRUE(freed);
    if (!freed) {
      c->SetSslContext(nullptr);
      delete c;
    }
  }
}

// ---- threads ----

TEST(SmtpEvents, ClientMovedToAWorkerThreadSendsAMail) {
  SmtpPeer peer;
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  c.MultiThreaded = true;
  c.ThreadDetach();
  bool opened = false, mailed = false, quit = false;
  std::string error;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    c.ThreadAttach();
    opened = c.OpenSync();
    mailed = opened && c.MailSync();
    quit = c.QuitSync();
    error = c.ErrorMessage().str();
    c.ThreadDetach();
  }));
  worker->start();
  ASSERT_TRUE(worker->wait(60000));
  c.ThreadAttach();
  EXPECT_TRUE(opened) << error;
  EXPECT_TRUE(mailed) << error;
  EXPECT_TRUE(quit) << error;
  QJsonObject m = peer.Message();
  EXPECT_EQ(Strings(m["rcpt"].toArray()), std::vector<std::string>{"r0@x.test"});
  // Back on this thread the same client works again.
  ASSERT_TRUE(c.OpenSync()) << c.ErrorMessage().str();
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  EXPECT_FALSE(peer.Message().isEmpty());
  EXPECT_TRUE(c.QuitSync());
}

// A client handed to another thread while its QUIT waits for an answer that never comes takes the
// QUIT's time-out with it: the QUIT ends there with "426 Timeout" and the connection closed.
TEST(SmtpEvents, QuitHandedToAWorkerThreadTimesOutThere) {
  SmtpPeer peer({"--mode", "no-quit-reply"});
  Client k(peer.port);
  THtmlSmtpCli& c = k.c;
  c.MultiThreaded = true;
  c.QuitTimeout = 1;
  ASSERT_TRUE(c.OpenSync()) << c.ErrorMessage().str();
  k.done.clear();
  c.Quit();
  c.ThreadDetach();
  bool ended = false;
  std::string error;
  std::thread worker([&] {
    c.ThreadAttach();
    ended = PumpUntil([&] { return !k.done.empty(); }, 20000);
    error = c.ErrorMessage().str();
    c.ThreadDetach();
  });
  worker.join();
  c.ThreadAttach();
  EXPECT_TRUE(ended);
  EXPECT_EQ(error, "426 Timeout");
  EXPECT_EQ(k.done, (std::vector<std::pair<TSmtpRequest, WORD>>{{smtpQuit, 426}}));
  EXPECT_FALSE(c.Connected());
}

// ---- a large attachment ----

TEST(SmtpEvents, FiftyMegabyteAttachmentArrivesWhole) {
  SmtpPeer peer;
  Client k(peer.port);
  TempDir d;
  std::string big(50u * 1024 * 1024, '\0');
  std::mt19937 rng(9);
  for (std::size_t i = 0; i + 4 <= big.size(); i += 4) {
    uint32_t v = rng();
    std::memcpy(&big[i], &v, 4);
  }
  d.write("big.bin", big);
  const std::string want = Sha256(big);
  big.clear();
  big.shrink_to_fit();
  TStringList f;
  f.Add(d.file("big.bin"));
  k.c.SetEmailFiles(f);
  // The server reads and parses all 50 MB before it answers the final dot: on a busy machine that
  // takes far longer than the usual 20 s. A stuck session still ends, after this bound.
  k.c.Timeout = 300;
  ASSERT_TRUE(k.c.OpenSync());
  ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
  QJsonObject m = peer.Message(60000);
  EXPECT_TRUE(m["closed"].toBool());
  QJsonArray parts = m["parts"].toArray();
  ASSERT_EQ(parts.size(), 2);
  EXPECT_EQ(Str(parts[1].toObject()["filename"]), "big.bin");
  EXPECT_EQ(parts[1].toObject()["size"].toInteger(), 50ll * 1024 * 1024);
  EXPECT_EQ(Str(parts[1].toObject()["sha256"]), want);
  EXPECT_TRUE(k.c.QuitSync());
}

// ---- the message written to a file ----

TEST(SmtpEvents, MessageFileIsPutInPlaceOnlyWhenComplete) {
  Client k(FreeTcpPort());
  k.c.SendMode = smtpToStream;
  TempDir d;
  const std::string target = d.file("m.eml");
  d.write("m.eml", "older message\r\n");
  d.write("gone.bin", "x");
  TStringList f;
  f.Add(d.file("gone.bin"));
  k.c.SetEmailFiles(f);
  std::remove(d.file("gone.bin").c_str());
  // The attachment is gone: the send fails and the older file stays as it was, with nothing beside it.
  k.c.SendToFile(target.c_str());
  EXPECT_FALSE(k.c.WaitUntilReady());
  EXPECT_EQ(k.c.RequestResult(), 500);
  EXPECT_EQ(ReadFileText(target), "older message\r\n");
  EXPECT_EQ(d.entries(), std::vector<std::string>{"m.eml"});
  // Text the message must not hold is refused before anything is written.
  k.c.SetEmailFiles(TStringList());
  k.c.HdrSubject = "a\r\nBcc: x@x.test";
  EXPECT_THROW(k.c.SendToFile(target.c_str()), SmtpException);
  EXPECT_EQ(d.entries(), std::vector<std::string>{"m.eml"});
  // A folder that does not exist: a clear error at once.
  k.c.HdrSubject = "fine";
  EXPECT_THROW(k.c.SendToFile((d.path() + "/no/such/folder/m.eml").c_str()), Exception);
  // Aborted while the header is made: the call fails, and nothing is written.
  k.c.OnProcessHeader = [&](TObject*, TStrings&) { k.c.Abort(); };
  bool written = true;
  try {
    k.c.SendToFile(target.c_str());
    written = k.c.WaitUntilReady();
  } catch (Exception&) {
    written = false;
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFileText(target), "older message\r\n");
  EXPECT_EQ(d.entries(), std::vector<std::string>{"m.eml"});
  k.c.OnProcessHeader = nullptr;
  // A good message replaces the older one.
  k.c.SendToFile(target.c_str());
  EXPECT_TRUE(k.c.WaitUntilReady()) << k.c.ErrorMessage().str();
  std::string file = ReadFileText(target);
  EXPECT_NE(file.find("Subject: fine\r\n"), std::string::npos);
  EXPECT_NE(file.find("\r\n\r\nhello\r\n"), std::string::npos);
  EXPECT_EQ(d.entries(), std::vector<std::string>{"m.eml"});
}

// An exception from one of the application's events while the message is made (a header line shown
// or rewritten) ends the request with it: written to a file, the older file stays as it was (before,
// the writing stopped there and the request never ended); sent to a server, the message is not
// completed there and the error tells why (before, it told that the server had closed the connection).
TEST(SmtpEvents, ExceptionFromAnEventWhileTheMessageIsMadeEndsTheRequest) {
  for (bool toFile : {true, false})
    for (const char* where : {"OnHeaderLine", "OnDisplay"}) {
      SCOPED_TRACE(std::string(where) + (toFile ? " file" : " server"));
      std::unique_ptr<SmtpPeer> peer;
      if (!toFile) peer = std::make_unique<SmtpPeer>();
      Client k(peer ? peer->port : FreeTcpPort());
      k.c.Timeout = 5;
      if (peer) ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
      k.done.clear();
      TempDir d;
      const std::string target = d.file("m.eml");
      d.write("m.eml", "older message\r\n");
      bool armed = true;
      auto fault = [&armed] {
        if (!armed) return;
        armed = false;
        throw Exception("handler failed");
      };
      if (std::string(where) == "OnHeaderLine")
        k.c.OnHeaderLine = [&](TObject*, AnsiString&) { fault(); };
      else
        k.c.OnDisplay = [&](TObject*, const AnsiString& m) {
          if (m.str().rfind("> Subject", 0) == 0) fault();
        };
      QElapsedTimer t;
      t.start();
      if (toFile) {
        k.c.SendMode = smtpToStream;
        k.c.SendToFile(target.c_str());
        EXPECT_FALSE(k.c.WaitUntilReady());
      } else {
        EXPECT_FALSE(k.c.MailSync());
      }
      EXPECT_LT(t.elapsed(), 4000);
      EXPECT_FALSE(armed);
      EXPECT_EQ(k.c.ErrorMessage().str(), "500 Message body failed: handler failed");
      EXPECT_EQ(k.c.State(), smtpReady);
      ASSERT_EQ(k.done.size(), 1u);
      EXPECT_EQ(k.done[0].first, toFile ? smtpData : smtpMail);
      EXPECT_EQ(k.done[0].second, 500);
      if (toFile) {
        EXPECT_EQ(ReadFileText(target), "older message\r\n");
        EXPECT_EQ(d.entries(), std::vector<std::string>{"m.eml"});
        k.c.SendToFile(target.c_str());
        EXPECT_TRUE(k.c.WaitUntilReady()) << k.c.ErrorMessage().str();
        EXPECT_NE(ReadFileText(target).find("\r\n\r\nhello\r\n"), std::string::npos);
      } else {
        EXPECT_TRUE(peer->All("MSG").empty());
        EXPECT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
        EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
        EXPECT_FALSE(peer->Message().isEmpty());
      }
    }
}

}  // namespace
