/*
 * Helpers for replacing a file without losing its old contents. CreateTempBeside makes a hidden,
 * uniquely named file in the target's folder; the caller fills it, for instance with WriteAll, and
 * PlaceTempFile closes it and renames it into place, deleting it on any failure.
 * WriteThroughTempFile chains these three steps. OpenNoWait and RenameNoReplace stand alone.
 */
#include "platform/FileWrite.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenNoWait(const char* path, int flags, mode_t mode) {
  int fd = open(path, flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) return fd;
  int fl = fcntl(fd, F_GETFL);
  // O_NONBLOCK is cleared after opening so later reads and writes block; errno is saved across
  // close so the caller sees the fcntl failure.
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t w = write(fd, p, size);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write of 0 bytes would loop forever, so it fails with EIO.
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    size -= static_cast<std::size_t>(w);
  }
  return true;
}

bool RenameNoReplace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  // Only these errors mean the flag is unsupported; any other, such as EEXIST, is returned as it
  // is.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system without the no-replace flag: check first (a small race remains there).
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from, to) == 0;
}

int CreateTempBeside(const std::string& target, std::string& tempName) {
  // The atomic counter keeps threads apart and the pid keeps processes apart. Target "dir/a.txt"
  // with pid 123 and counter 0 gives "dir/.a.txt.~123-0". Up to 100 names are tried on EEXIST; any
  // other error returns at once.
  static std::atomic<unsigned> counter{0};
  std::size_t slash = target.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string suffix = ".~" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // The temporary name must fit where the file's own does: of a long name only the front is
    // kept, cut between characters.
    std::size_t keep = name.size();
    // The 1 is the leading dot. keep then steps back over UTF-8 continuation bytes (10xxxxxx) so a
    // multi-byte character is not split.
    if (1 + keep + suffix.size() > NAME_MAX) {
      keep = NAME_MAX - 1 - suffix.size();
      while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    tempName = folder + "." + name.substr(0, keep) + suffix;
    int fd = open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

bool PlaceTempFile(int fd, bool written, const std::string& tempName, const std::string& target, bool noReplace) {
  // errno is taken on entry so a failed fill keeps its error; a failing close counts only when the
  // fill succeeded.
  int err = errno;
  bool ok = written;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && !(noReplace ? RenameNoReplace(tempName.c_str(), target.c_str())
                        : rename(tempName.c_str(), target.c_str()) == 0)) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // errno is restored after unlink, which could overwrite it.
    unlink(tempName.c_str());
    errno = err;
  }
  return ok;
}

TempWrite WriteThroughTempFile(const std::string& target, std::string_view data, int permissions, bool sync) {
  std::string tmp;
  int fd = CreateTempBeside(target, tmp);
  if (fd < 0) return TempWrite::NoTempFile;
  // fchmod runs before writing, and 07777 keeps only permission bits. The && chain stops at the
  // first failure and leaves its errno for PlaceTempFile.
  bool written = (permissions < 0 || fchmod(fd, static_cast<mode_t>(permissions) & 07777) == 0) &&
                 WriteAll(fd, data.data(), data.size()) && (!sync || fsync(fd) == 0);
  return PlaceTempFile(fd, written, tmp, target, false) ? TempWrite::Done : TempWrite::Failed;
}
