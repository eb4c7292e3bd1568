// The STARTTLS mail example of examples/ against aiosmtpd (login offered only over TLS): the
// message arrives with its text and its attachment intact, logged in and sent over TLS.
#include "ExampleRun.h"
#include "tests/net/TlsTestUtil.h"

// The mail server of the client tests, from their folder.
#undef VV_TEST_FILE_DIR
#define VV_TEST_FILE_DIR VV_SOURCE_DIR "/tests/netclients"
#include "tests/netclients/SmtpTestUtil.h"

#include <gtest/gtest.h>

TEST(SmtpSendExample, MessageWithAttachmentArrivesOverStartTls) {
  tlstest::Certs& certs = tlstest::Certs::Get();
  TempDir files;
  const std::string attachment = nettest::RandomBytes(200000, 3);
  files.write("scan.pdf", attachment);
  SmtpPeer server({"--tls", "starttls", "--cert", certs.srv.c_str(), "--key", certs.srvKey.c_str(), "--user", "alice",
                   "--password", "s3cret"});
  ASSERT_GT(server.port, 0);
  ExampleResult r = RunExample("smtp_send",
                               {"127.0.0.1", QString::number(server.port), "alice", "Alice <alice@example.test>",
                                "bob@example.test", "The scan", QString::fromStdString(files.file("scan.pdf")), "--ca",
                                QString::fromStdString(certs.ca)},
                               {{"SMTP_PASSWORD", "s3cret"}}, "Hello Bob,\n.here is the scan.\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;

  QJsonObject m = server.Message();
  EXPECT_EQ(Str(m["from"]), "alice@example.test");
  EXPECT_EQ(m["rcpt"].toArray(), QJsonArray{"bob@example.test"});
  EXPECT_EQ(Str(m["headers"].toObject()["Subject"]), "The scan");
  EXPECT_TRUE(m["defects"].toArray().isEmpty());
  QJsonArray parts = m["parts"].toArray();
  ASSERT_EQ(parts.size(), 3);  // multipart/mixed, the text, the file
  EXPECT_EQ(Str(parts[1].toObject()["text"]), "Hello Bob,\r\n.here is the scan.\r\n");
  EXPECT_EQ(Str(parts[2].toObject()["filename"]), "scan.pdf");
  EXPECT_EQ(Str(parts[2].toObject()["sha256"]), nettest::Sha256(attachment));
  // The login (offered only after STARTTLS) succeeded, and the message went over TLS.
  EXPECT_EQ(server.All("CMD STARTTLS").size(), 1u);
  EXPECT_EQ(server.All("TLS MAIL "), std::vector<std::string>{"TLS MAIL 1"});
  std::vector<std::string> logins = server.All("AUTH ");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_TRUE(logins[0].ends_with(" ok")) << logins[0];
}
