// Message boxes, simple input boxes and file/folder choosers, with an answer hook for tests.
#pragma once

#include "platform/AnsiString.h"

#include <functional>
#include <optional>
#include <vector>

class QFileDialog;

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8, mbAbort = 16, mbRetry = 32, mbIgnore = 64 };
using TMsgDlgButtons = unsigned;  // a set of TMsgDlgBtn bits

enum TModalResult {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6, mrNo = 7
};

// Everything a dialog is about to show. Kind is one of "message", "input", "open", "save", "folder".
struct TDialogRequest {
  AnsiString Kind;
  AnsiString Caption;
  AnsiString Text;
  TMsgDlgType Type = mtInformation;
  TMsgDlgButtons Buttons = mbOK;
  int DefaultResult = mrOk;
  AnsiString Value;  // the default value of an input box, the initial folder or file of a chooser
};

struct TDialogAnswer {
  int ModalResult = mrOk;
  AnsiString Value;
};

// When a hook is set, every dialog asks it first; an answer replaces showing the dialog.
// Returning nothing shows the dialog as usual.
using TDialogHook = std::function<std::optional<TDialogAnswer>(const TDialogRequest&)>;
void SetDialogHook(TDialogHook hook);
// Runs the hook if there is one (used by dialogs built elsewhere, such as the input dialog).
std::optional<TDialogAnswer> AskDialogHook(const TDialogRequest& req);

// The application's title: the caption of message boxes (window titles are left as they are).
AnsiString ApplicationTitle();
void SetApplicationTitle(const AnsiString& title);

// Modal message dialog; returns the TModalResult of the button pressed. The default button (the one
// that has the keyboard focus and answers Enter) is defaultResult, or the first of Yes, OK when 0.
int MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons, const AnsiString& caption = AnsiString(),
               int defaultResult = 0);
// One OK button, the application title as caption.
void ShowMessage(const AnsiString& text);
// Simple input box: true and the text on OK.
bool InputQuery(const AnsiString& caption, const AnsiString& prompt, AnsiString& value);
AnsiString InputBox(const AnsiString& caption, const AnsiString& prompt, const AnsiString& def);
// Folder and file choosers: true and the path chosen.
bool SelectDirectory(const AnsiString& caption, const AnsiString& initial, AnsiString& chosen);

// Lays a file chooser's list out so that its columns (size, type, date) show their entries whole;
// the name takes the room left.
void FitFileDialogColumns(QFileDialog& dialog);
