// Test entry for code without widgets: a QCoreApplication around GoogleTest.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "platform/SysUtils.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  SetProgramArguments(argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
