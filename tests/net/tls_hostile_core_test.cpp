// The TLS socket layer against hostile peers: stalls, lies, floods, truncation, resets, and a
// socket closed, aborted or released from inside each of its TLS events.
#include "TlsTestUtil.h"

#include <QTimer>

#include <dlfcn.h>
#include <sys/socket.h>

using namespace tlstest;

namespace {

class TlsHostile : public TlsClientTest {};

}  // namespace

// A server that reads the hello and then says nothing: Close, Abort and destroying the socket
// each end the connection at once, and the peer sees it go.
TEST_F(TlsHostile, ServerThatStallsAfterTheHelloIsLeftAtOnce) {
  int before = OpenDescriptors();
  for (const char* how : {"close", "abort", "destroy"}) {
    SCOPED_TRACE(how);
    std::unique_ptr<Proc> peer;
    int port = StartHostileServer(peer, "stall");
    ASSERT_NE(port, 0) << peer->Output();
    TlsTrace t;
    auto c = std::make_unique<TSslWSocket>(nullptr);
    t.Attach(*c);
    c->SetSslContext(&cli);
    ConnectTls(*c, port);
    ASSERT_FALSE(peer->WaitFor("(HELLO) \\d+").empty()) << peer->Output();
    EXPECT_EQ(c->SslState(), sslHandshakeStarted);
    std::string h = how;
    if (h == "close") c->Close();
    if (h == "abort") c->Abort();
    if (h == "destroy") c.reset();
    if (c) {
      EXPECT_EQ(c->State(), wsClosed);
      EXPECT_EQ(c->SslState(), sslNone);
    }
    EXPECT_FALSE(peer->WaitFor("(GONE)").empty()) << peer->Output();
    c.reset();
    peer->WaitFinished();
  }
  EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() == before; }, 5000)) << OpenDescriptors() << " vs " << before;
}

// Servers that answer the hello with something else and keep the connection open: the client
// finds the fault in what it read, reports the failed handshake and closes; nothing waits for
// the peer to hang up.
TEST_F(TlsHostile, ServerAnswersThatAreNotTlsEndTheHandshake) {
  for (const char* scenario : {"http", "bigmsg", "bigrecord"}) {
    SCOPED_TRACE(scenario);
    AgainstServer a(cli, scenario);
    auto& [peer, port, t, c] = a;
    ASSERT_NE(port, 0) << peer->Output();
    ConnectTls(c, port);
    ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; })) << peer->Output();
    EXPECT_EQ(t.handshakes, 1);
    EXPECT_EQ(t.handshakeErr, 1);
    EXPECT_EQ(t.closedErr, 10053);
    EXPECT_EQ(c.State(), wsClosed);
    EXPECT_FALSE(peer->WaitFor("(GONE)").empty()) << peer->Output();
  }
}

// TLS begun from the line handler after a plain reply (STARTTLS): a line, or the start of one, that
// came in clear behind that reply is dropped, not handed out as if it had come over TLS; the
// handler gets the reply it started TLS from, then only what the server sends over TLS.
TEST_F(TlsHostile, PlainBytesBehindTheReplyThatStartsTlsAreDropped) {
  for (const char* scenario : {"injectline", "injectpart"}) {
    SCOPED_TRACE(scenario);
    AgainstServer a(cli, scenario);
    auto& [peer, port, t, c] = a;
    ASSERT_NE(port, 0) << peer->Output();
    std::vector<std::string> lines;
    c.SetLineMode(true);
    c.OnDataAvailable = [&](TObject*, WORD) {
      if (lines.empty()) {
        // TLS starts before the handler takes its line: the line is still its own.
        c.SetSslEnable(true);
        c.SetSslMode(sslModeClient);
        c.StartSslHandshake();
      }
      AnsiString line = c.ReceiveStr();
      if (!line.IsEmpty()) lines.push_back(line.str());
    };
    c.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) {
      t.handshakeErr = e;
      if (e == 0) c.SendLine("EHLO client");
    };
    c.SetAddr("127.0.0.1");
    c.SetPort(IntToStr(port));
    c.Connect();
    ASSERT_TRUE(PumpUntil([&] { return lines.size() >= 2 || t.closedErr >= 0; })) << peer->Output();
    EXPECT_EQ(t.handshakeErr, 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"220 go ahead\r\n", "250 real answer\r\n"}));
    EXPECT_FALSE(peer->WaitFor("GOT (.*)").empty()) << peer->Output();
    c.Close();
  }
}

