#include "core/Launching.h"

#include "core/FileRetry.h"
#include "core/Folders.h"
#include "core/Reporting.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Extensions of program files: such a target is never looked up, and never started.
const char kProgramExtensions[] = ",.dll,.exe,.cmd,.bat,.com,";

// Argument vector for posix_spawn; the strings stay owned by args.
std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Starts args[0] (looked up on PATH) with the descriptors above standard error closed in the
// child; stdoutFd, when not -1, becomes the child's standard output. Returns the pid or -1 (errno).
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd) {
  if (args.empty() || args[0].empty()) {
    errno = ENOENT;
    return -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with the default signal handling and an empty signal mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = ArgvOf(args);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0].c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

// Runs a short helper program and returns its standard output (at most 64 KiB, at most
// timeoutMs); empty when it cannot run, fails or takes too long.
std::string RunForOutput(const std::vector<std::string>& args, int timeoutMs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t pid = Spawn(args, fds[1]);
  close(fds[1]);
  std::string out;
  if (pid < 0) {
    close(fds[0]);
    return {};
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool timedOut = false;
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int r = poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      timedOut = r == 0;
      break;
    }
    char buf[4096];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < 65536) out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return out;
}

std::string FirstLine(const std::string& s) {
  std::size_t e = s.find_first_of("\r\n");
  std::string l = e == std::string::npos ? s : s.substr(0, e);
  while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
  return l;
}

// The folders that may hold desktop entries, most personal first.
std::vector<std::string> ApplicationFolders() {
  std::vector<std::string> r;
  AnsiString home = LookupEnvironment("XDG_DATA_HOME");
  if (home.IsEmpty() || home[1] != '/') {
    AnsiString h = LookupEnvironment("HOME");
    if (!h.IsEmpty()) home = h + "/.local/share";
  }
  if (!home.IsEmpty()) r.push_back(home.str() + "/applications/");
  std::string dirs = LookupEnvironment("XDG_DATA_DIRS").str();
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::size_t i = 0;
  while (i <= dirs.size()) {
    std::size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    if (j > i && dirs[i] == '/') r.push_back(dirs.substr(i, j - i) + "/applications/");
    i = j + 1;
  }
  return r;
}

// The words of an Exec line: split at blanks, a word in double quotes kept whole (backslash escapes
// the next character inside quotes).
std::vector<std::string> ExecWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        word += line[i];
      }
      ++i;
    } else {
      for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) word += line[i];
    }
    words.push_back(word);
  }
  return words;
}

// The value of key in the "[Desktop Entry]" group of a desktop file (blanks around "=" and line
// ends left out); empty when the group or the key is missing. The groups of extra actions behind it
// have keys of the same names that are not the entry's own.
std::string DesktopEntryValue(const std::string& data, const std::string& key) {
  bool inEntry = false;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t e = data.find('\n', i);
    if (e == std::string::npos) e = data.size();
    std::string line = data.substr(i, e - i);
    i = e + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    std::size_t eq = line.find('=');
    if (!inEntry || eq == std::string::npos) continue;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    std::size_t v = line.find_first_not_of(" \t", eq + 1);
    return v == std::string::npos ? std::string() : FirstLine(line.substr(v));
  }
  return {};
}

// The program named by the Exec line of a desktop entry, as a full path; empty when none.
std::string ProgramOfDesktopEntry(const std::string& entry) {
  if (entry.empty() || entry.find('/') != std::string::npos) return {};
  for (const auto& folder : ApplicationFolders()) {
    AnsiString text;
    std::string path = folder + entry;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) continue;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) continue;
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    data.resize(std::fread(data.data(), 1, data.size(), f));
    std::fclose(f);
    const std::string exec = DesktopEntryValue(data, "Exec");
    if (exec.empty()) continue;
    // A program that runs in a terminal has no window of its own when started here: the desktop's
    // opener gives it the terminal.
    if (DesktopEntryValue(data, "Terminal") == "true") return {};
    const std::vector<std::string> words = ExecWords(exec);
    // The program is started with the document as its only argument. That opens the document only
    // when the rest of the line is field codes and options; a wrapper such as "env VAR=x prog %u",
    // "flatpak run ..." or "python3 script.py %f" would take the document for a command or a script,
    // so such an entry is left to the desktop's own opener.
    for (std::size_t w = 1; w < words.size(); ++w)
      if (words[w].size() < 2 || (words[w][0] != '%' && words[w][0] != '-') ||
          (words[w][0] == '%' && words[w].size() != 2))
        return {};
    const std::string prog = words.empty() ? std::string() : words[0];
    if (prog.empty()) return {};
    if (prog[0] == '/') return access(prog.c_str(), X_OK) == 0 ? prog : std::string();
    std::string pathVar = LookupEnvironment("PATH").str();
    std::size_t i = 0;
    while (i <= pathVar.size()) {
      std::size_t j = pathVar.find(':', i);
      if (j == std::string::npos) j = pathVar.size();
      std::string full = (j > i ? pathVar.substr(i, j - i) : std::string(".")) + "/" + prog;
      if (access(full.c_str(), X_OK) == 0) return full;
      i = j + 1;
    }
    return {};
  }
  return {};
}

