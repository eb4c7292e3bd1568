// The main window's calculator front end (balancing, evaluation, result and error display, copy and
// log) and the window-wide Enter-key dispatch.
#include "app/Unit1.h"

#include "core/Startup.h"

namespace {

const char* const kResultHead = "Result is :-\r\n";

// A small glyph for a button edit: a dark symbol on a face-coloured cell whose bottom-left pixel
// is the transparent colour.
TBitmap* MakeGlyph(bool equalsSign) {
  auto* b = new TBitmap(12, 12);
  TCanvas* c = b->Canvas();
  c->Brush().Color = clFuchsia;
  c->FillRect(Rect(0, 0, 12, 12));
  c->Brush().Color = clNavy;
  if (equalsSign) {
    c->FillRect(Rect(2, 3, 10, 5));
    c->FillRect(Rect(2, 7, 10, 9));
  } else {  // a play arrow
    for (int i = 0; i < 4; ++i) c->FillRect(Rect(3 + 2 * i, 2 + i, 5 + 2 * i, 10 - i));
  }
  return b;
}

}  // namespace

void TForm1::BindCalculator() {
  // The layout's evaluation of "0" runs before the events are bound: silent, it leaves 0 in A.
  zCalc1->FormatLine = "%g";
  zCalc1->SetCalcLine("0");
  zCalc1->OnOK = Bind(this, &TForm1::zCalc1OK);
  zCalc1->OnError = Bind(this, &TForm1::zCalc1Error);

  for (Tz3DLabel* l : {z3DLabel1, z3DLabel2}) l->SetRaised(false);
  for (TzcButtonEdit* e : {zcButtonEdit1, zcButtonEdit2}) {
    e->SetFrameStyle(zcetNormal);
    e->SetButtonFlat(false);
    std::unique_ptr<TBitmap> glyph(MakeGlyph(e == zcButtonEdit1));
    e->SetButtonGlyph(glyph.get());
    e->Loaded();
  }
  zcButtonEdit1->OnButtonClick = Bind(this, &TForm1::zcButtonEdit1ButtonClick);
  zcButtonEdit1->OnChange = Bind(this, &TForm1::zcButtonEdit1Change);
  zcShapeGradBtn1->OnClick = Bind(this, &TForm1::zcShapeColorBtn1Click);
  z3DLabel2->OnClick = Bind(this, &TForm1::z3DLabel2Click);
  OnKeyPress = Bind(this, &TForm1::FormKeyPress);
  zcComboBox1->OnKeyPress = Bind(this, &TForm1::FormKeyPress);
}

void TForm1::zcButtonEdit1ButtonClick(TObject*) {
  AnsiString line = TrimRight(zcButtonEdit1->Text());
  if (line.IsEmpty()) return;
  int balance = 0;
  for (char c : line.str()) {
    if (c == '(') ++balance;
    else if (c == ')') --balance;
  }
  if (balance < 0) {
    if (!Closing) ReportMessage("Too Many Close Brackets");  // the message would hold the closing window open
    return;
  }
  if (balance > 0) line += AnsiString::StringOfChar(')', balance);
  zcButtonEdit1->SetText(line);  // the user sees the added brackets
  zcButtonEdit1->end(false);      // and can go on typing the expression
  CalcUsed = true;
  if (!EvaluateExpression(line)) return;  // the error handler has shown where
  AnsiString result = zCalc1->Number();  // a bad format pattern is reported as an error too
  if (CalcState == 1) z3DLabel2->SetCaption(kResultHead + result);
}

bool TForm1::EvaluateExpression(const AnsiString& text) {
  CalcState = 0;
  zCalc1->SetCalcLine(text);
  // The calculator reports before the assignment returns; its result code stands in for an
  // event that was not bound.
  if (CalcState == 0) CalcState = zCalc1->CalcResult() == TzcOK ? 1 : 2;
  return CalcState == 1;
}

void TForm1::zCalc1OK(TObject*) { CalcState = 1; }

void TForm1::zCalc1Error(TObject*, const AnsiString& CalcLine, uint8_t Where) {
  CalcState = 2;
  AnsiString before, after;
  if (Where >= 1) {
    int w = std::min<int>(Where, CalcLine.Length() + 1);
    before = CalcLine.SubString(1, w - 1);
    after = CalcLine.SubString(w, CalcLine.Length() - w + 1);
  }
  z3DLabel2->SetCaption(kResultHead + before + "???" + after);
}

void TForm1::zcShapeColorBtn1Click(TObject*) {
  Clipboard()->SetAsText(zCalc1->Number());
  zcButtonEdit1->SetFocus();
}

void TForm1::z3DLabel2Click(TObject*) {
  if (!CalcUsed) return;
  AnsiString line = zcButtonEdit1->Text() + z3DLabel2->Caption();
  Memo1->Lines()->Add(StringReplaceAll(line, kResultHead, "="));
}

void TForm1::zcButtonEdit1Change(TObject*) { CalcUsed = false; }

void TForm1::FormKeyPress(TObject*, TKeyChar& Key) {
  if (Key == 13) {
    if (zcButtonEdit1->Focused()) {
      Key = 0;
      zcButtonEdit1ButtonClick(this);
    } else if (Edit1->Focused()) {
      Key = 0;
      pngbtn->Click();  // start or abort the route trace
    } else if (Edit2->Focused() || zcComboBox1->Focused()) {
      Key = 0;
      zGradBtn2->Click();  // connect or disconnect the console
    } else if (zcButtonEdit2->Focused() || randnos->Focused()) {
      Key = 0;
      if (zcButtonEdit2->OnButtonClick) zcButtonEdit2->OnButtonClick(zcButtonEdit2);  // the pattern tester
    }
  } else if (Key == 0xAC) {
    Key = 0;
    DateTimeConverter();
  }
}
