// FTP over TLS against real servers on free loopback ports: vsftpd (explicit TLS with session reuse
// required, implicit TLS), pure-ftpd, pyftpdlib's TLS handler, and a scripted peer for CCC. Certificates are made
// by the tests.
#include "netclients/FtpCli.h"

#include "FtpPeers.h"
#include "VsftpdPeer.h"
#include "TestUtil.h"
#include "tests/net/TlsTestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstring>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tlstest::Certs;

const char* kTlsPeer = VV_TEST_FILE_DIR "/ftp_tls_peer.py";

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// The TLS settings a client uses; they outlive the client.
struct TlsParts {
  TSslContext ctx{nullptr};
  TNetLogger log{nullptr};
};

// A TLS client that trusts the test CA, with its TLS events counted.
struct TlsClient : TlsParts, FtpTestClient<TSslFtpClient> {
  int dataHandshakes = 0, dataResumed = 0, verifyCalls = 0;
  bool acceptAnyCertificate = false;
  TlsClient(int port, TFtpCliSslType type) : FtpTestClient<TSslFtpClient>(port) {
    tlstest::TrustTestCa(ctx);
    ftp.SetSslContext(&ctx);
    ftp.SetSslType(type);
    ftp.SetPassive(true);
    if (getenv("FTP_TEST_TRACE")) {
      log.SetLogOptions({loDestEvent, loSslErr, loSslInfo, loProtSpecInfo});
      log.SetOnNetLogEvent([](TObject*, TLogOption, const AnsiString& m) { fprintf(stderr, "  %s\n", m.c_str()); });
      ftp.SetNetLogger(&log);
    }
    ftp.OnSslVerifyPeer = [this](TObject* s, int& ok, TX509Base*) {
      EXPECT_EQ(s, &ftp);
      ++verifyCalls;
      if (acceptAnyCertificate) ok = 1;
    };
    ftp.OnSslHandshakeDone = [this](TObject*, WORD e, TX509Base*, bool&) {
      TWSocket* d = ftp.DataSocket();
      if (e == 0 && d->Ssl() && d->SslState() == sslEstablished) {
        ++dataHandshakes;
        if (d->SslSessionReused()) ++dataResumed;
      }
    };
  }
  bool Login(const char* user = "tester", const char* pass = "secret") {
    ftp.UserName = user;
    ftp.PassWord = pass;
    return Run([&] { ftp.ConnectAsync(); }) && err == 0 && Run([&] { ftp.TypeBinaryAsync(); }) && err == 0;
  }
  // Uploads local/name as remote, downloads it back as name.back, and lists the folder.
  // ms bounds each transfer.
  void RoundTrip(TempDir& local, const std::string& name, const std::string& remote, const std::string& onServer,
                 int ms = 20000) {
    ftp.HostFileName = remote.c_str();
    ftp.SetLocalFileName(local.file(name).c_str());
    ASSERT_TRUE(Run([&] { ftp.PutAsync(); }, ms));
    EXPECT_EQ(err, 0) << ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(ReadFileText(onServer), local.read(name)));
    ftp.SetLocalFileName(local.file(name + ".back").c_str());
    ASSERT_TRUE(Run([&] { ftp.GetAsync(); }, ms));
    EXPECT_EQ(err, 0) << ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read(name + ".back"), local.read(name)));
    ftp.HostFileName = AnsiString();
    ftp.SetLocalFileName(local.file("listing").c_str());
    ASSERT_TRUE(Run([&] { ftp.DirAsync(); }));
    EXPECT_EQ(err, 0) << ftp.ErrorMessage().str();
    EXPECT_NE(local.read("listing").find(remote), std::string::npos);
  }
  // The round trip of up.bin in passive and in active mode (three data connections each).
  void RoundTripBothModes(TempDir& local, const std::string& serverRoot) {
    for (bool passive : {true, false}) {
      SCOPED_TRACE(passive ? "passive" : "active");
      ftp.SetPassive(passive);
      std::string remote = passive ? "up-p.bin" : "up-a.bin";
      RoundTrip(local, "up.bin", remote, serverRoot + "/" + remote);
    }
  }
};

