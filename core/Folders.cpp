#include "core/Folders.h"

#include "core/FileRetry.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

AnsiString ProgramFolder;

namespace {
bool gRedirectLooked = false;
AnsiString gRedirect;
AnsiString gDataFolder;
}  // namespace

void ResetFolderCaches() {
  gRedirectLooked = false;
  gRedirect = AnsiString();
  gDataFolder = AnsiString();
}

AnsiString RedirectedParamStr(int index) {
  if (!gRedirectLooked) {
    gRedirectLooked = true;
    AnsiString real = ParamStr(0);
    // The file names a folder; its line end (and surrounding blanks) are not part of the name.
    AnsiString text = ReadWholeFile(ExtractFilePath(real) + "redirect_exes.txt").Trim();
    if (!text.IsEmpty()) gRedirect = IncludeTrailingPathDelimiter(text) + ExtractFileName(real);
  }
  if (index != 0 || gRedirect.IsEmpty()) return ParamStr(index);
  return gRedirect;
}

AnsiString ComputeProgramFolder(bool parent) {
  AnsiString t = ExtractFilePath(RedirectedParamStr(0));
  if (t.IsEmpty()) t = "./";
  t = IncludeTrailingPathDelimiter(ExpandFileName(t));
  if (parent && t.Length() > 1) {
    t = ExcludeTrailingPathDelimiter(t);
    int p = t.LastDelimiter("/");
    if (p > 0) t = t.SubString(1, p);
  }
  return t;
}

AnsiString LookupEnvironment(const AnsiString& name) {
  const char* v = std::getenv(name.c_str());
  return v ? AnsiString(v) : AnsiString();
}

static AnsiString HomeFolder() {
  AnsiString h = LookupEnvironment("HOME");
  if (!h.IsEmpty() && h[1] == '/') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir && res->pw_dir[0] == '/')
    return AnsiString(res->pw_dir);
  return AnsiString();
}

// Whether path is a folder of this user's own (not a link to one), closed to everybody else.
static bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         chmod(path.c_str(), 0700) == 0;
}

// Without a home the data folder lies in the shared /tmp, where another user can make its name
// first: a name found taken by anybody else gives way to a fresh folder of a new name.
static AnsiString PrivateTempDataFolder() {
  std::string base = "/tmp/cvfiles-" + std::to_string(getuid());
  if (MakePrivateFolder(base) && MakePrivateFolder(base + "/cvfiles")) return AnsiString(base + "/cvfiles/");
  std::string fresh = base + "-XXXXXX";
  if (mkdtemp(fresh.data()) && MakePrivateFolder(fresh + "/cvfiles")) return AnsiString(fresh + "/cvfiles/");
  return AnsiString(base + "/cvfiles/");  // nothing usable: later writes there fail in the caller
}

AnsiString DataFolder() {
  if (!gDataFolder.IsEmpty()) return gDataFolder;
  AnsiString base = LookupEnvironment("XDG_DATA_HOME");
  if (base.IsEmpty() || base[1] != '/') {  // relative values are ignored, as the XDG rules say
    AnsiString home = HomeFolder();
    if (home.IsEmpty()) return gDataFolder = PrivateTempDataFolder();
    base = home + "/.local/share";
  }
  gDataFolder = IncludeTrailingPathDelimiter(base) + "cvfiles/";
  ForceDirectories(gDataFolder, 0700);
  chmod(ExcludeTrailingPathDelimiter(gDataFolder).c_str(), 0700);
  return gDataFolder;
}

AnsiString FirstFixedDrive() { return "/"; }

AnsiString CurrentUserName() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* res = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_name) return AnsiString(res->pw_name);
  return LookupEnvironment("USER");
}

AnsiString VolumeRoot(const AnsiString& path) {
  AnsiString p = path.IsEmpty() ? GetCurrentDir() : ExpandFileName(path);
  // Walk up to the first existing folder, then up to where the device changes.
  struct stat st;
  std::string cur = ExcludeTrailingPathDelimiter(p).str();
  while (cur.size() > 1 && stat(cur.c_str(), &st) != 0) cur = cur.substr(0, cur.find_last_of('/') > 0 ? cur.find_last_of('/') : 1);
  if (stat(cur.c_str(), &st) != 0) return "/";
  dev_t dev = st.st_dev;
  while (cur.size() > 1) {
    std::size_t slash = cur.find_last_of('/');
    std::string up = slash == 0 ? "/" : cur.substr(0, slash);
    struct stat su;
    if (stat(up.c_str(), &su) != 0 || su.st_dev != dev) break;
    cur = up;
  }
  return IncludeTrailingPathDelimiter(AnsiString(cur));
}

AnsiString ProgramFileForWriting(const AnsiString& name) {
  if (access(ExcludeTrailingPathDelimiter(ProgramFolder).c_str(), W_OK) == 0) return ProgramFolder + name;
  return DataFolder() + name;
}