// The extension of the target's file part, with its dot ("" when none).
AnsiString ExtensionOf(const AnsiString& target) {
  std::string s = target.str();
  std::size_t slash = s.find_last_of('/');
  std::size_t dot = s.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return AnsiString();
  return AnsiString(s.substr(dot));
}

void ReapLater(pid_t pid) {
  // The launcher does not wait for its child; a thread collects its exit so no zombie is left.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// What xdg-open's exit status says about a target it could not open.
AnsiString OpenerFailure(int status) {
  if (!WIFEXITED(status)) return "xdg-open was stopped";
  switch (WEXITSTATUS(status)) {
    case 2: return "it does not exist";
    case 3: return "nothing on this machine is set to open it";
    case 4: return "its program failed to open it";
    default: return "xdg-open ended with code " + IntToStr(WEXITSTATUS(status));
  }
}

constexpr UINT kOpenerEnded = WM_USER + 1;

// Hands the target to xdg-open; onFailed hears on this thread when it cannot start or gives up.
void OpenWithDesktop(const AnsiString& target, const TOpenFailedEvent& onFailed) {
  errno = ENOENT;
  const pid_t pid = Spawn({"xdg-open", target.str()}, -1);
  if (pid < 0) {
    if (onFailed) onFailed(errno == ENOENT ? AnsiString("xdg-open is not installed") : "xdg-open: " + LastErrorText());
    return;
  }
  if (!onFailed) {
    ReapLater(pid);
    return;
  }
  // Its end is waited for on a thread of its own and handed back through a hidden window.
  const HWND wnd = AllocateHWnd({});
  SetWindowProc(wnd, [wnd, onFailed](TMessage& m) {
    if (m.Msg != kOpenerEnded) return;
    const TOpenFailedEvent told = onFailed;
    DeallocateHWnd(wnd);
    const int status = static_cast<int>(m.LParam);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) told(OpenerFailure(status));
  });
  std::thread([pid, wnd] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    PostMessage(wnd, kOpenerEnded, 0, status);
  }).detach();
}

}  // namespace

bool IsUrlText(const AnsiString& text) {
  AnsiString t = text.LowerCase();
  for (const char* p : {"http://", "https://", "ftp://", "www.", "news://", "file://"})
    if (t.Pos(p) == 1) return true;
  return false;
}

AnsiString NewGuidText() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Exception("No random numbers for a GUID");
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return AnsiString(text);
}

AnsiString FindAssociatedProgram(const AnsiString& extension) {
  AnsiString folder = DataFolder();
  ForceDirectories(folder, 0700);
  AnsiString probe = folder + NewGuidText() + extension;
  if (!WriteTextFile(probe, "trash")) return AnsiString();
  std::string mime = FirstLine(RunForOutput({"xdg-mime", "query", "filetype", probe.str()}, 5000));
  std::string entry = mime.empty() ? std::string() : FirstLine(RunForOutput({"xdg-mime", "query", "default", mime}, 5000));
  DeleteFileRetry(probe);
  return AnsiString(ProgramOfDesktopEntry(entry));
}

int32_t LaunchArguments(const std::vector<AnsiString>& arguments) {
  std::vector<std::string> args;
  for (const auto& a : arguments) args.push_back(a.str());
  pid_t pid = Spawn(args, -1);
  if (pid < 0) return -1;
  ReapLater(pid);
  return static_cast<int32_t>(pid);
}

int32_t LaunchProgram(const AnsiString& commandLine) {
  std::vector<AnsiString> args;
  const std::string& s = commandLine.str();
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg += c;
      }
    }
    args.emplace_back(arg);
  }
  errno = ENOENT;
  int32_t pid = args.empty() ? -1 : LaunchArguments(args);
  if (pid < 0) ReportMessage("Could not launch " + commandLine + "\r\n" + LastErrorText());
  return pid;
}

void OpenDocument(const AnsiString& target, TOpenFailedEvent onFailed) {
  AnsiString t = Trim(target);
  if (t.IsEmpty()) return;
  AnsiString ext = ExtensionOf(t).LowerCase();
  AnsiString key = "," + ext + ",";
  bool url = IsUrlText(t);
  bool programFile = !url && AnsiString(kProgramExtensions).Pos(key) > 0;
  AnsiString program;
  if (url) {
    program = FindAssociatedProgram(".htm");
  } else if (!programFile) {
    AnsiString lower = t.LowerCase();
    int hash = lower.Pos("#");
    int htm = lower.Pos(".htm");
    if (htm == 0) htm = lower.Pos(".shtm");
    if (htm > 0 && (hash == 0 || htm < hash))
      program = FindAssociatedProgram(".htm");
    else if (!ext.IsEmpty())
      program = FindAssociatedProgram(ext);
  }
  // A name that starts with "-" would read as an option, one that starts with "+" as a command to
  // an editor (vi's "+cmd", a line number): it is passed as a full path instead.
  AnsiString arg = (!url && (t[1] == '-' || t[1] == '+')) ? ExpandFileName(t) : t;
  if (!program.IsEmpty() && ExtensionOf(program).LowerCase() != ".dll") {
    if (LaunchArguments({program, arg}) < 0) ReportMessage("Could not launch " + program + " " + arg + "\r\n" + LastErrorText());
    return;
  }
  // The desktop's own "open".
  OpenWithDesktop(arg, onFailed);
}
