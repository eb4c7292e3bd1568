// Opening a shared library by name and asking for its path and the loader's last error.
#include "net/ssl/LibraryLoad.h"

#include <dlfcn.h>
#include <link.h>

namespace SslLibrary {

void* Open(const AnsiString& name) {
  dlerror();
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

AnsiString FileName(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return AnsiString();
  return AnsiString(map->l_name);
}

AnsiString LastError() {
  const char* e = dlerror();
  return e ? AnsiString(e) : AnsiString("unknown error");
}

}  // namespace SslLibrary
