// Fuzz target: the MLST/MLSD fact line decoder and the MDTM stamp reader, on any line a server could send.
#include "netclients/FtpSrvT.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string copy(reinterpret_cast<const char*>(data), size);  // exact-size copy
  AnsiString line(copy.data(), copy.size());
  AnsiString name, type, perm;
  int64_t fileSize = -1;
  TDateTime modify = -5;
  bool ok = DecodeMlsResp(line, name, type, perm, fileSize, modify);
  if (fileSize < 0) __builtin_trap();
  if (static_cast<std::size_t>(name.Length()) > size) __builtin_trap();
  if (static_cast<std::size_t>(type.Length() + perm.Length()) > size) __builtin_trap();
  if (!ok && (name.Length() || fileSize || modify != 0)) __builtin_trap();
  if (std::isnan(modify)) __builtin_trap();
  TDateTime d = MDTM2Date(line);
  if (std::isnan(d)) __builtin_trap();
  (void)atoi(line);
  return 0;
}
