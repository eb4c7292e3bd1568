/*
 * Holds bytes in one fixed block used front to back: Write appends at wr_, Read and Remove consume
 * from rd_, and both indexes drop back to zero once every written byte has been consumed. Free
 * space before rd_ is therefore reused only when the block is empty; it is never compacted while
 * data remains.
 */
#include "net/WSockBuf.h"

#include <algorithm>
#include <cstring>

TBuffer::TBuffer(int size) { SetBufSize(size); }

void TBuffer::SetBufSize(int size) {
  if (size <= 0) size = 1514;
  if (size == size_ && buf_) return;
  if (wr_ == rd_) {
    wr_ = rd_ = 0;
    buf_.reset(new char[static_cast<size_t>(size)]);
  } else {
    // A resize with unread data never goes below wr_: with wr_ 1000 and a requested size of 512
    // the block keeps 1000 bytes. Bytes before rd_ are copied too, so both indexes stay valid.
    size = std::max(size, wr_);
    std::unique_ptr<char[]> nb(new char[static_cast<size_t>(size)]);
    std::memcpy(nb.get(), buf_.get(), static_cast<size_t>(wr_));
    buf_ = std::move(nb);
  }
  size_ = size;
}

void TBuffer::Rewind() {
  if (rd_ == wr_) rd_ = wr_ = 0;
}

int TBuffer::Write(const void* data, int len) {
  if (!data || len <= 0) return 0;
  // Only what fits is taken: with size 1514, wr_ 1500 and len 100, 14 bytes are copied and 14 is
  // returned.
  int n = std::min(len, size_ - wr_);
  if (n <= 0) return 0;
  std::memcpy(buf_.get() + wr_, data, static_cast<size_t>(n));
  wr_ += n;
  return n;
}

int TBuffer::Read(void* data, int len) {
  if (!data || len <= 0) return 0;
  int n = std::min(len, wr_ - rd_);
  if (n <= 0) return 0;
  std::memcpy(data, buf_.get() + rd_, static_cast<size_t>(n));
  rd_ += n;
  Rewind();
  return n;
}

const char* TBuffer::Peek(int& len) const {
  len = wr_ - rd_;
  return len > 0 ? buf_.get() + rd_ : nullptr;
}

int TBuffer::Remove(int len) {
  if (len <= 0) return 0;
  int n = std::min(len, wr_ - rd_);
  rd_ += n;
  Rewind();
  return n;
}
