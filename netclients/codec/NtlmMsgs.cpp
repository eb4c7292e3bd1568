// NTLM version-1 messages: building the negotiate and authenticate messages, reading the challenge.
#include "netclients/NetNtlmMsgs.h"

#include "netclients/Mimeutil.h"
#include "netclients/NetDES.h"
#include "netclients/NetMD4.h"
#include "netclients/codec/CodecText.h"

#include "platform/SysUtils.h"

#include <cstdint>

namespace {

// All eight bytes, including the trailing zero, are written and compared.
constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// Little-endian writes into a string that must already reach at + 2.
void Put16(std::string& m, std::size_t at, uint32_t v) {
  m[at] = static_cast<char>(v & 0xFF);
  m[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& m, std::size_t at, uint32_t v) {
  Put16(m, at, v & 0xFFFF);
  Put16(m, at + 2, v >> 16);
}
// A security buffer: length, maximum length (the same) and offset.
void PutBuffer(std::string& m, std::size_t at, std::size_t length, std::size_t offset) {
  // A length above 0xFFFF cannot fit the 16-bit fields, so the message is refused rather than
  // built with a cut-down length.
  if (length > 0xFFFF) throw Exception("NTLM message field too long");
  Put16(m, at, static_cast<uint32_t>(length));
  Put16(m, at + 2, static_cast<uint32_t>(length));
  Put32(m, at + 4, static_cast<uint32_t>(offset));
}
// Little-endian reads; the caller checks that the bytes exist.
uint32_t Get16(const std::string& m, std::size_t at) {
  return uint32_t(static_cast<unsigned char>(m[at])) | (uint32_t(static_cast<unsigned char>(m[at + 1])) << 8);
}
uint32_t Get32(const std::string& m, std::size_t at) { return Get16(m, at) | (Get16(m, at + 2) << 16); }

// A text as 16-bit little-endian characters. Texts are UTF-8; a byte that is not part of a UTF-8
// sequence stands for itself.
std::string Utf16Le(const AnsiString& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.str().size();
  std::string out;
  out.reserve(2 * n);
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < n;) {
    // ASCII bytes, and bytes Utf8CharLength rejects, count as one byte whose value is the code
    // unit. A lone 0xE9 becomes U+00E9.
    const int len = s[i] < 0x80 ? 1 : codec::Utf8CharLength(s + i, n - i);
    uint32_t cp = s[i];
    if (len > 1) {
      // The lead byte keeps 5, 4 or 3 payload bits for 2, 3 or 4 bytes. C3 A9 gives 0x03 << 6 |
      // 0x29 = 0xE9.
      cp = s[i] & (0xFF >> (len + 1));
      for (int k = 1; k < len; ++k) cp = (cp << 6) | (s[i + static_cast<std::size_t>(k)] & 0x3F);
    }
    i += static_cast<std::size_t>(len);
    // Characters above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600, giving D83D then
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 | (cp >> 10));
      unit(0xDC00 | (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Eight DES key bytes from seven: the 56 bits, seven in the high part of each byte.
void KeyFrom7(const unsigned char* b, unsigned char* k) {
  // Spreads the 56 input bits over eight bytes, seven in the top of each.
  k[0] = b[0];
  k[1] = static_cast<unsigned char>((b[0] << 7) | (b[1] >> 1));
  k[2] = static_cast<unsigned char>((b[1] << 6) | (b[2] >> 2));
  k[3] = static_cast<unsigned char>((b[2] << 5) | (b[3] >> 3));
  k[4] = static_cast<unsigned char>((b[3] << 4) | (b[4] >> 4));
  k[5] = static_cast<unsigned char>((b[4] << 3) | (b[5] >> 5));
  k[6] = static_cast<unsigned char>((b[5] << 2) | (b[6] >> 6));
  k[7] = static_cast<unsigned char>(b[6] << 1);
  // The lowest bit of a DES key byte is a parity bit that DES does not use as key material, so it
  // is cleared.
  for (int i = 0; i < 8; ++i) k[i] &= 0xFE;
}

// The challenge encrypted under each third of the zero-padded 16-byte hash.
std::string ThreeKeyResponse(const std::string& hash16, const TNtlmChallenge& challenge) {
  // The 16 hash bytes plus five zero bytes make 21, which is three 7-byte keys. A shorter hash is
  // padded with zeros.
  unsigned char padded[21] = {};
  for (std::size_t i = 0; i < 16 && i < hash16.size(); ++i) padded[i] = static_cast<unsigned char>(hash16[i]);
  std::string out(24, '\0');
  for (int part = 0; part < 3; ++part) {
    unsigned char key[8];
    KeyFrom7(padded + 7 * part, key);
    // Each key yields 8 output bytes, 24 in all.
    DES(challenge.data(), reinterpret_cast<unsigned char*>(out.data()) + 8 * part, key, true);
  }
  return out;
}

// In unicode mode, reads len / 2 sixteen-bit units and drops an odd final byte. Otherwise each
// byte becomes one unit. Bounds are checked by the caller.
std::u16string Widen(const std::string& m, std::size_t at, std::size_t len, bool unicode) {
  std::u16string out;
  if (unicode) {
    for (std::size_t i = 0; i + 1 < len; i += 2) out += static_cast<char16_t>(Get16(m, at + i));
  } else {
    for (std::size_t i = 0; i < len; ++i) out += static_cast<char16_t>(static_cast<unsigned char>(m[at + i]));
  }
  return out;
}

}  // namespace

std::string NtlmLmResponse(const AnsiString& Password, const TNtlmChallenge& Challenge) {
  unsigned char pw[14] = {};
  // The upper-cased password is cut or zero-padded to 14 bytes.
  const std::string upper = Password.UpperCase().str();
  for (std::size_t i = 0; i < 14 && i < upper.size(); ++i) pw[i] = static_cast<unsigned char>(upper[i]);
  static const unsigned char magic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
  std::string hash(16, '\0');
  // Each 7-byte half becomes a DES key that encrypts the fixed eight-byte block. The 16 resulting
  // bytes are the hash passed to ThreeKeyResponse.
  for (int half = 0; half < 2; ++half) {
    unsigned char key[8];
    KeyFrom7(pw + 7 * half, key);
    DES(magic, reinterpret_cast<unsigned char*>(hash.data()) + 8 * half, key, true);
  }
  return ThreeKeyResponse(hash, Challenge);
}

std::string NtlmNtResponse(const AnsiString& Password, const TNtlmChallenge& Challenge) {
  // Here the hash is the MD4 of the password as UTF-16LE.
  return ThreeKeyResponse(MD4String(AnsiString(Utf16Le(Password))).str(), Challenge);
}

AnsiString NtlmGetMessage1(const AnsiString& Host, const AnsiString& Domain) {
  const std::string host = Host.UpperCase().str(), domain = Domain.UpperCase().str();
  // Lays out a 32-byte header: signature, type 1 at 8, flags at 12, domain buffer at 16, host
  // buffer at 24. The host follows at 32 and the domain after it. With host "PC" and domain "DOM",
  // the domain offset is 34 and the message is 37 bytes.
  std::string m(32, '\0');
  m.replace(0, 8, kSignature, 8);
  Put32(m, 8, 1);
  uint32_t flags = 0x8207;
  if (!domain.empty()) {
    // 0x1000 and 0x2000 are set only when the matching buffer is filled. An empty name leaves its
    // buffer fields zero. Names are sent as upper-cased bytes, not UTF-16.
    flags |= 0x1000;
    PutBuffer(m, 16, domain.size(), 32 + host.size());
  }
  if (!host.empty()) {
    flags |= 0x2000;
    PutBuffer(m, 24, host.size(), 32);
  }
  Put32(m, 12, flags);
  m += host;
  m += domain;
  return Base64Encode(m.data(), m.size());
}

TNTLM_Msg2_Info NtlmGetMessage2(const AnsiString& Text) {
  TNTLM_Msg2_Info info;
  // Empty text returns the default info without decoding.
  if (Text.IsEmpty()) return info;
  const std::string m = Base64Decode(Text).str();
  const std::size_t size = m.size();
  // Requires at least 48 bytes, the signature and type 2. The checks below can only clear the
  // flag.
  bool valid = size >= 48 && m.compare(0, 8, kSignature, 8) == 0 && Get32(m, 8) == 2;
  // The challenge is copied whenever 32 bytes exist, even when the message is not valid.
  if (size >= 32) std::copy_n(m.data() + 24, 8, info.Challenge.data());
  // Bit 0 of the flags at offset 20 selects 16-bit text.
  const bool unicode = size >= 24 && (Get32(m, 20) & 1) != 0;
  // Target name.
  if (size >= 20) {
    const std::size_t len = Get16(m, 12), off = Get32(m, 16);
    // The check is written as len <= size - off so that off + len cannot overflow.
    if (off <= size && len <= size - off)
      info.Target = Widen(m, off, len, unicode);
    else
      valid = false;
  }
  // Target information: entries of type, length and value up to a zero entry.
  if (size >= 48) {
    const std::size_t len = Get16(m, 40), off = Get32(m, 44);
    if (off <= size && len <= size - off) {
      const std::size_t end = off + len;
      // Walks entries of 16-bit type and 16-bit length and stops at a zero entry or when fewer
      // than 4 bytes remain.
      for (std::size_t pos = off; pos + 4 <= end;) {
        const uint32_t type = Get16(m, pos), vlen = Get16(m, pos + 2);
        if (type == 0 && vlen == 0) break;
        // An entry whose value runs past the end of the block marks the message invalid and ends
        // the walk.
        if (vlen > end - pos - 4) {
          valid = false;
          break;
        }
        // Only types 1 and 2 are kept; other entries are skipped.
        if (type == 1) info.Server = Widen(m, pos + 4, vlen, unicode);
        if (type == 2) info.Domain = Widen(m, pos + 4, vlen, unicode);
        pos += 4 + vlen;
      }
    } else {
      valid = false;
    }
  }
  info.Valid = valid;
  return info;
}

AnsiString NtlmGetMessage3(const AnsiString& Domain, const AnsiString& Host, const AnsiString& User,
                           const AnsiString& Password, const TNtlmChallenge& Challenge) {
  const std::string domain = Utf16Le(Domain), user = Utf16Le(User), host = Utf16Le(Host);
  const std::string lm = NtlmLmResponse(Password, Challenge), nt = NtlmNtResponse(Password, Challenge);
  // After the 64-byte header the payload is domain, user, host, LM, NT. With domain "AB" (4
  // bytes), user "u" (2) and no host, the offsets are 68, 70, 70 and 94, and the total is 118.
  const std::size_t userOff = 64 + domain.size(), hostOff = userOff + user.size();
  const std::size_t lmOff = hostOff + host.size(), ntOff = lmOff + 24;
  std::string m(64, '\0');
  m.replace(0, 8, kSignature, 8);
  Put32(m, 8, 3);
  PutBuffer(m, 12, 24, lmOff);
  PutBuffer(m, 20, 24, ntOff);
  PutBuffer(m, 28, domain.size(), 64);
  PutBuffer(m, 36, user.size(), userOff);
  PutBuffer(m, 44, host.size(), hostOff);
  // Bytes 52 to 59 stay zero.
  Put32(m, 60, 0x8205);
  m += domain;
  m += user;
  m += host;
  m += lm;
  m += nt;
  return Base64Encode(m.data(), m.size());
}
