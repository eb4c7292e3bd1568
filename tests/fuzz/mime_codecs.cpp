// Fuzz target: the Base64 and quoted-printable decoders, header unfolding and wrapping, and encoded words
// on any bytes; every encoding must decode back to its input and every wrap loop must end.
#include "netclients/Mimeutil.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Undoes one header value made of encoded words of at most 75 characters, separated by Sep.
std::string DecodeWords(const std::string& h, const std::string& Sep) {
  std::string out;
  std::size_t pos = 0;
  while (pos < h.size()) {
    const std::size_t start = h.find("=?", pos);
    Check(start != std::string::npos);
    const std::size_t q1 = h.find('?', start + 2);
    Check(q1 != std::string::npos && q1 + 2 < h.size() && h[q1 + 2] == '?');
    const char type = h[q1 + 1];
    const std::size_t end = h.find("?=", q1 + 3);
    Check(end != std::string::npos && end + 2 - start <= 75);
    std::string payload = h.substr(q1 + 3, end - q1 - 3);
    if (type == 'B') {
      out += Base64Decode(AnsiString(payload)).str();
    } else {
      Check(type == 'Q');
      // "_" stands for a blank, which goes to the decoder escaped: a bare one at the end would be padding.
      std::string qp;
      for (char c : payload) {
        Check(c != ' ' && c != '?');
        qp += c == '_' ? std::string("=20") : std::string(1, c);
      }
      out += DecodeQuotedPrintable(AnsiString(qp)).str();
    }
    pos = end + 2;
    if (pos < h.size()) {
      Check(h.compare(pos, Sep.size(), Sep) == 0);
      pos += Sep.size();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mode = data[0] % 6;
  const int width = data[1];
  const AnsiString in(reinterpret_cast<const char*>(data + 2), size - 2);
  const TSysCharSet none;
  switch (mode) {
    case 0: {
      const AnsiString out = Base64Decode(in);
      Check(out.Length() <= in.Length() / 4 * 3 + 3);
      Check(Base64Decode(Base64Encode(in)) == in);
      break;
    }
    case 1: {
      const AnsiString out = DecodeQuotedPrintable(in);
      Check(out.Length() <= in.Length());
      Check(DecodeQuotedPrintable(EncodeQuotedPrintable(in)) == in);
      Check(DecodeQuotedPrintable(SplitQuotedPrintableString(EncodeQuotedPrintable(in))) == in);
      Check(DecodeQuotedPrintable(StrEncodeQP(in, width, none)) == in);
      break;
    }
    case 2: {
      std::string joined;
      int pos = 1, pieces = 0;
      while (pos <= in.Length()) {
        joined += StrEncodeQPEx(in, width, TSysCharSet{' ', '.'}, true, pos, width % 2 == 0).str() + "\r\n";
        Check(++pieces <= in.Length() + 1);
      }
      break;
    }
    case 3: {
      const AnsiString unfolded = UnFoldHdrLine(in);
      Check(unfolded.Length() <= in.Length());
      TStringList list;
      FoldHdrLine(list, in);
      FoldString(in, TSysCharSet{' ', ',', '-'}, width);
      int pos = 1, pieces = 0;
      std::string joined;
      while (pos <= in.Length()) {
        joined += NetWrapTextEx(in, "\r\n\t", TSysCharSet{' '}, width, TSysCharSet{'"'}, pos).str();
        Check(++pieces <= in.Length() + 1);
      }
      break;
    }
    default: {
      const bool fold = width % 2 == 0;
      const AnsiString h = HdrEncodeInLine(in, SpecialsRFC822, mode == 4 ? "B" : "Q", "utf-8", width, fold);
      if (!in.IsEmpty()) Check(DecodeWords(h.str(), fold ? "\r\n\t" : " ") == in.str());
      break;
    }
  }
  return 0;
}
