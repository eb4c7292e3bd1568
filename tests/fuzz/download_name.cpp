// Fuzz target: the file name a downloaded URL is saved under never leaves the chosen folder, never
// hides, never holds control characters and never takes one of the program's own file names.
#include "app/Unit1.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string url(reinterpret_cast<const char*>(data), size);
  std::string name = DownloadFileName(AnsiString(url)).str();
  if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos)
    __builtin_trap();
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  for (const char* own : {"words.txt", "redirect_exes.txt", "vavuriviva", "vavuriviva_msgs.log", "Dirs_Created.txt"})
    if (SameText(AnsiString(name), AnsiString(own))) __builtin_trap();
  return 0;
}
