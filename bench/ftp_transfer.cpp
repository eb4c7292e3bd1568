// FTP against vsftpd on loopback: a 1 GiB download and upload in passive binary mode and a listing of
// 10,000 entries, each beside curl doing the same in the same run, alternating, three rounds or more
// (wall and processor time, medians). Downloads go to /dev/null on both sides (curl at its best), and
// each side's byte count is checked; one untimed download of ours to a file is compared with the
// source first, and every upload is compared with the source after it.
//
//   bench_ftp_transfer [rounds]          (VV_FTP_BENCH_MB: file size in MiB, 1024 by default)
//   VV_FTP_BENCH_ONLY=get|put|curl-get|curl-put: one transfer of that side only, for system-call
//   counts: the process prints its id and waits VV_FTP_BENCH_WAIT seconds first (so that a tracer
//   can attach to it), and runs curl behind the prefix VV_FTP_BENCH_WRAP (e.g. "strace -c -f -o F").
#include "bench/FtpBench.h"
#include "tests/netclients/VsftpdPeer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One high-level request of our client, timed from its start to its end. Bytes: what the client
// counted as moved.
template <class Start>
TRunCost Ours(int port, const std::string& local, const std::string& remote, const std::string& dir, Start start,
              long long* Bytes = nullptr) {
  return RunOurs([&] {
    TCustomFtpCli ftp(nullptr);
    FtpBenchSetUp(ftp, port, local, remote, dir);
    bool ok = FtpBenchTimeRequest(ftp, start) >= 0;
    if (Bytes) *Bytes = ftp.TransferredBytes();
    return ok;
  });
}

bool SameFile(const std::string& a, const std::string& b) { return RunCommand("cmp -s " + a + " " + b).ok(); }

long long CountLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return -1;
  long long n = 0;
  int c;
  while ((c = std::fgetc(f)) != EOF) n += c == '\n';
  std::fclose(f);
  return n;
}

