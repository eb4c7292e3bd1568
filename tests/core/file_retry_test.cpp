// Files with retries: missing files, folders, append and plain writes, failing closes, moves across
// file systems, the rename and delete questions, file details and the destination-folder prompt.
#include "core/FileRetry.h"
#include "core/Folders.h"
#include "core/Qxdlgsrc.h"
#include "core/Startup.h"
#include "platform/SysUtils.h"
#include "TestUtil.h"
#include "DialogScript.h"
#include "CoreTestUtil.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Masks with 07777 so the setuid, setgid and sticky bits count along with the permissions. Follows
// links through stat. A path that cannot be stat'ed gives 0, which never equals a real mode such
// as 0444.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Uses lstat, so a symlink counts as present even when its target is gone. Checks that nothing was
// created or left behind therefore also catch a stray link.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A missing or unreadable folder gives the same empty list as an empty folder. Checks that count
// entries, such as "no temporary file left", rely on the folder existing.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> r;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") r.push_back(e->d_name);
    closedir(d);
  }
  return r;
}

// Limits the size of files this process may write, for as long as it lives.
class FileSizeLimit {
public:
  // SIGXFSZ is ignored before the limit is lowered. A write past the limit then fails with EFBIG
  // ("File too large") instead of killing the test process. Only the soft limit changes, so the
  // hard limit still allows restoring it.
  explicit FileSizeLimit(rlim_t bytes) {
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit l = old_;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  // The limit is restored before the handler. At no moment is the low limit in force while SIGXFSZ
  // has its default action.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

private:
  // The whole rlimit from before, soft and hard, written back as it was.
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

// Points the program folder at a temporary folder for the length of a test.
class ProgramFolderAt {
public:
  // Stores dir with a trailing "/"; the tests then find vavuriviva_msgs.log and Dirs_Created.txt
  // directly inside dir. The saved value returns on scope exit, so later tests see the real
  // folder.
  explicit ProgramFolderAt(const std::string& dir) : saved_(ProgramFolder) { ProgramFolder = dir + "/"; }
  ~ProgramFolderAt() { ProgramFolder = saved_; }

private:
  AnsiString saved_;
};

// Different st_dev values mean a rename between the two folders crosses file systems. A missing
// /dev/shm also gives false, so the move tests skip rather than fail.
bool ShmIsAnotherFileSystem() {
  struct stat shm, tmp;
  return stat("/dev/shm", &shm) == 0 && stat(std::filesystem::temp_directory_path().c_str(), &tmp) == 0 &&
         shm.st_dev != tmp.st_dev;
}

// A file in /dev/shm (a memory file system) with the given content.
std::string ShmFile(const std::string& tag, const std::string& content) {
  // The pid in the name keeps parallel test processes apart. The file stays until a successful
  // move takes it or the test unlinks it.
  std::string path = "/dev/shm/vvtest-" + tag + "-" + std::to_string(getpid());
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return path;
}

// The upper-cased base name of the redirected argv[0] without its extension, for example
// "/opt/x/tool.bin" gives "TOOL". Dialog and log texts open or close with it, so expected strings
// are built from it.
AnsiString ProgramName() { return UpperCase(ChangeFileExt(ExtractFileName(RedirectedParamStr(0)), "")); }

}  // namespace

TEST(FileRetry, MissingFilesAnswerAtOnce) {
  TempDir dir;
  dir.write("plain.txt", "x");
  DialogScript script;
  // A missing name, a missing folder on the way, and a path through a file.
  for (const std::string& p : {dir.file("none.txt"), dir.file("nodir/none.txt"), dir.file("plain.txt/none")}) {
    // Each path fails with ENOENT or ENOTDIR; all of them must give a quiet answer, checked by the
    // empty dialog list afterwards.
    EXPECT_EQ(FileSizeRetry(p), 0) << p;
    EXPECT_FALSE(FileExistsRetry(p)) << p;
    // Deleting something already absent counts as success.
    EXPECT_TRUE(DeleteFileRetry(p)) << p;
    EXPECT_FALSE(RenameFileRetry(p, dir.file("target"))) << p;
    EXPECT_EQ(ReadWholeFile(p), AnsiString("")) << p;
    // A missing path is described in words instead of size, date and attributes.
    EXPECT_EQ(FileDetailsText(p), AnsiString(p + " - File or Directory does not Exist"));
  }
  // An empty path is treated like a missing one.
  EXPECT_EQ(FileSizeRetry(""), 0);
  EXPECT_FALSE(FileExistsRetry(""));
  EXPECT_TRUE(script.asked.empty());  // nothing to tell the user
  EXPECT_FALSE(Exists(dir.file("target")));
  // errno is set directly so the text depends on no earlier call. The expected text is the C
  // library's message for ENOENT.
  errno = ENOENT;
  EXPECT_EQ(LastErrorText(), AnsiString("No such file or directory"));
}

TEST(FileRetry, AFolderIsNotAFile) {
  TempDir dir;
  std::string sub = dir.file("sub");
  mkdir(sub.c_str(), 0755);
  DialogScript script;
  // A folder is not reported as an existing file, and this check asks nothing.
  EXPECT_FALSE(FileExistsRetry(sub));
  EXPECT_EQ(ReadWholeFile(sub), AnsiString(""));
  // The single question is the failed read ("Could not Read", EISDIR).
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("Could not Read " + sub + "\r\nIs a directory"));
  EXPECT_FALSE(RenameFileRetry(sub, dir.file("moved")));
  EXPECT_TRUE(Exists(sub));
  AnsiString details = FileDetailsText(sub);
  // SubString is 1-based: starting at Length()-4 and taking 5 gives the last five characters, the
  // attribute flags. For a length of 40 that is characters 36 to 40, ending in D.
  EXPECT_EQ(details.SubString(details.Length() - 4, 5), AnsiString("----D"));
}

