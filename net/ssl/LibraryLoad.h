// Opening a shared library by name and asking for its path and the loader's last error.
#pragma once

#include "platform/AnsiString.h"

namespace SslLibrary {
void* Open(const AnsiString& name);
AnsiString FileName(void* handle);
AnsiString LastError();
}  // namespace SslLibrary
