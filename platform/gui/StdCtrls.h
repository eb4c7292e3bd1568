// The standard controls: panel, label, edit, memo, combo and list boxes, buttons, status bar, timer, open dialog.
#pragma once

#include "platform/gui/Controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <functional>
#include <type_traits>

// Notifications that a control's Qt widget raises while Qt is still inside its own handling of an
// event or a change (a new text before the caret moved, a new item before the key is done with): they
// are held and run once Qt is done, in order, so that a handler may free the control.
class THeldNotices {
public:
  // Runs f now, or, while held, once the outermost hold ends.
  void Post(std::function<void()> f);
  // Runs f (Qt's handling) held; what it raised runs afterwards while `owner` lives. Returns f's result.
  template <class F>
  auto Held(QObject* owner, F f) {
    ++depth_;
    if constexpr (std::is_void_v<decltype(f())>) {
      Run(f);
      Release(owner);
    } else {
      auto r = Run(f);
      Release(owner);  // last: a notification may free the owner
      return r;
    }
  }

private:
  template <class F>
  auto Run(F& f) {
    try {
      return f();
    } catch (...) {  // a handler inside threw: what was held runs at the end of the next hold
      --depth_;
      throw;
    }
  }
  void Release(QObject* owner);
  int depth_ = 0;
  std::deque<std::function<void()>> held_;
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };
enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };

class TPanel : public TControlT<QFrame> {
public:
  TPanel(TComponent* Owner, QWidget* Parent);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut b);
  TAlignment Alignment = taCenter;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  TBevelCut bevelOuter_ = bvRaised;
};

class TLabel : public TControlT<QLabel> {
public:
  TLabel(TComponent* Owner, QWidget* Parent);
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  void SetWordWrap(bool w) { setWordWrap(w); }
  void SetAlignment(TAlignment a);
  bool AutoSize = false;
};

class TEdit : public TControlT<QLineEdit> {
public:
  TEdit(TComponent* Owner, QWidget* Parent);
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool r) { setReadOnly(r); }
  int MaxLength() const { return maxLength(); }
  void SetMaxLength(int n) {
    notices_.Held(this, [&] { setMaxLength(n > 0 ? n : 32767); });  // a longer text is cut
  }
  // Selection in characters of the text.
  int SelStart() const;
  void SetSelStart(int p) { setCursorPosition(p); }
  int SelLength() const { return static_cast<int>(selectedText().size()); }
  void SetSelLength(int n) { setSelection(SelStart(), n); }
  AnsiString SelText() const;
  void SelectAll() { selectAll(); }
  void Clear();
  // Fires once per change of the text, when the line edit is done with the change: a handler may
  // free the edit.
  TNotifyEvent OnChange;
  // The text when it is wider than the field can show (for its tooltip); else empty.
  QString CutText() override;
  THeldNotices* HeldNotices() override { return &notices_; }

protected:
  bool event(QEvent* e) override;

private:
  THeldNotices notices_;
};

// Lines of a memo: reads and edits the document in place.
class TMemo;
class TMemoStrings : public TStrings {
public:
  explicit TMemoStrings(TMemo* m) : memo_(m) {}
  int Count() const override;
  AnsiString Get(int index) const override;
  void Put(int index, const AnsiString& s) override;
  void Insert(int index, const AnsiString& s) override;
  void Delete(int index) override;
  void Clear() override;
  int Add(const AnsiString& s) override;
  AnsiString Text() const override;
  void SetText(const AnsiString& text) override;
  void BeginUpdate() override;
  void EndUpdate() override;

private:
  TMemo* memo_;
  int updating_ = 0;
};

class TMemo : public TControlT<QPlainTextEdit> {
public:
  TMemo(TComponent* Owner, QWidget* Parent);
  ~TMemo() override;
  TStrings* Lines() { return &lines_; }
  // The whole text with CR LF line ends.
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  void Clear();
  bool ReadOnly() const { return isReadOnly(); }
  void SetReadOnly(bool r) { setReadOnly(r); }
  void SetWordWrap(bool w) { setLineWrapMode(w ? WidgetWidth : NoWrap); }
  // Whether Tab types a tab character (true) or moves the focus on (false, the default).
  bool WantTabs() const { return !tabChangesFocus(); }
  void SetWantTabs(bool w) { setTabChangesFocus(!w); }
  void SetScrollBars(TScrollStyle s);
  int MaxLength = 0;  // 0 = no limit
  // Caret and selection in characters of the widget's text (a line break counts one).
  int SelStart() const;
  void SetSelStart(int p);
  int SelLength() const;
  void SetSelLength(int n);
  AnsiString SelText() const;
  void SetSelText(const AnsiString& t);
  TPoint CaretPos() const;  // x = column, y = line, both 0-based
  void SelectAll() { selectAll(); }
  void ScrollToCaret() { ensureCursorVisible(); }
  // Fires once per change of the text, when the memo is done with the change: a handler may free it.
  TNotifyEvent OnChange;
  // Runs f (a change of the text) with OnChange held until it is done.
  void HeldChange(const std::function<void()>& f) { notices_.Held(this, f); }
  THeldNotices* HeldNotices() override { return &notices_; }

protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;

private:
  void WrapLongRuns(int Pos, int Added);
  THeldNotices notices_;
  TMemoStrings lines_;
  bool wrapAnywhere_ = false;  // a long run without a break is in the text
};

