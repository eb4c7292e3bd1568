// Certificates and the SSL context: fields, names, PEM files, hash look-up, the context's settings and errors.
#include "TlsTestUtil.h"

#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace tlstest;

namespace {

struct Loaded {
  TX509Base cert{nullptr};
  explicit Loaded(const std::string& file) { cert.LoadFromPemFile(file.c_str()); }
};

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (Exception& e) {
    return e.Message.str();
  }
  return "(no error)";
}

}  // namespace

TEST(X509Certificate, FieldsOfACertificateMadeByTheTool) {
  Certs& c = Certs::Get();
  Loaded l(c.srv);
  TX509Base& x = l.cert;
  EXPECT_EQ(x.SubjectCName(), "localhost");
  EXPECT_EQ(x.IssuerCName(), "Test Root CA");
  EXPECT_NE(x.SubjectOneLine().Pos("/CN=localhost"), 0) << x.SubjectOneLine().c_str();
  EXPECT_NE(x.SubjectOneLine().Pos("/O=Test Org"), 0);
  EXPECT_NE(x.IssuerOneLine().Pos("Test Root CA"), 0);
  EXPECT_EQ(x.Sha1Hash().Length(), 20);
  std::string fp = RunText("openssl x509 -noout -fingerprint -sha1 -in " + c.srv);
  fp.erase(std::remove(fp.begin(), fp.end(), ':'), fp.end());
  EXPECT_NE(fp.find(x.Sha1Hex().str()), std::string::npos) << fp << " vs " << x.Sha1Hex().c_str();
  TExtension san = x.SubjectAltName();
  EXPECT_EQ(san.ShortName, "subjectAltName");
  EXPECT_FALSE(san.Critical);
  EXPECT_EQ(san.Value, "DNS=localhost\r\nIP Address=127.0.0.1\r\nemail=admin@localhost");
  EXPECT_GE(x.ExtensionCount(), 1);
  EXPECT_EQ(x.ExtByName("SUBJECTALTNAME"), x.ExtByName("subjectAltName"));
  EXPECT_EQ(x.ExtByName("nameConstraints"), -1);
  EXPECT_NE(x.RawText().Pos("Subject: CN=localhost, O=Test Org"), 0) << x.RawText().c_str();
  EXPECT_FALSE(x.HasExpired());
  EXPECT_LT(x.ValidNotBefore(), x.ValidNotAfter());
  EXPECT_EQ(ErrorOf([&] { x.GetExtension(-1); }), "Extension index out of bounds");
  EXPECT_EQ(ErrorOf([&] { x.GetExtension(x.ExtensionCount()); }), "Extension index out of bounds");
  EVP_PKEY* pub = x.PublicKey();
  EXPECT_NE(pub, nullptr);
  f_EVP_PKEY_free(pub);
  Loaded ca(c.ca);
  EXPECT_EQ(ca.cert.GetExtension(ca.cert.ExtByName("basicConstraints")).Value, "CA=TRUE");
  EXPECT_TRUE(ca.cert.GetExtension(ca.cert.ExtByName("basicConstraints")).Critical);
}

TEST(X509Certificate, EmptyObjectGivesDefaultsWithoutRaising) {
  TX509Base x(nullptr);
  EXPECT_EQ(x.SerialNum(), -1);
  EXPECT_EQ(x.ValidNotAfter(), MinDateTime);
  EXPECT_EQ(x.ValidNotBefore(), MaxDateTime);
  EXPECT_TRUE(x.HasExpired());
  EXPECT_EQ(x.SubjectCName(), "");
  EXPECT_EQ(x.SubjectOneLine(), "");
  EXPECT_EQ(x.Sha1Hash(), "");
  EXPECT_EQ(x.ExtensionCount(), 0);
  EXPECT_EQ(x.ExtByName("subjectAltName"), -1);
  EXPECT_EQ(x.VerifyResult(), 50);
  EXPECT_EQ(x.VerifyErrorMsg(), "");
  EXPECT_FALSE(x.PostConnectionCheck("localhost"));
  EXPECT_EQ(ErrorOf([&] { x.SaveToPemFile("/tmp/never-written.pem"); }), "X509 not assigned");
  EXPECT_EQ(ErrorOf([&] { x.PrivateKeySaveToPemFile("/tmp/never-written.pem"); }), "Private key not assigned");
}

