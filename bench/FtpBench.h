// Helpers of the FTP benchmarks: a big test file, file sizes, and a request of our client or a curl
// run timed from start to end.
#pragma once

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

// Writes size bytes of a fixed pattern to path; false when it could not.
inline bool FtpBenchWriteFile(const std::string& path, long long size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  std::string block(1 << 20, '\0');
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
  bool ok = true;
  for (long long w = 0; ok && w < size; w += static_cast<long long>(block.size()))
    ok = write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  close(fd);
  return ok;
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

// curl with the given arguments, timed; -1 when it failed.
inline double FtpBenchCurl(const std::string& args) {
  auto t0 = std::chrono::steady_clock::now();
  int rc = std::system(("curl -s " + args).c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return rc == 0 ? s : -1;
}
