// Test support: the program's path points into a scratch folder, so the redirect file, the word
// list and the logs live there; the library is started and its lists exist.
#pragma once

#include "core/Folders.h"
#include "core/Startup.h"
#include "DialogScript.h"
#include "TestUtil.h"

struct ScratchProgram {
  TempDir dir;
  ScratchProgram() {
    SetExecutablePathOverride(AnsiString(dir.path() + "/vavuriviva"));
    ResetFolderCaches();
    UtilityLibraryInit();
    ProgramFolder = ComputeProgramFolder(false);
    for (TStringList** g : {&GlobalStrings1, &GlobalStrings2, &GlobalStrings3, &GlobalStrings4})
      if (!*g) *g = new TStringList;
  }
  ~ScratchProgram() {
    SetExecutablePathOverride("");
    ResetFolderCaches();
  }
  ScratchProgram(const ScratchProgram&) = delete;
  ScratchProgram& operator=(const ScratchProgram&) = delete;
};
