// The SMTP client (in clear and over TLS) and the blocking FTP client against servers that misbehave:
// resets inside the handshake and inside a reply, a stall after STARTTLS's 220 or at any step of a
// mail, endless continuation lines or one endless line, a reply of 10 MB, a multi-line reply whose
// last line has another code, a close inside a reply, replies sent a byte at a time, refusals at
// every step (RSET's too), an answer to the ClientHello that is no TLS, a drop right after the 354
// or before or after the reply to the message's end, a QUIT that meets a lost connection, logins
// met with challenges that are empty, no Base64, huge or without end, the control connection
// closing during a download; each failure is an error, ends in bounded time, and the next call works.
#include "SmtpTestUtil.h"

#include "../net/TlsTestUtil.h"
#include "FtpPeers.h"
#include "HostilePeer.h"
#include "Pump.h"
#include "netclients/FtpCli.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <fstream>

namespace {

using tlstest::Certs;

// Resident memory of this process in bytes.
long ResidentBytes() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

struct HostileSmtp : SmtpTestClient {
  HostileSmtp(int port, TSmtpSslType type, int timeout) : SmtpTestClient(port, "localhost") {
    tlstest::TrustTestCa(ctx);
    c.SetSslContext(&ctx);
    c.SslType = type;
    c.AuthType = smtpAuthNone;
    c.Timeout = timeout;
  }
  ~HostileSmtp() { c.SetSslContext(nullptr); }
  // Open with EHLO (ESMTP) whatever the TLS mode.
  bool Open() {
    if (c.SslType == smtpTlsExplicit) return c.OpenSync();
    return c.ConnectSync() && c.EhloSync();
  }
  TSslContext ctx{nullptr};
};

// After a failure the same client opens a session with a server that behaves, sends and quits.
void NextSessionWorks(HostileSmtp& k, TSmtpSslType type) {
  Hostile good("smtp", type == smtpTlsImplicit ? "implicit-good" : "good", type != smtpTlsNone);
  ASSERT_GT(good.port, 0);
  k.c.Port = IntToStr(good.port);
  k.c.Timeout = 20;
  ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str() << "\n" << k.display;
  k.PlainMessage({"after the failure"}, {"rcpt@x.test"});
  EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
  EXPECT_TRUE(good.Saw("BODY "));
  EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
}

// Opening fails with an error in bounded time, the request ends once, and the client is ready again.
TEST(HostileSmtp, BrokenSessionSetupIsAnErrorAndTheNextSessionWorks) {
  struct Case {
    const char* scenario;
    TSmtpSslType type;
    int status;      // the status the failure leaves
    int timeout;     // the client's Timeout
    bool peerTls;    // the peer holds a certificate
  } cases[] = {
      {"starttls-reset-handshake", smtpTlsExplicit, 500, 20, true},
      {"implicit-reset-handshake", smtpTlsImplicit, 500, 20, true},
      {"reset-mid-reply", smtpTlsNone, 0, 20, false},
      {"implicit-reset-mid-reply", smtpTlsImplicit, 0, 20, true},
      {"close-mid-reply", smtpTlsNone, 0, 20, false},
      // A multi-line reply whose last line has another code: it ends only with the time-out.
      {"mixed-codes", smtpTlsNone, 426, 2, false},
      {"stall-after-starttls", smtpTlsExplicit, 426, 2, true},
      {"starttls-garbage", smtpTlsExplicit, 500, 20, true},
      {"implicit-garbage", smtpTlsImplicit, 500, 20, true},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.scenario);
    Hostile peer("smtp", cs.scenario, cs.peerTls);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, cs.type, cs.timeout);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(k.Open()) << k.display;
    // Ended by what the server did (or the time-out), not by anything longer.
    EXPECT_LT(t.elapsed(), 15000);
    if (cs.status) {
      EXPECT_EQ(k.c.StatusCode(), cs.status) << k.c.ErrorMessage().str();
    }
    EXPECT_NE(k.c.RequestResult(), 0);
    EXPECT_FALSE(k.c.ErrorMessage().IsEmpty());
    EXPECT_FALSE(k.c.Connected());
    EXPECT_EQ(k.c.State(), smtpReady);
    ProcessMessages();
    for (auto& d : k.done) EXPECT_TRUE(d.second != 0 || d.first == smtpConnect) << d.first;
    NextSessionWorks(k, cs.type);
  }
}

