// MD5 digest (RFC 1321) of buffers, texts and files, with hexadecimal results.
#pragma once

#include "platform/AnsiString.h"

#include <array>
#include <cstddef>
#include <cstdint>

struct TMD5Context {
  uint32_t State[4];
  uint32_t Count[2];  // bits processed: low word, then high word
  unsigned char Buffer[64];
};
using TMD5Digest = std::array<unsigned char, 16>;

void MD5Init(TMD5Context& Context);
// Adds Length bytes (any length).
void MD5Update(TMD5Context& Context, const void* Buffer, std::size_t Length);
void MD5UpdateBuffer(TMD5Context& Context, const void* Buffer, std::size_t Length);
// Pads, writes the digest and clears the context.
void MD5Final(TMD5Digest& Digest, TMD5Context& Context);
// One 64-byte block into the state.
void MD5Transform(uint32_t State[4], const unsigned char Block[64]);

// Digests as 32 upper-case hexadecimal digits.
AnsiString GetMD5(const void* Buffer, std::size_t Length);
AnsiString StrMD5(const AnsiString& Text);
// Throws EFOpenError when the file cannot be opened and EInOutError when reading it fails.
AnsiString FileMD5(const AnsiString& FileName);
