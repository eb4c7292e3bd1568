// Main window: factoriser, triangle list, base conversion and the date-time converter.
#include "app/Unit1.h"

#include "app/IntegerTools.h"
#include "app/BusyWork.h"
#include "core/Qxdlgsrc.h"
#include "core/Startup.h"
#include "core/TextHelpers.h"

#include <QApplication>

#include <chrono>

namespace {
// Kept between uses for the life of the program.
AnsiString LastFactorNumber = "2036205832648393709";  // a 19-digit prime
long long LastTriangleBound = 0;
AnsiString LastBaseAnswer;
}  // namespace

// A tool used while the window closes (its close waits a moment with messages) asks nothing: its prompt
// would hold the closing window open until it was answered.
void TForm1::zGradBtn1Click(TObject* Sender) {
  if (Closing) return;
  AnsiString answer = LastFactorNumber;
  const int64_t n = InputInteger("Enter a Number to Factorise", "Input Number (initial example is 19-digit prime!)", answer);
  if (answer.SubString(1, 2) == "qx") return;
  LastFactorNumber = answer;
  if (n < 3) {
    ReportMessage("Too Small");
    return;
  }
  const auto start = std::chrono::steady_clock::now();
  const AnsiString head = answer + " factorises as :-\r\n";
  z3DLabel1->SetCaption(head);
  z3DLabel1->Repaint();
  TBusyWork busy(this);
  TFactoriser f;
  f.OnFactor = [&](const AnsiString& soFar) {
    z3DLabel1->SetCaption(head + soFar);
    z3DLabel1->Repaint();
  };
  f.KeepAlive = [this, &busy] { return busy.KeepAlive() && !Closing; };
  const AnsiString factors = f.Factorise(n);
  if (busy.CloseRequested()) return;  // the window closes as soon as this handler has returned
  QApplication::beep();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  z3DLabel1->SetCaption(head + factors + " in " + RoundedExtendedToText(secs, 2) + " secs.");
}

void TForm1::z3DLabel1Click(TObject* Sender) {
  Memo1->Lines()->Add(StringReplaceAll(z3DLabel1->Caption(), ":-\r\n", ""));
}

long long TForm1::SmallestCommonFactor(long long c, long long b, long long a) { return ::SmallestCommonFactor(c, b, a); }

void TForm1::z3DLabel1ContextPopup(TObject* Sender, TPoint MousePos, bool& Handled) {
  Handled = true;
  if (Closing) return;
  AnsiString answer = IntToStr(LastTriangleBound);
  const int64_t n = InputInteger("Integer side length right-angled triangles", "Enter Largest Integer :-", answer);
  if (answer.SubString(1, 2) == "qx" || n <= 4) return;
  LastTriangleBound = n;
  if (n > MaxTriangleBound) {
    ReportMessage("Enter Largest Integer up to " + Int64ToGroupedText(MaxTriangleBound) +
                  " : the list for a larger bound is too long for the memo.");
    return;
  }
  const AnsiString progressBefore = Edit3->Text();
  TBusyWork busy(this);
  const auto triangles = PrimitiveTriangles(n, [this, &busy](int64_t done, int64_t total) {
    Edit3->SetText("Listing triangles " + IntToStr(done * 100 / total) + "% ..");
    Edit3->Repaint();
    return busy.KeepAlive();
  });
  Edit3->SetText(progressBefore);
  if (busy.CloseRequested()) return;  // the window closes as soon as this handler has returned
  Memo1->SetFocus();
  Memo1->SetSelText(TriangleText(n, triangles));
}

void TForm1::Button1ContextPopup(TObject* Sender, TPoint MousePos, bool& Handled) {
  Handled = true;
  if (Closing) return;
  for (;;) {
    AnsiString text = LastBaseAnswer;
    if (!QxgrabstrInstance()->QueryString("Convert String to Decimal Given Base", "Input String,Base", text)) break;
    LastBaseAnswer = text;
    ReportMessage(IntToStr(ConvertBaseAnswer(text)));
  }
}

void TForm1::DateTimeConverter() {
  if (Closing) return;
  AnsiString answerLine, text;
  if (QxgrabstrInstance()->QueryString("Input DateTime Double", "Enter Floating Point Value", text))
    answerLine = DateTimeAnswerLine(text);
  ReportMessage(DateTimeReport(Now(), answerLine));
}
