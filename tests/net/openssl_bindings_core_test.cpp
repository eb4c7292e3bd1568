// The OpenSSL run-time bindings: loading under a use count, missing libraries and entry points,
// version and error-queue texts, ASN.1 string and time conversions.
#include "net/NetSSLEAY.h"
#include "TlsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <string>

using tlstest::RunText;

namespace {

// Swaps a library name for the test's duration.
struct NameSwap {
  AnsiString& target;
  AnsiString saved;
  // The old value is copied into saved before target is overwritten, so the destructor puts the
  // global name back even when a failed ASSERT or an exception leaves the scope early.
  NameSwap(AnsiString& t, const AnsiString& v) : target(t), saved(t) { target = v; }
  ~NameSwap() { target = saved; }
};

// Turns the current Unix time into a TDateTime, counted in days since 1970-01-01 with no time-zone
// shift. For example, 43200 seconds into a day adds 0.5, so the result is UTC, like the
// certificate times it is compared with.
TDateTime UtcNow() {
  return EncodeDate(1970, 1, 1) + static_cast<double>(std::time(nullptr)) / 86400.0;
}

}  // namespace

TEST(OpenSslBindings, UseCountLoadsOnceAndFreesAtTheLastUnload) {
  // The count must start at 0, so no earlier test may leave the libraries loaded.
  ASSERT_EQ(SslRefCount(), 0);
  LoadSsl();
  EXPECT_NE(GLIBEAY_DLL_Handle, nullptr);
  EXPECT_NE(GSSLEAY_DLL_Handle, nullptr);
  EXPECT_EQ(NetLIBEAY::WhichFailedToLoad(), "");
  EXPECT_EQ(NetSSLEAY::WhichFailedToLoad(), "");
  EXPECT_GE(NET_OPENSSL_VERSION_NUMBER, 0x30000000u);
  EXPECT_EQ(SSL_CTRL_EXTRA_CHAIN_CERT_CODE, 14);
  EXPECT_EQ(MBSTRING_UNIV_CODE, 0x1004u);
  EXPECT_EQ(MBSTRING_UTF8_CODE, 0x1000u);
  EXPECT_NE(GLIBEAY_DLL_FileName.Pos("libcrypto.so.3"), 0) << GLIBEAY_DLL_FileName.c_str();
  EXPECT_NE(GSSLEAY_DLL_FileName.Pos("libssl.so.3"), 0) << GSSLEAY_DLL_FileName.c_str();
  LoadSsl();
  EXPECT_EQ(SslRefCount(), 2);
  // With two loads, the first unload only lowers the count, and both handles must stay set.
  UnloadSsl();
  EXPECT_NE(GSSLEAY_DLL_Handle, nullptr);
  UnloadSsl();
  EXPECT_EQ(SslRefCount(), 0);
  EXPECT_EQ(GLIBEAY_DLL_Handle, nullptr);
  EXPECT_EQ(GSSLEAY_DLL_Handle, nullptr);
  // An extra unload at count 0 is accepted and does not push the count below 0.
  UnloadSsl();
  EXPECT_EQ(SslRefCount(), 0);
}

