// The TLS socket layer against openssl s_server / s_client, socat and hostile peers on loopback.
#include "TlsTestUtil.h"
#include "SocksTestUtil.h"
#include "LineTestUtil.h"

#include <csignal>
#include <sys/socket.h>

using namespace tlstest;

namespace {

class TlsSocket : public ::testing::Test {
protected:
  void SetUp() override {
    Certs::Get();
    TrustTestCa(cli);
    tr.Attach(s);
    s.SetSslContext(&cli);
  }
  void Connect(TSslWSocket& sock, int port, const char* host = "127.0.0.1") { ConnectTls(sock, port, host); }
  TSslContext cli{nullptr};
  TlsTrace tr;
  TSslWSocket s{nullptr};
};

}  // namespace

TEST_F(TlsSocket, HandshakesWithTls12And13AndVerifiesAgainstTheTestCa) {
  for (const char* v : {"-tls1_2", "-tls1_3"}) {
    SCOPED_TRACE(v);
    std::unique_ptr<Proc> srv;
    int port = StartSServer(srv, {v, "-naccept", "1"});
    ASSERT_NE(port, 0) << srv->Output();
    TlsTrace t;
    TSslWSocket c(nullptr);
    t.Attach(c);
    c.SetSslContext(&cli);
    bool connectedFirst = false;
    c.OnSessionConnected = [&](TObject*, WORD) { connectedFirst = t.handshakes == 0; };
    Connect(c, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0 || t.closedErr >= 0; })) << srv->Output();
    EXPECT_TRUE(connectedFirst);
    EXPECT_EQ(t.handshakeErr, 0) << srv->Output();
    EXPECT_EQ(c.SslState(), sslEstablished);
    EXPECT_EQ(c.SslVersion(), std::string(v) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3");
    EXPECT_GT(c.SslSecretBits(), 0);
    EXPECT_EQ(t.peerCN, "localhost");
    // The chain: the CA at depth 1, the server at depth 0, both verified.
    EXPECT_GE(t.verifyCalls, 2);
    for (int r : t.verifyResults) EXPECT_EQ(r, 0);
    ASSERT_EQ(c.SslCertChain()->Count(), 2);
    EXPECT_EQ(c.SslVerifyResult(), 0);
    c.SendStr("hello over tls\n");
    EXPECT_FALSE(srv->WaitFor("(hello over tls)").empty()) << srv->Output();
    c.Close();
    EXPECT_EQ(c.State(), wsClosed);
    EXPECT_EQ(t.shutdowns, 1);
    EXPECT_FALSE(t.shutdownBidi);
    EXPECT_TRUE(srv->WaitFinished());
  }
}

