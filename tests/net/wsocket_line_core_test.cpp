// Line mode against loopback peers: lines one per event, split line ends, the length limit, echo
// and editing, switching the mode, the last partial line at close, a connection adopted in place
// of a live one, and sending lines.
#include "LineTestUtil.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// A line-mode socket of its own with a raw peer, collecting its lines (settings made before Open).
struct LineClient {
  RawPeer p;
  TProbeSocket t{nullptr};
  std::vector<std::string> got;
  LineClient() {
    t.SetLineMode(true);
    t.OnDataAvailable = [this](TObject*, WORD) { got.push_back(Str(t.ReceiveStr())); };
  }
  bool Open() {
    ConnectTo(t, p.Port());
    return p.Accept();
  }
};

class LineMode : public ::testing::Test {
protected:
  void SetUp() override {
    s.SetLineMode(true);
    s.OnDataAvailable = [this](TObject*, WORD) {
      ++events;
      lines.push_back(Str(s.ReceiveStr()));
    };
    s.OnSessionClosed = [this](TObject*, WORD) { closed = true; };
  }
  void Open() {
    ConnectTo(s, peer.Port());
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  }
  // Waits until the socket holds n bytes in its buffer (the peer's bytes have been read).
  bool HeldBecomes(int n) { return PumpUntil([&] { return s.Held() == n; }); }
  bool LinesBecome(size_t n) { return PumpUntil([&] { return lines.size() >= n; }); }

  RawPeer peer;
  TProbeSocket s{nullptr};
  std::vector<std::string> lines;
  int events = 0;
  bool closed = false;
};

TEST_F(LineMode, ALineIsDeliveredWithItsEndAndTheRestWaitsForTheClose) {
  Open();
  peer.Write("a\r\nb");
  ASSERT_TRUE(LinesBecome(1));
  ASSERT_TRUE(HeldBecomes(1));
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n"}));
  EXPECT_EQ(s.RcvdCount(), 0);  // no line is ready
  peer.Close();
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n", "b"}));
  EXPECT_EQ(events, 2);
}

TEST_F(LineMode, LineEndsSplitAcrossReceivesAreFound) {
  struct Case {
    std::string lineEnd;
    std::vector<std::string> pieces;
    std::vector<std::string> want;
  } cases[] = {
      {"\r\n", {"ab\r", "\ncd\r", "\n"}, {"ab\r\n", "cd\r\n"}},
      // New data shorter than the line end, and a false start of it before the real one.
      {"END!", {"xE", "N", "D", "!yEN", "EN", "D!"}, {"xEND!", "yENEND!"}},
      {"\n", {"one", "\n", "\ntwo\n"}, {"one\n", "\n", "two\n"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.lineEnd);
    LineClient lc;
    auto& [p, t, got] = lc;
    t.SetLineEnd(c.lineEnd);
    ASSERT_TRUE(lc.Open());
    size_t sent = 0, taken = 0;
    for (auto& piece : c.pieces) {
      p.Write(piece);
      sent += piece.size();
      // Each piece is read on its own before the next is written.
      ASSERT_TRUE(PumpUntil([&] {
        size_t inLines = 0;
        for (auto& l : got) inLines += l.size();
        taken = inLines;
        return inLines + static_cast<size_t>(t.Held()) == sent;
      }));
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(t.Held(), 0);
  }
}

TEST_F(LineMode, TheLimitEventDropsTheBytesUnlessTheHandlerKeepsThem) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "cleared");
    LineClient lc;
    auto& [p, t, got] = lc;
    std::vector<std::pair<int, bool>> limitEvents;
    t.SetLineLimit(10);
    t.OnLineLimitExceeded = [&](TObject*, int len, bool& clear) {
      limitEvents.push_back({len, clear});
      if (keep) clear = false;
    };
    ASSERT_TRUE(lc.Open());
    p.Write("0123456789A");
    ASSERT_TRUE(PumpUntil([&] { return !limitEvents.empty(); }));
    EXPECT_EQ(limitEvents, (std::vector<std::pair<int, bool>>{{11, true}}));
    EXPECT_EQ(t.Held(), keep ? 11 : 0);
    p.Write("x\r\n");
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<std::string>{keep ? "0123456789Ax\r\n" : "x\r\n"}));
  }
}