TEST(OpenSslBindings, MissingLibrariesAndEntryPointsAreNamed) {
  struct Case {
    AnsiString* name;
    const char* value;
    const char* expected;   // text the error must hold
    bool libeay;            // which exception class
  };
  const Case cases[] = {
      {&GLIBEAY_DLL_Name, "libvv-no-such-crypto.so.3", "Unable to load libvv-no-such-crypto.so.3", true},
      {&GSSLEAY_DLL_Name, "libvv-no-such-ssl.so.3", "Unable to load libvv-no-such-ssl.so.3", false},
      // A library without the crypto entry points: the first one is named.
      {&GLIBEAY_DLL_Name, "libm.so.6", "Can't find OpenSSL_version_num", true},
      // The crypto library in place of the SSL library: every SSL entry point is missing.
      {&GSSLEAY_DLL_Name, "libcrypto.so.3", "Can't find SSL_do_handshake SSL_renegotiate", false},
  };
  // Each case swaps one library name and expects LoadSsl to throw the exception class of the
  // library that failed. It then checks that the count is back at 0 and both handles are cleared,
  // so a partly finished load is undone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Declared inside the loop, so the name is restored at the end of each case before the next
    // one swaps it.
    NameSwap swap(*c.name, c.value);
    std::string what;
    bool libeay = false, ssleay = false;
    try {
      LoadSsl();
    } catch (const ENetLibeayException& e) {
      libeay = true;
      what = e.what();
    } catch (const ENetSsleayException& e) {
      ssleay = true;
      what = e.what();
    }
    EXPECT_EQ(libeay, c.libeay);
    EXPECT_EQ(ssleay, !c.libeay);
    EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    EXPECT_EQ(SslRefCount(), 0);
    EXPECT_EQ(GLIBEAY_DLL_Handle, nullptr);
    EXPECT_EQ(GSSLEAY_DLL_Handle, nullptr);
  }
  // With the right names again the next load works.
  LoadSsl();
  // After the failed cases, a good load reports no leftover missing entry points.
  EXPECT_EQ(NetSSLEAY::WhichFailedToLoad(), "");
  UnloadSsl();
}

// Every test in this fixture runs between exactly one LoadSsl and one UnloadSsl, so the use count
// is back to 0 for the next test.
class OpenSslLoaded : public ::testing::Test {
protected:
  void SetUp() override { LoadSsl(); }
  void TearDown() override { UnloadSsl(); }
};

TEST_F(OpenSslLoaded, VersionTextsMatchTheInstalledTool) {
  // The output of the installed command-line tool must contain the version texts the library
  // reports, so the tool and the loaded library have to be the same build.
  std::string tool = RunText("openssl version 2>/dev/null");
  ASSERT_FALSE(OpenSslVersion().IsEmpty());
  // Pos is 1-based and 0 means not found, so a result of 1 means the text starts with the prefix.
  EXPECT_EQ(OpenSslVersion().Pos("OpenSSL 3"), 1) << OpenSslVersion().c_str();
  EXPECT_NE(tool.find(OpenSslVersion().c_str()), std::string::npos) << tool;
  EXPECT_EQ(OpenSslDir().Pos("OPENSSLDIR:"), 1);
  EXPECT_EQ(OpenSslBuiltOn().Pos("built on:"), 1);
  EXPECT_EQ(OpenSslPlatForm().Pos("platform:"), 1);
  EXPECT_EQ(OpenSslCompilerFlags().Pos("compiler:"), 1);
  EXPECT_FALSE(GSSLEAY_DLL_FileVersion.IsEmpty());
  EXPECT_NE(tool.find(GSSLEAY_DLL_FileVersion.c_str()), std::string::npos);
}

TEST_F(OpenSslLoaded, ErrorQueueTextOneOrAll) {
  // The queue is emptied first, so only errors from the two failed opens below are in it.
  // LastOpenSslErrMsg(false) takes just one entry and leaves the rest queued. With true it takes
  // all of them, joins them with CRLF and empties the queue.
  f_ERR_clear_error();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(f_BIO_new_file("/nonexistent/vv-no-such-file.pem", "r"), nullptr);
  AnsiString first = LastOpenSslErrMsg(false);
  EXPECT_EQ(first.Pos("error:"), 1) << first.c_str();
  EXPECT_NE(f_ERR_peek_error(), 0u);  // the rest stays queued
  AnsiString all = LastOpenSslErrMsg(true);
  EXPECT_NE(all.Pos("\r\nerror:"), 0) << all.c_str();
  EXPECT_EQ(f_ERR_peek_error(), 0u);
}

