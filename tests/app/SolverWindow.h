// Test fixture: a main window (the word solver, numbers game and integer tools bound by its constructor).
#pragma once

#include "app/Unit1.h"
#include "core/Folders.h"
#include "core/Startup.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <memory>

struct SolverWindow : ::testing::Test {
  TempDir dir;
  std::unique_ptr<TForm1> f;
  void SetUp() override {
    SetExecutablePathOverride(AnsiString(dir.path() + "/vavuriviva"));
    ResetFolderCaches();
    UtilityLibraryInit();
    ProgramFolder = ComputeProgramFolder(false);
    f = std::make_unique<TForm1>(nullptr);
  }
  void TearDown() override {
    f.reset();
    SetExecutablePathOverride("");
    ResetFolderCaches();
  }
};
