// MIME encodings: the exact outputs of each function, the line rules of quoted-printable and folded
// headers, and cross-checks against Python's quopri, base64 and email.header on the same inputs,
// including 10,000 random byte strings.
#include "netclients/Mimeutil.h"

#include "CodecTestUtil.h"
#include "TestUtil.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Requests = std::vector<std::pair<std::string, std::string>>;  // operation, argument bytes

// Python's answers to every request, in order ("ERR" where Python refused).
std::vector<std::string> Reference(const Requests& requests) {
  TempDir dir;
  {
    std::ofstream in(dir.file("requests"));
    for (const auto& [op, arg] : requests) in << op << '\t' << ToHex(arg) << '\n';
  }
  const std::string cmd = "python3 '" + std::string(VV_TEST_FILE_DIR) + "/mime_reference.py' < '" +
                          dir.file("requests") + "'";
  std::vector<std::string> answers;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return answers;
  std::string line;
  for (int c; (c = fgetc(p)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    answers.push_back(line == "ERR" ? line : FromHex(line));
    line.clear();
  }
  pclose(p);
  return answers;
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find("\r\n", start)) != std::string::npos; start = at + 2) out.push_back(s.substr(start, at - start));
  out.push_back(s.substr(start));
  return out;
}

// The rules every quoted-printable text here keeps: lines of at most maxCol characters, every "=" the start
// of a complete escape or a soft break at the line's end, and no blank at the end of a line.
void ExpectWellFormedQP(const std::string& encoded, int maxCol) {
  for (const std::string& line : Lines(encoded)) {
    EXPECT_LE(static_cast<int>(line.size()), maxCol) << line;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') continue;
      if (i + 1 == line.size()) break;  // soft break
      ASSERT_TRUE(i + 2 < line.size() && std::isxdigit(static_cast<unsigned char>(line[i + 1])) &&
                  std::isxdigit(static_cast<unsigned char>(line[i + 2])))
          << "cut escape in: " << line;
      i += 2;
    }
    if (!line.empty()) {
      EXPECT_TRUE(line.back() != ' ' && line.back() != '\t') << "blank at the end of: " << line;
    }
  }
}

std::string Join(const std::vector<AnsiString>& pieces, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) out += (i ? sep : "") + pieces[i].str();
  return out;
}

// The pieces the mail body encoder makes: quoted-printable at 75 columns with folding, spaces kept.
std::vector<AnsiString> BodyPieces(const std::string& text) {
  std::vector<AnsiString> pieces;
  int pos = 1;
  const TSysCharSet none;
  while (pos <= static_cast<int>(text.size())) pieces.push_back(StrEncodeQPEx(AnsiString(text), 75, none, true, pos, false));
  return pieces;
}

// Random UTF-8 text mixing ASCII, blanks, specials and 2-, 3- and 4-byte characters.
std::string RandomUtf8(std::mt19937& rng, std::size_t chars) {
  static const char* const kinds[] = {"a", "Z", " ", "=", "?", "_", "\t", ",", "\xc3\xa9", "\xe2\x82\xac",
                                      "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "(", "\"", "."};
  std::string s;
  for (std::size_t i = 0; i < chars; ++i) s += kinds[rng() % (sizeof kinds / sizeof kinds[0])];
  return s;
}

const std::string k76(76, 'x');
const std::string k75(75, 'y');

}  // namespace

TEST(Mime, ExactOutputs) {
  EXPECT_EQ(EncodeQuotedPrintable("a=b"), "a=3Db");
  EXPECT_EQ(EncodeQuotedPrintable("\t"), "=09");
  EXPECT_EQ(EncodeQuotedPrintable("line\r\nnext"), "line=0D=0Anext");
  EXPECT_EQ(EncodeQuotedPrintable("caf\xc3\xa9"), "caf=C3=A9");
  EXPECT_EQ(EncodeQuotedPrintable("ends with a blank "), "ends with a blank=20");
  AnsiString dots = ".\r\n.";
  DotEscape(dots);
  EXPECT_EQ(dots, "..\r\n..");
  AnsiString inner = "a.\r\n.b\r\nc.d\r\n";
  DotEscape(inner);
  EXPECT_EQ(inner, "a.\r\n..b\r\nc.d\r\n");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(HdrEncodeInLine("\xe9", TSysCharSet(), "Q", "iso-8859-1", 76, false), "=?iso-8859-1?Q?=E9?=");
  EXPECT_EQ(HdrEncodeInLine("caf\xc3\xa9 au lait", SpecialsRFC822, "Q", "iso-8859-1", 76, false),
            "=?utf-8?Q?caf=C3=A9_au_lait?=");
  EXPECT_EQ(HdrEncodeInLine("caf\xc3\xa9", SpecialsRFC822, "B", "UTF-8", 76, false), "=?utf-8?B?Y2Fmw6k=?=");
  EXPECT_EQ(HdrEncodeInLine("a=b?c_d(e)", SpecialsRFC822, "Q", "us-ascii", 76, false), "=?us-ascii?Q?a=3Db=3Fc=5Fd=28e=29?=");
  EXPECT_EQ(HdrEncodeInLine("a\x01", SpecialsRFC822, "Q", "US-ASCII", 76, false), "=?us-ascii?Q?a=01?=");
}

