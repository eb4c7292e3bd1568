// Main window: the file lock on the trace button's right-click, held with exclusive locks on the open file.
#include "app/Unit1.h"

#include "core/FileRetry.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace {
AnsiString LockFailureReason(int err) {
  switch (err) {
    case EWOULDBLOCK: return "already locked by another process";
    case ENOENT: return "not found";
    case EACCES: case EPERM: case EROFS: return "permission denied";
    default: errno = err; return LastErrorText();
  }
}

// Programs lock a file in one of two ways that do not see each other: whole-file locks (flock) and
// record locks (fcntl, lockf). The lock takes both, on the open file, so that either kind of locker
// is refused while it is held and a file that another program holds either way is not taken. A file
// system without record locks keeps the whole-file lock alone. 0, or the error that refused it.
int LockWholeFile(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno;
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start to the end, however the file grows
  if (fcntl(fd, F_OFD_SETLK, &whole) != 0 && (errno == EAGAIN || errno == EACCES)) return EWOULDBLOCK;
  return 0;
}
}  // namespace

void TForm1::pngbtnContextPopup(TObject*, TPoint, bool& Handled) {
  Handled = true;
  // Choosing and trying a busy file again both let the window answer: a right-click meanwhile would
  // choose another file under the first one's name and report the first one's outcome for it.
  // While the window closes (its close has let go of the lock already) nothing is chosen or locked.
  if (LockBeingTried || Closing) return;
  LockBeingTried = true;
  TScopeExit served([this] { LockBeingTried = false; });
  OpenDialog->FilterIndex = 3;  // "All Files"; the media chooser keeps it from now on
  if (!LockedFile) {
    if (!OpenDialog->Execute()) return;
    LockedFileName = OpenDialog->FileName;
  }
  AnsiString reason;
  if (LockedFile) {
    ReleaseFileLock();
  } else if (FILE* f = OpenFileRetry(LockedFileName, "r+b")) {
    if (const int err = LockWholeFile(fileno(f)); err == 0) {
      LockedFile = f;
    } else {
      reason = LockFailureReason(err);
      CloseFileRetry(f);  // closing the descriptor ends a lock taken before the refusal
    }
  } else {
    reason = LockFailureReason(errno);
  }
  if (LockedFile)
    Memo1->Lines()->Add(LockedFileName + " is L" + "ocked");
  else
    Memo1->Lines()->Add(LockedFileName + " is Unl" + "ocked" + (reason.IsEmpty() ? AnsiString() : " (" + reason + ")"));
}

void TForm1::ReleaseFileLock() {
  if (!LockedFile) return;
  FILE* f = LockedFile;
  LockedFile = nullptr;
  CloseFileRetry(f);  // closing the descriptor ends the lock
}