// A reply whose continuation lines never end, or whose one line never ends: the memory used stays
// bounded, the time-out ends the request with an error.
TEST(HostileSmtp, EndlessContinuationLinesEndWithTheTimeout) {
  struct Case {
    const char* scenario;
    TSmtpSslType type;
  } cases[] = {
      {"flood-names", smtpTlsNone},  // each line offers new login mechanisms
      {"implicit-flood", smtpTlsImplicit},
      {"endless-line", smtpTlsNone},  // one continuation line that never ends
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.scenario);
    TSmtpSslType type = cs.type;
    Hostile peer("smtp", cs.scenario, type != smtpTlsNone);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, type, 1);
    k.c.OnDisplay = nullptr;  // a display log would keep every line
    [[maybe_unused]] long before = ResidentBytes();  // judged without the address sanitizer
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(k.Open());
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(k.c.StatusCode(), 426);
    EXPECT_EQ(k.c.ErrorMessage().str(), "426 Timeout");
    EXPECT_LE(k.c.AuthTypesSupported()->Count(), SmtpMaxAuthTypes);
    // (The address sanitizer keeps freed memory aside for a while: the growth is judged without it.)
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(ResidentBytes() - before, 64L << 20);
#endif
    EXPECT_TRUE(peer.Saw("FLOOD stopped"));
    EXPECT_FALSE(k.c.Connected());
    EXPECT_EQ(k.c.State(), smtpReady);
  }
}

