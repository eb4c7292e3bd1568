// Test fixture: a main window (the word solver, numbers game and integer tools bound by its constructor).
#pragma once

#include "app/Unit1.h"
#include "ScratchProgram.h"

#include <gtest/gtest.h>

#include <memory>

struct SolverWindow : ::testing::Test {
  ScratchProgram program;
  TempDir& dir = program.dir;
  std::unique_ptr<TForm1> f;
  void SetUp() override { f = std::make_unique<TForm1>(nullptr); }
  void TearDown() override { f.reset(); }
};
