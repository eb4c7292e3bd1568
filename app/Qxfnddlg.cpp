/*
 * Runs the find dialog and its search steps over a memo or edit. The constructor builds a panel
 * tall enough for a memo of regular-expression syntax, but the window starts short and grows only
 * while the regexp box is checked. The regexp box and the "qxre:" prefix of the find text are kept
 * in step from both sides, and updating_ stops each handler from re-entering the other. OK adds
 * the text to a sorted history and closes the dialog. FindAgain then builds a TFindStep from the
 * options, searches the control's text from its caret, and either selects the match or offers to
 * wrap around.
 */
#include "app/Qxfnddlg.h"

#include "app/FindSearch.h"
#include "app/HelpText.h"
#include "core/Matching.h"
#include "core/Reporting.h"
#include "platform/QtText.h"

#include <QLineEdit>

#include <cstring>

// The shared dialog instance; the destructor clears it only when it points at the object being
// destroyed, so it never points at a freed dialog.
Tqxfind* qxfind = nullptr;

namespace {
// The short height shows the find row and the options; the tall height also shows the syntax memo
// (top 144, 278 high) and equals the panel's height.
constexpr int kShortHeight = 121;
constexpr int kTallHeight = 430;

// Compares the first five characters ignoring case, so "QXRE:a+" is true; a text shorter than five
// characters is false.
bool HasRegexPrefix(const AnsiString& t) { return t.SubString(1, 5).LowerCase() == "qxre:"; }

template <class T>
T* Make(Tqxfind* form, QWidget* parent, const char* name, int l, int t, int w, int h) {
  return MakeControl<T>(form, parent, name, l, t, w, h);
}

// The control's text with LF line ends, its caret and its selection.
AnsiString ControlText(TControlBase* c) {
  // A control that is neither a memo nor an edit gives empty text and caret 0, and the two setters
  // below do nothing to it, so FindAgain finds nothing there.
  if (auto* m = dynamic_cast<TMemo*>(c)) return FromQ(m->toPlainText());
  if (auto* e = dynamic_cast<TEdit*>(c)) return e->Caption();
  return AnsiString();
}
int ControlSelStart(TControlBase* c) {
  if (auto* m = dynamic_cast<TMemo*>(c)) return m->SelStart();
  if (auto* e = dynamic_cast<TEdit*>(c)) return e->SelStart();
  return 0;
}
void SetControlSelStart(TControlBase* c, int p) {
  if (auto* m = dynamic_cast<TMemo*>(c)) m->SetSelStart(p);
  else if (auto* e = dynamic_cast<TEdit*>(c)) e->SetSelStart(p);
}
void SelectInControl(TControlBase* c, int start, int length) {
  if (auto* m = dynamic_cast<TMemo*>(c)) SelectTextRange(m, start, length);
  else if (auto* e = dynamic_cast<TEdit*>(c)) SelectTextRange(e, start, length);
}
}  // namespace