TEST(FileRetry, AppendAndPlainWrites) {
  TempDir dir;
  std::string p = dir.file("out.txt");
  // A leading "+" means append; appending nothing leaves even a missing file uncreated.
  EXPECT_TRUE(WriteTextFile("+" + p, ""));
  EXPECT_FALSE(Exists(p));  // an empty append touches nothing
  // A plain write of nothing still creates an empty file.
  EXPECT_TRUE(WriteTextFile(p, ""));
  EXPECT_TRUE(Exists(p));
  EXPECT_EQ(dir.read("out.txt"), "");
  EXPECT_TRUE(WriteTextFile("+" + p, "one\r\n"));
  EXPECT_TRUE(WriteTextFile("+" + p, "two\r\n"));
  EXPECT_EQ(dir.read("out.txt"), "one\r\ntwo\r\n");
  // Without "+", the earlier content is replaced, not extended.
  EXPECT_TRUE(WriteTextFile(p, "new"));
  EXPECT_EQ(dir.read("out.txt"), "new");
  EXPECT_EQ(FileSizeRetry(p), 3);
  EXPECT_TRUE(FileExistsRetry(p));
}

TEST(FileRetry, ReplacingAFileKeepsItsModeAndLinks) {
  TempDir dir;
  std::string p = dir.file("data.txt");
  dir.write("data.txt", "old");
  chmod(p.c_str(), 0640);
  ASSERT_EQ(symlink(p.c_str(), dir.file("link.txt").c_str()), 0);
  // Written through the link, the target's content changes while the link stays a link and the
  // target keeps 0640.
  EXPECT_TRUE(WriteTextFile(dir.file("link.txt"), "through the link"));
  EXPECT_EQ(dir.read("data.txt"), "through the link");
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ModeOf(p), 0640u);
  // Exactly data.txt and link.txt.
  EXPECT_EQ(Names(dir.path()).size(), 2u);  // no temporary file left behind
}

