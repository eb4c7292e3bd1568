#include "core/FileRetry.h"

#include "core/Folders.h"
#include "core/Qxdlgsrc.h"
#include "core/Reporting.h"
#include "core/TextHelpers.h"
#include "platform/FileWrite.h"
#include "platform/SysUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Errors that a short wait can cure (a busy or interrupted resource, a passing shortage). Every
// other error (no such file or path, permission, read-only file system, disk full, name exists...)
// stays the same however long we wait, so retrying it would only stall the program.
bool IsTransient(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
    case EINTR:
    case ETXTBSY:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EIO:
    case ETIMEDOUT:
    case ESTALE:
      return true;
    default:
      return false;
  }
}

// "No such file or path": the name or a folder on its way does not exist.
bool IsMissing(int err) { return err == ENOENT || err == ENOTDIR; }

struct ErrnoKeeper {
  int saved = errno;
  ~ErrnoKeeper() { errno = saved; }
};

// Reads the status with the retry rule of the size and existence checks. Returns true when the
// status was read; errorSeen tells whether any attempt failed on the way.
bool StatRetry(const AnsiString& name, struct stat& st, int attempts, int pauseMs, bool& errorSeen) {
  errorSeen = false;
  for (int failures = 0;;) {
    errno = 0;
    if (stat(name.c_str(), &st) == 0) return true;
    int err = errno;
    errorSeen = true;
    ++failures;
    if (IsMissing(err) || !IsTransient(err) || failures >= attempts) {
      errno = err;
      return false;
    }
    WaitWithMessages(pauseMs);
    errno = err;
  }
}

// Copies a regular file's bytes, permission bits and times into fd.
bool CopyInto(const char* from, int out, const struct stat& st) {
  int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, buf.data(), buf.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (r > 0 && !WriteAll(out, buf.data(), static_cast<std::size_t>(r)))) {
      ok = false;
      break;
    }
    if (r == 0) break;
  }
  int err = errno;
  close(in);
  if (!ok) {
    errno = err;
    return false;
  }
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  return fchmod(out, st.st_mode & 07777) == 0 && futimens(out, times) == 0 && fsync(out) == 0;
}

// Moving between file systems: copy to a hidden name beside the target, put it in place without
// replacing anything, then remove the source. Any failure leaves the source as it was and no copy.
bool CopyThenDelete(const AnsiString& from, const AnsiString& to) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    ssize_t n = readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) return false;
    target[static_cast<std::size_t>(n)] = 0;
    if (symlink(target.data(), to.c_str()) != 0) return false;
  } else if (S_ISREG(st.st_mode)) {
    std::string tmp;
    int out = CreateTempBeside(ExpandFileName(to).str(), tmp);
    if (out < 0) return false;
    if (!PlaceTempFile(out, CopyInto(from.c_str(), out, st), tmp, to.str(), true)) return false;
  } else {
    errno = EXDEV;  // devices, pipes and sockets cannot be carried to another file system
    return false;
  }
  if (unlink(from.c_str()) != 0) {
    ErrnoKeeper keep;
    unlink(to.c_str());  // the source stays: take our copy away again
    return false;
  }
  return true;
}

// Moves a file without replacing an existing target, across file systems too.
bool MoveFileNoReplace(const AnsiString& from, const AnsiString& to) {
  if (RenameNoReplace(from.c_str(), to.c_str())) return true;
  if (errno != EXDEV) return false;
  return CopyThenDelete(from, to);
}

enum class RetryStep { Retry, GiveUp, Done };

// The shared retry scheme of rename and delete: pause 120 ms after a failure that a wait may cure,
// look whether the source is still there on every 10th failure, and ask the user after 100 such
// failures, or at once when waiting cannot help. done tells what a vanished source means.
class RetryLoop {
public:
  explicit RetryLoop(const AnsiString& source, bool vanishedMeans) : source_(source), vanished_(vanishedMeans) {}
  // Called after a failed attempt with its errno; question builds the text to ask.
  template <class Q>
  RetryStep Failed(int err, Q question) {
    if (IsTransient(err)) {
      Sleep(120);
      ++failures_;
      if (failures_ % 10 == 0 && !FileExistsRetry(source_)) return vanished_ ? RetryStep::Done : RetryStep::GiveUp;
      if (failures_ < 100) return RetryStep::Retry;
    } else if (!FileExistsRetry(source_)) {
      return vanished_ ? RetryStep::Done : RetryStep::GiveUp;
    }
    errno = err;
    AnsiString reason = LastErrorText();
    if (!ConfirmDialog(question(reason))) return RetryStep::GiveUp;
    failures_ = 0;
    return RetryStep::Retry;
  }

private:
  AnsiString source_;
  bool vanished_;
  int failures_ = 0;
};

