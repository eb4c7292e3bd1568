// Helpers of the TLS tests: certificates made with the openssl tool, and openssl/socat peers.
#pragma once

#include "NetTestUtil.h"

#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace tlstest {

inline std::string RunText(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

inline bool Run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  if (rc != 0) ADD_FAILURE() << "command failed: " << cmd;
  return rc == 0;
}

// A test CA, a server certificate it signed (CN localhost, names localhost and 127.0.0.1), a
// certificate for another host signed by the same CA, and a self-signed one. Made once per run.
struct Certs {
  TempDir dir;
  std::string ca, caKey, srv, srvKey, other, otherKey, self, selfKey, srvEncKey;
  Certs() {
    auto f = [&](const char* n) { return dir.file(n); };
    ca = f("ca.pem"); caKey = f("ca.key"); srv = f("srv.pem"); srvKey = f("srv.key");
    other = f("other.pem"); otherKey = f("other.key"); self = f("self.pem"); selfKey = f("self.key");
    srvEncKey = f("srv-enc.key");
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    Run("openssl req -x509 " + ec + " -keyout " + caKey + " -out " + ca +
        " -days 3 -subj '/CN=Test Root CA' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign");
    dir.write("srv.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1,email:admin@localhost\n");
    dir.write("other.ext", "subjectAltName=DNS:other.example\n");
    for (auto [name, cn, ext] : {std::tuple{"srv", "localhost", "srv.ext"}, std::tuple{"other", "other.example", "other.ext"}}) {
      std::string n = name;
      Run("openssl req " + ec + " -keyout " + f((n + ".key").c_str()) + " -out " + f((n + ".csr").c_str()) +
          " -subj '/CN=" + cn + "/O=Test Org'");
      Run("openssl x509 -req -in " + f((n + ".csr").c_str()) + " -CA " + ca + " -CAkey " + caKey +
          " -CAcreateserial -days 2 -out " + f((n + ".pem").c_str()) + " -extfile " + f(ext));
    }
    Run("openssl req -x509 " + ec + " -keyout " + selfKey + " -out " + self + " -days 2 -subj '/CN=localhost'");
    Run("openssl pkcs8 -topk8 -in " + srvKey + " -out " + srvEncKey + " -passout pass:s3cret -v2 aes-256-cbc");
  }
  static Certs& Get() {
    static Certs c;  // its folder goes at the end of the run
    return c;
  }
};

// A peer program whose output is read line by line; killed at the end of the test.
class Proc {
public:
  Proc(const QString& program, const QStringList& args) {
    p_.setProcessChannelMode(QProcess::MergedChannels);
    p_.start(program, args);
    p_.waitForStarted(5000);
  }
  ~Proc() { Kill(); }
  void Kill() {
    if (p_.state() != QProcess::NotRunning) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }
  // Waits for a line matching re and returns its first capture ("" after the time-out).
  std::string WaitFor(const QString& re, int ms = 15000) {
    QRegularExpression rx(re);
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      while (p_.canReadLine()) {
        QString line = QString::fromUtf8(p_.readLine());
        out_ += line.toStdString();
        auto m = rx.match(line);
        if (m.hasMatch()) return m.captured(1).toStdString();
      }
      if (!p_.waitForReadyRead(50)) WaitForMessages(1);
    }
    return std::string();
  }
  // Everything read so far plus what is waiting.
  std::string Output() {
    out_ += QString::fromUtf8(p_.readAll()).toStdString();
    return out_;
  }
  void Write(const std::string& s) { p_.write(s.data(), static_cast<qint64>(s.size())); }
  void CloseWrite() { p_.closeWriteChannel(); }
  bool WaitFinished(int ms = 15000) {
    QElapsedTimer t;
    t.start();
    while (p_.state() != QProcess::NotRunning && t.elapsed() < ms) {
      p_.waitForFinished(50);
      WaitForMessages(1);
    }
    return p_.state() == QProcess::NotRunning;
  }
  int ExitCode() const { return p_.exitCode(); }
  QProcess& Process() { return p_; }

private:
  QProcess p_;
  std::string out_;
};

// openssl s_server on a port the system chooses; returns the port (0 when it did not start).
inline int StartSServer(std::unique_ptr<Proc>& p, const QStringList& extra) {
  Certs& c = Certs::Get();
  p = std::make_unique<Proc>("openssl", QStringList{"s_server", "-accept", "127.0.0.1:0", "-cert",
                                                    QString::fromStdString(c.srv), "-key",
                                                    QString::fromStdString(c.srvKey)} + extra);
  std::string port = p->WaitFor("ACCEPT .*:(\\d+)");
  return port.empty() ? 0 : std::atoi(port.c_str());
}

// socat echoing every byte back over TLS; returns the port (0 when it did not start).
inline int StartSocatEcho(std::unique_ptr<Proc>& p, const std::string& cert, const std::string& key,
                          const QString& extra = "") {
  p = std::make_unique<Proc>("socat", QStringList{"-d", "-d", "-b", "65536",
                                                  "OPENSSL-LISTEN:0,bind=127.0.0.1,reuseaddr,fork,verify=0,cert=" +
                                                      QString::fromStdString(cert) + ",key=" +
                                                      QString::fromStdString(key) + extra,
                                                  "PIPE"});
  std::string port = p->WaitFor("listening on .*:(\\d+)");
  return port.empty() ? 0 : std::atoi(port.c_str());
}