// A file given to another group (a team's shared file) keeps that group when written again: its
// group bits must not come to stand for the writer's own group.
TEST(FileRetry, RewritingAFileKeepsItsGroup) {
  // Root may chown a file to any group, so any gid other than its own will do.
  gid_t other = getegid() + 1;
  if (geteuid() != 0) {
    // getgroups(0, nullptr) returns the count of supplementary groups; -1 on error becomes 0.
    std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
    // Resized again to the count the second call really filled, in case it differs or fails.
    groups.resize(static_cast<std::size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    auto g = std::find_if(groups.begin(), groups.end(), [](gid_t x) { return x != getegid(); });
    if (g == groups.end()) GTEST_SKIP() << "no second group to give the file to";
    other = *g;
  }
  TempDir dir;
  const std::string p = dir.file("shared.txt");
  dir.write("shared.txt", "old");
  // A uid of -1 leaves the owner as it is and changes only the group.
  ASSERT_EQ(chown(p.c_str(), static_cast<uid_t>(-1), other), 0);
  // Group read and write bits, so a change of group would change who may write the file.
  ASSERT_EQ(chmod(p.c_str(), 0660), 0);
  EXPECT_TRUE(WriteTextFile(p, "new"));
  EXPECT_EQ(dir.read("shared.txt"), "new");
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, other);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(FileRetry, AFailedWriteKeepsTheOldContent) {
  TempDir dir;
  std::string p = dir.file("keep.txt");
  dir.write("keep.txt", "precious");
  DialogScript script;
  bool ok;
  {
    // 64 KiB against a 256 KiB write makes the write fail part way with EFBIG. The scope ends the
    // limit before the content is read back.
    FileSizeLimit limit(64 * 1024);
    ok = WriteTextFile(p, AnsiString(std::string(256 * 1024, 'x')));
  }
  EXPECT_FALSE(ok);
  EXPECT_EQ(dir.read("keep.txt"), "precious");
  // Only keep.txt remains; no temporary file is left.
  EXPECT_EQ(Names(dir.path()).size(), 1u);
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("Could not Write " + p + "\r\nFile too large"));
}

TEST(FileRetry, AFailedWriteOfANewFileLeavesNoFile) {
  TempDir dir;
  std::string p = dir.file("new.txt");
  DialogScript script;
  bool ok;
  {
    FileSizeLimit limit(64 * 1024);
    ok = WriteTextFile(p, AnsiString(std::string(256 * 1024, 'x')));
  }
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Names(dir.path()).empty());  // neither a shortened new.txt nor a temporary file
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("Could not Write " + p + "\r\nFile too large"));
  // Written whole, it is there with the usual permissions of a new file.
  const mode_t mask = umask(022);
  umask(mask);
  EXPECT_TRUE(WriteTextFile(p, "whole"));
  EXPECT_EQ(dir.read("new.txt"), "whole");
  // A new file gets 0666 less the mask; for example, a mask of 022 gives 0644.
  EXPECT_EQ(ModeOf(p), 0666u & ~mask);
  EXPECT_EQ(Names(dir.path()).size(), 1u);
}

TEST(FileRetry, AReadOnlyFileIsNotOverwritten) {
  TempDir dir;
  std::string p = dir.file("ro.txt");
  // Root ignores 0444, so the refusal can only be seen as an ordinary user. The lambda may run in
  // a child process, so every check is folded into the one returned bool.
  EXPECT_TRUE(AsOrdinaryUser(dir.path(), [&] {
    DialogScript script;
    {
      FILE* f = std::fopen(p.c_str(), "wb");
      if (!f) return false;
      std::fputs("protected", f);
      std::fclose(f);
    }
    // The file is made read-only only after it is written, by the same user.
    if (chmod(p.c_str(), 0444) != 0) return false;
    bool written = WriteTextFile(p, "replaced");
    // Refused as the plain open refuses it; the file and its mode stay.
    return !written && ReadFileText(p) == "protected" && ModeOf(p) == 0444u && script.asked.size() == 1u &&
           script.asked[0].Text == AnsiString("Could not Open " + p + "\r\nPermission denied") &&
           Names(dir.path()).size() == 1u;
  }));
}

TEST(FileRetry, ReadWholeFileKeepsZeroBytes) {
  TempDir dir;
  // The length is given because the literal holds NUL bytes; a plain char* constructor would stop
  // at the first one.
  std::string bytes("a\0b\0\0\xff", 6);
  dir.write("bin", bytes);
  dir.write("empty", "");
  AnsiString got = ReadWholeFile(dir.file("bin"));
  // Compared through str() so all six bytes, the NULs and 0xff included, must come back.
  EXPECT_EQ(got.str(), bytes);
  EXPECT_EQ(ReadWholeFile(dir.file("empty")), AnsiString(""));
}

