// Library start-up and exit, the one message function, the yes/no question and the pumping wait.
#pragma once

#include "platform/Classes.h"

#include <random>

// Module state, ready after UtilityLibraryInit.
extern AnsiString ProgramFolder;  // with trailing '/'
extern TStringList* GlobalStrings1;
extern TStringList* GlobalStrings2;
extern TStringList* GlobalStrings3;
extern TStringList* GlobalStrings4;
extern AnsiString ReportedMessages;  // every reported message of this run, each behind CR LF
constexpr int MaxTextCount = 0x7FFFFFF8;  // as a substring count: up to the end of the text
constexpr int TextChunkSize = 50000;

// Runs once, from main, after the application object exists and before any form is created.
void UtilityLibraryInit();
// Runs once at exit; releases the library's cached texts (not GlobalStrings1..4).
void UtilityLibraryExit();
bool InitLocaleAndRandom();
void SeedRandomFromClock();
// The library's pseudo-random generator (seeded from the clock at start-up).
std::mt19937& LibraryRandom();
void SeedLibraryRandom(unsigned seed);

// Trims the message, records it in ReportedMessages and shows it (to stderr before the application exists).
void ReportMessage(const AnsiString& message);
// Appends a dated entry naming the user and the working folder to the program's message log.
void AppendMessageLog(const AnsiString& message);
void BringAppToFront();
// Yes/No question (" ?" appended), or OK/Cancel information box when it starts with '@'.
// The safe answer (No, Cancel) has the focus, so a stray Enter never confirms.
bool ConfirmDialog(const AnsiString& question);
// Waits ms milliseconds while keeping the window system going; 0 or less returns at once.
void WaitWithMessages(int ms);
