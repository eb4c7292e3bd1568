// The run-time library's exceptions, text, file-name, date-time and timing functions.
#pragma once

#include "platform/AnsiString.h"

#include <exception>
#include <utility>

// Base of the class library's exception family.
class Exception : public std::exception {
public:
  explicit Exception(const AnsiString& msg) : Message(msg) {}
  const char* what() const noexcept override { return Message.c_str(); }
  AnsiString Message;
};
class EConvertError : public Exception { using Exception::Exception; };
class ERangeError : public Exception { using Exception::Exception; };
class EInOutError : public Exception { using Exception::Exception; };
class EFOpenError : public Exception { using Exception::Exception; };
class EFCreateError : public Exception { using Exception::Exception; };
class EStringListError : public Exception { using Exception::Exception; };

// Runs a function when the scope ends, however it ends (return or exception).
template <class F>
class TScopeExit {
public:
  explicit TScopeExit(F f) : f_(std::move(f)) {}
  ~TScopeExit() { f_(); }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

private:
  F f_;
};
class EAbort : public Exception { using Exception::Exception; };

// Free text functions (same rules as the AnsiString members).
AnsiString Trim(const AnsiString& s);
AnsiString TrimLeft(const AnsiString& s);
AnsiString TrimRight(const AnsiString& s);
AnsiString UpperCase(const AnsiString& s);
AnsiString LowerCase(const AnsiString& s);
int CompareText(const AnsiString& a, const AnsiString& b);  // ASCII case-insensitive
bool SameText(const AnsiString& a, const AnsiString& b);
int StrToInt(const AnsiString& s);
int StrToIntDef(const AnsiString& s, int def);
long long StrToInt64(const AnsiString& s);
long long StrToInt64Def(const AnsiString& s, long long def);
double StrToFloat(const AnsiString& s);
AnsiString StringReplaceAll(const AnsiString& s, const AnsiString& from, const AnsiString& to);

// The decimal separator of the user's locale ('.' when the locale has none).
char DecimalSeparator();
char ThousandSeparator();

// File names. The path delimiter is '/'.
constexpr char PathDelim = '/';
AnsiString ExtractFilePath(const AnsiString& path);  // with trailing '/'
AnsiString ExtractFileDir(const AnsiString& path);   // without trailing '/'
AnsiString ExtractFileName(const AnsiString& path);
AnsiString ExtractFileExt(const AnsiString& path);  // with the dot
AnsiString ChangeFileExt(const AnsiString& path, const AnsiString& ext);
AnsiString IncludeTrailingPathDelimiter(const AnsiString& path);
AnsiString ExcludeTrailingPathDelimiter(const AnsiString& path);
AnsiString ExpandFileName(const AnsiString& path);
bool FileExists(const AnsiString& path);  // a regular file (or a link to one)
bool DirectoryExists(const AnsiString& path);
bool ForceDirectories(const AnsiString& path, unsigned mode = 0777);
AnsiString GetCurrentDir();
AnsiString SysErrorMessage(int err);  // strerror text
AnsiString ExecutablePath();           // the running program's full path
AnsiString ParamStr(int index);        // 0 = program path
int ParamCount();
void SetProgramArguments(int argc, char** argv);
// Makes ParamStr(0) answer this path instead of the running executable's (tests; "" restores it).
void SetExecutablePathOverride(const AnsiString& path);

// Date-time values are day numbers since 30 Dec 1899 with the time of day as fraction.
using TDateTime = double;
TDateTime Now();
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
AnsiString DateTimeToStr(TDateTime dt);  // short date and long time of the user's locale
AnsiString DateToStr(TDateTime dt);
AnsiString TimeToStr(TDateTime dt);

// Timing.
unsigned GetTickCount();  // milliseconds, monotonic
void Sleep(unsigned ms);
