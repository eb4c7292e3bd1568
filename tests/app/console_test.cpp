// The comms console against socat peers on 127.0.0.1: greeting, sending lines, time-outs, the
// upward port scan, service names, large and binary answers, the peer closing, disconnecting and
// closing the window while connected.
#include "app/Unit1.h"
#include "core/TextHelpers.h"
#include "DialogScript.h"
#include "PeerProcess.h"
#include "ScratchProgram.h"

#include <QElapsedTimer>
#include <QTextCursor>
#include <QTimer>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socat server on a port the system chooses, running a shell script for its one connection.
struct Service : PeerProcess {
  Service(const TempDir& dir, const std::string& script, const std::string& listen = "TCP-LISTEN:0")
      : PeerProcess("socat", {"-d", "-d", QString::fromStdString(listen + ",bind=127.0.0.1,reuseaddr"),
                              QString::fromStdString("EXEC:/bin/sh " + Write(dir, script))}) {
    port = PortAfter("listening on");
  }
  static std::string Write(const TempDir& dir, const std::string& script) {
    static int n = 0;
    std::string name = "service" + std::to_string(++n) + ".sh";
    dir.write(name, script + "\n");
    return dir.file(name);
  }
  int port = 0;
};

// A port bound but not listening: a connect to it is refused.
struct RefusingPort {
  explicit RefusingPort(int port) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RefusingPort() { close(fd); }
  int fd;
  bool bound;
};

struct Console : ::testing::Test {
  ScratchProgram program;
  TempDir& dir = program.dir;
  std::unique_ptr<TForm1> f;
  void SetUp() override {
    f = std::make_unique<TForm1>(nullptr);
    // Generous waits for answers that do come (a wait ends as soon as data arrives); the tests of
    // silence shorten them.
    f->ConsoleWaits.GreetingMs = 10000;
    f->ConsoleWaits.ReplyMs = 10000;
    f->ConsoleWaits.FollowMs = 2000;
    f->Edit1->SetText("127.0.0.1");
  }
  void TearDown() override { f.reset(); }
  std::string Text() { return f->Memo1->Caption().str(); }
  // Clicks Connect, runs the steps one after another once the console is connected (each after the
  // one before has returned) while its handler waits, and returns when the handler does.
  void Talk(int port, std::vector<std::function<void()>> steps) {
    f->Edit2->SetText(IntToStr(port));
    Click(std::move(steps));
  }
  void Click(std::vector<std::function<void()>> steps) {
    auto queue = std::make_shared<std::vector<std::function<void()>>>(std::move(steps));
    auto next = std::make_shared<std::function<void()>>();
    auto waited = std::make_shared<QElapsedTimer>();
    waited->start();
    // The step runner knows itself only weakly, so that it is freed once the click has returned.
    *next = [this, queue, self = std::weak_ptr<std::function<void()>>(next), waited] {
      const auto next = self.lock();
      if (!next || queue->empty()) return;
      bool first = waited->isValid();
      if (first && !f->ClientSocket1->Active() && waited->elapsed() < 20000) {
        QTimer::singleShot(20, f.get(), *next);  // not connected yet
        return;
      }
      waited->invalidate();
      auto step = queue->front();
      queue->erase(queue->begin());
      step();
      QTimer::singleShot(50, f.get(), *next);
    };
    QTimer::singleShot(20, f.get(), *next);
    QElapsedTimer t;
    t.start();
    f->zGradBtn2->Click();
    EXPECT_LT(t.elapsed(), 60000);
  }
  // Types a line into Memo1 and presses Enter there.
  void Send(const AnsiString& line) {
    f->Memo1->Lines()->Add(line);
    f->Memo1->moveCursor(QTextCursor::End);
    if (MemoCaretLine(f->Memo1) >= f->Memo1->Lines()->Count()) f->Memo1->moveCursor(QTextCursor::Left);
    TKeyChar key = 13;
    f->Memo1KeyPress(f->Memo1, key);
    EXPECT_EQ(key, 0);
  }
  // Waits (pumping) until the file holds at least n bytes.
  std::string WaitForFile(const std::string& name, std::size_t n) {
    QElapsedTimer t;
    t.start();
    while (dir.read(name).size() < n && t.elapsed() < 5000) WaitForMessages(20);
    return dir.read(name);
  }
};

}  // namespace

