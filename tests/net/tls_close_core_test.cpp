// Ending a TLS connection while much data is still queued: everything leaves, then the
// close-notify, then the end of the stream; a close that cannot deliver says so. Either way the
// close's time-out goes with the close.
#include "TlsTestUtil.h"

using namespace tlstest;

namespace {

class TlsClose : public TlsClientTest {};

}  // namespace

// Tens of MiB sent and at once followed by Close, Shutdown(1) or the bidirectional shutdown, by a
// client (from outside its events) and by an accepted socket (from inside its handshake event):
// the peer reads every byte, then our close-notify, then (Close, Shutdown) the end of the TCP
// stream. After Shutdown(1) our side still receives the peer's answer and then its clean end;
// after the bidirectional one, the peer's answer in plain text. The same holds for data sent and
// ended before the handshake is over: by a client from OnSessionConnected (which fires in plain
// text, before TLS begins), by an accepted socket as soon as it is taken, and by either from the
// session event that comes while TLS is being set up (OnSslCliGetSession, OnSslSetSessionIDContext).
TEST_F(TlsClose, EverythingQueuedLeavesBeforeTheCloseNotifyAndTheEndOfTheStream) {
  const std::string payload = RandomBytes(20 * 1024 * 1024, 27);
  const std::string expectEnd = "notify " + std::to_string(payload.size()) + " " + Sha256(payload);
  enum How { Close, Shutdown, BiShutdown };
  enum When { Established, Early, SettingUp };
  for (When when : {Established, Early, SettingUp})
  for (bool serverSide : {false, true}) {
    for (How how : {Close, Shutdown, BiShutdown}) {
      const bool early = when != Established;
      if (early && how == BiShutdown) continue;  // it ends an established TLS connection only
      SCOPED_TRACE(std::string(when == Early ? "before the handshake, " : when == SettingUp ? "while TLS is set up, " : "") +
                   (serverSide ? "accepted socket, " : "client, ") +
                   (how == Close ? "Close" : how == Shutdown ? "Shutdown(1)" : "SslBiShutDownAsync"));
      const QString mode = how == BiShutdown ? "sinkplain" : "sink";
      auto finish = [how](TSslWSocket& s) {
        if (how == Shutdown) s.Shutdown(1);
        else if (how == Close) s.Close();
        else s.SslBiShutDownAsync();
      };
      std::unique_ptr<Proc> peer;
      std::unique_ptr<OwnServer> server;
      TlsTrace ct;
      TSslWSocket c(nullptr);
      TSslWSocket* ours = &c;
      TlsTrace* tr = &ct;
      if (serverSide) {
        server = std::make_unique<OwnServer>();
        server->echo = false;
        server->onAccept = [&](TSslWSocket& a, TlsTrace& t) {
          ours = &a;
          tr = &t;
          if (when == SettingUp)
            a.OnSslSetSessionIDContext = [&a, &payload, finish](TObject*, AnsiString&) {
              a.Send(payload.data(), static_cast<int>(payload.size()));
              finish(a);
            };
          if (early) return;
          a.OnSslHandshakeDone = [prev = a.OnSslHandshakeDone, &a, &payload, finish](TObject* o, WORD e, TX509Base* cert,
                                                                                      bool& d) {
            prev(o, e, cert, d);
            if (e != 0) return;
            a.Send(payload.data(), static_cast<int>(payload.size()));
            finish(a);
          };
        };
        peer = StartHostile("client", mode, {QString::number(server->Port())});
        ASSERT_TRUE(PumpUntil([&] { return !server->accepted.empty(); }));
        if (when == Early) {
          ASSERT_EQ(ours->SslState(), sslHandshakeStarted);
          ours->Send(payload.data(), static_cast<int>(payload.size()));
          finish(*ours);
        }
      } else {
        int port = StartHostileServer(peer, mode);
        ASSERT_NE(port, 0);
        ct.Attach(c);
        c.SetSslContext(&cli);
        if (when == Early)
          c.OnSessionConnected = [&](TObject*, WORD e) {
            if (e != 0) return;
            c.Send(payload.data(), static_cast<int>(payload.size()));
            finish(c);
          };
        if (when == SettingUp)
          c.OnSslCliGetSession = [&](TObject*, void*&, bool&) {
            c.Send(payload.data(), static_cast<int>(payload.size()));
            finish(c);
          };
        ConnectTls(c, port);
        if (!early) {
          ASSERT_TRUE(PumpUntil([&] { return ct.handshakes > 0; }));
          ASSERT_EQ(ct.handshakeErr, 0);
          c.Send(payload.data(), static_cast<int>(payload.size()));
          finish(c);
        }
      }
      std::string end = peer->WaitFor("END (.*)", 60000);
      EXPECT_EQ(end, expectEnd);
      if (how != BiShutdown) {
        EXPECT_FALSE(peer->WaitFor("(FIN)").empty()) << peer->Output();
      }
      // The way back is still open after a shutdown: the peer's answer arrives, then its end.
      ASSERT_TRUE(PumpUntil([&] { return tr->closedErr >= 0; }, 30000)) << tr->data;
      const std::string size = std::to_string(payload.size());
      EXPECT_EQ(tr->data, how == Close ? "" : how == Shutdown ? "reply " + size : "plain " + size);
      EXPECT_EQ(tr->handshakeErr, 0);
      EXPECT_EQ(tr->closedErr, 0);
      EXPECT_EQ(std::count(tr->ev.begin(), tr->ev.end(), "closed 0"), 1);
      EXPECT_EQ(tr->shutdowns, 1);
      EXPECT_EQ(tr->shutdownBidi, how == BiShutdown);
      EXPECT_EQ(ours->State(), wsClosed);
      EXPECT_EQ(DelayedMessagesPending(), 0) << "the close's time-out outlives the close";
    }
  }
}