// A reply of 10 MB that does end, in many lines or in one, is read through with the memory used
// bounded (the one line is kept cut); the step succeeds and the session goes on.
TEST(HostileSmtp, TenMegabyteReplyIsReadThroughAndTheSessionGoesOn) {
  for (const char* scenario : {"huge-reply", "huge-line"}) {
    SCOPED_TRACE(scenario);
    Hostile peer("smtp", scenario);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, smtpTlsNone, 60);
    k.c.OnDisplay = nullptr;  // a display log would keep every line
    [[maybe_unused]] long before = ResidentBytes();
    std::size_t longest = 0;
    k.c.OnResponse = [&](TObject*, const AnsiString& m) { longest = std::max(longest, m.str().size()); };
    ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(peer.Saw("SENT 10 MB"));
    EXPECT_TRUE(k.c.ESmtpSupported());
    EXPECT_EQ(k.c.LastResponse().str(), "250 8BITMIME");
    EXPECT_LE(longest, 65519u);
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(ResidentBytes() - before, 64L << 20);
#endif
    k.PlainMessage({"after the huge reply"}, {"rcpt@x.test"});
    EXPECT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str();
    EXPECT_TRUE(peer.Saw("BODY "));
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// The same on a worker thread that pumps only the socket's messages.
TEST(HostileSmtp, EndlessContinuationLinesOnAWorkerThreadEndWithTheTimeout) {
  Hostile peer("smtp", "flood");
  ASSERT_GT(peer.port, 0);
  bool opened = true;
  int status = 0;
  qint64 took = 0;
  std::unique_ptr<QThread> th(QThread::create([&] {
    HostileSmtp k(peer.port, smtpTlsNone, 1);
    k.c.OnDisplay = nullptr;
    k.c.MultiThreaded = true;
    QElapsedTimer t;
    t.start();
    opened = k.Open();
    took = t.elapsed();
    status = k.c.StatusCode();
  }));
  th->start();
  ASSERT_TRUE(th->wait(60000));
  EXPECT_FALSE(opened);
  EXPECT_EQ(status, 426);
  EXPECT_LT(took, 15000);
}

// The reply to the message's end decides: 250 then a dropped connection is a message sent; a
// drop before it (or in the middle of the body) is not.
TEST(HostileSmtp, OnlyTheReplyToTheMessageEndMakesItSent) {
  struct Case {
    const char* scenario;
    bool sent;
  } cases[] = {
      {"ok-then-drop", true},
      {"drop-before-reply", false},
      {"drop-mid-body", false},
  };
  for (TSmtpSslType type : {smtpTlsNone, smtpTlsExplicit, smtpTlsImplicit}) {
    for (auto& cs : cases) {
      std::string scenario = std::string(type == smtpTlsImplicit ? "implicit-" : "") + cs.scenario;
      SCOPED_TRACE(scenario + (type == smtpTlsExplicit ? " after STARTTLS" : ""));
      Hostile peer("smtp", scenario.c_str(), type != smtpTlsNone);
      ASSERT_GT(peer.port, 0);
      HostileSmtp k(peer.port, type, 20);
      ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str() << "\n" << k.display;
      if (type == smtpTlsExplicit) {
        EXPECT_TRUE(peer.Saw("TLS up"));
      }
      k.PlainMessage({"one", "two", "three", "four"}, {"rcpt@x.test"});
      bool sent = k.c.MailSync();
      EXPECT_EQ(sent, cs.sent) << k.c.ErrorMessage().str() << "\n" << k.display;
      if (cs.sent) {
        EXPECT_EQ(k.c.StatusCode(), 250);
      } else {
        EXPECT_NE(k.c.RequestResult(), 0);
        EXPECT_FALSE(k.c.ErrorMessage().IsEmpty());
      }
      ProcessMessages();
      ASSERT_FALSE(k.done.empty());
      EXPECT_EQ(k.done.back().first, smtpMail);
      EXPECT_EQ(k.done.back().second == 0, cs.sent);
      // The server is gone: QUIT ends at once, and a new session works.
      EXPECT_TRUE(PumpUntil([&] { return !k.c.Connected(); }, 15000));
      EXPECT_EQ(k.c.State(), smtpReady);
      NextSessionWorks(k, type);
    }
  }
}

// A reply line without a code fails the step it answers (status 20600, the line kept as the error);
// a banner without one closes the connection. The session after it works.
TEST(HostileSmtp, ReplyWithoutACodeFailsItsStep) {
  struct Case {
    const char* scenario;
    const char* line;  // what the server said
    int done;          // the code the failed request ends with
  } cases[] = {
      {"no-digits-banner", "welcome, no code here", 10004},
      {"no-digits-ehlo", "fine, thanks", 20600},
      {"no-digits-mail", "fine, thanks", 20600},
      {"no-digits-rcpt", "fine, thanks", 20600},
      {"no-digits-data", "fine, thanks", 20600},
      {"no-digits-end", "queued, thanks", 20600},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.scenario);
    Hostile peer("smtp", cs.scenario);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, smtpTlsNone, 20);
    bool banner = std::string(cs.scenario) == "no-digits-banner";
    bool ehlo = std::string(cs.scenario) == "no-digits-ehlo";
    if (banner || ehlo) {
      EXPECT_FALSE(k.Open());
    } else {
      ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
      k.PlainMessage({"one"}, {"rcpt@x.test"});
      EXPECT_FALSE(k.c.MailSync());
    }
    EXPECT_EQ(k.c.StatusCode(), 20600);
    EXPECT_EQ(k.c.ErrorMessage().str(), cs.line);
    ProcessMessages();
    ASSERT_FALSE(k.done.empty());
    EXPECT_EQ(k.done.back().second, cs.done);
    EXPECT_EQ(k.c.State(), smtpReady);
    if (!banner) {
      EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
    }
    NextSessionWorks(k, smtpTlsNone);
  }
}

