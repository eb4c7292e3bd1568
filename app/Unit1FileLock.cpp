// Main window: the file lock on the trace button's right-click, held with an exclusive lock on the open file.
#include "app/Unit1.h"

#include "core/FileRetry.h"

#include <cerrno>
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
}  // namespace

void TForm1::pngbtnContextPopup(TObject*, TPoint, bool& Handled) {
  Handled = true;
  // Choosing and trying a busy file again both let the window answer: a right-click meanwhile would
  // choose another file under the first one's name and report the first one's outcome for it.
  if (LockBeingTried) return;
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
    if (flock(fileno(f), LOCK_EX | LOCK_NB) == 0) {
      LockedFile = f;
    } else {
      reason = LockFailureReason(errno);
      CloseFileRetry(f);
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
