// Fuzz target: the control connection's reply reader (line cutting and reply assembly) on any bytes a
// server could send, in pieces of any size.
#include "netclients/CommandReply.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the line limit and the line-end rule, the second the piece size.
  std::size_t maxLine = 1 + (data[0] & 0x3F) * 8;
  bool acceptLF = data[0] & 0x80;
  std::size_t piece = 1 + data[1];
  data += 2;
  size -= 2;
  TReplyLineCutter cutter(maxLine);
  cutter.AcceptLF = acceptLF;
  TReplyAssembler replies(512);
  std::size_t taken = 0;
  for (std::size_t i = 0; i < size; i += piece) {
    std::size_t n = size - i < piece ? size - i : piece;
    std::string copy(reinterpret_cast<const char*>(data) + i, n);  // exact-size copy
    cutter.Append(copy.data(), copy.size());
    AnsiString line;
    bool truncated;
    while (cutter.NextLine(line, truncated)) {
      if (static_cast<std::size_t>(line.Length()) > maxLine) __builtin_trap();
      if (!truncated && (line.str().find('\n') != std::string::npos && acceptLF)) __builtin_trap();
      taken += static_cast<std::size_t>(line.Length());
      TReplyStep st = replies.Add(line);
      int code = ReplyCodeOf(line.view());
      if (st.Code < -1 || st.Code > 999) __builtin_trap();
      if (st.First && st.Code != code) __builtin_trap();
      if (static_cast<std::size_t>(replies.Text().Length()) > 512) __builtin_trap();
      (void)MaskCommandForDisplay(line);
      (void)HasLineBreakOrNul(line.view());
    }
    if (cutter.Pending() > maxLine + 1) __builtin_trap();
  }
  if (taken > size) __builtin_trap();
  return 0;
}
