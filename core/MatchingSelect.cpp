// Selecting a matched range in an edit or memo and scrolling it into view.
#include "core/Matching.h"

#include "core/TextHelpers.h"
#include "platform/gui/StdCtrls.h"

#include <QScrollBar>

int SelectTextRange(TMemo* memo, int start, int length) {
  memo->SetSelStart(start);
  memo->SetSelLength(length);
  memo->ScrollToCaret();
  const int caretLine = MemoCaretLine(memo);
  const int firstVisible = memo->cursorForPosition(QPoint(0, 0)).blockNumber();
  if (caretLine > firstVisible + 5) {
    // Show a few lines below the match as well.
    QScrollBar* bar = memo->verticalScrollBar();
    bar->setValue(bar->value() + 5);
    return 1;
  }
  return firstVisible + 5;
}

int SelectTextRange(TEdit* edit, int start, int length) {
  edit->SetSelStart(start);
  edit->SetSelLength(length);
  return 5;  // one line, always the first visible
}