TEST_F(TlsSocket, UntrustedOrMisnamedCertificatesAreRefusedUnlessTheApplicationAccepts) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0) << srv->Output();
  struct Case {
    const char* name;
    bool trustCa;        // the context trusts the test CA (else the system store only)
    const char* hosts;   // acceptable host names ("" = the address connected to)
    bool accept;         // the verify event accepts whatever it is shown
    int handshake;       // expected handshake result
    int failedResult;    // a verify result expected among those shown (0: all good)
  } cases[] = {
      {"trusted by address", true, "", false, 0, 0},
      {"trusted by name", true, "localhost", false, 0, 0},
      {"unknown issuer", false, "", false, 1, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"unknown issuer accepted", false, "", true, 0, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"wrong host", true, "other.example", false, 1, X509_V_ERR_HOSTNAME_MISMATCH},
      {"wrong host accepted", true, "other.example", true, 0, X509_V_ERR_HOSTNAME_MISMATCH},
      // A list: pieces trimmed, empty ones dropped; one matching name is enough.
      {"one of a list", true, " other.example ; ;localhost;", false, 0, 0},
      {"none of a list", true, " other.example ; ; ;localhost.example;", false, 1, X509_V_ERR_HOSTNAME_MISMATCH},
      // Addresses among the names (the server's certificate names localhost and 127.0.0.1).
      {"a name after an address", true, "10.9.8.7;localhost", false, 0, 0},
      {"an address after a name", true, "other.example;127.0.0.1", false, 0, 0},
      {"one of two addresses", true, "10.9.8.7;127.0.0.1", false, 0, 0},
      {"none of names and addresses", true, "10.9.8.7;other.example", false, 1, X509_V_ERR_HOSTNAME_MISMATCH},
      {"none of names and addresses accepted", true, "10.9.8.7;other.example", true, 0, X509_V_ERR_HOSTNAME_MISMATCH},
      {"none of two addresses", true, "10.9.8.7;10.9.8.6", false, 1, X509_V_ERR_HOSTNAME_MISMATCH},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    TSslContext ctx(nullptr);
    if (k.trustCa) TrustTestCa(ctx);
    TlsTrace t;
    TSslWSocket sock(nullptr);
    t.Attach(sock);
    sock.SetSslContext(&ctx);
    sock.SetAcceptableHostsList(k.hosts);
    if (std::string(k.name) == "one of a list") {
      ASSERT_EQ(sock.SslAcceptableHosts()->Count(), 2);
      EXPECT_EQ(sock.SslAcceptableHosts()->Get(0), "other.example");
      EXPECT_EQ(sock.SslAcceptableHosts()->Get(1), "localhost");
    }
    sock.OnSslVerifyPeer = [&](TObject*, int& ok, TX509Base* cert) {
      t.verifyResults.push_back(cert->VerifyResult());
      if (k.accept) ok = 1;
    };
    Connect(sock, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
    EXPECT_EQ(t.handshakeErr, k.handshake);
    bool seen = k.failedResult == 0;
    for (int r : t.verifyResults) {
      if (k.failedResult == 0) EXPECT_EQ(r, 0);
      if (r == k.failedResult) seen = true;
    }
    EXPECT_TRUE(seen) << "verify result " << k.failedResult << " not shown";
    if (k.handshake != 0) {
      ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }));
      EXPECT_NE(t.closedErr, 0);
      EXPECT_EQ(sock.State(), wsClosed);
      EXPECT_EQ(sock.SslState(), sslNone);
      continue;
    }
    sock.SendStr("ping");
    ASSERT_TRUE(PumpUntil([&] { return t.data == "ping"; }));
    sock.Close();
  }
}

// Acceptable hosts given as lines, some of them empty (a field left blank): an empty line names no
// host, and a list of nothing else checks the address connected to, as an empty list does. The
// server's certificate names other.example only.
TEST_F(TlsSocket, EmptyAcceptableHostLinesNameNoHost) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.other, c.otherKey);
  ASSERT_NE(port, 0) << srv->Output();
  struct Case {
    std::vector<const char*> lines;
    int handshake;
  } cases[] = {{{""}, 1}, {{"", ""}, 1}, {{"", "127.0.0.1"}, 1}, {{"", "other.example"}, 0}, {{"other.example", ""}, 0}};
  for (auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<std::string>(k.lines.begin(), k.lines.end())));
    TlsTrace t;
    TSslWSocket sock(nullptr);
    t.Attach(sock);
    sock.SetSslContext(&cli);
    TStringList hosts;
    for (const char* h : k.lines) hosts.Add(h);
    sock.SetSslAcceptableHosts(&hosts);
    Connect(sock, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
    EXPECT_EQ(t.handshakeErr, k.handshake);
    if (k.handshake) {
      ASSERT_FALSE(t.verifyResults.empty());
      EXPECT_EQ(t.verifyResults.back(), X509_V_ERR_IP_ADDRESS_MISMATCH);
      ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }));
      EXPECT_NE(t.closedErr, 0);
    }
    sock.Abort();
  }
}

TEST_F(TlsSocket, TenMegabytesEchoByteExactWithDataQueuedBeforeTheHandshake) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0);
  const std::string payload = RandomBytes(10 * 1024 * 1024, 18);
  size_t queued = 0;
  int sentEvents = 0;
  long long reported = 0;
  s.OnSendData = [&](TObject*, int n) { reported += n; };
  s.OnDataSent = [&](TObject*, WORD) { ++sentEvents; };
  // Two sends before the handshake: they wait in the plaintext queue and go out in order.
  s.OnSessionConnected = [&](TObject*, WORD) {
    s.Send(payload.data(), 1000);
    s.Send(payload.data() + 1000, 4000);
    queued = 5000;
  };
  Connect(s, port);
  QElapsedTimer t;
  t.start();
  while (tr.data.size() < payload.size() && t.elapsed() < 60000) {
    // Keep at most 1 MB in flight beyond what came back.
    if (queued > 0 && queued < payload.size() && queued - tr.data.size() < (1u << 20)) {
      size_t n = std::min<size_t>(256 * 1024, payload.size() - queued);
      s.Send(payload.data() + queued, static_cast<int>(n));
      queued += n;
    }
    WaitForMessages(5);
  }
  ASSERT_EQ(tr.data.size(), payload.size());
  EXPECT_EQ(Sha256(tr.data), Sha256(payload));
  EXPECT_EQ(tr.handshakeErr, 0);
  EXPECT_TRUE(PumpUntil([&] { return reported == static_cast<long long>(payload.size()) && sentEvents > 0; }))
      << reported << " bytes reported sent";
  s.Close();
}

