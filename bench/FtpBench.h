// Helpers of the FTP benchmarks: a big test file, file sizes, and timed runs of our client or of curl.
#pragma once

#include "bench/ReferenceRun.h"
#include "netclients/FtpCli.h"

#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

inline long long FtpBenchFileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Sets a client up for passive binary transfers against the local server, logging in anonymously.
inline void FtpBenchSetUp(TCustomFtpCli& ftp, int port, const std::string& local, const std::string& remote,
                          const std::string& dir = "") {
  ftp.HostName = "127.0.0.1";
  ftp.Port = IntToStr(port);
  ftp.UserName = "anonymous";
  ftp.PassWord = "bench";
  ftp.SetPassive(true);
  ftp.SetBinary(true);
  ftp.HostDirName = dir;
  ftp.HostFileName = remote;
  ftp.SetLocalFileName(local);
}

// Runs one request of a set-up client (start(ftp)) and times it to its end; -1 on failure.
template <class Client, class Start>
double FtpBenchTimeRequest(Client& ftp, Start start) {
  bool done = false;
  WORD err = 0;
  ftp.OnRequestDone = [&](TObject*, TFtpRequest, WORD e) {
    done = true;
    err = e;
  };
  auto t0 = std::chrono::steady_clock::now();
  start(ftp);
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < 600000) WaitForMessages(100);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!done || err) {
    std::fprintf(stderr, "our client failed: %d %s\n", err, ftp.ErrorMessage().c_str());
    return -1;
  }
  return s;
}

// curl with the given arguments, timed with its processor time; failed when curl did. Out, when
// given, receives what curl wrote to its standard output (its -w report).
inline TRunCost FtpBenchCurl(const std::string& args, std::string* Out = nullptr) {
  return RunCommand("curl -s " + args, Out);
}
