// Files with retries: open, close, read, write, size, exists, rename, delete and the destination-folder prompt.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>
#include <cstdio>

FILE* OpenFileRetry(const AnsiString& name, const AnsiString& mode);
int CloseFileRetry(FILE* stream);
AnsiString ReadWholeFile(const AnsiString& name);
bool WriteTextFile(const AnsiString& name, const AnsiString& content);
AnsiString LastErrorText();
int64_t FileSizeRetry(const AnsiString& name);
bool FileExistsRetry(const AnsiString& name);
AnsiString FileDetailsText(const AnsiString& name);
bool RenameFileRetry(const AnsiString& from, const AnsiString& to);
bool DeleteFileRetry(const AnsiString& name);
AnsiString NormalizeFileSpec(const AnsiString& spec);
AnsiString ChooseDestinationFolder(const AnsiString& action, const AnsiString& file);
