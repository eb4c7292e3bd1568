// TFileStream: reading to the end of a file, and a failing read reported as an error, not as the end.
#include "platform/Classes.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <string>

TEST(FileStreamTest, ReadsFewerBytesOnlyAtTheEnd) {
  TempDir d;
  const std::string data(70000, 'x');  // more than one read of a pipe-sized buffer
  d.write("f", data);
  TFileStream f(d.file("f").c_str(), fmOpenRead);
  std::string buf(50000, '\0');
  EXPECT_EQ(f.Read(buf.data(), 50000), 50000);
  EXPECT_EQ(f.Read(buf.data(), 50000), 20000);
  EXPECT_EQ(f.Read(buf.data(), 50000), 0);
  f.SetPosition(69990);
  EXPECT_THROW(f.ReadBuffer(buf.data(), 20), EInOutError);  // a short read where all was wanted
}

TEST(FileStreamTest, AFailingReadIsAnErrorNotTheEnd) {
  // A folder opens for reading, but every read of it fails.
  TempDir d;
  TFileStream f(d.path().c_str(), fmOpenRead);
  char buf[16];
  try {
    f.Read(buf, sizeof buf);
    ADD_FAILURE() << "the read did not fail";
  } catch (const EInOutError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot read file \"" + d.path() + "\""), std::string::npos) << e.what();
  }
  EXPECT_THROW(f.ReadBuffer(buf, sizeof buf), EInOutError);
}
