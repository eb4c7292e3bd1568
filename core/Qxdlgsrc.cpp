#include "core/Qxdlgsrc.h"

#include "platform/gui/Dialogs.h"
#include "platform/QtText.h"
#include "platform/SysUtils.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>

Tqxgrabstr* qxgrabstr = nullptr;

Tqxgrabstr* QxgrabstrInstance() {
  if (!qxgrabstr) qxgrabstr = new Tqxgrabstr(nullptr);
  return qxgrabstr;
}

namespace {
constexpr int kClientWidth = 480;
constexpr int kClientHeight = 101;
// A history entry keeps the answer's own bytes beside the text it shows.
constexpr int kAnswerBytesRole = Qt::UserRole;
}  // namespace

Tqxgrabstr::Tqxgrabstr(TComponent* Owner) : TForm(Owner) {
  SetCaption("qxgrabstr");
  Position = poMainFormCenter;
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  resize(kClientWidth, kClientHeight);
  setMinimumSize(200, kClientHeight);
  setMaximumHeight(kClientHeight);

  Panel1 = new TPanel(this, this);
  Panel1->SetBevelOuter(bvLowered);
  Panel1->SetAlign(alClient);

  Label1 = new TLabel(this, Panel1);
  Label1->SetBounds(12, 8, kClientWidth - 24, 17);
  Label1->SetAnchors(akLeft | akTop | akRight);

  Edit1 = new TComboBox(this, Panel1);
  Edit1->SetStyle(csDropDown);
  // No inline completion from the history: Enter answers with exactly what the field shows as typed.
  Edit1->setCompleter(nullptr);
  Edit1->DropDownCount = 20;
  Edit1->setMaxVisibleItems(20);
  Edit1->SetBounds(12, 28, kClientWidth - 30, 24);

  xbtn = new TBitBtn(this, Panel1);
  xbtn->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  xbtn->SetHint("Navigate To Directory");
  xbtn->SetBounds(12, 62, 36, 30);
  xbtn->Hide();

  BitBtn1 = new TBitBtn(this, Panel1);
  BitBtn1->SetKind(bkOK);
  BitBtn1->SetCaption("OK");
  BitBtn1->Default = true;
  BitBtn1->SetBounds(kClientWidth - 188, 62, 85, 30);
  BitBtn1->SetAnchors(akTop | akRight);

  BitBtn2 = new TBitBtn(this, Panel1);
  BitBtn2->SetKind(bkCancel);
  BitBtn2->SetCaption("Cancel");
  BitBtn2->Cancel = true;
  BitBtn2->SetBounds(kClientWidth - 97, 62, 85, 30);
  BitBtn2->SetAnchors(akTop | akRight);

  OnShow = Bind(this, &Tqxgrabstr::FormShow);
  OnResize = Bind(this, &Tqxgrabstr::FormResize);
  OnClose = Bind(this, &Tqxgrabstr::FormClose);
  xbtn->OnClick = Bind(this, &Tqxgrabstr::xbtnClick);
  Edit1->OnKeyDown = Bind(this, &Tqxgrabstr::Edit1KeyDown);

  // While the list is dropped down its keys go to the list view (Delete removes an entry there);
  // Enter and Escape in the edit field reach the form's OK and Cancel buttons.
  Edit1->view()->installEventFilter(this);
}

Tqxgrabstr::~Tqxgrabstr() {
  if (qxgrabstr == this) qxgrabstr = nullptr;
}