TEST(FileRetry, CloseOnAFullDeviceIsReported) {
  TempDir dir;
  ProgramFolderAt folder(dir.path());
  DialogScript script;
  // /dev/full opens and buffers writes, but any write to it fails with ENOSPC. The error therefore
  // first shows at close.
  FILE* f = OpenFileRetry("/dev/full", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("abc", f);
  // A failed close gives nonzero and writes a log entry naming the user and "Cannot Close File
  // Handle".
  EXPECT_NE(CloseFileRetry(f), 0);
  // A null stream is no failure.
  EXPECT_EQ(CloseFileRetry(nullptr), 0);
  std::string log = dir.read("vavuriviva_msgs.log");
  EXPECT_NE(log.find(" User " + CurrentUserName().str() + " in "), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nCannot Close File Handle\r\n"), std::string::npos) << log;
  EXPECT_TRUE(script.asked.empty());  // the close failure goes to the log only

  // A whole write to /dev/full asks the user instead of only logging.
  EXPECT_FALSE(WriteTextFile("/dev/full", "abc"));
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("Could not Write /dev/full\r\nNo space left on device"));
}

// A flush that fails with an error a wait may cure (EIO here: a terminal that has hung up) has lost
// the stream's buffered bytes: the close is a failure even though a second flush has nothing left.
TEST(FileRetry, AFlushThatLostItsBytesIsAFailedClose) {
  TempDir dir;
  ProgramFolderAt folder(dir.path());
  // A pseudo-terminal master. grantpt and unlockpt must succeed before the slave named by ptsname
  // can be opened.
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  FILE* f = OpenFileRetry(AnsiString(terminal), "wb");
  ASSERT_NE(f, nullptr);
  // Six bytes stay in the stdio buffer; nothing reaches the terminal yet.
  ASSERT_EQ(std::fwrite("unsent", 1, 6, f), 6u);  // held in the stream's buffer
  close(master);                                 // the terminal hangs up: writing to it fails with EIO
  DialogScript script;
  // The flush at close meets EIO. The close must fail although the buffered bytes are gone and a
  // second flush would find nothing to write.
  EXPECT_NE(CloseFileRetry(f), 0);
  EXPECT_NE(dir.read("vavuriviva_msgs.log").find("\r\nCannot Close File Handle\r\n"), std::string::npos);
  EXPECT_TRUE(script.asked.empty());
}

TEST(FileRetry, AFailingLogDoesNotLogItself) {
  TempDir dir;
  ProgramFolderAt folder(dir.path());
  // The message log is a link to /dev/full, so writing the log fails as well.
  ASSERT_EQ(symlink("/dev/full", dir.file("vavuriviva_msgs.log").c_str()), 0);
  DialogScript script;
  EXPECT_FALSE(WriteTextFile("/dev/full", "abc"));
  // The log's own close fails too: reported once, not logged again.
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("Could not Write " + dir.file("vavuriviva_msgs.log") + "\r\nNo space left on device"));
  EXPECT_EQ(script.asked[1].Text, AnsiString("Could not Write /dev/full\r\nNo space left on device"));
}

TEST(FileRetry, APipeWithoutReaderFailsInsteadOfHanging) {
  TempDir dir;
  std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Should the open wait for a reader after all, one comes after a few seconds so the test ends.
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread rescue([&] {
    std::unique_lock<std::mutex> lock(m);
    // wait_for returns the predicate's value: true means done was set in time and no reader is
    // ever opened.
    if (cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; })) return;
    int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    cv.wait(lock, [&] { return done; });
    if (fd >= 0) close(fd);
  });
  DialogScript script;
  // Both calls must fail at once with ENXIO, the error a non-blocking write-only open of a FIFO
  // without a reader gives. Only one question is expected between them.
  FILE* f = OpenFileRetry(fifo, "wb");
  bool written = WriteTextFile(fifo, "x");
  {
    // done is set under the mutex and then notified, so the thread leaves whichever wait it is in.
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  rescue.join();
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
  EXPECT_FALSE(written);
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Text, AnsiString("Could not Open " + fifo + "\r\nNo such device or address"));
}

