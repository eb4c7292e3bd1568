// The main window's font previewer (font list and size) and the colour choice for meters and labels.
#include "app/Unit1.h"

namespace {
// Applies a font change to a memo's whole text, keeping its selection.
template <class Memo, class Change>
void ChangeMemoFont(Memo* m, Change change) {
  const int start = m->SelStart(), length = m->SelLength();
  m->SelectAll();
  TFont f = m->Font();
  change(f);
  m->SetFont(f);
  m->SetSelStart(start);
  m->SetSelLength(length);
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
