// Download of 100 MB from the local test HTTP server into a file: HttpRequest beside curl -o in the
// same run (best of five each, alternating). Loopback only.
#include "core/NetHelpers.h"

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const long long size = 100LL * 1000 * 1000;
  QProcess server;
  server.start("python3", {VV_SOURCE_DIR "/tests/core/http_peer.py", "600"});
  if (!server.waitForReadyRead(10000)) {
    std::fprintf(stderr, "the HTTP server did not start\n");
    return 1;
  }
  std::string ready = server.readLine().trimmed().toStdString();
  std::string url = "http://127.0.0.1:" + ready.substr(ready.find(' ') + 1) + "/bytes/" + std::to_string(size);
  char dirTemplate[] = "/tmp/vvbench-XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string ours = dir + "/ours.bin", theirs = dir + "/curl.bin";
  using Clock = std::chrono::steady_clock;
  double bestOurs = 1e9, bestCurl = 1e9;
  for (int rep = 0; rep < 5; ++rep) {
    AnsiString target(ours);
    auto t0 = Clock::now();
    uint32_t got = HttpRequest(AnsiString(url), target, nullptr);
    auto t1 = Clock::now();
    if (got != size) {
      std::fprintf(stderr, "HttpRequest got %u bytes\n", got);
      return 1;
    }
    bestOurs = std::min(bestOurs, std::chrono::duration<double>(t1 - t0).count());
    t0 = Clock::now();
    int rc = std::system(("curl -s -o " + theirs + " " + url).c_str());
    t1 = Clock::now();
    struct stat st;
    if (rc != 0 || stat(theirs.c_str(), &st) != 0 || st.st_size != size) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    bestCurl = std::min(bestCurl, std::chrono::duration<double>(t1 - t0).count());
  }
  unlink(ours.c_str());
  unlink(theirs.c_str());
  rmdir(dir.c_str());
  server.kill();
  server.waitForFinished(3000);
  double mbOurs = size / bestOurs / 1e6, mbCurl = size / bestCurl / 1e6;
  std::printf("http_download 100 MB: HttpRequest %.0f MB/s (%.3f s), curl -o %.0f MB/s (%.3f s), ratio %.2f (goal >= 0.90)\n",
              mbOurs, bestOurs, mbCurl, bestCurl, mbOurs / mbCurl);
  return 0;
}
