// Opening documents and web addresses with the program the desktop associates with them, and launching programs.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>
#include <functional>
#include <vector>

// Whether the text is a web address: it begins (in any case) with http://, https://, ftp://, www.,
// news:// or file://. A text starting with "/" is a path of this system, not an address.
bool IsUrlText(const AnsiString& text);
// A new random GUID in registry form, lower-cased: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
AnsiString NewGuidText();
// The full path of the program the desktop associates with files of this extension (with its
// dot), or empty. Asks xdg-mime about a scratch file of that type in the data folder.
AnsiString FindAssociatedProgram(const AnsiString& extension);
// Starts a program from a command line split into arguments (blanks separate them; double quotes
// keep blanks inside one, "" inside quotes is a quote); never through a shell. The child inherits
// no descriptor but standard input, output and error. Returns its process id, or -1 after
// reporting "Could not launch " + the command line + the reason.
int32_t LaunchProgram(const AnsiString& commandLine);
// The same with the arguments given one by one (the first names the program, found on PATH).
int32_t LaunchArguments(const std::vector<AnsiString>& arguments);
// Told, on the thread that asked to open something, that nothing could open it; why says what the
// launcher found ("xdg-open is not installed", "nothing on this machine is set to open it", ...).
using TOpenFailedEvent = std::function<void(const AnsiString& why)>;
// Opens a web address, document or page with the associated program, or with xdg-open. A program
// file is never started: it is handed to xdg-open like any document. onFailed, when given, hears
// when xdg-open cannot be started (at once) or gives up (later, from the message loop); a program
// that cannot be started is reported as LaunchProgram does.
void OpenDocument(const AnsiString& target, TOpenFailedEvent onFailed = {});
