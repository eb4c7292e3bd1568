// FTP over TLS against vsftpd on loopback (explicit TLS, private data, session reuse required): a 1 GiB
// download and upload in passive binary mode, each timed beside curl --ssl-reqd doing the same in the
// same run (best of three, alternating). Certificates are made for the run with the openssl tool.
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

// One high-level request of our client, timed from its start to its end; -1 on failure.
template <class Start>
double Ours(int port, const std::string& ca, const std::string& local, const std::string& remote, Start start) {
  TSslContext ctx(nullptr);
  ctx.SetSslCAFile(ca.c_str());
  TSslFtpClient ftp(nullptr);
  ftp.SetSslContext(&ctx);
  ftp.SetSslType(sslTypeAuthTls);
  ftp.HostName = "127.0.0.1";
  ftp.Port = IntToStr(port);
  ftp.UserName = "anonymous";
  ftp.PassWord = "bench";
  ftp.SetPassive(true);
  ftp.SetBinary(true);
  ftp.HostFileName = remote.c_str();
  ftp.SetLocalFileName(local.c_str());
  double s = FtpBenchTimeRequest(ftp, start);
  if (s >= 0 && !ftp.DataProtected()) {
    std::fprintf(stderr, "our data connections were not protected\n");
    return -1;
  }
  return s;
}

double Curl(const std::string& args) { return FtpBenchCurl("--ssl-reqd --ftp-pasv " + args); }
long long FileSize(const std::string& path) { return FtpBenchFileSize(path); }

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  char tmpl[] = "/tmp/vvftpsbench-XXXXXX";
  std::string base = mkdtemp(tmpl);
  std::string root = base + "/root";
  mkdir(root.c_str(), 0755);
  if (!MakeCertificates(base)) {
    std::fprintf(stderr, "certificates could not be made\n");
    return 1;
  }
  const char* mb = std::getenv("VV_FTPS_BENCH_MB");
  const long long size = (mb ? std::atoll(mb) : 1024LL) << 20;
  // The file to serve is sparse and downloads go to /dev/null, so the run needs disk room only for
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
  double dOurs = 1e9, dCurl = 1e9, uOurs = 1e9, uCurl = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    // (A download shorter than the size the server announces is an error of our client.)
    double s = Ours(server.port, ca, "/dev/null", "big.bin", [](TSslFtpClient& f) { f.ReceiveAsync(); });
    if (s < 0) return 1;
    dOurs = std::min(dOurs, s);
    s = Curl(curlTls + "-o /dev/null " + url + "big.bin");
    if (s < 0) return 1;
    dCurl = std::min(dCurl, s);
    s = Ours(server.port, ca, root + "/big.bin", "up_ours.bin", [](TSslFtpClient& f) { f.TransmitAsync(); });
    if (s < 0 || FileSize(root + "/up_ours.bin") != size) return 1;
    uOurs = std::min(uOurs, s);
    unlink((root + "/up_ours.bin").c_str());
    s = Curl(curlTls + "-T " + root + "/big.bin " + url + "up_curl.bin");
    if (s < 0 || FileSize(root + "/up_curl.bin") != size) return 1;
    uCurl = std::min(uCurl, s);
    unlink((root + "/up_curl.bin").c_str());
  }
  std::system(("rm -rf " + base).c_str());
  auto rate = [&](double s) { return size / s / 1e6; };
  std::printf("ftps %lld MiB download (TLS, PROT P): ours %.0f MB/s (%.2f s), curl --ssl-reqd %.0f MB/s (%.2f s), "
              "ratio %.2f (goal >= 0.90)\n",
              size >> 20, rate(dOurs), dOurs, rate(dCurl), dCurl, dCurl / dOurs);
  std::printf("ftps %lld MiB upload (TLS, PROT P):   ours %.0f MB/s (%.2f s), curl --ssl-reqd %.0f MB/s (%.2f s), "
              "ratio %.2f (goal >= 0.90)\n",
              size >> 20, rate(uOurs), uOurs, rate(uCurl), uCurl, uCurl / uOurs);
  return 0;
}
