// Program and data folders: the redirect file, the private data folder, volume roots and the environment.
#include "core/Folders.h"
#include "platform/SysUtils.h"
#include "ScratchProgram.h"
#include "TestUtil.h"

#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(FoldersTest, RedirectFileTable) {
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
    d.write("redirect_exes.txt", c.content);
    ProgramPathIn prog(d.path());
    if (c.redirected) {
      EXPECT_EQ(RedirectedParamStr(0), "/srv/qx/vavuriviva") << c.content;
      EXPECT_EQ(ComputeProgramFolder(false), "/srv/qx/");
      EXPECT_EQ(ComputeProgramFolder(true), "/srv/");
    } else {
      EXPECT_EQ(RedirectedParamStr(0).str(), d.path() + "/vavuriviva");
      EXPECT_EQ(ComputeProgramFolder(false).str(), d.path() + "/");
    }
    EXPECT_EQ(RedirectedParamStr(1), ParamStr(1));
  }
}

TEST(FoldersTest, DataFolderIsPrivateAndNeverRelative) {
  TempDir d;
  const char* old = getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  // A relative value falls back to the home folder's: a home of the test's own.
  const std::string savedHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("HOME", (d.path() + "/home").c_str(), 1);
  for (const std::string& xdg : {d.path() + "/xdg", std::string("relative/path")}) {
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    ResetFolderCaches();
    AnsiString f = DataFolder();
    ASSERT_FALSE(f.IsEmpty());
    EXPECT_EQ(f[1], '/') << f.c_str();
    EXPECT_EQ(f.SubString(f.Length() - 7, 8), "cvfiles/");
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (xdg[0] == '/') {
      EXPECT_EQ(f.str(), xdg + "/cvfiles/");
    } else {
      EXPECT_EQ(f.str(), d.path() + "/home/.local/share/cvfiles/");
    }
  }
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
  setenv("HOME", savedHome.c_str(), 1);
  ResetFolderCaches();
}

TEST(FoldersTest, VolumeRootAndEnvironment) {
  EXPECT_EQ(VolumeRoot("/").str(), "/");
  AnsiString r = VolumeRoot("/proc/self/status");
  EXPECT_EQ(r, "/proc/");
  EXPECT_EQ(VolumeRoot("/definitely/not/here"), VolumeRoot("/"));
  setenv("VV_TEST_ENV", "x y", 1);
  EXPECT_EQ(LookupEnvironment("VV_TEST_ENV"), "x y");
  EXPECT_EQ(LookupEnvironment("VV_TEST_ENV_UNSET_123"), "");
}

// Without a home the data folder lies in the shared /tmp, where another user may have made its
// name first (a folder of theirs, or a link to one): the folder used is still one that only this
// user owns and can enter. Runs as a user without a home, so it needs root to switch users.
TEST(FoldersTest, DataFolderWithoutAHomeIsNeverAnotherUsersFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  const uid_t user = 61234, other = 61235;
  const std::string name = "/tmp/cvfiles-" + std::to_string(user);
  TempDir theirs;
  ASSERT_EQ(chown(theirs.path().c_str(), other, other), 0);
  ASSERT_EQ(chmod(theirs.path().c_str(), 0777), 0);
  enum Planted { Nothing, TheirFolder, TheirInnerFolder, LinkToTheirs };
  for (Planted planted : {Nothing, TheirFolder, TheirInnerFolder, LinkToTheirs}) {
    SCOPED_TRACE(planted);
    std::filesystem::remove_all(name);
    if (planted == TheirFolder || planted == TheirInnerFolder) {
      ASSERT_EQ(mkdir(name.c_str(), 0777), 0);
      ASSERT_EQ(chmod(name.c_str(), 0777), 0);
      ASSERT_EQ(chown(name.c_str(), planted == TheirFolder ? other : user, other), 0);
      if (planted == TheirInnerFolder) {
        ASSERT_EQ(mkdir((name + "/cvfiles").c_str(), 0777), 0);
        ASSERT_EQ(chown((name + "/cvfiles").c_str(), other, other), 0);
      }
    } else if (planted == LinkToTheirs) {
      ASSERT_EQ(symlink(theirs.path().c_str(), name.c_str()), 0);
    }
    const TChildText child = TextFromChild([&] {
      if (setgid(user) != 0 || setuid(user) != 0) _exit(2);
      unsetenv("HOME");
      unsetenv("XDG_DATA_HOME");
      ResetFolderCaches();
      return DataFolder().str();
    });
    ASSERT_TRUE(child.ok);
    const std::string& folder = child.text;
    ASSERT_EQ(folder.rfind("/tmp/cvfiles-", 0), 0u) << folder;
    ASSERT_EQ(folder.substr(folder.size() - 9), "/cvfiles/") << folder;
    // Every folder from /tmp down is a real folder of the user's, closed to everybody else.
    for (std::string f = folder.substr(0, folder.size() - 1); f != "/tmp"; f = f.substr(0, f.rfind('/'))) {
      struct stat st;
      ASSERT_EQ(lstat(f.c_str(), &st), 0) << f;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << f;
      EXPECT_EQ(st.st_uid, user) << f;
      EXPECT_EQ(st.st_mode & 077, 0u) << f;
    }
    std::filesystem::remove_all(folder.substr(0, folder.size() - 9));
  }
  std::filesystem::remove_all(name);
}
