#include "core/Startup.h"

#include "core/FileRetry.h"
#include "core/Folders.h"
#include "core/Matching.h"
#include "platform/gui/Dialogs.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QWidget>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>

AnsiString ProgramFolder;
TStringList* GlobalStrings1 = nullptr;
TStringList* GlobalStrings2 = nullptr;
TStringList* GlobalStrings3 = nullptr;
TStringList* GlobalStrings4 = nullptr;
AnsiString ReportedMessages;

namespace {
// Names of sibling programs that stay silent when they ask a question.
const char* const kSiblingNames[] = {"pennetwin", "lorrowin", "lorrowinq", "smaltwin"};
bool gInitialised = false;
std::mt19937 gRandom{12345};
}  // namespace

std::mt19937& LibraryRandom() { return gRandom; }
void SeedLibraryRandom(unsigned seed) { gRandom.seed(seed); }

void SeedRandomFromClock() {
  double now = Now();
  double frac = now - std::floor(now);
  SeedLibraryRandom(static_cast<unsigned>(static_cast<long long>(frac * 1000000000.0)));
}

bool InitLocaleAndRandom() {
  bool ok = std::setlocale(LC_ALL, "") != nullptr;
  // Numbers inside the program are always written and read with '.'; the locale's separators are
  // applied explicitly where a text is meant for the user.
  std::setlocale(LC_NUMERIC, "C");
  SeedRandomFromClock();
  return ok;
}

void UtilityLibraryInit() {
  if (gInitialised) return;
  gInitialised = true;
  ProgramFolder = ComputeProgramFolder(false);
  GlobalStrings1 = new TStringList;
  GlobalStrings2 = new TStringList;
  GlobalStrings3 = new TStringList;
  GlobalStrings4 = new TStringList;
  InitLocaleAndRandom();
}

void UtilityLibraryExit() {
  ResetFolderCaches();
  ReleaseMatchingCaches();
  gInitialised = false;
}

static bool HaveGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

void BringAppToFront() {
  if (!HaveGui()) return;
  if (QWidget* w = QApplication::activeWindow()) {
    w->raise();
    w->activateWindow();
    return;
  }
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->parentWidget()) {
      w->raise();
      w->activateWindow();
      break;
    }
}

void ReportMessage(const AnsiString& message) {
  AnsiString m = message.Trim();
  ReportedMessages += "\r\n" + m;
  if (!HaveGui()) {
    // Before the application object exists there is no window to show it in.
    std::fprintf(stderr, "%s\n", m.c_str());
    if (auto a = AskDialogHook(TDialogRequest{"message", {}, m, mtCustom, mbOK, mrOk, {}})) (void)a;
    return;
  }
  BringAppToFront();
  MessageDlg(m, mtCustom, mbOK);
}

void AppendMessageLog(const AnsiString& message) {
  // Writing the log may fail to close the file, which would log again: one entry at a time.
  static thread_local bool inside = false;
  if (inside) return;
  inside = true;
  AnsiString entry = DateTimeToStr(Now()) + " User " + CurrentUserName() + " in " + GetCurrentDir() + "\r\n" +
                     message + "\r\n";
  WriteTextFile("+" + ProgramFileForWriting("vavuriviva_msgs.log"), entry);
  inside = false;
}

bool ConfirmDialog(const AnsiString& question) {
  if (question.IsEmpty()) throw ERangeError("ConfirmDialog needs a question");
  bool info = question[1] == '@';
  AnsiString q = info ? question.SubString(2, question.Length()) : question + " ?";
  AnsiString prog = ChangeFileExt(ExtractFileName(RedirectedParamStr(0)), "").UpperCase();
  AnsiString text = prog + "\r\n\r\n" + q;
  AnsiString path = RedirectedParamStr(0).LowerCase();
  bool sound = true;
  for (const char* s : kSiblingNames)
    if (ExtractFileName(path) == AnsiString(s) || path.Pos(AnsiString(s) + ".exe") > 0) sound = false;
  BringAppToFront();
  if (sound && HaveGui()) QApplication::beep();
  if (info) return MessageDlg(text, mtInformation, mbOK | mbCancel, AnsiString(), mrCancel) == mrOk;
  return MessageDlg(text, mtConfirmation, mbYes | mbNo, AnsiString(), mrNo) == mrYes;
}

void WaitWithMessages(int ms) {
  if (ms <= 0) return;
  QElapsedTimer t;
  t.start();
  // Pump in steps of at most a second, as a long wait must not starve the window system.
  while (t.elapsed() < ms) {
    qint64 left = ms - t.elapsed();
    WaitForMessages(static_cast<int>(left > 1000 ? 1000 : left));
  }
}
