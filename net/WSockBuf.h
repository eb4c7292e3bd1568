// TBuffer: one fixed-size block of a socket's send queue.
#pragma once

#include <memory>

class TBuffer {
public:
  explicit TBuffer(int size);
  ~TBuffer() = default;
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // 0 or less means 1514. A block that holds data keeps it (the size must not drop below it).
  void SetBufSize(int size);
  int BufSize() const { return size_; }
  // Copies what fits after the write position; returns the count (0 when full).
  int Write(const void* data, int len);
  // Copies up to len unread bytes out; returns the count.
  int Read(void* data, int len);
  // The unread data and its length (nullptr and 0 when empty).
  const char* Peek(int& len) const;
  // Drops up to len unread bytes from the front; returns the count.
  int Remove(int len);
  int GetBufUsed() const { return wr_ - rd_; }

private:
  void Rewind();
  std::unique_ptr<char[]> buf_;
  int size_ = 0;
  int wr_ = 0;
  int rd_ = 0;
};
