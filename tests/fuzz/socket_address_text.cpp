// Fuzz target: the socket layer's parsers of address, port and protocol texts.
#include "net/WSocketResolve.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  AnsiString s(text);
  bool dotted = WSocketIsDottedIP(s);
  try {
    // Only dotted texts reach the host resolver: a name would start a real look-up.
    if (dotted) WSocketResolveHost(s);
  } catch (const ESocketException&) {
  }
  // Numeric ports and protocols are parsed here; names go to the local services/protocols files.
  if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
    try {
      uint16_t p = WSocketResolvePort(s, "tcp");
      (void)p;
    } catch (const ESocketException&) {
    }
    try {
      int proto = WSocketResolveProto(s);
      if (proto < 0 || proto > 255) __builtin_trap();
    } catch (const ESocketException&) {
    }
  }
  return 0;
}