// The set and get helpers work as control calls, so each value is read back with the matching get
// code through f_SSL_CTX_ctrl.
TEST_F(OpenSslLoaded, MacrosAsControlCalls) {
  SSL_CTX* ctx = f_SSL_CTX_new(f_TLS_method());
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(f_SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION), 1);
  EXPECT_EQ(f_SSL_CTX_ctrl(ctx, SSL_CTRL_GET_MIN_PROTO_VERSION, 0, nullptr), TLS1_2_VERSION);
  f_SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_BOTH);
  EXPECT_EQ(f_SSL_CTX_ctrl(ctx, SSL_CTRL_GET_SESS_CACHE_MODE, 0, nullptr), SSL_SESS_CACHE_BOTH);
  f_SSL_CTX_sess_set_cache_size(ctx, 77);
  EXPECT_EQ(f_SSL_CTX_ctrl(ctx, SSL_CTRL_GET_SESS_CACHE_SIZE, 0, nullptr), 77);
  // The returned mask is the options after the change, so the new bit must show in it.
  uint64_t opts = f_SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  EXPECT_NE(opts & SSL_OP_NO_TICKET, 0u);
  SSL* ssl = f_SSL_new(ctx);
  ASSERT_NE(ssl, nullptr);
  EXPECT_TRUE(f_SSL_want_nothing(ssl));
  EXPECT_FALSE(f_SSL_want_read(ssl));
  EXPECT_EQ(f_SSL_session_reused(ssl), 0);
  EXPECT_EQ(f_SSL_set_tlsext_host_name(ssl, "example.test"), 1);
  f_SSL_free(ssl);
  f_SSL_CTX_free(ctx);
}