TEST(Mime, EncodedWordsNameUtf8OnlyForWellFormedText) {
  // The first and last character of each range that a lead byte allows, and the ill-formed sequences just
  // beside them (overlong forms, surrogates, beyond U+10FFFF), which keep the charset the caller named.
  const std::pair<const char*, bool> table[] = {
      {"\xc2\x80", true},          {"\xe0\xa0\x80", true},      {"\xed\x9f\xbf", true},
      {"\xee\x80\x80", true},      {"\xf0\x90\x80\x80", true},  {"\xf4\x8f\xbf\xbf", true},
      {"\xe0\x80\x80", false},     {"\xe0\x9f\xbf", false},     {"\xed\xa0\x80", false},
      {"\xed\xbf\xbf", false},     {"\xf0\x80\x80\x80", false}, {"\xf0\x8f\xbf\xbf", false},
      {"\xf4\x90\x80\x80", false}, {"\xc1\xbf", false},         {"\xf5\x80\x80\x80", false},
  };
  for (const auto& [text, utf8] : table) {
    const std::string h = HdrEncodeInLine(AnsiString("x") + text, SpecialsRFC822, "B", "iso-8859-1", 76, false).str();
    EXPECT_EQ(h.rfind(utf8 ? "=?utf-8?B?" : "=?iso-8859-1?B?", 0), 0u) << ToHex(text) << " " << h;
  }
}