bool Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const char* mbEnv = std::getenv("VV_FTP_BENCH_MB");
  const long long size = (mbEnv ? std::atoll(mbEnv) : 1024LL) << 20;
  const char* onlyEnv = std::getenv("VV_FTP_BENCH_ONLY");
  const std::string only = onlyEnv ? onlyEnv : "";
  // The source, one upload at a time and the listing's entries.
  std::string base = BenchScratchDir("vvftpbench", 2 * size + (64ULL << 20));
  if (base.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string root = base + "/root", local = base + "/local";
  mkdir(root.c_str(), 0755);
  mkdir(local.c_str(), 0755);
  mkdir((root + "/many").c_str(), 0755);
  std::string big = root + "/big.bin";
  auto cleanUp = [&] { std::system(("rm -rf " + base).c_str()); };
  if (!WritePatternFile(big, size)) {
    cleanUp();
    return 1;
  }
  if (only.empty())
    for (int i = 0; i < 10000; ++i)
      close(open((root + "/many/entry " + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  VsftpdPeer server(base, root);
  if (!server.port) {
    std::fprintf(stderr, "vsftpd did not start\n");
    cleanUp();
    return 1;
  }
  std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/";
  std::string sizeText = std::to_string(size);
  auto get = [](TCustomFtpCli& f) { f.ReceiveAsync(); };
  auto put = [](TCustomFtpCli& f) { f.TransmitAsync(); };

  // The four timed transfers, each checked.
  auto oursGet = [&] {
    long long bytes = 0;
    TRunCost c = Ours(server.port, "/dev/null", "big.bin", "", get, &bytes);
    if (c.ok() && bytes != size) c.wall = -1, Fail("our download moved a wrong byte count");
    return c;
  };
  auto curlGet = [&](const std::string& wrap) {
    std::string out;
    TRunCost c = RunCommand(wrap + "curl -s --ftp-pasv -o /dev/null -w '%{size_download}' " + url + "big.bin", &out);
    if (c.ok() && out != sizeText) c.wall = -1, Fail(("curl downloaded " + out + " bytes").c_str());
    return c;
  };
  // An upload is compared with the source; for system-call counts only its size is checked (the
  // comparing tool would be counted too).
  auto uploaded = [&](const std::string& path) {
    return only.empty() ? SameFile(big, path) : FtpBenchFileSize(path) == size;
  };
  auto oursPut = [&] {
    TRunCost c = Ours(server.port, big, "up_ours.bin", "", put);
    if (c.ok() && !uploaded(root + "/up_ours.bin")) c.wall = -1, Fail("our upload differs from the source");
    unlink((root + "/up_ours.bin").c_str());
    return c;
  };
  auto curlPut = [&](const std::string& wrap) {
    TRunCost c = RunCommand(wrap + "curl -s --ftp-pasv -T " + big + " " + url + "up_curl.bin");
    if (c.ok() && !uploaded(root + "/up_curl.bin")) c.wall = -1, Fail("curl's upload differs from the source");
    unlink((root + "/up_curl.bin").c_str());
    return c;
  };

  int rc = 0;
  if (!only.empty()) {
    const char* waitEnv = std::getenv("VV_FTP_BENCH_WAIT");
    const char* wrapEnv = std::getenv("VV_FTP_BENCH_WRAP");
    std::string wrap = wrapEnv ? std::string(wrapEnv) + " " : "";
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    if (waitEnv) sleep(static_cast<unsigned>(std::atoi(waitEnv)));
    TRunCost c = only == "get" ? oursGet() : only == "put" ? oursPut() : only == "curl-get" ? curlGet(wrap)
               : only == "curl-put" ? curlPut(wrap) : TRunCost{};
    std::printf("%s: %.3f s wall, %.3f s CPU\n", only.c_str(), c.wall, c.cpu);
    rc = c.ok() ? 0 : 1;
  } else {
    std::printf("load before: %s; the server's files in %s\n", LoadAverage().c_str(), base.c_str());
    // Our download to a file, compared with the source (untimed).
    TRunCost v = Ours(server.port, local + "/ours.bin", "big.bin", "", get);
    if (!v.ok() || !SameFile(big, local + "/ours.bin")) {
      std::fprintf(stderr, "our download differs from the source\n");
      rc = 1;
    }
    unlink((local + "/ours.bin").c_str());
    TComparison down, up, list;
    for (int r = 0; r < rounds && rc == 0; ++r) {
      if (!down.Round(r, oursGet, [&] { return curlGet(""); }) || !up.Round(r, oursPut, [&] { return curlPut(""); })) {
        rc = 1;
        break;
      }
      TRunCost a, b;
      a = Ours(server.port, local + "/list.txt", "", "many", [](TCustomFtpCli& f) { f.DirectoryAsync(); });
      b = FtpBenchCurl("--ftp-pasv -o " + local + "/list_curl.txt " + url + "many/");
      if (!a.ok() || !b.ok() || CountLines(local + "/list.txt") != 10000 ||
          CountLines(local + "/list_curl.txt") != 10000) {
        std::fprintf(stderr, "a listing failed or is not 10,000 lines long\n");
        rc = 1;
        break;
      }
      list.ours.push_back(a);
      list.ref.push_back(b);
      std::printf("round %d: get ours %.2f s (CPU %.2f), curl %.2f s (CPU %.2f); put ours %.2f s (CPU %.2f), "
                  "curl %.2f s (CPU %.2f); load %s\n",
                  r + 1, down.ours.back().wall, down.ours.back().cpu, down.ref.back().wall, down.ref.back().cpu,
                  up.ours.back().wall, up.ours.back().cpu, up.ref.back().wall, up.ref.back().cpu,
                  LoadAverage().c_str());
      std::fflush(stdout);
    }
    if (rc == 0) {
      std::string what = "ftp " + std::to_string(size >> 20) + " MiB ";
      down.Print((what + "download").c_str(), "curl", 1.0);
      up.Print((what + "upload").c_str(), "curl", 1.0);
      list.Print("ftp LIST of 10,000 entries", "curl", 1.0);
      std::printf("load after: %s\n", LoadAverage().c_str());
    }
  }
  cleanUp();
  return rc;
}
