// The MX look-up example of examples/ against dnsmasq answering for its own test names on loopback.
#include "ExampleRun.h"
#include "bench/BenchUtil.h"
#include "tests/support/PeerProcess.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

TEST(DnsMxExample, ListsTheExchangersMostPreferredFirst) {
  // dnsmasq with records of its own and nothing else (no upstream servers, no hosts file), on a
  // port that may have been taken meanwhile: a few tries.
  std::unique_ptr<PeerProcess> server;
  int port = 0;
  for (int attempt = 0; attempt < 5 && !port; ++attempt) {
    const int p = FreeLoopbackPort(SOCK_DGRAM);
    server = std::make_unique<PeerProcess>(
        "dnsmasq", QStringList{"--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                               "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + QString::number(p),
                               "--pid-file=", "--user=root", "--local=/test/", "--mx-host=mail.test,mx2.mail.test,20",
                               "--mx-host=mail.test,mx1.mail.test,10",
                               "--host-record=web.test,198.18.0.80"});
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000 && server->Process().state() == QProcess::Running && !port)
      if (LoopbackAccepts(p)) port = p; else usleep(20000);
  }
  ASSERT_GT(port, 0) << "dnsmasq did not start";
  ExampleResult r = RunExample("dns_mx", {"mail.test", "127.0.0.1", QString::number(port)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10 mx1.mail.test\n20 mx2.mail.test\n");
  r = RunExample("dns_mx", {"web.test", "127.0.0.1", QString::number(port)});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no mail exchanger for web.test\n");
  r = RunExample("dns_mx", {"nothing.test", "127.0.0.1", QString::number(port)});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no such domain: nothing.test\n");
}