TEST(LineLimit, ALineLongerThanTheLimitComesAsLimitEventsAndItsTail) {
  // Read a byte at a time, a 1000-byte line meets a limit of 100 at every 101st byte.
  EntryGuard guard;
  auto recv = WinsockEntries().recv;
  WinsockEntries().recv = [recv](int fd, void* buf, size_t len, int flags) {
    return recv(fd, buf, std::min<size_t>(len, 1), flags);
  };
  LineClient lc;
  auto& [p, t, got] = lc;
  std::vector<int> limitEvents;
  t.SetLineLimit(100);
  t.OnLineLimitExceeded = [&](TObject*, int len, bool&) { limitEvents.push_back(len); };
  ASSERT_TRUE(lc.Open());
  p.Write(std::string(1000, 'L') + "\r\nshort\r\n");
  ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }));
  EXPECT_EQ(limitEvents, std::vector<int>(9, 101));
  EXPECT_EQ(got, (std::vector<std::string>{std::string(91, 'L') + "\r\n", "short\r\n"}));
}

TEST(LineLimit, ClosingFromTheLimitEventKeepsToItsClearData) {
  // Dropped bytes stay dropped: the close hands out a last line only when the handler kept them.
  for (bool abort : {false, true}) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(abort ? "abort" : "close") + (keep ? ", kept" : ", cleared"));
      LineClient lc;
      auto& [p, t, got] = lc;
      bool closed = false;
      t.SetLineLimit(10);
      t.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
      t.OnLineLimitExceeded = [&, keep, abort](TObject*, int, bool& clear) {
        if (keep) clear = false;
        if (abort)
          t.Abort();
        else
          t.Close();
      };
      ASSERT_TRUE(lc.Open());
      p.Write("0123456789abcdef");
      ASSERT_TRUE(PumpUntil([&] { return closed; }));
      EXPECT_EQ(got, keep ? std::vector<std::string>{"0123456789abcdef"} : std::vector<std::string>{});
    }
  }
}

// A peer that never pauses, sending empty lines, bytes without a line end, or tabs to a line
// editor (each one growing to spaces): the lines keep coming, the buffer stays within the limit and
// one read (tabs: eight times one read), and a 10 ms timer keeps ticking.
TEST(LineFlood, APeerThatNeverPausesCannotHoldTheMessageLoop) {
  struct Case {
    const char* pattern;  // what the peer sends over and over, in hex
    bool lines, edit;
  } cases[] = {{"0d0a", true, false}, {"7a", false, false}, {"09", false, true}};
  const int bound = 1000 + 8 * TWSocket::ReadPerPass;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Peer peer({"flood", "0", c.pattern, "10"});
    ASSERT_TRUE(peer.Ready());
    TProbeSocket s(nullptr);
    s.SetLineMode(true);
    s.SetLineLimit(1000);
    s.SetLineEdit(c.edit);
    long long lines = 0, bad = 0;
    int limitEvents = 0, largest = 0;
    s.OnDataAvailable = [&](TObject*, WORD) {
      ++lines;
      if (s.ReceiveStr().str() != "\r\n") ++bad;
    };
    s.OnLineLimitExceeded = [&](TObject*, int n, bool&) {
      ++limitEvents;
      largest = std::max(largest, n);
    };
    ConnectTo(s, peer.Port());
    ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
    QObject ctx;
    QTimer timer(&ctx);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    int largestBuffer = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1000) {
      WaitForMessages(20);
      largestBuffer = std::max(largestBuffer, s.BufferSize());
    }
    timer.stop();
    s.OnDataAvailable = nullptr;  // the partial line the close would hand out is not counted
    s.Close();
    // (Editing is the costliest per byte, slow under the sanitizers: only its memory is checked.)
    if (!c.edit) {
      EXPECT_GE(ticks, 10);
    }
    EXPECT_LE(largestBuffer, 2 * bound);
    if (c.lines) {
      EXPECT_GT(lines, 0);
      EXPECT_EQ(bad, 0);
    } else {
      EXPECT_GT(limitEvents, 0);
      EXPECT_LE(largest, bound);
    }
  }
}

// ReadLine after ReadLine against a peer that sends lines without pause: each call gets the next
// line whole, and lines read ahead of the calls fill no more than the limit and one read.
TEST(LineFlood, ReadLineAgainstAPeerThatNeverPausesKeepsTheBufferSmall) {
  Peer peer({"flood", "0", "6c696e650d0a", "10"});  // "line" CR LF
  ASSERT_TRUE(peer.Ready());
  TProbeSocket s(nullptr);
  ConnectTo(s, peer.Port());
  ASSERT_TRUE(PumpUntil([&] { return s.State() == wsConnected; }));
  int bad = 0, largestBuffer = 0;
  for (int i = 0; i < 3000; ++i) {
    AnsiString line;
    s.ReadLine(-10000, line);
    if (line.str() != "line\r\n") ++bad;
    largestBuffer = std::max(largestBuffer, s.BufferSize());
  }
  s.Close();
  EXPECT_EQ(bad, 0);
  EXPECT_LE(largestBuffer, 2 * (TWSocket::DefaultLineLimit + TWSocket::ReadPerPass + 1));
}

