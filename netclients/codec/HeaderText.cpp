// Mail header text: wrapping and folding, encoded words, dot-stuffing and content types.
#include "netclients/Mimeutil.h"
#include "netclients/codec/CodecText.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <climits>
#include <vector>

const TSysCharSet SpecialsRFC822{'(', ')', '<', '>', '@', ',', ';', ':', '\\', '"', '.', '[', ']'};

namespace codec {
AnsiString EncodeQPPiece(const AnsiString& Input, int MaxCol, const TSysCharSet& CharsToQuote, bool FoldHdr,
                         int& Pos, bool ShortSpace, bool WholeChars);

bool IsUtf8(const unsigned char* s, std::size_t n) {
  for (std::size_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int len = Utf8CharLength(s + i, n - i);
    if (len == 1) return false;
    i += static_cast<std::size_t>(len);
  }
  return true;
}
}  // namespace codec

namespace {

inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The trimmed pieces of a folded line; pieces that trim to nothing are left out after the first, so no
// continuation line is blank.
std::vector<AnsiString> FoldPieces(const AnsiString& Line, const TSysCharSet& BreakChars, int MaxCol) {
  std::vector<AnsiString> pieces;
  static const TSysCharSet noQuotes;
  int pos = 1;
  while (pos <= Line.Length()) {
    AnsiString piece = Trim(NetWrapTextEx(Line, "\r\n\t", BreakChars, MaxCol, noQuotes, pos));
    if (pieces.empty() || !piece.IsEmpty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

}  // namespace

void DotEscape(AnsiString& Text) {
  const std::string& s = Text.str();
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' && (i == 0 || (i >= 2 && s[i - 1] == '\n' && s[i - 2] == '\r'))) out += '.';
    out += s[i];
  }
  Text = AnsiString(std::move(out));
}

AnsiString FilenameToContentType(const AnsiString& FileName) {
  AnsiString ext = ExtractFileExt(FileName).LowerCase();
  if (!ext.IsEmpty()) ext.Delete(1, 1);
  if (ext == "htm" || ext == "html") return "text/html";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

AnsiString NetWrapTextEx(const AnsiString& Line, const AnsiString& BreakStr, const TSysCharSet& BreakChars,
                         int MaxCol, const TSysCharSet& QuoteChars, int& Pos) {
  const std::string& s = Line.str();
  const int len = Line.Length();
  if (Pos < 1) Pos = 1;
  if (Pos > len) {
    Pos = INT_MAX;
    return AnsiString();
  }
  const int start = Pos;
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const std::string& brk = BreakStr.str();
  int col = 1;
  int breakPos = 0;
  char quote = 0;
  for (int i = start; i <= len;) {
    const char c = s[static_cast<std::size_t>(i - 1)];
    if (quote) {
      if (c == quote) quote = 0;
    } else {
      if (col > MaxCol && breakPos > start) {
        Pos = breakPos + 1;
        return AnsiString(s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(breakPos - start + 1)));
      }
      if (QuoteChars.Contains(c)) {
        quote = c;
      } else if (!brk.empty() && c == brk[0] && static_cast<std::size_t>(len - i + 1) >= brk.size()) {
        bool same = true;
        for (std::size_t k = 0; k < brk.size() && same; ++k)
          same = LowerAscii(s[static_cast<std::size_t>(i - 1) + k]) == LowerAscii(brk[k]);
        if (same) {  // an existing break: the piece ends before it
          Pos = i + static_cast<int>(brk.size());
          return AnsiString(s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(i - start)));
        }
        if (BreakChars.Contains(c)) breakPos = i;
      } else if (BreakChars.Contains(c)) {
        breakPos = i;
      }
    }
    // A multi-byte character counts as one column and is never cut.
    i += codec::Utf8CharLength(bytes + (i - 1), static_cast<std::size_t>(len - i + 1));
    ++col;
  }
  Pos = INT_MAX;
  return AnsiString(s.substr(static_cast<std::size_t>(start - 1)));
}

AnsiString UnFoldHdrLine(const AnsiString& Text) {
  const std::string& s = Text.str();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\r') {
      out += s[i];
      continue;
    }
    if (i + 2 < s.size() && s[i + 1] == '\n' && (s[i + 2] == ' ' || s[i + 2] == '\t')) {
      out += ' ';
      i += 2;
    }
  }
  return AnsiString(std::move(out));
}

bool NeedsEncoding(const AnsiString& Text) {
  for (char ch : Text.str()) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && c != '\n' && c != '\r' && (c < ' ' || c > '~')) return true;
  }
  return false;
}

bool NeedsEncodingPChar(const char* Text) {
  if (!Text) return false;
  for (const char* p = Text; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c != '\t' && c != '\n' && c != '\r' && (c < ' ' || c > '~')) return true;
  }
  return false;
}