// Replies sent one byte at a time (cut inside the code, between CR and LF) are read as whole
// replies; the message goes out dot-stuffed, with every bare CR or LF in its text made a line end.
TEST(HostileSmtp, RepliesCutAnywhereAndTheMessageOnTheWire) {
  // Over TLS each byte comes in a record of its own.
  for (TSmtpSslType type : {smtpTlsNone, smtpTlsImplicit, smtpTlsExplicit}) {
    SCOPED_TRACE(type);
    Hostile peer("smtp", type == smtpTlsImplicit ? "implicit-dribble" : "dribble", type != smtpTlsNone);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, type, 30);
    ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str() << "\n" << k.display;
    EXPECT_TRUE(k.c.ESmtpSupported());
    k.PlainMessage({".lead", "..two", ".", "bare\rcr", "bare\nlf\n.dot after lf", "crlf\r\n.", "end."},
                   {"rcpt@x.test"});
    ASSERT_TRUE(k.c.MailSync()) << k.c.ErrorMessage().str() << "\n" << k.display;
    EXPECT_EQ(k.c.LastResponse().str(), "250 as 7");
    EXPECT_EQ(peer.Seen("RAW "), "RAW b'..lead\\r\\n...two\\r\\n..\\r\\nbare\\r\\ncr\\r\\nbare\\r\\nlf\\r\\n"
                                 "..dot after lf\\r\\ncrlf\\r\\n..\\r\\nend.\\r\\n.\\r\\n'");
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// A refusal at any step of a mail is a failure with the server's code and text, never a success.
TEST(HostileSmtp, RefusalAtEveryStepIsAFailureWithTheServersText) {
  const char* scenarios[] = {"refuse-mail-550", "refuse-rcpt-550", "refuse-data-554", "refuse-end-552",
                             "refuse-mail-421", "refuse-rcpt-451", "refuse-data-451", "refuse-end-452"};
  for (const char* sc : scenarios) {
    SCOPED_TRACE(sc);
    Hostile peer("smtp", sc);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, smtpTlsNone, 20);
    ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
    k.PlainMessage({"one", "two"}, {"rcpt@x.test"});
    EXPECT_FALSE(k.c.MailSync());
    int code = std::atoi(std::string(sc).substr(std::string(sc).rfind('-') + 1).c_str());
    EXPECT_EQ(k.c.StatusCode(), code);
    EXPECT_EQ(k.c.RequestResult(), code);
    EXPECT_EQ(k.c.ErrorMessage().str(), std::to_string(code) + " refused by hostile peer");
    ProcessMessages();
    ASSERT_FALSE(k.done.empty());
    EXPECT_EQ(k.done.back().first, smtpMail);
    EXPECT_EQ(k.done.back().second, code);
    EXPECT_EQ(k.c.State(), smtpReady);
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  }
}

// The RSET that ends the transaction a refused recipient left open goes before the next message's
// MAIL FROM; refused, it ends that message with the server's text, and no MAIL FROM is sent into
// the open transaction.
TEST(HostileSmtp, RefusedRsetBeforeTheNextMessageIsItsFailure) {
  Hostile peer("smtp", "rset-refused");
  ASSERT_GT(peer.port, 0);
  HostileSmtp k(peer.port, smtpTlsNone, 20);
  ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
  k.PlainMessage({"one"}, {"rcpt@x.test"});
  EXPECT_FALSE(k.c.MailSync());
  EXPECT_EQ(k.c.ErrorMessage().str(), "550 5.1.1 no such user");
  EXPECT_FALSE(k.c.MailSync());
  EXPECT_EQ(k.c.ErrorMessage().str(), "502 5.5.1 RSET not here");
  EXPECT_EQ(k.c.RequestResult(), 502);
  EXPECT_EQ(k.c.State(), smtpReady);
  EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  ASSERT_TRUE(peer.Saw("CMD QUIT"));
  std::vector<std::string> cmds;
  for (const std::string& l : peer.seen)
    if (l.rfind("CMD ", 0) == 0) cmds.push_back(l.substr(4, l.find(' ', 4) - 4));
  EXPECT_EQ(cmds, (std::vector<std::string>{"EHLO", "MAIL", "RCPT", "RSET", "QUIT"}));
}

