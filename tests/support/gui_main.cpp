// Test entry for widget tests: the program's application object, offscreen, around GoogleTest.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/gui/Forms.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // What the program keeps in the user's data folder (reports, scratch files) goes to a folder of
  // this run's own, removed at its end: the tests leave the real home alone.
  QTemporaryDir data;
  if (qEnvironmentVariableIsEmpty("XDG_DATA_HOME") && data.isValid()) qputenv("XDG_DATA_HOME", data.path().toUtf8());
  ::testing::InitGoogleTest(&argc, argv);
  TApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
