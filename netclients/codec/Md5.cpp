// MD5 (RFC 1321): unrolled rounds over whole blocks straight from the caller's buffer.
#include "netclients/Netmd5.h"

#include "platform/Classes.h"
#include "platform/SysUtils.h"

#include <cstring>
#include <memory>

namespace {

// Little-endian load of four bytes.
inline uint32_t Load32(const unsigned char* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MD5_F takes the bits of y where x is 1 and of z where x is 0. MD5_G takes x where z is 1 and y
// where z is 0.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// One step adds the round function, the message word and the constant to a, rotates, then adds b.
// It expands to two statements without braces, so it only works as a whole statement, as written
// in Blocks.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  a += f(b, c, d) + (x) + (t);           \
  a = Rol(a, s) + (b)

// Hashes count consecutive 64-byte blocks starting at p, which must hold 64 * count bytes. The
// state stays in locals across blocks and is stored back once at the end.
void Blocks(uint32_t st[4], const unsigned char* p, std::size_t count) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (; count; --count, p += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = Load32(p + 4 * i);
    // Each block's result is added to the state the block started from.
    const uint32_t sa = a, sb = b, sc = c, sd = d;
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    a += sa;
    b += sb;
    c += sc;
    d += sd;
  }
  st[0] = a;
  st[1] = b;
  st[2] = c;
  st[3] = d;
}

#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I
#undef MD5_STEP

// Uppercase hexadecimal, two digits per byte, high nibble first; 0xAB gives "AB".
AnsiString Hex(const TMD5Digest& d) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    s[2 * i] = digits[d[i] >> 4];
    s[2 * i + 1] = digits[d[i] & 15];
  }
  return AnsiString(std::move(s));
}

}  // namespace

// Hashes one block straight into State, without buffering or counting.
void MD5Transform(uint32_t State[4], const unsigned char Block[64]) { Blocks(State, Block, 1); }

void MD5Init(TMD5Context& Context) {
  // Zeroing also resets the bit count and the buffer, so the buffered-byte count starts at 0.
  std::memset(&Context, 0, sizeof Context);
  Context.State[0] = 0x67452301;
  Context.State[1] = 0xefcdab89;
  Context.State[2] = 0x98badcfe;
  Context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& Context, const void* Buffer, std::size_t Length) {
  if (Length == 0) return;
  const auto* p = static_cast<const unsigned char*>(Buffer);
  // Bytes already buffered, derived from the bit count modulo 512. After 70 bytes the count is
  // 560, so 6 bytes are buffered.
  std::size_t have = (Context.Count[0] >> 3) & 63;
  // Count[0] holds the low 32 bits of the length and Count[1] the high 32.
  const uint64_t bits = (uint64_t(Context.Count[1]) << 32 | Context.Count[0]) + (uint64_t(Length) << 3);
  Context.Count[0] = static_cast<uint32_t>(bits);
  Context.Count[1] = static_cast<uint32_t>(bits >> 32);
  // First tops up a partly filled buffer. If the input does not complete it, the bytes stay
  // buffered and the call returns.
  if (have) {
    const std::size_t take = std::min<std::size_t>(64 - have, Length);
    std::memcpy(Context.Buffer + have, p, take);
    p += take;
    Length -= take;
    have += take;
    if (have < 64) return;
    Blocks(Context.State, Context.Buffer, 1);
  }
  // The remaining whole blocks are hashed directly from the caller's memory, without copying.
  const std::size_t whole = Length / 64;
  if (whole) Blocks(Context.State, p, whole);
  p += whole * 64;
  Length -= whole * 64;
  // The tail of fewer than 64 bytes goes to the start of the buffer, which holds nothing at this
  // point.
  if (Length) std::memcpy(Context.Buffer, p, Length);
}

void MD5UpdateBuffer(TMD5Context& Context, const void* Buffer, std::size_t Length) {
  MD5Update(Context, Buffer, Length);
}

void MD5Final(TMD5Digest& Digest, TMD5Context& Context) {
  // The length bytes are captured first, because the padding calls below advance the count.
  unsigned char bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<unsigned char>(Context.Count[0] >> (8 * i));
    bits[4 + i] = static_cast<unsigned char>(Context.Count[1] >> (8 * i));
  }
  static const unsigned char padding[64] = {0x80};
  const std::size_t have = (Context.Count[0] >> 3) & 63;
  // Pads to 56 modulo 64. With 10 bytes buffered this adds 46; with 60 it adds 60, reaching 120,
  // so the length closes a second block. The 8 length bytes then complete the block and leave the
  // buffer empty.
  MD5Update(Context, padding, have < 56 ? 56 - have : 120 - have);
  MD5Update(Context, bits, 8);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) Digest[4 * i + k] = static_cast<unsigned char>(Context.State[i] >> (8 * k));
  // The wiped context needs MD5Init before it can be reused.
  std::memset(&Context, 0, sizeof Context);
}

AnsiString GetMD5(const void* Buffer, std::size_t Length) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5UpdateBuffer(ctx, Buffer, Length);
  TMD5Digest d;
  MD5Final(d, ctx);
  return Hex(d);
}

AnsiString StrMD5(const AnsiString& Text) { return GetMD5(Text.data(), Text.str().size()); }

// Reads the file in 100 KiB pieces, and a short read ends the loop. A file whose size is an exact
// multiple of the piece makes one final read of 0 bytes, which MD5Update ignores.
AnsiString FileMD5(const AnsiString& FileName) {
  TFileStream file(FileName, fmOpenRead);
  constexpr long long kBlock = 102400;
  std::unique_ptr<unsigned char[]> buf(new unsigned char[kBlock]);
  TMD5Context ctx;
  MD5Init(ctx);
  for (;;) {
    const long long got = file.Read(buf.get(), kBlock);
    MD5UpdateBuffer(ctx, buf.get(), static_cast<std::size_t>(got));
    if (got < kBlock) break;
  }
  TMD5Digest d;
  MD5Final(d, ctx);
  return Hex(d);
}
