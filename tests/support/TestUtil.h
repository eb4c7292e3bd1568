// Shared test helpers without widgets: temporary folders, file contents and free loopback ports.
#pragma once

#include "platform/AnsiString.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  // Every name in the folder, hidden ones too, sorted.
  std::vector<std::string> entries() const;

private:
  std::string path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
// Reads a whole file into a string ("" when it cannot be read).
std::string ReadFileText(const std::string& path);

// What a child process made: body runs in a fork of the test and its result comes back through a
// pipe, so that what it changes (the environment, the user, caches) stays its own. Ok when the
// child ended with 0; a body may end it itself with another code on a failure.
struct TChildText {
  bool ok = false;
  std::string text;
};
TChildText TextFromChild(const std::function<std::string()>& body);