TEST(FileRetry, OpenRetriesWhileAFileIsBusy) {
  // A program file cannot be written while it runs: the open waits until the program has ended.
  TempDir dir;
  std::string exe = dir.file("busy-program");
  // A private copy of sleep is run, so the test owns a file that is busy while it executes.
  ASSERT_TRUE(std::filesystem::copy_file("/bin/sleep", exe));
  chmod(exe.c_str(), 0755);
  pid_t child = 0;
  char arg0[] = "busy-program";
  // Sleeps 0.3 seconds, long enough for OpenFileRetry to meet ETXTBSY at least once.
  char arg1[] = "0.3";
  char* argv[] = {arg0, arg1, nullptr};
  ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ), 0);
  // Wait until the program runs (its file is busy), at most a few seconds.
  for (int i = 0; i < 300; ++i) {
    int fd = open(exe.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ETXTBSY) break;
    // An open that succeeded came before the program started; it is closed and the loop tries
    // again.
    if (fd >= 0) close(fd);
    usleep(10000);
  }
  // ETXTBSY is retried until the child has ended; waitpid then reaps the child.
  FILE* f = OpenFileRetry(exe, "r+b");
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_NE(f, nullptr) << LastErrorText().c_str();
  EXPECT_EQ(CloseFileRetry(f), 0);
}

TEST(FileRetry, RenameKeepsPermissions) {
  TempDir dir;
  dir.write("a.txt", "A");
  chmod(dir.file("a.txt").c_str(), 0444);
  EXPECT_TRUE(RenameFileRetry(dir.file("a.txt"), dir.file("b.txt")));
  EXPECT_FALSE(Exists(dir.file("a.txt")));
  EXPECT_EQ(dir.read("b.txt"), "A");
  // The renamed file keeps its read-only mode.
  EXPECT_EQ(ModeOf(dir.file("b.txt")), 0444u);
}