namespace {

// An encoded word is at most 75 characters long, its delimiters included.
constexpr int kMaxEncodedWord = 75;

// Input as encoded words, each holding whole characters, joined by Sep. A "B" word takes at most MaxCol
// characters, a "Q" word one less (its piece keeps a column for a soft break that the word drops),
// unless one character alone needs more.
std::string EncodedWords(const AnsiString& Input, const TSysCharSet& Specials, const AnsiString& EncType,
                         const AnsiString& Prefix, int MaxCol, const char* Sep) {
  const auto* in = reinterpret_cast<const unsigned char*>(Input.data());
  const std::size_t n = Input.str().size();
  const int room = MaxCol - Prefix.Length() - 2;  // characters left for the encoded text of one word
  std::string out;
  if (EncType == "B") {
    const std::size_t maxBytes = room >= 4 ? static_cast<std::size_t>(room / 4) * 3 : 0;
    std::size_t pos = 0;
    do {
      // Whole characters that fit; at least one so that every word moves on.
      std::size_t end = pos;
      while (end < n) {
        const std::size_t next = end + static_cast<std::size_t>(codec::Utf8CharLength(in + end, n - end));
        if (next - pos > maxBytes && end > pos) break;
        end = next;
        if (end - pos >= maxBytes) break;
      }
      if (!out.empty()) out += Sep;
      out += Prefix.str();
      out += Base64Encode(reinterpret_cast<const char*>(in + pos), end - pos).str();
      out += "?=";
      pos = end;
    } while (pos < n);
    return out;
  }
  const TSysCharSet quoted = Specials + TSysCharSet{' ', '=', '?', '_'};
  int pos = 1;
  while (pos <= Input.Length()) {
    AnsiString piece = codec::EncodeQPPiece(Input, room, quoted, true, pos, true, true);
    if (!piece.IsEmpty() && piece[piece.Length()] == '=') piece.SetLength(piece.Length() - 1);
    if (!out.empty()) out += Sep;
    out += Prefix.str();
    out += piece.str();
    out += "?=";
  }
  return out;
}

}  // namespace

AnsiString HdrEncodeInLine(const AnsiString& Input, const TSysCharSet& Specials, const AnsiString& EncType,
                           const AnsiString& CharSet, int MaxCol, bool DoFold) {
  if (DoFold && MaxCol < 25) MaxCol = 25;
  if (CharSet.Length() < 4) throw Exception("Function 'HdrEncodeInLine', invalid CharSet: " + CharSet);
  if (EncType != "B" && EncType != "Q") throw Exception("Function 'HdrEncodeInLine', invalid EncType: " + EncType);
  const auto* in = reinterpret_cast<const unsigned char*>(Input.data());
  const std::size_t n = Input.str().size();
  // Texts are UTF-8 here: one with characters beyond ASCII is labelled utf-8 whatever charset the caller named.
  bool high = false;
  for (std::size_t i = 0; i < n && !high; ++i) high = in[i] >= 0x80;
  const AnsiString label = high && codec::IsUtf8(in, n) ? AnsiString("utf-8") : CharSet.LowerCase();
  const AnsiString prefix = "=?" + label + "?" + EncType + "?";
  // The width that keeps every word within 75 characters.
  const int widest = EncType == "Q" ? kMaxEncodedWord + 1 : kMaxEncodedWord;
  if (DoFold) return AnsiString(EncodedWords(Input, Specials, EncType, prefix, std::min(MaxCol, widest), "\r\n\t"));
  // Unfolded, a value that fits one encoded word is that word; a longer one becomes several words of
  // at most 75 characters on the same line, separated by a space.
  std::string one = EncodedWords(Input, Specials, EncType, prefix, INT_MAX / 2, "");
  if (one.size() <= static_cast<std::size_t>(kMaxEncodedWord)) return AnsiString(std::move(one));
  return AnsiString(EncodedWords(Input, Specials, EncType, prefix, widest, " "));
}

void FoldHdrLine(TStrings& HdrLines, const AnsiString& Line) {
  const TSysCharSet breaks{'\t', ' ', ',', ';', '>', ']'};
  bool first = true;
  for (const AnsiString& piece : FoldPieces(Line, breaks, 76)) {
    HdrLines.Add(first ? piece : "\t" + piece);
    first = false;
  }
}

AnsiString FoldString(const AnsiString& Input, const TSysCharSet& BreakChars, int MaxCol) {
  AnsiString out;
  bool first = true;
  for (const AnsiString& piece : FoldPieces(Input, BreakChars, MaxCol)) {
    if (!first) out += "\r\n\t";
    out += piece;
    first = false;
  }
  return out;
}
