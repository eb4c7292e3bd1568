// The socket exception class and the socket layer's error texts (the numbers and their mapping live in platform/Winsock.h).
#pragma once

#include "platform/AnsiString.h"
#include "platform/SysUtils.h"
#include "platform/Winsock.h"

class ESocketException : public Exception {
public:
  using Exception::Exception;
};

// The text of a WinSock error number; "Not a WinSock error" for any other number.
AnsiString WSocketErrorDesc(int code);
// Description + " (#" + code + ")".
AnsiString GetWinsockErr(int code);
// The system's message for an error code + " (#" + code + ")".
AnsiString GetWindowsErr(int code);
