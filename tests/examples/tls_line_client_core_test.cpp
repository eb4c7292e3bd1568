// The line-mode TLS client of examples/ against openssl s_server answering each line reversed: it
// gets every answer from a server whose certificate the given CA signed for the address it connects
// to, and refuses one that names another host or that nobody signed.
#include "ExampleRun.h"
#include "tests/net/TlsTestUtil.h"

#include <gtest/gtest.h>

namespace {

using tlstest::Certs;

struct Case {
  const char* what;
  std::string Certs::*cert;
  std::string Certs::*key;
  bool accepted;
  const char* refusal;  // part of the error shown when refused
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class TlsLineClientExample : public ::testing::TestWithParam<Case> {};

TEST_P(TlsLineClientExample, AnswersOnlyFromTheNamedHost) {
  const Case& c = GetParam();
  Certs& certs = Certs::Get();
  std::unique_ptr<tlstest::Proc> server;
  int port = 0;
  {
    server = std::make_unique<tlstest::Proc>(
        "openssl", QStringList{"s_server", "-accept", "127.0.0.1:0", "-rev", "-cert",
                               QString::fromStdString(certs.*c.cert), "-key", QString::fromStdString(certs.*c.key)});
    std::string p = server->WaitFor("ACCEPT .*:(\\d+)", 60000);
    port = std::atoi(p.c_str());
  }
  ASSERT_GT(port, 0);
  ExampleResult r = RunExample("tls_line_client", {"127.0.0.1", QString::number(port), "--ca",
                                                   QString::fromStdString(certs.ca), "hello", "line mode"});
  if (c.accepted) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("connected: TLSv1.3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("< olleh\n< edom enil\n"), std::string::npos) << r.out;
  } else {
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("< "), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsLineClientExample,
    ::testing::Values(Case{"SignedForTheAddress", &Certs::srv, &Certs::srvKey, true, ""},
                      Case{"ForAnotherHost", &Certs::other, &Certs::otherKey, false, "IP address mismatch"},
                      Case{"SelfSigned", &Certs::self, &Certs::selfKey, false, "self-signed certificate"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.what); });

}  // namespace
