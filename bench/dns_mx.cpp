// MX query round trip of TDnsQuery against a loopback dnsmasq, side by side with dig asking the same server.
#include "bench/BenchUtil.h"
#include "net/DnsQuery.h"
#include "tests/support/PeerProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The same count is used for our client's loop and for the lines of dig's batch file, so the two
// per-query figures cover equal work.
constexpr int kQueries = 2000;

// Takes a copy and sorts it, then picks the element at size/2. For an even count this is the upper
// middle value: {1,2,3,4} gives index 2, so 3. An empty vector gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int port = FreeLoopbackPort(SOCK_DGRAM);
  QProcess dnsmasq;
  // dnsmasq is given no upstream servers and no hosts file, and answers the test domain only from
  // local data. It serves two MX records for mail.test with preferences 10 and 20, so a correct
  // reply carries exactly two answers.
  dnsmasq.start("dnsmasq", {"--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                            "--listen-address=127.0.0.1", "--bind-interfaces", "--port=" + QString::number(port),
                            "--pid-file=", "--user=root", "--local=/test/", "--mx-host=mail.test,mx1.mail.test,10",
                            "--mx-host=mail.test,mx2.mail.test,20"});
  if (!dnsmasq.waitForStarted(5000)) {
    std::printf("dnsmasq could not be started\n");
    return 1;
  }
  // Ready once it accepts a TCP connection on the same port.
  for (int i = 0; i < 100; ++i) {
    // Waits at most 100 × 50 ms = 5 s, then goes on whether or not the server answered.
    if (LoopbackAccepts(port)) break;
    ::usleep(50000);
  }

  TDnsQuery q(nullptr);
  q.SetAddr("127.0.0.1");
  q.SetPort(QString::number(port).toStdString());
  bool done = false;
  int failures = 0;
  // The callback is the only place that sets done, which the wait loop below polls. A reply counts
  // as failed on a nonzero error or on any answer count other than 2.
  q.OnRequestDone = [&](TObject*, WORD e) {
    done = true;
    if (e != 0 || q.AnswerCount() != 2) {
      ++failures;
      std::printf("  query failed: error %d, %d answers\n", e, q.AnswerCount());
    }
  };
  std::vector<double> ours;
  QElapsedTimer all;
  all.start();
  for (int i = 0; i < kQueries; ++i) {
    // Cleared before each query; otherwise the flag left from the previous reply would end the
    // wait at once.
    done = false;
    QElapsedTimer t;
    t.start();
    q.MXLookup("mail.test");
    while (!done) WaitForMessages(100);
    // Nanoseconds / 1e3 gives microseconds per query. The total below uses / 1e6, which gives
    // milliseconds.
    ours.push_back(t.nsecsElapsed() / 1e3);
  }
  double oursTotal = all.nsecsElapsed() / 1e6;

  // dig at its best: one process asking all queries from a batch file, one try each.
  QTemporaryDir dir;
  QFile batch(dir.filePath("batch"));
  batch.open(QIODevice::WriteOnly);
  for (int i = 0; i < kQueries; ++i) batch.write("mail.test MX\n");
  batch.close();
  QProcess dig;
  QElapsedTimer d;
  d.start();
  dig.start("dig", {"@127.0.0.1", "-p", QString::number(port), "+tries=1", "+time=2", "+noall", "+answer", "-f",
                    batch.fileName()});
  dig.waitForFinished(120000);
  double digTotal = d.nsecsElapsed() / 1e6;
  // With +noall +answer, dig prints only answer lines, so 2000 queries should give 4000 matches.
  int digAnswers = dig.readAllStandardOutput().count("\tMX\t");

  std::printf("MX round trip over UDP, %d queries each against dnsmasq on 127.0.0.1\n", kQueries);
  // The total in milliseconds × 1e3 / kQueries gives microseconds: 400 ms over 2000 queries is 200
  // µs each.
  std::printf("  TDnsQuery: %.1f us per query (median %.1f us), %.0f ms in all, %d failed\n",
              oursTotal * 1e3 / kQueries, Median(ours), oursTotal, failures);
  std::printf("  dig -f   : %.1f us per query, %.0f ms in all, %d answers (2 per query expected)\n",
              digTotal * 1e3 / kQueries, digTotal, digAnswers);
  dnsmasq.kill();
  dnsmasq.waitForFinished(3000);
  return 0;
}