// A close or reset right after the 354 (the reset may meet the client's first write of the
// message), and a server that stops answering at any step: an error in bounded time, the request
// ended once with it, and the client ready for the next session.
TEST(HostileSmtp, DropAfter354OrStallAtAnyStepIsAnError) {
  struct Case {
    const char* scenario;
    TSmtpSslType type;
    int timeout;  // the client's Timeout
    int status;   // the status the failure leaves; 0: the connection's loss (10004)
    int lines;    // body lines
  } cases[] = {
      {"reset-with-354", smtpTlsNone, 20, 0, 2},
      {"implicit-reset-with-354", smtpTlsImplicit, 20, 0, 2},
      {"close-after-354", smtpTlsNone, 20, 0, 20000},
      {"reset-after-354", smtpTlsNone, 20, 0, 20000},
      {"stall-mail", smtpTlsNone, 2, 426, 2},
      {"stall-rcpt", smtpTlsNone, 2, 426, 2},
      {"stall-data", smtpTlsNone, 2, 426, 2},
      {"stall-end", smtpTlsNone, 2, 426, 20000},
  };
  for (auto& cs : cases) {
    SCOPED_TRACE(cs.scenario);
    Hostile peer("smtp", cs.scenario, cs.type != smtpTlsNone);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, cs.type, cs.timeout);
    ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
    k.PlainMessage({}, {"rcpt@x.test"});
    TStringList body;
    for (int i = 0; i < cs.lines; ++i) body.Add("a body line long enough to fill the socket's buffers " + IntToStr(i));
    k.c.SetPlainText(body);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(k.c.MailSync());
    EXPECT_LT(t.elapsed(), 15000);
    if (cs.status) {
      EXPECT_EQ(k.c.StatusCode(), cs.status);
      EXPECT_EQ(k.c.ErrorMessage().str(), "426 Timeout");
    } else {
      EXPECT_EQ(k.c.RequestResult(), 10004) << k.c.ErrorMessage().str();
    }
    EXPECT_FALSE(k.c.ErrorMessage().IsEmpty());
    EXPECT_FALSE(k.c.Connected());
    EXPECT_EQ(k.c.State(), smtpReady);
    ProcessMessages();
    int mails = 0;
    for (auto& d : k.done)
      if (d.first == smtpMail) {
        ++mails;
        EXPECT_NE(d.second, 0);
      }
    EXPECT_EQ(mails, 1);
    NextSessionWorks(k, cs.type);
  }
}

// A QUIT whose sending finds the connection lost ends at once, and its time-out ends with it: it
// does not fire later and cut the next session (here one whose banner comes after QUIT's time-out).
TEST(HostileSmtp, QuitOnALostConnectionLeavesNoTimeOutBehind) {
  Hostile peer("smtp", "reset-after-ehlo");
  ASSERT_GT(peer.port, 0);
  HostileSmtp k(peer.port, smtpTlsNone, 20);
  k.c.QuitTimeout = 1;
  ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
  // The reset has come, and the client has not read it: QUIT meets it in the sending.
  ASSERT_TRUE(peer.Saw("RESET after EHLO"));
  QThread::msleep(100);
  EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
  EXPECT_FALSE(k.c.Connected());
  Hostile slow("smtp", "slow-banner");
  ASSERT_GT(slow.port, 0);
  k.c.Port = IntToStr(slow.port);
  EXPECT_TRUE(k.Open()) << k.c.ErrorMessage().str() << "\n" << k.display;
  EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
}

// ---- logins ----