// A server that sends data and then ends the stream without its close-notify, or breaks it with
// a record no peer may send: every byte sent before is delivered, also to an application that
// begins reading only then and reads in small pieces, and the end is reported as an error, not
// as a clean close.
TEST_F(TlsHostile, StreamCutOrBrokenAfterDataDeliversTheDataAndReportsTheFault) {
  for (const char* scenario : {"truncate12", "truncate13", "badrecord13"}) {
    SCOPED_TRACE(scenario);
    AgainstServer a(cli, scenario);
    auto& [peer, port, t, c] = a;
    ASSERT_NE(port, 0) << peer->Output();
    bool reading = false;
    auto read = [&] {
      char buf[1000];
      int n = c.Receive(buf, sizeof buf);
      if (n > 0) t.data.append(buf, static_cast<size_t>(n));
      return n;
    };
    c.OnDataAvailable = [&](TObject*, WORD) {
      if (reading) read();
    };
    ConnectTls(c, port);
    ASSERT_FALSE(peer->WaitFor("(CUT)").empty()) << peer->Output();
    reading = true;
    while (t.closedErr < 0 && read() > 0) {
    }
    ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; })) << peer->Output();
    EXPECT_EQ(t.handshakeErr, 0);
    ASSERT_EQ(t.data.size(), 2000000u);
    for (size_t i = 0; i < t.data.size(); ++i)
      ASSERT_EQ(static_cast<unsigned char>(t.data[i]), (i % 251 * 7 + 3) % 251) << "at " << i;
    EXPECT_EQ(t.closedErr, 10053);
  }
}

// A server that sends without pause: the message loop keeps running (a 10 ms timer goes on
// ticking) and every byte arrives.
TEST_F(TlsHostile, FloodOfApplicationDataLeavesTheMessageLoopRunning) {
  AgainstServer a(cli, "flood");
  auto& [peer, port, t, c] = a;
  ASSERT_NE(port, 0) << peer->Output();
  QElapsedTimer clock;
  clock.start();
  long long lastTick = -1, longestGap = 0;
  int ticks = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    long long now = clock.elapsed();
    if (lastTick >= 0 && !t.data.empty() && t.closedErr < 0) longestGap = std::max(longestGap, now - lastTick);
    lastTick = now;
    if (!t.data.empty() && t.closedErr < 0) ++ticks;
  });
  timer.start();
  size_t bytes = 0;
  c.OnDataAvailable = [&](TObject*, WORD) {
    char buf[65536];
    int n;
    while ((n = c.Receive(buf, sizeof buf)) > 0) {
      if (t.data.empty()) t.data = "x";
      bytes += static_cast<size_t>(n);
    }
  };
  ConnectTls(c, port);
  ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }, 60000)) << bytes;
  std::string sent = peer->WaitFor("SENT (\\d+)");
  ASSERT_FALSE(sent.empty()) << peer->Output();
  EXPECT_EQ(bytes, std::stoull(sent));
  EXPECT_EQ(t.closedErr, 0);
  EXPECT_GT(ticks, 5);
  EXPECT_LT(longestGap, 2000);
}

