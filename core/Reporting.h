// The reporting services: the one message function, the yes/no question, the pumping wait and the message log.
#pragma once

#include "platform/AnsiString.h"

extern AnsiString ReportedMessages;  // every reported message of this run, each behind CR LF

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