Tqxfind::Tqxfind(TComponent* Owner) : TForm(Owner) {
  Name = "qxfind";
  SetCaption("Find :-");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  resize(539, kShortHeight);
  Position = poScreenCenter;
  OnShow = Bind(this, &Tqxfind::FormShow);

  // The panel is always built at the tall height; the window's fixed size decides how much of it
  // shows.
  Panel1 = Make<TPanel>(this, this, "Panel1", 0, 0, 539, kTallHeight);
  Panel1->SetBevelOuter(bvLowered);
  QWidget* p = Panel1;
  Label1 = Make<TLabel>(this, p, "Label1", 8, 10, 90, 17);
  Label1->SetCaption("Text to Find :-");
  fndtxt = Make<TComboBox>(this, p, "fndtxt", 100, 6, 330, 24);
  fndtxt->setEditable(true);
  fndtxt->setInsertPolicy(QComboBox::NoInsert);
  fndtxt->DropDownCount = 25;
  fndtxt->setMaxVisibleItems(25);
  // Enter and Escape go to fndtxtKeyDown, and every change of the edit text goes to fndtxtChange;
  // code that sets the caption raises updating_ around it so that fndtxtChange stays idle.
  fndtxt->OnKeyDown = [this](TObject* s, WORD& k, TShiftState sh) { fndtxtKeyDown(s, k, sh); };
  QObject::connect(fndtxt, &QComboBox::editTextChanged, fndtxt, [this](const QString&) { fndtxtChange(fndtxt); });
  mtchcase = Make<TCheckBox>(this, p, "mtchcase", 8, 38, 120, 20);
  mtchcase->SetCaption("Match &Case");
  mtchwhwrd = Make<TCheckBox>(this, p, "mtchwhwrd", 8, 60, 150, 20);
  mtchwhwrd->SetCaption("Match &Whole Word");
  mtchwhwrd->OnClick = Bind(this, &Tqxfind::mtchwhwrdClick);
  regexp = Make<TCheckBox>(this, p, "regexp", 8, 82, 160, 20);
  regexp->SetCaption("&Regular Expression");
  regexp->SetHint("Toggles the find text prefix 'qxre:'\r\nwhich denotes a regular expression search");
  regexp->OnClick = Bind(this, &Tqxfind::regexpClick);
  dirgrp = Make<TRadioGroup>(this, p, "dirgrp", 200, 38, 230, 46);
  dirgrp->SetCaption("Direction :-");
  dirgrp->SetItems({"Up", "Down"});
  dirgrp->SetColumns(2);
  dirgrp->SetItemIndex(1);
  dirgrp->OnClick = Bind(this, &Tqxfind::dirgrpClick);
  // The direction group shows only while ShowFindDialog runs. FindAgain still reads its index (1,
  // Down, by default) while it is hidden.
  dirgrp->SetVisible(false);
  BitBtn1 = Make<TBitBtn>(this, p, "BitBtn1", 440, 6, 90, 27);
  BitBtn1->SetCaption("OK");
  // Default is set on the component and on the Qt button; autoDefault is off on both buttons, so
  // Enter does not go to whichever button has the focus.
  BitBtn1->Default = true;
  BitBtn1->setDefault(true);
  BitBtn1->setAutoDefault(false);
  BitBtn1->OnClick = Bind(this, &Tqxfind::BitBtn1Click);
  BitBtn2 = Make<TBitBtn>(this, p, "BitBtn2", 440, 40, 90, 27);
  BitBtn2->SetKind(bkCancel);
  BitBtn2->SetCaption("Cancel");
  BitBtn2->Cancel = true;
  BitBtn2->setAutoDefault(false);
  QObject::connect(BitBtn2, &QPushButton::clicked, BitBtn2, [this] { ModalResult = mrCancel; });
  Label2 = Make<TLabel>(this, p, "Label2", 8, 124, 250, 17);
  Label2->SetCaption("Regular Expression Syntax :-");
  Memox = Make<TMemo>(this, p, "Memox", 8, 144, 522, 278);
  Memox->SetReadOnly(true);
  Memox->SetScrollBars(ssVertical);
  Memox->SetWordWrap(false);
  Memox->Lines()->BeginUpdate();
  bool syntax = false;
  // Only the help lines from the "Time Savers" heading to the end are copied; if no line equals
  // that heading, the memo stays empty.
  for (int i = 0; i < kHelpLineCount; ++i) {
    if (!syntax && std::strcmp(kHelpLines[i], "Time Savers") == 0) syntax = true;
    if (syntax) Memox->Lines()->Add(kHelpLines[i]);
  }
  Memox->Lines()->EndUpdate();
  Memox->SetSelStart(0);
  // Tab goes from the find text through the options to the buttons.
  QWidget::setTabOrder(fndtxt, mtchcase);
  QWidget::setTabOrder(mtchcase, mtchwhwrd);
  QWidget::setTabOrder(mtchwhwrd, regexp);
  QWidget::setTabOrder(regexp, dirgrp);
  QWidget::setTabOrder(dirgrp, BitBtn1);
  QWidget::setTabOrder(BitBtn1, BitBtn2);
  // Fixed to the short height once the children are placed; regexpClick and fndtxtChange resize it
  // later.
  setFixedSize(539, kShortHeight);
}

Tqxfind::~Tqxfind() {
  if (qxfind == this) qxfind = nullptr;
}

void Tqxfind::fndtxtKeyDown(TObject*, WORD& Key, TShiftState Shift) {
  // With any modifier held, the key is left to the combo box.
  if (Shift != 0) return;
  if (Key == VK_RETURN) {
    Key = 0;
    BitBtn1Click(BitBtn1);
  } else if (Key == VK_ESCAPE && !fndtxt->view()->isVisible()) {
    Key = 0;
    ModalResult = mrCancel;
  }
}

void Tqxfind::ShowFindDialog(TMemo* memo) {
  dirgrp->SetVisible(true);
  const int result = ShowModal();
  // Focus returns to the memo before FindAgain selects the match in it.
  if (memo && memo->isVisible()) memo->SetFocus();
  dirgrp->SetVisible(false);
  // Only OK searches; Cancel or Escape leave the caret and the selection as they were.
  if (result == mrOk) FindAgain(memo);
}

