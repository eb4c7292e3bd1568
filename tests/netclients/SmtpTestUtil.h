// The SMTP test server (smtp_peer.py over aiosmtpd) and what it reports: messages, logins and commands.
#pragma once

#include "../net/NetTestUtil.h"
#include "PeerProcess.h"
#include "TestUtil.h"
#include "netclients/SmtpProt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

struct SmtpPeerDir {
  TempDir dir;  // where the peer saves the messages it receives
};

class SmtpPeer : private SmtpPeerDir, public PeerProcess {
public:
  explicit SmtpPeer(const QStringList& extra = {})
      : PeerProcess("/usr/bin/python3", QStringList{VV_TEST_FILE_DIR "/smtp_peer.py", "--outdir",
                                                    QString::fromStdString(dir.path())} + extra) {
    port = PortAfter("READY");
  }
  // Reads the peer's lines until one starts with prefix; its rest ("" when none came in ms).
  std::string Next(const std::string& prefix, int ms = 20000) {
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i].rfind(prefix, 0) == 0) {
        std::string l = seen[i];
        seen.erase(seen.begin() + static_cast<long>(i));
        return l.substr(prefix.size());
      }
    while (true) {
      std::string l = Line(ms);
      if (l.empty()) return "";
      if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
      seen.push_back(l);
    }
  }
  QJsonObject Message(int ms = 20000) {
    std::string j = Next("MSG ", ms);
    return QJsonDocument::fromJson(QByteArray::fromStdString(j)).object();
  }
  // Every line read so far that starts with prefix (after reading what is pending).
  std::vector<std::string> All(const std::string& prefix) {
    while (Process().waitForReadyRead(200) || Process().canReadLine())
      while (Process().canReadLine()) seen.push_back(Process().readLine().trimmed().toStdString());
    std::vector<std::string> r;
    for (auto& l : seen)
      if (l.rfind(prefix, 0) == 0) r.push_back(l);
    return r;
  }
  using SmtpPeerDir::dir;
  int port = 0;
  std::vector<std::string> seen;
};

inline std::string Str(const QJsonValue& v) { return v.toString().toStdString(); }

// A client pointed at the test server, with what it displays and the requests that ended.
struct SmtpTestClient {
  explicit SmtpTestClient(int port, const char* host = "127.0.0.1") : c(nullptr) {
    c.Host = host;
    c.Port = IntToStr(port);
    c.SignOn = "client.test";
    c.Timeout = 20;
    c.QuitTimeout = 20;
    c.OnDisplay = [this](TObject*, const AnsiString& m) { display += m.str() + "\n"; };
    c.OnRequestDone = [this](TObject*, TSmtpRequest rq, WORD e) { done.push_back({rq, e}); };
  }
  // A plain message with the given body from sender@x.test to the given recipients.
  void PlainMessage(std::initializer_list<const char*> body, std::initializer_list<const char*> rcpt) {
    c.SetContentType(smtpPlainText);
    c.FromName = "sender@x.test";
    c.HdrFrom = "sender@x.test";
    c.HdrTo = "rcpt@x.test";
    TStringList b, r;
    for (auto x : body) b.Add(x);
    for (auto x : rcpt) r.Add(x);
    c.SetPlainText(b);
    c.SetRcptName(r);
  }
  THtmlSmtpCli c;
  std::string display;
  std::vector<std::pair<TSmtpRequest, WORD>> done;
};

// The one request that ran ended at once with the exception "handler failed" that one of the
// application's handlers let out where no caller could catch it, and the connection was dropped.
inline void ExpectEndedByTheHandlersException(SmtpTestClient& k, TSmtpRequest Rq) {
  EXPECT_EQ(k.c.ErrorMessage().str(), "500 Internal client error: \"handler failed\"");
  EXPECT_EQ(k.c.StatusCode(), 500);
  EXPECT_EQ(k.c.RequestResult(), 500);
  EXPECT_EQ(k.c.State(), smtpReady);
  EXPECT_FALSE(k.c.Connected());
  ProcessMessages();
  ASSERT_EQ(k.done.size(), 1u);
  EXPECT_EQ(k.done[0], (std::pair<TSmtpRequest, WORD>{Rq, 500}));
}
