// The main window's font previewer (font list and size) and the colour choice for meters and labels.
#include "app/Unit1.h"

#include <QScrollBar>

namespace {
// Applies a font change to a memo's whole text, keeping its selection and the part of the text in
// view: setting the selection brings the caret into view, which would scroll a text that the user
// has scrolled away from the caret back to it.
template <class Memo, class Change>
void ChangeMemoFont(Memo* m, Change change) {
  const int start = m->SelStart(), length = m->SelLength();
  const int top = m->verticalScrollBar()->value(), left = m->horizontalScrollBar()->value();
  m->SelectAll();
  TFont f = m->Font();
  change(f);
  m->SetFont(f);
  m->SetSelStart(start);
  m->SetSelLength(length);
  m->verticalScrollBar()->setValue(top);
  m->horizontalScrollBar()->setValue(left);
}
}  // namespace

void TForm1::zcColorComboBox1Change(TObject*) {
  const TColor c = zcColorComboBox1->ColorValue();
  zcDinMeter1->SetColor(c);
  zcDinMeter2->SetColor(c);
  z3DLabel1->SetColor(c);
  z3DLabel2->SetColor(c);
}

void TForm1::zcFontListBox1Change(TObject*) {
  const AnsiString name = zcFontListBox1->FontName();
  ChangeMemoFont(zcMemo1, [&](TFont& f) { f.Name = name; });
  ChangeMemoFont(Memo1, [&](TFont& f) { f.Name = name; });
  Screen->SetIconFont(zcFontListBox1->Font());
}

void TForm1::zcSpinEdit1Change(TObject*) {
  if (zcSpinEdit1->Text().IsEmpty()) return;
  const int size = zcSpinEdit1->Value();
  if (size <= 0) return;
  ChangeMemoFont(zcMemo1, [&](TFont& f) { f.SetSize(size); });
  ChangeMemoFont(Memo1, [&](TFont& f) { f.SetSize(size); });
}
