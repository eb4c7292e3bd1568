#include "core/FileRetry.h"

#include "platform/SysUtils.h"

#include <cerrno>
#include <sys/stat.h>

// First bodies used by start-up; the retry rules are filled in with the rest of the file helpers.

AnsiString ReadWholeFile(const AnsiString& name) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return AnsiString();
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  std::fclose(f);
  return AnsiString(std::move(data));
}

bool WriteTextFile(const AnsiString& name, const AnsiString& content) {
  bool append = !name.IsEmpty() && name[1] == '+';
  AnsiString path = append ? name.SubString(2, name.Length()) : name;
  if (append && content.IsEmpty()) return true;
  FILE* f = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (!f) return false;
  std::size_t w = std::fwrite(content.data(), 1, static_cast<std::size_t>(content.Length()), f);
  bool closed = std::fclose(f) == 0;
  return closed && w == static_cast<std::size_t>(content.Length());
}

bool FileExistsRetry(const AnsiString& name) {
  struct stat st;
  return !name.IsEmpty() && stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
