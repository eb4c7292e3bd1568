// Test helper for widget tests: answers the program's dialogs from a script.
#pragma once

#include "platform/AnsiString.h"
#include "platform/gui/Dialogs.h"

#include <deque>
#include <vector>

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
