// Helpers shared by the tests of the utility library.
#pragma once

#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Runs body as an ordinary user (nobody) in a child process when the tests run as root, since root
// may write any file; returns whether body returned true. dir is given to that user.
template <class F>
bool AsOrdinaryUser(const std::string& dir, F body) {
  if (geteuid() != 0) return body();
  if (chown(dir.c_str(), 65534, 65534) != 0) return false;
  pid_t child = fork();
  if (child == 0) {
    bool ok = setgid(65534) == 0 && setuid(65534) == 0 && body();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