// Bytes put in the send buffer while the connection is still being made wait for the handshake:
// the first bytes on the wire are the client's hello, never the application's data in clear, and
// the server gets the data over TLS. So do bytes sent from the session event that comes while
// TLS is being set up.
TEST_F(TlsSocket, DataQueuedWhileConnectingLeavesEncryptedAfterTheHandshake) {
  const std::string secret = "PASS very-secret-password\r\n";
  {
    SCOPED_TRACE("wire");
    linetest::RawPeer peer;
    TSslWSocket c(nullptr);
    c.SetSslContext(&cli);
    Connect(c, peer.Port());
    ASSERT_EQ(c.State(), wsConnecting);
    c.PutDataInSendBuffer(secret.data(), static_cast<int>(secret.size()));
    ASSERT_TRUE(peer.Accept());
    std::string wire = peer.Read(5);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire[0], '\x16');  // a handshake record
    EXPECT_EQ(wire.find("very-secret"), std::string::npos);
  }
  OwnServer server;
  for (bool fromSessionEvent : {false, true}) {
    SCOPED_TRACE(fromSessionEvent ? "server, sent from OnSslCliGetSession" : "server");
    TlsTrace t;
    TSslWSocket c(nullptr);
    t.Attach(c);
    c.SetSslContext(&cli);
    if (fromSessionEvent)
      c.OnSslCliGetSession = [&](TObject*, void*&, bool&) { c.SendStr(secret); };
    Connect(c, server.Port());
    if (!fromSessionEvent) c.PutDataInSendBuffer(secret.data(), static_cast<int>(secret.size()));
    ASSERT_TRUE(PumpUntil([&] { return t.data.size() >= secret.size() || t.closedErr >= 0; }));
    EXPECT_EQ(t.handshakeErr, 0);
    EXPECT_EQ(t.data, secret);
    c.Close();
  }
}

// A new connection that offers the session (left with its keeper) resumes it and carries data.
static void ExpectResumed(TSslContext& ctx, int port, void* session) {
  TlsTrace t;
  TSslWSocket d(nullptr);
  t.Attach(d);
  d.SetSslContext(&ctx);
  d.OnSslCliGetSession = [&](TObject*, void*& sess, bool& freeIt) {
    sess = session;
    freeIt = false;
  };
  ConnectTls(d, port);
  ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
  EXPECT_EQ(t.handshakeErr, 0);
  EXPECT_TRUE(d.SslSessionReused());
  d.SendStr("second");
  ASSERT_TRUE(PumpUntil([&] { return t.data == "second"; }));
  d.Close();
}

TEST_F(TlsSocket, SessionOfOneConnectionIsReusedByTheNext) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0);
  void* saved = nullptr;
  s.OnSslCliNewSession = [&](TObject*, void* sess, bool, bool& inc) {
    if (!sess) return;
    if (saved) f_SSL_SESSION_free(static_cast<SSL_SESSION*>(saved));
    saved = sess;
    inc = true;
  };
  Connect(s, port);
  ASSERT_TRUE(PumpUntil([&] { return tr.handshakes > 0; }));
  s.SendStr("first");
  ASSERT_TRUE(PumpUntil([&] { return tr.data == "first"; }));
  EXPECT_FALSE(s.SslSessionReused());
  ASSERT_NE(saved, nullptr);
  s.Close();
  ExpectResumed(cli, port, saved);
  f_SSL_SESSION_free(static_cast<SSL_SESSION*>(saved));
}

