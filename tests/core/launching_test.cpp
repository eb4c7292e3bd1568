// Launching: web addresses, GUIDs, associations through xdg-mime, and documents handed to xdg-open
// as one argument each, with stubs of the desktop tools on PATH recording what they were given.
#include "core/Folders.h"
#include "core/Launching.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"
#include "DialogScript.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stub desktop tools in a scratch folder at the front of PATH; XDG_DATA_HOME points there too.
class Desktop {
public:
  Desktop() {
    oldPath_ = getenv("PATH") ? getenv("PATH") : "";
    const char* x = getenv("XDG_DATA_HOME");
    hadXdg_ = x != nullptr;
    oldXdg_ = x ? x : "";
    setenv("PATH", (bin() + ":" + oldPath_).c_str(), 1);
    setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
    ResetFolderCaches();
    mkdir(bin().c_str(), 0700);
    std::filesystem::create_directories(dir.path() + "/data/applications");
    // xdg-open writes each argument and then its open descriptors, NUL-separated, into a record.
    Tool("xdg-open", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + dir.file("record.tmp") +
                         "; ls /proc/$$/fd > " + dir.file("fds") + "; mv " + dir.file("record.tmp") + " " +
                         dir.file("record"));
    Tool("xdg-mime", "exit 1");  // no associations unless a test sets some
  }
  ~Desktop() {
    setenv("PATH", oldPath_.c_str(), 1);
    if (hadXdg_) setenv("XDG_DATA_HOME", oldXdg_.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    ResetFolderCaches();
  }
  std::string bin() const { return dir.path() + "/bin"; }
  // A stub program that writes its arguments, NUL-separated, into the record of the given name.
  void RecordingTool(const std::string& name, const std::string& record) {
    Tool(name, "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + dir.file(record + ".tmp") + "; mv " +
                   dir.file(record + ".tmp") + " " + dir.file(record));
  }
  void Tool(const std::string& name, const std::string& body) {
    dir.write("bin/" + name, "#!/bin/sh\n" + body + "\n");
    chmod(dir.file("bin/" + name).c_str(), 0755);
  }
  // The arguments the last started stub recorded (waits for the record up to 10 s).
  std::vector<std::string> Record(const std::string& name = "record") {
    QElapsedTimer t;
    t.start();
    while (access(dir.file(name).c_str(), F_OK) != 0 && t.elapsed() < 10000) QThread::msleep(10);
    std::string data = dir.read(name);
    unlink(dir.file(name).c_str());
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < data.size()) {
      std::size_t e = data.find('\0', i);
      args.push_back(data.substr(i, e - i));
      i = e == std::string::npos ? data.size() : e + 1;
    }
    return args;
  }
  TempDir dir;

private:
  std::string oldPath_, oldXdg_;
  bool hadXdg_ = false;
};

}  // namespace