// Clients that connect and say nothing, send their hello one byte at a time, or send garbage:
// the slow one is served while the silent one waits, the garbage ends in a failed handshake,
// and the silent one goes when the server closes it.
TEST_F(TlsHostile, ServerFacesSilentSlowAndGarbageClients) {
  OwnServer server;
  int port = server.Port();
  auto idle = StartHostile("client", "idle", {QString::number(port)});
  ASSERT_FALSE(idle->WaitFor("(CONNECTED)").empty()) << idle->Output();
  auto slow = StartHostile("client", "slowhello", {QString::number(port)});
  auto garbage = StartHostile("client", "garbage", {QString::number(port)});
  ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == 3; })) << server.accepted.size();
  EXPECT_EQ(slow->WaitFor("ECHO (.*)", 30000), "ping") << slow->Output();
  int failed = 0, waiting = 0, served = 0;
  ASSERT_TRUE(PumpUntil([&] {
    failed = waiting = served = 0;
    for (auto& t : server.traces) {
      if (t->handshakeErr == 1 && t->closedErr > 0) ++failed;
      if (t->handshakes == 0 && t->closedErr < 0) ++waiting;
      if (t->handshakeErr == 0 && t->data == "ping") ++served;
    }
    return failed == 1 && waiting == 1 && served == 1;
  })) << failed << " " << waiting << " " << served;
  EXPECT_FALSE(garbage->WaitFor("(GONE)").empty()) << garbage->Output();
  for (size_t i = 0; i < server.accepted.size(); ++i)
    if (server.traces[i]->handshakes == 0) server.accepted[i]->Close();
  EXPECT_FALSE(idle->WaitFor("(GONE)").empty()) << idle->Output();
}

// Many clients in a row that connect, perhaps send a little, and reset: every accepted socket
// ends, and no descriptor is left behind.
TEST_F(TlsHostile, ConnectionsResetInARowLeaveNothingBehind) {
  OwnServer server;
  int port = server.Port();
  int before = OpenDescriptors();
  const int count = 150;
  std::string hello = "\x16\x03\x01\x00\x80\x01\x00\x00\x7c\x03\x03" + RandomBytes(40, 3);
  for (int i = 0; i < count; ++i) {
    int fd = RawConnect(port);
    ASSERT_GE(fd, 0);
    // Reset once the server has accepted it and its handshake waits for the hello.
    ASSERT_TRUE(PumpUntil([&] { return server.accepted.size() == static_cast<size_t>(i + 1); }));
    if (i % 3 == 1) ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    if (i % 3 == 2) ::send(fd, hello.data(), 3, MSG_NOSIGNAL);
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
  }
  ASSERT_TRUE(PumpUntil([&] {
    if (server.accepted.size() != static_cast<size_t>(count)) return false;
    for (auto& a : server.accepted)
      if (a->State() != wsClosed) return false;
    return true;
  }, 30000)) << server.accepted.size();
  for (auto& t : server.traces) EXPECT_NE(t->closedErr, 0);
  server.accepted.clear();
  EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() <= before; }, 5000)) << OpenDescriptors() << " vs " << before;
}

namespace {

// A TLS socket that tells when it has been destroyed.
class TGoneSocket : public TSslWSocket {
public:
  explicit TGoneSocket(bool* gone) : TSslWSocket(nullptr), gone_(gone) {}
  ~TGoneSocket() override { *gone_ = true; }

private:
  bool* gone_;
};

// Wraps one of the socket's TLS events so that, after the recording handler, the action runs.
void ActInside(TSslWSocket& s, const std::string& event, const std::function<void()>& act) {
  if (event == "verify") {
    auto prev = s.OnSslVerifyPeer;
    s.OnSslVerifyPeer = [prev, act](TObject* o, int& ok, TX509Base* cert) {
      prev(o, ok, cert);
      act();
    };
  } else if (event == "handshake") {
    auto prev = s.OnSslHandshakeDone;
    s.OnSslHandshakeDone = [prev, act](TObject* o, WORD e, TX509Base* cert, bool& d) {
      prev(o, e, cert, d);
      act();
    };
  } else if (event == "data") {
    auto prev = s.OnDataAvailable;
    s.OnDataAvailable = [prev, act](TObject* o, WORD e) {
      prev(o, e);
      act();
    };
  } else if (event == "sent") {
    s.OnDataSent = [act](TObject*, WORD) { act(); };
  } else if (event == "shutdown") {
    // (The socket ends its side once it has its answer.)
    s.OnDataAvailable = [prev = s.OnDataAvailable, &s](TObject* o, WORD e) {
      prev(o, e);
      s.Shutdown(1);
    };
    auto prev = s.OnSslShutDownComplete;
    s.OnSslShutDownComplete = [prev, act](TObject* o, bool bidi, int e) {
      prev(o, bidi, e);
      act();
    };
  } else if (event == "getsession") {
    s.OnSslCliGetSession = [act](TObject*, void*&, bool&) { act(); };
  } else if (event == "sessionid") {
    s.OnSslSetSessionIDContext = [act](TObject*, AnsiString&) { act(); };
  } else if (event == "closed") {
    auto prev = s.OnSessionClosed;
    s.OnSessionClosed = [prev, act](TObject* o, WORD e) {
      prev(o, e);
      act();
    };
  }
}

}  // namespace