// A session kept from OnSslCliNewSession by a handler that then aborts, closes or destroys its
// socket is still the keeper's: the next connection resumes it, and the keeper frees it.
TEST_F(TlsSocket, SessionKeptByAHandlerThatEndsItsSocketStaysValid) {
  for (const char* how : {"abort", "close", "delete"}) {
    SCOPED_TRACE(how);
    const std::string h = how;
    OwnServer server(true);
    void* saved = nullptr;
    auto* c = new TSslWSocket(nullptr);
    bool deleted = false;
    c->SetSslContext(&cli);
    c->OnSslCliNewSession = [&](TObject*, void* sess, bool, bool& inc) {
      if (!sess || saved) return;
      saved = sess;
      inc = true;
      if (h == "abort") c->Abort();
      if (h == "close") c->Close();
      if (h == "delete") {
        deleted = true;  // (before the handler itself is freed with the socket)
        delete c;
      }
    };
    Connect(*c, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return saved != nullptr; }));
    PumpFor(50);
    if (!deleted) delete c;
    ExpectResumed(cli, server.Port(), saved);
    f_SSL_SESSION_free(static_cast<SSL_SESSION*>(saved));
  }
}

TEST_F(TlsSocket, ServerModeAnswersSClientAndResumesItsSession) {
  Certs& c = Certs::Get();
  OwnServer server(true);
  TempDir d;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QStringList args{"s_client", "-connect", "127.0.0.1:" + QString::number(server.Port()), "-CAfile",
                     QString::fromStdString(c.ca), "-verify_return_error", "-servername", "localhost",
                     round == 0 ? "-sess_out" : "-sess_in", QString::fromStdString(d.file("sess.pem"))};
    Proc cl("openssl", args);
    cl.Write("ping from s_client\n");
    ASSERT_TRUE(PumpUntil([&] { return server.traces.size() == static_cast<size_t>(round + 1) &&
                                       server.traces.back()->data == "ping from s_client\n"; }))
        << cl.Output();
    EXPECT_EQ(server.traces.back()->handshakeErr, 0);
    EXPECT_EQ(server.accepted.back()->SslSessionReused(), round == 1);
    EXPECT_FALSE(cl.WaitFor("(ping from s_client)").empty()) << cl.Output();
    cl.CloseWrite();
    EXPECT_TRUE(cl.WaitFinished()) << cl.Output();
    EXPECT_NE(cl.Output().find("Verify return code: 0 (ok)"), std::string::npos) << cl.Output();
    EXPECT_TRUE(PumpUntil([&] { return server.accepted.back()->State() == wsClosed; }));
    EXPECT_EQ(server.traces.back()->closedErr, 0);
  }
}

TEST_F(TlsSocket, RenegotiationBidirectionalShutdownAndCleanCloseBetweenTwoSockets) {
  OwnServer server(true);
  EXPECT_FALSE(s.SslStartRenegotiation());  // nothing to renegotiate yet
  Connect(s, server.Port(), "localhost");
  ASSERT_TRUE(PumpUntil([&] { return tr.handshakes == 1 && server.traces.size() == 1 && server.traces[0]->handshakes == 1; }));
  TSslWSocket& peer = *server.accepted[0];
  EXPECT_EQ(s.SslVersion(), "TLSv1.2");
  s.SendStr("before");
  ASSERT_TRUE(PumpUntil([&] { return tr.data == "before"; }));

  // The server asks for a new handshake; both ends report it and data still flows.
  ASSERT_TRUE(peer.SslStartRenegotiation());
  s.SendStr("during");
  ASSERT_TRUE(PumpUntil([&] { return tr.handshakes == 2 && server.traces[0]->handshakes == 2 && tr.data == "beforeduring"; }))
      << tr.handshakes << " " << server.traces[0]->handshakes << " " << tr.data;
  EXPECT_EQ(tr.handshakeErr, 0);

  // Both ends leave TLS in order and go on in plain text.
  server.echo = false;
  s.SslBiShutDownAsync();
  peer.SslBiShutDownAsync();
  ASSERT_TRUE(PumpUntil([&] { return tr.shutdowns == 1 && server.traces[0]->shutdowns == 1; }));
  EXPECT_TRUE(tr.shutdownBidi);
  EXPECT_FALSE(s.SslEnable());
  EXPECT_FALSE(peer.SslEnable());
  EXPECT_EQ(s.State(), wsConnected);
  s.SendStr("plain text");
  ASSERT_TRUE(PumpUntil([&] { return server.traces[0]->data == "beforeduringplain text"; })) << server.traces[0]->data;
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return tr.closedErr >= 0; }));
  EXPECT_EQ(tr.closedErr, 0);
}

