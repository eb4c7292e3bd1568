// Test support: the program's path in a scratch folder, where its redirect file, word list and logs live.
#pragma once

#include "core/Folders.h"
#include "core/Startup.h"
#include "DialogScript.h"
#include "TestUtil.h"

// The program's path points into the given folder for as long as this lives, so the redirect file
// and the logs are looked for there.
struct ProgramPathIn {
  explicit ProgramPathIn(const std::string& dir) {
    SetExecutablePathOverride(AnsiString(dir + "/vavuriviva"));
    ResetFolderCaches();
    ProgramFolder = ComputeProgramFolder(false);
  }
  ~ProgramPathIn() {
    SetExecutablePathOverride("");
    ResetFolderCaches();
  }
  ProgramPathIn(const ProgramPathIn&) = delete;
  ProgramPathIn& operator=(const ProgramPathIn&) = delete;
};

struct ScratchProgram {
  TempDir dir;
  ProgramPathIn path{dir.path()};
  ScratchProgram() {
    UtilityLibraryInit();
    ProgramFolder = ComputeProgramFolder(false);
    for (TStringList** g : {&GlobalStrings1, &GlobalStrings2, &GlobalStrings3, &GlobalStrings4})
      if (!*g) *g = new TStringList;
  }
};