TEST(Mime, ContentTypes) {
  const std::pair<const char*, const char*> table[] = {
      {"photo.JPEG", "image/jpeg"}, {"a.jpg", "image/jpeg"},  {"page.htm", "text/html"},
      {"page.Html", "text/html"},   {"x.gif", "image/gif"},   {"x.bmp", "image/bmp"},
      {"notes.txt", "text/plain"},  {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"}, {"dir.txt/file", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [name, type] : table) EXPECT_EQ(FilenameToContentType(name), type) << name;
}

TEST(Mime, DecodingQuotedPrintable) {
  const std::pair<const char*, const char*> table[] = {
      {"a=3Db", "a=b"},      {"a=3db", "a=b"},        {"soft=\r\nbreak", "softbreak"}, {"soft=\nbreak", "softbreak"},
      {"bare=\rcr", "barecr"}, {"last=", "last"},     {"=C3=A9", "\xc3\xa9"},        {"keep\r\nhard", "keep\r\nhard"},
      // Malformed escapes keep their bytes.
      {"=ZZ", "=ZZ"},        {"=4", "=4"},            {"=4g", "=4g"},                {"a = b", "a = b"},
      {"==41", "=A"},
      // Blanks that mail transport added at the end of a line are not part of the text, and an "=" before
      // them is still a soft break.
      {"soft= \r\nbreak", "softbreak"}, {"soft=\t \nbreak", "softbreak"}, {"last= \t", "last"},
      {"hard \t\r\nnext", "hard\r\nnext"}, {"end  ", "end"}, {"=41 \r\n=42\t", "A\r\nB"},
      {"=20\r\n", " \r\n"},  {"a =\r\n b", "a  b"},  {"=4 \r\n", "=4\r\n"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(DecodeQuotedPrintable(in), out) << in;
}

TEST(Mime, DecodingBase64) {
  const std::pair<const char*, const char*> table[] = {
      {"YWJj", "abc"},        {"YQ==", "a"},          {"YWI=", "ab"},         {"YQ==\r\nYg==", "ab"},
      {"YW\r\nJj", "abc"},    {"YQ", "a"},            {"YWI", "ab"},          {"Y", ""},
      {"", ""},               {"@@@@", ""},           {"Y W J j", "abc"},     {"====", ""},
      {"YQ==YQ==", "aa"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(Base64Decode(in), out) << in;
}

TEST(Mime, Base64InLines) {
  std::mt19937 rng(5);
  const std::string text = RandomBytes(rng, 1000);
  // Lines of 76 characters: 57 bytes each, and together the Base64 of the whole.
  std::string joined;
  int pos = 1;
  int lines = 0;
  while (pos <= static_cast<int>(text.size())) {
    const AnsiString line = Base64EncodeEx(AnsiString(text), 76, pos);
    EXPECT_LE(line.Length(), 76);
    joined += line.str();
    ++lines;
  }
  EXPECT_EQ(lines, (1000 + 56) / 57);
  EXPECT_EQ(pos, 1 + 3 * ((1000 + 2) / 3));
  EXPECT_EQ(joined, Base64Encode(AnsiString(text)).str());
}

TEST(Mime, FileBase64) {
  TempDir dir;
  std::mt19937 rng(9);
  for (std::size_t len : {0u, 1u, 53u, 54u, 55u, 108u, 1000u}) {
    SCOPED_TRACE(len);
    const std::string data = RandomBytes(rng, len);
    dir.write("f", data);
    TStream* s = InitFileEncBase64(AnsiString(dir.file("f")), fmShareDenyNone);
    std::string joined;
    std::vector<std::string> lines;
    bool more = true;
    while (more) {
      lines.push_back(DoFileEncBase64(s, more).str());
      joined += lines.back();
      ASSERT_LE(lines.size(), 100u);
    }
    EndFileEncBase64(s);
    EXPECT_EQ(s, nullptr);
    EndFileEncBase64(s);  // nothing when already clear
    EXPECT_EQ(joined, Base64Encode(AnsiString(data)).str());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 72u);
    // A length that is a multiple of 54 ends with one empty line.
    EXPECT_EQ(lines.back().empty(), len % 54 == 0);
  }
  EXPECT_THROW(InitFileEncBase64(AnsiString(dir.file("missing")), 0), EFOpenError);
  // A folder opens but cannot be read: an error, not an empty attachment.
  TStream* s = InitFileEncBase64(AnsiString(dir.path()), 0);
  bool more = true;
  EXPECT_THROW(DoFileEncBase64(s, more), EInOutError);
  EndFileEncBase64(s);
}

TEST(Mime, QuotedPrintableLines) {
  const TSysCharSet none;
  const std::string inputs[] = {
      k75, k76, k76 + "z", std::string(74, 'a') + "=" + "bcdef", std::string(73, 'a') + "\xff" + "tail",
      std::string(200, '='), std::string(100, ' '), "blank at the end " + std::string(70, 'q') + " ",
      std::string(150, '\xe9'),
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(in);
    const std::string qp = StrEncodeQP(AnsiString(in), 76, none).str();
    ExpectWellFormedQP(qp, 76);
    EXPECT_EQ(DecodeQuotedPrintable(AnsiString(qp)), AnsiString(in));
    const std::string split = SplitQuotedPrintableString(EncodeQuotedPrintable(AnsiString(in))).str();
    ExpectWellFormedQP(split, 76);
    EXPECT_EQ(DecodeQuotedPrintable(AnsiString(split)), AnsiString(in));
    const std::string body = Join(BodyPieces(in), "\r\n");
    ExpectWellFormedQP(body, 75);
    EXPECT_EQ(DecodeQuotedPrintable(AnsiString(body)), AnsiString(in));
  }
  // The soft breaks fall where the column rule puts them.
  EXPECT_EQ(StrEncodeQP(AnsiString(k76), 76, none), AnsiString(std::string(75, 'x') + "=\r\nx"));
  EXPECT_EQ(StrEncodeQP(AnsiString(k75), 76, none), AnsiString(k75));
  EXPECT_EQ(SplitQuotedPrintableString(AnsiString(k76)), AnsiString(k76));
  EXPECT_EQ(SplitQuotedPrintableString(AnsiString(k76 + "z")), AnsiString(std::string(75, 'x') + "=\r\nxz"));
  EXPECT_EQ(SplitQuotedPrintableString(AnsiString(std::string(74, 'a') + "=3Dbc")),
            AnsiString(std::string(74, 'a') + "=\r\n=3Dbc"));
  EXPECT_EQ(SplitQuotedPrintableString(AnsiString(std::string(73, 'a') + "=3Dbc")),
            AnsiString(std::string(73, 'a') + "=\r\n=3Dbc"));
  // Characters to quote on request.
  EXPECT_EQ(StrEncodeQP("a.b", 76, TSysCharSet{'.'}), "a=2Eb");
}

TEST(Mime, QuotedPrintablePieces) {
  const TSysCharSet none;
  int pos = 1;
  // Without folding the rest is one piece.
  EXPECT_EQ(StrEncodeQPEx(AnsiString(std::string(100, 'a') + "="), 10, none, false, pos, false),
            AnsiString(std::string(100, 'a') + "=3D"));
  EXPECT_EQ(pos, 102);
  pos = 1;
  EXPECT_EQ(StrEncodeQPEx("abcdefgh", 5, none, true, pos, false), "abcd=");
  EXPECT_EQ(pos, 5);
  pos = 1;
  EXPECT_EQ(StrEncodeQPEx("ab=cd", 5, none, true, pos, false), "ab=");
  EXPECT_EQ(StrEncodeQPEx("ab=cd", 5, none, true, pos, false), "=3Dc=");
  EXPECT_EQ(StrEncodeQPEx("ab=cd", 5, none, true, pos, false), "d");
  pos = 1;
  EXPECT_EQ(StrEncodeQPEx("a b", 76, TSysCharSet{' '}, true, pos, true), "a_b");
  // A width too small for an escape still moves on, one item per piece.
  pos = 1;
  EXPECT_EQ(StrEncodeQPEx("==", 2, none, true, pos, false), "=3D=");
  EXPECT_EQ(pos, 2);
}

TEST(Mime, EncodedWords) {
  EXPECT_THROW(HdrEncodeInLine("x", SpecialsRFC822, "B", "utf", 76, false), Exception);
  try {
    HdrEncodeInLine("x", SpecialsRFC822, "X", "utf-8", 76, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Function 'HdrEncodeInLine', invalid EncType: X");
  }
  try {
    HdrEncodeInLine("x", SpecialsRFC822, "B", "ab", 76, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Function 'HdrEncodeInLine', invalid CharSet: ab");
  }
  // A charset name so long that no escape fits still ends, one character per word.
  const AnsiString longName = AnsiString::StringOfChar('c', 60);
  for (const char* type : {"B", "Q"}) {
    const AnsiString h = HdrEncodeInLine("\xe9t\xe9", SpecialsRFC822, type, "x-latin-" + longName, 25, true);
    EXPECT_EQ(static_cast<int>(Lines(h.str()).size()), 3) << h.str();
  }
  // Long values fold into several words; no word cuts a character, whatever the width.
  const std::string text = "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \xf0\x9f\x98\x80 and a long tail of words";
  for (const char* type : {"B", "Q"}) {
    for (int width = 10; width <= 80; ++width) {
      const std::string h = HdrEncodeInLine(AnsiString(text), SpecialsRFC822, type, "utf-8", width, true).str();
      const std::vector<std::string> lines = Lines(h);
      EXPECT_GT(lines.size(), width < 60 ? 1u : 0u);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        EXPECT_EQ(l.rfind(i ? "\t=?utf-8?" : "=?utf-8?", 0), 0u) << l;
        EXPECT_EQ(l.substr(l.size() - 2), "?=");
        // Within the width (25 at least), but for one character whose encoding alone is wider.
        if (l.find("?B?8J+YgA==?=") == std::string::npos && l.find("?Q?=F0=9F=98=80?=") == std::string::npos) {
          EXPECT_LE(static_cast<int>(l.size()), std::max(width, 25) + 1) << l;
        }
      }
    }
  }
}

TEST(Mime, WrappingAndFolding) {
  const TSysCharSet space{' '};
  const TSysCharSet quotes{'"'};
  const TSysCharSet none;
  int pos = 1;
  EXPECT_EQ(NetWrapTextEx("aaaa bbbb cccc dddd", "\r\n\t", space, 10, none, pos), "aaaa bbbb ");
  EXPECT_EQ(pos, 11);
  EXPECT_EQ(NetWrapTextEx("aaaa bbbb cccc dddd", "\r\n\t", space, 10, none, pos), "cccc dddd");
  EXPECT_EQ(pos, INT_MAX);
  EXPECT_EQ(NetWrapTextEx("aaaa bbbb cccc dddd", "\r\n\t", space, 10, none, pos), "");
  // Nothing inside quotes is a break.
  pos = 1;
  EXPECT_EQ(NetWrapTextEx("\"a b c d e f\" g", "\r\n\t", space, 4, quotes, pos), "\"a b c d e f\" ");
  // An existing break ends the piece and is cut off; it is found without regard to case.
  pos = 1;
  EXPECT_EQ(NetWrapTextEx("ab\r\n\tcd", "\r\n\t", space, 76, none, pos), "ab");
  EXPECT_EQ(NetWrapTextEx("ab\r\n\tcd", "\r\n\t", space, 76, none, pos), "cd");
  pos = 1;
  EXPECT_EQ(NetWrapTextEx("onexYtwo", "xy", space, 76, none, pos), "one");
  // A word longer than the width stays whole; a multi-byte character counts as one column.
  pos = 1;
  EXPECT_EQ(NetWrapTextEx(AnsiString(std::string(30, 'w') + " x"), "\r\n\t", space, 10, none, pos),
            AnsiString(std::string(30, 'w') + " "));
  pos = 1;
  EXPECT_EQ(NetWrapTextEx("\xc3\xa9 \xc3\xa9 \xc3\xa9 b", "\r\n\t", space, 5, none, pos), "\xc3\xa9 \xc3\xa9 ");

  // A header of many addresses folds at 76 columns and unfolds to what it was.
  std::string to = "To:";
  for (int i = 0; i < 12; ++i) to += " person" + std::to_string(i) + " <person" + std::to_string(i) + "@example.com>,";
  to.pop_back();
  TStringList list;
  FoldHdrLine(list, AnsiString(to));
  ASSERT_GT(list.Count(), 1);
  std::string folded;
  for (int i = 0; i < list.Count(); ++i) {
    EXPECT_LE(list[i].Length(), 77) << list[i].str();
    EXPECT_EQ(list[i].str()[0] == '\t', i > 0);
    folded += (i ? "\r\n" : "") + list[i].str();
  }
  EXPECT_EQ(UnFoldHdrLine(AnsiString(folded)), AnsiString(to));
  // A run of blanks never makes a blank continuation line.
  list.Clear();
  FoldHdrLine(list, AnsiString("Subject: a" + std::string(200, ' ') + "b"));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[1], "\tb");

  EXPECT_EQ(FoldString("one two three four", space, 8), "one two\r\n\tthree\r\n\tfour");
  EXPECT_EQ(FoldString("", space, 8), "");
}

TEST(Mime, UnfoldingAndTests) {
  EXPECT_EQ(UnFoldHdrLine("a\r\n b"), "a b");
  EXPECT_EQ(UnFoldHdrLine("a\r\n\tb"), "a b");
  EXPECT_EQ(UnFoldHdrLine("a\r\nb\r"), "a\nb");
  const std::pair<const char*, bool> table[] = {
      {"plain text ~", false}, {"tab\tlf\ncr\r", false}, {"caf\xc3\xa9", true}, {"bell\a", true}, {"del\x7f", true}, {"", false},
  };
  for (const auto& [text, needs] : table) {
    EXPECT_EQ(NeedsEncoding(text), needs) << text;
    EXPECT_EQ(NeedsEncodingPChar(text), needs) << text;
  }
  EXPECT_FALSE(NeedsEncodingPChar(nullptr));
}

TEST(Mime, AgreesWithPythonOnTheTables) {
  const std::string qpInputs[] = {
      "a=b", "plain", "trailing blank ", "=", "x=", ".", "caf\xc3\xa9", "", k76, k75, "\x01\x7f\x80\xff",
  };
  Requests req;
  for (const std::string& in : qpInputs) req.push_back({"qp_encode", in});
  for (const std::string& in : qpInputs) req.push_back({"qp_decode", EncodeQuotedPrintable(AnsiString(in)).str()});
  // Python's own encodings, with its LF line ends and soft breaks, decode here too.
  const std::string longLines = std::string(200, 'L') + " x\n\ttabbed line \n" + std::string(90, '\xe9');
  req.push_back({"qp_encode", longLines});
  req.push_back({"b64_lines", longLines});
  const std::string words[] = {"caf\xc3\xa9", "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac", std::string(120, 'e') + "\xc3\xa9",
                               "a_b=c?d e"};
  for (const std::string& w : words) {
    for (const char* type : {"B", "Q"}) {
      req.push_back({"hdr_decode", HdrEncodeInLine(AnsiString(w), SpecialsRFC822, type, "utf-8", 40, true).str()});
      req.push_back({"hdr_whole", HdrEncodeInLine(AnsiString(w), SpecialsRFC822, type, "utf-8", 40, true).str()});
    }
  }
  // Soft line breaks fall where Python puts them (it ends lines with LF alone).
  const std::string longInputs[] = {k76 + "z", std::string(74, 'a') + "=bcdef", std::string(73, 'a') + "\xff" + "tail",
                                    std::string(200, '='), std::string(150, '\xe9') + " ", std::string(300, 'p')};
  for (const std::string& in : longInputs) req.push_back({"qp_encode", in});
  const std::vector<std::string> ans = Reference(req);
  ASSERT_EQ(ans.size(), req.size()) << "python3 reference did not answer";
  std::size_t k = 0;
  for (const std::string& in : qpInputs) {
    // Python escapes a lone "." (mail sending stuffs that dot instead); everything else is the same text.
    if (in != ".") {
      EXPECT_EQ(EncodeQuotedPrintable(AnsiString(in)).str(), ans[k]) << in;
    }
    ++k;
  }
  for (const std::string& in : qpInputs) EXPECT_EQ(ans[k++], in);
  EXPECT_EQ(DecodeQuotedPrintable(AnsiString(ans[k++])).str(), longLines);
  EXPECT_EQ(Base64Decode(AnsiString(ans[k++])).str(), longLines);
  for (const std::string& w : words) {
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(ans[k++], w);
      EXPECT_EQ(ans[k++], "1") << w;
    }
  }
  for (const std::string& in : longInputs) {
    const std::string ours = StringReplaceAll(StrEncodeQP(AnsiString(in), 76, TSysCharSet()), "\r\n", "\n").str();
    EXPECT_EQ(ours, ans[k++]) << in;
  }
}

TEST(Mime, RandomRoundTripsAgreeWithPython) {
  std::mt19937 rng(20261212);
  const TSysCharSet none;
  Requests req;
  std::vector<std::string> inputs, texts;
  for (int i = 0; i < 10000; ++i) {
    const std::string in = RandomBytes(rng, rng() % 200);
    const AnsiString a(in);
    ASSERT_EQ(Base64Decode(Base64Encode(a)), a);
    const AnsiString qp = EncodeQuotedPrintable(a);
    ASSERT_EQ(DecodeQuotedPrintable(qp), a);
    const AnsiString split = SplitQuotedPrintableString(qp);
    ASSERT_EQ(DecodeQuotedPrintable(split), a);
    const AnsiString soft = StrEncodeQP(a, 76, none);
    ASSERT_EQ(DecodeQuotedPrintable(soft), a);
    const std::string body = Join(BodyPieces(in), "\r\n");
    ASSERT_EQ(DecodeQuotedPrintable(AnsiString(body)), a);
    if (i % 50 == 0) {
      ExpectWellFormedQP(split.str(), 76);
      ExpectWellFormedQP(soft.str(), 76);
      ExpectWellFormedQP(body, 75);
    }
    inputs.push_back(in);
    req.push_back({"b64_encode", in});
    req.push_back({"qp_decode", soft.str()});
    req.push_back({"b64_decode", Base64Encode(a).str()});
    // Header values are UTF-8 texts.
    const std::string text = RandomUtf8(rng, rng() % 60 + 1);
    texts.push_back(text);
    const int width = 25 + static_cast<int>(rng() % 60);
    const char* type = i % 2 ? "B" : "Q";
    const std::string h = HdrEncodeInLine(AnsiString(text), SpecialsRFC822, type, "utf-8", width, true).str();
    req.push_back({"hdr_decode", h});
    req.push_back({"hdr_whole", h});
  }
  const std::vector<std::string> ans = Reference(req);
  ASSERT_EQ(ans.size(), req.size()) << "python3 reference did not answer";
  for (std::size_t i = 0, k = 0; i < inputs.size(); ++i) {
    ASSERT_EQ(Base64Encode(AnsiString(inputs[i])).str(), ans[k++]) << i;
    ASSERT_EQ(ans[k++], inputs[i]) << i;
    ASSERT_EQ(ans[k++], inputs[i]) << i;
    ASSERT_EQ(ans[k++], texts[i]) << i;
    ASSERT_EQ(ans[k++], "1") << i;
  }
}
