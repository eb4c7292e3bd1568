// Main window: the key commands of Memo1 (dictionary look-up, find, find again, select all, pattern template).
#include "app/Qxfnddlg.h"
#include "app/Unit1.h"

#include "core/Launching.h"
#include "core/TextHelpers.h"

#include <QPointer>

AnsiString DictionaryQuery(const AnsiString& selection) {
  // Only the first line of the selection, trimmed and cut to whole characters within the bound.
  AnsiString word = selection;
  for (const char* brk : {"\r", "\n"})
    if (int at = word.Pos(brk); at > 0) word = word.SubString(1, at - 1);
  word = word.Trim();
  int bytes = 0, chars = 0;
  while (bytes < word.Length() && chars < kDictionaryWordMax) {
    const unsigned char c = static_cast<unsigned char>(word[bytes + 1]);
    bytes += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    ++chars;
  }
  word = word.SubString(1, std::min(bytes, word.Length())).Trim();
  return word.IsEmpty() ? AnsiString() : UrlEncode(word, true);
}

void TForm1::OpenForUser(const AnsiString& target, bool inMemo) {
  if (Closing) return;  // nothing is launched for a window that is going
  QPointer<TForm1> self(this);
  OpenDocument(target, [self, target, inMemo](const AnsiString& why) {
    if (!self || self->Closing) return;
    const AnsiString line = "No program could open " + target + " (" + why + ")";
    if (inMemo)
      self->Memo1->Lines()->Add(line);
    else
      self->Edit3->SetText(line);
  });
}

void TForm1::Memo1KeyDown(TObject*, WORD& Key, TShiftState Shift) {
  const bool alt = Shift & ssAlt, ctrl = Shift & ssCtrl;
  if (alt && !ctrl && Key == 'D') {
    Key = 0;
    // Without a selected word the dictionary's own look-up page opens.
    OpenForUser(DictionaryUrl + DictionaryQuery(Memo1->SelText()), false);
  } else if (ctrl && !alt && Key == 'F') {
    Key = 0;
    if (Closing) return;  // the dialog would hold the closing window open
    if (!qxfind) qxfind = new Tqxfind(this);
    qxfind->ShowFindDialog(Memo1);
  } else if (ctrl && !alt && Key == 'A') {
    Key = 0;
    Memo1->SelectAll();
  } else if (!ctrl && !alt && Key == VK_F3) {
    Key = 0;
    if (qxfind && !Closing) qxfind->FindAgain(Memo1);  // its start-again question, likewise
  } else if (alt && !ctrl && Key == 'S') {
    Key = 0;
    Memo1->SetSelText("qxre:^$");
  }
}
