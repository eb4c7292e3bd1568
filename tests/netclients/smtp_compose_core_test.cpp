// Mail pieces without a server: the offered login mechanisms and the choice among them, the PLAIN
// token and the keyed digest of CRAM-MD5, addresses, address headers, dates, priority lines,
// charsets and attachment name parameters.
#include "netclients/SmtpProt.h"

#include "CodecTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

std::string Join(const TStrings& l) {
  std::string s;
  for (int i = 0; i < l.Count(); ++i) s += (i ? "|" : "") + l.Get(i).str();
  return s;
}

TEST(SmtpAuthPieces, MechanismsAreCollectedOnceUpperCased) {
  TStringList l;
  for (const char* line : {"250-peer.test", "250-AUTH=LOGIN PLAIN", "250-auth login cram-md5", "250-SIZE 100",
                           "250-AUTHX", "250 AUTH"})
    SmtpCollectAuthTypes(line, l);
  EXPECT_EQ(Join(l), "LOGIN|PLAIN|CRAM-MD5");
}

TEST(SmtpAuthPieces, AutoSelectionTakesTheStrongestOffered) {
  struct Case { const char* offered; TSmtpAuthType want; } cases[] = {
      {"", smtpAuthCramMD5},          {"PLAIN", smtpAuthPlain},
      {"PLAIN,LOGIN", smtpAuthLogin}, {"LOGIN,CRAM-MD5,PLAIN", smtpAuthCramMD5},
      {"NTLM,PLAIN", smtpAuthNtlm},   {"GSSAPI NTLM", smtpAuthNtlm},
      {"XOAUTH2", smtpAuthCramMD5}};
  for (auto& c : cases) {
    TStringList l;
    l.SetCommaText(c.offered);
    if (std::string(c.offered) == "GSSAPI NTLM") {
      l.Clear();
      l.Add("GSSAPI NTLM");
    }
    EXPECT_EQ(SmtpAutoSelectAuth(l), c.want) << c.offered;
  }
}

TEST(SmtpAuthPieces, PlainTokenHasAnEmptyAuthorizationIdentityFirst) {
  EXPECT_EQ(SmtpPlainToken("user", "pw").str(), std::string("\0user\0pw", 8));
  EXPECT_EQ(Base64Encode(SmtpPlainToken("user", "secret")).str(), "AHVzZXIAc2VjcmV0");
}