TEST(IsUrlText, SchemesAndWww) {
  struct Case { const char* text; bool url; };
  const Case cases[] = {
      {"http://a", true}, {"HTTPS://a", true}, {"ftp://a", true}, {"WWW.example.org", true}, {"news://a", true},
      {"file:///tmp/x", true}, {"/usr/share/doc/index.html", false}, {"mailto:x@y", false}, {"page.htm", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUrlText(c.text), c.url) << c.text;
}

TEST(NewGuidText, RegistryFormLowerCaseAndFresh) {
  std::regex form("\\{[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\}");
  AnsiString a = NewGuidText(), b = NewGuidText();
  EXPECT_TRUE(std::regex_match(a.str(), form)) << a.c_str();
  EXPECT_NE(a, b);
}

TEST(OpenDocument, EveryTargetArrivesAsOneArgument) {
  Desktop desk;
  const std::string cwd = GetCurrentDir().str();
  struct Case { std::string target; std::string arrives; };
  const Case cases[] = {
      {"a b.txt", "a b.txt"},
      {"it's \"quoted\".txt", "it's \"quoted\".txt"},
      {"x; touch " + desk.dir.file("pwned1") + ".txt", "x; touch " + desk.dir.file("pwned1") + ".txt"},
      {"$(touch " + desk.dir.file("pwned2") + ").txt", "$(touch " + desk.dir.file("pwned2") + ").txt"},
      {"`touch " + desk.dir.file("pwned3") + "`", "`touch " + desk.dir.file("pwned3") + "`"},
      {"-n.txt", cwd + "/-n.txt"},  // never read as an option
      {"+!sh notes.txt", cwd + "/+!sh notes.txt"},  // nor as a command, as editors take "+cmd"
      {"  spaced.pdf  ", "spaced.pdf"},
      {"http://example.invalid/a b?c=1&d=2#top", "http://example.invalid/a b?c=1&d=2#top"},
  };
  for (const auto& c : cases) {
    OpenDocument(AnsiString(c.target));
    EXPECT_EQ(desk.Record(), std::vector<std::string>{c.arrives}) << c.target;
  }
  for (const char* f : {"pwned1", "pwned2", "pwned3"}) EXPECT_NE(access(desk.dir.file(f).c_str(), F_OK), 0) << f;
  OpenDocument("   ");  // nothing to open: nothing started
  QThread::msleep(200);
  EXPECT_NE(access(desk.dir.file("record").c_str(), F_OK), 0);
}

TEST(OpenDocument, ProgramFilesAreNeverStarted) {
  Desktop desk;
  // Programs that would leave a mark if they ran, and an association that points at a runner.
  for (const char* name : {"setup.exe", "run.bat", "tool.com", "lib.dll"}) {
    desk.dir.write(name, "#!/bin/sh\ntouch " + desk.dir.file("ran") + "\n");
    chmod(desk.dir.file(name).c_str(), 0755);
  }
  desk.Tool("xdg-mime", "[ \"$2\" = filetype ] && echo application/x-shellscript || echo runner.desktop");
  desk.dir.write("data/applications/runner.desktop", "[Desktop Entry]\nExec=sh %f\n");
  for (const char* name : {"setup.exe", "run.bat", "tool.com", "lib.dll"}) {
    OpenDocument(AnsiString(desk.dir.file(name)));
    EXPECT_EQ(desk.Record(), std::vector<std::string>{desk.dir.file(name)}) << name;  // handed to xdg-open
  }
  QThread::msleep(300);
  EXPECT_NE(access(desk.dir.file("ran").c_str(), F_OK), 0);
}

TEST(OpenDocument, AssociatedProgramGetsTheTarget) {
  Desktop desk;
  desk.RecordingTool("browser", "browser-record");
  desk.Tool("xdg-mime",
            "if [ \"$2\" = filetype ]; then case \"$3\" in *.htm) echo text/html;; *) exit 1;; esac; "
            "else [ \"$3\" = text/html ] && echo web.desktop; fi");
  desk.dir.write("data/applications/web.desktop", "[Desktop Entry]\nName=Web\nExec=browser %u\n");
  EXPECT_EQ(FindAssociatedProgram(".htm").str(), desk.bin() + "/browser");
  EXPECT_EQ(FindAssociatedProgram(".zzz"), "");
  // The probe files are gone again.
  EXPECT_EQ(std::system(("test -z \"$(ls -A " + DataFolder().str() + ")\"").c_str()), 0);
  struct Case { std::string target; const char* tool; };
  const Case cases[] = {
      {"www.example.invalid/a b", "browser-record"},     // a web address: the browser
      {"/srv/page.htm#part.two", "browser-record"},       // a page with an anchor: the browser too
      {"/srv/notes.zzz", "record"},                       // nothing associated: xdg-open
  };
  for (const auto& c : cases) {
    OpenDocument(AnsiString(c.target));
    EXPECT_EQ(desk.Record(c.tool), std::vector<std::string>{c.target}) << c.target;
  }
}

// An entry whose program is only a wrapper (env, flatpak, an interpreter with its script) would be
// given the document as the command or script to run: the desktop's opener gets it instead.
TEST(OpenDocument, WrappedProgramsAreLeftToTheDesktopOpener) {
  Desktop desk;
  desk.RecordingTool("browser", "browser-record");
  desk.Tool("xdg-mime", "[ \"$2\" = filetype ] && echo text/html || echo web.desktop");
  struct Case { const char* exec; bool direct; };
  const Case cases[] = {
      {"env MOZ_X=1 browser %u", false},
      {"sh -c \"browser $1\" sh %u", false},
      {"sh /srv/launch.sh %f", false},
      {"\"browser\" --new-window %U", true},
      {"browser %u", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exec);
    desk.dir.write("data/applications/web.desktop", std::string("[Desktop Entry]\nExec=") + c.exec + "\n");
    EXPECT_EQ(FindAssociatedProgram(".htm").str(), c.direct ? desk.bin() + "/browser" : std::string());
    OpenDocument("http://example.invalid/page");
    EXPECT_EQ(desk.Record(c.direct ? "browser-record" : "record"),
              std::vector<std::string>{"http://example.invalid/page"});
  }
}

// Only the entry's own group counts. A program that runs in a terminal (an editor such as vim)
// started bare would have no window: the desktop's opener gives it its terminal. The command of an
// extra action (a private window, say) is not the entry's own.
TEST(OpenDocument, TerminalProgramsAndActionsAreLeftToTheDesktopOpener) {
  Desktop desk;
  desk.RecordingTool("editor", "editor-record");
  desk.Tool("xdg-mime", "[ \"$2\" = filetype ] && echo text/plain || echo edit.desktop");
  struct Case { const char* entry; bool direct; };
  const Case cases[] = {
      {"[Desktop Entry]\nName=Vim\nExec=editor %F\nTerminal=true\n", false},
      {"[Desktop Entry]\nTerminal = true\nExec=editor %F\n", false},
      {"[Desktop Entry]\nName=Web\nDBusActivatable=true\n\n[Desktop Action private]\nExec=editor --private %u\n", false},
      {"[Desktop Entry]\nExec=editor %F\nTerminal=false\n\n[Desktop Action x]\nTerminal=true\nExec=editor -x %F\n", true},
      {"[Desktop Entry]\r\nExec=editor %F\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    desk.dir.write("data/applications/edit.desktop", c.entry);
    EXPECT_EQ(FindAssociatedProgram(".txt").str(), c.direct ? desk.bin() + "/editor" : std::string());
    OpenDocument("/srv/notes.txt");
    EXPECT_EQ(desk.Record(c.direct ? "editor-record" : "record"), std::vector<std::string>{"/srv/notes.txt"});
  }
}

TEST(OpenDocument, SaysWhyNothingCouldOpenIt) {
  Desktop desk;
  struct Case { const char* opener; const char* why; };
  const Case cases[] = {
      {"exit 3", "nothing on this machine is set to open it"},
      {"exit 4", "its program failed to open it"},
      {"exit 2", "it does not exist"},
      {nullptr, "xdg-open is not installed"},
      {"exit 0", nullptr},  // opened: nothing to say
  };
  const std::string path = getenv("PATH");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why ? c.why : "opened");
    if (c.opener) {
      desk.Tool("xdg-open", c.opener);
    } else {
      unlink((desk.bin() + "/xdg-open").c_str());
      setenv("PATH", desk.bin().c_str(), 1);
    }
    std::vector<std::string> heard;
    OpenDocument("report.txt", [&](const AnsiString& why) { heard.push_back(why.str()); });
    QElapsedTimer t;
    t.start();
    while (heard.empty() && t.elapsed() < (c.why ? 10000 : 1000)) WaitForMessages(20);
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(heard, c.why ? std::vector<std::string>{c.why} : std::vector<std::string>{});
  }
}

