// Fuzz target: splitting file text into lines and reading comma texts, as word lists and settings are read.
#include "app/Unit1.h"
#include "platform/Classes.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TStringList l;
  l.SetText(AnsiString(text));
  AnsiString joined = l.Text();
  TStringList again;
  again.SetText(joined);
  if (again.Count() != l.Count()) __builtin_trap();
  for (int i = 0; i < l.Count(); ++i)
    if (again[i] != l[i]) __builtin_trap();
  TStringList c;
  c.SetCommaText(AnsiString(text));
  TStringList c2;
  c2.SetCommaText(c.CommaText());
  if (c2.Count() != c.Count()) __builtin_trap();
  // The resolver file is outside input too.
  char path[] = "/tmp/vvfuzz-resolv-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) {
    if (write(fd, data, size) == static_cast<ssize_t>(size)) (void)SystemResolverAddress(path);
    close(fd);
    unlink(path);
  }
  return 0;
}