// Items of a combo or list box.
class TItemStrings : public TStrings {
public:
  TItemStrings(QComboBox* c, QListWidget* l) : combo_(c), list_(l) {}
  int Count() const override;
  AnsiString Get(int index) const override;
  void Put(int index, const AnsiString& s) override;
  void Insert(int index, const AnsiString& s) override;
  void Delete(int index) override;
  void Clear() override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* obj) override;

private:
  // Runs f, a change of the items, with what the control reports of it held until it is done.
  void Change(const std::function<void()>& f);
  QComboBox* combo_;
  QListWidget* list_;
};

enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };

class TComboBox : public TControlT<QComboBox> {
public:
  TComboBox(TComponent* Owner, QWidget* Parent);
  TStrings* Items() { return &items_; }
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int i) {
    notices_.Held(this, [&] { setCurrentIndex(i); });
  }
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  TComboBoxStyle Style() const { return style_; }
  void SetStyle(TComboBoxStyle s);
  int DropDownCount = 8;
  TNotifyEvent OnChange;
  // The width that item index needs in the drop-down list: what stands before its text and the text.
  virtual int ItemWidth(int index);
  // The text shown in the box when it is wider than the box (for its tooltip); else empty.
  QString CutText() override;
  // The list drops down at least as wide as its widest item, so that no entry is cut.
  void showPopup() override;
  THeldNotices* HeldNotices() override { return &notices_; }

protected:
  bool event(QEvent* e) override;
  // Runs f now, or, inside an event of the combo box, once the combo box is done with it.
  void Notify(std::function<void()> f) { notices_.Post(std::move(f)); }

private:
  friend class TComboLineEdit;  // the text field of an editable combo box holds them too
  THeldNotices notices_;
  TItemStrings items_;
  TComboBoxStyle style_ = csDropDown;
};

class TListBox : public TControlT<QListWidget> {
public:
  TListBox(TComponent* Owner, QWidget* Parent);
  TStrings* Items() { return &items_; }
  int ItemIndex() const { return currentRow(); }
  void SetItemIndex(int i) { setCurrentRow(i); }
  bool Sorted = false;

protected:
  bool event(QEvent* e) override;
  bool viewportEvent(QEvent* e) override;
  // Runs f now, or, inside an event of the list or its viewport, once the list is done with it.
  void Notify(std::function<void()> f) { notices_.Post(std::move(f)); }

private:
  THeldNotices notices_;
  TItemStrings items_;
};

class TCheckBox : public TControlT<QCheckBox> {
public:
  TCheckBox(TComponent* Owner, QWidget* Parent);
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  bool Checked() const { return isChecked(); }
  void SetChecked(bool c) { setChecked(c); }
};

class TButton : public TControlT<QPushButton> {
public:
  TButton(TComponent* Owner, QWidget* Parent);
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  bool Default = false;
  bool Cancel = false;
  int ModalResult = 0;  // closes a modal form with this result when pressed
};

enum TBitBtnKind { bkCustom, bkOK, bkCancel, bkHelp, bkYes, bkNo, bkClose, bkAbort, bkRetry, bkIgnore, bkAll };

class TBitBtn : public TButton {
public:
  TBitBtn(TComponent* Owner, QWidget* Parent) : TButton(Owner, Parent) {}
  void SetKind(TBitBtnKind k);
  TBitBtnKind Kind() const { return kind_; }

private:
  TBitBtnKind kind_ = bkCustom;
};

class TStatusPanel {
public:
  AnsiString Text;
  int Width = 50;
};

class TStatusBar : public TControlT<QWidget> {
public:
  TStatusBar(TComponent* Owner, QWidget* Parent);
  int PanelCount() const { return static_cast<int>(panels_.size()); }
  TStatusPanel& Panel(int i) { return panels_.at(static_cast<std::size_t>(i)); }
  TStatusPanel& AddPanel();
  // Sets a panel's text and repaints at once (progress shown in place).
  void SetPanelText(int i, const AnsiString& t);
  AnsiString SimpleText;
  bool SimplePanel = false;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  std::vector<TStatusPanel> panels_;
};

class TTimer : public TComponent {
public:
  explicit TTimer(TComponent* Owner);
  ~TTimer() override;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  int Interval() const { return interval_; }
  void SetInterval(int ms);
  QTimer& Timer() { return timer_; }
  TNotifyEvent OnTimer;

private:
  void Update();
  QTimer timer_;
  bool enabled_ = true;
  int interval_ = 1000;
};

class TOpenDialog : public TComponent {
public:
  explicit TOpenDialog(TComponent* Owner) : TComponent(Owner) {}
  // Shows the chooser (asks the dialog hook first, Kind "open"); true and FileName on OK.
  bool Execute();
  AnsiString FileName;
  // Pairs of a description and its patterns, all separated by "|"; patterns within a pair by ";":
  // "Text|*.txt;*.log|All Files|*.*" ("*.*" is every file, with or without an extension).
  AnsiString Filter;
  // The filter shown first (1 for the first pair); after Execute, the one the user left chosen.
  int FilterIndex = 1;
  // Several files may be chosen at once; FileName is then the first of them.
  bool AllowMultiSelect = false;
  AnsiString InitialDir;
  AnsiString Title;
};
