#include "platform/gui/StdCtrls.h"

#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "platform/QtText.h"

#include <algorithm>
#include <memory>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFontMetrics>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// ---- held notifications ----

void THeldNotices::Post(std::function<void()> f) {
  if (depth_ > 0) held_.push_back(std::move(f));
  else f();
}

void THeldNotices::Release(QObject* owner) {
  if (--depth_ > 0) return;
  QPointer<QObject> alive(owner);
  while (alive && !held_.empty()) {
    std::function<void()> f = std::move(held_.front());
    held_.pop_front();
    f();  // may free the owner, and this with it
  }
}

// ---- TPanel ----

TPanel::TPanel(TComponent* Owner, QWidget* Parent) : TControlT<QFrame>(Owner, Parent) {
  SetBevelOuter(bvRaised);
}

void TPanel::SetBevelOuter(TBevelCut b) {
  bevelOuter_ = b;
  setFrameStyle(b == bvNone ? QFrame::NoFrame : (QFrame::Panel | (b == bvLowered ? QFrame::Sunken : QFrame::Raised)));
  setLineWidth(1);
}

void TPanel::paintEvent(QPaintEvent* e) {
  QFrame::paintEvent(e);
  if (Caption().IsEmpty()) return;
  QPainter p(this);
  int flags = Qt::AlignVCenter | (Alignment == taCenter ? Qt::AlignHCenter : Alignment == taLeftJustify ? Qt::AlignLeft : Qt::AlignRight);
  p.drawText(rect().adjusted(2, 2, -2, -2), flags, ToQ(Caption()));
}

// ---- TLabel ----

TLabel::TLabel(TComponent* Owner, QWidget* Parent) : TControlT<QLabel>(Owner, Parent) {
  setTextFormat(Qt::PlainText);
}
AnsiString TLabel::Caption() const { return FromQText(text()); }
void TLabel::SetCaption(const AnsiString& c) {
  setText(ToQText(c));
  if (AutoSize) adjustSize();
}
void TLabel::SetAlignment(TAlignment a) {
  setAlignment((a == taCenter ? Qt::AlignHCenter : a == taLeftJustify ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignTop);
}

// ---- TEdit ----

TEdit::TEdit(TComponent* Owner, QWidget* Parent) : TControlT<QLineEdit>(Owner, Parent) {
  // The line edit tells of a new text while it is still updating itself (caret, selection, undo
  // history): OnChange waits until it is done.
  QObject::connect(this, &QLineEdit::textChanged, [this] {
    notices_.Post([this] { if (OnChange) OnChange(this); });
  });
}

bool TEdit::event(QEvent* e) {
  return notices_.Held(this, [&] { return TControlT<QLineEdit>::event(e); });
}

AnsiString TEdit::Caption() const { return FromQ(text()); }
void TEdit::SetCaption(const AnsiString& c) {
  notices_.Held(this, [&] {
    setText(ToQ(c));
    setCursorPosition(0);  // a text set by the program is shown from its start
  });
}
void TEdit::Clear() {
  notices_.Held(this, [&] { clear(); });
}
QString TEdit::CutText() {
  QStyleOptionFrame opt;
  initStyleOption(&opt);
  const QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).marginsRemoved(textMargins());
  const QString shown = displayText();
  return fontMetrics().horizontalAdvance(shown) > r.width() - 4 ? shown : QString();  // 2 pixels inside each side
}
int TEdit::SelStart() const { return hasSelectedText() ? selectionStart() : cursorPosition(); }
AnsiString TEdit::SelText() const { return FromQ(selectedText()); }

// ---- TMemo and its lines ----

TMemo::TMemo(TComponent* Owner, QWidget* Parent) : TControlT<QPlainTextEdit>(Owner, Parent), lines_(this) {
  setLineWrapMode(WidgetWidth);  // word wrap on, as the class library's memo
  setTabChangesFocus(true);      // Tab moves the focus unless WantTabs is set
  // Where the last change put its text: what goes over MaxLength is taken off that text, so that a
  // full memo refuses what is typed or pasted into it rather than losing its own end.
  auto added = std::make_shared<std::pair<int, int>>(0, 0);
  QObject::connect(document(), &QTextDocument::contentsChange, this, [this, added](int pos, int, int charsAdded) {
    *added = {pos, charsAdded};
    WrapLongRuns(pos, charsAdded);
  });
  QObject::connect(this, &QPlainTextEdit::textChanged, [this, added] {
    const int over = MaxLength > 0 ? document()->characterCount() - 1 - MaxLength : 0;
    if (over > 0) {
      const auto [pos, count] = *added;
      const int end = std::clamp(pos + count, 0, document()->characterCount() - 1);
      const int cut = std::min(over, std::max(0, end - std::max(pos, 0)));
      QTextCursor c(document());
      if (cut == over) {
        c.setPosition(end - cut);
        c.setPosition(end, QTextCursor::KeepAnchor);
      } else {  // (text held from before the limit was set)
        c.setPosition(MaxLength);
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      }
      c.removeSelectedText();
    }
    notices_.Post([this] { if (OnChange) OnChange(this); });
  });
}