TEST(X509Certificate, HostNamesMatchCommonNamesAndAlternativeNames) {
  struct Case {
    const char* mask;
    const char* host;
    bool match;
  } cases[] = {
      {"localhost", "LOCALHOST", true},        {"*.example.com", "www.example.com", true},
      {"*.example.com", "WWW.Example.COM", true}, {"*.example.com", "a.b.example.com", false},
      {"*.example.com", "example.com", false},  {"w?w.example.com", "www.example.com", true},
      {"w?w.example.com", "w.w.example.com", false}, {"[a-c]x.test", "bx.test", true},
      {"[a-c]x.test", "dx.test", false},        {"[!a]x.test", "bx.test", true},
      {"", "x", false},                         {"x", "", false},
  };
  for (auto& k : cases) EXPECT_EQ(HostMaskMatches(k.mask, k.host), k.match) << k.mask << " ~ " << k.host;

  Certs& c = Certs::Get();
  Loaded srv(c.srv);
  EXPECT_TRUE(srv.cert.PostConnectionCheck("localhost"));
  EXPECT_TRUE(srv.cert.PostConnectionCheck("127.0.0.1"));
  // The e-mail alternative name is no host name.
  EXPECT_FALSE(srv.cert.PostConnectionCheck("admin@localhost"));
  EXPECT_FALSE(srv.cert.PostConnectionCheck("127.0.0.2"));
  Loaded other(c.other);
  EXPECT_FALSE(other.cert.PostConnectionCheck("localhost"));
  EXPECT_TRUE(other.cert.PostConnectionCheck("OTHER.example"));
}

// Names a certificate may carry that must not stand for another host: a line break or a zero byte
// inside a name (made with the bytes as they stand), and wildcards against an address.
TEST(X509Certificate, OddNamesAndAddressesMatchOnlyWhatTheyAre) {
  TempDir d;
  auto hex = [](const std::string& s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) snprintf(b, sizeof b, "%02x", c), h += b;
    return h;
  };
  // subjectAltName holding one DNS name with exactly the given bytes.
  auto sanOf = [&](const std::string& name) {
    char len[16];
    snprintf(len, sizeof len, "30%02x82%02x", static_cast<unsigned>(name.size() + 2), static_cast<unsigned>(name.size()));
    return "subjectAltName=DER:" + std::string(len) + hex(name);
  };
  auto make = [&](const std::string& name, const std::string& subj, const std::string& ext) {
    d.write(name + ".sh", "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -keyout " +
                              d.file(name + ".key") + " -out " + d.file(name + ".pem") + " -subj \"$(printf '" + subj +
                              "')\" -addext '" + ext + "'\n");
    tlstest::Run("sh " + d.file(name + ".sh"));
    auto x = std::make_unique<TX509Base>(nullptr);
    x->LoadFromPemFile(d.file(name + ".pem").c_str());
    return x;
  };
  struct Case {
    const char* name;
    std::string subj, ext;
    std::vector<std::pair<const char*, bool>> hosts;
  } cases[] = {
      {"line break in the common name", "/CN=evil.example\\r\\nlocalhost", sanOf("evil.example"),
       {{"localhost", false}, {"evil.example", true}}},
      {"line break in a DNS name", "/CN=evil.example", sanOf("evil.example\r\nDNS=localhost"), {{"localhost", false}}},
      {"zero byte in a DNS name", "/CN=evil.example", sanOf(std::string("localhost\0.evil.example", 23)),
       {{"localhost", false}, {"evil.example", true}}},
      {"wildcards against an address", "/CN=*.0.0.1", "subjectAltName=DNS:*.0.0.1,DNS:127.0.0.*",
       {{"127.0.0.1", false}, {"a.0.0.1", true}}},
      {"wildcards beyond the first label or over a whole domain", "/CN=*", "subjectAltName=DNS:*.*.*,DNS:www.*.com,DNS:*.test",
       {{"localhost", false}, {"www.bank.com", false}, {"www.evil.com", false}, {"a.test", false}}},
      {"wildcard in the first label", "/CN=*.example.com", "subjectAltName=DNS:w*.example.org",
       {{"www.example.com", true}, {"www.example.org", true}, {"mail.example.org", false}}},
      {"IPv6 address however written", "/CN=v6", "subjectAltName=IP:::1,DNS:10.1.2.3",
       {{"::1", true}, {"0:0:0:0:0:0:0:1", true}, {"::2", false}, {"10.1.2.3", true}}},
      // Each answer comes at once (trying every way the stars could share the label took hours).
      {"names made of many stars", "/CN=" + std::string(40, '*') + "x.example.com",
       "subjectAltName=DNS:" + std::string(60, '*') + "y.example.com",
       {{"abcdefghijklmnopqrstuvwxyz.example.com", false}, {"abcdefghijklmnopqrstuvwxy.example.com", true}}},
  };
  int n = 0;
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto x = make("c" + std::to_string(n++), k.subj, k.ext);
    ASSERT_NE(x->GetX509(), nullptr);
    for (auto& [host, match] : k.hosts) EXPECT_EQ(x->PostConnectionCheck(host), match) << host;
  }
}