// Writes a new file, or replaces an existing file of ours, through a temporary file, so that a failed
// write leaves the old content in place. Returns false with handled unset when the direct way must be taken.
bool WriteReplacing(const AnsiString& path, const AnsiString& content, bool& handled) {
  handled = false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 && errno == ENOENT && lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // A new file appears under its name only once it is whole: a write that fails part way leaves
    // no shortened file behind that could later be taken for the complete one.
    TempWrite result = WriteThroughTempFile(path.str(), content.view(), -1, false);
    if (result == TempWrite::NoTempFile) return false;
    handled = true;
    return result == TempWrite::Done;
  }
  // A new file would be ours and of our group: a file of another group (shared with a team, or in
  // a folder that hands its group on) is written in place, so its group bits keep their meaning.
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_gid != getegid() ||
      st.st_nlink > 1)
    return false;
  // A file we may not write stays protected: the plain open below refuses it.
  std::string target;
  int mode = -1;
  if (!FileToReplace(path, target, mode) || mode < 0) return false;
  TempWrite result = WriteThroughTempFile(target, content.view(), mode, true);
  if (result == TempWrite::NoTempFile) return false;  // the folder is not writable: write the file in place
  handled = true;
  return result == TempWrite::Done;
}

// fopen with the same mode, except that opening never waits: a pipe without a reader or a device
// that is not ready fails at once instead of freezing the program.
FILE* OpenStreamNoWait(const AnsiString& name, const std::string& mode) {
  int flags;
  switch (mode.empty() ? 0 : mode[0]) {
    case 'r': flags = O_RDONLY; break;
    case 'w': flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 'a': flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
  }
  if (mode.find('+') != std::string::npos) flags = (flags & ~O_WRONLY) | O_RDWR;
  if (mode.find('x') != std::string::npos) flags |= O_EXCL;
  int fd = OpenNoWait(name.c_str(), flags);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode.c_str());
  if (!f) {
    ErrnoKeeper keep;
    close(fd);
  }
  return f;
}

void ReportFileError(const char* what, const AnsiString& name) { ReportMessage(what + name + "\r\n" + LastErrorText()); }

}  // namespace

FILE* OpenFileRetry(const AnsiString& name, const AnsiString& mode) {
  for (int attempt = 1;; ++attempt) {
    if (FILE* f = OpenStreamNoWait(name, mode.str())) return f;
    int err = errno;
    if (attempt >= 10 || !IsTransient(err)) {
      errno = err;
      return nullptr;
    }
    WaitWithMessages(93);
    errno = err;
  }
}

int CloseFileRetry(FILE* stream) {
  if (!stream) return 0;
  // fclose releases the stream even when it fails, and a flush that fails drops the bytes it held,
  // so a second flush would write nothing and only hide the loss: neither can be repeated.
  int flushed = std::fflush(stream);
  int err = errno;
  int rc = std::fclose(stream);
  if (rc == 0 && flushed != 0) {
    rc = EOF;
    errno = err;
  }
  if (rc != 0) {
    ErrnoKeeper keep;
    AppendMessageLog("Cannot Close File Handle");
  }
  return rc;
}