TEST_F(TlsSocket, PeerCloseWithAndWithoutCloseNotify) {
  // With its close-notify: a clean end.
  {
    OwnServer server;
    Connect(s, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return tr.handshakes == 1 && server.accepted.size() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return server.traces[0]->handshakes == 1; }));
    server.accepted[0]->SendStr("last words");
    server.accepted[0]->Close();
    ASSERT_TRUE(PumpUntil([&] { return tr.closedErr >= 0; }));
    EXPECT_EQ(tr.data, "last words");
    EXPECT_EQ(tr.closedErr, 0);
    EXPECT_FALSE(s.SslEnable());
  }
  // Without it (the peer process dies): the data may have been cut short, which is an error.
  std::unique_ptr<Proc> srv;
  int port = StartSServer(srv, {"-naccept", "1"});
  ASSERT_NE(port, 0);
  TlsTrace t;
  TSslWSocket c(nullptr);
  t.Attach(c);
  c.SetSslContext(&cli);
  Connect(c, port);
  ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
  ASSERT_EQ(t.handshakeErr, 0);
  ::kill(static_cast<pid_t>(srv->Process().processId()), SIGKILL);
  ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }));
  // An end without close-notify (10053), or a reset when the dying peer had unread input (10054).
  EXPECT_TRUE(t.closedErr == 10053 || t.closedErr == 10054) << t.closedErr;
}

// Peers that break the handshake: a reset, garbage in place of the server's hello, an end of
// stream, and one that never answers.
TEST_F(TlsSocket, HostilePeersEndTheHandshakeWithAnErrorAndLeakNothing) {
  enum Kind { Reset, Garbage, Eof, Stall };
  int before = OpenDescriptors();
  for (Kind kind : {Reset, Garbage, Eof, Stall}) {
    SCOPED_TRACE(kind);
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(lfd, 1);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::atomic<bool> done{false};
    std::thread peer([&, lfd, kind] {
      int c = ::accept(lfd, nullptr, nullptr);
      char buf[4096];
      ::recv(c, buf, sizeof buf, 0);  // the client's hello
      if (kind == Reset) {
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      } else if (kind == Garbage) {
        std::string junk = "HTTP/1.1 400 Bad Request\r\n\r\n" + RandomBytes(3000, 7);
        ::send(c, junk.data(), junk.size(), MSG_NOSIGNAL);
      } else if (kind == Stall) {
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::close(c);
    });
    TlsTrace t;
    auto c = std::make_unique<TSslWSocket>(nullptr);
    t.Attach(*c);
    c->SetSslContext(&cli);
    Connect(*c, ntohs(a.sin_port));
    if (kind == Stall) {
      PumpFor(300);
      EXPECT_EQ(c->SslState(), sslHandshakeStarted);
      EXPECT_EQ(t.handshakes, 0);
      c->Close();
      c->Close();
      c->Abort();
      EXPECT_EQ(c->State(), wsClosed);
      done = true;
    } else {
      ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }));
      EXPECT_EQ(t.handshakes, 1);
      EXPECT_EQ(t.handshakeErr, 1);
      EXPECT_NE(t.closedErr, 0);
      EXPECT_EQ(t.closedErr, kind == Reset ? 10054 : 10053);
      // A second reset of a failed connection frees nothing twice.
      c->Abort();
      c->Close();
    }
    c.reset();
    peer.join();
    ::close(lfd);
  }
  EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() == before; }, 5000)) << OpenDescriptors() << " vs " << before;
}

TEST_F(TlsSocket, HandshakeAndEchoWhenEveryReadTakesOneByte) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0);
  EntryGuard guard;
  auto real = WinsockEntries().recv;
  WinsockEntries().recv = [real](int fd, void* buf, size_t len, int flags) { return real(fd, buf, len > 0 ? 1 : 0, flags); };
  Connect(s, port);
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  const std::string msg = Pattern(20000);
  s.Send(msg.data(), static_cast<int>(msg.size()));
  ASSERT_TRUE(PumpUntil([&] { return tr.data.size() == msg.size(); }, 30000)) << tr.data.size();
  EXPECT_EQ(tr.data, msg);
  EXPECT_EQ(tr.handshakeErr, 0);
  s.Close();
}

