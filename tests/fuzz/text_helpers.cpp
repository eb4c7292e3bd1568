// Fuzz target: URL encoding, delimited fields, number texts, bracket matching and replace-all on any bytes.
#include "core/FileRetry.h"
#include "core/TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the form encoding; traps on anything the encoder must not write.
std::string UrlDecode(const std::string& s, bool plusIsSpace) {
  static const std::string kKeep = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*._-!()";
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plusIsSpace) {
      r += ' ';
    } else if (s[i] == '%') {
      if (i + 2 >= s.size()) __builtin_trap();
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) __builtin_trap();
      r += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      if (kKeep.find(s[i]) == std::string::npos) __builtin_trap();
      r += s[i];
    }
  }
  return r;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  AnsiString text(in);

  for (bool plus : {false, true})
    if (UrlDecode(UrlEncode(text, plus).str(), plus) != in) __builtin_trap();

  // Fields split at ',' put back together with ',' give the text again.
  const int fields = static_cast<int>(std::count(in.begin(), in.end(), ',')) + 1;
  std::string joined;
  for (int n = 1; n <= fields; ++n) {
    if (n > 1) joined += ',';
    joined += GetDelimitedField(text, ",", n).str();
  }
  if (GetDelimitedField(text, ",", fields + 1) != "\n") __builtin_trap();
  if (joined != in) __builtin_trap();

  long double v = TextToExtended(text);
  if (!std::isfinite(v)) __builtin_trap();
  (void)ExtendedToText(v);
  (void)RoundToDecimals(v, static_cast<int>(size % 40) - 20);

  for (int start = 0; start <= 2; ++start) {
    int p = FindClosingBracket(text, start);
    if (p < 1 || p > text.Length() + 1) __builtin_trap();
  }

  // A typed file name or folder; the result keeps the append mark and is empty only for a blank one.
  if (in.find('\0') == std::string::npos) {
    AnsiString spec = NormalizeFileSpec(text);
    bool plus = !in.empty() && in[0] == '+';
    if (plus != (!spec.IsEmpty() && spec[1] == '+') && !spec.IsEmpty()) __builtin_trap();
  }

  // The first two bytes choose the lengths of the find text and the replacement out of the rest.
  if (size >= 2) {
    std::size_t fl = 1 + data[0] % 4, rl = data[1] % 6;
    if (size >= 2 + fl + rl) {
      AnsiString find(in.substr(2, fl)), rep(in.substr(2 + fl, rl));
      AnsiString body(in.substr(2 + fl + rl));
      AnsiString r = ReplaceTextAll(body, find, rep, false);
      AnsiString first = ReplaceTextAll(body, find, rep, true);
      int at = body.Pos(find);
      if (at == 0 && (r != body || first != body)) __builtin_trap();
      if (at > 0 && first.str() != body.str().substr(0, static_cast<std::size_t>(at - 1)) + rep.str() +
                                        body.str().substr(static_cast<std::size_t>(at - 1) + fl))
        __builtin_trap();
      int last = LastPos(body, find);
      if ((last == 0) != (at == 0) || last < at) __builtin_trap();
    }
  }
  return 0;
}
