// FTP over TLS against vsftpd on loopback (explicit TLS, private data, session reuse required): a 1 GiB
// download and upload in passive binary mode, each timed beside curl --ssl-reqd doing the same in the
// same run (alternating, medians of three rounds or more, wall and processor time). Certificates are made
// for the run with the openssl tool.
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

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A CA and a server certificate for 127.0.0.1 signed by it.
bool MakeCertificates(const std::string& dir) {
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  std::FILE* ext = std::fopen((dir + "/srv.ext").c_str(), "w");
  if (!ext) return false;
  std::fputs("subjectAltName=IP:127.0.0.1,DNS:localhost\n", ext);
  std::fclose(ext);
  return Sh("openssl req -x509" + ec + "-keyout " + dir + "/ca.key -out " + dir +
            "/ca.pem -days 2 -subj '/CN=Bench CA' -addext basicConstraints=critical,CA:TRUE") &&
         Sh("openssl req" + ec + "-keyout " + dir + "/srv.key -out " + dir + "/srv.csr -subj '/CN=localhost'") &&
         Sh("openssl x509 -req -in " + dir + "/srv.csr -CA " + dir + "/ca.pem -CAkey " + dir + "/ca.key -CAcreateserial" +
            " -days 2 -out " + dir + "/srv.pem -extfile " + dir + "/srv.ext");
}

template <class Start>
bool OurRequest(int port, const std::string& ca, const std::string& local, const std::string& remote, Start start,
                long long* Bytes) {
  TSslContext ctx(nullptr);
  ctx.SetSslCAFile(ca.c_str());
  TSslFtpClient ftp(nullptr);
  ftp.SetSslContext(&ctx);
  ftp.SetSslType(sslTypeAuthTls);
  FtpBenchSetUp(ftp, port, local, remote);
  double s = FtpBenchTimeRequest(ftp, start);
  if (Bytes) *Bytes = ftp.TransferredBytes();
  if (s >= 0 && !ftp.DataProtected()) {
    std::fprintf(stderr, "our data connections were not protected\n");
    return false;
  }
  return s >= 0;
}

// One high-level request of our client, timed from its start to its end. Bytes: what the client
// counted as moved.
template <class Start>
TRunCost Ours(int port, const std::string& ca, const std::string& local, const std::string& remote, Start start,
              long long* Bytes = nullptr) {
  return RunOurs([&] { return OurRequest(port, ca, local, remote, start, Bytes); });
}

TRunCost Curl(const std::string& args, std::string* Out = nullptr) {
  return FtpBenchCurl("--ssl-reqd --ftp-pasv " + args, Out);
}
long long FileSize(const std::string& path) { return FtpBenchFileSize(path); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* mb = std::getenv("VV_FTPS_BENCH_MB");
  const long long size = (mb ? std::atoll(mb) : 1024LL) << 20;
  std::string base = BenchScratchDir("vvftpsbench", size + (64ULL << 20));
  if (base.empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string root = base + "/root";
  mkdir(root.c_str(), 0755);
  if (!MakeCertificates(base)) {
    std::fprintf(stderr, "certificates could not be made\n");
    return 1;
  }
  // The file to serve is sparse and downloads go to /dev/null, so the run needs room only for
  // the uploads (one at a time); the transfers still carry every byte through TLS.
  if (truncate((root + "/big.bin").c_str(), size) != 0) {
    int fd = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0 || ftruncate(fd, size) != 0) return 1;
    close(fd);
  }
  VsftpdPeer server(base, root,
                    "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n"
                    "require_ssl_reuse=YES\nssl_ciphers=HIGH\nrsa_cert_file=" + base + "/srv.pem\nrsa_private_key_file=" +
                        base + "/srv.key\n");
  if (!server.port) {
    std::fprintf(stderr, "vsftpd did not start\n");
    return 1;
  }
  std::string ca = base + "/ca.pem";
  std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/";
  std::string curlTls = "--cacert " + ca + " ";
  const std::string sizeText = std::to_string(size);
  std::printf("load before: %s; the server's files in %s\n", LoadAverage().c_str(), base.c_str());
  auto oursGet = [&] {
    // (A download shorter than the size the server announces is an error of our client.)
    long long bytes = 0;
    TRunCost c = Ours(server.port, ca, "/dev/null", "big.bin", [](TSslFtpClient& f) { f.ReceiveAsync(); }, &bytes);
    if (c.ok() && bytes != size) c.wall = -1;
    return c;
  };
  auto curlGet = [&] {
    std::string out;
    TRunCost c = Curl(curlTls + "-o /dev/null -w '%{size_download}' " + url + "big.bin", &out);
    if (c.ok() && out != sizeText) c.wall = -1;
    return c;
  };
  auto oursPut = [&] {
    TRunCost c = Ours(server.port, ca, root + "/big.bin", "up_ours.bin", [](TSslFtpClient& f) { f.TransmitAsync(); });
    if (c.ok() && FileSize(root + "/up_ours.bin") != size) c.wall = -1;
    unlink((root + "/up_ours.bin").c_str());
    return c;
  };
  auto curlPut = [&] {
    TRunCost c = Curl(curlTls + "-T " + root + "/big.bin " + url + "up_curl.bin");
    if (c.ok() && FileSize(root + "/up_curl.bin") != size) c.wall = -1;
    unlink((root + "/up_curl.bin").c_str());
    return c;
  };
  const char* roundsEnv = std::getenv("VV_FTPS_BENCH_ROUNDS");
  int rounds = roundsEnv ? std::max(3, std::atoi(roundsEnv)) : 3;
  TComparison down, up;
  int rc = 0;
  for (int r = 0; r < rounds; ++r) {
    if (!down.Round(r, oursGet, curlGet) || !up.Round(r, oursPut, curlPut)) {
      std::fprintf(stderr, "a transfer failed or moved a wrong byte count\n");
      rc = 1;
      break;
    }
    const TRunCost &a = down.ours.back(), &b = down.ref.back(), &c = up.ours.back(), &d = up.ref.back();
    std::printf("round %d: get ours %.2f s (CPU %.2f), curl %.2f s (CPU %.2f); put ours %.2f s (CPU %.2f), "
                "curl %.2f s (CPU %.2f); load %s\n",
                r + 1, a.wall, a.cpu, b.wall, b.cpu, c.wall, c.cpu, d.wall, d.cpu, LoadAverage().c_str());
    std::fflush(stdout);
  }
  std::system(("rm -rf " + base).c_str());
  if (rc) return rc;
  std::string what = "ftps " + std::to_string(size >> 20) + " MiB ";
  down.Print((what + "download (TLS, PROT P)").c_str(), "curl --ssl-reqd", 1.0);
  up.Print((what + "upload (TLS, PROT P)").c_str(), "curl --ssl-reqd", 1.0);
  std::printf("load after: %s\n", LoadAverage().c_str());
  return 0;
}
