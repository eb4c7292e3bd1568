// NTLM messages: the negotiate and authenticate layouts decoded field by field, the published
// version-1 response values, and challenge messages that are truncated or lie about their fields.
#include "netclients/NetNtlmMsgs.h"

#include "netclients/Mimeutil.h"

#include "CodecTestUtil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace {

uint32_t U16(const std::string& m, std::size_t at) {
  return uint32_t(static_cast<unsigned char>(m.at(at))) | (uint32_t(static_cast<unsigned char>(m.at(at + 1))) << 8);
}
uint32_t U32(const std::string& m, std::size_t at) { return U16(m, at) | (U16(m, at + 2) << 16); }

// A security buffer's data, checking that its maximum length equals its length.
std::string Field(const std::string& m, std::size_t at) {
  EXPECT_EQ(U16(m, at), U16(m, at + 2));
  return m.substr(U32(m, at + 4), U16(m, at));
}

std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

const TNtlmChallenge kChallenge{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// A challenge message from a server: target "DOMAIN", target information naming the domain, the server
// and their DNS names.
std::string Type2() {
  std::string m = FromHex(
      "4e544c4d53535000"
      "02000000"
      "0c000c0030000000"
      "01028100"
      "0123456789abcdef"
      "0000000000000000"
      "620062003c000000");
  m += Utf16("DOMAIN");
  auto entry = [&m](int type, const std::string& value) {
    m += static_cast<char>(type);
    m += '\0';
    m += static_cast<char>(value.size());
    m += static_cast<char>(value.size() >> 8);
    m += value;
  };
  entry(2, Utf16("DOMAIN"));
  entry(1, Utf16("SERVER"));
  entry(4, Utf16("domain.com"));
  entry(3, Utf16("server.domain.com"));
  entry(0, "");
  return m;
}

TNTLM_Msg2_Info Read(const std::string& raw) { return NtlmGetMessage2(Base64Encode(raw.data(), raw.size())); }

void Put32(std::string& m, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& m, std::size_t at, uint32_t v) {
  m[at] = static_cast<char>(v);
  m[at + 1] = static_cast<char>(v >> 8);
}

}  // namespace

