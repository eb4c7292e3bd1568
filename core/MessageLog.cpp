// The program's message log, written through the file functions. A log write whose close fails
// would log that failure again: the guard below keeps it to one entry at a time.
#include "core/Reporting.h"

#include "core/FileRetry.h"
#include "core/Folders.h"
#include "platform/SysUtils.h"

void AppendMessageLog(const AnsiString& message) {
  static thread_local bool inside = false;
  if (inside) return;
  inside = true;
  AnsiString entry = DateTimeToStr(Now()) + " User " + CurrentUserName() + " in " + GetCurrentDir() + "\r\n" +
                     message + "\r\n";
  WriteTextFile("+" + ProgramFileForWriting("vavuriviva_msgs.log"), entry);
  inside = false;
}