TMemo::~TMemo() = default;

bool TMemo::event(QEvent* e) {
  return notices_.Held(this, [&] { return TControlT<QPlainTextEdit>::event(e); });
}

// The mouse (a middle-button paste, a drop) reaches the memo through its viewport.
bool TMemo::viewportEvent(QEvent* e) {
  return notices_.Held(this, [&] { return TControlT<QPlainTextEdit>::viewportEvent(e); });
}

// Wrapping at word boundaries lays a run of characters with no break in it out in time that grows
// with the square of its length: a peer's 10 MB without a space or line break held the window for
// hours. Once such a run is in the text, lines are cut at any character instead (laid out in
// linear time), which is also where the word wrap cut that run; when the text is emptied, words are
// kept whole again. Called as the text changes, before it is laid out.
void TMemo::WrapLongRuns(int Pos, int Added) {
  constexpr int kLongRun = 10000;
  QTextDocument* doc = document();
  if (wrapAnywhere_) {
    if (doc->isEmpty()) {
      wrapAnywhere_ = false;
      setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    return;
  }
  if (Added <= 0) return;
  // The new text with what stands on either side within one run's length of it: a run may be
  // made of old text and new.
  const int last = doc->characterCount() - 1;
  QTextCursor c(doc);
  c.setPosition(std::clamp(Pos - kLongRun, 0, last));
  c.setPosition(std::clamp(Pos + Added + kLongRun, 0, last), QTextCursor::KeepAnchor);
  const QString around = c.selectedText();  // (line breaks come as U+2029, a space character)
  int run = 0;
  for (QChar ch : around) {
    run = ch.isSpace() ? 0 : run + 1;
    if (run > kLongRun) {
      wrapAnywhere_ = true;
      setWordWrapMode(QTextOption::WrapAnywhere);
      return;
    }
  }
}

AnsiString TMemo::Caption() const { return FromQText(toPlainText()); }
void TMemo::SetCaption(const AnsiString& c) {
  HeldChange([&] { setPlainText(ToQText(c)); });
}
void TMemo::Clear() {
  HeldChange([&] { clear(); });
}

void TMemo::SetScrollBars(TScrollStyle s) {
  setHorizontalScrollBarPolicy((s == ssHorizontal || s == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy((s == ssVertical || s == ssBoth) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

int TMemo::SelStart() const { return textCursor().selectionStart(); }
void TMemo::SetSelStart(int p) {
  QTextCursor c = textCursor();
  c.setPosition(std::clamp(p, 0, document()->characterCount() - 1));
  setTextCursor(c);
}
int TMemo::SelLength() const { return textCursor().selectionEnd() - textCursor().selectionStart(); }
void TMemo::SetSelLength(int n) {
  QTextCursor c = textCursor();
  int start = c.selectionStart();
  c.setPosition(start);
  c.setPosition(std::clamp(start + n, 0, document()->characterCount() - 1), QTextCursor::KeepAnchor);
  setTextCursor(c);
}
AnsiString TMemo::SelText() const { return FromQText(textCursor().selectedText()); }
// As the class library's memo: the text replaces the selection, and the caret stands behind it, in view.
void TMemo::SetSelText(const AnsiString& t) {
  HeldChange([&] {
    QTextCursor c = textCursor();
    c.insertText(ToQText(t));
    setTextCursor(c);
    ensureCursorVisible();
  });
}
TPoint TMemo::CaretPos() const {
  QTextCursor c = textCursor();
  return Point(c.positionInBlock(), c.blockNumber());
}

int TMemoStrings::Count() const {
  QTextDocument* d = memo_->document();
  if (d->isEmpty()) return 0;
  int n = d->blockCount();
  // A text that ends with a line break has no further (empty) line.
  if (d->lastBlock().length() <= 1 && n > 0) --n;
  return n;
}

AnsiString TMemoStrings::Get(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  return FromQ(memo_->document()->findBlockByNumber(index).text());
}

void TMemoStrings::Put(int index, const AnsiString& s) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  memo_->HeldChange([&] {
    QTextCursor c(memo_->document()->findBlockByNumber(index));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    c.insertText(ToQText(s));
  });
}

void TMemoStrings::Insert(int index, const AnsiString& s) {
  int n = Count();
  if (index < 0 || index > n) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  memo_->HeldChange([&] {
    QTextDocument* d = memo_->document();
    QTextCursor c(d);
    if (index == n) {
      // Every added line ends with a line break, as in the class library's memo.
      c.movePosition(QTextCursor::End);
      if (!d->isEmpty() && d->lastBlock().length() > 1) c.insertText(QStringLiteral("\n"));
      c.insertText(ToQText(s) + QStringLiteral("\n"));
    } else {
      c = QTextCursor(d->findBlockByNumber(index));
      c.insertText(ToQText(s) + QStringLiteral("\n"));
    }
    // As the class library's memo: the caret goes behind the new line and is scrolled into view, so
    // that a line written below a long text is seen.
    QTextCursor caret = memo_->textCursor();
    caret.setPosition(c.position());
    memo_->setTextCursor(caret);
    if (!updating_) memo_->ensureCursorVisible();
  });
}

int TMemoStrings::Add(const AnsiString& s) {
  int n = Count();
  Insert(n, s);
  return n;
}

void TMemoStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  memo_->HeldChange([&] {
    QTextDocument* d = memo_->document();
    QTextBlock b = d->findBlockByNumber(index);
    QTextCursor c(b);
    if (b.next().isValid()) {
      c.setPosition(b.next().position(), QTextCursor::KeepAnchor);
    } else {
      c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
      if (b.previous().isValid()) {  // take the line break in front of the last line
        c.setPosition(b.previous().position() + b.previous().length() - 1);
        c.setPosition(b.position() + b.length() - 1, QTextCursor::KeepAnchor);
      }
    }
    c.removeSelectedText();
  });
}

void TMemoStrings::Clear() { memo_->Clear(); }
AnsiString TMemoStrings::Text() const {
  AnsiString t = memo_->Caption();
  if (!t.IsEmpty() && !(t.Length() >= 2 && t.SubString(t.Length() - 1, 2) == "\r\n")) t += "\r\n";
  return t;
}
void TMemoStrings::SetText(const AnsiString& text) { memo_->SetCaption(text); }
void TMemoStrings::BeginUpdate() {
  if (updating_++ == 0) memo_->setUpdatesEnabled(false);
}
void TMemoStrings::EndUpdate() {
  if (updating_ > 0 && --updating_ == 0) {
    memo_->setUpdatesEnabled(true);
    memo_->ensureCursorVisible();
  }
}

// ---- items of combo and list boxes ----

namespace {
constexpr int kObjectRole = Qt::UserRole + 7;
}

void TItemStrings::Change(const std::function<void()>& f) {
  auto* c = dynamic_cast<TControlBase*>(combo_ ? static_cast<QWidget*>(combo_) : list_);
  if (THeldNotices* held = c ? c->HeldNotices() : nullptr) held->Held(c->Widget(), f);
  else f();
}

int TItemStrings::Count() const { return combo_ ? combo_->count() : list_->count(); }

AnsiString TItemStrings::Get(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  return FromQ(combo_ ? combo_->itemText(index) : list_->item(index)->text());
}

void TItemStrings::Put(int index, const AnsiString& s) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  Change([&] {
    if (combo_) combo_->setItemText(index, ToQ(s));
    else list_->item(index)->setText(ToQ(s));
  });
}

void TItemStrings::Insert(int index, const AnsiString& s) {
  if (index < 0 || index > Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  Change([&] {
    if (combo_) combo_->insertItem(index, ToQ(s));
    else list_->insertItem(index, ToQ(s));
  });
}

void TItemStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  Change([&] {
    if (combo_) combo_->removeItem(index);
    else delete list_->takeItem(index);
  });
}

void TItemStrings::Clear() {
  Change([&] {
    if (combo_) {
      QString keep = combo_->isEditable() ? combo_->currentText() : QString();
      combo_->clear();
      if (combo_->isEditable()) combo_->setEditText(keep);
    } else {
      list_->clear();
    }
  });
}

TObject* TItemStrings::GetObject(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  QVariant v = combo_ ? combo_->itemData(index, kObjectRole) : list_->item(index)->data(kObjectRole);
  return static_cast<TObject*>(v.value<void*>());
}

void TItemStrings::PutObject(int index, TObject* obj) {
  if (index < 0 || index >= Count()) throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
  QVariant v = QVariant::fromValue(static_cast<void*>(obj));
  if (combo_) combo_->setItemData(index, v, kObjectRole);
  else list_->item(index)->setData(kObjectRole, v);
}

// ---- TComboBox ----

TComboBox::TComboBox(TComponent* Owner, QWidget* Parent) : TControlT<QComboBox>(Owner, Parent), items_(this, nullptr) {
  SetStyle(csDropDown);
  QObject::connect(this, &QComboBox::currentIndexChanged, [this] {
    Notify([this] { if (OnChange) OnChange(this); });
  });
  QObject::connect(this, &QComboBox::editTextChanged, [this](const QString&) {
    Notify([this] { if (style_ != csDropDownList && OnChange) OnChange(this); });
  });
}

// The text field of an editable combo box: what it changes is reported once it is done.
class TComboLineEdit : public QLineEdit {
public:
  explicit TComboLineEdit(TComboBox* combo) : QLineEdit(combo), combo_(combo) {}

protected:
  bool event(QEvent* e) override {
    return combo_->notices_.Held(combo_, [&] { return QLineEdit::event(e); });
  }

private:
  TComboBox* combo_;
};

bool TComboBox::event(QEvent* e) {
  return notices_.Held(this, [&] { return TControlT<QComboBox>::event(e); });
}

AnsiString TComboBox::Caption() const { return FromQ(currentText()); }
void TComboBox::SetCaption(const AnsiString& c) {
  notices_.Held(this, [&] {
    if (isEditable()) setEditText(ToQ(c));
    else setCurrentIndex(findText(ToQ(c)));
  });
}

int TComboBox::ItemWidth(int index) {
  const int hinted = view()->sizeHintForIndex(model()->index(index, modelColumn())).width();
  return std::max(hinted, QFontMetrics(view()->font()).horizontalAdvance(itemText(index)) + 8);
}

QString TComboBox::CutText() {
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
  const QString shown = currentText();
  if (isEditable()) return fontMetrics().horizontalAdvance(shown) > field.width() - 4 ? shown : QString();
  return currentIndex() >= 0 && ItemWidth(currentIndex()) > field.width() ? shown : QString();
}

void TComboBox::showPopup() {
  int widest = 0;
  for (int i = 0; i < count(); ++i) widest = std::max(widest, ItemWidth(i));
  QAbstractItemView* list = view();
  if (auto* frame = qobject_cast<QFrame*>(list->parentWidget())) {
    int need = widest + 2 * list->frameWidth() + 2 * frame->frameWidth();
    if (count() > maxVisibleItems()) need += list->verticalScrollBar()->sizeHint().width();
    if (QScreen* sc = screen()) need = std::min(need, sc->availableGeometry().width());
    frame->setMinimumWidth(std::max(need, width()));
  }
  QComboBox::showPopup();
}

void TComboBox::SetStyle(TComboBoxStyle s) {
  style_ = s;
  setEditable(s != csDropDownList);
  if (isEditable()) {
    if (!dynamic_cast<TComboLineEdit*>(lineEdit())) setLineEdit(new TComboLineEdit(this));
    setInsertPolicy(QComboBox::NoInsert);
  }
}

// ---- TListBox ----

TListBox::TListBox(TComponent* Owner, QWidget* Parent) : TControlT<QListWidget>(Owner, Parent), items_(nullptr, this) {}

bool TListBox::event(QEvent* e) {
  return notices_.Held(this, [&] { return TControlT<QListWidget>::event(e); });
}

// The mouse reaches the list through its viewport.
bool TListBox::viewportEvent(QEvent* e) {
  return notices_.Held(this, [&] { return TControlT<QListWidget>::viewportEvent(e); });
}

// ---- TCheckBox and buttons ----

TCheckBox::TCheckBox(TComponent* Owner, QWidget* Parent) : TControlT<QCheckBox>(Owner, Parent) {
  clickFromMouse_ = false;
  QObject::connect(this, &QCheckBox::clicked, [this] { Click(); });
}
AnsiString TCheckBox::Caption() const { return FromQ(text()); }
void TCheckBox::SetCaption(const AnsiString& c) { setText(ToQ(c)); }

TButton::TButton(TComponent* Owner, QWidget* Parent) : TControlT<QPushButton>(Owner, Parent) {
  clickFromMouse_ = false;
  setAutoDefault(false);
  QObject::connect(this, &QPushButton::clicked, [this] {
    QPointer<QPushButton> alive(this);
    Click();
    if (alive && ModalResult)  // the handler may have freed the button
      if (TForm* f = ParentForm()) f->ModalResult = ModalResult;
  });
}
AnsiString TButton::Caption() const { return FromQ(text()); }
void TButton::SetCaption(const AnsiString& c) { setText(ToQ(c)); }

void TBitBtn::SetKind(TBitBtnKind k) {
  kind_ = k;
  QStyle::StandardPixmap px = QStyle::SP_CustomBase;
  switch (k) {
    case bkOK: case bkYes: px = QStyle::SP_DialogOkButton; ModalResult = k == bkOK ? mrOk : mrYes; break;
    case bkCancel: case bkNo: px = QStyle::SP_DialogCancelButton; ModalResult = k == bkCancel ? mrCancel : mrNo; break;
    case bkHelp: px = QStyle::SP_DialogHelpButton; break;
    case bkClose: px = QStyle::SP_DialogCloseButton; break;
    default: break;
  }
  if (px != QStyle::SP_CustomBase) setIcon(style()->standardIcon(px));
}

// ---- TStatusBar ----

TStatusBar::TStatusBar(TComponent* Owner, QWidget* Parent) : TControlT<QWidget>(Owner, Parent) {
  setFixedHeight(fontMetrics().height() + 6);
}

TStatusPanel& TStatusBar::AddPanel() {
  panels_.emplace_back();
  update();
  return panels_.back();
}

void TStatusBar::SetPanelText(int i, const AnsiString& t) {
  Panel(i).Text = t;
  repaint();
}

void TStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  auto drawCell = [&](QRect r, const AnsiString& text) {
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r.adjusted(3, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, ToQ(text));
  };
  if (SimplePanel || panels_.empty()) {
    drawCell(rect().adjusted(0, 2, 0, 0), SimpleText);
    return;
  }
  int x = 0;
  for (std::size_t i = 0; i < panels_.size(); ++i) {
    int w = i + 1 == panels_.size() ? std::max(panels_[i].Width, width() - x) : panels_[i].Width;
    drawCell(QRect(x, 2, w - 2, height() - 2), panels_[i].Text);
    x += w;
  }
}

// ---- TTimer ----

TTimer::TTimer(TComponent* Owner) : TComponent(Owner) {
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (OnTimer) OnTimer(this);
  });
  Update();
}