// A login that meets a hostile server fails in bounded time with the server's text (or the client's
// own for a challenge it cannot read), never sends more than one answer to a challenge that never
// ends, shows no secret, and cancels an exchange the server still waits on with "*": the QUIT after
// it is read as a QUIT.
TEST(HostileSmtp, LoginAgainstAHostileServerFailsWithItsTextAndTheSessionStaysInStep) {
  struct Case {
    const char* scenario;
    TSmtpAuthType type;
    int status;
    std::string error;  // the whole text, or its start when it ends with "..."
    bool cancelled;     // the client answered the last challenge with "*"
  } cases[] = {
      {"auth-badb64", smtpAuthCramMD5, 535, "535 5.7.8 try again later", false},
      {"auth-empty", smtpAuthCramMD5, 500, "500 Malformed MD5 Challege: 334", true},
      {"auth-blank", smtpAuthNtlm, 500, "500 Malformed NtlmMsg2: 334 ", true},
      {"auth-empty", smtpAuthAutoSelect, 500, "500 Malformed NtlmMsg2: 334", true},
      {"auth-long", smtpAuthPlain, 334, "334 AAECAwQF...", true},
      {"auth-long", smtpAuthCramMD5, 535, "535 5.7.8 try again later", false},
      {"auth-forever", smtpAuthLogin, 334, "334 VXNlcm5hbWU6", true},
      {"auth-forever", smtpAuthCramMD5, 334, "334 VXNlcm5hbWU6", true},
      {"auth-forever", smtpAuthNtlm, 334, "334 VXNlcm5hbWU6", true},
      {"auth-odd-ntlm", smtpAuthNtlm, 535, "535 5.7.8 try again later", false},
      {"auth-short-ntlm", smtpAuthNtlm, 535, "535 5.7.8 try again later", false},
      {"auth-none", smtpAuthLogin, 504, "504 5.5.4 Unrecognized authentication type", false},
      // Nothing offered that the client has: CRAM-MD5, then LOGIN and PLAIN on 504; the server's text.
      {"auth-none", smtpAuthAutoSelect, 504, "504 5.5.4 Unrecognized authentication type", false},
  };
  const std::string password = "Sup3rS3cret";
  for (auto& cs : cases) {
    SCOPED_TRACE(std::string(cs.scenario) + " " + std::to_string(cs.type));
    Hostile peer("smtp", cs.scenario);
    ASSERT_GT(peer.port, 0);
    HostileSmtp k(peer.port, smtpTlsNone, 20);
    k.c.Username = "alice";
    k.c.Password = password;
    ASSERT_TRUE(k.Open()) << k.c.ErrorMessage().str();
    k.c.AuthType = cs.type;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(k.c.AuthSync());
    EXPECT_LT(t.elapsed(), 15000);
    EXPECT_EQ(k.c.StatusCode(), cs.status);
    EXPECT_EQ(k.c.RequestResult(), cs.status);
    const std::string error = k.c.ErrorMessage().str();
    if (cs.error.ends_with("...")) {
      EXPECT_EQ(error.rfind(cs.error.substr(0, cs.error.size() - 3), 0), 0u) << error.substr(0, 80);
    } else {
      EXPECT_EQ(error, cs.error);
    }
    EXPECT_EQ(k.c.State(), smtpReady);
    // One answer to a challenge that never ends, and "*" where the server still waits.
    std::vector<std::string> answers;
    EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str() << "\n" << k.display.substr(0, 2000);
    EXPECT_TRUE(peer.Saw("CMD QUIT"));
    for (auto& l : peer.seen)
      if (l.rfind("ANSWER ", 0) == 0) answers.push_back(l.substr(7));
    EXPECT_EQ(!answers.empty() && answers.back() == "*", cs.cancelled);
    EXPECT_LE(answers.size(), 4u);
    // No secret shows, in clear or in Base64.
    for (const std::string& shown : {k.display, error}) {
      EXPECT_EQ(shown.find(password), std::string::npos);
      EXPECT_EQ(shown.find(Base64Encode(AnsiString(password)).str()), std::string::npos);
      EXPECT_EQ(shown.find(Base64Encode(SmtpPlainToken("alice", AnsiString(password))).str()), std::string::npos);
    }
  }
}

// ---- the blocking FTP client ----

struct BlockingFtp {
  TFtpClient ftp{nullptr};
  explicit BlockingFtp(int port, int timeout) { PointAtTestServer(ftp, port, timeout); }
};

