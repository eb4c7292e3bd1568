// Fuzz target: the DNS reply decoder, on any bytes a server could send.
#include "net/DnsMessage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace {
// A name of at most 255 octets written out (length bytes and the root's 0 included) reads as at
// most 253 characters, each escape ("\DDD" or "\X") counted as the one octet it stands for; and
// it holds printable characters only.
bool FitsName(const AnsiString& Name) {
  std::string_view s = Name.view();
  std::size_t octets = 0;
  for (std::size_t i = 0; i < s.size(); ++octets) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c <= ' ' || c >= 0x7F) return false;
    if (c != '\\') {
      ++i;
    } else if (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') {
      if (i + 3 >= s.size()) return false;
      i += 4;
    } else {
      if (i + 1 >= s.size()) return false;
      i += 2;
    }
  }
  return octets <= 253;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the received length is caught.
  std::vector<uint8_t> msg(data, data + size);
  TDnsReply r;
  if (!DnsDecodeReply(msg.data(), msg.size(), r)) return 0;
  if (r.AnswerCount < 0 || r.AnswerCount > DnsMaxAnswers) __builtin_trap();
  if (r.MXRecordCount > DnsMaxMX || r.ARecordCount > DnsMaxA || r.PTRRecordCount > DnsMaxPTR) __builtin_trap();
  int tagged = 0;
  for (int i = 0; i < r.AnswerCount; ++i) {
    int32_t tag = r.AnswerTag[static_cast<size_t>(i)];
    if (tag < -1 || tag >= DnsMaxAnswers) __builtin_trap();
    if (tag >= 0) ++tagged;
    if (!FitsName(r.AnswerName[static_cast<size_t>(i)])) __builtin_trap();
  }
  if (!FitsName(r.QuestionName)) __builtin_trap();
  for (int i = 0; i < r.MXRecordCount; ++i)
    if (!FitsName(r.MXExchange[static_cast<size_t>(i)])) __builtin_trap();
  for (int i = 0; i < r.PTRRecordCount; ++i)
    if (!FitsName(r.Hostname[static_cast<size_t>(i)])) __builtin_trap();
  if (tagged != r.MXRecordCount + r.ARecordCount + r.PTRRecordCount) __builtin_trap();
  // Decoding the same bytes again gives the same result.
  TDnsReply again;
  DnsDecodeReply(msg.data(), msg.size(), again);
  if (again.AnswerCount != r.AnswerCount || again.QuestionName != r.QuestionName) __builtin_trap();
  TLocInfo g = Loc2Geo(r.Loc.data());
  (void)g;
  return 0;
}
