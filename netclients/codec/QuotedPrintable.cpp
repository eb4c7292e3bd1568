// Quoted-printable encoding and decoding, with and without soft line breaks.
#include "netclients/Mimeutil.h"
#include "netclients/codec/CodecText.h"

const char HexTable[17] = "0123456789ABCDEF";

namespace {

inline void AppendEscape(std::string& out, unsigned char c) {
  out += '=';
  out += HexTable[c >> 4];
  out += HexTable[c & 15];
}

// A byte that quoted-printable always escapes. A blank that ends the text ends a line, where mail
// transport may strip it, so it is escaped as well.
inline bool MustEscape(const std::string& s, std::size_t i, const TSysCharSet& extra) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 32 || c > 126 || c == '=' || extra.Contains(static_cast<char>(c))) return true;
  return (c == ' ' || c == '\t') && i + 1 == s.size();
}

}  // namespace

namespace codec {

// One piece of quoted-printable from Pos; with WholeChars a UTF-8 character is never cut across pieces.
AnsiString EncodeQPPiece(const AnsiString& Input, int MaxCol, const TSysCharSet& CharsToQuote, bool FoldHdr,
                         int& Pos, bool ShortSpace, bool WholeChars) {
  const std::string& s = Input.str();
  const std::size_t n = s.size();
  if (Pos < 1) Pos = 1;
  std::string out;
  const long long limit = MaxCol;  // a piece never passes MaxCol - 1 characters before its "="
  while (static_cast<std::size_t>(Pos) <= n) {
    const std::size_t i = static_cast<std::size_t>(Pos) - 1;
    const auto c = static_cast<unsigned char>(s[i]);
    if (ShortSpace && c == ' ' && CharsToQuote.Contains(' ')) {
      if (FoldHdr && !out.empty() && static_cast<long long>(out.size()) + 1 > limit - 1) break;
      out += '_';
      ++Pos;
      continue;
    }
    if (!MustEscape(s, i, CharsToQuote)) {
      if (FoldHdr && !out.empty() && static_cast<long long>(out.size()) + 1 > limit - 1) break;
      out += static_cast<char>(c);
      ++Pos;
      continue;
    }
    int bytes = 1;
    if (WholeChars && c >= 0x80) bytes = Utf8CharLength(reinterpret_cast<const unsigned char*>(s.data()) + i, n - i);
    if (FoldHdr && !out.empty() && static_cast<long long>(out.size()) + 3LL * bytes > limit - 1) break;
    for (int k = 0; k < bytes; ++k) AppendEscape(out, static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]));
    Pos += bytes;
  }
  if (static_cast<std::size_t>(Pos) <= n) out += '=';
  return AnsiString(std::move(out));
}

}  // namespace codec

AnsiString EncodeQuotedPrintable(const AnsiString& Text) {
  const std::string& s = Text.str();
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  static const TSysCharSet none;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (MustEscape(s, i, none))
      AppendEscape(out, static_cast<unsigned char>(s[i]));
    else
      out += s[i];
  }
  return AnsiString(std::move(out));
}

AnsiString DecodeQuotedPrintable(const AnsiString& Text) {
  const std::string& s = Text.str();
  const std::size_t n = s.size();
  // Blanks from i on; true when they end the line (mail transport may have added them there).
  auto blanksEndLine = [&s, n](std::size_t i, std::size_t& end) {
    end = i;
    while (end < n && (s[end] == ' ' || s[end] == '\t')) ++end;
    return end == n || s[end] == '\r' || s[end] == '\n';
  };
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[i];
    std::size_t end;
    if (c == ' ' || c == '\t') {
      if (blanksEndLine(i, end)) {  // padding at the end of a line: not part of the text
        i = end - 1;
        continue;
      }
      out.append(s, i, end - i);
      i = end - 1;
      continue;
    }
    if (c != '=') {
      out += c;
      continue;
    }
    if (blanksEndLine(i + 1, end)) {  // a soft line break, perhaps with padding before its line end
      if (end == n) break;            // "=" at the very end: a soft break with nothing after it
      i = s[end] == '\r' && end + 1 < n && s[end + 1] == '\n' ? end + 1 : end;  // "=" CR LF, a bare CR or LF
      continue;
    }
    const int hi = i + 2 < n ? codec::HexValue(static_cast<unsigned char>(s[i + 1])) : -1;
    const int lo = hi >= 0 ? codec::HexValue(static_cast<unsigned char>(s[i + 2])) : -1;
    if (lo < 0) {  // not an escape: the bytes stay as they are
      out += c;
      continue;
    }
    out += static_cast<char>((hi << 4) | lo);
    i += 2;
  }
  return AnsiString(std::move(out));
}

AnsiString SplitQuotedPrintableString(const AnsiString& S) {
  const int len = S.Length();
  if (len <= 76) return S;
  const std::string& s = S.str();
  std::string out;
  out.reserve(s.size() + s.size() / 25);
  // Positions are 1-based: s[p - 1] is the character at p.
  int start = 1, end = 76;
  while (len >= end) {
    // Never cut an "=XX" escape.
    if (s[static_cast<std::size_t>(end - 2)] == '=')
      end -= 1;
    else if (s[static_cast<std::size_t>(end - 3)] == '=')
      end -= 2;
    out.append(s, static_cast<std::size_t>(start - 1), static_cast<std::size_t>(end - start));
    out += "=\r\n";
    start = end;
    end += 75;
  }
  out.append(s, static_cast<std::size_t>(start - 1), std::string::npos);
  return AnsiString(std::move(out));
}

AnsiString StrEncodeQP(const AnsiString& Input, int MaxCol, const TSysCharSet& CharsToQuote) {
  const std::string& s = Input.str();
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  long long line = 0;  // characters on the current output line
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool esc = MustEscape(s, i, CharsToQuote);
    const int w = esc ? 3 : 1;
    // Room is kept for the "=" of a soft break, so no line passes MaxCol characters.
    if (line > 0 && line + w > static_cast<long long>(MaxCol) - 1) {
      out += "=\r\n";
      line = 0;
    }
    if (esc)
      AppendEscape(out, static_cast<unsigned char>(s[i]));
    else
      out += s[i];
    line += w;
  }
  return AnsiString(std::move(out));
}

AnsiString StrEncodeQPEx(const AnsiString& Input, int MaxCol, const TSysCharSet& CharsToQuote, bool FoldHdr,
                         int& Pos, bool ShortSpace) {
  return codec::EncodeQPPiece(Input, MaxCol, CharsToQuote, FoldHdr, Pos, ShortSpace, false);
}
