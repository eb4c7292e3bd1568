// A 3-hop route trace of TNMTraceRt through test namespaces, side by side with traceroute -I over the same route.
#include "net/NMICMP.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// Each side runs this many traces, and its time per trace is its total wall time divided by this
// count.
constexpr int kTraces = 200;

// Runs the namespace script with the given arguments, waits up to 20 s, and returns its merged
// stdout and stderr; an "up" that worked prints "OK".
std::string Script(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(VV_SOURCE_DIR "/tests/net/netns_route.sh", args);
  p.waitForFinished(20000);
  return p.readAll().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // The same tag goes to both "up" and "down" and names the client namespace, so a run tears down
  // only what it created.
  QString tag = "b" + QString::number(::getpid() % 100000);
  std::string up = Script({"up", tag});
  // Exits with 0 rather than failing, so a machine without root just skips the bench.
  if (up.find("OK") == std::string::npos) {
    std::printf("network namespaces cannot be created here (root needed): %s\n", up.c_str());
    return 0;
  }
  std::string client = "vv" + tag.toStdString() + "c";

  // traceroute at its best: ICMP echo, numeric, three probes per hop as ours, its default parallel probes.
  QElapsedTimer r;
  r.start();
  int theirsOk = 0;
  for (int i = 0; i < kTraces; ++i) {
    QProcess tr;
    tr.start("ip", {"netns", "exec", QString::fromStdString(client), "traceroute", "-I", "-n", "-q", "3", "-w", "2",
                    "198.18.3.2"});
    tr.waitForFinished(20000);
    // A trace counts as complete only when its output shows hop 3 answered by the destination.
    if (tr.readAllStandardOutput().contains(" 3  198.18.3.2")) ++theirsOk;
  }
  // This time includes starting one traceroute process per trace.
  double theirs = r.nsecsElapsed() / 1e6 / kTraces;

  // The thread's current namespace is kept open so it can be re-entered afterwards and the "down"
  // script runs from there.
  int self = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int fd = ::open(("/var/run/netns/" + client).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
    std::printf("cannot enter the client namespace\n");
    Script({"down", tag});
    return 1;
  }
  double ours = 0;
  int oursOk = 0;
  {
    TNMTraceRt t(nullptr);
    t.Host = "198.18.3.2";
    t.TimeOut = 2000;
    int lastHop = 0;
    bool complete = false;
    t.OnHop = [&](TObject*, const AnsiString&, int, int, int, int hop) { lastHop = hop; };
    t.OnTraceComplete = [&](TObject*) { complete = true; };
    QElapsedTimer o;
    o.start();
    for (int i = 0; i < kTraces; ++i) {
      // Because the check follows Trace() directly, a trace counts only if its completion fired
      // before Trace() returned and its last reported hop was 3.
      complete = false;
      t.Trace();
      if (complete && lastHop == 3) ++oursOk;
    }
    ours = o.nsecsElapsed() / 1e6 / kTraces;
  }
  ::setns(self, CLONE_NEWNET);
  Script({"down", tag});

  std::printf("3-hop route trace (3 echoes per hop), %d traces each, in test namespaces\n", kTraces);
  std::printf("  TNMTraceRt      : %.2f ms per trace, %d of %d complete\n", ours, oursOk, kTraces);
  std::printf("  traceroute -I   : %.2f ms per trace (a process per trace), %d of %d complete\n", theirs, theirsOk,
              kTraces);
  return 0;
}
