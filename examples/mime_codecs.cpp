// Encodes a file as a mail part would carry it: its MD5 digest, its Base64 lines and its text as
// quoted-printable lines, then decodes both back and compares them with the file.
//
//   mime_codecs FILE
//
// Exit status 0 when both encodings decode back to the file's bytes.
#include "netclients/Mimeutil.h"
#include "netclients/Netmd5.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mime_codecs FILE\n");
    return 2;
  }
  const AnsiString name = argv[1];
  try {
    std::printf("MD5 %s\n", FileMD5(name).c_str());

    // Base64 in lines of at most 72 characters, read from the file piece by piece.
    std::printf("Base64\n");
    AnsiString base64;
    TStream* in = InitFileEncBase64(name, fmShareDenyNone);
    for (bool more = true; more;) {
      AnsiString line = DoFileEncBase64(in, more);
      std::printf("%s\n", line.c_str());
      base64 += line;
    }
    EndFileEncBase64(in);

    // Quoted-printable, one text line at a time, with soft breaks after at most 76 characters.
    std::ifstream file(argv[1], std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::printf("Quoted-printable\n");
    std::string decodedText;
    std::istringstream lines(bytes);
    for (std::string line; std::getline(lines, line);) {
      AnsiString qp = SplitQuotedPrintableString(EncodeQuotedPrintable(AnsiString(line)));
      std::printf("%s\n", qp.c_str());
      decodedText += DecodeQuotedPrintable(qp).str() + (lines.eof() ? "" : "\n");
    }

    const bool same = Base64Decode(base64).str() == bytes && decodedText == bytes;
    std::printf("decoded back: %s\n", same ? "identical" : "DIFFERENT");
    return same ? 0 : 1;
  } catch (Exception& e) {  // the file cannot be opened or read
    std::fprintf(stderr, "%s\n", e.Message.c_str());
    return 1;
  }
}
