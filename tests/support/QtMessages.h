// QtMessageCount: counts the messages Qt prints while it lives, so a test can tell a quiet run from a flood.
#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <string>

class QtMessageCount {
public:
  QtMessageCount() {
    // The shared counter and first text are reset before the handler goes in, so each instance
    // counts only what arrives during its own life.
    Count() = 0;
    {
      std::lock_guard<std::mutex> lk(Mutex());
      FirstText().clear();
    }
    // The old handler is kept only so the destructor can put it back; messages are not passed on
    // to it meanwhile.
    previous_ = qInstallMessageHandler(&Handler);
  }
  ~QtMessageCount() { qInstallMessageHandler(previous_); }
  QtMessageCount(const QtMessageCount&) = delete;
  QtMessageCount& operator=(const QtMessageCount&) = delete;

  long long Seen() const { return Count().load(); }
  std::string First() const {
    std::lock_guard<std::mutex> lk(Mutex());
    return FirstText();
  }

private:
  static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) {
    // Post-increment means only the call that sees 0 stores its text, so First holds the earliest
    // message; the atomic counter allows messages from other threads.
    if (Count()++ == 0) {
      std::lock_guard<std::mutex> lk(Mutex());
      FirstText() = text.toStdString();
    }
  }
  static std::atomic<long long>& Count() {
    static std::atomic<long long> n{0};
    return n;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::string& FirstText() {
    static std::string s;
    return s;
  }
  QtMessageHandler previous_ = nullptr;
};