TEST_F(LineMode, ALimitOfZeroMeansTheDefaultAndAFloodStaysBounded) {
  s.SetLineLimit(0);
  int limitEvents = 0, largest = 0;
  s.OnLineLimitExceeded = [&](TObject*, int len, bool&) {
    ++limitEvents;
    largest = std::max(largest, len);
  };
  Open();
  const size_t total = 4u << 20;  // 4 MiB without a line end
  std::string chunk(64 * 1024, 'z');
  size_t written = 0;
  int maxHeld = 0;
  while (written < total) {
    peer.Write(chunk);
    written += chunk.size();
    for (int i = 0; i < 3; ++i) {
      WaitForMessages(1);
      maxHeld = std::max(maxHeld, s.Held());
    }
  }
  peer.Write("\r\nend\r\n");
  ASSERT_TRUE(PumpUntil([&] { return !lines.empty() && lines.back() == "end\r\n"; }));
  EXPECT_GT(limitEvents, 0);
  // Never much more than the limit and one read of the network.
  EXPECT_LE(largest, 65536 + 8 * 1024 * 1024);
  EXPECT_LE(s.BufferSize(), 2 * (65536 + 8 * 1024 * 1024));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines[lines.size() - 2].size(), 65536u + 8 * 1024 * 1024);
}

TEST_F(LineMode, EditingAndEchoOfTypedInput) {
  struct Case {
    bool echo;
    std::string typed;
    std::string line;
    std::string echoed;
  } cases[] = {
      {true, "ab\bc\r\n", "ac\r\n", "ab\b \bc\r\n"},
      {false, "ab\bc\r\n", "ac\r\n", ""},
      {true, "abc\tX\r\n", "abc     X\r\n", "abc     X\r\n"},
      {false, "\tY\r\n", "        Y\r\n", ""},
      // A backspace at the start of the line removes nothing and echoes nothing.
      {true, "\bq\r\n", "q\r\n", "q\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.typed);
    LineClient lc;
    auto& [p, t, got] = lc;
    t.SetLineEdit(true);
    t.SetLineEcho(c.echo);
    ASSERT_TRUE(lc.Open());
    // Typed one key at a time, as from a terminal.
    for (char ch : c.typed) {
      p.Write(std::string(1, ch));
      WaitForMessages(1);
    }
    ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, (std::vector<std::string>{c.line}));
    if (c.echo) EXPECT_EQ(p.Read(c.echoed.size()), c.echoed);
  }
  // Echo without editing sends back exactly what came, once.
  LineClient lc;
  auto& [p, t, got] = lc;
  t.SetLineEcho(true);
  ASSERT_TRUE(lc.Open());
  p.Write("he\bllo\r\npart");
  ASSERT_TRUE(PumpUntil([&] { return !got.empty(); }));
  EXPECT_EQ(got[0], "he\bllo\r\n");
  EXPECT_EQ(p.Read(12), "he\bllo\r\npart");
  EXPECT_EQ(p.Read(13, 200), "");
  // Typed ahead, so that a line and the keys after it come in one read: a backspace after the end
  // of a line edits only the next line, as it does when the keys come one by one.
  LineClient ahead;
  ahead.t.SetLineEdit(true);
  ahead.t.SetLineEcho(true);
  ASSERT_TRUE(ahead.Open());
  ahead.p.Write("abc\r\n\b\bd\r\n");
  EXPECT_EQ(ahead.p.Read(8), "abc\r\nd\r\n");  // (the lines are handed out in the pass that echoes)
  PumpUntil([&] { return ahead.got.size() >= 2; }, 1000);
  EXPECT_EQ(ahead.got, (std::vector<std::string>{"abc\r\n", "d\r\n"}));
  // Tab stops typed ahead count from the start of their own line, as when typed one by one.
  LineClient tabs;
  tabs.t.SetLineEdit(true);
  ASSERT_TRUE(tabs.Open());
  tabs.p.Write("abc\r\n\tX\r\nab\tY\r\n");
  PumpUntil([&] { return tabs.got.size() >= 3; }, 5000);
  EXPECT_EQ(tabs.got, (std::vector<std::string>{"abc\r\n", "        X\r\n", "ab      Y\r\n"}));
}

