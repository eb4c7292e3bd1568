// Fuzz target: certificates read from PEM text or DER bytes, and every field read from them.
#include "net/ssl/SslCertificate.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool loaded = [] {
    LoadSsl();  // held for the whole run: the libraries stay loaded between inputs
    return true;
  }();
  (void)loaded;
  if (size > 65536) return 0;
  std::vector<uint8_t> copy(data, data + size);  // exact size, so reads past the end are caught
  TX509Base x(nullptr);
  if (!x.LoadFromMemory(copy.data(), static_cast<int>(copy.size()))) return 0;
  if (x.Sha1Hash().Length() != 20) __builtin_trap();
  (void)x.SubjectOneLine();
  (void)x.IssuerOneLine();
  (void)x.SubjectCName();
  (void)x.IssuerCName();
  (void)x.SerialNum();
  (void)x.ValidNotBefore();
  (void)x.ValidNotAfter();
  (void)x.HasExpired();
  (void)x.RawText();
  int n = x.ExtensionCount();
  for (int i = 0; i < n && i < 64; ++i) {
    try {
      TExtension e = x.GetExtension(i);
      if (x.ExtByName(e.ShortName) < 0 && !e.ShortName.IsEmpty()) __builtin_trap();
    } catch (EX509Exception&) {
    }
  }
  (void)x.PostConnectionCheck("a.example.test");
  (void)x.PostConnectionCheck("10.0.0.1");
  TX509List list(nullptr);
  list.Add(x.GetX509());
  if (list.GetByPX509(x.GetX509()) != list.Items(0)) __builtin_trap();
  f_ERR_clear_error();
  return 0;
}
