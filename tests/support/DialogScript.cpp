/*
 * The constructor installs a hook that records each dialog and answers from the queue, else
 * fallback or the request's default; destruction removes it.
 */
#include "DialogScript.h"

DialogScript::DialogScript() {
  SetDialogHook([this](const TDialogRequest& r) -> std::optional<TDialogAnswer> {
    asked.push_back(r);
    if (!answers_.empty()) {
      auto a = answers_.front();
      answers_.pop_front();
      return a;
    }
    return TDialogAnswer{fallback ? fallback : r.DefaultResult, r.Value};
  });
}

DialogScript::~DialogScript() { SetDialogHook(nullptr); }