TEST_F(Console, GreetingThenLinesSentAsTyped) {
  Service s(dir, "printf '+OK ready\\r\\n'; head -c 12 > " + dir.file("got") + "; printf '+OK 2 lines\\r\\n'; sleep 5");
  ASSERT_GT(s.port, 0);
  bool connected = false;
  std::string got;
  Talk(s.port, {[&] {
                  connected = f->zGradBtn2->Caption() == "Disconnect";
                  Send("STAT;LIST");
                  got = dir.read("got");
                },
                [&] { f->zGradBtn2->Click(); }});
  EXPECT_TRUE(connected);
  EXPECT_EQ(got, "STAT\r\nLIST\r\n");
  std::string text = Text();
  EXPECT_NE(text.find("+OK ready"), std::string::npos) << text;
  EXPECT_NE(text.find("12 bytes sent"), std::string::npos) << text;
  EXPECT_NE(text.find("+OK 2 lines"), std::string::npos) << text;
  EXPECT_NE(f->Edit3->Text().Pos("Local IP=127.0.0.1: "), 0) << f->Edit3->Text().c_str();
  EXPECT_EQ(f->zGradBtn2->Caption(), "Connect and Talk");
  EXPECT_FALSE(f->ClientSocket1->Active());
}

TEST_F(Console, SilentServiceAndLateReply) {
  Service s(dir, "sleep 5");
  ASSERT_GT(s.port, 0);
  f->ConsoleWaits.GreetingMs = 200;
  f->ConsoleWaits.ReplyMs = 200;
  Talk(s.port, {[&] { Send("HELLO"); }, [&] { f->zGradBtn2->Click(); }});
  std::string text = Text();
  EXPECT_NE(text.find("Nothing to read in 5 seconds"), std::string::npos) << text;
  EXPECT_NE(text.find("7 bytes sent"), std::string::npos) << text;
  EXPECT_NE(text.find("Not ready to read after 10 seconds"), std::string::npos) << text;
}

TEST_F(Console, SilentServiceWaitsTheRealFiveSeconds) {
  Service s(dir, "sleep 8");
  ASSERT_GT(s.port, 0);
  f->ConsoleWaits = decltype(f->ConsoleWaits){};
  QElapsedTimer t;
  t.start();
  qint64 waited = 0;
  Talk(s.port, {[&] {
    waited = t.elapsed();
    f->zGradBtn2->Click();
  }});
  EXPECT_GE(waited, 4900);
  EXPECT_NE(Text().find("Nothing to read in 5 seconds"), std::string::npos);
}

TEST_F(Console, AutoscanMovesUpPastRefusedPorts) {
  Service s(dir, "printf 'hello from the scan\\r\\n'; sleep 5");
  ASSERT_GT(s.port, 3);
  RefusingPort r1(s.port - 3), r2(s.port - 2), r3(s.port - 1);
  if (!r1.bound || !r2.bound || !r3.bound) GTEST_SKIP() << "the ports below the listener are in use";
  f->CheckBox1->SetChecked(true);
  int shownPort = 0;
  f->Edit2->SetText(IntToStr(s.port - 3));
  Click({[&] {
    shownPort = StrToIntDef(f->Edit2->Text(), 0);
    f->zGradBtn2->Click();
  }});
  EXPECT_EQ(shownPort, s.port);
  std::string text = Text();
  std::size_t refusals = 0;
  for (std::size_t p = text.find("!! "); p != std::string::npos; p = text.find("!! ", p + 1)) ++refusals;
  EXPECT_EQ(refusals, 3u) << text;
  EXPECT_NE(text.find("hello from the scan"), std::string::npos) << text;
}

