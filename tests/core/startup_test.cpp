// Library start-up: the message function, the yes/no question, the message log, waits and folders.
#include "core/Folders.h"
#include "core/Startup.h"
#include "platform/Messages.h"
#include "TestUtil.h"
#include "DialogScript.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Points the program's path into a scratch folder so the redirect file and logs land there.
struct ProgramIn {
  // Makes the program seem to live in dir; the caches are reset so the folder is computed afresh
  // from that directory, and the global ProgramFolder is set from it.
  explicit ProgramIn(const std::string& dir) {
    SetExecutablePathOverride(AnsiString(dir + "/vavuriviva"));
    ResetFolderCaches();
    ProgramFolder = ComputeProgramFolder(false);
  }
  // Puts the real executable path back and drops the cached folders so that later tests see the
  // real program again.
  ~ProgramIn() {
    SetExecutablePathOverride("");
    ResetFolderCaches();
  }
};
}  // namespace

TEST(ReportMessageTest, TrimsRecordsAndShows) {
  DialogScript dlg;
  // ReportedMessages keeps growing across calls, so it is emptied; the two inputs are trimmed to
  // "a" and "b", each added after "\r\n".
  ReportedMessages = AnsiString();
  ReportMessage("  a \r\n");
  ReportMessage("\tb");
  EXPECT_EQ(ReportedMessages, "\r\na\r\nb");
  ASSERT_EQ(dlg.asked.size(), 2u);
  EXPECT_EQ(dlg.asked[0].Text, "a");
  EXPECT_EQ(dlg.asked[0].Buttons, static_cast<TMsgDlgButtons>(mbOK));
}

TEST(ConfirmDialogTest, QuestionAndInformationBoxes) {
  TempDir d;
  ProgramIn prog(d.path());
  // Question, pressed button, shown text, buttons, default result and return value; "@" turns the
  // question into an OK/Cancel information box with no " ?".
  struct Case { const char* question; int press; const char* shown; TMsgDlgButtons buttons; int safeDefault; bool answer; };
  const Case cases[] = {
      {"Delete it", mrYes, "VAVURIVIVA\r\n\r\nDelete it ?", mbYes | mbNo, mrNo, true},
      {"Delete it", mrNo, "VAVURIVIVA\r\n\r\nDelete it ?", mbYes | mbNo, mrNo, false},
      {"@Done", mrOk, "VAVURIVIVA\r\n\r\nDone", mbOK | mbCancel, mrCancel, true},
      {"@Done", mrCancel, "VAVURIVIVA\r\n\r\nDone", mbOK | mbCancel, mrCancel, false},
  };
  for (const auto& c : cases) {
    DialogScript dlg;
    dlg.answer(c.press);
    EXPECT_EQ(ConfirmDialog(c.question), c.answer) << c.question;
    ASSERT_EQ(dlg.asked.size(), 1u);
    EXPECT_EQ(dlg.asked[0].Text, c.shown);
    EXPECT_EQ(dlg.asked[0].Buttons, c.buttons);
    EXPECT_EQ(dlg.asked[0].DefaultResult, c.safeDefault);  // a stray Enter never confirms
  }
  // An empty question throws rather than showing a box.
  EXPECT_THROW(ConfirmDialog(""), ERangeError);
}

