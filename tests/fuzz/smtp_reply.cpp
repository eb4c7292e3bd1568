// Fuzz target: the SMTP client's reply reader and the steps its replies drive (banner, EHLO with its
// offered logins, every login's challenges, recipients, QUIT), on any bytes a server could send.
#include "netclients/SmtpProt.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {

// Runs the client's steps without a connection: commands are shown but not sent, replies come from
// the fuzzer's bytes.
class FuzzClient : public THtmlSmtpCli {
public:
  FuzzClient() : THtmlSmtpCli(nullptr) {
    QuitTimeout = 0;
    Username = "user";
    Password = "password";
    FromName = "a@x.test";
    RcptName()->Add("b@x.test");
    RcptName()->Add("c@x.test");
    OnRcptToError = [](TObject*, int, int, TSmtpRcptToErrorAction& a) { a = srteIgnore; };
  }
  void Run(const uint8_t* data, size_t size) {
    FConnected = true;
    SetState(smtpWaitingBanner);
    static const int kinds[] = {0, 1, 2, 3, 4, 5, 6};
    size_t pos = 0;
    int step = 0;
    while (pos < size) {
      if (FState == smtpReady || FState == smtpInternalReady) {
        FConnected = true;
        try {
          switch (kinds[step++ % 7]) {
            case 0: Ehlo(); break;
            case 1: AuthType = static_cast<TSmtpAuthType>(data[pos] % 7); if (AuthType == smtpAuthCramSha1) AuthType = smtpAuthAutoSelect; Auth(); break;
            case 2: MailFrom(); break;
            case 3: RcptTo(); break;
            case 4: Vrfy(); break;
            case 5: Rset(); break;
            default: Helo(); break;
          }
        } catch (std::exception&) {
        }
      }
      size_t n = 1 + data[pos] % 64;
      if (n > size - pos) n = size - pos;
      try {
        ReceivedBytes(reinterpret_cast<const char*>(data) + pos, n);
      } catch (std::exception&) {
      }
      pos += n;
    }
    FConnected = false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    FuzzClient c;
    c.Run(data, size);
    if (c.LastResponse().Length() > 70000) __builtin_trap();
  }
  ProcessMessages();
  return 0;
}