// A history entry: the answer's own bytes where they were kept, else the text the list shows.
static AnsiString EntryOf(QComboBox* combo, int row) {
  const QVariant given = combo->itemData(row, kAnswerBytesRole);
  if (given.typeId() != QMetaType::QByteArray) return FromQ(combo->itemText(row));
  const QByteArray bytes = given.toByteArray();
  return AnsiString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The row of an answer in the history, letter case aside, or -1. Answers are told apart by their
// bytes: two that the list shows alike (bytes that are not UTF-8) are different answers.
static int HistoryRow(QComboBox* combo, const AnsiString& text) {
  for (int row = 0; row < combo->count(); ++row)
    if (SameText(EntryOf(combo, row), text)) return row;
  return -1;
}

void Tqxgrabstr::RememberAnswer(const AnsiString& text) {
  if (text.IsEmpty() || text.Length() >= MaxHistoryText) return;
  if (HistoryRow(Edit1, text) >= 0) return;
  Edit1->Items()->Insert(0, text);
  Edit1->setItemData(0, QByteArray(text.data(), text.Length()), kAnswerBytesRole);
}

// Inserting into the history moves the combo's current entry: the answer's own entry becomes the
// current one (none when it is not kept), so the arrow keys step through the history from it.
void Tqxgrabstr::ShowAnswer(const AnsiString& text) {
  Edit1->setCurrentIndex(text.IsEmpty() ? -1 : HistoryRow(Edit1, text));
  Edit1->SetCaption(text);
}

// The answer as the field shows it; one taken from the history is that entry's own bytes.
static AnsiString AnswerOf(QComboBox* combo) {
  const QString shown = combo->currentText();
  // The entry picked last (from the list or with the arrow keys) before any other that shows alike.
  int row = combo->currentIndex();
  if (row < 0 || combo->itemText(row) != shown) row = combo->findText(shown);
  return row >= 0 ? EntryOf(combo, row) : FromQ(shown);
}

void Tqxgrabstr::EndPrompt() {
  TCloseAction action = caHide;
  FormClose(this, action);
}

bool Tqxgrabstr::QueryString(const AnsiString& caption, const AnsiString& prompt, AnsiString& text) {
  if (showing_) return InputQuery(caption, prompt, text);
  SetCaption(caption);
  Label1->SetCaption(prompt);
  RememberAnswer(text);
  ShowAnswer(text);
  // The field cannot hold every text: bytes that are not UTF-8 are shown as replacement characters
  // and a very long text is cut. An answer left as it was shown is the caller's text, byte for byte.
  const QString shown = Edit1->currentText();

  int result;
  AnsiString answer;
  TDialogRequest req{"query", caption, prompt, mtCustom, mbOK | mbCancel, mrOk, text};
  if (auto a = AskDialogHook(req)) {
    result = a->ModalResult;
    answer = a->Value;
    if (result == mrOk) Edit1->SetCaption(answer);
  } else {
    showing_ = true;
    try {
      result = ShowModal();
    } catch (...) {
      showing_ = false;
      EndPrompt();
      throw;
    }
    showing_ = false;
    // An entry stepped to that shows as the given text did but is another answer is taken as picked.
    const int row = Edit1->currentIndex();
    const bool picked = row >= 0 && Edit1->itemText(row) == shown && !SameText(EntryOf(Edit1, row), text);
    answer = Edit1->currentText() == shown && !picked ? text : AnswerOf(Edit1);
  }
  EndPrompt();
  if (result != mrOk) return false;
  text = answer;
  RememberAnswer(text);
  ShowAnswer(text);
  return true;
}

void Tqxgrabstr::FormShow(TObject*) {
  Edit1->setFocus();
  if (Edit1->lineEdit()) Edit1->lineEdit()->selectAll();
}

void Tqxgrabstr::FormResize(TObject*) {
  if (height() != kClientHeight) resize(width(), kClientHeight);
  Edit1->SetWidth(width() - 30);
}

void Tqxgrabstr::FormClose(TObject*, TCloseAction&) { xbtn->Hide(); }

void Tqxgrabstr::xbtnClick(TObject*) {
  AnsiString start = Edit1->Caption();
  folderChosen_ = false;
  if (start.IsEmpty() || !DirectoryExists(start)) start = GetCurrentDir();
  AnsiString title = ApplicationTitle();
  AnsiString chosen;
  if (SelectDirectory(title + "\nChoose a Directory :-", start, chosen) && !chosen.IsEmpty()) {
    Edit1->SetCaption(chosen);
    folderChosen_ = true;
  }
}

void Tqxgrabstr::Edit1KeyDown(TObject*, WORD& Key, TShiftState) {
  if (Key != VK_DELETE || !Edit1->view()->isVisible()) return;
  int row = Edit1->view()->currentIndex().row();
  if (row >= 0 && row < Edit1->Items()->Count()) {
    // Removing the combo's current item would put another entry into the edit field.
    AnsiString typed = Edit1->Caption();
    Edit1->Items()->Delete(row);
    Edit1->SetCaption(typed);
  }
  Key = 0;
}

bool Tqxgrabstr::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress) return TForm::eventFilter(watched, e);
  auto* ke = static_cast<QKeyEvent*>(e);
  if (watched == Edit1->view()) {
    if (ke->key() != Qt::Key_Delete) return false;
    WORD key = VK_DELETE;
    Edit1KeyDown(Edit1, key, ShiftStateOf(ke->modifiers()));
    return key == 0;
  }
  return TForm::eventFilter(watched, e);
}
