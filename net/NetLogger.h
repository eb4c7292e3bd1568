// TNetLogger: the debug logger that sockets and protocol clients write their diagnostic lines to.
#pragma once

#include "platform/Classes.h"

#include <functional>
#include <map>

enum TLogOption {
  loDestEvent, loDestFile, loDestOutDebug, loAddStamp, loWsockErr, loWsockInfo, loWsockDump,
  loSslErr, loSslInfo, loSslDump, loProtSpecErr, loProtSpecInfo, loProtSpecDump
};

// A set of TLogOption: bit n for the option of ordinal n.
class TLogOptions {
public:
  constexpr TLogOptions() = default;
  constexpr TLogOptions(std::initializer_list<TLogOption> l) {
    for (auto o : l) bits_ |= static_cast<uint16_t>(1u << o);
  }
  constexpr bool Contains(TLogOption o) const { return bits_ & (1u << o); }
  TLogOptions& operator<<(TLogOption o) { bits_ |= static_cast<uint16_t>(1u << o); return *this; }
  TLogOptions& operator>>(TLogOption o) { bits_ &= static_cast<uint16_t>(~(1u << o)); return *this; }
  constexpr uint16_t Bits() const { return bits_; }
  bool operator==(const TLogOptions&) const = default;

private:
  uint16_t bits_ = 0;
};

enum TLogFileOption { lfoAppend, lfoOverwrite };

using TNetLogEvent = std::function<void(TObject* Sender, TLogOption LogOption, const AnsiString& Msg)>;

class ELoggerException : public Exception {
public:
  using Exception::Exception;
};

// The current time as "hh:nn:ss:zzz".
AnsiString NetLoggerAddTimeStamp();

class TNetLogger : public TComponent {
public:
  explicit TNetLogger(TComponent* Owner);
  ~TNetLogger() override;

  // Writes one line to the chosen destinations. A log file that cannot be opened never makes
  // this fail: its error is reported once (LastFileError, and a warning on standard error) and
  // lines for the file are dropped until the file name or the file option changes.
  void DoDebugLog(TObject* Sender, TLogOption LogOption, const AnsiString& Msg);
  // Opens the log file now; raises ELoggerException when it cannot.
  void OpenLogFile();
  void CloseLogFile();
  // Opens the file if needed and appends the text's bytes (raises ELoggerException).
  void WriteToLogFile(const AnsiString& Text);

  TLogOptions LogOptions() const;
  void SetLogOptions(TLogOptions v);
  AnsiString LogFileName() const;
  void SetLogFileName(const AnsiString& v);
  TLogFileOption LogFileOption() const;
  void SetLogFileOption(TLogFileOption v);
  TNetLogEvent OnNetLogEvent() const;
  // The handler runs under the logger's lock; it may replace or remove itself.
  void SetOnNetLogEvent(TNetLogEvent v);
  // The error that stopped file logging, empty when none.
  AnsiString LastFileError() const;

  void Lock() { lock_.Enter(); }
  void UnLock() { lock_.Leave(); }

  // Users (sockets) ask to be told when the logger goes away.
  void FreeNotification(TObject* who, std::function<void(TNetLogger*)> onFree);
  void RemoveFreeNotification(TObject* who);

private:
  void OpenLocked();
  void CloseLocked();
  mutable TCriticalSection lock_;
  TLogOptions options_;
  TNetLogEvent onNetLogEvent_;
  AnsiString fileName_;
  TLogFileOption fileOption_ = lfoAppend;
  int fd_ = -1;
  bool fileFailed_ = false;
  AnsiString lastFileError_;
  bool destroying_ = false;
  std::map<TObject*, std::function<void(TNetLogger*)>> users_;
};
