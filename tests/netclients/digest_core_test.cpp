// MD5 and MD4 against the RFC test suites, against openssl on files around the block boundaries, and
// the contexts' rules: splitting, clearing, the "initialized" guard and read errors.
#include "netclients/NetMD4.h"
#include "netclients/Netmd5.h"

#include "CodecTestUtil.h"
#include "TestUtil.h"
#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <string>

namespace {

struct Vector {
  const char* text;
  const char* md5;
  const char* md4;
};
const Vector kSuite[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "31D6CFE0D16AE931B73C59D7E0C089C0"},
    {"a", "0CC175B9C0F1B6A831C399E269772661", "BDE52CB31DE33E46245E05FBDBD6FB24"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72", "A448017AAF21D8525FC10AE87AA6729D"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0", "D9130A8164549FE818874806E1C7014B"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B", "D79E1C308AA5BBCDEEA8ED63DF412DA9"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F",
     "043F8582F241DB351CE627E153E7F0E4"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A", "E33B4DDC9C38F2199C3E7B164FCC0536"},
};

std::string Hex(const std::string& raw) { return ToHex(raw, true); }

std::string SeededBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  return ::RandomBytes(rng, n);
}

std::string Md5InPieces(const std::string& s, std::size_t piece) {
  TMD5Context ctx;
  MD5Init(ctx);
  for (std::size_t i = 0; i < s.size(); i += piece) MD5Update(ctx, s.data() + i, std::min(piece, s.size() - i));
  TMD5Digest d;
  MD5Final(d, ctx);
  return Hex(std::string(reinterpret_cast<const char*>(d.data()), 16));
}

std::string Md4InPieces(const std::string& s, std::size_t piece) {
  TMD4Context ctx;
  MD4Init(ctx);
  for (std::size_t i = 0; i < s.size(); i += piece) MD4Update(ctx, s.data() + i, std::min(piece, s.size() - i));
  TMD4Digest d;
  MD4Final(ctx, d);
  return Hex(std::string(reinterpret_cast<const char*>(d.data()), 16));
}

// The digest openssl gives for a file, upper-cased.
std::string OpensslMd5(const std::string& path) {
  std::string cmd = "openssl dgst -md5 -r '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[256] = {};
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  out = out.substr(0, out.find(' '));
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

TEST(Digests, RfcTestSuites) {
  for (const auto& v : kSuite) {
    SCOPED_TRACE(v.text);
    EXPECT_EQ(StrMD5(v.text), v.md5);
    EXPECT_EQ(GetMD5(v.text, std::string(v.text).size()), v.md5);
    const AnsiString md4 = MD4String(v.text);
    EXPECT_EQ(md4.Length(), 16);
    EXPECT_EQ(Hex(md4.str()), v.md4);
  }
}

TEST(Digests, AnySplitOfTheInputGivesTheSameDigest) {
  // Lengths around the padding boundary (55, 56, 63, 64 ...) and pieces of every size up to two blocks.
  for (std::size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    const std::string s = SeededBytes(len, static_cast<unsigned>(len));
    const std::string md5 = StrMD5(AnsiString(s)).str();
    const std::string md4 = Hex(MD4String(AnsiString(s)).str());
    for (std::size_t piece = 1; piece <= 129; ++piece) {
      ASSERT_EQ(Md5InPieces(s, piece), md5) << len << " in pieces of " << piece;
      ASSERT_EQ(Md4InPieces(s, piece), md4) << len << " in pieces of " << piece;
    }
  }
  // One call of more than 65,535 bytes.
  const std::string big = SeededBytes(300000, 7);
  EXPECT_EQ(Md5InPieces(big, big.size()), Md5InPieces(big, 4096));
  EXPECT_EQ(Md4InPieces(big, big.size()), Md4InPieces(big, 4096));
}

TEST(Digests, Md5FinalClearsTheContext) {
  TMD5Context ctx;
  MD5Init(ctx);
  MD5Update(ctx, "abc", 3);
  TMD5Digest d;
  MD5Final(d, ctx);
  const TMD5Context zero{};
  EXPECT_EQ(std::memcmp(&ctx, &zero, sizeof ctx), 0);
}

TEST(Digests, Md4ContextMustBeInitialized) {
  TMD4Context ctx;
  MD4Burn(ctx);
  TMD4Digest d;
  try {
    MD4Update(ctx, "a", 1);
    FAIL() << "update on a context never initialized";
  } catch (const MD4Exception& e) {
    EXPECT_EQ(e.Message, "MD4 not initialized");
  }
  EXPECT_THROW(MD4Final(ctx, d), MD4Exception);
  MD4Init(ctx);
  MD4UpdateStr(ctx, "abc");
  MD4UpdateStr(ctx, "");
  MD4Final(ctx, d);
  EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(d.data()), 16)), "A448017AAF21D8525FC10AE87AA6729D");
  EXPECT_FALSE(ctx.Initialized);
  EXPECT_THROW(MD4Final(ctx, d), MD4Exception);  // a second final
  EXPECT_THROW(MD4Update(ctx, "a", 1), MD4Exception);
}

// A context that was only declared is not initialized, whatever its memory held before: the guard
// refuses it instead of digesting from that memory.
TEST(Digests, Md4ContextDeclaredOnlyIsNotInitialized) {
  for (unsigned char fill : {0x00, 0x01, 0xFF}) {
    alignas(TMD4Context) unsigned char raw[sizeof(TMD4Context)];
    std::memset(raw, fill, sizeof raw);
    TMD4Context* ctx = new (raw) TMD4Context;
    TMD4Digest d;
    EXPECT_THROW(MD4Update(*ctx, "abc", 3), MD4Exception) << int(fill);
    EXPECT_THROW(MD4Final(*ctx, d), MD4Exception) << int(fill);
    ctx->~TMD4Context();
  }
  TMD4Context declared;
  TMD4Digest d;
  EXPECT_THROW(MD4Final(declared, d), MD4Exception);
}

TEST(Digests, FileDigestsMatchOpenssl) {
  TempDir dir;
  // Around the 64-byte block and its 56-byte padding limit, and around the 102,400-byte read block.
  for (std::size_t len : {0u, 55u, 56u, 63u, 64u, 65u, 102400u, 102401u, 204817u}) {
    SCOPED_TRACE(len);
    const std::string name = dir.file("f" + std::to_string(len));
    dir.write("f" + std::to_string(len), SeededBytes(len, static_cast<unsigned>(len) + 1));
    const std::string ours = FileMD5(AnsiString(name)).str();
    EXPECT_EQ(ours, OpensslMd5(name));
    EXPECT_EQ(ours, StrMD5(AnsiString(dir.read("f" + std::to_string(len)))).str());
  }
}

TEST(Digests, FileErrorsAreReportedNotDigested) {
  TempDir dir;
  EXPECT_THROW(FileMD5(AnsiString(dir.file("missing"))), EFOpenError);
  // A folder opens but cannot be read: that is an error, not the digest of nothing.
  EXPECT_THROW(FileMD5(AnsiString(dir.path())), EInOutError);
}