TEST_F(LineMode, SwitchingTheModeOffHandsOutWhatIsHeldRaw) {
  Open();
  peer.Write("abc");
  ASSERT_TRUE(HeldBecomes(3));
  EXPECT_TRUE(lines.empty());
  s.SetLineMode(false);  // the held bytes come through a posted message
  EXPECT_TRUE(lines.empty());
  ASSERT_TRUE(LinesBecome(1));
  EXPECT_EQ(lines, (std::vector<std::string>{"abc"}));
  // Raw mode from here on.
  peer.Write("d\r\ne");
  ASSERT_TRUE(PumpUntil([&] {
    std::string all;
    for (auto& l : lines) all += l;
    return all == "abcd\r\ne";
  }));
}

TEST_F(LineMode, AHandlerSwitchingTheModeOffMidLineGetsTheRestRaw) {
  std::string raw;
  s.OnDataAvailable = [&](TObject*, WORD) {
    if (s.LineMode()) {
      char two[2];
      ASSERT_EQ(s.Receive(two, 2), 2);
      lines.push_back(std::string(two, 2));
      s.SetLineMode(false);
      return;
    }
    char buf[256];
    int n = s.Receive(buf, sizeof buf);
    if (n > 0) raw.append(buf, static_cast<size_t>(n));
  };
  Open();
  peer.Write("l1\r\nnext\r\nrest");
  ASSERT_TRUE(PumpUntil([&] { return raw == "\r\nnext\r\nrest"; })) << raw;
  EXPECT_EQ(lines, (std::vector<std::string>{"l1"}));
  peer.Write("+more");
  ASSERT_TRUE(PumpUntil([&] { return raw == "\r\nnext\r\nrest+more"; })) << raw;
}

TEST_F(LineMode, AHandlerSwitchingTheModeOnWithoutReadingGetsTheLinesThatWait) {
  // The raw handler reads nothing: the bytes stay in the network, to come as lines.
  s.SetLineMode(false);
  s.OnDataAvailable = [&](TObject*, WORD) {
    if (!s.LineMode()) {
      s.SetLineMode(true);
      return;
    }
    lines.push_back(Str(s.ReceiveStr()));
  };
  Open();
  peer.Write("a\r\nb\r\n");
  ASSERT_TRUE(LinesBecome(2));
  EXPECT_EQ(lines, (std::vector<std::string>{"a\r\n", "b\r\n"}));
}

TEST(LineModeSwitching, AHandlerSwitchingAtRandomLosesAndRepeatsNothing) {
  // Each call takes a line, or a few bytes, and may switch the mode before or after.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    LineClient lc;
    auto& [p, t, got] = lc;
    std::string all;
    bool closed = false;
    t.OnDataAvailable = [&](TObject*, WORD) {
      const unsigned k = rng() % 4;
      if (k == 3) t.SetLineMode(!t.LineMode());
      if (k == 0 || k == 3) {
        all += Str(t.ReceiveStr());
      } else {
        char b[3];
        int n = t.Receive(b, 1 + static_cast<int>(rng() % 3));
        if (n > 0) all.append(b, static_cast<size_t>(n));
      }
      if (k == 2) t.SetLineMode(!t.LineMode());
    };
    t.OnSessionClosed = [&](TObject*, WORD) { closed = true; };
    ASSERT_TRUE(lc.Open());
    std::string data;
    for (int i = 0; i < 3000; ++i) data.push_back("ab\r\n\r\n"[rng() % 6]);
    for (size_t off = 0; off < data.size(); off += 97) {
      p.Write(data.substr(off, 97));
      WaitForMessages(1);
    }
    p.Close();
    ASSERT_TRUE(PumpUntil([&] { return closed; })) << all.size();
    EXPECT_EQ(all.size(), data.size());
    EXPECT_TRUE(all == data);
  }
}

TEST_F(LineMode, AHandlerThatLeavesItsLineGetsItAgainWithTheNextData) {
  int calls = 0;
  s.OnDataAvailable = [&](TObject*, WORD) {
    if (++calls == 1) return;  // not taken
    lines.push_back(Str(s.ReceiveStr()));
  };
  Open();
  peer.Write("one\r\n");
  ASSERT_TRUE(PumpUntil([&] { return calls == 1; }));
  PumpFor(50);
  EXPECT_EQ(calls, 1);  // no spinning on a line nobody takes
  peer.Write("two\r\n");
  ASSERT_TRUE(LinesBecome(2));
  EXPECT_EQ(lines, (std::vector<std::string>{"one\r\n", "two\r\n"}));
}

