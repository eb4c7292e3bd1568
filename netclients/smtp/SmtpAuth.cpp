/*
 * Parses the SASL mechanisms an EHLO reply offers, picks one, and builds the PLAIN token and the
 * CRAM-MD5 answer, which rests on HmacMD5 keyed with the password over the server's challenge.
 */
#include "netclients/smtp/SmtpAuth.h"

#include "netclients/Netmd5.h"

void SmtpCollectAuthTypes(const AnsiString& ReplyLine, TStrings& List) {
  AnsiString line = ReplyLine.Trim().UpperCase();
  // A line shorter than 10 characters cannot hold "250-AUTH " and a name.
  if (line.Length() <= 9) return;
  // Drops the reply code and its separator, the first four characters: "250-AUTH=LOGIN PLAIN"
  // becomes "AUTH=LOGIN PLAIN", and the names start at character 6.
  line = line.SubString(5, line.Length());
  if (line.SubString(1, 5) != "AUTH " && line.SubString(1, 5) != "AUTH=") return;
  std::string rest = line.SubString(6, line.Length()).str();
  // An '=' counts as a separator like a space, so "LOGIN=PLAIN" gives two names.
  for (char& c : rest)
    if (c == '=') c = ' ';
  std::size_t i = 0;
  while (i < rest.size() && List.Count() < SmtpMaxAuthTypes) {
    std::size_t j = rest.find(' ', i);
    if (j == std::string::npos) j = rest.size();
    AnsiString piece = AnsiString(rest.substr(i, j - i)).Trim();
    if (!piece.IsEmpty()) {
      bool known = false;
      for (int k = 0; k < List.Count() && !known; ++k) known = List.Get(k) == piece;
      if (!known) List.Add(piece);
    }
    i = j + 1;
  }
}

TSmtpAuthType SmtpAutoSelectAuth(const TStrings& Offered) {
  auto has = [&](const char* m) {
    for (int k = 0; k < Offered.Count(); ++k)
      if (Offered.Get(k) == m) return true;
    return false;
  };
  TSmtpAuthType t = smtpAuthNone;
  // Each later match overwrites t, so a server offering PLAIN and CRAM-MD5 gets CRAM-MD5.
  if (has("PLAIN")) t = smtpAuthPlain;
  if (has("LOGIN")) t = smtpAuthLogin;
  if (has("CRAM-MD5")) t = smtpAuthCramMD5;
  if (has("NTLM") || has("GSSAPI NTLM")) t = smtpAuthNtlm;
  return t == smtpAuthNone ? smtpAuthCramMD5 : t;
}

AnsiString SmtpPlainToken(const AnsiString& User, const AnsiString& Password) {
  std::string t;
  // std::string counts the embedded NUL bytes in its length, so they reach the token.
  t += '\0';
  t += User.str();
  t += '\0';
  t += Password.str();
  return AnsiString(std::move(t));
}

std::array<unsigned char, 16> HmacMD5(const AnsiString& Key, const AnsiString& Data) {
  // The key is padded with zero bytes to MD5's 64-byte block; a key of exactly 64 bytes is used as
  // it stands.
  unsigned char key[64] = {};
  if (Key.Length() > 64) {
    TMD5Context c;
    TMD5Digest d;
    MD5Init(c);
    MD5Update(c, Key.data(), static_cast<std::size_t>(Key.Length()));
    MD5Final(d, c);
    std::copy(d.begin(), d.end(), key);
  } else {
    std::copy(Key.data(), Key.data() + Key.Length(), key);
  }
  unsigned char ipad[64], opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = static_cast<unsigned char>(key[i] ^ 0x36);
    opad[i] = static_cast<unsigned char>(key[i] ^ 0x5C);
  }
  TMD5Context c;
  TMD5Digest inner, outer;
  // Inner hash over ipad and the data, then outer hash over opad and the 16-byte inner digest.
  MD5Init(c);
  MD5Update(c, ipad, 64);
  MD5Update(c, Data.data(), static_cast<std::size_t>(Data.Length()));
  MD5Final(inner, c);
  MD5Init(c);
  MD5Update(c, opad, 64);
  MD5Update(c, inner.data(), inner.size());
  MD5Final(outer, c);
  return outer;
}

AnsiString SmtpCramMD5Answer(const AnsiString& User, const AnsiString& Password, const AnsiString& Challenge) {
  auto d = HmacMD5(Password, Challenge);
  static const char hex[] = "0123456789abcdef";
  std::string s = User.str() + ' ';
  // High nibble first: the byte 0x3A becomes "3a".
  for (unsigned char b : d) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return AnsiString(std::move(s));
}