TEST(FileRetry, RenameAcrossFileSystemsMovesTheFile) {
  if (!ShmIsAnotherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  TempDir target;
  std::string content(300000, '\0');
  // Each byte is i*7 truncated to a char, so the content is not uniform and a misplaced or
  // repeated block changes it.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::string src = ShmFile("move", content);
  chmod(src.c_str(), 0604);
  // Access and modification times both set to 1000000000 seconds, so the move must carry the time
  // over as well as the mode 0604.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, src.c_str(), times, 0);

  EXPECT_TRUE(RenameFileRetry(src, target.file("moved.bin")));
  EXPECT_FALSE(Exists(src));
  EXPECT_EQ(target.read("moved.bin"), content);
  EXPECT_EQ(ModeOf(target.file("moved.bin")), 0604u);
  struct stat st;
  ASSERT_EQ(stat(target.file("moved.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000000);
  // Only moved.bin, with no partial copy beside it.
  EXPECT_EQ(Names(target.path()).size(), 1u);
}

TEST(FileRetry, AMoveThatFailsHalfWayLosesNothing) {
  if (!ShmIsAnotherFileSystem()) GTEST_SKIP() << "/dev/shm and the temporary folder share a file system";
  TempDir target;
  std::string content(256 * 1024, 'q');
  std::string src = ShmFile("half", content);
  DialogScript script;
  // No declines the retry question, so the failed copy is final.
  script.answer(mrNo);
  bool moved;
  {
    // The target lies on the limited file system while the source is in memory, so the copy fails
    // with EFBIG after 64 KiB.
    FileSizeLimit limit(64 * 1024);  // the copy breaks off after 64 KiB
    moved = RenameFileRetry(src, target.file("moved.bin"));
  }
  EXPECT_FALSE(moved);
  EXPECT_EQ(ReadFileText(src), content);
  EXPECT_TRUE(Names(target.path()).empty());  // neither the target nor a partial copy
  ASSERT_EQ(script.asked.size(), 1u);
  // Pos is 1-based and returns 0 when the text is absent.
  EXPECT_NE(script.asked[0].Text.Pos("\r\nReason :File too large\r\n"), 0) << script.asked[0].Text.c_str();
  unlink(src.c_str());
}

TEST(FileRetry, RenameNeverReplacesAndAsks) {
  TempDir dir;
  dir.write("a.txt", "A");
  dir.write("b.txt", "B");
  std::string a = dir.file("a.txt"), b = dir.file("b.txt");
  {
    DialogScript script;
    // No answers the retry question, so the rename fails with both files left as they were.
    script.answer(mrNo);
    EXPECT_FALSE(RenameFileRetry(a, b));
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].Kind, AnsiString("message"));
    EXPECT_EQ(script.asked[0].Buttons, static_cast<TMsgDlgButtons>(mbYes | mbNo));
    // The question shows the reason and whether each path exists, and ends "Retry ?".
    AnsiString want = ProgramName() + "\r\n\r\nCould not Rename " + a + " to " + b + "\r\nReason :File exists" +
                      "\r\nFile Existence :-\r\n" + a + "=True\r\n" + b + "=True\r\nRetry ?";
    EXPECT_EQ(script.asked[0].Text, want);
    EXPECT_EQ(dir.read("a.txt"), "A");
    EXPECT_EQ(dir.read("b.txt"), "B");
  }
  // Yes retries: the user has moved the other file away meanwhile.
  int asked = 0;
  // The hook removes b while the question is open and answers Yes, so the retry finds the way
  // clear. The count shows it was asked once.
  SetDialogHook([&](const TDialogRequest&) -> std::optional<TDialogAnswer> {
    ++asked;
    unlink(b.c_str());
    return TDialogAnswer{mrYes, {}};
  });
  EXPECT_TRUE(RenameFileRetry(a, b));
  // Clears the hook so later dialogs are not answered by it.
  SetDialogHook(nullptr);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(dir.read("b.txt"), "A");

  // Into a folder that does not exist: asked, and No gives up.
  dir.write("c.txt", "C");
  DialogScript script;
  script.answer(mrNo);
  EXPECT_FALSE(RenameFileRetry(dir.file("c.txt"), dir.file("no/such/d.txt")));
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_NE(script.asked[0].Text.Pos("\r\nReason :No such file or directory\r\n"), 0);
  EXPECT_NE(script.asked[0].Text.Pos(dir.file("no/such/d.txt") + "=False\r\nRetry ?"), 0);
}

TEST(FileRetry, DeleteAsksWhenTheFileStays) {
  TempDir dir;
  dir.write("ro.txt", "x");
  chmod(dir.file("ro.txt").c_str(), 0444);
  // Removing a file needs write access to its folder, not to the file, so a 0444 file goes without
  // a question.
  EXPECT_TRUE(DeleteFileRetry(dir.file("ro.txt")));  // a read-only file in our folder can go
  EXPECT_FALSE(Exists(dir.file("ro.txt")));

  DialogScript script;
  script.answer(mrNo);
  // A /proc file cannot be removed (EPERM); No gives up after one question.
  EXPECT_FALSE(DeleteFileRetry("/proc/self/status"));
  ASSERT_EQ(script.asked.size(), 1u);
  AnsiString q = script.asked[0].Text;
  // The details line shows Size=0, as /proc files report it. The date is not compared because it
  // varies.
  AnsiString head = ProgramName() + "\r\n\r\nCould not Delete /proc/self/status\r\nReason :Operation not permitted" +
                    "\r\nFile Details :-\r\n/proc/self/status -  Size=0  Date=";
  EXPECT_EQ(q.SubString(1, head.Length()), head);
  AnsiString tail = "  Attributes=R--A-\r\nRetry ?";
  // Start = Length - tail length + 1, so the last characters are compared with the attribute flags
  // and "Retry ?".
  EXPECT_EQ(q.SubString(q.Length() - tail.Length() + 1, tail.Length()), tail);
}

TEST(FileRetry, FileDetailsText) {
  TempDir dir;
  dir.write("f.bin", std::string(1234, 'z'));
  std::string p = dir.file("f.bin");
  chmod(p.c_str(), 0444);
  // A fixed time together with TZ=UTC fixes the date text.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  utimensat(AT_FDCWD, p.c_str(), times, 0);
  const char* oldTz = std::getenv("TZ");
  // TZ is copied before setenv, which may overwrite the string getenv pointed into.
  std::string savedTz = oldTz ? oldTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  AnsiString got = FileDetailsText(p);
  if (oldTz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
  tzset();
  // python3: time.asctime(time.gmtime(1000000000)) == 'Sun Sep  9 01:46:40 2001'
  EXPECT_EQ(got, AnsiString(p + " -  Size=1,234  Date=Sun Sep  9 01:46:40 2001  Attributes=R--A-"));
  dir.write(".hidden", "");
  AnsiString hidden = FileDetailsText(dir.file(".hidden"));
  // A name starting with "." gets the H flag.
  EXPECT_EQ(hidden.SubString(hidden.Length() - 4, 5), AnsiString("-H-A-"));
}

TEST(FileRetry, NormalizeFileSpec) {
  TempDir dir;
  std::string d = dir.path();
  std::string cwd = GetCurrentDir().str();
  struct Case { std::string spec; std::string want; };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"+", ""},
      {d, d + "/*.*"},
      {d + "/", d + "/*.*"},
      {"  " + d + "  ", d + "/*.*"},
      {"+" + d, "+" + d + "/*.*"},
      {d + "/*.txt", d + "/*.txt"},
      {d + "/x.txt", d + "/x.txt"},
      {"/a/./b/../c.txt", "/a/c.txt"},
      {"rel.txt", cwd + "/rel.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeFileSpec(c.spec), AnsiString(c.want)) << c.spec;
}

namespace {
// Answers the destination prompt with answer, and the folder question with createAnswer.
struct DestinationScript {
  DestinationScript(const AnsiString& answer, int createAnswer = mrYes) {
    // Every request is recorded. A "query" is the destination prompt: it is answered OK with the
    // text, or Cancel when the text is empty. Other dialogs get createAnswer when they offer Yes,
    // and OK otherwise.
    SetDialogHook([this, answer, createAnswer](const TDialogRequest& r) -> std::optional<TDialogAnswer> {
      asked.push_back(r);
      if (r.Kind == "query") {
        // Records whether xbtn was visible while the prompt was open, first checking that
        // qxgrabstr is not null.
        xbtnShown = qxgrabstr && qxgrabstr->xbtn->Visible();
        return TDialogAnswer{answer.IsEmpty() ? mrCancel : mrOk, answer};
      }
      return TDialogAnswer{r.Buttons & mbYes ? createAnswer : mrOk, {}};
    });
  }
  // Clears the hook so dialogs after the scope are not scripted.
  ~DestinationScript() { SetDialogHook(nullptr); }
  std::vector<TDialogRequest> asked;
  bool xbtnShown = false;
};
}  // namespace

TEST(FileRetry, DestinationFolderAnswers) {
  TempDir dir;
  std::string d = dir.path();
  struct Case { std::string answer; std::string want; };
  const Case cases[] = {
      {d, d + "/report.bin"},
      {d + "/", d + "/report.bin"},
      {d + "/other.name", d + "/other.name"},
  };
  for (const auto& c : cases) {
    DestinationScript script(c.answer);
    // A folder answer keeps the source's name, while an answer naming a file uses that name.
    EXPECT_EQ(ChooseDestinationFolder("Move", "/somewhere/report.bin"), AnsiString(c.want)) << c.answer;
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].Kind, AnsiString("query"));
    EXPECT_EQ(script.asked[0].Caption, AnsiString("Move report.bin to"));
    EXPECT_EQ(script.asked[0].Text, AnsiString("Enter Destination Path and/or Filename"));
    // The prompt starts filled with the current folder and its trailing "/".
    EXPECT_EQ(script.asked[0].Value, IncludeTrailingPathDelimiter(GetCurrentDir()));
    EXPECT_TRUE(script.xbtnShown);
    EXPECT_FALSE(qxgrabstr->xbtn->Visible());  // hidden again after the prompt
  }
  {
    // A wildcard typed into the answer gives a second message, "Illegal Path", and an empty
    // result.
    DestinationScript script{AnsiString(d + "/*.txt")};
    EXPECT_EQ(ChooseDestinationFolder("Move", "/somewhere/report.bin"), AnsiString(""));
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].Text, AnsiString("Illegal Path " + d + "/*.txt"));
  }
  // A file whose own name holds "*" or "?" (a name a download may well have) can still be moved.
  for (const char* name : {"a*b.txt", "what?.htm", "x*.*y"}) {
    DestinationScript script{AnsiString(d)};
    // The source's own wildcard characters are kept in the returned name.
    EXPECT_EQ(ChooseDestinationFolder("Move", AnsiString("/somewhere/") + name), AnsiString(d + "/" + name)) << name;
    EXPECT_EQ(script.asked.size(), 1u) << name;  // no "Illegal Path"
  }
  {
    DestinationScript script{AnsiString(d + "/*.txt")};  // a typed wildcard is still refused
    EXPECT_EQ(ChooseDestinationFolder("Move", "/somewhere/a*b.txt"), AnsiString(""));
    ASSERT_EQ(script.asked.size(), 2u);
    EXPECT_EQ(script.asked[1].Text, AnsiString("Illegal Path " + d + "/*.txt"));
  }
  {
    // An empty answer is sent as Cancel and gives an empty result with no further message.
    DestinationScript script("");  // cancelled
    EXPECT_EQ(ChooseDestinationFolder("Move", "/somewhere/report.bin"), AnsiString(""));
    EXPECT_EQ(script.asked.size(), 1u);
  }
}

