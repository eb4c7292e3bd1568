// Fetches one file over FTP with TLS (AUTH TLS on the control connection, private data
// connections) with the blocking client.
//
//   FTP_PASSWORD=... ftps_download HOST PORT USER REMOTE LOCAL [--ca CAFILE]
//
// The password comes from the environment so that it does not show in the process list. The
// server's certificate must chain to CAFILE (the system's trusted certificates without --ca) and
// name HOST. The control dialogue is shown on the standard error, with the password masked.
#include "netclients/FtpCli.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the blocking calls pump this thread's messages
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string ca;
  if (args.size() == 7 && args[5] == "--ca") ca = args[6];
  const char* password = std::getenv("FTP_PASSWORD");
  if ((args.size() != 5 && ca.empty()) || !password) {
    std::fprintf(stderr, "usage: FTP_PASSWORD=... ftps_download HOST PORT USER REMOTE LOCAL [--ca CAFILE]\n");
    return 2;
  }

  TSslContext ctx(nullptr);  // peers and their names are verified, TLS 1.2 at least
  if (!ca.empty()) ctx.SetSslCAFile(ca.c_str());

  TSslFtpClient ftp(nullptr);
  ftp.SetSslContext(&ctx);
  ftp.SetSslType(sslTypeAuthTls);  // PBSZ 0 and PROT P follow by themselves
  ftp.HostName = args[0].c_str();
  ftp.Port = args[1].c_str();
  ftp.UserName = args[2].c_str();
  ftp.PassWord = password;
  ftp.HostFileName = args[3].c_str();
  ftp.SetLocalFileName(args[4].c_str());
  ftp.SetPassive(true);  // the data connection goes to the control connection's peer
  ftp.SetBinary(true);
  ftp.Timeout = 30;      // seconds without progress before a call gives up
  ftp.OnDisplay = [](TObject*, const AnsiString& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  // One call: connect, AUTH TLS, log in, TYPE I, PASV, RETR and QUIT.
  if (!ftp.Receive()) {
    std::fprintf(stderr, "download failed: %s\n", ftp.ErrorMessage().c_str());
    return 1;
  }
  std::printf("%lld bytes received into %s (data connection %s)\n", static_cast<long long>(ftp.TransferredBytes()),
              args[4].c_str(), ftp.DataProtected() ? "private" : "clear");
  return 0;
}