// A close that cannot deliver what was queued reports why, within a bounded wait: a peer that
// stops reading (the flush time-out runs out), one that resets the connection, and an abort
// while the close waits, which ends it at once.
TEST_F(TlsClose, CloseThatCannotDeliverReportsTheFault) {
  const std::string payload = RandomBytes(32 * 1024 * 1024, 28);
  struct Case {
    const char* mode;
    bool abort;
    std::vector<int> codes;
  } cases[] = {{"stopreading", false, {WSAETIMEDOUT}},
               {"resetmidway", false, {WSAECONNRESET, WSAECONNABORTED}},
               {"stopreading", true, {0}}};
  for (auto& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + (k.abort ? " abort" : ""));
    AgainstServer a(cli, k.mode);
    auto& [peer, port, t, c] = a;
    ASSERT_NE(port, 0);
    c.FlushTimeout = 2;
    ConnectTls(c, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
    c.Send(payload.data(), static_cast<int>(payload.size()));
    c.Close();
    EXPECT_LT(t.closedErr, 0) << "the close reported before anything could leave";
    EXPECT_EQ(c.State(), wsConnected);
    if (k.abort) {
      c.Abort();
      EXPECT_EQ(c.State(), wsClosed);
    }
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }, 30000));
    EXPECT_LT(waited.elapsed(), 20000);
    EXPECT_NE(std::find(k.codes.begin(), k.codes.end(), t.closedErr), k.codes.end()) << t.closedErr;
    EXPECT_EQ(std::count_if(t.ev.begin(), t.ev.end(), [](const std::string& e) { return e.rfind("closed", 0) == 0; }), 1);
    EXPECT_EQ(c.State(), wsClosed);
    EXPECT_EQ(DelayedMessagesPending(), 0);
  }
}


// A peer that ends its side (close-notify and the end of its stream) while it still reads: what
// our side has queued still leaves, all of it, and then our side closes cleanly, with its own
// close-notify.
TEST_F(TlsClose, APeerThatEndsItsSideStillGetsEverythingQueued) {
  const std::string payload = RandomBytes(20 * 1024 * 1024, 29);
  OwnServer server;
  server.echo = false;
  server.onAccept = [&](TSslWSocket& a, TlsTrace&) {
    a.OnSslHandshakeDone = [prev = a.OnSslHandshakeDone, &a](TObject* o, WORD e, TX509Base* cert, bool& d) {
      prev(o, e, cert, d);
      if (e == 0) a.Shutdown(1);
    };
  };
  TlsTrace ct;
  TSslWSocket c(nullptr);
  ct.Attach(c);
  c.SetSslContext(&cli);
  c.OnSslHandshakeDone = [prev = c.OnSslHandshakeDone, &c, &payload](TObject* o, WORD e, TX509Base* cert, bool& d) {
    prev(o, e, cert, d);
    if (e == 0) c.Send(payload.data(), static_cast<int>(payload.size()));
  };
  ConnectTls(c, server.Port());
  ASSERT_TRUE(PumpUntil([&] { return !server.traces.empty() && server.traces[0]->data.size() >= payload.size(); }, 60000))
      << (server.traces.empty() ? 0 : server.traces[0]->data.size()) << " bytes arrived";
  EXPECT_TRUE(server.traces[0]->data == payload);
  ASSERT_TRUE(PumpUntil([&] { return ct.closedErr >= 0; }, 30000));
  EXPECT_EQ(ct.closedErr, 0);
  EXPECT_EQ(ct.handshakeErr, 0);
  EXPECT_EQ(c.State(), wsClosed);
  // Our side ended with its close-notify too: the peer sees a clean end, not one cut short.
  ASSERT_TRUE(PumpUntil([&] { return server.traces[0]->closedErr >= 0; }, 30000));
  EXPECT_EQ(server.traces[0]->closedErr, 0);
}