void Tqxfind::BitBtn1Click(TObject*) {
  const AnsiString text = fndtxt->Caption();
  if (text.IsEmpty()) return;
  // Duplicates are found ignoring case, so "Cat" is not added when "cat" is already in the
  // history.
  bool known = false;
  for (int i = 0; i < fndtxt->Items()->Count() && !known; ++i)
    known = fndtxt->Items()->Get(i).LowerCase() == text.LowerCase();
  if (!known) {
    // The history stays sorted; adding an item must not replace the text being searched for.
    int at = 0;
    while (at < fndtxt->Items()->Count() && fndtxt->Items()->Get(at).LowerCase() < text.LowerCase()) ++at;
    // The insert and the reset caption change the edit text; updating_ keeps fndtxtChange from
    // reacting to either change.
    updating_ = true;
    fndtxt->Items()->Insert(at, text);
    fndtxt->SetCaption(text);
    updating_ = false;
  }
  ModalResult = mrOk;
}

void Tqxfind::regexpClick(TObject*) {
  if (updating_) return;
  updating_ = true;
  AnsiString text = fndtxt->Caption();
  // Checking the box adds the prefix and clears Match Whole Word, because the two options exclude
  // each other. Unchecking strips the five prefix characters.
  if (regexp->Checked() && !HasRegexPrefix(text)) {
    fndtxt->SetCaption("qxre:" + text);
    mtchwhwrd->SetChecked(false);
  } else if (!regexp->Checked() && HasRegexPrefix(text)) {
    fndtxt->SetCaption(text.SubString(6, text.Length()));
  }
  updating_ = false;
  setFixedSize(539, regexp->Checked() ? kTallHeight : kShortHeight);
}

void Tqxfind::FormShow(TObject*) {
  fndtxt->SetFocus();
  // The last find text is shown selected, as a combo box given the focus shows it: a word typed at
  // once replaces it instead of being added behind it.
  if (fndtxt->lineEdit()) fndtxt->lineEdit()->selectAll();
  // Brings the regexp box and the window height in line with the text shown, which may still carry
  // the prefix from the last use.
  fndtxtChange(fndtxt);
}

void Tqxfind::fndtxtChange(TObject*) {
  if (updating_) return;
  const bool re = HasRegexPrefix(fndtxt->Caption());
  // When the box already agrees with the text, nothing is done, so ordinary typing does not resize
  // the window.
  if (regexp->Checked() == re) return;
  updating_ = true;
  // updating_ stops regexpClick, if SetChecked triggers it, from adding or removing a prefix while
  // the user is typing one.
  regexp->SetChecked(re);
  updating_ = false;
  setFixedSize(539, re ? kTallHeight : kShortHeight);
}

void Tqxfind::mtchwhwrdClick(TObject*) {
  if (mtchwhwrd->Checked() && regexp->Checked()) {
    regexp->SetChecked(false);
    // Called directly so that the prefix is stripped and the window shrinks, just as a click on
    // the box would do.
    regexpClick(regexp);
  }
}

void Tqxfind::dirgrpClick(TObject*) {
  if (isVisible()) fndtxt->SetFocus();
}

bool Tqxfind::FindAgain(TControlBase* control) {
  const AnsiString text = fndtxt->Caption();
  // A bare "qxre:" in any case is treated as empty, since there is no pattern after it.
  if (!control || text.IsEmpty() || text.LowerCase() == "qxre:") return false;
  TFindStep step;
  // Repeating the last text passes Step 1 to FindInText and a new text passes Step 0. LastFindText
  // changes only for a new text.
  if (text == LastFindText) {
    step.Step = 1;
  } else {
    LastFindText = text;
    step.Step = 0;
  }
  step.Pattern = LastFindText;
  step.MatchCase = mtchcase->Checked();
  step.WholeWord = mtchwhwrd->Checked();
  // Down is item 1. The group keeps its index while hidden, so searches run outside the dialog go
  // the way last chosen in it.
  step.Down = dirgrp->ItemIndex() == 1;
  const AnsiString subject = ControlText(control);
  const TFindResult r = FindInText(subject.view(), ControlSelStart(control), step);
  if (r.CaretToTop) SetControlSelStart(control, 0);
  if (r.Found) {
    SelectInControl(control, r.SelStart, r.SelLength);
    return true;
  }
  // The restart point offered is the end the search moves away from: the top for down, the bottom
  // for up.
  const AnsiString where = step.Down ? "Top" : "Bottom";
  if (!ConfirmDialog("No More " + LastFindText + " Found\r\nStart Again from the " + where)) return false;
  // Down starts again at the top (the caret at the end); up from the last line (the caret on the first).
  SetControlSelStart(control, step.Down ? FindTextLength(subject.view()) : 0);
  // The recursive call sees the same text and so takes Step 1. Each wrap asks again, and a No ends
  // the chain with false.
  return FindAgain(control);
}