TEST(X509Certificate, PemFilesRoundTripWithKeysKeptPrivate) {
  Certs& c = Certs::Get();
  TempDir d;
  TX509Base x(nullptr);
  x.LoadFromPemFile(c.srv.c_str());
  x.PrivateKeyLoadFromPemFile(c.srvKey.c_str());
  ASSERT_NE(x.PrivateKey(), nullptr);

  // Certificate with its key: the key block comes first, the file is its owner's only.
  x.SaveToPemFile(d.file("both.pem").c_str(), true);
  std::string both = d.read("both.pem");
  EXPECT_LT(both.find("PRIVATE KEY-----"), both.find("BEGIN CERTIFICATE"));
  struct stat st{};
  ASSERT_EQ(::stat(d.file("both.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TX509Base y(nullptr);
  y.LoadFromPemFile(d.file("both.pem").c_str(), true);
  EXPECT_EQ(y.Sha1Hash(), x.Sha1Hash());
  EXPECT_NE(y.PrivateKey(), nullptr);

  // A key saved with a pass phrase needs it to be read back.
  x.PrivateKeySaveToPemFile(d.file("key.pem").c_str(), "pass phrase");
  EXPECT_NE(d.read("key.pem").find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  ASSERT_EQ(::stat(d.file("key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  TX509Base z(nullptr);
  z.LoadFromPemFile(c.srv.c_str());
  EXPECT_NE(ErrorOf([&] { z.PrivateKeyLoadFromPemFile(d.file("key.pem").c_str(), "wrong"); })
                .find("Error reading private key file \"" + d.file("key.pem") + "\""),
            std::string::npos);
  z.PrivateKeyLoadFromPemFile(d.file("key.pem").c_str(), "pass phrase");
  EXPECT_NE(z.PrivateKey(), nullptr);

  // A link planted under the name of the file being written is not followed: the key goes to
  // no file but the one asked for.
  d.write("elsewhere.txt", "untouched\n");
  ASSERT_EQ(::symlink(d.file("elsewhere.txt").c_str(), (d.file("planted.pem") + ".tmp" + std::to_string(getpid())).c_str()), 0);
  x.SaveToPemFile(d.file("planted.pem").c_str(), true);
  EXPECT_EQ(d.read("elsewhere.txt"), "untouched\n");
  EXPECT_EQ(d.read("planted.pem"), both);

  // Certificate alone: readable, no key in it.
  x.SaveToPemFile(d.file("cert.pem").c_str());
  EXPECT_EQ(d.read("cert.pem").find("PRIVATE KEY"), std::string::npos);
  EXPECT_EQ(RunText("openssl x509 -noout -subject -in " + d.file("cert.pem")), "subject=CN = localhost, O = Test Org\n");

  // A key that belongs to another certificate is refused.
  TX509Base w(nullptr);
  w.LoadFromPemFile(c.other.c_str());
  EXPECT_EQ(ErrorOf([&] { w.PrivateKeyLoadFromPemFile(c.srvKey.c_str()); }), "Certificate and private key do not match");
  // Missing and unreadable files.
  EXPECT_EQ(ErrorOf([&] { w.LoadFromPemFile(""); }), "File name not specified");
  EXPECT_EQ(ErrorOf([&] { w.LoadFromPemFile(d.file("none.pem").c_str()); }), "File not found \"" + d.file("none.pem") + "\"");
  d.write("junk.pem", "not a certificate\n");
  EXPECT_NE(ErrorOf([&] { w.LoadFromPemFile(d.file("junk.pem").c_str()); }).find("Error reading certificate file"),
            std::string::npos);
  // A certificate file that is read-only for us can be read.
  ::chmod(d.file("cert.pem").c_str(), 0444);
  TX509Base r(nullptr);
  r.LoadFromPemFile(d.file("cert.pem").c_str());
  EXPECT_EQ(r.Sha1Hash(), x.Sha1Hash());
}

TEST(X509Certificate, ListFindsCertificatesByTheirFullDigest) {
  Certs& c = Certs::Get();
  Loaded a(c.srv), b(c.other), ca(c.ca);
  TX509List list(nullptr);
  list.Add(a.cert.GetX509());
  TX509Base* second = list.Add(b.cert.GetX509());
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetByHash(b.cert.Sha1Hash()), second);
  EXPECT_EQ(list.GetByPX509(b.cert.GetX509()), second);
  EXPECT_EQ(list.GetByPX509(ca.cert.GetX509()), nullptr);
  EXPECT_EQ(list.GetByPX509(nullptr), nullptr);
  EXPECT_EQ(list.IndexOf(second), 1);
  // Assigning an item frees the object that was there (ASan would see a leak or a double free).
  list.SetItems(0, new TX509Base(nullptr, ca.cert.GetX509()));
  EXPECT_EQ(list.GetByPX509(ca.cert.GetX509()), list.Items(0));
  EXPECT_EQ(list.GetByPX509(a.cert.GetX509()), nullptr);
  // Assigning an item the object it holds keeps that object.
  list.SetItems(0, list.Items(0));
  EXPECT_EQ(list.Items(0)->SubjectCName(), "Test Root CA");
  list.Delete(0);
  EXPECT_EQ(list.Count(), 1);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Objects share a certificate and each keeps it as long as it lives, also when one is given
  // its own certificate again; the sanitizers see any early free.
  AnsiString hash = a.cert.Sha1Hash();
  {
    TX509Base holder(nullptr);
    holder.SetX509(a.cert.GetX509());
    a.cert.SetX509(a.cert.GetX509());
    holder.SetX509(holder.GetX509());
    a.cert.SetX509(nullptr);
    EXPECT_EQ(holder.Sha1Hash(), hash);
    EXPECT_EQ(holder.SubjectCName(), "localhost");
    a.cert.SetX509(holder.GetX509());
  }
  EXPECT_EQ(a.cert.Sha1Hash(), hash);
  EXPECT_EQ(a.cert.SubjectCName(), "localhost");
}

TEST(X509Certificate, ReadsFromMemoryInPemAndDer) {
  Certs& c = Certs::Get();
  std::string pem = ReadFileText(c.srv);
  TX509Base x(nullptr);
  ASSERT_TRUE(x.LoadFromMemory(pem.data(), static_cast<int>(pem.size())));
  std::string der = RunText("openssl x509 -outform DER -in " + c.srv);
  TX509Base y(nullptr);
  ASSERT_TRUE(y.LoadFromMemory(der.data(), static_cast<int>(der.size())));
  EXPECT_EQ(x.Sha1Hash(), y.Sha1Hash());
  // A certificate with an impossible validity time reads as expired, without raising.
  std::string odd = ReadFileText(VV_SOURCE_DIR "/tests/fuzz/corpus/x509_certificate/impossible-time.der");
  TX509Base o(nullptr);
  ASSERT_TRUE(o.LoadFromMemory(odd.data(), static_cast<int>(odd.size())));
  {
    EXPECT_NO_THROW(o.ValidNotAfter());
    EXPECT_NO_THROW(EXPECT_TRUE(o.HasExpired()));
  }
  TX509Base z(nullptr);
  EXPECT_FALSE(z.LoadFromMemory("garbage", 7));
  EXPECT_FALSE(z.LoadFromMemory(der.data(), static_cast<int>(der.size()) - 10));
}

TEST(SslContextSettings, SafeDefaultsAndClearErrors) {
  TSslContext ctx(nullptr);
  EXPECT_EQ(ctx.SslVersionMethod(), sslV23);
  EXPECT_TRUE(ctx.SslVerifyPeer());
  EXPECT_EQ(ctx.SslVerifyDepth, 9);
  EXPECT_EQ(ctx.SslSessionCacheSize(), 20480);
  ctx.InitContext();
  ASSERT_TRUE(ctx.IsCtxInitialized());
  SSL_CTX* p = ctx.SslCtxPtr();
  EXPECT_EQ(f_SSL_CTX_ctrl(p, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr), TLS1_2_VERSION);
  EXPECT_EQ(f_SSL_CTX_get_verify_mode(p), SSL_VERIFY_PEER);
  EXPECT_EQ(f_SSL_CTX_get_verify_depth(p), 9);
  EXPECT_EQ(f_SSL_CTX_ctrl(p, SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr), SSL_SESS_CACHE_OFF);
  ctx.SetSslVerifyPeer(false);
  EXPECT_EQ(f_SSL_CTX_get_verify_mode(p), SSL_VERIFY_NONE);
  EXPECT_EQ(f_SSL_CTX_get_verify_depth(p), 0);
  ctx.DeInitContext();
  EXPECT_FALSE(ctx.IsCtxInitialized());

  for (auto m : {sslV2, sslV3_CLIENT, sslTLS_V1_SERVER}) {
    TSslContext old(nullptr);
    old.SetSslVersionMethod(m);
    std::string err = ErrorOf([&] { old.InitContext(); });
    EXPECT_NE(err.find("is not supported: the lowest protocol version allowed is TLS 1.2"), std::string::npos) << err;
    EXPECT_FALSE(old.IsCtxInitialized());
  }
  TSslContext bad(nullptr);
  bad.SetSslCipherList("");
  EXPECT_EQ(ErrorOf([&] { bad.InitContext(); }), "Cipher list empty");
  bad.SetSslCipherList("NO-SUCH-CIPHER");
  EXPECT_NE(ErrorOf([&] { bad.InitContext(); }).find("Error loading cipher list"), std::string::npos);
  EXPECT_FALSE(bad.IsCtxInitialized());
}

TEST(SslContextSettings, FilesKeysAndPassPhrases) {
  Certs& c = Certs::Get();
  TSslContext ctx(nullptr);
  // Without a context only the name is stored.
  ctx.SetSslCertFile("/no/such/cert.pem");
  EXPECT_EQ(ctx.SslCertFile(), "/no/such/cert.pem");
  EXPECT_EQ(ErrorOf([&] { ctx.InitContext(); }), "File not found \"/no/such/cert.pem\"");
  EXPECT_FALSE(ctx.IsCtxInitialized());
  ctx.SetSslCertFile(c.srv.c_str());
  ctx.SetSslPrivKeyFile(c.srvEncKey.c_str());
  EXPECT_NE(ErrorOf([&] { ctx.InitContext(); }).find("Can't load private key file"), std::string::npos);
  ctx.SetSslPassPhrase("s3cret");
  ctx.InitContext();
  ASSERT_TRUE(ctx.IsCtxInitialized());
  // With a context a missing file raises at once.
  EXPECT_EQ(ErrorOf([&] { ctx.SetSslCertFile("/no/such/other.pem"); }), "File not found \"/no/such/other.pem\"");
  EXPECT_EQ(ErrorOf([&] { ctx.SetSslCAFile("/no/such/ca.pem"); }), "File not found \"/no/such/ca.pem\"");
  EXPECT_EQ(ErrorOf([&] { ctx.LoadCrlFromPath(c.srv.c_str()); }), "CRL directory not found \"" + c.srv + "\"");
  // A revocation list that cannot be read fails, it is not skipped.
  EXPECT_NE(ErrorOf([&] { ctx.LoadCrlFromFile(c.srv.c_str()); }).find("Error on reading CRL file"), std::string::npos);
  TX509Base ca(nullptr);
  ca.LoadFromPemFile(c.ca.c_str());
  EXPECT_TRUE(ctx.TrustCert(&ca));
  TX509Base empty(nullptr);
  EXPECT_FALSE(ctx.TrustCert(&empty));
  ctx.SetSslDefaultSessionIDContext(AnsiString::StringOfChar('x', 40));
  EXPECT_EQ(ctx.SslDefaultSessionIDContext().Length(), 32);
}

// A key that is not the certificate's own is an error: OpenSSL would drop it without a word and
// leave a context whose every handshake fails.
TEST(SslContextSettings, KeyOfAnotherCertificateIsRefused) {
  Certs& c = Certs::Get();
  TempDir dir;
  const std::string rsaKey = dir.file("rsa.key");
  ASSERT_TRUE(tlstest::Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + rsaKey));
  for (const std::string& key : {c.otherKey, rsaKey}) {
    SCOPED_TRACE(key);
    TSslContext ctx(nullptr);
    ctx.SetSslCertFile(c.srv.c_str());
    ctx.SetSslPrivKeyFile(key.c_str());
    EXPECT_NE(ErrorOf([&] { ctx.InitContext(); }).find("Certificate and private key do not match"), std::string::npos);
    EXPECT_FALSE(ctx.IsCtxInitialized());
  }
  TSslContext ctx(nullptr);
  ctx.SetSslCertFile(c.srv.c_str());
  ctx.SetSslPrivKeyFile(c.srvKey.c_str());
  ctx.InitContext();
  EXPECT_EQ(f_SSL_CTX_check_private_key(ctx.SslCtxPtr()), 1);
  // A ready context takes another pair one file after the other.
  ctx.SetSslCertFile(c.other.c_str());
  ctx.SetSslPrivKeyFile(c.otherKey.c_str());
  EXPECT_EQ(f_SSL_CTX_check_private_key(ctx.SslCtxPtr()), 1);
}

TEST(SslContextSettings, OptionSetsMapToTheirBitsAndBack) {
  TSslContext ctx(nullptr);
  TSslOptions all;
  for (int i = 0; i < 22; ++i) all << static_cast<TSslOption>(i);
  ctx.SetSslOptions(all);
  EXPECT_EQ(ctx.SslOptions(), all);
  ctx.SetSslOptions({sslOpt_CIPHER_SERVER_PREFERENCE, sslOpt_NO_TLSv1});
  EXPECT_EQ(ctx.SslOptionsValue(), 0x00400000ul | 0x04000000ul);
  ctx.SetSslSessionCacheModes({sslSESS_CACHE_SERVER, sslSESS_CACHE_NO_INTERNAL_STORE});
  EXPECT_EQ(ctx.SslSessCacheModeValue(), 0x202);
  EXPECT_EQ(ctx.SslSessionCacheModes(), (TSslSessCacheModes{sslSESS_CACHE_SERVER, sslSESS_CACHE_NO_INTERNAL_STORE}));
  ctx.SetSslVerifyPeerModes({SslVerifyMode_PEER, SslVerifyMode_FAIL_IF_NO_PEER_CERT});
  EXPECT_EQ(ctx.SslVerifyPeerModesValue(), 3);
}

// Each option sets in the library what its name says there, and nothing else: the bits of older
// releases stand for other options in OpenSSL 3 (no extended master secret, no TLS 1.2 or 1.3,
// truncation taken for a clean end), and the old work-arounds they named do nothing now.
TEST(SslContextSettings, OptionsSetTheLibraryOptionsOfTheirNamesOnly) {
  // The options whose names the library still knows; every other one adds nothing.
  const std::map<TSslOption, uint64_t> kept = {
      {sslOpt_CIPHER_SERVER_PREFERENCE, SSL_OP_CIPHER_SERVER_PREFERENCE},
      {sslOpt_TLS_ROLLBACK_BUG, SSL_OP_TLS_ROLLBACK_BUG},
      {sslOpt_DONT_INSERT_EMPTY_FRAGMENTS, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS},
      {sslOpt_NO_SSLv3, SSL_OP_NO_SSLv3},
      {sslOpt_NO_TLSv1, SSL_OP_NO_TLSv1},
      {sslOpt_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION}};
  TSslContext plain(nullptr);
  plain.InitContext();
  const uint64_t base = f_SSL_CTX_get_options(plain.SslCtxPtr());
  TSslOptions all;
  uint64_t allKept = 0;
  for (int i = 0; i < 22; ++i) {
    auto o = static_cast<TSslOption>(i);
    SCOPED_TRACE(i);
    TSslContext ctx(nullptr);
    ctx.SetSslOptions({o});
    ctx.InitContext();
    const uint64_t want = kept.count(o) ? kept.at(o) : 0;
    EXPECT_EQ(f_SSL_CTX_get_options(ctx.SslCtxPtr()), base | want);
    all << o;
    allKept |= want;
  }
  TSslContext ctx(nullptr);
  ctx.SetSslOptions(all);
  ctx.InitContext();
  const uint64_t opts = f_SSL_CTX_get_options(ctx.SslCtxPtr());
  EXPECT_EQ(opts, base | allKept);
  EXPECT_EQ(opts & (SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3 | SSL_OP_NO_EXTENDED_MASTER_SECRET |
                    SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_ALLOW_CLIENT_RENEGOTIATION),
            0u);
}
