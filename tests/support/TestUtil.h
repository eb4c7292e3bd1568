// Shared test helpers: temporary folders, dialog answer scripts and free loopback ports.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Dialogs.h"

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

private:
  std::string path_;
};

// Answers every dialog from a script and records what was asked; restores "no hook" when destroyed.
class DialogScript {
public:
  DialogScript();
  ~DialogScript();
  void answer(int modalResult, const AnsiString& value = AnsiString()) { answers_.push_back({modalResult, value}); }
  // The dialogs shown so far, in order.
  std::vector<TDialogRequest> asked;
  // When the script runs out, this result answers (OK / Yes style default when 0).
  int fallback = 0;

private:
  std::deque<TDialogAnswer> answers_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeTcpPort();
// Reads a whole file into a string ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
