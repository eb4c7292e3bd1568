// TBuffer: the fixed-size blocks of the send queue.
#include "net/WSockBuf.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(TBufferTest, WriteReadPeekRemoveTable) {
  struct Op { char kind; int arg; int expect; int usedAfter; };
  // Size 10: W writes arg bytes, R reads arg, X removes arg; expect = returned count.
  std::vector<Op> ops = {
      {'W', 4, 4, 4}, {'W', 10, 6, 10}, {'W', 1, 0, 10},  // full: nothing more goes in
      {'R', 3, 3, 7}, {'W', 1, 0, 7},                     // space before the read position is not reused
      {'X', 5, 5, 2}, {'R', 9, 2, 0},                     // drained: both positions back to 0
      {'W', 10, 10, 10}, {'X', 99, 10, 0}, {'W', 3, 3, 3}};
  TBuffer b(10);
  EXPECT_EQ(b.BufSize(), 10);
  char data[32], out[32];
  for (int i = 0; i < 32; ++i) data[i] = static_cast<char>('a' + i % 26);
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    int got = op.kind == 'W' ? b.Write(data, op.arg) : op.kind == 'R' ? b.Read(out, op.arg) : b.Remove(op.arg);
    EXPECT_EQ(got, op.expect) << "step " << i;
    EXPECT_EQ(b.GetBufUsed(), op.usedAfter) << "step " << i;
  }
  int len = -1;
  const char* p = b.Peek(len);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(std::string(p, 3), "abc");  // written again from the block's start
  b.Remove(3);
  EXPECT_EQ(b.Peek(len), nullptr);
  EXPECT_EQ(len, 0);
}

TEST(TBufferTest, SizesAndResizeKeepData) {
  EXPECT_EQ(TBuffer(0).BufSize(), 1514);
  EXPECT_EQ(TBuffer(-5).BufSize(), 1514);
  TBuffer b(4);
  b.Write("wxyz", 4);
  b.SetBufSize(8);
  EXPECT_EQ(b.Write("12", 2), 2);
  char out[8];
  EXPECT_EQ(b.Read(out, 8), 6);
  EXPECT_EQ(std::string(out, 6), "wxyz12");
}