TEST_F(TlsSocket, MissingContextIsReportedAndClosesTheSocket) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0);
  TSslWSocket n(nullptr);
  std::string bg;
  n.OnBgException = [&](TObject*, Exception& e, bool&) { bg = e.Message.str(); };
  n.SetSslEnable(true);
  n.SetAddr("127.0.0.1");
  n.SetPort(IntToStr(port));
  n.Connect();
  ASSERT_TRUE(PumpUntil([&] { return !bg.empty(); }));
  EXPECT_EQ(bg, "SSL requires a context object");
  EXPECT_EQ(n.State(), wsClosed);
  EXPECT_FALSE(n.SslEnable());
}

// A server's context in use given another certificate: with its key (set before or after it) the
// next connections get the new pair; without it, the context's setter cannot tell (the key may be
// about to follow), so each connection meanwhile is refused saying why, not with a handshake
// failure that names no cause, until the key comes.
TEST_F(TlsSocket, CertificateChangedOnAServerContextInUse) {
  Certs& c = Certs::Get();
  struct Case {
    const char* name;
    bool keyFirst, withKey;
  } cases[] = {{"certificate, then its key", false, true},
               {"key, then its certificate", true, true},
               {"certificate without its key", false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OwnServer srv;
    std::string bg;
    srv.onAccept = [&](TSslWSocket& a, TlsTrace&) {
      a.OnBgException = [&](TObject*, Exception& e, bool&) { bg = e.Message.str(); };
    };
    auto connect = [&](bool served) {
      TlsTrace t;
      TSslWSocket cl(nullptr);
      t.Attach(cl);
      cl.SetSslContext(&cli);
      cl.SetAcceptableHostsList("other.example");
      ConnectTls(cl, srv.Port());
      ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0 || t.closedErr >= 0; }));
      if (served) {
        EXPECT_EQ(t.handshakeErr, 0);
        EXPECT_EQ(t.peerCN, "other.example");
        EXPECT_EQ(bg, "");
      } else {
        EXPECT_EQ(t.handshakeErr, 1);
        ASSERT_TRUE(PumpUntil([&] { return !bg.empty(); }));
        EXPECT_NE(bg.find("Certificate and private key do not match"), std::string::npos) << bg;
        EXPECT_EQ(srv.accepted.back()->State(), wsClosed);
        EXPECT_EQ(srv.traces.back()->closedErr, 10053);
      }
      cl.Abort();
      bg.clear();
    };
    // (The old certificate refuses the new key: that step fails, and says so.)
    if (k.keyFirst) {
      std::string err;
      try {
        srv.ctx.SetSslPrivKeyFile(c.otherKey.c_str());
      } catch (Exception& e) {
        err = e.Message.str();
      }
      EXPECT_NE(err.find("Can't load private key file"), std::string::npos) << err;
    }
    srv.ctx.SetSslCertFile(c.other.c_str());
    if (k.withKey && !k.keyFirst) srv.ctx.SetSslPrivKeyFile(c.otherKey.c_str());
    for (int round = 0; round < 2; ++round) connect(k.withKey);
    if (!k.withKey) {
      srv.ctx.SetSslPrivKeyFile(c.otherKey.c_str());
      connect(true);
    }
  }
}

TEST_F(TlsSocket, TlsBeginsOnceTheProxyHasConnected) {
  sockstest::Server proxy;
  int proxyPort = sockstest::StartMicrosocks(proxy);
  ASSERT_NE(proxyPort, 0) << "microsocks did not start";
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0);
  s.SetSslEnable(true);
  s.SetSocksServer("127.0.0.1");
  s.SetSocksPort(IntToStr(proxyPort));
  s.SetSocksLevel("5");
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(port));
  // Data sent when the application hears of the connection goes through TLS, after the proxy's part.
  const std::string msg = Pattern(100000);
  s.OnSessionConnected = [&](TObject*, WORD e) {
    if (e == 0) s.Send(msg.data(), static_cast<int>(msg.size()));
  };
  s.Connect();
  ASSERT_TRUE(PumpUntil([&] { return tr.data.size() >= msg.size() || tr.closedErr >= 0; })) << tr.data.size();
  EXPECT_EQ(tr.handshakeErr, 0);
  EXPECT_EQ(tr.data, msg);
  EXPECT_EQ(s.SocksState(), socksData);
  s.Close();
}

