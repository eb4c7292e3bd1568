// Program and data folders, the program-path redirection, environment, user name and volume roots.
#pragma once

#include "platform/AnsiString.h"

// The program folder with trailing '/', set at start-up (UtilityLibraryInit).
extern AnsiString ProgramFolder;

// Parameter index of the command line; for 0 with an active "redirect_exes.txt" the redirected path.
AnsiString RedirectedParamStr(int index);
// The program folder with trailing '/'; with parent true the folder above it.
AnsiString ComputeProgramFolder(bool parent);
// The per-user data folder ($XDG_DATA_HOME or ~/.local/share, then "cvfiles/"), created with mode 0700.
AnsiString DataFolder();
AnsiString LookupEnvironment(const AnsiString& name);
// The root of the file system ("/"): the only fixed "drive" there is here.
AnsiString FirstFixedDrive();
AnsiString CurrentUserName();
// The mount point (with trailing '/') of the file system that holds the path.
AnsiString VolumeRoot(const AnsiString& path);
// Where the program writes a file of its own: the program folder, or the data folder when that is not writable.
AnsiString ProgramFileForWriting(const AnsiString& name);
// Forgets the cached redirect text and data folder (start-up of a new run; tests).
void ResetFolderCaches();