TEST(Ntlm, PublishedVersion1Responses) {
  // User "user", password "SecREt01", and user "User", password "Password", both to challenge 0123456789abcdef.
  EXPECT_EQ(ToHex(NtlmLmResponse("SecREt01", kChallenge)), "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56");
  EXPECT_EQ(ToHex(NtlmNtResponse("SecREt01", kChallenge)), "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6");
  EXPECT_EQ(ToHex(NtlmLmResponse("Password", kChallenge)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
  EXPECT_EQ(ToHex(NtlmNtResponse("Password", kChallenge)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
}

TEST(Ntlm, CaseAndLengthOfThePassword) {
  EXPECT_EQ(NtlmLmResponse("secret01", kChallenge), NtlmLmResponse("SECRET01", kChallenge));
  EXPECT_NE(NtlmNtResponse("secret01", kChallenge), NtlmNtResponse("SECRET01", kChallenge));
  // The LM response sees only the first 14 characters; the NT response sees all of them.
  EXPECT_EQ(NtlmLmResponse("abcdefghijklmnXYZ", kChallenge), NtlmLmResponse("abcdefghijklmn", kChallenge));
  EXPECT_NE(NtlmNtResponse("abcdefghijklmnXYZ", kChallenge), NtlmNtResponse("abcdefghijklmn", kChallenge));
  EXPECT_EQ(NtlmLmResponse("", kChallenge).size(), 24u);
  // A UTF-8 password is hashed as the characters it holds: "é" is one 16-bit character, not two.
  EXPECT_NE(NtlmNtResponse("caf\xc3\xa9", kChallenge), NtlmNtResponse("caf\xc3\x83\xc2\xa9", kChallenge));
  // Bytes that are not UTF-8 (a lone byte, an overlong form, a surrogate, a value beyond U+10FFFF) stand
  // for themselves: each is the 16-bit character of its value.
  const std::pair<const char*, const char*> bytes[] = {
      {"\xe9", "\xc3\xa9"},
      {"\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf"},
      {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
  };
  for (const auto& [raw, utf8] : bytes)
    EXPECT_EQ(ToHex(NtlmNtResponse(raw, kChallenge)), ToHex(NtlmNtResponse(utf8, kChallenge))) << ToHex(raw);
}

TEST(Ntlm, NegotiateMessage) {
  const std::string m = Base64Decode(NtlmGetMessage1("", "")).str();
  ASSERT_EQ(m.size(), 32u);
  EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(U32(m, 8), 1u);
  EXPECT_EQ(U32(m, 12), 0x8207u);
  EXPECT_EQ(m.substr(16), std::string(16, '\0'));

  const std::string w = Base64Decode(NtlmGetMessage1("ws1", "Dom")).str();
  ASSERT_EQ(w.size(), 38u);
  EXPECT_EQ(U32(w, 12), 0x8207u | 0x1000u | 0x2000u);
  EXPECT_EQ(U32(w, 28), 32u);
  EXPECT_EQ(Field(w, 24), "WS1");
  EXPECT_EQ(Field(w, 16), "DOM");
  EXPECT_EQ(U32(w, 20), 35u);
}

TEST(Ntlm, AuthenticateMessageFieldByField) {
  {
    const std::string m = Base64Decode(NtlmGetMessage3("", "", "ab", "SecREt01", kChallenge)).str();
    ASSERT_EQ(m.size(), 116u);
    EXPECT_EQ(m.substr(0, 8), std::string("NTLMSSP\0", 8));
    EXPECT_EQ(U32(m, 8), 3u);
    EXPECT_EQ(U32(m, 60), 0x8205u);
    EXPECT_EQ(U32(m, 32), 64u);  // domain
    EXPECT_EQ(U16(m, 28), 0u);
    EXPECT_EQ(U32(m, 40), 64u);  // user
    EXPECT_EQ(U16(m, 36), 4u);
    EXPECT_EQ(U32(m, 48), 68u);  // host
    EXPECT_EQ(U16(m, 44), 0u);
    EXPECT_EQ(U32(m, 16), 68u);  // LM response
    EXPECT_EQ(U32(m, 24), 92u);  // NT response
    EXPECT_EQ(m.substr(52, 8), std::string(8, '\0'));  // no session key
    EXPECT_EQ(Field(m, 36), Utf16("ab"));
    EXPECT_EQ(ToHex(Field(m, 12)), "c337cd5cbd44fc9782a667af6d427c6de67c20c2d3e77c56");
    EXPECT_EQ(ToHex(Field(m, 20)), "25a98c1c31e81847466b29b2df4680f39958fb8c213a9cc6");
  }
  {
    const std::string m = Base64Decode(NtlmGetMessage3("Domain", "COMPUTER", "User", "Password", kChallenge)).str();
    EXPECT_EQ(Field(m, 28), Utf16("Domain"));
    EXPECT_EQ(Field(m, 36), Utf16("User"));
    EXPECT_EQ(Field(m, 44), Utf16("COMPUTER"));
    EXPECT_EQ(U32(m, 32), 64u);
    EXPECT_EQ(U32(m, 40), 64u + 12u);
    EXPECT_EQ(U32(m, 48), 64u + 12u + 8u);
    EXPECT_EQ(U32(m, 16), 64u + 12u + 8u + 16u);
    EXPECT_EQ(U32(m, 24), 64u + 12u + 8u + 16u + 24u);
    EXPECT_EQ(m.size(), 64u + 12u + 8u + 16u + 48u);
    EXPECT_EQ(ToHex(Field(m, 12)), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
    EXPECT_EQ(ToHex(Field(m, 20)), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  }
}

TEST(Ntlm, ChallengeMessageIsRead) {
  const TNTLM_Msg2_Info info = Read(Type2());
  EXPECT_TRUE(info.Valid);
  EXPECT_EQ(info.Challenge, kChallenge);
  EXPECT_EQ(info.Target, u"DOMAIN");
  EXPECT_EQ(info.Domain, u"DOMAIN");
  EXPECT_EQ(info.Server, u"SERVER");

  // A server that does not speak Unicode sends 8-bit names.
  std::string oem = Type2();
  Put32(oem, 20, 0x00810202);
  oem.replace(48, 12, "DOMAIN\0\0\0\0\0\0", 12);
  Put16(oem, 12, 6);
  Put16(oem, 14, 6);
  EXPECT_EQ(Read(oem).Target, u"DOMAIN");
}

TEST(Ntlm, TruncatedAndLyingChallengesAreNotValid) {
  EXPECT_FALSE(NtlmGetMessage2("").Valid);
  EXPECT_FALSE(NtlmGetMessage2("!!!! not base64 ????").Valid);

  const std::string good = Type2();
  // Every truncation: never valid, never a byte read past the end (the sanitizer build checks that).
  for (std::size_t n = 0; n < good.size(); ++n) {
    const TNTLM_Msg2_Info info = Read(good.substr(0, n));
    EXPECT_FALSE(info.Valid) << n;
    if (n >= 32) {
      EXPECT_EQ(info.Challenge, kChallenge) << n;
    }
  }

  struct Lie {
    const char* what;
    std::size_t at;
    uint32_t value;
    bool wide;
  };
  const Lie lies[] = {
      {"target name offset past the end", 16, 0xFFFFFFF0u, true},
      {"target name offset at the end with a length", 16, static_cast<uint32_t>(good.size()), true},
      {"target name longer than the message", 12, 0xFFFF, false},
      {"target information offset past the end", 44, 0x7FFFFFFFu, true},
      {"target information longer than the message", 40, 0xFFFF, false},
      {"target information offset wrapping around", 44, 0xFFFFFFFFu, true},
      {"an entry longer than the information", 60 + 2, 0x7FFF, false},
      {"signature", 0, 0x4D4C5441u, true},  // "ATLM"
      {"message type", 8, 3, true},
  };
  for (const Lie& lie : lies) {
    std::string m = good;
    if (lie.wide)
      Put32(m, lie.at, lie.value);
    else
      Put16(m, lie.at, lie.value);
    const TNTLM_Msg2_Info info = Read(m);
    EXPECT_FALSE(info.Valid) << lie.what;
    EXPECT_EQ(info.Challenge, kChallenge) << lie.what;
  }
}
