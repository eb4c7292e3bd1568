// The blocking FTPS download of examples/ against pyftpdlib with TLS: the file arrives byte-exact
// over a private data connection, and the password never shows in what the program prints.
#include "ExampleRun.h"
#include "tests/net/TlsTestUtil.h"
#include "tests/support/PeerProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST(FtpsDownloadExample, FetchesTheFileByteExactOverTls) {
  tlstest::Certs& certs = tlstest::Certs::Get();
  TempDir root, local;
  const std::string content = nettest::RandomBytes(3 << 20, 11);
  root.write("report.bin", content);
  PeerProcess server("/usr/bin/python3", {VV_SOURCE_DIR "/tests/netclients/ftp_tls_peer.py", "pyftpdlib",
                                          root.path().c_str(), certs.srv.c_str(), certs.srvKey.c_str()});
  const int port = server.PortAfter("READY", 60000);  // (a loaded machine starts Python slowly)
  ASSERT_GT(port, 0);
  ExampleResult r = RunExample("ftps_download",
                               {"127.0.0.1", QString::number(port), "tester", "report.bin",
                                QString::fromStdString(local.file("report.bin")), "--ca", QString::fromStdString(certs.ca)},
                               {{"FTP_PASSWORD", "secret"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(local.read("report.bin"), content);
  EXPECT_NE(r.out.find("3145728 bytes received"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(data connection private)"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("> AUTH TLS"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("> PASS ****"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
}
