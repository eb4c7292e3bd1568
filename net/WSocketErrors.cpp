/*
 * Formats error texts: a WinSock description with a fallback, and both it and the system message
 * with the number appended.
 */
#include "net/WSocketErrors.h"

AnsiString WSocketErrorDesc(int code) {
  const char* text = WinsockErrorText(code);
  return text ? AnsiString(text) : AnsiString("Not a WinSock error");
}

AnsiString GetWinsockErr(int code) { return WSocketErrorDesc(code) + " (#" + IntToStr(code) + ")"; }

AnsiString GetWindowsErr(int code) { return SysErrorMessage(code) + " (#" + IntToStr(code) + ")"; }