// A peer that has sent its close-notify (and ended its stream) while it still reads, answered
// with much data and at once Close or Shutdown(1): the answer leaves whole, then our close-notify,
// and both ends see a clean end.
TEST_F(TlsClose, AnswerToAPeerThatHasEndedItsSideLeavesBeforeOurCloseNotify) {
  const std::string payload = RandomBytes(8 * 1024 * 1024, 30);
  for (bool useClose : {true, false}) {
    SCOPED_TRACE(useClose ? "Close" : "Shutdown(1)");
    OwnServer server;
    server.echo = false;
    server.onAccept = [&](TSslWSocket& a, TlsTrace&) {
      a.OnSslHandshakeDone = [prev = a.OnSslHandshakeDone, &a](TObject* o, WORD e, TX509Base* cert, bool& d) {
        prev(o, e, cert, d);
        if (e != 0) return;
        a.SendStr("BYE");
        a.Shutdown(1);
      };
    };
    TlsTrace ct;
    TSslWSocket c(nullptr);
    ct.Attach(c);
    c.SetSslContext(&cli);
    c.OnDataAvailable = [&, prev = c.OnDataAvailable](TObject* o, WORD e) {
      prev(o, e);
      if (ct.data != "BYE") return;
      ct.data += " answered";
      c.Send(payload.data(), static_cast<int>(payload.size()));
      if (useClose) c.Close();
      else c.Shutdown(1);
    };
    ConnectTls(c, server.Port());
    ASSERT_TRUE(PumpUntil([&] { return !server.traces.empty() && server.traces[0]->closedErr >= 0; }, 30000));
    EXPECT_EQ(server.traces[0]->data.size(), payload.size());
    EXPECT_TRUE(server.traces[0]->data == payload);
    EXPECT_EQ(server.traces[0]->closedErr, 0);
    ASSERT_TRUE(PumpUntil([&] { return ct.closedErr >= 0; }, 30000));
    EXPECT_EQ(ct.closedErr, 0);
    EXPECT_EQ(ct.shutdowns, 1);
  }
}

// Shutdown(1) asked for while the handshake still runs and nothing is queued (from the plain
// OnSessionConnected that precedes TLS, from the session event that comes while TLS is being set
// up, from outside the events once the handshake has begun, and from inside the handshake's
// certificate check): the handshake completes, then the close-notify
// goes, then the end of the stream, so openssl s_server sees a clean end; a handshake that fails
// instead ends the connection with its error and no shutdown is reported.
TEST_F(TlsClose, ShutdownDuringTheHandshakeWaitsForItsEnd) {
  enum Where { FromConnected, FromGetSession, FromOutside, FromVerify };
  for (bool trusted : {true, false})
  for (Where where : {FromConnected, FromGetSession, FromOutside, FromVerify}) {
    SCOPED_TRACE(std::string(trusted ? "" : "untrusted, ") +
                 (where == FromConnected    ? "OnSessionConnected"
                  : where == FromGetSession ? "OnSslCliGetSession"
                  : where == FromOutside    ? "outside"
                                            : "OnSslVerifyPeer"));
    std::unique_ptr<Proc> srv;
    int port = StartSServer(srv, {"-naccept", "1"});
    ASSERT_NE(port, 0);
    TSslContext untrusted(nullptr);
    untrusted.SetSslCAFile(Certs::Get().srv.c_str());  // a certificate that is no CA: nothing verifies
    TlsTrace t;
    TSslWSocket c(nullptr);
    t.Attach(c);
    c.SetSslContext(trusted ? &cli : &untrusted);
    bool asked = false;
    if (where == FromConnected)
      c.OnSessionConnected = [&](TObject*, WORD e) {
        if (e == 0 && !asked) c.Shutdown(1), asked = true;
      };
    if (where == FromGetSession)
      c.OnSslCliGetSession = [&](TObject*, void*&, bool&) {
        if (!asked) c.Shutdown(1), asked = true;
      };
    if (where == FromVerify)
      c.OnSslVerifyPeer = [&, prev = c.OnSslVerifyPeer](TObject* o, int& ok, TX509Base* cert) {
        prev(o, ok, cert);
        if (!asked) c.Shutdown(1), asked = true;
      };
    ConnectTls(c, port);
    if (where == FromOutside) {
      ASSERT_TRUE(PumpUntil([&] { return c.SslState() == sslHandshakeStarted || t.handshakes > 0; }));
      ASSERT_EQ(t.handshakes, 0);
      c.Shutdown(1);
      asked = true;
    }
    ASSERT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }, 30000)) << srv->Output();
    EXPECT_TRUE(asked);
    EXPECT_EQ(std::count(t.ev.begin(), t.ev.end(), "handshake " + std::to_string(trusted ? 0 : 1)), 1);
    if (trusted) {
      EXPECT_FALSE(srv->WaitFor("^(DONE)").empty()) << srv->Output();
      EXPECT_EQ(t.ev, (std::vector<std::string>{"handshake 0", "shutdown one", "closed 0"}));
    } else {
      EXPECT_EQ(t.shutdowns, 0);
      EXPECT_NE(t.closedErr, 0);
      EXPECT_EQ(std::count(t.ev.begin(), t.ev.end(), "closed " + std::to_string(t.closedErr)), 1);
    }
    EXPECT_EQ(c.State(), wsClosed);
  }
}

