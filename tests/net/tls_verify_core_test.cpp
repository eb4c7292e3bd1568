// The TLS layer's certificate checks against openssl s_server: expired and revoked server
// certificates, and a client certificate the server asks for.
#include "TlsTestUtil.h"

#include <atomic>
#include <thread>

using namespace tlstest;

namespace {

// Certificates issued by the test CA through `openssl ca`: one expired long ago, one revoked
// (with the CA's revocation list), one for a client. Made once per run.
struct IssuedCerts {
  TempDir dir;
  std::string expired, expiredKey, revoked, revokedKey, crl, client, clientKey;
  IssuedCerts() {
    Certs& c = Certs::Get();
    auto f = [&](const std::string& n) { return dir.file(n); };
    dir.write("index.txt", "");
    dir.write("serial", "1000\n");
    dir.write("crlnumber", "1000\n");
    Run("mkdir " + f("new"));
    dir.write("ca.cnf", "[ca]\ndefault_ca=tca\n[tca]\ndatabase=" + f("index.txt") + "\nnew_certs_dir=" + f("new") +
                            "\nserial=" + f("serial") + "\ncrlnumber=" + f("crlnumber") +
                            "\ndefault_md=sha256\ndefault_crl_days=2\npolicy=pol\nunique_subject=no\n"
                            "[pol]\ncommonName=supplied\norganizationName=optional\n"
                            "[srv]\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"
                            "[cli]\nextendedKeyUsage=clientAuth\n");
    const std::string ca = "openssl ca -batch -notext -config " + f("ca.cnf") + " -cert " + c.ca + " -keyfile " + c.caKey;
    auto issue = [&](const std::string& name, const std::string& cn, const std::string& ext, const std::string& dates) {
      Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + f(name + ".key") +
          " -out " + f(name + ".csr") + " -subj '/CN=" + cn + "/O=" + name + "'");
      Run(ca + " -in " + f(name + ".csr") + " -out " + f(name + ".pem") + " -extensions " + ext + " " + dates);
      return std::pair{f(name + ".pem"), f(name + ".key")};
    };
    std::tie(expired, expiredKey) = issue("expired", "localhost", "srv", "-startdate 200101000000Z -enddate 200102000000Z");
    std::tie(revoked, revokedKey) = issue("revoked", "localhost", "srv", "-days 2");
    std::tie(client, clientKey) = issue("client", "Test Client", "cli", "-days 2");
    Run(ca + " -revoke " + revoked);
    crl = f("crl.pem");
    Run(ca + " -gencrl -out " + crl);
  }
  static IssuedCerts& Get() {
    static IssuedCerts c;  // its folder goes at the end of the run
    return c;
  }
};

// s_server with the given certificate; the port it listens on (0 when it did not start).
int StartServerWith(std::unique_ptr<Proc>& p, const std::string& cert, const std::string& key, QStringList extra) {
  p = std::make_unique<Proc>("openssl", QStringList{"s_server", "-accept", "127.0.0.1:0", "-cert",
                                                    QString::fromStdString(cert), "-key", QString::fromStdString(key),
                                                    "-naccept", "1"} +
                                            extra);
  std::string port = p->WaitFor("ACCEPT .*:(\\d+)");
  return port.empty() ? 0 : std::atoi(port.c_str());
}

void Connect(TSslWSocket& sock, TSslContext& ctx, int port) {
  sock.SetSslContext(&ctx);
  sock.SetSslEnable(true);
  sock.SetSslMode(sslModeClient);
  sock.SetAddr("127.0.0.1");
  sock.SetPort(IntToStr(port));
  sock.Connect();
}

}  // namespace

