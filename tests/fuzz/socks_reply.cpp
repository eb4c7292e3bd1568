// Fuzz target: the SOCKS reply parser, on any bytes a proxy could send, fed whole and in pieces.
#include "net/WSocketSocks.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto kind = static_cast<TSocksReplyKind>(data[0] % 4);
  // An exact-size copy of each prefix, so that a read past what was received is caught.
  const std::vector<uint8_t> reply(data + 1, data + size);
  TSocksReply whole = SocksParseReply(kind, reply.data(), reply.size());
  if (whole.Status == TSocksReply::Done &&
      (whole.Length <= 0 || static_cast<size_t>(whole.Length) > reply.size() || whole.Length > 262))
    __builtin_trap();
  if (whole.Status == TSocksReply::Failed && (whole.Error < 20001 || whole.Error > 20017 || whole.Msg.IsEmpty()))
    __builtin_trap();
  // Bytes that come one read at a time reach the same verdict as soon as it can be reached, and
  // keep it: no prefix is complete or failed unless the whole is.
  for (size_t n = 0; n <= reply.size(); ++n) {
    std::vector<uint8_t> prefix(reply.begin(), reply.begin() + static_cast<long>(n));
    TSocksReply r = SocksParseReply(kind, prefix.data(), prefix.size());
    if (r.Status == TSocksReply::NeedMore) continue;
    if (kind == TSocksReplyKind::Authenticate && whole.Status == TSocksReply::Failed && whole.Error == 20001) break;
    if (r.Status != whole.Status || r.Error != whole.Error || r.Length != whole.Length ||
        r.BoundAddr != whole.BoundAddr || r.BoundPort != whole.BoundPort)
      __builtin_trap();
    break;
  }
  return 0;
}