TEST_F(LineMode, AtCloseTheHeldLinesComeOneByOneThenThePartialOne) {
  // The handler closes the socket after its first line: what came with it is still delivered.
  s.OnDataAvailable = [&](TObject*, WORD) {
    lines.push_back(Str(s.ReceiveStr()));
    if (lines.size() == 1) s.Close();
  };
  Open();
  peer.Write("1\r\n2\r\n3\r\ntail");
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
  ASSERT_TRUE(PumpUntil([&] { return lines.size() >= 4; }, 2000)) << lines.size();
  EXPECT_EQ(lines, (std::vector<std::string>{"1\r\n", "2\r\n", "3\r\n", "tail"}));
}

TEST_F(LineMode, ReceiveInLineModeNeverReadsPastTheLine) {
  // A handler that reads until nothing is left gets its line and no bytes of the next ones.
  s.OnDataAvailable = [&](TObject*, WORD) {
    std::string l;
    char buf[3];
    int n;
    while ((n = s.Receive(buf, sizeof buf)) > 0) l.append(buf, static_cast<size_t>(n));
    lines.push_back(l);
  };
  Open();
  peer.Write("first line\r\nsecond\r\nthi");
  ASSERT_TRUE(LinesBecome(2));
  peer.Write("rd\r\n");
  ASSERT_TRUE(LinesBecome(3));
  EXPECT_EQ(lines, (std::vector<std::string>{"first line\r\n", "second\r\n", "third\r\n"}));
}

// A server socket that adopts a new accepted connection in place of its live one (Dup) starts the
// new connection with nothing held: the old connection's partial line is not the start of the new
// one's first line.
TEST(LineModeDup, AConnectionAdoptedInPlaceOfALiveOneStartsWithNothingHeld) {
  TWSocket server(nullptr);
  const int port = ListenOnAFreePort(server);
  TSocket accepted = INVALID_SOCKET;
  server.OnSessionAvailable = [&](TObject*, WORD) { accepted = server.Accept(); };
  TProbeSocket s(nullptr);
  std::vector<std::string> lines;
  s.SetLineMode(true);
  s.OnDataAvailable = [&](TObject*, WORD) { lines.push_back(Str(s.ReceiveStr())); };
  int clients[2];
  for (int i = 0; i < 2; ++i) {
    clients[i] = RawConnect(port);
    ASSERT_GE(clients[i], 0);
    ASSERT_TRUE(PumpUntil([&] { return accepted != INVALID_SOCKET; }));
    s.Dup(std::exchange(accepted, INVALID_SOCKET));
    ASSERT_EQ(s.State(), wsConnected);
    const std::string said = i == 0 ? "old partial" : "new line\r\n";
    ::send(clients[i], said.data(), said.size(), 0);
    if (i == 0) {
      ASSERT_TRUE(PumpUntil([&] { return s.Held() == 11; }));
    }
  }
  ASSERT_TRUE(PumpUntil([&] { return !lines.empty(); }));
  PumpFor(50);
  EXPECT_EQ(lines, (std::vector<std::string>{"new line\r\n"}));
  for (int c : clients) ::close(c);
}

TEST_F(LineMode, SendLineSendsTheLineAndItsEndOrNothing) {
  Open();
  EXPECT_EQ(s.SendLine(""), 0);
  EXPECT_EQ(s.SendLine("HELO x"), 8);
  s.SetLineEnd("\n");
  EXPECT_EQ(s.SendLine("QUIT"), 5);
  EXPECT_EQ(peer.Read(13), "HELO x\r\nQUIT\n");
  EXPECT_EQ(peer.Read(14, 200), "");
  // An empty line end sends the line alone.
  s.SetLineEnd("");
  EXPECT_EQ(s.SendLine("raw"), 3);
  EXPECT_EQ(peer.Read(3), "raw");
}