TEST(SmtpAuthPieces, HmacMd5MatchesTheStandardVectorsIncludingLongKeys) {
  // RFC 2202 test cases 1, 2, 6 (an 80-byte key is hashed first) and 7.
  auto hex = [](std::array<unsigned char, 16> d) { return ToHex(std::string(d.begin(), d.end())); };
  EXPECT_EQ(hex(HmacMD5(AnsiString(std::string(16, '\x0b')), "Hi There")), "9294727a3638bb1c13f48ef8158bfc9d");
  EXPECT_EQ(hex(HmacMD5("Jefe", "what do ya want for nothing?")), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(hex(HmacMD5(AnsiString(std::string(80, '\xaa')), "Test Using Larger Than Block-Size Key - Hash Key First")),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
  EXPECT_EQ(hex(HmacMD5(AnsiString(std::string(80, '\xaa')),
                        "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data")),
            "6f630fad67cda0ee1fb1f562db3aa53e");
  // RFC 2195's example.
  EXPECT_EQ(SmtpCramMD5Answer("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>").str(),
            "tim b913a602c7eda7a495b4e6e7334d3890");
}

TEST(SmtpMessagePieces, ParseEmailTable) {
  struct Case { const char* in, *name, *addr; } cases[] = {
      {"a@b.test", "", "a@b.test"},
      {"Joe Bloggs <joe@b.test>", "Joe Bloggs", "joe@b.test"},
      {"  \"Bloggs, Joe\" <joe@b.test>", "Bloggs, Joe", "joe@b.test"},
      {"'Joe' joe@b.test", "Joe", "joe@b.test"},
      {"Joe joe@b.test", "Joe", "joe@b.test"},
      {"<joe@b.test>", "", "joe@b.test"},
      // A backslash in a double-quoted name takes the next character as it is.
      {"\"Joe \\\"JB\\\" Bloggs\" <joe@b.test>", "Joe \"JB\" Bloggs", "joe@b.test"},
      {"\"back\\\\slash\" <joe@b.test>", "back\\slash", "joe@b.test"},
      {"\"not \\\"<x@evil.test>\\\"\" <joe@b.test>", "not \"<x@evil.test>\"", "joe@b.test"},
      // The address before its name, or before a comment naming it.
      {"joe@b.test Joe", "Joe", "joe@b.test"},
      {"joe@b.test (Joe Bloggs)", "Joe Bloggs", "joe@b.test"},
  };
  for (auto& c : cases) {
    AnsiString n, a;
    ParseEmail(c.in, n, a);
    EXPECT_EQ(n.str(), c.name) << c.in;
    EXPECT_EQ(a.str(), c.addr) << c.in;
  }
}

TEST(SmtpMessagePieces, RecipientsSplitOutsideQuotes) {
  TStringList l;
  SmtpAddRecipients(l, "a@x.test, \"Doe, J\" <j@x.test>", "c@x.test;", " ; d@x.test");
  EXPECT_EQ(Join(l), "a@x.test|\"Doe, J\" <j@x.test>|c@x.test|d@x.test");
  // An escaped quote inside a quoted name does not end it.
  l.Clear();
  SmtpAddRecipients(l, "\"Doe \\\"JD, J\" <j@x.test>, b@x.test", "", "");
  EXPECT_EQ(Join(l), "\"Doe \\\"JD, J\" <j@x.test>|b@x.test");
  // A name in single quotes is quoted as in the headers; an apostrophe inside a name quotes nothing.
  l.Clear();
  SmtpAddRecipients(l, "'Smith, J' <s@x.test>, Pat O'Brien <pat@x.test>; b@x.test", "", "");
  EXPECT_EQ(Join(l), "'Smith, J' <s@x.test>|Pat O'Brien <pat@x.test>|b@x.test");
}

TEST(SmtpMessagePieces, AddressHeaders) {
  TSmtpHeaderStyle plain;
  TStringList h;
  SmtpAddAddressHeader(h, "To:", "  Joe <joe@x.test>  ", plain);  // as given
  SmtpAddAddressHeader(h, "Cc:", "", plain);                     // nothing for an empty value
  TSmtpHeaderStyle strict;
  strict.Allow8bitChars = false;
  SmtpAddAddressHeader(h, "From:", "Jo\\e <joe@x.test>, b@x.test", strict);
  SmtpAddAddressHeader(h, "Sender:", "J\"oe <joe@x.test>", strict);
  // A name beyond ASCII is an encoded word even when 8-bit characters are allowed; the address stays.
  SmtpAddAddressHeader(h, "From:", "Jos\xC3\xA9 <jose@x.test>", plain);
  EXPECT_EQ(h.Get(0).str(), "To: Joe <joe@x.test>");
  EXPECT_EQ(h.Get(1).str(), "From: \"Jo\\\\e\" <joe@x.test>,b@x.test");
  EXPECT_EQ(h.Get(2).str(), "Sender: \"J\\\"oe\" <joe@x.test>");
  EXPECT_EQ(h.Get(3).str(), "From: =?utf-8?Q?Jos=C3=A9?= <jose@x.test>");
  EXPECT_EQ(h.Count(), 4);
}

TEST(SmtpMessagePieces, QuotesInANameLoseNoAddress) {
  // A name in single quotes is quoted; an apostrophe inside a name is not a quote, and an escaped
  // quote does not end a quoted name, so the items after them stay in the header, folded or not.
  const char* value = "Pat O'Brien <pat@x.test>, other@x.test; 'Smith, J' <s@x.test>, Dave <d@x.test>, "
                      "\"Joe \\\"JB, Jr\" <joe@x.test>";
  const char* want = "To: \"Pat O'Brien\" <pat@x.test>,other@x.test,\"Smith, J\" <s@x.test>,\"Dave\" <d@x.test>,"
                     "\"Joe \\\"JB, Jr\" <joe@x.test>";
  TSmtpHeaderStyle strict, folded;
  strict.Allow8bitChars = false;
  folded.FoldHeaders = true;
  for (const TSmtpHeaderStyle* style : {&strict, &folded}) {
    TStringList h;
    SmtpAddAddressHeader(h, "To:", value, *style);
    std::string lines;
    for (int i = 0; i < h.Count(); ++i) lines += (i ? "\r\n" : "") + h.Get(i).str();
    EXPECT_EQ(UnFoldHdrLine(AnsiString(lines)).str(), want) << Join(h);
  }
}

TEST(SmtpMessagePieces, LongHeaderValuesKeepWithinTheLineLimits) {
  // A value that fits one encoded word is that word; a longer one, unfolded, is words of at most 75
  // characters on one line.
  TSmtpHeaderStyle plain;
  EXPECT_EQ(SmtpHeaderText("Caf\xC3\xA9 report", plain, 9).str(), "=?utf-8?Q?Caf=C3=A9_report?=");
  std::string text;
  while (text.size() < 71) text += "\xC3\xA9t\xC3\xA9 ";
  const std::string words = SmtpHeaderText(AnsiString(text), plain, 9).str();
  EXPECT_EQ(words.find('\r'), std::string::npos);
  for (std::size_t p = 0, e; p < words.size(); p = e + 1) {
    e = std::min(words.find(' ', p), words.size());
    EXPECT_LE(e - p, 75u) << words;
  }
  // A line longer than 998 characters is cut before blanks into lines that unfold to it again.
  std::string line = "Subject:";
  for (int i = 0; line.size() < 2500; ++i) line += (i % 7 ? " w" : "  \tword") + std::to_string(i);
  TStringList h;
  SmtpAddHeaderLine(h, AnsiString(line));
  std::string joined;
  for (int i = 0; i < h.Count(); ++i) {
    const std::string l = h.Get(i).str();
    EXPECT_LE(l.size(), 998u);
    if (i) {
      EXPECT_TRUE(l[0] == ' ' || l[0] == '\t') << l;
    }
    joined += l;
  }
  EXPECT_EQ(joined, line);
  EXPECT_EQ(h.Count(), 3);
}

TEST(SmtpMessagePieces, PriorityLines) {
  TStringList h;
  SmtpAddPriorityLines(h, smtpPriorityNone);
  EXPECT_EQ(h.Count(), 0);
  SmtpAddPriorityLines(h, smtpPriorityLow);
  EXPECT_EQ(Join(h), "X-Priority: 4|Priority: non-urgent|X-MSMail-Priority: Low");
  h.Clear();
  SmtpAddPriorityLines(h, smtpPriorityHighest);
  EXPECT_EQ(Join(h), "X-Priority: 1|Priority: urgent|X-MSMail-Priority: High");
}

TEST(SmtpMessagePieces, DateCarriesTheLocalZone) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "XXX-1", 1);  // one hour east of UTC, no daylight time
  tzset();
  AnsiString d = Rfc822DateTime(EncodeDate(2026, 12, 13) + EncodeTime(1, 2, 3, 0));
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ(d.str(), "Sun, 13 Dec 2026 01:02:03 +0100");
}