TEST(MessageLogTest, EntryNamesUserAndWorkingFolder) {
  TempDir d;
  ProgramIn prog(d.path());
  AppendMessageLog("Cannot Close File Handle");
  AppendMessageLog("second");
  std::string log = d.read("vavuriviva_msgs.log");
  std::string expectUser = " User " + CurrentUserName().str() + " in " + GetCurrentDir().str() + "\r\nCannot Close File Handle\r\n";
  EXPECT_NE(log.find(expectUser), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nsecond\r\n"), std::string::npos);
  EXPECT_FALSE(CurrentUserName().IsEmpty());
}

TEST(MessageLogTest, AFailingLogWriteDoesNotLogAgain) {
  // The log lands on a full device: its close fails, which would log again; it is reported once.
  TempDir d;
  ProgramIn prog(d.path());
  // Every write through this link goes to /dev/full and fails for lack of space.
  ASSERT_EQ(symlink("/dev/full", d.file("vavuriviva_msgs.log").c_str()), 0);
  DialogScript dlg;
  AppendMessageLog("Cannot Close File Handle");
  ASSERT_EQ(dlg.asked.size(), 1u);
  EXPECT_EQ(dlg.asked[0].Text.Pos("Could not Write "), 1) << dlg.asked[0].Text.c_str();
  // The guard is released again: the next entry is written normally.
  unlink(d.file("vavuriviva_msgs.log").c_str());
  // Writing "next" to a fresh plain file proves that logging works again after the failure.
  AppendMessageLog("next");
  EXPECT_NE(d.read("vavuriviva_msgs.log").find("\r\nnext\r\n"), std::string::npos);
}

TEST(WaitWithMessagesTest, PumpsWhileWaitingAndReturnsAtOnceForZero) {
  int calls = 0;
  HWND w = AllocateHWnd([&](TMessage&) { ++calls; });
  // The only message for the lambda is this WM_USER; calls counts its deliveries.
  PostMessage(w, WM_USER, 0, 0);
  WaitWithMessages(0);
  WaitWithMessages(-5);
  EXPECT_EQ(calls, 0);  // no pumping for an empty wait
  QElapsedTimer t;
  t.start();
  WaitWithMessages(120);
  EXPECT_GE(t.elapsed(), 120);
  EXPECT_EQ(calls, 1);
  DeallocateHWnd(w);
}

TEST(FoldersTest, RedirectFileTable) {
  // An empty file means no redirect; otherwise the content, trimmed of spaces and line ends, names
  // the folder, with or without its slash: "  /srv/qx  \n\n" gives "/srv/qx/vavuriviva", folder
  // "/srv/qx/" and, asked for the parent, "/srv/".
  struct Case { const char* content; bool redirected; };
  const Case cases[] = {
      {"", false},
      {"/srv/qx", true},
      {"/srv/qx/", true},
      {"/srv/qx\n", true},
      {"/srv/qx\r\n", true},
      {"  /srv/qx  \n\n", true},
  };
  for (const auto& c : cases) {
    TempDir d;
    // The file is written before ProgramIn, because that constructor already computes
    // ProgramFolder from it.
    d.write("redirect_exes.txt", c.content);
    ProgramIn prog(d.path());
    if (c.redirected) {
      EXPECT_EQ(RedirectedParamStr(0), "/srv/qx/vavuriviva") << c.content;
      EXPECT_EQ(ComputeProgramFolder(false), "/srv/qx/");
      EXPECT_EQ(ComputeProgramFolder(true), "/srv/");
    } else {
      EXPECT_EQ(RedirectedParamStr(0).str(), d.path() + "/vavuriviva");
      EXPECT_EQ(ComputeProgramFolder(false).str(), d.path() + "/");
    }
    // Only parameter 0 is redirected; every other parameter is passed through unchanged.
    EXPECT_EQ(RedirectedParamStr(1), ParamStr(1));
  }
}

TEST(FoldersTest, DataFolderIsPrivateAndNeverRelative) {
  TempDir d;
  const char* old = getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  // An absolute XDG_DATA_HOME is used as it is; a relative one must still give an absolute folder.
  for (const std::string& xdg : {d.path() + "/xdg", std::string("relative/path")}) {
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    // The data folder is cached, so without this reset the second value of XDG_DATA_HOME would not
    // be read.
    ResetFolderCaches();
    AnsiString f = DataFolder();
    ASSERT_FALSE(f.IsEmpty());
    EXPECT_EQ(f[1], '/') << f.c_str();
    // SubString counts from 1: with length L, starting at L-7 and taking 8 characters yields the
    // last eight, "cvfiles/".
    EXPECT_EQ(f.SubString(f.Length() - 7, 8), "cvfiles/");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The folder is created so that only its owner can read, write or enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (xdg[0] == '/') {
      EXPECT_EQ(f.str(), xdg + "/cvfiles/");
    }
  }
  // Restores the caller's environment and cache so other tests see the real data folder.
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  ResetFolderCaches();
}

TEST(FoldersTest, VolumeRootAndEnvironment) {
  EXPECT_EQ(VolumeRoot("/").str(), "/");
  // The result is the mount point holding the path, with a trailing slash; the proc filesystem is
  // mounted at /proc.
  AnsiString r = VolumeRoot("/proc/self/status");
  EXPECT_EQ(r, "/proc/");
  // A path that does not exist gives the same answer as the root.
  EXPECT_EQ(VolumeRoot("/definitely/not/here"), VolumeRoot("/"));
  setenv("VV_TEST_ENV", "x y", 1);
  EXPECT_EQ(LookupEnvironment("VV_TEST_ENV"), "x y");
  // An unset variable yields an empty string.
  EXPECT_EQ(LookupEnvironment("VV_TEST_ENV_UNSET_123"), "");
}
