// Test entry for code without widgets: a QCoreApplication around GoogleTest.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/SysUtils.h"

int main(int argc, char** argv) {
  // What the program keeps in the user's data folder (reports, scratch files) goes to a folder of
  // this run's own, removed at its end: the tests leave the real home alone.
  QTemporaryDir data;
  if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME") && data.isValid()) qputenv("XDG_DATA_HOME", data.path().toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  SetProgramArguments(argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
