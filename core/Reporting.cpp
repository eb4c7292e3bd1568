#include "core/Reporting.h"

#include "platform/gui/Dialogs.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <cstdio>

AnsiString ReportedMessages;

namespace {
// Names of sibling programs that stay silent when they ask a question.
const char* const kSiblingNames[] = {"pennetwin", "lorrowin", "lorrowinq", "smaltwin"};

bool HaveGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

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

bool ConfirmDialog(const AnsiString& question) {
  if (question.IsEmpty()) throw ERangeError("ConfirmDialog needs a question");
  bool info = question[1] == '@';
  AnsiString q = info ? question.SubString(2, question.Length()) : question + " ?";
  // The program's own name: a redirected program folder changes the folder, never the name.
  AnsiString path = ParamStr(0);
  AnsiString prog = ChangeFileExt(ExtractFileName(path), "").UpperCase();
  AnsiString text = prog + "\r\n\r\n" + q;
  path = path.LowerCase();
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