TEST_F(Console, WithoutAutoscanOnlyTheFirstPortIsTried) {
  RefusingPort r(FreeTcpPort());
  ASSERT_TRUE(r.bound);
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(r.fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  f->Edit2->SetText(IntToStr(port));
  f->zGradBtn2->Click();
  EXPECT_EQ(f->Edit2->Text(), IntToStr(port));
  EXPECT_EQ(f->Memo1->Lines()->Count(), 1);
  EXPECT_EQ(f->Memo1->Lines()->Get(0).Pos("!! "), 1);
}

TEST_F(Console, ServiceNameBecomesItsPort) {
  Service s(dir, "printf '+OK pop here\\r\\n'; sleep 5", "TCP-LISTEN:110");
  if (s.port != 110) GTEST_SKIP() << "port 110 is not ours to listen on";
  f->Edit2->SetText("pop3");
  Click({[&] { f->zGradBtn2->Click(); }});
  EXPECT_EQ(f->Edit2->Text(), "110");
  EXPECT_NE(Text().find("+OK pop here"), std::string::npos);
}

TEST_F(Console, AnUnknownServiceNameSaysSo) {
  f->Edit2->SetText("no-such-service-here");
  try {
    f->BitBtn1Click(f->zGradBtn2);
    ADD_FAILURE() << "no error";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.Code, 10109);
    EXPECT_EQ(e.Message, "Unknown service name 'no-such-service-here'\r\n"
                         "Socket error: Class type not found (10109), on API 'getservbyname'");
  }
  EXPECT_EQ(f->Memo1->Lines()->Count(), 0);
}

TEST_F(Console, PortsOutsideTheRangeAreRefused) {
  for (const char* port : {"0", "65536", "99999999999"}) {
    DialogScript dlg;
    f->Edit2->SetText(port);
    if (AnsiString(port).Length() > 9) {
      EXPECT_THROW(f->BitBtn1Click(f->zGradBtn2), EConvertError);
      continue;
    }
    f->BitBtn1Click(f->zGradBtn2);
    ASSERT_EQ(dlg.asked.size(), 1u) << port;
    EXPECT_NE(dlg.asked[0].Text.Pos("between 1 and 65535"), 0);
  }
  f->Edit2->SetText("");
  EXPECT_THROW(f->BitBtn1Click(f->zGradBtn2), EConvertError);
  EXPECT_EQ(f->Memo1->Lines()->Count(), 0);
}

TEST_F(Console, LargeGreetingAndBinaryReplyArriveWhole) {
  Service s(dir, "head -c 2000000 /dev/zero | tr '\\000' x; printf '\\r\\n'; head -c 3 >/dev/null; printf 'a\\000b\\r\\n'; sleep 5");
  ASSERT_GT(s.port, 0);
  std::string afterGreeting;
  Talk(s.port, {[&] {
                  afterGreeting = Text();
                  Send("X");
                },
                [&] { f->zGradBtn2->Click(); }});
  EXPECT_NE(afterGreeting.find(std::string(2000000, 'x')), std::string::npos) << afterGreeting.size();
  EXPECT_NE(Text().find("a\xE2\x90\x80" "b"), std::string::npos);
}