// A peer of tls_hostile_peer.py; killed at the end of the test.
inline std::unique_ptr<Proc> StartHostile(const QString& role, const QString& scenario, const QStringList& args) {
  return std::make_unique<Proc>("python3", QStringList{VV_TEST_FILE_DIR "/tls_hostile_peer.py", role, scenario} + args);
}

// A tls_hostile_peer.py server; returns its port (0 when it did not start).
inline int StartHostileServer(std::unique_ptr<Proc>& p, const QString& scenario) {
  Certs& c = Certs::Get();
  p = StartHostile("server", scenario, {QString::fromStdString(c.srv), QString::fromStdString(c.srvKey)});
  std::string port = p->WaitFor("READY (\\d+)");
  return port.empty() ? 0 : std::atoi(port.c_str());
}

// A client context that trusts the test CA (and nothing else, unless system is set).
inline void TrustTestCa(TSslContext& ctx) { ctx.SetSslCAFile(Certs::Get().ca.c_str()); }

// A test whose client contexts trust the test CA.
class TlsClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    Certs::Get();
    TrustTestCa(cli);
  }
  TSslContext cli{nullptr};
};

// Records a TLS socket's events.
struct TlsTrace {
  std::vector<std::string> ev;
  std::string data;
  int handshakes = 0, handshakeErr = -1, closedErr = -1, verifyCalls = 0;
  std::vector<int> verifyResults;
  bool shutdownBidi = false;
  int shutdowns = 0;
  std::string peerCN;
  void Attach(TSslWSocket& s) {
    s.OnSslHandshakeDone = [this](TObject*, WORD e, TX509Base* cert, bool&) {
      ++handshakes;
      handshakeErr = e;
      peerCN = cert ? cert->SubjectCName().str() : "";
      ev.push_back("handshake " + std::to_string(e));
    };
    s.OnSslVerifyPeer = [this](TObject*, int&, TX509Base* cert) {
      ++verifyCalls;
      verifyResults.push_back(cert->VerifyResult());
    };
    s.OnSessionClosed = [this](TObject*, WORD e) {
      closedErr = e;
      ev.push_back("closed " + std::to_string(e));
    };
    s.OnDataAvailable = [this, &s](TObject*, WORD) {
      char buf[16384];
      int n;
      while ((n = s.Receive(buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    };
    s.OnSslShutDownComplete = [this](TObject*, bool bidi, int) {
      ++shutdowns;
      shutdownBidi = bidi;
      ev.push_back(std::string("shutdown ") + (bidi ? "bi" : "one"));
    };
  }
};

// A client socket of ours and the hostile server it is to meet.
struct AgainstServer {
  std::unique_ptr<Proc> peer;
  int port = 0;
  TlsTrace t;
  TSslWSocket c{nullptr};
  AgainstServer(TSslContext& ctx, const QString& scenario) {
    port = StartHostileServer(peer, scenario);
    t.Attach(c);
    c.SetSslContext(&ctx);
  }
};

// Connects a TLS client socket.
inline void ConnectTls(TSslWSocket& sock, int port, const char* host = "127.0.0.1") {
  sock.SetSslEnable(true);
  sock.SetSslMode(sslModeClient);
  sock.SetAddr(host);
  sock.SetPort(IntToStr(port));
  sock.Connect();
}

// A server of our own: a listener whose accepted sockets speak TLS in server mode.
struct OwnServer {
  TSslContext ctx{nullptr};
  TWSocket listener{nullptr};
  std::vector<std::unique_ptr<TSslWSocket>> accepted;
  std::vector<std::unique_ptr<TlsTrace>> traces;
  bool echo = true;
  // Runs for each accepted socket before its handshake starts.
  std::function<void(TSslWSocket&, TlsTrace&)> onAccept;
  explicit OwnServer(bool tls12 = false) {
    Certs& c = Certs::Get();
    ctx.SetSslCertFile(c.srv.c_str());
    ctx.SetSslPrivKeyFile(c.srvKey.c_str());
    ctx.SetSslVerifyPeer(false);
    ctx.SetSslSessionCacheModes({sslSESS_CACHE_SERVER});
    ctx.SetSslDefaultSessionIDContext("tests");
    ctx.InitContext();
    if (tls12) f_SSL_CTX_set_max_proto_version(ctx.SslCtxPtr(), TLS1_2_VERSION);
    listener.SetAddr("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [this](TObject*, WORD) {
      auto a = std::make_unique<TSslWSocket>(nullptr);
      auto t = std::make_unique<TlsTrace>();
      t->Attach(*a);
      TSslWSocket* sock = a.get();
      TlsTrace* tt = t.get();
      a->OnDataAvailable = [this, sock, tt](TObject*, WORD) {
        char buf[16384];
        int n;
        while ((n = sock->Receive(buf, sizeof buf)) > 0) {
          tt->data.append(buf, static_cast<size_t>(n));
          if (echo) sock->Send(buf, n);
        }
      };
      a->SetSslContext(&ctx);
      a->SetSslEnable(true);
      a->SetSslMode(sslModeServer);
      if (onAccept) onAccept(*a, *t);
      // Listed before its TLS begins: a handler that runs then finds it (and may take it away).
      accepted.push_back(std::move(a));
      traces.push_back(std::move(t));
      sock->Dup(listener.Accept());
    };
    listener.Listen();
  }
  int Port() { return StrToInt(listener.GetXPort()); }
};

}  // namespace tlstest
