// Replacing a file through a temporary one beside it: the temporary name fits the folder even
// when the file's own name is as long as a name may be.
#include "platform/FileWrite.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

TEST(TempBeside, LongNamesAreReplacedWholeThroughATemporaryFile) {
  TempDir d;
  // 255 bytes is the longest name; the multi-byte ones must not be cut inside a character (two of
  // them, one byte apart, so that one has a lead byte where the temporary name's room ends).
  std::string ae;
  for (int i = 0; i < 127; ++i) ae += "\xc3\xa6";  // 254 bytes of "æ"
  const std::string names[] = {std::string(255, 'n'), std::string(240, 'n'), "n" + ae, ae};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    d.write(name, "precious");
    std::string tmp;
    const int fd = CreateTempBeside(d.file(name), tmp);
    ASSERT_GE(fd, 0) << strerror(errno);
    ::close(fd);
    ::unlink(tmp.c_str());
    EXPECT_EQ(WriteThroughTempFile(d.file(name), "new", -1, false), TempWrite::Done) << strerror(errno);
    EXPECT_EQ(d.read(name), "new");
    EXPECT_EQ(d.entries().size(), 1u);
    const std::string base = tmp.substr(tmp.find_last_of('/') + 1);
    EXPECT_LE(base.size(), 255u);
    // Valid UTF-8 when the name was: no lead byte left without its continuation.
    const std::string::size_type tilde = base.rfind(".~");
    ASSERT_NE(tilde, std::string::npos);
    if (tilde > 0) {
      EXPECT_NE(static_cast<unsigned char>(base[tilde - 1]), 0xc3) << base;
    }
    std::remove(d.file(name).c_str());
  }
}
