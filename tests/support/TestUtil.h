// Shared test helpers without widgets: temporary folders, file contents and free loopback ports.
#pragma once

#include "platform/AnsiString.h"

#include <deque>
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