// Close, Abort, Release or delete called from inside each TLS event, on the client and on the
// server side: nothing is used after it is gone, the session ends once, and the other end sees it
// end. The events that come while TLS is being set up (a client offering a session, a server
// naming its session context) are among them. (The verify event runs inside OpenSSL's checks: the
// socket may be released there, not deleted.)
TEST_F(TlsHostile, CloseAbortReleaseOrDeleteFromInsideEachTlsEvent) {
  int before = OpenDescriptors();
  for (bool serverSide : {false, true}) {
    for (const char* event : {"getsession", "sessionid", "verify", "handshake", "data", "sent", "shutdown", "closed"}) {
      // The server asks for no certificate; the session events belong to one side each.
      if (serverSide && (std::string(event) == "verify" || std::string(event) == "getsession")) continue;
      if (!serverSide && std::string(event) == "sessionid") continue;
      for (const char* action : {"close", "abort", "release", "delete"}) {
        if (std::string(event) == "verify" && std::string(action) == "delete") continue;
        SCOPED_TRACE(std::string(serverSide ? "server " : "client ") + event + " " + action);
        const std::string ev = event, act = action;
        OwnServer server;
        bool gone = false;
        TlsTrace ct;
        auto* c = new TGoneSocket(&gone);
        ct.Attach(*c);
        c->SetSslContext(&cli);
        c->OnSslHandshakeDone = [prev = c->OnSslHandshakeDone, c](TObject* o, WORD e, TX509Base* cert, bool& d) {
          prev(o, e, cert, d);
          if (e == 0) c->SendStr("ping");
        };
        TSslWSocket* actor = nullptr;
        int actions = 0;
        auto doIt = [&, act] {
          if (++actions > 1) return;
          if (act == "close") actor->Close();
          if (act == "abort") actor->Abort();
          if (act != "release" && act != "delete") return;
          // A server socket that deletes itself is no longer owned by the list.
          for (auto& a : server.accepted)
            if (a.get() == actor) a.release();
          if (act == "release") actor->Release();
          else delete actor;
        };
        if (serverSide) {
          server.onAccept = [&](TSslWSocket& a, TlsTrace&) {
            actor = &a;
            ActInside(a, ev, doIt);
          };
        } else {
          actor = c;
          ActInside(*c, ev, doIt);
        }
        // The session-closed case needs the other end to hang up after the data.
        if (ev == "closed") {
          if (serverSide) {
            c->OnDataAvailable = [prev = c->OnDataAvailable, c](TObject* o, WORD e) {
              prev(o, e);
              c->Close();
            };
          } else {
            server.onAccept = [&](TSslWSocket& a, TlsTrace&) {
              a.OnDataAvailable = [prev = a.OnDataAvailable, &a](TObject* o, WORD e) {
                prev(o, e);
                a.CloseDelayed();
              };
            };
          }
        }
        ConnectTls(*c, server.Port());
        ASSERT_TRUE(PumpUntil([&] { return actions > 0; })) << ct.handshakes << " " << ct.data;
        // The client ends (or is gone), and so does the server's socket.
        ASSERT_TRUE(PumpUntil([&] {
          if (!gone && c->State() != wsClosed) return false;
          return !server.accepted.empty() &&
                 (server.accepted[0] == nullptr || server.accepted[0]->State() == wsClosed);
        })) << (gone ? "gone" : StateName(c->State()));
        PumpFor(50);
        // (A chain's next certificate is still shown to the verify event after the close.)
        if (ev != "verify") EXPECT_EQ(actions, 1);
        int closedEvents = static_cast<int>(std::count(ct.ev.begin(), ct.ev.end(), "closed " + std::to_string(ct.closedErr)));
        EXPECT_LE(closedEvents, 1);
        if (!gone) {
          if (!serverSide && act != "close" && act != "abort") EXPECT_TRUE(PumpUntil([&] { return gone; }));
          else delete c;
        }
      }
    }
  }
  EXPECT_TRUE(PumpUntil([&] { return OpenDescriptors() <= before; }, 5000)) << OpenDescriptors() << " vs " << before;
}