std::string VsftpdTls(bool implicit) {
  Certs& c = Certs::Get();
  return "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=NO\n"
         "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file=" + c.srv + "\nrsa_private_key_file=" + c.srvKey +
         "\n" + (implicit ? "implicit_ssl=YES\n" : "");
}

// vsftpd with TLS and anonymous login into a temporary root.
struct VsftpdTlsServer {
  explicit VsftpdTlsServer(bool implicit) : peer(dir.path(), root, VsftpdTls(implicit)) {}
  TempDir dir;
  std::string root = dir.file("root");
  bool made = mkdir(root.c_str(), 0755) == 0;
  VsftpdPeer peer;
};

struct PyFtpdTls : PeerProcess {
  PyFtpdTls(const std::string& root, const std::string& cert, const std::string& key)
      : PeerProcess(FtpPeerPython(), {kTlsPeer, "pyftpdlib", root.c_str(), cert.c_str(), key.c_str()}) {
    port = PortAfter("READY");
  }
  int port = 0;
};

TEST(FtpTls, ProtLevelTakesOnlyPOrC) {
  TSslFtpClient ftp(nullptr);
  EXPECT_EQ(ftp.ProtLevel(), "P");
  for (const char* bad : {"p", "c", "S", "", "PP"}) EXPECT_THROW(ftp.SetProtLevel(bad), Exception) << bad;
  ftp.SetProtLevel("C");
  EXPECT_EQ(ftp.ProtLevel(), "C");
  ftp.SetSslType(sslTypeImplizit);
  EXPECT_EQ(ftp.SslType(), sslTypeImplizit);
}

// Explicit TLS with the data connections resuming the control connection's session (vsftpd refuses
// them otherwise); PROT P by default in both modes, then PROT C once the application asks for clear.
TEST(FtpTls, VsftpdExplicitReusesTheSessionOnEveryDataConnection) {
  VsftpdTlsServer srv(false);
  ASSERT_GT(srv.peer.port, 0);
  TempDir local;
  local.write("up.bin", RandomBytes(3 << 20, 1));
  TlsClient c(srv.peer.port, sslTypeAuthTls);
  ASSERT_TRUE(c.Login("anonymous", "x")) << c.ftp.ErrorMessage().str();
  for (const char* cmd : {"> AUTH TLS", "> PBSZ 0", "> PROT P", "> USER anonymous", "! SSL handshake OK"})
    EXPECT_TRUE(c.Shown(cmd)) << cmd;
  EXPECT_TRUE(c.ftp.DataProtected());
  EXPECT_TRUE(c.ftp.LoggedIn());
  EXPECT_EQ(c.ftp.ControlSocket()->SslState(), sslEstablished);
  c.RoundTripBothModes(local, srv.root);
  EXPECT_EQ(c.dataHandshakes, 6);
  EXPECT_EQ(c.dataResumed, c.dataHandshakes);
  // Clear data once the application asks for it: PROT C goes before the next transfer.
  c.ftp.SetProtLevel("C");
  c.ftp.SetPassive(true);
  int before = c.dataHandshakes;
  c.RoundTrip(local, "up.bin", "up-c.bin", srv.root + "/up-c.bin");
  EXPECT_TRUE(c.Shown("> PROT C"));
  EXPECT_FALSE(c.ftp.DataProtected());
  EXPECT_EQ(c.dataHandshakes, before);
  ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
  EXPECT_EQ(c.err, 0);
}

