// The SMTP client over TLS against aiosmtpd: STARTTLS (the login is offered only after it) and
// TLS from the first byte; certificates that do not verify or name another host are refused unless
// the application accepts them; a server that does not offer or refuses STARTTLS never gets the
// login in clear.
#include "SmtpTestUtil.h"

#include "../net/TlsTestUtil.h"
#include "CodecTestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <random>

namespace {

using tlstest::Certs;

// A TLS server: "starttls" or "implicit", with the given certificate (the test CA's server one by default).
struct TlsPeer : SmtpPeer {
  // The peer's arguments are "--tls", the mode, "--cert" and "--key" with the given paths,
  // followed by any extra flags, as the injection test does with {"--mode", "starttls-inject"}.
  explicit TlsPeer(const char* mode, const std::string& cert = Certs::Get().srv,
                   const std::string& key = Certs::Get().srvKey, const QStringList& extra = {})
      : SmtpPeer(QStringList{"--tls", mode, "--cert", QString::fromStdString(cert), "--key",
                             QString::fromStdString(key)} + extra) {}
};

// A client that trusts the test CA, uses the chosen TLS type and logs in with PLAIN as
// user/secret. Its OnSslHandshakeDone handler records each handshake's error word and the peer's
// subject CN, and asks for a disconnect when refuseHandshake is set.
struct TlsClient : SmtpTestClient {
  TlsClient(int port, TSmtpSslType type) : SmtpTestClient(port, "localhost") {
    tlstest::TrustTestCa(ctx);
    c.SslType = type;
    c.SetSslContext(&ctx);
    c.AuthType = smtpAuthPlain;
    c.Username = "user";
    c.Password = "secret";
    // Codes are appended in order, so one clean handshake reads as {0}. A null certificate leaves
    // peerCN empty.
    c.OnSslHandshakeDone = [this](TObject*, WORD e, TX509Base* cert, bool& disconnect) {
      handshakes.push_back(e);
      peerCN = cert ? cert->SubjectCName().str() : "";
      disconnect = refuseHandshake;
    };
  }
  // Derived members such as ctx are destroyed before the base's client c, so the client is
  // detached here and never keeps the address of a destroyed context.
  ~TlsClient() { c.SetSslContext(nullptr); }
  TSslContext ctx{nullptr};
  std::string peerCN;
  std::vector<WORD> handshakes;
  // When true, the handshake handler sets disconnect, and Open must then fail with "SSL Handshake
  // failed" and 500.
  bool refuseHandshake = false;
};

// Sends a plain message with a binary attachment and checks what the server parsed back.
void SendAndCheck(TlsClient& k, SmtpPeer& peer) {
  THtmlSmtpCli& c = k.c;
  // The ".dot" line needs dot-stuffing on the wire, the empty line must survive, and "café" is
  // UTF-8. The server must parse back the original text unchanged.
  k.PlainMessage({"first", ".dot", "", "caf\xC3\xA9 last"}, {"rcpt@x.test"});
  c.HdrSubject = "over TLS";
  TempDir files;
  // A fixed seed makes the 70000 attachment bytes the same on every run. They are compared only
  // through their SHA-256.
  std::mt19937 rng(5);
  std::string bin = RandomBytes(rng, 70000);
  files.write("data.bin", bin);
  TStringList f;
  f.Add(files.file("data.bin"));
  c.SetEmailFiles(f);
  ASSERT_TRUE(c.MailSync()) << c.ErrorMessage().str();
  QJsonObject m = peer.Message();
  EXPECT_EQ(Str(m["from"]), "sender@x.test");
  EXPECT_TRUE(m["defects"].toArray().isEmpty());
  QJsonArray parts = m["parts"].toArray();
  // Index 1 holds the text and index 2 the attachment.
  ASSERT_EQ(parts.size(), 3);
  // rfind with position 0 is a prefix test: the text must begin with the four lines joined by
  // CRLF, with the leading dot restored.
  EXPECT_EQ(Str(parts[1].toObject()["text"]).rfind("first\r\n.dot\r\n\r\ncaf\xC3\xA9 last\r\n", 0), 0u);
  EXPECT_EQ(Str(parts[2].toObject()["sha256"]), Sha256(bin));
  // The value after the prefix is "1" when MAIL arrived over TLS. In the STARTTLS test, the first
  // EHLO, sent in clear, reads "0".
  EXPECT_EQ(peer.Next("TLS MAIL "), "1");
}

TEST(SmtpTls, StartTlsThenEhloAgainThenLoginAndMailOverTls) {
  TlsPeer peer("starttls");
  ASSERT_GT(peer.port, 0);
  TlsClient k(peer.port, smtpTlsExplicit);
  k.c.AuthType = smtpAuthAutoSelect;  // only the mechanisms offered after STARTTLS can be chosen
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str() << "\n" << k.display;
  // Exactly one handshake took place, and it ended with no error.
  ASSERT_EQ(k.handshakes, std::vector<WORD>{0});
  EXPECT_EQ(k.peerCN, "localhost");
  EXPECT_NE(k.display.find("> STARTTLS"), std::string::npos);
  EXPECT_NE(k.display.find("Secure connection with TLSv1."), std::string::npos) << k.display;
  // Two EHLOs, the second over TLS; the login over TLS only.
  EXPECT_EQ(peer.Next("TLS EHLO "), "0");
  EXPECT_EQ(peer.Next("TLS EHLO "), "1");
  EXPECT_EQ(peer.Next("TLS AUTH "), "1");
  // The AUTH log line must end in " ok", meaning the server accepted the PLAIN login.
  std::string auth = peer.Next("AUTH ");
  EXPECT_EQ(auth.substr(auth.size() - 3), " ok") << auth;
  // The extensions are those of the protected session: STARTTLS is gone, the logins are there.
  EXPECT_FALSE(k.c.StartTlsOffered());
  EXPECT_TRUE(k.c.ESmtpSupported());
  EXPECT_GE(k.c.AuthTypesSupported()->IndexOf("PLAIN"), 0);
  // The message goes over the same protected session that Open set up.
  SendAndCheck(k, peer);
  EXPECT_TRUE(k.c.QuitSync());
  EXPECT_FALSE(k.c.Connected());
  // The request-end events arrive through the message loop. The first one is Open's, with result
  // 0.
  ProcessMessages();
  ASSERT_FALSE(k.done.empty());
  EXPECT_EQ(k.done[0], (std::pair<TSmtpRequest, WORD>{smtpOpen, 0}));
}

TEST(SmtpTls, LinesInClearBehindTheStartTlsReplyAreDropped) {
  TlsPeer peer("starttls", Certs::Get().srv, Certs::Get().srvKey, {"--mode", "starttls-inject"});
  TlsClient k(peer.port, smtpTlsExplicit);
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str() << "\n" << k.display;
  // The peer sends clear lines behind its STARTTLS reply. None of them may show up as a server
  // reply once TLS is on.
  EXPECT_EQ(k.display.find("injected"), std::string::npos) << k.display;
  EXPECT_EQ(peer.Next("TLS AUTH "), "1");
  EXPECT_EQ(peer.Next("AUTH PLAIN "), "ok");
  EXPECT_TRUE(k.c.QuitSync());
}

TEST(SmtpTls, ImplicitTlsFromTheFirstByte) {
  TlsPeer peer("implicit");
  ASSERT_GT(peer.port, 0);
  TlsClient k(peer.port, smtpTlsImplicit);
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str() << "\n" << k.display;
  ASSERT_EQ(k.handshakes, std::vector<WORD>{0});
  EXPECT_EQ(peer.Next("TLS EHLO "), "1");
  EXPECT_EQ(peer.Next("TLS AUTH "), "1");
  EXPECT_EQ(peer.Next("AUTH PLAIN "), "ok");
  EXPECT_EQ(k.display.find("STARTTLS"), std::string::npos);
  // STARTTLS on a connection that is TLS already is refused.
  EXPECT_FALSE(k.c.Synchronize(static_cast<void (TSyncSmtpCli::*)()>(&TSslSmtpCli::StartTls)));
  EXPECT_EQ(k.c.StatusCode(), 500);
  SendAndCheck(k, peer);
  EXPECT_TRUE(k.c.QuitSync());
}

// Certificates that must not be trusted as they stand: refused, then accepted by the application.
TEST(SmtpTls, UntrustedOrMisnamedCertificateIsRefusedUnlessTheApplicationAccepts) {
  Certs& certs = Certs::Get();
  // Self-signed certificates fail verification. "other" is valid but names another host.
  struct Case { const char* what; std::string cert, key; TSmtpSslType type; } cases[] = {
      {"self-signed, STARTTLS", certs.self, certs.selfKey, smtpTlsExplicit},
      {"self-signed, implicit", certs.self, certs.selfKey, smtpTlsImplicit},
      {"another host's name", certs.other, certs.otherKey, smtpTlsImplicit},
  };
  for (auto& cs : cases) {
    // Each case runs twice: once with the verify handler leaving ok alone, and once with it
    // forcing ok to 1.
    for (bool accept : {false, true}) {
      TlsPeer peer(cs.type == smtpTlsExplicit ? "starttls" : "implicit", cs.cert, cs.key);
      ASSERT_GT(peer.port, 0);
      TlsClient k(peer.port, cs.type);
      int verifyCalls = 0;
      k.c.SetOnSslVerifyPeer([&](TObject*, int& ok, TX509Base*) {
        // The count proves the application was consulted even when it refused.
        ++verifyCalls;
        if (accept) ok = 1;
      });
      bool opened = k.c.OpenSync();
      EXPECT_EQ(opened, accept) << cs.what << ": " << k.c.ErrorMessage().str();
      EXPECT_GT(verifyCalls, 0) << cs.what;
      if (!accept) {
        EXPECT_EQ(k.c.ErrorMessage().str(), "SSL Handshake failed") << cs.what;
        EXPECT_EQ(k.c.StatusCode(), 500) << cs.what;
        EXPECT_FALSE(k.c.Connected()) << cs.what;
        // After the failure the client is back in smtpReady, and no AUTH reached the server.
        EXPECT_EQ(k.c.State(), smtpReady) << cs.what;
        EXPECT_TRUE(peer.All("CMD AUTH").empty()) << cs.what;
        ProcessMessages();
        ASSERT_EQ(k.done.size(), 1u) << cs.what;  // one end of the request, not a second one for the close
        EXPECT_EQ(k.done[0].second, 500) << cs.what;
      } else {
        EXPECT_EQ(peer.Next("AUTH PLAIN "), "ok") << cs.what;
        k.c.QuitSync();
      }
    }
  }
}

TEST(SmtpTls, HandshakeRefusedByTheApplicationEndsTheRequest) {
  for (TSmtpSslType type : {smtpTlsExplicit, smtpTlsImplicit}) {
    TlsPeer peer(type == smtpTlsExplicit ? "starttls" : "implicit");
    TlsClient k(peer.port, type);
    k.refuseHandshake = true;
    EXPECT_FALSE(k.c.OpenSync());
    // The handshake itself succeeded with code 0. Only the application's disconnect ended the
    // request.
    EXPECT_EQ(k.handshakes, std::vector<WORD>{0});
    EXPECT_EQ(k.c.ErrorMessage().str(), "SSL Handshake failed");
    // The request's result is 500, as is the status in the refused-certificate case.
    EXPECT_EQ(k.c.RequestResult(), 500);
    EXPECT_FALSE(k.c.Connected());
    EXPECT_TRUE(peer.All("CMD AUTH").empty());
  }
}

// An exception from OnSslHandshakeDone (or from OnDisplay as the protected connection is told) ends
// the request with "500 Internal client error: " and its text, without a login or a message going out.
TEST(SmtpTls, ExceptionFromAnEventAsTheHandshakeEndsEndsTheRequestWithIt) {
  // There are four runs: each TLS type, with either OnDisplay or OnSslHandshakeDone throwing.
  for (TSmtpSslType type : {smtpTlsExplicit, smtpTlsImplicit})
    for (bool display : {false, true}) {
      SCOPED_TRACE(std::to_string(type) + (display ? " OnDisplay" : " OnSslHandshakeDone"));
      TlsPeer peer(type == smtpTlsExplicit ? "starttls" : "implicit");
      TlsClient k(peer.port, type);
      k.c.Timeout = 8;
      int thrown = 0;
      if (display)
        k.c.OnDisplay = [&](TObject*, const AnsiString& m) {
          // Only the first "Secure connection" message throws. The thrown++ lets later ones pass,
          // so the reopen below can succeed.
          if (m.str().rfind("Secure connection", 0) == 0 && !thrown++) throw Exception("handler failed");
        };
      else
        k.c.OnSslHandshakeDone = [&](TObject*, WORD, TX509Base*, bool&) {
          if (!thrown++) throw Exception("handler failed");
        };
      QElapsedTimer t;
      t.start();
      EXPECT_FALSE(k.c.OpenSync());
      // The bound shows the exception ends the request at once instead of leaving it to wait for a
      // reply.
      EXPECT_LT(t.elapsed(), 4000);
      EXPECT_EQ(thrown, 1);
      ExpectEndedByTheHandlersException(k, smtpOpen);
      EXPECT_TRUE(peer.All("CMD AUTH").empty());
      // After the failed Open, the same client opens and quits normally.
      EXPECT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
      EXPECT_TRUE(k.c.QuitSync()) << k.c.ErrorMessage().str();
    }
}

TEST(SmtpTls, StartTlsNotOfferedOrRefusedNeverSendsTheLoginInClear) {
  // Two cases: a peer with no STARTTLS gives a 500 error from the client itself, and a peer that
  // offers STARTTLS but answers 454 gives that reply.
  struct Case { QStringList peer; bool offered; int status; const char* error; } cases[] = {
      {{}, false, 500, "500 STARTTLS is not available."},
      {{"--starttls"}, true, 454, "454 TLS not available"},  // offered, then refused
  };
  for (auto& cs : cases) {
    SmtpPeer peer(cs.peer);
    TlsClient k(peer.port, smtpTlsExplicit);
    EXPECT_FALSE(k.c.OpenSync());
    EXPECT_EQ(k.c.StartTlsOffered(), cs.offered);
    EXPECT_EQ(k.c.StatusCode(), cs.status);
    EXPECT_EQ(k.c.ErrorMessage().str(), cs.error);
    // No handshake was attempted, and neither AUTH nor MAIL reached the server in clear.
    EXPECT_TRUE(k.handshakes.empty());
    EXPECT_TRUE(peer.All("CMD AUTH").empty());
    EXPECT_TRUE(peer.All("CMD MAIL").empty());
    EXPECT_EQ(k.c.State(), smtpReady);
  }
}

TEST(SmtpTls, NoContextIsAClearErrorNotAPlainSession) {
  TlsPeer peer("implicit");
  TlsClient k(peer.port, smtpTlsImplicit);
  // The context is removed after the client was built, so implicit TLS has none to use.
  k.c.SetSslContext(nullptr);
  EXPECT_FALSE(k.c.OpenSync());
  // AnsiString Pos is 1-based and returns 0 when the text is absent, so this checks that the
  // message mentions "context".
  EXPECT_NE(k.c.ErrorMessage().Pos("context"), 0) << k.c.ErrorMessage().str();
  EXPECT_FALSE(k.c.Connected());
  EXPECT_EQ(k.c.State(), smtpReady);
}

TEST(SmtpTls, SessionOfOneConnectionIsOfferedAgainByTheNext) {
  TlsPeer peer("implicit");
  TlsClient k(peer.port, smtpTlsImplicit);
  k.c.AuthType = smtpAuthNone;
  void* saved = nullptr;
  // The newest session is kept and the one before it freed. The test frees each session itself,
  // when it is replaced and at the end, so inc is set to keep it alive.
  k.c.SetOnSslCliNewSession([&](TObject*, void* sess, bool, bool& inc) {
    if (!sess) return;
    if (saved) f_SSL_SESSION_free(static_cast<SSL_SESSION*>(saved));
    saved = sess;
    inc = true;
  });
  // The saved session is offered to the next connection. freeIt is false because the test still
  // owns it.
  k.c.SetOnSslCliGetSession([&](TObject*, void*& sess, bool& freeIt) {
    sess = saved;
    freeIt = false;
  });
  std::vector<bool> reused;
  // Round one has nothing saved and so cannot resume. Round two is offered round one's session,
  // giving {false, true}.
  k.c.OnSslHandshakeDone = [&](TObject*, WORD, TX509Base*, bool&) { reused.push_back(k.c.SslSock()->SslSessionReused()); };
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(k.c.OpenSync()) << round << ": " << k.c.ErrorMessage().str();
    EXPECT_TRUE(k.c.QuitSync()) << round;
  }
  EXPECT_EQ(reused, (std::vector<bool>{false, true}));
  if (saved) f_SSL_SESSION_free(static_cast<SSL_SESSION*>(saved));
}

TEST(SmtpTls, QuitCanBePostedToRunAfterTheCurrentEvent) {
  TlsPeer peer("implicit");
  TlsClient k(peer.port, smtpTlsImplicit);
  k.c.AuthType = smtpAuthNone;
  ASSERT_TRUE(k.c.OpenSync()) << k.c.ErrorMessage().str();
  // Waiting for Open's end event makes done[1] the quit's.
  ASSERT_TRUE(PumpUntil([&] { return !k.done.empty(); }, 20000));  // Open's end
  // The quit message is posted to the client's window and runs later from the message loop, not
  // inside the current event.
  ASSERT_TRUE(PostMessage(k.c.Handle(), WM_SMTP_QUIT_DELAYED, 0, 0));
  EXPECT_TRUE(PumpUntil([&] { return k.done.size() == 2; }, 20000));
  ASSERT_EQ(k.done.size(), 2u);
  EXPECT_EQ(k.done[1], (std::pair<TSmtpRequest, WORD>{smtpQuit, 0}));
  EXPECT_FALSE(k.c.Connected());
  // The server did receive QUIT before the connection closed.
  EXPECT_FALSE(peer.All("CMD QUIT").empty());
}

}  // namespace
