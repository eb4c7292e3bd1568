/*
 * Every public method takes the one critical section, so the file descriptor, options, handler and
 * failure flag change only under it. DoDebugLog builds the line (stamped when loAddStamp is on)
 * and sends it to the event handler, standard error and the log file, in that order, for each
 * destination that is switched on. The file opens lazily on the first write. After a write or open
 * failure it stays shut until SetLogFileName or SetLogFileOption clears the flag. Destruction
 * marks the logger as going away, takes the registered users out under the lock and calls their
 * callbacks after releasing it.
 */
#include "net/NetLogger.h"

#include <QDebug>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AnsiString NetLoggerAddTimeStamp() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  // Milliseconds within the current second: an epoch count ending in 123456 ms gives 456.
  // localtime_r fills hours, minutes and seconds into a local struct rather than a shared static
  // one.
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  // Each field is zero-padded: 9:05:03 plus 7 ms becomes "09:05:03:007".
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return AnsiString(buf);
}

TNetLogger::TNetLogger(TComponent* Owner) : TComponent(Owner) {}

TNetLogger::~TNetLogger() {
  // The map is swapped out under the lock, so the callbacks run with the lock released, and a
  // callback that calls RemoveFreeNotification finds the map already empty. destroying_ makes any
  // DoDebugLog call that comes meanwhile return at once.
  std::map<TObject*, std::function<void(TNetLogger*)>> users;
  {
    std::lock_guard<TCriticalSection> lk(lock_);
    destroying_ = true;
    users.swap(users_);
    CloseLocked();
  }
  for (auto& u : users)
    if (u.second) u.second(this);
}

void TNetLogger::FreeNotification(TObject* who, std::function<void(TNetLogger*)> onFree) {
  std::lock_guard<TCriticalSection> lk(lock_);
  // One callback per object: registering the same object again replaces its callback.
  users_[who] = std::move(onFree);
}

void TNetLogger::RemoveFreeNotification(TObject* who) {
  std::lock_guard<TCriticalSection> lk(lock_);
  users_.erase(who);
}

void TNetLogger::CloseLocked() {
  // fd_ is left at -1, so a second call closes nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TNetLogger::OpenLocked() {
  // Any open descriptor is closed first, so reopening after a name change does not keep the old
  // file open.
  CloseLocked();
  if (fileName_.IsEmpty()) throw ELoggerException("File name empty");
  // The log may hold addresses and protocol traffic: only its owner may read it.
  int flags = O_RDWR | O_CREAT | O_CLOEXEC | (fileOption_ == lfoOverwrite ? O_TRUNC : O_APPEND);
  // With lfoOverwrite the file is truncated at each opening, not at each line; with lfoAppend
  // every write lands at the end of the file.
  int fd = ::open(fileName_.c_str(), flags, 0600);
  if (fd < 0) throw ELoggerException("Cannot open log file \"" + fileName_ + "\": " + SysErrorMessage(errno));
  fd_ = fd;
}

void TNetLogger::OpenLogFile() {
  std::lock_guard<TCriticalSection> lk(lock_);
  OpenLocked();
}

void TNetLogger::CloseLogFile() {
  std::lock_guard<TCriticalSection> lk(lock_);
  CloseLocked();
}

void TNetLogger::WriteToLogFile(const AnsiString& Text) {
  std::lock_guard<TCriticalSection> lk(lock_);
  if (fd_ < 0) OpenLocked();
  const char* p = Text.data();
  size_t left = static_cast<size_t>(Text.Length());
  // write may take fewer bytes than asked: the loop moves p on by the count written until nothing
  // is left, and an interrupted call (EINTR) retries the same chunk.
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ELoggerException("Cannot write log file \"" + fileName_ + "\": " + SysErrorMessage(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void TNetLogger::DoDebugLog(TObject* Sender, TLogOption LogOption, const AnsiString& Msg) {
  std::lock_guard<TCriticalSection> lk(lock_);
  if (destroying_) return;
  // The line is built anew for each destination, so each stamped copy carries its own time and may
  // differ by a millisecond or so.
  auto line = [&] { return options_.Contains(loAddStamp) ? NetLoggerAddTimeStamp() + " " + Msg : Msg; };
  if (options_.Contains(loDestEvent) && onNetLogEvent_) {
    // The handler runs from a copy: it may replace or remove itself without being destroyed while it runs.
    const TNetLogEvent handler = onNetLogEvent_;
    handler(Sender, LogOption, line());
  }
  if (options_.Contains(loDestOutDebug)) {
    AnsiString l = line() + "\n";
    std::fwrite(l.data(), 1, static_cast<size_t>(l.Length()), stderr);
  }
  // After a failure, lines for the file are dropped without another attempt, so the error is
  // reported only once.
  if (options_.Contains(loDestFile) && !fileFailed_) {
    try {
      // The file gets "\r\n" line ends, whereas standard error gets "\n".
      WriteToLogFile(line() + "\r\n");
    } catch (const Exception& e) {
      // Reported once; the connection that was logging goes on without its log file.
      fileFailed_ = true;
      lastFileError_ = e.what();
      CloseLocked();
      qWarning("Debug log: %s", e.what());
    }
  }
}

TLogOptions TNetLogger::LogOptions() const {
  std::lock_guard<TCriticalSection> lk(lock_);
  return options_;
}
void TNetLogger::SetLogOptions(TLogOptions v) {
  std::lock_guard<TCriticalSection> lk(lock_);
  options_ = v;
}
AnsiString TNetLogger::LogFileName() const {
  std::lock_guard<TCriticalSection> lk(lock_);
  return fileName_;
}
void TNetLogger::SetLogFileName(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(lock_);
  // Setting the same name keeps the open file and any recorded failure. A different name closes
  // the file, so the next line opens the new one.
  if (v == fileName_) return;
  fileName_ = v;
  CloseLocked();
  fileFailed_ = false;
  lastFileError_ = AnsiString();
}
TLogFileOption TNetLogger::LogFileOption() const {
  std::lock_guard<TCriticalSection> lk(lock_);
  return fileOption_;
}
void TNetLogger::SetLogFileOption(TLogFileOption v) {
  std::lock_guard<TCriticalSection> lk(lock_);
  // An open file is not closed: the new option takes effect at the next opening. Clearing the
  // failure flag lets the next line try again.
  fileOption_ = v;
  fileFailed_ = false;
}
TNetLogEvent TNetLogger::OnNetLogEvent() const {
  std::lock_guard<TCriticalSection> lk(lock_);
  return onNetLogEvent_;
}
void TNetLogger::SetOnNetLogEvent(TNetLogEvent v) {
  std::lock_guard<TCriticalSection> lk(lock_);
  onNetLogEvent_ = std::move(v);
}
AnsiString TNetLogger::LastFileError() const {
  std::lock_guard<TCriticalSection> lk(lock_);
  return lastFileError_;
}