TEST(HostileFtp, ControlConnectionClosedDuringAGetIsAnErrorAtOnce) {
  TempDir local;
  for (const char* scenario : {"close-control-mid-get", "reset-control-mid-get"}) {
    SCOPED_TRACE(scenario);
    Hostile peer("ftp", scenario);
    ASSERT_GT(peer.port, 0);
    BlockingFtp b(peer.port, 30);
    ASSERT_TRUE(b.ftp.Connect()) << b.ftp.ErrorMessage().str();
    b.ftp.HostFileName = "f";
    b.ftp.SetLocalFileName(local.file("got").c_str());
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(b.ftp.Get());
    // The closed control connection ends it; the silent data connection left open does not hold
    // the call until the 30 s time-out.
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_NE(b.ftp.ErrorMessage().str(), "426 Timeout");
    EXPECT_FALSE(b.ftp.ErrorMessage().IsEmpty());
    EXPECT_NE(b.ftp.RequestError(), 0);
    EXPECT_TRUE(b.ftp.State() == ftpReady || b.ftp.State() == ftpInternalReady) << b.ftp.State();
    // The next call works.
    ASSERT_TRUE(b.ftp.Connect()) << b.ftp.ErrorMessage().str();
    EXPECT_TRUE(b.ftp.Pwd()) << b.ftp.ErrorMessage().str();
    EXPECT_TRUE(b.ftp.Quit()) << b.ftp.ErrorMessage().str();
  }
}

// A reply whose continuation lines never end: the time-out ends the call, on the main thread and on
// a worker thread pumping the control socket's messages; the reply text kept for the caller stops
// growing at 64 KiB (and a line).
TEST(HostileFtp, EndlessContinuationLinesEndWithTheTimeout) {
  Hostile peer("ftp", "flood-pwd");
  ASSERT_GT(peer.port, 0);
  for (bool worker : {false, true}) {
    SCOPED_TRACE(worker ? "worker thread" : "main thread");
    bool connected = false, pwd = true;
    std::string message;
    qint64 took = 0;
    int kept = 0;
    auto run = [&] {
      TFtpClient ftp(nullptr);
      PointAtTestServer(ftp, peer.port, 1, worker);
      connected = ftp.Connect();
      QElapsedTimer t;
      t.start();
      pwd = ftp.Pwd();
      took = t.elapsed();
      message = ftp.ErrorMessage().str();
      kept = ftp.LastResponse().Length();
    };
    if (worker) {
      std::unique_ptr<QThread> th(QThread::create(run));
      th->start();
      ASSERT_TRUE(th->wait(60000));
    } else {
      run();
    }
    EXPECT_TRUE(connected);
    EXPECT_FALSE(pwd);
    EXPECT_EQ(message, "426 Timeout");
    EXPECT_LT(took, 15000);
    EXPECT_GE(kept, 65536);
    EXPECT_LE(kept, 65536 + 4096 + 2);
  }
}

// A client made and timed out on a worker thread is destroyed there, with its request (and, for a
// stalled download, its data connection) still open; the thread and the main thread go on unharmed.
TEST(HostileFtp, ClientDestroyedOnItsWorkerThreadAfterATimeout) {
  TempDir local;
  for (const char* scenario : {"stall", "stalldata"}) {
    SCOPED_TRACE(scenario);
    Scripted srv(scenario);
    ASSERT_GT(srv.port, 0);
    std::atomic<bool> connected{false}, timedOut{false}, again{false};
    std::string message;
    std::unique_ptr<QThread> th(QThread::create([&] {
      auto* ftp = new TFtpClient(nullptr);
      PointAtTestServer(*ftp, srv.port, 1, true);
      connected = ftp->Connect();
      bool ok;
      if (std::string(scenario) == "stall") {
        ok = ftp->Pwd();
      } else {
        ftp->HostFileName = "f";
        ftp->SetLocalFileName(local.file("stalled").c_str());
        ok = ftp->Get();
      }
      message = ftp->ErrorMessage().str();
      timedOut = !ok;
      delete ftp;
      // Whatever the dead client left posted is harmless; a new client on the thread works.
      ProcessMessages();
      TFtpClient next(nullptr);
      PointAtTestServer(next, srv.port, 20, true);
      again = next.Connect();
    }));
    th->start();
    ASSERT_TRUE(th->wait(60000));
    ProcessMessages();
    EXPECT_TRUE(connected);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(message, "426 Timeout");
    EXPECT_TRUE(again);
  }
}

}  // namespace
