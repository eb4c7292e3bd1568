// A line-mode TLS client: connects to a server over TLS, checks its certificate and its name, sends
// each line given on the command line and prints the line the server answers to each, then closes.
//
//   tls_line_client HOST PORT [--ca CAFILE] LINE...
//
// The server's certificate must chain to CAFILE (the system's trusted certificates without --ca)
// and name HOST. Lines end with LF both ways. Exit status 0 when every line got its answer.
#include "net/WSocket.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the sockets deliver their events through this thread's loop
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string ca;
  if (args.size() >= 4 && args[2] == "--ca") {
    ca = args[3];
    args.erase(args.begin() + 2, args.begin() + 4);
  }
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: tls_line_client HOST PORT [--ca CAFILE] LINE...\n");
    return 2;
  }
  const std::vector<std::string> lines(args.begin() + 2, args.end());

  // The context holds what every connection made with it shares: trusted certificates, protocol
  // floor (TLS 1.2), peer verification (on).
  TSslContext ctx(nullptr);
  if (!ca.empty()) ctx.SetSslCAFile(ca.c_str());

  TSslWSocket sock(nullptr);
  sock.SetSslContext(&ctx);
  sock.SetSslEnable(true);
  sock.SetSslMode(sslModeClient);
  sock.SetAddr(args[0].c_str());  // also the name the certificate must carry
  sock.SetPort(args[1].c_str());
  sock.SetLineMode(true);  // OnDataAvailable gets one complete line at a time
  sock.SetLineEnd("\n");

  int status = 1;
  std::size_t answered = 0;
  sock.OnSessionConnected = [&](TObject*, WORD err) {
    if (err) std::fprintf(stderr, "cannot connect: %s\n", WSocketErrorDesc(err).c_str());
  };
  // Called for each certificate of the server's chain as it is checked; Ok is 0 for one that
  // fails. (An application could set Ok to 1 to accept such a certificate all the same.)
  sock.OnSslVerifyPeer = [&](TObject*, int& ok, TX509Base* cert) {
    if (!ok)
      std::fprintf(stderr, "certificate refused: %s: %s\n", cert->SubjectOneLine().c_str(),
                   cert->VerifyErrorMsg().c_str());
  };
  sock.OnSslHandshakeDone = [&](TObject*, WORD err, TX509Base* cert, bool&) {
    if (err) {
      std::fprintf(stderr, "TLS handshake failed\n");
      return;  // the socket closes the connection itself
    }
    std::printf("connected: %s, %s, server %s\n", sock.SslVersion().c_str(), sock.SslCipher().c_str(),
                cert->SubjectCName().c_str());
    for (const std::string& l : lines) sock.SendLine(l.c_str());
  };
  sock.OnDataAvailable = [&](TObject*, WORD) {
    AnsiString line = sock.ReceiveStr();  // the whole line with its LineEnd
    std::printf("< %s", line.c_str());
    if (++answered == lines.size()) {
      status = 0;
      sock.Close();  // sends TLS close-notify, then closes
    }
  };
  sock.OnSessionClosed = [&](TObject*, WORD err) {
    if (err) std::fprintf(stderr, "connection lost: %s\n", WSocketErrorDesc(err).c_str());
    PostQuitMessage(status);
  };
  try {
    sock.Connect();
  } catch (Exception& e) {  // a host name that does not resolve, a port that is no number
    std::fprintf(stderr, "%s\n", e.Message.c_str());
    return 1;
  }
  return MessageLoop();
}