TEST(Asn1Time, Conversions) {
  struct Case {
    int type;
    const char* text;
    bool ok;
    int y, mo, d, h, mi, s;
  };
  int century = 0;
  {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // Rounds the current UTC year down to its century; for 2026 that gives 2000. The cases expect
    // two-digit years up to 49 in this century, and years from 50 in the one before.
    century = (tm.tm_year + 1900) / 100 * 100;
  }
  const Case cases[] = {
      {V_ASN1_UTCTIME, "491231235959Z", true, century + 49, 12, 31, 23, 59, 59},
      {V_ASN1_UTCTIME, "500101000000Z", true, century - 50, 1, 1, 0, 0, 0},
      {V_ASN1_UTCTIME, "2601021530Z", true, century + 26, 1, 2, 15, 30, 0},   // no seconds
      {V_ASN1_UTCTIME, "260102153Z", false, 0, 0, 0, 0, 0, 0},                // 9 bytes
      {V_ASN1_UTCTIME, "26x1021530Z", false, 0, 0, 0, 0, 0, 0},
      {V_ASN1_UTCTIME, "261302153000Z", false, 0, 0, 0, 0, 0, 0},             // month 13
      {V_ASN1_GENERALIZEDTIME, "20261301000000Z", false, 0, 0, 0, 0, 0, 0},
      {V_ASN1_GENERALIZEDTIME, "20260101120000Z", true, 2026, 1, 1, 12, 0, 0},
      {V_ASN1_GENERALIZEDTIME, "20260101120000+0130", true, 2026, 1, 1, 10, 30, 0},
      {V_ASN1_GENERALIZEDTIME, "20260101120000-0200", true, 2026, 1, 1, 14, 0, 0},
      {V_ASN1_GENERALIZEDTIME, "20260101120000+1400", true, 2026, 1, 1, 12, 0, 0},  // ignored
      {V_ASN1_GENERALIZEDTIME, "20260101120000+0000", true, 2026, 1, 1, 12, 0, 0},
      {V_ASN1_GENERALIZEDTIME, "99991231235959Z", true, 9999, 12, 31, 23, 59, 59},
      {V_ASN1_GENERALIZEDTIME, "20260101120", false, 0, 0, 0, 0, 0, 0},        // 11 bytes
      {V_ASN1_OCTET_STRING, "20260101120000Z", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // dt starts at a value that is not MinDateTime, so a failed parse is proved to overwrite it.
    TDateTime dt = 1.0;
    // Offsets are taken away to reach UTC: +0130 turns 12:00 into 10:30 and -0200 turns it into
    // 14:00. The +1400 case keeps 12:00.
    EXPECT_EQ(Asn1ToUTDateTime(c.type, c.text, dt), c.ok);
    if (!c.ok) {
      EXPECT_EQ(dt, MinDateTime);
      continue;
    }
    TDateTime expected = EncodeDate(c.y, c.mo, c.d) + EncodeTime(c.h, c.mi, c.s, 0);
    // Half a second, expressed in days, allows for floating-point rounding.
    EXPECT_NEAR(dt, expected, 0.5 / 86400.0);
  }
  // An impossible day is the date conversion's error.
  TDateTime dt;
  // April 31 passes the parser's checks, but the date encoding throws EConvertError, and this
  // propagates out instead of giving false.
  EXPECT_THROW(Asn1ToUTDateTime(V_ASN1_GENERALIZEDTIME, "20260431000000Z", dt), EConvertError);
}

TEST_F(OpenSslLoaded, Asn1StringsAsText) {
  // Strings are built through the library itself.
  auto typeNew = reinterpret_cast<decltype(&::ASN1_STRING_type_new)>(dlsym(GLIBEAY_DLL_Handle, "ASN1_STRING_type_new"));
  auto set = reinterpret_cast<decltype(&::ASN1_STRING_set)>(dlsym(GLIBEAY_DLL_Handle, "ASN1_STRING_set"));
  ASSERT_TRUE(typeNew && set);
  struct Case {
    int type;
    std::string bytes;
    std::string text;
  };
  // The BMP cases hold two bytes per character and come out as UTF-8; "\0A\0B" gives "AB". UTF-8
  // and printable strings come out unchanged, and an empty string gives empty text.
  const Case cases[] = {
      {V_ASN1_BMPSTRING, std::string("\0A\0B", 4), "AB"},
      {V_ASN1_BMPSTRING, std::string("\x00\xe9\x20\xac", 4), "\xc3\xa9\xe2\x82\xac"},
      {V_ASN1_UTF8STRING, "gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"},
      {V_ASN1_PRINTABLESTRING, "Example Ltd", "Example Ltd"},
      {V_ASN1_UTF8STRING, "", ""},
  };
  for (const Case& c : cases) {
    ASN1_STRING* s = typeNew(c.type);
    ASSERT_EQ(set(s, c.bytes.data(), static_cast<int>(c.bytes.size())), 1);
    // The std::string is built from c_str and Length, so every byte of the result is compared.
    EXPECT_EQ(std::string(Asn1ToString(s).c_str(), Asn1ToString(s).Length()), c.text);
    f_ASN1_STRING_free(s);
  }
  // A null string gives empty text instead of failing.
  EXPECT_EQ(Asn1ToString(nullptr), "");
}

TEST_F(OpenSslLoaded, ValidityDatesOfAGeneratedCertificate) {
  TempDir dir;
  // The tool writes a fresh self-signed certificate valid for 2 days, so the test needs the tool
  // on the path.
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=validity.test -keyout '" +
                    dir.file("key.pem") + "' -out '" + dir.file("cert.pem") + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Taken after the certificate exists, so notBefore must be within 120 seconds of it.
  TDateTime now = UtcNow();
  BIO* bio = f_BIO_new_file(dir.file("cert.pem").c_str(), "r");
  ASSERT_NE(bio, nullptr);
  X509* cert = f_PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  f_BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  TDateTime before = 0, after = 0;
  ASSERT_TRUE(Asn1ToUTDateTime(f_Net_X509_get_notBefore(cert), before));
  ASSERT_TRUE(Asn1ToUTDateTime(f_Net_X509_get_notAfter(cert), after));
  EXPECT_LT(std::fabs(before - now), 120.0 / 86400.0);
  // notAfter minus notBefore is 2.0 days, with a tolerance of one second.
  EXPECT_NEAR(after - before, 2.0, 1.0 / 86400.0);
  f_X509_free(cert);
  // A null certificate gives a null time instead of failing.
  EXPECT_EQ(f_Net_X509_get_notBefore(nullptr), nullptr);
}
