// Hexadecimal and random-byte helpers shared by the mail encoder, digest and NTLM tests.
#pragma once

#include <random>
#include <string>

// Turns bytes into two hex digits each, high nibble first, and back, and makes pseudo-random byte
// strings; for example, byte 0xAB gives "ab", or "AB" with upper.
inline std::string ToHex(const std::string& raw, bool upper = false) {
  const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string s;
  s.reserve(2 * raw.size());
  for (unsigned char c : raw) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  // Reads two digits at a time, so an odd last digit is dropped: "abc" gives one byte.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  // One draw per byte, so the same seed gives the same bytes.
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}