TEST(FileRetry, DestinationAnswersThatNameNoFolder) {
  TempDir dir;
  // Changes into the temporary folder and back on scope exit, so relative answers resolve inside
  // it.
  struct InFolder {
    std::string saved = GetCurrentDir().str();
    explicit InFolder(const std::string& d) { EXPECT_EQ(chdir(d.c_str()), 0); }
    ~InFolder() { EXPECT_EQ(chdir(saved.c_str()), 0); }
  } inFolder(dir.path());
  struct Case { std::string answer; std::string want; };
  // A blank answer is no answer; a leading "+" is part of the name (a destination is never appended to).
  const Case cases[] = {
      {"   ", ""},
      {"+", dir.path() + "/+"},
      {"+moved.bin", dir.path() + "/+moved.bin"},
  };
  for (const auto& c : cases) {
    DestinationScript script{AnsiString(c.answer)};
    EXPECT_EQ(ChooseDestinationFolder("Move", "/x/a.txt"), AnsiString(c.want)) << c.answer;
    EXPECT_EQ(script.asked.size(), 1u) << c.answer;  // no folder question
  }
  EXPECT_TRUE(Names(dir.path()).empty());  // no folder made on the way
}

TEST(FileRetry, DestinationFolderIsCreatedAndLogged) {
  TempDir prog, dir;
  ProgramFolderAt folder(prog.path());
  // Two levels that do not exist yet, written with a trailing "/".
  std::string fresh = dir.file("new/sub") + "/";
  {
    // No to the create question gives an empty result, and nothing is made.
    DestinationScript script{AnsiString(fresh), mrNo};
    EXPECT_EQ(ChooseDestinationFolder("Move", "/x/a.txt"), AnsiString(""));
    EXPECT_FALSE(Exists(fresh));
  }
  DestinationScript script{AnsiString(fresh)};
  // Yes creates both levels and appends the source's name to the folder.
  EXPECT_EQ(ChooseDestinationFolder("Move", "/x/a.txt"), AnsiString(fresh + "a.txt"));
  EXPECT_TRUE(DirectoryExists(fresh));
  ASSERT_EQ(script.asked.size(), 2u);
  EXPECT_EQ(script.asked[1].Text, ProgramName() + "\r\n\r\n" + fresh + " does not Exist. Create This Directory ?");
  // The creation is logged in the program folder: path, user, then a date that is not compared,
  // and the program name.
  std::string log = prog.read("Dirs_Created.txt");
  std::string head = fresh + " created by " + CurrentUserName().str() + " on ";
  std::string tail = " with " + ProgramName().str() + "\r\n";
  ASSERT_GT(log.size(), head.size() + tail.size());
  EXPECT_EQ(log.substr(0, head.size()), head);
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  // The first CRLF is the last two bytes, so the log holds exactly one line.
  EXPECT_EQ(log.find("\r\n"), log.size() - 2);  // one line

  // A wildcard in the folder part is refused before any folder is offered.
  DestinationScript wild{AnsiString(dir.file("x*y") + "/f.txt")};
  // The wildcard is refused before the create question, so no folder x*y appears.
  EXPECT_EQ(ChooseDestinationFolder("Move", "/x/a.txt"), AnsiString(""));
  ASSERT_EQ(wild.asked.size(), 2u);
  EXPECT_EQ(wild.asked[1].Text, AnsiString("Illegal Path " + dir.file("x*y") + "/f.txt"));
  EXPECT_FALSE(Exists(dir.file("x*y")));
}