TEST(LineModeClosed, AHandlerFailingOnTheLastLineStillHearsOfTheClose) {
  // The last partial line comes with the close (the peer's, or one the first line's handler makes)
  // and its handler throws: the failure goes to OnBgException and OnSessionClosed still comes,
  // as it does for a raw socket whose handler throws on the last bytes.
  struct Case {
    const char* name;
    bool lineMode;
    bool closeFromHandler;
  } cases[] = {{"raw", false, false}, {"line, peer closes", true, false}, {"line, handler closes", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer p;
    TProbeSocket t(nullptr);
    int calls = 0, failures = 0, closedTold = 0;
    t.SetLineMode(c.lineMode);
    t.OnBgException = [&](TObject*, Exception&, bool&) { ++failures; };
    t.OnDataAvailable = [&](TObject*, WORD) {
      ++calls;
      AnsiString got = t.ReceiveStr();
      if (c.closeFromHandler && got == "l1\r\n") {
        t.Close();
        return;
      }
      throw Exception("bad line");
    };
    t.OnSessionClosed = [&](TObject*, WORD) { ++closedTold; };
    ConnectTo(t, p.Port());
    ASSERT_TRUE(p.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t.State() == wsConnected; }));
    if (c.closeFromHandler) {
      p.Write("l1\r\npart");
    } else {
      p.Write("part");
      p.Close();
    }
    ASSERT_TRUE(PumpUntil([&] { return failures == 1; }));
    EXPECT_TRUE(PumpUntil([&] { return closedTold > 0; }, 3000));
    PumpFor(50);
    EXPECT_EQ(closedTold, 1);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(t.State(), wsClosed);
  }
}

TEST(LineModeClosed, SendLineOnAClosedSocketQueuesNothing) {
  TWSocket s(nullptr);
  bool error = false;
  s.OnError = [&](TObject*) { error = true; };
  EXPECT_EQ(s.SendLine("x"), -1);
  EXPECT_TRUE(error);
  EXPECT_EQ(s.BufferedByteCount(), 0);
}

// SendLine from a socket that a handler run by the send destroys (OnSendData as the line leaves, or
// OnSessionClosed when the network refuses it after the peer's reset) returns what it queued and
// touches nothing of the socket afterwards.
TEST(LineModeSendLine, TheSocketDestroyedByAHandlerOfTheSend) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "sent");
    RawPeer p;
    auto* t = new TWSocket(nullptr);
    bool gone = false;
    auto destroy = [&] {
      if (gone) return;
      gone = true;
      delete t;
    };
    ConnectTo(*t, p.Port());
    ASSERT_TRUE(p.Accept());
    ASSERT_TRUE(PumpUntil([&] { return t->State() == wsConnected; }));
    t->SetLineEnd("\n");
    if (reset) {
      t->OnSessionClosed = [&](TObject*, WORD) { destroy(); };
      p.Reset();
      QThread::msleep(50);  // the reset is in, its notification not yet handled
    } else {
      t->OnSendData = [&](TObject*, int) { destroy(); };
    }
    EXPECT_EQ(t->SendLine("QUIT"), 5);
    EXPECT_TRUE(gone);
    if (!gone) delete t;
  }
}

// The stream of lines a socat peer sends from a file, on a port it reports.
struct LineSource {
  LineSource(size_t count, unsigned seed) : data(RandomLines(count, 200, seed)) {
    dir.write("lines.txt", data);
    socat = std::make_unique<Socat>(QStringList{"-u", "OPEN:" + QString::fromStdString(dir.file("lines.txt")),
                                                "TCP-LISTEN:0,bind=127.0.0.1,reuseaddr"});
  }
  TempDir dir;
  std::string data;
  std::unique_ptr<Socat> socat;
};

// Receives count random lines from socat in line mode and checks them.
void ExpectLinesFromSocat(size_t count, unsigned seed) {
  LineSource src(count, seed);
  ASSERT_NE(src.socat->port, 0);
  TWSocket s(nullptr);
  LineSink sink;
  sink.Attach(s);
  ConnectTo(s, src.socat->port);
  ASSERT_TRUE(PumpUntil([&] { return sink.closed; }, 120000));
  EXPECT_EQ(sink.bad, 0u);
  EXPECT_EQ(sink.lines, count);
  EXPECT_EQ(sink.Sha256(), Sha256(src.data));
}

TEST(LineStream, AMillionLinesFromSocatArriveWholeInOrder) { ExpectLinesFromSocat(1000000, 7); }

TEST(LineStream, LinesArrivingOneBytePerReadArriveWhole) {
  EntryGuard guard;
  auto recv = WinsockEntries().recv;
  WinsockEntries().recv = [recv](int fd, void* buf, size_t len, int flags) {
    return recv(fd, buf, std::min<size_t>(len, 1), flags);
  };
  ExpectLinesFromSocat(3000, 11);
}

}  // namespace
