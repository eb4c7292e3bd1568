// MIME encodings for mail: quoted-printable, Base64, encoded header words, folding and dot-stuffing.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Classes.h"

#include <bitset>
#include <climits>
#include <initializer_list>

// A set of 8-bit characters.
class TSysCharSet {
public:
  TSysCharSet() = default;
  TSysCharSet(std::initializer_list<char> chars) {
    for (char c : chars) bits_.set(static_cast<unsigned char>(c));
  }
  bool Contains(char c) const { return bits_.test(static_cast<unsigned char>(c)); }
  TSysCharSet& Include(char c) { bits_.set(static_cast<unsigned char>(c)); return *this; }
  friend TSysCharSet operator+(TSysCharSet a, const TSysCharSet& b) { a.bits_ |= b.bits_; return a; }
  bool Empty() const { return bits_.none(); }

private:
  std::bitset<256> bits_;
};

// The specials of mail addresses: ( ) < > @ , ; : \ " . [ ]
extern const TSysCharSet SpecialsRFC822;
// Upper-case hexadecimal digits used by quoted-printable.
extern const char HexTable[17];

// Quoted-printable: "=", control bytes and bytes above 126 become "=XX"; no soft line breaks.
AnsiString EncodeQuotedPrintable(const AnsiString& Text);
// Undoes quoted-printable; soft line breaks are removed, a malformed "=" escape is kept as it stands.
AnsiString DecodeQuotedPrintable(const AnsiString& Text);
// Breaks a quoted-printable text into lines of at most 76 characters joined by soft breaks.
AnsiString SplitQuotedPrintableString(const AnsiString& S);
// Quoted-printable with soft breaks so that every line holds at most MaxCol characters.
AnsiString StrEncodeQP(const AnsiString& Input, int MaxCol, const TSysCharSet& CharsToQuote);
// One quoted-printable piece from Pos (1-based; advanced). With FoldHdr the piece ends with "=" when
// more input follows and holds at most MaxCol characters; without it the rest is one piece.
AnsiString StrEncodeQPEx(const AnsiString& Input, int MaxCol, const TSysCharSet& CharsToQuote, bool FoldHdr,
                         int& Pos, bool ShortSpace);

// SMTP dot-stuffing: a "." at the start and after every CR LF gets a second "." in front.
void DotEscape(AnsiString& Text);
// The MIME type for a file name's extension ("application/octet-stream" when unknown).
AnsiString FilenameToContentType(const AnsiString& FileName);

// Base64 of a whole file, one line of at most 72 characters per call.
TStream* InitFileEncBase64(const AnsiString& FileName, unsigned ShareMode);
// The next line of the file's Base64; More is false once the file's end was reached. A read error throws.
AnsiString DoFileEncBase64(TStream*& Stream, bool& More);
void EndFileEncBase64(TStream*& Stream);

// Base64 of the whole text, no line breaks, padded with "=".
AnsiString Base64Encode(const AnsiString& Text);
AnsiString Base64Encode(const char* data, std::size_t length);
// Base64 of whole 3-byte groups of the text from Pos (1-based, advanced by 3 per group) until the result
// holds MaxCol characters or the text ends.
AnsiString Base64EncodeEx(const AnsiString& Text, int MaxCol, int& Pos);
// Decodes Base64; line ends and other bytes outside the alphabet are skipped, a short last group gives the
// whole bytes it holds.
AnsiString Base64Decode(const AnsiString& Text);

// The next wrapped piece of Line from Pos (1-based); Pos becomes INT_MAX after the last piece.
AnsiString NetWrapTextEx(const AnsiString& Line, const AnsiString& BreakStr, const TSysCharSet& BreakChars,
                         int MaxCol, const TSysCharSet& QuoteChars, int& Pos);
// Joins folded header lines: CR LF before a space or tab becomes one space; other CRs are dropped.
AnsiString UnFoldHdrLine(const AnsiString& Text);
// True when the text holds a byte other than tab, LF, CR or " " .. "~".
bool NeedsEncoding(const AnsiString& Text);
bool NeedsEncodingPChar(const char* Text);
// Header value as encoded words ("B" or "Q"); text that is non-ASCII UTF-8 is labelled "utf-8" and never
// split inside a character. Throws Exception for a charset shorter than 4 characters or another type.
AnsiString HdrEncodeInLine(const AnsiString& Input, const TSysCharSet& Specials, const AnsiString& EncType,
                           const AnsiString& CharSet, int MaxCol, bool DoFold);
// Adds Line to HdrLines folded at 76 columns: the first piece as it is, further pieces with a TAB in front.
void FoldHdrLine(TStrings& HdrLines, const AnsiString& Line);
// Folds Input at MaxCol into pieces joined by CR LF TAB.
AnsiString FoldString(const AnsiString& Input, const TSysCharSet& BreakChars, int MaxCol);