TEST(LaunchProgram, ArgumentsSplitWithoutAShellAndNothingInherited) {
  Desktop desk;
  desk.Tool("my tool", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + desk.dir.file("r.tmp") + "; ls /proc/$$/fd > " +
                           desk.dir.file("fds") + "; mv " + desk.dir.file("r.tmp") + " " + desk.dir.file("record"));
  // A descriptor without close-on-exec, like a socket or a locked file left open by the program.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(dup2(fd, 77), 0);
  int32_t pid = LaunchProgram(AnsiString("\"" + desk.bin() + "/my tool\" one \"two three\" \"say \"\"hi\"\"\" $(x);y"));
  EXPECT_GT(pid, 0);
  EXPECT_EQ(desk.Record(), (std::vector<std::string>{"one", "two three", "say \"hi\"", "$(x);y"}));
  std::string fds = desk.dir.read("fds");
  EXPECT_EQ(fds.find("77"), std::string::npos) << fds;
  close(77);
  close(fd);
  DialogScript dlg;
  EXPECT_EQ(LaunchProgram("/no/such/program arg"), -1);
  ASSERT_EQ(dlg.asked.size(), 1u);
  EXPECT_EQ(dlg.asked[0].Text.Pos("Could not launch /no/such/program arg\r\n"), 1) << dlg.asked[0].Text.c_str();
}
