// Without an application object no message, timer or socket notification can ever be delivered:
// sockets, look-ups and the blocking clients fail at once with a clear error instead of waiting for
// their time-out, the waits let the time pass without spinning, and nothing floods the output.
// This program has its own entry, which makes no application object.
#include "netclients/FtpCli.h"
#include "netclients/SmtpProt.h"

#include "QtMessages.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr const char* kUnusable = "Network sub-system is unusable";

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(NoApplication, PumpsNeitherSpinNorPrint) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  QtMessageCount printed;
  QElapsedTimer t;
  t.start();
  int waits = 0;
  while (t.elapsed() < 300) {
    WaitForMessages(100);
    ++waits;
  }
  EXPECT_LE(waits, 4);
  EXPECT_FALSE(ProcessMessage());
  ProcessMessages();
  // The thread's loop has nothing it could wait for: it ends at once rather than spin for ever
  // (in a thread of its own, so that a loop that does not end cannot hold the test).
  auto code = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([code, ended] {
    *code = MessageLoop();
    *ended = true;
  }).detach();
  t.restart();
  while (!*ended && t.elapsed() < 5000) QThread::msleep(10);
  EXPECT_TRUE(*ended);
  EXPECT_EQ(code->load(), -1);
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

TEST(NoApplication, SocketsRefuseToStartWithTheReason) {
  QtMessageCount printed;
  TWSocket s(nullptr);
  s.SetProto("tcp");
  s.SetAddr("127.0.0.1");
  s.SetPort(IntToStr(FreeTcpPort()));
  try {
    s.Connect();
    ADD_FAILURE() << "the connect started";
  } catch (ESocketException& e) {
    EXPECT_TRUE(Has(e.what(), kUnusable)) << e.what();
    EXPECT_TRUE(Has(e.what(), "#10091")) << e.what();
  }
  EXPECT_EQ(s.State(), wsClosed);
  try {
    s.DnsLookup("localhost");
    ADD_FAILURE() << "the look-up started";
  } catch (ESocketException& e) {
    EXPECT_TRUE(Has(e.what(), kUnusable)) << e.what();
  }
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

// Both clients, by address and by name, on this thread and on one the program started itself.
TEST(NoApplication, BlockingClientsFailAtOnce) {
  QtMessageCount printed;
  const int port = FreeTcpPort();
  for (bool ownThread : {false, true})
    for (const char* host : {"127.0.0.1", "localhost"}) {
      SCOPED_TRACE(std::string(host) + (ownThread ? " on a thread of its own" : ""));
      bool ftpOk = true, smtpOk = true;
      std::string ftpError, smtpError;
      qint64 ms = 0;
      auto run = [&] {
        QElapsedTimer t;
        t.start();
        TFtpClient ftp(nullptr);
        ftp.HostName = host;
        ftp.Port = IntToStr(port);
        ftp.Timeout = 30;
        ftp.MultiThreaded = ownThread;
        ftpOk = ftp.Connect();
        ftpError = ftp.ErrorMessage().str();
        TSyncSmtpCli smtp(nullptr);
        smtp.Host = host;
        smtp.Port = IntToStr(port);
        smtp.Timeout = 30;
        smtp.MultiThreaded = ownThread;
        smtpOk = smtp.OpenSync();
        smtpError = smtp.ErrorMessage().str();
        ms = t.elapsed();
      };
      if (ownThread)
        std::thread(run).join();
      else
        run();
      EXPECT_FALSE(ftpOk);
      EXPECT_TRUE(Has(ftpError, kUnusable)) << ftpError;
      EXPECT_FALSE(smtpOk);
      EXPECT_TRUE(Has(smtpError, kUnusable)) << smtpError;
      EXPECT_LT(ms, 5000);  // not the 30 s time-out
    }
  EXPECT_EQ(printed.Seen(), 0) << printed.First();
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