// The per-call trace: calls, results and a rising counter with loSslInfo; the network half's
// bytes with loSslDump alone; never the plaintext; nothing without either option.
TEST_F(TlsSocket, TraceOfTheCallsThatMoveBytesShowsNoPlaintext) {
  struct Case {
    const char* name;
    TLogOptions options;
    bool calls;  // call lines expected
    bool data;   // data lines expected
  } cases[] = {
      {"info", TLogOptions{loDestEvent, loSslErr, loSslInfo}, true, false},
      {"dump", TLogOptions{loDestEvent, loSslErr, loSslDump}, true, true},
      {"errors only", TLogOptions{loDestEvent, loSslErr}, false, false},
  };
  const std::string secret = "PASS Sup3rSecret-over-tls";
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    OwnServer server;
    TNetLogger logger(nullptr);
    std::vector<std::string> lines;
    logger.SetLogOptions(k.options);
    logger.SetOnNetLogEvent([&](TObject*, TLogOption, const AnsiString& m) { lines.push_back(m.str()); });
    TlsTrace t;
    TSslWSocket c(nullptr);
    t.Attach(c);
    c.SetSslContext(&cli);
    c.SetNetLogger(&logger);
    Connect(c, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
    c.SendStr(secret);
    ASSERT_TRUE(PumpUntil([&] { return t.data == secret; }));
    c.Close();
    c.SetNetLogger(nullptr);
    std::string all;
    for (auto& l : lines) all += l + "\n";
    EXPECT_EQ(all.find("Sup3rSecret"), std::string::npos) << all;
    auto has = [&](const char* what) { return all.find(what) != std::string::npos; };
    for (const char* call : {"BIO_write(nbio, 0x", "BIO_read(nbio, 0x", "BIO_ctrl_pending(nbio) = ",
                             "BIO_ctrl_get_write_guarantee(nbio) = ", "Winsock recv( ", "my_RealSend (0x",
                             "SSL_write(ssl, 0x", "SSL_read(ssl, 0x", "PutDataInSslBuffer "})
      EXPECT_EQ(has(call), k.calls) << call << "\n" << all;
    // Our hello as the wire carries it: a handshake record of TLS.
    EXPECT_EQ(has("Data:$16 $03 $01 "), k.data) << all;
    if (!k.calls) continue;
    // Each trace line carries the next number of one counter.
    QRegularExpression rx(" = -?\\d+   \\[(\\d+)\\]");
    long long last = -1;
    int traced = 0;
    for (auto& l : lines) {
      auto m = rx.match(QString::fromStdString(l));
      if (!m.hasMatch()) continue;
      long long n = m.captured(1).toLongLong();
      EXPECT_GT(n, last) << l;
      last = n;
      ++traced;
    }
    EXPECT_GT(traced, 10);
  }
}

// Close while decrypted data waits: the application reads it first, then the close goes on
// (with its close-notify); an application that leaves the data unread does not hold the close up.
TEST_F(TlsSocket, CloseWaitsUntilDecryptedDataHasBeenRead) {
  const std::string block = Pattern(5000);
  for (bool readAfterClose : {true, false}) {
    SCOPED_TRACE(readAfterClose ? "read after close" : "left unread");
    OwnServer server;
    server.echo = false;
    TlsTrace t;
    TSslWSocket c(nullptr);
    t.Attach(c);
    c.SetSslContext(&cli);
    bool closeAsked = false;
    int stateAfterClose = -1;
    c.OnDataAvailable = [&](TObject*, WORD) {
      if (!closeAsked && c.RcvdCount() < static_cast<int>(block.size())) return;  // wait for all of it
      char buf[100];
      if (!closeAsked) {
        int n = c.Receive(buf, sizeof buf);
        if (n > 0) t.data.append(buf, static_cast<size_t>(n));
        closeAsked = true;
        c.Close();
        stateAfterClose = c.State();
        return;
      }
      if (!readAfterClose) return;
      int n = c.Receive(buf, sizeof buf);
      if (n > 0) t.data.append(buf, static_cast<size_t>(n));
    };
    Connect(c, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0 && server.traces.size() == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return server.traces[0]->handshakes > 0; }));
    server.accepted[0]->Send(block.data(), static_cast<int>(block.size()));
    ASSERT_TRUE(PumpUntil([&] { return c.State() == wsClosed; }));
    EXPECT_EQ(stateAfterClose, wsConnected);
    EXPECT_EQ(t.data, readAfterClose ? block : block.substr(0, 100));
    // The peer sees an orderly end: our close-notify came.
    ASSERT_TRUE(PumpUntil([&] { return server.traces[0]->closedErr >= 0; }));
    EXPECT_EQ(server.traces[0]->closedErr, 0);
  }
}
