// MD4 digest (RFC 1320) with a context that must be initialized before use.
#pragma once

#include "platform/AnsiString.h"
#include "platform/SysUtils.h"

#include <array>
#include <cstddef>
#include <cstdint>

class MD4Exception : public Exception {
  using Exception::Exception;
};

// A context that is only declared starts cleared, so the guard refuses it until MD4Init.
struct TMD4Context {
  bool Initialized = false;
  uint32_t Count[2] = {};     // bits processed: high word, then low word
  uint32_t BufferCount = 0;   // bytes waiting in Buffer
  uint32_t State[4] = {};
  unsigned char Buffer[64] = {};
};
using TMD4Digest = std::array<unsigned char, 16>;
using PMD4Digest = TMD4Digest*;

void MD4Init(TMD4Context& Context);
// Adds Length bytes; throws MD4Exception "MD4 not initialized" on a context that is not initialized.
void MD4Update(TMD4Context& Context, const void* Buffer, std::size_t Length);
void MD4UpdateStr(TMD4Context& Context, const AnsiString& Text);
// Pads, writes the digest and burns the context (it must be initialized again before reuse).
void MD4Final(TMD4Context& Context, TMD4Digest& Digest);
// Zeroes the whole context and clears its "initialized" flag.
void MD4Burn(TMD4Context& Context);
// Compresses the full buffer into the state and empties the buffer.
void MD4Compress(TMD4Context& Context);
// The 16 raw digest bytes of the text.
AnsiString MD4String(const AnsiString& Text);
