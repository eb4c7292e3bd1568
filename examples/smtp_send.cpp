// Sends a message with one attached file over SMTP, upgraded to TLS with STARTTLS before the login,
// with the blocking client. The message text is read from the standard input.
//
//   SMTP_PASSWORD=... smtp_send HOST PORT USER FROM TO SUBJECT ATTACHMENT [--ca CAFILE] < text
//
// The password comes from the environment so that it does not show in the process list. The
// server's certificate must chain to CAFILE (the system's trusted certificates without --ca) and
// name HOST. The client never logs in or sends the message in clear: a server that does not offer
// STARTTLS, or a handshake that fails, ends the session.
#include "netclients/SmtpProt.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the blocking calls pump this thread's messages
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string ca;
  if (args.size() == 9 && args[7] == "--ca") ca = args[8];
  const char* password = std::getenv("SMTP_PASSWORD");
  if ((args.size() != 7 && ca.empty()) || !password) {
    std::fprintf(stderr, "usage: SMTP_PASSWORD=... smtp_send HOST PORT USER FROM TO SUBJECT ATTACHMENT [--ca CAFILE] < text\n");
    return 2;
  }

  TSslContext ctx(nullptr);  // peers and their names are verified, TLS 1.2 at least
  if (!ca.empty()) ctx.SetSslCAFile(ca.c_str());

  TSslSmtpCli smtp(nullptr);
  smtp.SetSslContext(&ctx);
  smtp.SslType = smtpTlsExplicit;  // STARTTLS, then EHLO again over TLS
  smtp.Host = args[0].c_str();
  smtp.Port = args[1].c_str();
  smtp.Username = args[2].c_str();
  smtp.Password = password;
  smtp.AuthType = smtpAuthAutoSelect;  // the strongest mechanism the server offers over TLS
  smtp.Timeout = 30;
  smtp.OnDisplay = [](TObject*, const AnsiString& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

  // The envelope and the header.
  smtp.FromName = args[3].c_str();
  smtp.RcptNameAdd(args[4].c_str(), "", "");
  smtp.HdrFrom = args[3].c_str();
  smtp.HdrTo = args[4].c_str();
  smtp.HdrSubject = args[5].c_str();  // encoded by itself when it is not plain ASCII

  // The text, and the file as a Base64 part of a multipart/mixed message.
  TStringList text, files;
  for (std::string line; std::getline(std::cin, line);) text.Add(line.c_str());
  smtp.SetMailMessage(text);
  files.Add(args[6].c_str());
  try {
    smtp.SetEmailFiles(files);  // refuses a file that is not there
  } catch (Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message.c_str());
    return 1;
  }

  // Open: connect, EHLO, STARTTLS, EHLO, AUTH. Mail: MAIL FROM, RCPT TO, DATA.
  if (!smtp.OpenSync() || !smtp.MailSync()) {
    std::fprintf(stderr, "sending failed: %s\n", smtp.ErrorMessage().c_str());
    return 1;
  }
  smtp.QuitSync();
  std::printf("sent %s\n", smtp.MessageID().c_str());
  return 0;
}
