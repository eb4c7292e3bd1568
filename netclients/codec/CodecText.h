// Byte-level helpers shared by the mail encoders: Base64 groups, hexadecimal digits and UTF-8 characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace codec {

// Writes the Base64 of n bytes (padded with "=") to out, which must hold 4 * ((n + 2) / 3) characters;
// returns the number of characters written.
std::size_t Base64EncodeTo(const unsigned char* in, std::size_t n, char* out);
inline std::size_t Base64Length(std::size_t n) { return 4 * ((n + 2) / 3); }

// Value of a hexadecimal digit (either case), or -1.
inline int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Bytes of the character at s[0] when s[0] starts a well-formed UTF-8 sequence that fits in avail bytes;
// 1 for any other byte. Overlong forms, surrogates and values beyond U+10FFFF are not well-formed: their
// lead bytes allow only part of the continuation range for the second byte.
inline int Utf8CharLength(const unsigned char* s, std::size_t avail) {
  const unsigned char c = s[0];
  int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
  if (n == 1 || static_cast<std::size_t>(n) > avail) return 1;
  const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (s[1] < lo || s[1] > hi) return 1;
  for (int k = 2; k < n; ++k)
    if ((s[k] & 0xC0) != 0x80) return 1;
  return n;
}

// True when every byte above 127 belongs to a well-formed UTF-8 sequence.
bool IsUtf8(const unsigned char* s, std::size_t n);

}  // namespace codec