AnsiString ReadWholeFile(const AnsiString& name) {
  int64_t size = FileSizeRetry(name);
  if (size <= 0) return AnsiString();
  FILE* f = OpenFileRetry(name, "rb");
  if (!f) {
    ReportFileError("Could not Open ", name);
    return AnsiString();
  }
  std::string buf;
  try {
    if (size > INT_MAX - 9) throw std::bad_alloc();  // a text holds at most INT_MAX bytes
    buf.resize(static_cast<std::size_t>(size));
  } catch (const std::exception&) {
    CloseFileRetry(f);
    ReportMessage("Not Enough Memory to Read " + name);
    return AnsiString();
  }
  std::size_t n = std::fread(buf.data(), 1, buf.size(), f);
  if (n < buf.size() && std::ferror(f)) {
    int err = errno;
    CloseFileRetry(f);
    errno = err;
    ReportFileError("Could not Read ", name);
    return AnsiString();
  }
  buf.resize(n);  // the file may have shrunk since its size was read
  CloseFileRetry(f);
  return AnsiString(std::move(buf));
}

bool WriteTextFile(const AnsiString& name, const AnsiString& content) {
  bool append = !name.IsEmpty() && name[1] == '+';
  AnsiString path = append ? name.SubString(2, name.Length()) : name;
  if (append && content.IsEmpty()) return true;
  if (!append) {
    bool handled = false;
    if (WriteReplacing(path, content, handled)) return true;
    if (handled) {
      ReportFileError("Could not Write ", path);
      return false;
    }
  }
  FILE* f = OpenFileRetry(path, append ? "ab" : "wb");
  if (!f) {
    ReportFileError("Could not Open ", path);
    return false;
  }
  std::size_t len = content.str().size();
  std::size_t w = std::fwrite(content.data(), 1, len, f);
  int err = errno;
  int rc = CloseFileRetry(f);
  if (w != len || rc != 0) {
    if (w != len) errno = err;
    ReportFileError("Could not Write ", path);
    return false;
  }
  return true;
}

bool FileToReplace(const AnsiString& name, std::string& path, int& mode) {
  path = name.str();
  mode = -1;
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return errno == ENOENT;
  if (faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) return false;
  char* real = realpath(name.c_str(), nullptr);
  if (!real) return false;
  path = real;
  free(real);
  mode = static_cast<int>(st.st_mode & 07777);
  return true;
}

AnsiString LastErrorText() { return Trim(SysErrorMessage(errno)); }

int64_t FileSizeRetry(const AnsiString& name) {
  if (name.IsEmpty()) return 0;
  struct stat st;
  bool errorSeen = false;
  if (!StatRetry(name, st, 10, 83, errorSeen)) return 0;
  if (!errorSeen && st.st_size == 0) {
    // A file that is just being written may show its size a moment later.
    WaitWithMessages(250);
    struct stat again;
    if (stat(name.c_str(), &again) == 0) return again.st_size;
  }
  return st.st_size;
}