// A reply longer than one read takes, with a two-byte character across the read's bound: the
// character is shown whole; before, each of its halves became a replacement character.
TEST_F(Console, ACharacterAcrossTheReadsBoundIsShownWhole) {
  Service s(dir, "head -c 3 >/dev/null; head -c 999997 /dev/zero | tr '\\000' x; printf '\\303\\251 end\\r\\n'; sleep 5");
  ASSERT_GT(s.port, 0);
  Talk(s.port, {[&] { Send("X"); }, [&] { f->zGradBtn2->Click(); }});
  const std::string text = Text();
  EXPECT_NE(text.find("x\xC3\xA9"), std::string::npos) << text.substr(text.size() - std::min<std::size_t>(text.size(), 80));
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(Console, PeerCloseIsShownAndDisconnects) {
  Service s(dir, "printf 'bye\\r\\n'");
  ASSERT_GT(s.port, 0);
  f->Edit2->SetText(IntToStr(s.port));
  f->zGradBtn2->Click();  // returns by itself once the peer has gone
  EXPECT_NE(Text().find("Connection closed by 127.0.0.1"), std::string::npos) << Text();
  EXPECT_EQ(f->zGradBtn2->Caption(), "Connect and Talk");
  EXPECT_FALSE(f->ClientSocket1->Active());
}

// A service that sends one byte every 50 ms for 20 s: the greeting is read for no longer than an
// answer is waited for, so the user can disconnect meanwhile.
TEST_F(Console, ATrickleOfDataDoesNotHoldTheWindow) {
  Service s(dir, "i=0; while [ $i -lt 400 ]; do printf x; sleep 0.05; i=$((i+1)); done");
  ASSERT_GT(s.port, 0);
  f->ConsoleWaits.ReplyMs = 1000;
  QElapsedTimer t;
  t.start();
  qint64 disconnectedAt = -1;
  Talk(s.port, {[&] {
    f->zGradBtn2->Click();
    disconnectedAt = t.elapsed();
  }});
  EXPECT_GE(disconnectedAt, 0);
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_NE(Text().find("xxxx"), std::string::npos);
}

// A service that greets and then resets the connection: what it sent is shown, and the close names
// the peer although a reset connection no longer has a peer name.
TEST_F(Console, PeerResetIsShownWithTheAddress) {
  PeerProcess peer("python3", {"-c", "import socket,struct,time\n"
                                     "l=socket.socket(); l.bind(('127.0.0.1',0)); l.listen(1)\n"
                                     "print('READY', l.getsockname()[1], flush=True)\n"
                                     "c,_=l.accept(); c.sendall(b'hi\\r\\n'); time.sleep(0.5)\n"
                                     "c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii',1,0)); c.close()\n"
                                     "time.sleep(5)\n"});
  int port = peer.PortAfter("READY");
  ASSERT_GT(port, 0);
  f->ConsoleWaits.FollowMs = 100;
  f->Edit2->SetText(IntToStr(port));
  QElapsedTimer t;
  t.start();
  f->zGradBtn2->Click();  // returns by itself once the peer has gone
  EXPECT_LT(t.elapsed(), 8000);
  EXPECT_NE(Text().find("hi"), std::string::npos) << Text();
  EXPECT_NE(Text().find("Connection closed by 127.0.0.1"), std::string::npos) << Text();
  EXPECT_FALSE(f->ClientSocket1->Active());
}

// A service that, while the user is idle, says a last line and closes (a time-out of an idle
// session): the line is shown and the console disconnects by itself. Before, the unread line kept the
// console "connected" to a service that had gone, and a click on "Disconnect" threw the line away.
TEST_F(Console, ALastLineBeforeTheServiceClosesIsShownAndDisconnects) {
  Service s(dir, "printf '+OK ready\\r\\n'; sleep 1; printf -- '-ERR idle too long\\r\\n'");
  ASSERT_GT(s.port, 0);
  f->ConsoleWaits.FollowMs = 100;
  f->Edit2->SetText(IntToStr(s.port));
  QTimer::singleShot(8000, f.get(), [this] {
    if (f->ClientSocket1->Active()) f->zGradBtn2->Click();  // the user gives up waiting
  });
  QElapsedTimer t;
  t.start();
  f->zGradBtn2->Click();  // returns by itself once the service has gone
  EXPECT_LT(t.elapsed(), 8000);
  const std::string text = Text();
  const std::size_t last = text.find("-ERR idle too long");
  EXPECT_NE(last, std::string::npos) << text;
  EXPECT_NE(text.find("Connection closed by 127.0.0.1", last == std::string::npos ? 0 : last), std::string::npos)
      << text;
  EXPECT_EQ(f->zGradBtn2->Caption(), "Connect and Talk");
}

TEST_F(Console, ClosingTheWindowWhileConnected) {
  Service s(dir, "printf 'hi\\r\\n'; sleep 10");
  ASSERT_GT(s.port, 0);
  f->Show();
  Talk(s.port, {[&] { f->Close(); }});
  EXPECT_FALSE(f->ClientSocket1->Active());
  EXPECT_TRUE(f->Closing);
}

TEST_F(Console, IpHostButtonClearsAndRecalls) {
  f->Memo1->SetCaption("kept text");
  f->Button2->Click();
  EXPECT_EQ(f->Memo1->Caption(), "");
  f->Button2->Click();
  EXPECT_EQ(f->Memo1->Caption(), "kept text");
}

// A second click on "Connect and Talk" (or Enter in the port field) while Autoscan is still trying
// ports starts no scan of its own: before, the running scan went on after the second one had ended
// and connected again by itself after the user had disconnected.
TEST_F(Console, ASecondClickWhileScanningStartsNoSecondConnection) {
  PeerProcess peer("python3", {"-c", "import socket,time,threading\n"
                                     "l=socket.socket(); l.bind(('127.0.0.1',0)); l.listen(5)\n"
                                     "print('READY', l.getsockname()[1], flush=True)\n"
                                     "while True:\n"
                                     "  c,_=l.accept(); c.sendall(b'hi\\r\\n')\n"
                                     "  threading.Thread(target=lambda c=c: (time.sleep(20), c.close())).start()\n"});
  int port = peer.PortAfter("READY");
  ASSERT_GT(port, 3);
  RefusingPort r1(port - 3), r2(port - 2), r3(port - 1);
  if (!r1.bound || !r2.bound || !r3.bound) GTEST_SKIP() << "the ports below the listener are in use";
  f->CheckBox1->SetChecked(true);
  f->Edit2->SetText(IntToStr(port - 3));
  int sessions = 0;
  std::function<void()> watch = [&] {
    if (f->ClientSocket1->Active() && f->zGradBtn2->Caption() == "Disconnect") {
      ++sessions;
      f->zGradBtn2->Click();  // the user ends the session
    }
    QTimer::singleShot(50, f.get(), watch);
  };
  QTimer::singleShot(0, f.get(), [&] { f->zGradBtn2->Click(); });  // comes in between two ports
  QTimer::singleShot(50, f.get(), watch);
  f->zGradBtn2->Click();
  watch = [] {};
  EXPECT_EQ(sessions, 1);
  std::string text = Text();
  std::size_t refusals = 0;
  for (std::size_t p = text.find("!! "); p != std::string::npos; p = text.find("!! ", p + 1)) ++refusals;
  EXPECT_EQ(refusals, 3u) << text;
  EXPECT_FALSE(f->ClientSocket1->Active());
}

// A click on "Connect and Talk" (or Enter in the port field) that comes while the window is closing
// (its close waits a moment for running tools, pumping messages) starts no connection: before, the
// console connected inside the close and held the closing window open for as long as the service
// kept the connection.
TEST_F(Console, AClickWhileTheWindowClosesConnectsNothing) {
  Service s(dir, "printf 'hi\\r\\n'; sleep 10");
  ASSERT_GT(s.port, 0);
  f->Edit2->SetText(IntToStr(s.port));
  f->Show();
  bool connected = false;
  QTimer::singleShot(0, f.get(), [this, &connected] {
    QTimer::singleShot(100, f.get(), [this, &connected] {
      ASSERT_TRUE(f->Closing);  // inside the close's wait
      QTimer::singleShot(300, f.get(), [this, &connected] {
        connected = f->ClientSocket1->Active();
        if (connected) f->zGradBtn2->Click();  // the user gives up
      });
      f->zGradBtn2->Click();
    });
    f->Close();
  });
  QElapsedTimer t;
  t.start();
  while (!f->Closing || f->isVisible()) {
    WaitForMessages(20);
    if (t.elapsed() > 20000) break;
  }
  EXPECT_FALSE(connected);
  EXPECT_EQ(Text().find("hi"), std::string::npos) << Text();
  EXPECT_FALSE(f->ClientSocket1->Active());
}
