// Fuzz target: the NTLM challenge reader on any message, given as Base64 of the bytes or as raw text.
#include "netclients/Mimeutil.h"
#include "netclients/NetNtlmMsgs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const TNTLM_Msg2_Info info = NtlmGetMessage2(Base64Encode(bytes, size));
  if (info.Valid && size < 48) __builtin_trap();
  NtlmGetMessage2(AnsiString(bytes, size));
  // The reply built from whatever the record holds.
  NtlmGetMessage3("", "", "user", "password", info.Challenge);
  return 0;
}
