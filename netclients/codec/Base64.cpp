// Base64 of texts and files: table-driven encoder and decoder.
#include "netclients/Mimeutil.h"
#include "netclients/codec/CodecText.h"

#include "platform/SysUtils.h"

#include <array>
#include <cstring>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned char kPad = 64;    // table value of "="
constexpr unsigned char kOther = 255;  // table value of every byte outside the alphabet

// Two output characters for each 12-bit value, so one lookup covers a byte and a half.
struct PairTable {
  std::array<uint16_t, 4096> pair{};
  PairTable() {
    for (int v = 0; v < 4096; ++v) {
      const unsigned char hi = static_cast<unsigned char>(kAlphabet[v >> 6]);
      const unsigned char lo = static_cast<unsigned char>(kAlphabet[v & 63]);
      pair[static_cast<std::size_t>(v)] = static_cast<uint16_t>(hi | (lo << 8));  // little-endian store order
    }
  }
};
const PairTable kPairs;

// Decoding: the value of each byte, and the same value pre-shifted into its place in a 24-bit group with
// bit 31 marking bytes that are not plain alphabet characters.
struct DecodeTables {
  std::array<unsigned char, 256> value{};
  std::array<uint32_t, 256> d0{}, d1{}, d2{}, d3{};
  DecodeTables() {
    value.fill(kOther);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    value['='] = kPad;
    for (int c = 0; c < 256; ++c) {
      const uint32_t v = value[static_cast<std::size_t>(c)];
      const bool bad = v >= 64;
      d0[static_cast<std::size_t>(c)] = bad ? 0x80000000u : v << 18;
      d1[static_cast<std::size_t>(c)] = bad ? 0x80000000u : v << 12;
      d2[static_cast<std::size_t>(c)] = bad ? 0x80000000u : v << 6;
      d3[static_cast<std::size_t>(c)] = bad ? 0x80000000u : v;
    }
  }
};
const DecodeTables kDec;

inline void Put2(char* out, uint32_t v12) {
  const uint16_t p = kPairs.pair[v12];
  std::memcpy(out, &p, 2);
}

}  // namespace

namespace codec {

std::size_t Base64EncodeTo(const unsigned char* in, std::size_t n, char* out) {
  char* o = out;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
    Put2(o, v >> 12);
    Put2(o + 2, v & 0xFFF);
  }
  if (n - i == 1) {
    const uint32_t v = uint32_t(in[i]) << 16;
    Put2(o, v >> 12);
    o[2] = '=';
    o[3] = '=';
    o += 4;
  } else if (n - i == 2) {
    const uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8);
    Put2(o, v >> 12);
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = '=';
    o += 4;
  }
  return static_cast<std::size_t>(o - out);
}

}  // namespace codec

AnsiString Base64Encode(const char* data, std::size_t length) {
  std::string out(codec::Base64Length(length), '\0');
  codec::Base64EncodeTo(reinterpret_cast<const unsigned char*>(data), length, out.data());
  return AnsiString(std::move(out));
}

AnsiString Base64Encode(const AnsiString& Text) { return Base64Encode(Text.data(), Text.str().size()); }

AnsiString Base64EncodeEx(const AnsiString& Text, int MaxCol, int& Pos) {
  if (Pos < 1) Pos = 1;
  const int len = Text.Length();
  if (Pos > len) return AnsiString();
  // Whole groups that fit in MaxCol characters, and at least one so that every call moves on.
  long long groups = MaxCol / 4;
  if (groups < 1) groups = 1;
  const long long avail = (static_cast<long long>(len) - Pos + 1 + 2) / 3;
  if (groups > avail) groups = avail;
  long long bytes = groups * 3;
  if (bytes > len - Pos + 1) bytes = len - Pos + 1;
  AnsiString r = Base64Encode(Text.data() + (Pos - 1), static_cast<std::size_t>(bytes));
  Pos += static_cast<int>(groups * 3);
  return r;
}

AnsiString Base64Decode(const AnsiString& Text) {
  const auto* s = reinterpret_cast<const unsigned char*>(Text.data());
  const std::size_t n = Text.str().size();
  std::string out(n / 4 * 3 + 3, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  unsigned char q[4];
  int k = 0;
  // Emits the bytes of a group of 4 significant characters; missing ones count as "=".
  auto emit = [&o](const unsigned char* g) {
    if (g[0] == kPad || g[1] == kPad) return;
    *o++ = static_cast<unsigned char>((g[0] << 2) | (g[1] >> 4));
    if (g[2] == kPad) return;
    *o++ = static_cast<unsigned char>((g[1] << 4) | (g[2] >> 2));
    if (g[3] == kPad) return;
    *o++ = static_cast<unsigned char>((g[2] << 6) | g[3]);
  };
  std::size_t i = 0;
  while (i < n) {
    if (k == 0) {
      // Runs of plain groups go eight characters at a time, each group stored as one 32-bit word (the
      // fourth byte is overwritten by the next group; the output has room for it).
      while (i + 8 <= n) {
        const uint32_t x = kDec.d0[s[i]] | kDec.d1[s[i + 1]] | kDec.d2[s[i + 2]] | kDec.d3[s[i + 3]];
        const uint32_t y = kDec.d0[s[i + 4]] | kDec.d1[s[i + 5]] | kDec.d2[s[i + 6]] | kDec.d3[s[i + 7]];
        if ((x | y) & 0x80000000u) break;
        const uint32_t bx = __builtin_bswap32(x << 8), by = __builtin_bswap32(y << 8);
        std::memcpy(o, &bx, 4);
        std::memcpy(o + 3, &by, 4);
        o += 6;
        i += 8;
      }
      while (i + 4 <= n) {
        const uint32_t x = kDec.d0[s[i]] | kDec.d1[s[i + 1]] | kDec.d2[s[i + 2]] | kDec.d3[s[i + 3]];
        if (x & 0x80000000u) break;
        o[0] = static_cast<unsigned char>(x >> 16);
        o[1] = static_cast<unsigned char>(x >> 8);
        o[2] = static_cast<unsigned char>(x);
        o += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const unsigned char v = kDec.value[s[i++]];
    if (v == kOther) continue;  // line ends and stray bytes
    q[k++] = v;
    if (k == 4) {
      emit(q);
      k = 0;
    }
  }
  if (k >= 2) {
    for (int j = k; j < 4; ++j) q[j] = kPad;
    emit(q);
  }
  out.resize(static_cast<std::size_t>(reinterpret_cast<char*>(o) - out.data()));
  return AnsiString(std::move(out));
}

TStream* InitFileEncBase64(const AnsiString& FileName, unsigned ShareMode) {
  return new TFileStream(FileName, fmOpenRead | ShareMode);
}

AnsiString DoFileEncBase64(TStream*& Stream, bool& More) {
  More = false;
  if (!Stream) return AnsiString();
  // 18 groups of 3 bytes make one line of 72 characters.
  unsigned char buf[54];
  const long long got = Stream->Read(buf, sizeof buf);
  More = got == static_cast<long long>(sizeof buf);
  std::string line(codec::Base64Length(static_cast<std::size_t>(got)), '\0');
  codec::Base64EncodeTo(buf, static_cast<std::size_t>(got), line.data());
  return AnsiString(std::move(line));
}

void EndFileEncBase64(TStream*& Stream) {
  delete Stream;
  Stream = nullptr;
}