bool FileExistsRetry(const AnsiString& name) {
  if (name.IsEmpty()) return false;
  struct stat st;
  bool errorSeen = false;
  if (!StatRetry(name, st, 21, 183, errorSeen)) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  if (errorSeen) return false;
  WaitWithMessages(250);
  return stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

AnsiString FileDetailsText(const AnsiString& name) {
  struct stat st;
  if (name.IsEmpty() || stat(name.c_str(), &st) != 0) return name + " - File or Directory does not Exist";
  char cal[64] = "";
  time_t mtime = st.st_mtime;
  ctime_r(&mtime, cal);
  // Read-only, hidden, system (special files), archive (ordinary files), directory.
  bool isDir = S_ISDIR(st.st_mode);
  bool isReg = S_ISREG(st.st_mode);
  AnsiString base = ExtractFileName(ExcludeTrailingPathDelimiter(name));
  AnsiString attrs;
  attrs += (st.st_mode & S_IWUSR) ? '-' : 'R';
  attrs += (!base.IsEmpty() && base[1] == '.' && base != "." && base != "..") ? 'H' : '-';
  attrs += (!isDir && !isReg) ? 'S' : '-';
  attrs += isReg ? 'A' : '-';
  attrs += isDir ? 'D' : '-';
  return name + " -  Size=" + Int64ToGroupedText(st.st_size) + "  Date=" + TrimRight(AnsiString(cal)) +
         "  Attributes=" + attrs;
}

bool RenameFileRetry(const AnsiString& from, const AnsiString& to) {
  if (!FileExistsRetry(from)) return false;
  // The file's permissions are left as they are: a move does not need a writable file.
  if (ExpandFileName(from) == ExpandFileName(to)) return true;
  RetryLoop loop(from, false);
  for (;;) {
    if (MoveFileNoReplace(from, to)) return true;
    int err = errno;
    RetryStep step = loop.Failed(err, [&](const AnsiString& reason) {
      bool fromExists = FileExistsRetry(from);
      bool toExists = FileExistsRetry(to);
      return "Could not Rename " + from + " to " + to + "\r\nReason :" + reason + "\r\nFile Existence :-\r\n" + from +
             "=" + BoolToText(fromExists) + "\r\n" + to + "=" + BoolToText(toExists) + "\r\nRetry";
    });
    if (step != RetryStep::Retry) return step == RetryStep::Done;
  }
}

bool DeleteFileRetry(const AnsiString& name) {
  if (!FileExistsRetry(name)) return true;
  RetryLoop loop(name, true);
  for (;;) {
    if (unlink(name.c_str()) == 0) return true;
    int err = errno;
    if (IsMissing(err)) return true;  // gone meanwhile
    RetryStep step = loop.Failed(err, [&](const AnsiString& reason) {
      return "Could not Delete " + name + "\r\nReason :" + reason + "\r\nFile Details :-\r\n" + FileDetailsText(name) +
             "\r\nRetry";
    });
    if (step != RetryStep::Retry) return step == RetryStep::Done;
  }
}

AnsiString NormalizeFileSpec(const AnsiString& spec) {
  AnsiString s = spec;
  bool plus = !s.IsEmpty() && s[1] == '+';
  if (plus) s.Delete(1, 1);
  s = Trim(s);
  if (s.IsEmpty()) return AnsiString();
  AnsiString full = ExpandFileName(s);
  if (full.Length() >= PATH_MAX) full = s;
  if (!full.IsEmpty() && full[full.Length()] == '/') {
    full += "*.*";
  } else if (full.Pos("*") == 0 && full.Pos("?") == 0 && DirectoryExists(full)) {
    full += "/*.*";
  }
  return plus ? "+" + full : full;
}

static bool HasWildcard(const AnsiString& s) { return s.Pos("*") > 0 || s.Pos("?") > 0; }

AnsiString ChooseDestinationFolder(const AnsiString& action, const AnsiString& file) {
  AnsiString name = ExtractFileName(file);
  Tqxgrabstr* dlg = QxgrabstrInstance();
  dlg->xbtn->Show();
  AnsiString answer = IncludeTrailingPathDelimiter(GetCurrentDir());
  if (!dlg->QueryString(action + " " + name + " to", "Enter Destination Path and/or Filename", answer)) return AnsiString();
  AnsiString typed = Trim(answer);
  if (typed.IsEmpty()) return AnsiString();
  // A destination is never appended to: a leading "+" is part of the name, not the append mark.
  AnsiString target = NormalizeFileSpec(typed[1] == '+' ? "./" + typed : typed);
  AnsiString folder = ExtractFilePath(target);
  // A wildcard in the folder part can never name a real folder: refuse before offering to create it.
  if (HasWildcard(folder)) {
    ReportMessage("Illegal Path " + target);
    return AnsiString();
  }
  if (!DirectoryExists(folder)) {
    if (!ConfirmDialog(folder + " does not Exist. Create This Directory")) return AnsiString();
    if (ForceDirectories(folder)) {
      AnsiString program = UpperCase(ChangeFileExt(ExtractFileName(RedirectedParamStr(0)), ""));
      WriteTextFile("+" + ProgramFileForWriting("Dirs_Created.txt"),
                    IncludeTrailingPathDelimiter(folder) + " created by " + CurrentUserName() + " on " +
                        DateTimeToStr(Now()) + " with " + program + "\r\n");
    }
  }
  // Only a wildcard that was typed is refused: the given file's own name may hold "*" or "?".
  const bool typedWildcard = HasWildcard(ReplaceText(target, "*.*", "x"));
  target = ReplaceText(target, "*.*", name);
  if (typedWildcard) {
    ReportMessage("Illegal Path " + target);
    return AnsiString();
  }
  return target;
}