// A TLS 1.2 server that asks for a new handshake over and over: each one is answered and
// reported once, the certificate chain does not grow, and data goes on flowing.
TEST_F(TlsHostile, ServerAskingForRenegotiationOverAndOver) {
  std::unique_ptr<Proc> srv;
  int port = StartSServer(srv, {"-tls1_2", "-naccept", "1"});
  ASSERT_NE(port, 0) << srv->Output();
  TlsTrace t;
  TSslWSocket c(nullptr);
  t.Attach(c);
  c.SetSslContext(&cli);
  ConnectTls(c, port);
  ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; })) << srv->Output();
  ASSERT_EQ(t.handshakeErr, 0);
  // Each request goes out as soon as the server has sent the last one, answered or not.
  auto asked = [&] {
    std::string out = srv->Output();
    int n = 0;
    for (size_t p = 0; (p = out.find("SSL_do_handshake ->", p)) != std::string::npos; ++p) ++n;
    return n;
  };
  for (int i = 1; i <= 50; ++i) {
    srv->Write("r\n");
    ASSERT_TRUE(PumpUntil([&] { return asked() >= i; })) << i << srv->Output();
  }
  srv->Write("after the storm\n");
  ASSERT_TRUE(PumpUntil([&] { return t.data.find("after the storm") != std::string::npos || t.closedErr >= 0; }))
      << srv->Output();
  EXPECT_LT(t.closedErr, 0);
  // Requests that came while one was under way are answered by that one.
  EXPECT_GT(t.handshakes, 2);
  EXPECT_LE(t.handshakes, 51);
  EXPECT_EQ(t.handshakeErr, 0);
  EXPECT_LE(c.SslCertChain()->Count(), 2);
  c.SendStr("still here\n");
  EXPECT_FALSE(srv->WaitFor("(still here)").empty()) << srv->Output();
  c.Close();
}

