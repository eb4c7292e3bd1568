// MD4 (RFC 1320) with an "initialized" guard on its context.
#include "netclients/NetMD4.h"

#include <cstring>

namespace {

// Rotates left by n bits; the only counts passed in are 3 to 19.
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void CheckInitialized(const TMD4Context& c) {
  if (!c.Initialized) throw MD4Exception("MD4 not initialized");
}

// Keeps the message length in bits as one 64-bit count, with Count[0] as the high half and
// Count[1] as the low half. Adding 10 bytes adds 80 bits, and a carry out of Count[1] moves into
// Count[0].
void AddBits(TMD4Context& c, std::size_t bytes) {
  uint64_t bits = (uint64_t(c.Count[0]) << 32) | c.Count[1];
  bits += uint64_t(bytes) << 3;
  c.Count[0] = static_cast<uint32_t>(bits >> 32);
  c.Count[1] = static_cast<uint32_t>(bits);
}

}  // namespace

// Value-initializing clears Initialized too. After MD4Final, MD4Update and MD4Final throw until
// MD4Init runs again.
void MD4Burn(TMD4Context& Context) { Context = TMD4Context{}; }

void MD4Init(TMD4Context& Context) {
  MD4Burn(Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
  Context.Initialized = true;
}

// Reads the 64 buffered bytes as sixteen little-endian words, runs the three rounds, and adds the
// result to State.
void MD4Compress(TMD4Context& Context) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    const unsigned char* p = Context.Buffer + 4 * i;
    x[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  uint32_t a = Context.State[0], b = Context.State[1], c = Context.State[2], d = Context.State[3];
  auto F = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto G = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto H = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static const int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
  static const int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static const int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  uint32_t* v[4] = {&a, &b, &c, &d};
  // Step i works on the words in rotation a, d, c, b.
  for (int i = 0; i < 16; ++i) {
    uint32_t &w = *v[(4 - i % 4) % 4], &x1 = *v[(5 - i % 4) % 4], &x2 = *v[(6 - i % 4) % 4],
             &x3 = *v[(7 - i % 4) % 4];
    w = Rol(w + F(x1, x2, x3) + x[i], r1[i % 4]);
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t &w = *v[(4 - i % 4) % 4], &x1 = *v[(5 - i % 4) % 4], &x2 = *v[(6 - i % 4) % 4],
             &x3 = *v[(7 - i % 4) % 4];
    w = Rol(w + G(x1, x2, x3) + x[o2[i]] + 0x5A827999u, r2[i % 4]);
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t &w = *v[(4 - i % 4) % 4], &x1 = *v[(5 - i % 4) % 4], &x2 = *v[(6 - i % 4) % 4],
             &x3 = *v[(7 - i % 4) % 4];
    w = Rol(w + H(x1, x2, x3) + x[o3[i]] + 0x6ED9EBA1u, r3[i % 4]);
  }
  Context.State[0] += a;
  Context.State[1] += b;
  Context.State[2] += c;
  Context.State[3] += d;
  // Clearing the buffer after each block keeps every byte past BufferCount at zero. MD4Final
  // relies on this, since it writes only the 0x80 marker and the length.
  std::memset(Context.Buffer, 0, sizeof Context.Buffer);
  Context.BufferCount = 0;
}

// Counts the length first, then fills the 64-byte buffer piece by piece and compresses each time
// it fills. 100 bytes into an empty context give one block and leave 36 buffered.
void MD4Update(TMD4Context& Context, const void* Buffer, std::size_t Length) {
  CheckInitialized(Context);
  AddBits(Context, Length);
  const auto* p = static_cast<const unsigned char*>(Buffer);
  while (Length) {
    const std::size_t take = std::min<std::size_t>(64 - Context.BufferCount, Length);
    std::memcpy(Context.Buffer + Context.BufferCount, p, take);
    Context.BufferCount += static_cast<uint32_t>(take);
    p += take;
    Length -= take;
    if (Context.BufferCount == 64) MD4Compress(Context);
  }
}

void MD4UpdateStr(TMD4Context& Context, const AnsiString& Text) {
  MD4Update(Context, Text.data(), Text.str().size());
}

void MD4Final(TMD4Context& Context, TMD4Digest& Digest) {
  CheckInitialized(Context);
  // The bit count is read before the marker is added, so padding never enters the length.
  const uint32_t hi = Context.Count[0], lo = Context.Count[1];
  Context.Buffer[Context.BufferCount++] = 0x80;
  // With 56 bytes buffered, the marker lands at index 56 and BufferCount becomes 57, so the eight
  // length bytes at 56 to 63 no longer fit. With 55 buffered, BufferCount becomes 56 and they fit.
  if (Context.BufferCount > 56) {
    MD4Compress(Context);  // no room for the length: it goes in a block of its own
  }
  for (int i = 0; i < 4; ++i) {
    Context.Buffer[56 + i] = static_cast<unsigned char>(lo >> (8 * i));
    Context.Buffer[60 + i] = static_cast<unsigned char>(hi >> (8 * i));
  }
  MD4Compress(Context);
  // Each state word goes into Digest low byte first.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) Digest[4 * i + k] = static_cast<unsigned char>(Context.State[i] >> (8 * k));
  MD4Burn(Context);
}

// Returns the 16 raw digest bytes, not hexadecimal text.
AnsiString MD4String(const AnsiString& Text) {
  TMD4Context ctx;
  MD4Init(ctx);
  MD4UpdateStr(ctx, Text);
  TMD4Digest d;
  MD4Final(ctx, d);
  return AnsiString(reinterpret_cast<const char*>(d.data()), d.size());
}