TTimer::~TTimer() { timer_.stop(); }

void TTimer::SetEnabled(bool e) {
  enabled_ = e;
  Update();
}

void TTimer::SetInterval(int ms) {
  interval_ = ms;
  Update();
}

void TTimer::Update() {
  if (enabled_ && interval_ > 0) timer_.start(interval_);
  else timer_.stop();
}

// ---- TOpenDialog ----

namespace {
// The filter pairs as Qt writes them: "Text (*.txt *.log)", "All Files (*)".
QStringList QtFilters(const AnsiString& filter) {
  const QStringList parts = ToQText(filter).split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (QString p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");  // every file, not only those with a dot
      if (!p.isEmpty()) patterns << p;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out;
}
}  // namespace

bool TOpenDialog::Execute() {
  TDialogRequest req{"open", Title, Filter, mtCustom, mbOK | mbCancel, mrOk, InitialDir};
  if (auto a = AskDialogHook(req)) {
    if (a->ModalResult != mrOk) return false;
    FileName = a->Value;
    return true;
  }
  QFileDialog dlg(nullptr, ToQ(Title), ToQ(InitialDir));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  // The list names each filter by its description, as the filter text does.
  dlg.setOption(QFileDialog::HideNameFilterDetails);
  const QStringList filters = QtFilters(Filter);
  if (!filters.isEmpty()) {
    dlg.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size()) dlg.selectNameFilter(filters[FilterIndex - 1]);
  }
  FitFileDialogColumns(dlg);
  const bool chosen = dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty();
  const QString shown = dlg.selectedNameFilter();
  for (int i = 0; i < filters.size(); ++i)
    if (shown == filters[i] || filters[i].startsWith(shown + QStringLiteral(" ("))) {
      FilterIndex = i + 1;
      break;
    }
  if (!chosen) return false;
  FileName = FromQ(dlg.selectedFiles().first());
  return true;
}
