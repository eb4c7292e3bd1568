// The debug logger: destinations, time stamps, file mode, file failures, many threads.
#include "net/NetLogger.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <vector>

TEST(NetLoggerTest, DestinationsStampAndFileMode) {
  TempDir dir;
  TNetLogger log(nullptr);
  std::vector<std::pair<TLogOption, std::string>> events;
  log.SetOnNetLogEvent([&](TObject*, TLogOption o, const AnsiString& m) { events.push_back({o, m.str()}); });
  log.SetLogOptions({loDestEvent, loDestFile});
  log.SetLogFileName(dir.file("net.log").c_str());
  log.DoDebugLog(nullptr, loWsockInfo, "first");
  log.DoDebugLog(nullptr, loWsockErr, "second");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], std::make_pair(loWsockInfo, std::string("first")));
  log.CloseLogFile();
  EXPECT_EQ(dir.read("net.log"), "first\r\nsecond\r\n");
  struct stat st{};
  ASSERT_EQ(stat(dir.file("net.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Append keeps what is there; overwrite empties the file once, when it is opened.
  log.DoDebugLog(nullptr, loWsockInfo, "third");
  log.CloseLogFile();
  EXPECT_EQ(dir.read("net.log"), "first\r\nsecond\r\nthird\r\n");
  log.SetLogFileOption(lfoOverwrite);
  log.DoDebugLog(nullptr, loWsockInfo, "a");
  log.DoDebugLog(nullptr, loWsockInfo, "b");
  log.CloseLogFile();
  EXPECT_EQ(dir.read("net.log"), "a\r\nb\r\n");

  // A new name closes the open file; the next line goes to the new one.
  log.DoDebugLog(nullptr, loWsockInfo, "old");
  log.SetLogFileName(dir.file("other.log").c_str());
  log.DoDebugLog(nullptr, loWsockInfo, "new");
  log.CloseLogFile();
  EXPECT_EQ(dir.read("other.log"), "new\r\n");

  events.clear();
  log.SetLogOptions({loDestEvent, loAddStamp});
  log.DoDebugLog(nullptr, loWsockInfo, "stamped");
  ASSERT_EQ(events.size(), 1u);
  // "hh:nn:ss:zzz " then the message
  EXPECT_TRUE(std::regex_match(events[0].second, std::regex(R"(\d\d:\d\d:\d\d:\d\d\d stamped)"))) << events[0].second;
}

TEST(NetLoggerTest, FileFailuresAreReportedOnceAndLinesDropped) {
  TNetLogger log(nullptr);
  int lines = 0;
  log.SetOnNetLogEvent([&](TObject*, TLogOption, const AnsiString&) { ++lines; });
  log.SetLogOptions({loDestFile, loDestEvent});
  EXPECT_NO_THROW(log.DoDebugLog(nullptr, loWsockInfo, "x"));  // no file name: never throws here
  EXPECT_EQ(log.LastFileError(), "File name empty");
  EXPECT_NO_THROW(log.DoDebugLog(nullptr, loWsockInfo, "y"));
  EXPECT_EQ(lines, 2);  // the other destinations still get every line
  EXPECT_THROW(log.OpenLogFile(), ELoggerException);  // the explicit open does report
  log.SetLogFileName("/nonexistent-dir/x.log");
  EXPECT_NO_THROW(log.DoDebugLog(nullptr, loWsockInfo, "z"));
  EXPECT_NE(log.LastFileError().Pos("Cannot open log file"), 0);
}

// A handler of the log event may replace or remove itself (to log a few lines only, or to hand
// the lines on elsewhere): what it holds stays there until it returns.
namespace {
std::weak_ptr<int> gFirstHandlerState;
bool gStateKeptWhileRunning = false;
}  // namespace

TEST(NetLoggerTest, AnEventHandlerMayReplaceItself) {
  TNetLogger log(nullptr);
  log.SetLogOptions({loDestEvent});
  std::vector<std::string> got;
  auto state = std::make_shared<int>(1);
  gFirstHandlerState = state;
  log.SetOnNetLogEvent([&log, &got, state](TObject*, TLogOption, const AnsiString& m) {
    log.SetOnNetLogEvent([&got](TObject*, TLogOption, const AnsiString& m2) { got.push_back("next " + m2.str()); });
    gStateKeptWhileRunning = !gFirstHandlerState.expired();
    got.push_back("first " + m.str() + " " + std::to_string(*state));
  });
  state.reset();
  log.DoDebugLog(nullptr, loWsockInfo, "one");
  log.DoDebugLog(nullptr, loWsockInfo, "two");
  EXPECT_TRUE(gStateKeptWhileRunning);
  EXPECT_EQ(got, (std::vector<std::string>{"first one 1", "next two"}));
  EXPECT_TRUE(gFirstHandlerState.expired());  // and is freed once it has returned
  log.SetOnNetLogEvent(nullptr);
}

TEST(NetLoggerTest, EightThreadsThousandLinesEachStayIntact) {
  TempDir dir;
  TNetLogger log(nullptr);
  log.SetLogOptions({loDestFile});
  log.SetLogFileName(dir.file("mt.log").c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 1000; ++i)
        log.DoDebugLog(nullptr, loWsockInfo, AnsiString("thread ") + IntToStr(t) + " line " + IntToStr(i) + " " +
                                                 AnsiString::StringOfChar('x', 100));
    });
  for (auto& th : threads) th.join();
  log.CloseLogFile();
  std::string text = dir.read("mt.log");
  std::map<int, int> next;  // per thread, the next line number expected
  size_t pos = 0, count = 0;
  std::regex re(R"(thread (\d) line (\d+) x{100})");
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    std::smatch m;
    std::string line = text.substr(pos, end - pos);
    ASSERT_TRUE(std::regex_match(line, m, re)) << line;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    EXPECT_EQ(i, next[t]++);
    ++count;
    pos = end + 2;
  }
  EXPECT_EQ(count, 8000u);
}