TEST(SmtpMessagePieces, MessageIdsDiffer) {
  AnsiString a = GenerateMessageID(), b = GenerateMessageID();
  EXPECT_NE(a, b);
  EXPECT_GT(a.Pos("@"), 20);
  EXPECT_EQ(a.Pos("\r"), 0);
}

TEST(SmtpMessagePieces, CharsetAndNameParameters) {
  EXPECT_EQ(SmtpCharSetFor("plain", "iso-8859-1").str(), "iso-8859-1");
  EXPECT_EQ(SmtpCharSetFor("caf\xC3\xA9", "iso-8859-1").str(), "utf-8");
  EXPECT_EQ(SmtpCharSetFor("caf\xE9", "iso-8859-1").str(), "iso-8859-1");
  EXPECT_EQ(SmtpMimeParam("name", "a \"b\".txt").str(), "name=\"a \\\"b\\\".txt\"");
  EXPECT_EQ(SmtpMimeParam("filename", "r\xC3\xA9sum\xC3\xA9.txt").str(), "filename*=utf-8''r%C3%A9sum%C3%A9.txt");
  EXPECT_EQ(SmtpMimeParam("filename", "a\r\nb").str(), "filename*=utf-8''a%0D%0Ab");
  AnsiString longName = SmtpMimeParam("filename", AnsiString(std::string(70, 'x') + "\xC3\xA9"));
  EXPECT_EQ(longName.Pos("filename*0*=utf-8''"), 1);
  EXPECT_GT(longName.Pos(";\r\n\tfilename*1*="), 0);
}

TEST(SmtpMessagePieces, LineTextGuard) {
  EXPECT_NO_THROW(SmtpCheckLineText("x", "fine text"));
  for (const char* bad : {"a\rb", "a\nb"}) EXPECT_THROW(SmtpCheckLineText("x", bad), SmtpException);
  EXPECT_THROW(SmtpCheckLineText("x", AnsiString(std::string("a\0b", 3))), SmtpException);
}

}  // namespace
