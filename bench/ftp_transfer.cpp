// FTP against vsftpd on loopback: a 1 GiB download and upload in passive binary mode and a listing of
// 10,000 entries, each timed beside curl doing the same in the same run (best of three, alternating).
#include "bench/FtpBench.h"
#include "tests/netclients/VsftpdPeer.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One high-level request of our client, timed from its start to its end; -1 on failure.
template <class Start>
double Ours(int port, const std::string& local, const std::string& remote, const std::string& dir, Start start) {
  TCustomFtpCli ftp(nullptr);
  ftp.HostName = "127.0.0.1";
  ftp.Port = IntToStr(port);
  ftp.UserName = "anonymous";
  ftp.PassWord = "bench";
  ftp.SetPassive(true);
  ftp.SetBinary(true);
  ftp.HostDirName = dir;
  ftp.HostFileName = remote;
  ftp.SetLocalFileName(local);
  return FtpBenchTimeRequest(ftp, start);
}

double Curl(const std::string& args) { return FtpBenchCurl(args); }
long long FileSize(const std::string& path) { return FtpBenchFileSize(path); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char tmpl[] = "/tmp/vvftpbench-XXXXXX";
  std::string base = mkdtemp(tmpl);
  std::string root = base + "/root", local = base + "/local";
  mkdir(root.c_str(), 0755);
  mkdir(local.c_str(), 0755);
  mkdir((root + "/many").c_str(), 0755);
  const long long size = 1LL << 30;
  {
    if (!FtpBenchWriteFile(root + "/big.bin", size)) return 1;
    for (int i = 0; i < 10000; ++i) close(open((root + "/many/entry " + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  VsftpdPeer server(base, root);
  if (!server.port) {
    std::fprintf(stderr, "vsftpd did not start\n");
    return 1;
  }
  std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/";
  double dOurs = 1e9, dCurl = 1e9, uOurs = 1e9, uCurl = 1e9, lOurs = 1e9, lCurl = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    double s = Ours(server.port, local + "/ours.bin", "big.bin", "", [](TCustomFtpCli& f) { f.ReceiveAsync(); });
    if (s < 0 || FileSize(local + "/ours.bin") != size) return 1;
    dOurs = std::min(dOurs, s);
    s = Curl("--ftp-pasv -o " + local + "/curl.bin " + url + "big.bin");
    if (s < 0 || FileSize(local + "/curl.bin") != size) return 1;
    dCurl = std::min(dCurl, s);
    unlink((local + "/curl.bin").c_str());
    s = Ours(server.port, local + "/ours.bin", "up_ours.bin", "", [](TCustomFtpCli& f) { f.TransmitAsync(); });
    if (s < 0 || FileSize(root + "/up_ours.bin") != size) return 1;
    uOurs = std::min(uOurs, s);
    unlink((root + "/up_ours.bin").c_str());
    s = Curl("--ftp-pasv -T " + local + "/ours.bin " + url + "up_curl.bin");
    if (s < 0 || FileSize(root + "/up_curl.bin") != size) return 1;
    uCurl = std::min(uCurl, s);
    unlink((root + "/up_curl.bin").c_str());
    s = Ours(server.port, local + "/list.txt", "", "many", [](TCustomFtpCli& f) { f.DirectoryAsync(); });
    if (s < 0) return 1;
    lOurs = std::min(lOurs, s);
    s = Curl("--ftp-pasv -o " + local + "/list_curl.txt " + url + "many/");
    if (s < 0) return 1;
    lCurl = std::min(lCurl, s);
  }
  std::system(("rm -rf " + base).c_str());
  auto mb = [&](double s) { return size / s / 1e6; };
  std::printf("ftp 1 GiB download: ours %.0f MB/s (%.2f s), curl %.0f MB/s (%.2f s), ratio %.2f (goal >= 0.90)\n",
              mb(dOurs), dOurs, mb(dCurl), dCurl, dCurl / dOurs);
  std::printf("ftp 1 GiB upload:   ours %.0f MB/s (%.2f s), curl %.0f MB/s (%.2f s), ratio %.2f (goal >= 0.90)\n",
              mb(uOurs), uOurs, mb(uCurl), uCurl, uCurl / uOurs);
  std::printf("ftp LIST of 10,000 entries: ours %.3f s, curl %.3f s, ratio %.2f (goal >= 1.00)\n", lOurs, lCurl,
              lCurl / lOurs);
  return 0;
}
