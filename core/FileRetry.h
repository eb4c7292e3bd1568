// Files with retries: open, close, read, write, size, exists, rename, delete and the destination-folder prompt.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>
#include <cstdio>
#include <string>

FILE* OpenFileRetry(const AnsiString& name, const AnsiString& mode);
int CloseFileRetry(FILE* stream);
AnsiString ReadWholeFile(const AnsiString& name);
bool WriteTextFile(const AnsiString& name, const AnsiString& content);
// The file that a new version of name replaces through a temporary file beside it: the file that
// name leads to (through links) and its permission bits, or name itself and -1 when nothing is
// there yet. False, with errno set, when the file is there but may not be written.
bool FileToReplace(const AnsiString& name, std::string& path, int& mode);
AnsiString LastErrorText();
int64_t FileSizeRetry(const AnsiString& name);
bool FileExistsRetry(const AnsiString& name);
AnsiString FileDetailsText(const AnsiString& name);
bool RenameFileRetry(const AnsiString& from, const AnsiString& to);
bool DeleteFileRetry(const AnsiString& name);
AnsiString NormalizeFileSpec(const AnsiString& spec);
AnsiString ChooseDestinationFolder(const AnsiString& action, const AnsiString& file);