// An empty file goes up over a private data connection whose handshake is still running when the
// upload ends: the connection is ended only once TLS is up, so the server gets an empty file and the
// session goes on (vsftpd drops the whole session when a data connection's handshake is cut off).
TEST(FtpTls, EmptyUploadOverAPrivateDataConnection) {
  VsftpdTlsServer srv(false);
  ASSERT_GT(srv.peer.port, 0);
  TempDir local;
  local.write("empty", "");
  TlsClient c(srv.peer.port, sslTypeAuthTls);
  ASSERT_TRUE(c.Login("anonymous", "x")) << c.ftp.ErrorMessage().str();
  for (bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    c.ftp.SetPassive(passive);
    const std::string remote = passive ? "empty-p" : "empty-a";
    std::ofstream(srv.root + "/" + remote) << "old";
    c.ftp.HostFileName = remote.c_str();
    c.ftp.SetLocalFileName(local.file("empty").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.PutAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_EQ(ReadFileText(srv.root + "/" + remote), "");
    ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  }
  EXPECT_EQ(c.dataHandshakes, 2);
}

// 100 MB each way with private and with clear data, byte-exact on both sides.
TEST(FtpTls, HundredMegabytesEachWayPrivateAndClear) {
  VsftpdTlsServer srv(false);
  ASSERT_GT(srv.peer.port, 0);
  TempDir local;
  {
    std::mt19937_64 gen(7);
    std::string big(100u << 20, '\0');
    for (std::size_t i = 0; i + 8 <= big.size(); i += 8) {
      const std::uint64_t v = gen();
      memcpy(&big[i], &v, 8);
    }
    local.write("big.bin", big);
  }
  TlsClient c(srv.peer.port, sslTypeAuthTls);
  ASSERT_TRUE(c.Login("anonymous", "x")) << c.ftp.ErrorMessage().str();
  for (const char* level : {"P", "C"}) {
    SCOPED_TRACE(level);
    c.ftp.SetProtLevel(level);
    const std::string remote = std::string("big-") + level + ".bin";
    // 100 MB through TLS on a busy machine (or under the sanitizers) may take minutes.
    c.RoundTrip(local, "big.bin", remote, srv.root + "/" + remote, 300000);
    EXPECT_EQ(c.ftp.DataProtected(), *level == 'P');
    unlink((srv.root + "/" + remote).c_str());
  }
  EXPECT_EQ(c.dataHandshakes, 3);  // the private round trip's upload, download and listing
  ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
}

TEST(FtpTls, VsftpdImplicitAndAuthSsl) {
  VsftpdTlsServer implicit(true);
  ASSERT_GT(implicit.peer.port, 0);
  std::string content = RandomBytes(1 << 20, 2);
  TempDir local;
  {
    std::ofstream(implicit.root + "/f.bin", std::ios::binary) << content;
    TlsClient c(implicit.peer.port, sslTypeImplizit);
    c.ftp.HostName = "localhost";  // the certificate's DNS name
    ASSERT_TRUE(c.Login("anonymous", "x")) << c.ftp.ErrorMessage().str();
    EXPECT_FALSE(c.Shown("> AUTH"));
    EXPECT_TRUE(c.Shown("> PROT P"));
    c.ftp.HostFileName = "f.bin";
    c.ftp.SetLocalFileName(local.file("f.bin").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_TRUE(SameBytes(local.read("f.bin"), content));
    EXPECT_EQ(c.dataResumed, 1);
  }
  VsftpdTlsServer explicitSrv(false);
  TlsClient c(explicitSrv.peer.port, sslTypeAuthSsl);
  ASSERT_TRUE(c.Login("anonymous", "x")) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.Shown("> AUTH SSL"));
  c.ftp.SetLocalFileName(local.file("listing").c_str());
  ASSERT_TRUE(c.Run([&] { c.ftp.DirAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(c.dataResumed, 1);
}

TEST(FtpTls, PyftpdlibPrivateAndClearData) {
  TempDir root, local;
  local.write("up.bin", RandomBytes(2 << 20, 3));
  Certs& certs = Certs::Get();
  PyFtpdTls srv(root.path(), certs.srv, certs.srvKey);
  ASSERT_GT(srv.port, 0);
  TlsClient c(srv.port, sslTypeAuthTls);
  ASSERT_TRUE(c.Login()) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.Shown("> PASS ****"));
  EXPECT_FALSE(c.Shown("secret"));
  // (Passive only: pyftpdlib itself now and then drops an active-mode TLS data connection before the
  // transfer starts, as its own debug log shows; active mode is covered against vsftpd.)
  for (const char* level : {"P", "C"}) {
    SCOPED_TRACE(level);
    c.ftp.SetProtLevel(level);
    std::string remote = std::string("up-") + level;
    c.RoundTrip(local, "up.bin", remote, root.file(remote));
    EXPECT_EQ(c.ftp.DataProtected(), *level == 'P');
  }
  EXPECT_EQ(c.dataHandshakes, 3);
  ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
}

// pure-ftpd with TLS required on both connections: private data in both modes.
TEST(FtpTls, PureFtpdPrivateDataBothModes) {
  if (geteuid() != 0) GTEST_SKIP() << "pure-ftpd runs only as root";
  ASSERT_EQ(access(kPureFtpd, X_OK), 0) << "scripts/setup unpacks pure-ftpd";
  Certs& certs = Certs::Get();
  PureFtpd srv({"-Y", "3", "-2", QString::fromStdString(certs.srv + "," + certs.srvKey)});
  ASSERT_GT(srv.port, 0);
  TempDir local;
  local.write("up.bin", RandomBytes(2 << 20, 5));
  TlsClient c(srv.port, sslTypeAuthTls);
  ASSERT_TRUE(c.Login()) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.ftp.DataProtected());
  c.RoundTripBothModes(local, srv.root);
  EXPECT_EQ(c.dataHandshakes, 6);
  ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
}

// The blocking calls of the TLS client: the same requests, each returning when it has ended.
TEST(FtpTls, BlockingCallsOverTls) {
  TempDir root, local;
  std::string content = RandomBytes(1 << 20, 4);
  root.write("f.bin", content);
  Certs& certs = Certs::Get();
  PyFtpdTls srv(root.path(), certs.srv, certs.srvKey);
  ASSERT_GT(srv.port, 0);
  TlsClient c(srv.port, sslTypeAuthTls);
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  ASSERT_TRUE(c.ftp.Connect()) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.ftp.DataProtected());
  ASSERT_TRUE(c.ftp.TypeBinary());
  c.ftp.HostFileName = "f.bin";
  c.ftp.SetLocalFileName(local.file("f.bin").c_str());
  ASSERT_TRUE(c.ftp.Get()) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(SameBytes(local.read("f.bin"), content));
  c.ftp.SetProtLevel("C");
  ASSERT_TRUE(c.ftp.Pbsz());
  ASSERT_TRUE(c.ftp.Prot());
  EXPECT_FALSE(c.ftp.DataProtected());
  EXPECT_EQ(c.ftp.SentProtLevel(), "C");
  EXPECT_FALSE(c.ftp.Ccc());  // pyftpdlib does not know CCC
  EXPECT_TRUE(c.ftp.Quit());
}

// A certificate the client cannot trust (self-signed, or for another host) ends the login before
// USER; the application may accept it through the verify event.
TEST(FtpTls, UntrustedCertificateRefusedUnlessTheApplicationAccepts) {
  Certs& certs = Certs::Get();
  struct Case {
    const char* name;
    std::string cert, key;
    bool accept;
  } cases[] = {{"self-signed", certs.self, certs.selfKey, false},
               {"self-signed accepted", certs.self, certs.selfKey, true},
               {"other host", certs.other, certs.otherKey, false},
               {"other host accepted", certs.other, certs.otherKey, true}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir root, local;
    root.write("f", "over tls");
    PyFtpdTls srv(root.path(), k.cert, k.key);
    ASSERT_GT(srv.port, 0);
    TlsClient c(srv.port, sslTypeAuthTls);
    c.acceptAnyCertificate = k.accept;
    c.ftp.UserName = "tester";
    c.ftp.PassWord = "secret";
    ASSERT_TRUE(c.Run([&] { c.ftp.ConnectAsync(); }));
    EXPECT_GT(c.verifyCalls, 0);
    if (!k.accept) {
      EXPECT_EQ(c.err, 535);
      EXPECT_EQ(c.ftp.ErrorMessage().SubString(1, 3), "535") << c.ftp.ErrorMessage().str();
      EXPECT_FALSE(c.Shown("> USER"));
      EXPECT_FALSE(c.Shown("> PASS"));
      continue;
    }
    ASSERT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    c.ftp.HostFileName = "f";
    c.ftp.SetLocalFileName(local.file("f").c_str());
    ASSERT_TRUE(c.Run([&] { c.ftp.GetAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
    EXPECT_EQ(local.read("f"), "over tls");
  }
}

// TLS was asked for: a server without it fails the login, and nothing is sent in plain text after AUTH.
TEST(FtpTls, RefusedAuthFailsTheRequest) {
  TempDir root;
  PyFtpd srv(root.path());
  ASSERT_GT(srv.port, 0);
  TlsClient c(srv.port, sslTypeAuthTls);
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  ASSERT_TRUE(c.Run([&] { c.ftp.ConnectAsync(); }));
  EXPECT_GE(c.err, 500);
  EXPECT_TRUE(c.Shown("> AUTH TLS"));
  EXPECT_FALSE(c.Shown("> USER"));
  EXPECT_FALSE(c.Shown("> PASS"));
  EXPECT_FALSE(c.ftp.LoggedIn());
}

TEST(FtpTls, MissingContextIsAClearError) {
  TempDir root;
  Certs& certs = Certs::Get();
  PyFtpdTls srv(root.path(), certs.srv, certs.srvKey);
  TlsClient c(srv.port, sslTypeAuthTls);
  c.ftp.SetSslContext(nullptr);
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  ASSERT_TRUE(c.Run([&] { c.ftp.ConnectAsync(); }));
  EXPECT_EQ(c.err, 550);
  EXPECT_NE(c.ftp.ErrorMessage().Pos("SSL requires a context object"), 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.Shown("! Init SSL failed"));
  EXPECT_FALSE(c.Shown("> USER"));

  // Implicit TLS fails the same way as the connection comes up; a client freed from its
  // OnSessionClosed then is not touched afterwards.
  auto* f = new TSslFtpClient(nullptr);
  f->SetSslType(sslTypeImplizit);
  PointAtTestServer(*f, srv.port, 20);
  int closed = 0;
  FreeFromOnSessionClosed(f, closed);
  EXPECT_FALSE(f->Connect());
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(f, nullptr);
  ProcessMessages();
  delete f;
}

// CCC is refused before login; after it, both close-notifies pass and the session goes on in plain text.
TEST(FtpTls, CccAfterLoginReturnsToPlainText) {
  Certs& certs = Certs::Get();
  PeerProcess srv(FtpPeerPython(), {kTlsPeer, "ccc", certs.srv.c_str(), certs.srvKey.c_str()});
  int port = srv.PortAfter("READY");
  ASSERT_GT(port, 0);
  TlsClient c(port, sslTypeAuthTls);
  ASSERT_TRUE(c.Run([&] { c.ftp.OpenAsync(); }));
  ASSERT_TRUE(c.Run([&] { c.ftp.AuthAsync(); }));
  ASSERT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  c.ftp.CccAsync();
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0], "CCC is allowed only after login");
  c.ftp.UserName = "tester";
  c.ftp.PassWord = "secret";
  ASSERT_TRUE(c.Run([&] { c.ftp.UserAsync(); }));
  ASSERT_TRUE(c.Run([&] { c.ftp.PassAsync(); }));
  ASSERT_TRUE(c.ftp.LoggedIn());
  ASSERT_TRUE(c.Run([&] { c.ftp.CccAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_TRUE(c.Shown("! Control channel SSL shutdown complete"));
  EXPECT_NE(c.ftp.ControlSocket()->SslState(), sslEstablished);
  ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
  EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(c.ftp.ReplyPath(), "/");
  std::string log;
  for (std::string l; !(l = srv.Line(2000)).empty();) {
    log += l + "\n";
    if (l == "CMD PLAIN PWD") break;
  }
  EXPECT_NE(log.find("CMD TLS PASS ****"), std::string::npos) << log;
  EXPECT_NE(log.find("UNWRAPPED\nCMD PLAIN PWD"), std::string::npos) << log;
  ASSERT_TRUE(c.Run([&] { c.ftp.QuitAsync(); }));
}

// What arrives in clear behind the 234 to AUTH (a man in the middle can put it there) is dropped: a
// whole reply line is not read as the answer to AUTH, nor the start of one joined to the first line
// that comes over TLS.
TEST(FtpTls, ClearTextBehindTheAuthReplyIsDropped) {
  Certs& certs = Certs::Get();
  for (const char* mode : {"inject-line", "inject-part"}) {
    SCOPED_TRACE(mode);
    PeerProcess srv(FtpPeerPython(), {kTlsPeer, mode, certs.srv.c_str(), certs.srvKey.c_str()});
    int port = srv.PortAfter("READY");
    ASSERT_GT(port, 0);
    TlsClient c(port, sslTypeAuthTls);
    EXPECT_TRUE(c.Login()) << c.ftp.ErrorMessage().str();
    EXPECT_FALSE(c.Shown("injected"));
    EXPECT_EQ(c.ftp.LastResponse().Pos("injected"), 0) << c.ftp.LastResponse().str();
    EXPECT_TRUE(c.ftp.LoggedIn());
    EXPECT_EQ(c.ftp.ControlSocket()->SslState(), sslEstablished);
  }
}

// AUTH answered 234 and then no TLS (bytes that are none, a reset, a close): the blocking login fails
// at once, not by its time-out, and nothing of the login goes out.
TEST(FtpTls, AuthAnsweredButTlsNeverComes) {
  Certs& certs = Certs::Get();
  for (const char* mode : {"auth-garbage", "auth-reset", "auth-close"}) {
    SCOPED_TRACE(mode);
    PeerProcess srv(FtpPeerPython(), {kTlsPeer, mode, certs.srv.c_str(), certs.srvKey.c_str()});
    int port = srv.PortAfter("READY");
    ASSERT_GT(port, 0);
    TSslContext ctx(nullptr);
    tlstest::TrustTestCa(ctx);
    TSslFtpClient ftp(nullptr);
    ftp.SetSslContext(&ctx);
    ftp.SetSslType(sslTypeAuthTls);
    PointAtTestServer(ftp, port, 10);
    std::vector<std::string> shown;
    ftp.OnDisplay = [&](TObject*, const AnsiString& m) { shown.push_back(m.str()); };
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(ftp.Connect());
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_NE(ftp.ErrorMessage(), "426 Timeout");
    EXPECT_FALSE(ftp.LoggedIn());
    for (const std::string& l : shown) EXPECT_EQ(l.find("> USER"), std::string::npos) << l;
    ASSERT_FALSE(ftp.Connect()) << "the scripted server is the same again";
    EXPECT_NE(ftp.ErrorMessage(), "426 Timeout");
  }
}

// The application refuses the server from OnSslHandshakeDone (Disconnect): AUTH, and a login after
// it, fail with 535 at once, and nothing is sent over the refused connection.
TEST(FtpTls, ServerRefusedByTheApplicationFailsTheRequest) {
  Certs& certs = Certs::Get();
  for (bool login : {false, true}) {
    SCOPED_TRACE(login ? "ConnectAsync" : "AuthAsync");
    PeerProcess srv(FtpPeerPython(), {kTlsPeer, "ccc", certs.srv.c_str(), certs.srvKey.c_str()});
    int port = srv.PortAfter("READY");
    ASSERT_GT(port, 0);
    TlsClient c(port, sslTypeAuthTls);
    c.ftp.OnSslHandshakeDone = [](TObject*, WORD, TX509Base*, bool& disconnect) { disconnect = true; };
    c.ftp.UserName = "tester";
    c.ftp.PassWord = "secret";
    if (!login) ASSERT_TRUE(c.Run([&] { c.ftp.OpenAsync(); }));
    ASSERT_TRUE(c.Run([&] { login ? c.ftp.ConnectAsync() : c.ftp.AuthAsync(); }));
    EXPECT_EQ(c.err, 535);
    EXPECT_EQ(c.ftp.ErrorMessage(), "535 SSL connection refused by the application");
    EXPECT_TRUE(PumpUntil([&] { return !c.ftp.Connected(); }, 5000));
    EXPECT_FALSE(c.ftp.LoggedIn());
    for (std::string l; !(l = srv.Line(300)).empty();) EXPECT_EQ(l.find("CMD TLS"), std::string::npos) << l;
  }
}

// A server that answers CCC but never ends TLS: the caller's abort ends the wait, reports the shutdown
// as failed, and the next connection works.
TEST(FtpTls, AbortWhileCccWaits) {
  Certs& certs = Certs::Get();
  PeerProcess srv(FtpPeerPython(), {kTlsPeer, "cccstall", certs.srv.c_str(), certs.srvKey.c_str()});
  int port = srv.PortAfter("READY");
  ASSERT_GT(port, 0);
  TlsClient c(port, sslTypeAuthTls);
  ASSERT_TRUE(c.Login()) << c.ftp.ErrorMessage().str();
  EXPECT_FALSE(c.Run([&] { c.ftp.CccAsync(); }, 500));
  EXPECT_TRUE(c.Shown("! SSL shutdown control channel started"));
  c.ftp.AbortAsync();
  EXPECT_EQ(c.ftp.State(), ftpReady);
  EXPECT_EQ(c.ftp.ReplyLine(), "426 Bidirectional SSL shutdown failed");
  EXPECT_FALSE(c.ftp.ControlConnected());
  ASSERT_TRUE(c.Login()) << c.ftp.ErrorMessage().str();
  EXPECT_EQ(c.ftp.ControlSocket()->SslState(), sslEstablished);
}

// AUTH answered 234 on a TLS control connection starts a renegotiation (TLS 1.2); a server on OpenSSL 3
// refuses client renegotiation, which ends the request with an error, never a hang. With TLS 1.3, which
// has no renegotiation, the request fails at once and says why, and the session goes on.
TEST(FtpTls, SecondAuthOnTls) {
  Certs& certs = Certs::Get();
  for (const char* mode : {"reneg", "ccc"}) {
    SCOPED_TRACE(mode);
    PeerProcess srv(FtpPeerPython(), {kTlsPeer, mode, certs.srv.c_str(), certs.srvKey.c_str()});
    int port = srv.PortAfter("READY");
    ASSERT_GT(port, 0);
    TlsClient c(port, sslTypeAuthTls);
    ASSERT_TRUE(c.Login()) << c.ftp.ErrorMessage().str();
    bool tls12 = std::string(mode) == "reneg";
    EXPECT_EQ(c.ftp.ControlSocket()->SslVersion(), tls12 ? "TLSv1.2" : "TLSv1.3");
    ASSERT_TRUE(c.Run([&] { c.ftp.AuthAsync(); }));
    if (tls12) {
      EXPECT_TRUE(c.Shown("! Re-negotiate SSL"));
      EXPECT_NE(c.err, 0);
      continue;
    }
    EXPECT_EQ(c.err, 550);
    EXPECT_EQ(c.ftp.ErrorMessage(), "550 SslStartRenegotiation failed");
    ASSERT_TRUE(c.Run([&] { c.ftp.PwdAsync(); }));
    EXPECT_EQ(c.err, 0) << c.ftp.ErrorMessage().str();
  }
}

}  // namespace