TEST(TlsVerify, ExpiredOrRevokedServerCertificatesAreRefusedWithTheirVerifyResult) {
  Certs& c = Certs::Get();
  IssuedCerts& ic = IssuedCerts::Get();
  struct Case {
    const char* name;
    std::string cert, key;
    bool loadCrl;   // the client context loads the CA's revocation list
    int result;     // the verify result expected for the server certificate (0: good)
  } cases[] = {
      {"expired", ic.expired, ic.expiredKey, false, X509_V_ERR_CERT_HAS_EXPIRED},
      {"revoked, list loaded", ic.revoked, ic.revokedKey, true, X509_V_ERR_CERT_REVOKED},
      {"revoked, no list", ic.revoked, ic.revokedKey, false, 0},
      {"good, list loaded", c.srv, c.srvKey, true, 0},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Proc> srv;
    int port = StartServerWith(srv, k.cert, k.key, {"-tls1_2"});
    ASSERT_NE(port, 0) << srv->Output();
    TSslContext ctx(nullptr);
    TrustTestCa(ctx);
    if (k.loadCrl) ctx.SetSslCRLFile(ic.crl.c_str());
    TlsTrace t;
    TSslWSocket sock(nullptr);
    t.Attach(sock);
    int leafResult = -1, doneResult = -1;
    sock.OnSslVerifyPeer = [&](TObject*, int&, TX509Base* cert) {
      if (cert->VerifyDepth() == 0) leafResult = cert->VerifyResult();
    };
    sock.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) {
      ++t.handshakes;
      t.handshakeErr = e;
      doneResult = sock.SslVerifyResult();
    };
    Connect(sock, ctx, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; })) << srv->Output();
    EXPECT_EQ(leafResult, k.result);
    EXPECT_EQ(doneResult, k.result);
    EXPECT_EQ(t.handshakeErr, k.result == 0 ? 0 : 1);
    // The chain seen during the handshake stays readable with the server certificate's result.
    TX509Base* leaf = nullptr;
    for (int i = 0; i < sock.SslCertChain()->Count(); ++i)
      if (sock.SslCertChain()->Items(i)->VerifyDepth() == 0) leaf = sock.SslCertChain()->Items(i);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->VerifyResult(), k.result);
    EXPECT_EQ(leaf->SubjectCName(), "localhost");
    if (k.result != 0) {
      ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }));
      EXPECT_NE(t.closedErr, 0);
      EXPECT_EQ(sock.State(), wsClosed);
      continue;
    }
    sock.SendStr("still good\n");
    EXPECT_FALSE(srv->WaitFor("(still good)").empty()) << srv->Output();
    sock.Close();
  }
}

TEST(TlsVerify, ClientCertificateAskedByTheServerIsGivenThroughTheEvent) {
  Certs& c = Certs::Get();
  IssuedCerts& ic = IssuedCerts::Get();
  struct Case {
    const char* version;
    bool give;  // the event hands over the client certificate
  } cases[] = {{"-tls1_2", true}, {"-tls1_3", true}, {"-tls1_2", false}, {"-tls1_3", false}};
  for (auto& k : cases) {
    SCOPED_TRACE(std::string(k.version) + (k.give ? " given" : " none"));
    std::unique_ptr<Proc> srv;
    int port = StartServerWith(srv, c.srv, c.srvKey, {k.version, "-Verify", "1", "-CAfile", QString::fromStdString(c.ca)});
    ASSERT_NE(port, 0) << srv->Output();
    TSslContext ctx(nullptr);
    TrustTestCa(ctx);
    TlsTrace t;
    TSslWSocket sock(nullptr);
    t.Attach(sock);
    TX509Base mine(nullptr);
    mine.LoadFromPemFile(ic.client.c_str());
    mine.PrivateKeyLoadFromPemFile(ic.clientKey.c_str());
    int asked = 0;
    sock.OnSslCliCertRequest = [&](TObject*, TX509Base*& cert) {
      ++asked;
      if (k.give) cert = &mine;
    };
    Connect(sock, ctx, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0 || t.closedErr >= 0; })) << srv->Output();
    EXPECT_EQ(asked, 1);
    if (k.give) {
      EXPECT_EQ(t.handshakeErr, 0);
      EXPECT_FALSE(srv->WaitFor("subject=(.*Test Client.*)").empty()) << srv->Output();
      sock.SendStr("signed in\n");
      EXPECT_FALSE(srv->WaitFor("(signed in)").empty()) << srv->Output();
      sock.Close();
      continue;
    }
    // Without a certificate the server refuses: under TLS 1.2 before our handshake ends, under
    // TLS 1.3 (where the client's part is over first) right after it; the connection ends with an error.
    ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; })) << srv->Output();
    if (std::string(k.version) == "-tls1_2") {
      EXPECT_EQ(t.handshakeErr, 1);
    }
    EXPECT_NE(t.closedErr, 0);
    EXPECT_EQ(sock.State(), wsClosed);
    EXPECT_TRUE(t.data.empty());
  }
}

