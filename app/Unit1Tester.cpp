// Main window: the regular-expression tester with its verdict on the segment label, and the help scrolled to its
// word-solver part when the tester's fields get the focus.
#include "app/Unit1.h"

#include "core/Matching.h"
#include "core/TextHelpers.h"
#include "platform/QtText.h"

#include <QScrollBar>
#include <QTextBlock>

namespace {
// The match's place in the line edit. The match result counts a CR LF pair as one position, as the
// memos hold a line break, while the line edit keeps a pasted pair as its two characters: the start
// is walked through the edit's own text, and where it falls between a CR and its LF the match's own
// text tells whether it begins at the LF or behind it. The length is the match's own in the edit.
void SelectMatchInEdit(TzcButtonEdit* edit) {
  const QString text = edit->text();
  const QString match = ToQ(RegexMatchText);
  int at = 0;
  for (int position = 0; position < RegexMatchStart - 1 && at < text.size(); ++at)
    if (!(text[at] == '\n' && at > 0 && text[at - 1] == '\r')) ++position;
  if (at < text.size() && text[at] == '\n' && at > 0 && text[at - 1] == '\r' && !text.mid(at).startsWith(match)) ++at;
  SelectTextRange(edit, at, static_cast<int>(match.size()));
}
}  // namespace

// The tester's stored examples: an e-mail address and a UK post code.
const char* const kTesterExamples[2] = {"^[\\w.+-]+@[\\w-]+(\\.[\\w-]+)+$", "^[A-Z]{1,2}\\d[A-Z\\d]? ?\\d[A-Z]{2}$"};

void TForm1::BindSmallTools() {
  randnos->Items()->Clear();
  for (const char* p : kTesterExamples) randnos->Items()->Add(p);
  randnos->SetCaption(kTesterExamples[0]);
  zcButtonEdit2->OnButtonClick = Bind(this, &TForm1::zcButtonEdit2ButtonClick);
  randnos->OnEnter = Bind(this, &TForm1::randnosEnter);
  zcButtonEdit2->OnEnter = Bind(this, &TForm1::randnosEnter);
  Memo1->OnKeyDown = Bind(this, &TForm1::Memo1KeyDown);
  pngbtn->OnContextPopup = Bind(this, &TForm1::pngbtnContextPopup);
  FillColourTable();
}

void TForm1::zcButtonEdit2ButtonClick(TObject*) {
  if (Closing) return;  // the matching library's message for a bad pattern would hold the closing window open
  const bool matched = RegexMatch(randnos->Caption().view(), zcButtonEdit2->Caption().view());
  zSegmentLabel1->SetCaption(BoolToText(matched));
  // A pattern that did not compile (or an empty subject) leaves the match result of an earlier test,
  // which must not be shown as a match in this subject.
  if (matched && RegexMatchStart != 0)
    SelectMatchInEdit(zcButtonEdit2);
  else
    zcButtonEdit2->SetSelStart(0);
}

void TForm1::randnosEnter(TObject*) {
  zcMemo1->SetSelStart(0);
  zcMemo1->ScrollToCaret();
  QScrollBar* bar = zcMemo1->verticalScrollBar();
  bar->setValue(bar->value() + 17);
  const QTextBlock line = zcMemo1->document()->findBlockByNumber(18);
  if (line.isValid()) {
    QTextCursor c = zcMemo1->textCursor();
    c.setPosition(line.position());
    zcMemo1->setTextCursor(c);
  }
}