// A TLS 1.2 server that, once the client has checked its certificate, asks for a new handshake
// and shows another one (for other.example, from the same trusted CA): its name is checked again,
// whatever form the client's acceptable hosts take, and the connection ends unless one of them
// is other.example.
TEST_F(TlsHostile, RenegotiationWithAnotherCertificateIsCheckedAgain) {
  Certs& c = Certs::Get();
  // (The server's connection is given the other certificate through OpenSSL itself.)
  void* ssl = dlopen("libssl.so.3", RTLD_NOW);
  ASSERT_NE(ssl, nullptr);
  using UseFile = int (*)(SSL*, const char*, int);
  auto useCert = reinterpret_cast<UseFile>(dlsym(ssl, "SSL_use_certificate_file"));
  auto useKey = reinterpret_cast<UseFile>(dlsym(ssl, "SSL_use_PrivateKey_file"));
  ASSERT_TRUE(useCert && useKey);
  struct Case {
    const char* hosts;
    bool accepted;
  } cases[] = {{"localhost", false},
               {"127.0.0.1", false},
               {"10.9.8.7;localhost", false},
               {"other.example;127.0.0.1", true},
               {"10.9.8.7;localhost;other.example", true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hosts);
    OwnServer srv(true);
    TlsTrace t;
    TSslWSocket cl(nullptr);
    t.Attach(cl);
    cl.SetSslContext(&cli);
    cl.SetAcceptableHostsList(k.hosts);
    ConnectTls(cl, srv.Port());
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0 && !srv.traces.empty() && srv.traces[0]->handshakes > 0; }));
    ASSERT_EQ(t.handshakeErr, 0);
    ASSERT_EQ(t.peerCN, "localhost");
    SSL* s = srv.accepted[0]->Ssl();
    f_SSL_set_options(s, f_SSL_get_options(s) | SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    ASSERT_EQ(useCert(s, c.other.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(useKey(s, c.otherKey.c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_TRUE(srv.accepted[0]->SslStartRenegotiation());
    cl.SendStr("ping");
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 1 || t.closedErr >= 0; }));
    if (k.accepted) {
      EXPECT_EQ(t.handshakeErr, 0);
      EXPECT_EQ(t.peerCN, "other.example");
      EXPECT_TRUE(PumpUntil([&] { return t.data == "ping"; }));
      EXPECT_LT(t.closedErr, 0);
    } else {
      EXPECT_EQ(t.handshakes, 1) << t.peerCN;
      EXPECT_EQ(t.closedErr, 10053);
      EXPECT_EQ(t.verifyResults.back(), k.hosts == std::string("127.0.0.1") ? X509_V_ERR_IP_ADDRESS_MISMATCH
                                                                           : X509_V_ERR_HOSTNAME_MISMATCH);
    }
    cl.Abort();
  }
  dlclose(ssl);
}

// A client that closes (or aborts) from outside, from the data or handshake event, or from the
// verify event in the middle of OpenSSL's checks, and connects again from OnSessionClosed: the
// new connection gets a TLS connection of its own and works.
TEST_F(TlsHostile, ConnectingAgainFromSessionClosedStartsAFreshTlsConnection) {
  struct Case {
    const char* where;
    bool abort;
  } cases[] = {{"outside", false}, {"data", false}, {"handshake", false}, {"verify", false}, {"verify", true}};
  for (auto& k : cases) {
    SCOPED_TRACE(std::string(k.where) + (k.abort ? " abort" : " close"));
    const std::string where = k.where;
    OwnServer server;
    TlsTrace t;
    TSslWSocket c(nullptr);
    t.Attach(c);
    c.SetSslContext(&cli);
    bool ended = false;
    int connections = 0, handshakesOk = 0;
    auto end = [&] {
      if (ended) return;
      ended = true;
      if (k.abort) c.Abort();
      else c.Close();
    };
    c.OnSessionClosed = [&](TObject*, WORD) {
      if (connections++ == 0) ConnectTls(c, server.Port());
    };
    c.OnSslVerifyPeer = [&](TObject*, int&, TX509Base*) {
      if (where == "verify") end();
    };
    c.OnSslHandshakeDone = [&](TObject*, WORD e, TX509Base*, bool&) {
      if (e != 0) return;
      ++handshakesOk;
      c.SendStr("ping");
      if (where == "handshake") end();
    };
    c.OnDataAvailable = [&](TObject*, WORD) {
      char buf[100];
      int n;
      while ((n = c.Receive(buf, sizeof buf)) > 0) t.data.append(buf, static_cast<size_t>(n));
      if (where == "data") end();
    };
    ConnectTls(c, server.Port());
    if (where == "outside") {
      ASSERT_TRUE(PumpUntil([&] { return t.data == "ping"; }));
      end();
    }
    ASSERT_TRUE(PumpUntil([&] { return connections == 1 && c.SslState() == sslEstablished && t.data.size() >= 4 &&
                                       t.data.substr(t.data.size() - 4) == "ping" && handshakesOk >= 1; }))
        << StateName(c.State()) << " " << c.SslState() << " " << t.data;
    EXPECT_EQ(server.accepted.size(), 2u);
    c.SendStr("!");
    ASSERT_TRUE(PumpUntil([&] { return t.data.back() == '!'; }));
    c.Close();
  }
}
