// Program and data folders: the redirect file, the private data folder, volume roots and the environment.
#include "core/Folders.h"
#include "platform/SysUtils.h"
#include "ScratchProgram.h"
#include "TestUtil.h"

#include <cstdlib>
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
    }
  }
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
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
