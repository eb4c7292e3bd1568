// Download of 1 GiB from a local HTTP server that sends the file with sendfile (so the server is never
// the slow side): HttpRequest beside curl -o into a file of the same folder, alternating, three rounds
// or more (wall and processor time, medians). Every download is compared with the source file.
// Loopback only.
//   bench_http_download [rounds]          (VV_HTTP_BENCH_MB: file size in MiB, 1024 by default)
#include "bench/ReferenceRun.h"
#include "core/NetHelpers.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* mbEnv = std::getenv("VV_HTTP_BENCH_MB");
  const long long size = (mbEnv ? std::atoll(mbEnv) : 1024LL) << 20;
  char dirTemplate[] = "/tmp/vvhttpbench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string served = dir + "/served", source = served + "/big.bin";
  mkdir(served.c_str(), 0755);
  std::string ours = dir + "/ours.bin", theirs = dir + "/curl.bin";
  auto cleanUp = [&] { std::system(("rm -rf " + dir).c_str()); };
  if (!WritePatternFile(source, size)) {
    cleanUp();
    return 1;
  }
  QProcess server;
  server.start("python3", {VV_SOURCE_DIR "/bench/http_sendfile_peer.py", QString::fromStdString(served), "900"});
  if (!server.waitForReadyRead(20000)) {
    std::fprintf(stderr, "the HTTP server did not start\n");
    cleanUp();
    return 1;
  }
  std::string ready = server.readLine().trimmed().toStdString();
  std::string url = "http://127.0.0.1:" + ready.substr(ready.find(' ') + 1) + "/big.bin";
  auto same = [&](const std::string& path) { return RunCommand("cmp -s " + source + " " + path).ok(); };
  auto oursRun = [&] {
    TRunCost c = RunOurs([&] {
      AnsiString target(ours);
      uint32_t got = HttpRequest(AnsiString(url), target, nullptr);
      return got == static_cast<uint32_t>(size);
    });
    if (c.ok() && !same(ours)) c.wall = -1;
    unlink(ours.c_str());
    return c;
  };
  auto curlRun = [&] {
    TRunCost c = RunCommand("curl -s -o " + theirs + " " + url);
    if (c.ok() && !same(theirs)) c.wall = -1;
    unlink(theirs.c_str());
    return c;
  };
  std::printf("load before: %s\n", LoadAverage().c_str());
  TComparison cmp;
  int rc = 0;
  for (int r = 0; r < rounds; ++r) {
    if (!cmp.Round(r, oursRun, curlRun)) {
      std::fprintf(stderr, "a download failed or differs from the source\n");
      rc = 1;
      break;
    }
    const TRunCost &a = cmp.ours.back(), &b = cmp.ref.back();
    std::printf("round %d: HttpRequest %.2f s (CPU %.2f), curl -o %.2f s (CPU %.2f); load %s\n", r + 1, a.wall, a.cpu,
                b.wall, b.cpu, LoadAverage().c_str());
    std::fflush(stdout);
  }
  server.kill();
  server.waitForFinished(3000);
  cleanUp();
  if (rc) return rc;
  cmp.Print(("http_download " + std::to_string(size >> 20) + " MiB into a file (HttpRequest)").c_str(), "curl -o",
            0.9);
  std::printf("load after: %s\n", LoadAverage().c_str());
  return 0;
}