// Shutdown(1) waiting for a handshake the peer never answers (a server that reads the hello and
// then says nothing): the wait ends after FlushTimeout seconds with the handshake's failure and
// 10060, WaitForClose returns, and the peer sees the end of the stream. A peer that hangs up
// meanwhile ends it at once, with the handshake's failure.
TEST_F(TlsClose, ShutdownWaitingForAStalledHandshakeEnds) {
  for (bool peerHangsUp : {false, true}) {
    SCOPED_TRACE(peerHangsUp ? "the peer hangs up" : "the peer stays");
    AgainstServer a(cli, "stall");
    auto& [peer, port, t, c] = a;
    ASSERT_NE(port, 0);
    c.FlushTimeout = 2;
    ConnectTls(c, port);
    ASSERT_FALSE(peer->WaitFor("(HELLO) \\d+").empty()) << peer->Output();
    c.Shutdown(1);
    EXPECT_EQ(c.State(), wsConnected);
    QElapsedTimer waited;
    waited.start();
    if (peerHangsUp) peer->Kill();
    c.WaitForClose();
    EXPECT_LT(waited.elapsed(), 20000) << "the wait ended only when the peer gave up (after 30 s)";
    EXPECT_TRUE(PumpUntil([&] { return t.closedErr >= 0; }, 5000)) << "the close is not told";
    const int err = peerHangsUp ? WSAECONNABORTED : WSAETIMEDOUT;
    EXPECT_EQ(t.ev, (std::vector<std::string>{"handshake 1", "closed " + std::to_string(err)}));
    EXPECT_EQ(c.State(), wsClosed);
    if (!peerHangsUp) EXPECT_FALSE(peer->WaitFor("(GONE)", 5000).empty()) << peer->Output();
    EXPECT_EQ(DelayedMessagesPending(), 0);
  }
}

// Data sent after our close-notify has gone (after Shutdown(1), and while a bidirectional
// shutdown waits for the peer's) can no longer leave: Send refuses it with 10058, as a plain
// socket's sending side refuses it once shut, instead of taking it and dropping it unsaid.
TEST_F(TlsClose, SendAfterOurCloseNotifyIsRefused) {
  for (bool bidirectional : {false, true}) {
    SCOPED_TRACE(bidirectional ? "SslBiShutDownAsync" : "Shutdown(1)");
    // (The peer answers a close-notify that comes without the end of the stream only after 10 s.)
    AgainstServer a(cli, "sink");
    auto& [peer, port, t, c] = a;
    ASSERT_NE(port, 0);
    int errors = 0;
    c.OnError = [&](TObject*) { ++errors; };
    ConnectTls(c, port);
    ASSERT_TRUE(PumpUntil([&] { return t.handshakes > 0; }));
    c.SendStr("before");
    if (bidirectional) {
      c.SslBiShutDownAsync();
      ASSERT_TRUE(PumpUntil([&] { return c.SslState() == sslInShutdown; }));
    } else {
      c.Shutdown(1);
      ASSERT_TRUE(PumpUntil([&] { return t.shutdowns > 0; }));
    }
    EXPECT_EQ(c.SendStr("late"), -1);
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(c.LastError(), WSAESHUTDOWN);
    EXPECT_EQ(peer->WaitFor("END (.*)"), "notify 6 " + Sha256("before")) << peer->Output();
  }
}