// With no CA file or path set, the system's default CA file and hashed directory are trusted
// (SSL_CERT_FILE and SSL_CERT_DIR point them elsewhere for this test).
TEST(TlsVerify, DefaultCaFileAndDirectoryAreTrustedWhenNoneIsSet) {
  Certs& c = Certs::Get();
  TempDir store;
  std::string hash = RunText("openssl x509 -noout -hash -in " + c.ca);
  while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
  ASSERT_FALSE(hash.empty());
  tlstest::Run("mkdir " + store.file("dir") + " " + store.file("empty"));
  tlstest::Run("cp " + c.ca + " " + store.file("dir/" + hash + ".0"));
  tlstest::Run("cp " + c.ca + " " + store.file("bundle.pem"));
  struct Case {
    const char* name;
    std::string file, dir;
    int handshake;
  } cases[] = {
      {"hashed directory", store.file("none.pem"), store.file("dir"), 0},
      {"CA file", store.file("bundle.pem"), store.file("empty"), 0},
      {"neither holds the CA", store.file("none.pem"), store.file("empty"), 1},
  };
  std::unique_ptr<Proc> srv;
  int port = StartSocatEcho(srv, c.srv, c.srvKey);
  ASSERT_NE(port, 0) << srv->Output();
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    setenv("SSL_CERT_FILE", k.file.c_str(), 1);
    setenv("SSL_CERT_DIR", k.dir.c_str(), 1);
    TSslContext ctx(nullptr);
    ctx.InitContext();
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    TlsTrace t;
    TSslWSocket sock(nullptr);
    t.Attach(sock);
    Connect(sock, ctx, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
    EXPECT_EQ(t.handshakeErr, k.handshake);
    sock.Close();
  }
}

// A socket on one thread whose first handshake comes while another thread is still making the
// shared context (held here inside the key's pass phrase) waits for it: started from a context not
// yet configured, it would take the server's certificate without checking it.
TEST(TlsVerify, HandshakeWaitsForTheContextAnotherThreadIsMaking) {
  Certs& c = Certs::Get();
  std::unique_ptr<Proc> srv;
  int port = StartServerWith(srv, c.self, c.selfKey, {});  // a certificate the test CA did not sign
  ASSERT_NE(port, 0) << srv->Output();
  TSslContext ctx(nullptr);
  TrustTestCa(ctx);
  ctx.SetSslPrivKeyFile(c.srvEncKey.c_str());
  ctx.SetSslPassPhrase("s3cret");
  std::atomic<int> handshakeErr{-1};
  std::atomic<bool> made{false};
  LockPwdCB.lock();
  std::thread maker([&] {
    try {
      ctx.InitContext();
    } catch (Exception&) {
    }
    made = true;
  });
  QElapsedTimer t;
  t.start();
  while (!ctx.IsCtxInitialized() && t.elapsed() < 10000) QThread::msleep(5);
  std::thread client([&] {
    TlsTrace tr;
    TSslWSocket sock(nullptr);
    tr.Attach(sock);
    Connect(sock, ctx, port);
    QElapsedTimer w;
    w.start();
    while (tr.handshakes == 0 && tr.closedErr < 0 && w.elapsed() < 20000) WaitForMessages(50);
    handshakeErr = tr.handshakes ? tr.handshakeErr : 1000;
    sock.Abort();
  });
  // Long enough for a handshake that does not wait; then the context is finished.
  t.restart();
  while (handshakeErr < 0 && t.elapsed() < 3000) QThread::msleep(10);
  LockPwdCB.unlock();
  maker.join();
  client.join();
  EXPECT_TRUE(made);
  EXPECT_NE(handshakeErr, 0);     // refused: the certificate was checked
  EXPECT_NE(handshakeErr, 1000);  // and the handshake ended
}
