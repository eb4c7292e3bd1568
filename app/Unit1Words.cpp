// Main window: Enter in Memo1 runs a word query (or starts the numbers game).
#include "app/Unit1.h"

#include "app/BusyWork.h"
#include "app/WordSolver.h"
#include "core/Startup.h"
#include "core/SystemHelpers.h"
#include "core/TextHelpers.h"

void TForm1::BindSolverTools() {
  Memo1->OnKeyPress = Bind(this, &TForm1::Memo1KeyPress);
  zGradBtn1->OnClick = Bind(this, &TForm1::zGradBtn1Click);
  z3DLabel1->OnClick = Bind(this, &TForm1::z3DLabel1Click);
  z3DLabel1->OnContextPopup = Bind(this, &TForm1::z3DLabel1ContextPopup);
  Button1->OnContextPopup = Bind(this, &TForm1::Button1ContextPopup);
}

void TForm1::AddWordMatch(const AnsiString& word) { AppendWordMatch(WordResults, MatchCount, word.view()); }

void TForm1::Memo1KeyPress(TObject* Sender, TKeyChar& Key) {
  const int caretLine = MemoCaretLine(Memo1);
  if (Key != 13 || caretLine >= Memo1->Lines()->Count()) return;
  // A line entered while the window closes (one that Scrabble mode typed, say) starts no search that
  // would hold the closing window open until it ends.
  if (Closing) return;
  if (ClientSocket1->Active()) {
    Key = 0;
    ConsoleSend(caretLine);
    return;
  }
  // The query is the line as typed, read before the line break goes in at the caret.
  const AnsiString line = Memo1->Lines()->Get(caretLine);
  Key = 0;
  MatchCount = 0;
  Memo1->SetSelText("\r\n");

  const TWordQuery q = ParseWordQuery(line);
  switch (q.Kind) {
    case TWordQuery::wqNothing:
      return;
    case TWordQuery::wqNumbersRefused:
      ReportMessage(q.Refusal);
      return;
    case TWordQuery::wqNumbers:
      NumbersGame = q.Numbers;
      SolveCountdown();
      return;
    case TWordQuery::wqScrabble:
      // Each typed line comes back here as a letters query of its own.
      if (!Memo1->Focused()) Memo1->SetFocus();
      for (const AnsiString& l : q.ScrabbleLines) TypeKeystrokes(l);
      return;
    case TWordQuery::wqPattern:
    case TWordQuery::wqLetters:
      break;
  }

  if (Started && (!WordList || WordList->Count() == 0)) {
    // Every word query answers nothing without words: the first one says why, once.
    if (!WordListNoticeShown) {
      WordListNoticeShown = true;
      const AnsiString path = ProgramFolder + "words.txt";
      const char* state = WordListUnreadable ? " could not be read" : FileExists(path) ? " is empty" : " is missing";
      Memo1->SetSelText("No words to search: the word list " + path + state + "\r\n");
    }
    return;
  }
  const AnsiString progressBefore = Edit3->Text();
  TWordResults results;
  TBusyWork busy(this);
  if (WordList)
    RunWordSearch(
        q, *WordList, results,
        [this](int index, int count) {
          Edit3->SetText(WordProgressText(index, count));
          Edit3->Repaint();
        },
        [&busy] { return busy.KeepAlive(); });
  if (busy.CloseRequested()) {  // the window closes as soon as this handler has returned
    Edit3->SetText(progressBefore);
    return;
  }
  WordResults = results.Text;
  MatchCount = results.Count;
  Edit3->SetText(progressBefore);
  Memo1->SetSelText(WordSearchOutput(results));
  WordResults = AnsiString();
}
