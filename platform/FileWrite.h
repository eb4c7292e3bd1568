// Low-level file helpers: opening without waiting, writing everything, and replacing a file through a temporary one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

// open() that never waits: a pipe without a writer (or a reader, when writing) or a device that is
// not ready fails or returns at once instead of freezing the program. Reads and writes on the
// descriptor block as usual afterwards. O_CLOEXEC is always added. Returns -1 with errno on failure.
int OpenNoWait(const char* path, int flags, mode_t mode = 0666);

// Writes all size bytes, going on after interrupted and short writes. A write that makes no
// progress fails with EIO. Returns false with errno set.
bool WriteAll(int fd, const void* data, std::size_t size);

// rename() that never replaces an existing target (so moving a file never destroys another).
bool RenameNoReplace(const char* from, const char* to);

// Creates a new, empty hidden file beside target (same folder, so a rename can put it in place),
// with the usual permissions for a new file. Returns its descriptor and name, or -1 with errno.
int CreateTempBeside(const std::string& target, std::string& tempName);

// Closes a filled temporary file and renames it over target (or, with noReplace, puts it there
// only when nothing of that name exists). written tells whether filling it succeeded. On any
// failure the temporary file is removed, false is returned and errno tells the first error.
bool PlaceTempFile(int fd, bool written, const std::string& tempName, const std::string& target, bool noReplace);

enum class TempWrite { Done, NoTempFile, Failed };
// Writes data to a temporary file beside target and renames it over target when it is complete,
// so a failed write (a full disk) leaves the previous contents as they were. permissions < 0 keeps
// the new file's default ones; sync flushes the data to the disk before the rename.
// NoTempFile: no second name could be made in that folder (errno set), nothing was touched.
// Failed: writing or renaming failed (errno set), target is unchanged and no temporary file is left.
TempWrite WriteThroughTempFile(const std::string& target, std::string_view data, int permissions, bool sync);
