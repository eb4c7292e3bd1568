#include "platform/gui/Dialogs.h"

#include "platform/QtText.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <mutex>

namespace {
std::mutex gHookMutex;
TDialogHook gHook;
AnsiString gTitle;

QString Title(const AnsiString& caption) {
  if (!caption.IsEmpty()) return ToQ(caption);
  return gTitle.IsEmpty() ? QCoreApplication::applicationName() : ToQ(gTitle);
}
}  // namespace

AnsiString ApplicationTitle() { return gTitle; }
void SetApplicationTitle(const AnsiString& title) { gTitle = title; }

void SetDialogHook(TDialogHook hook) {
  std::lock_guard<std::mutex> lk(gHookMutex);
  gHook = std::move(hook);
}

std::optional<TDialogAnswer> AskDialogHook(const TDialogRequest& req) {
  TDialogHook h;
  {
    std::lock_guard<std::mutex> lk(gHookMutex);
    h = gHook;
  }
  if (!h) return std::nullopt;
  return h(req);
}

static int DefaultOf(TMsgDlgButtons buttons) {
  if (buttons & mbYes) return mrYes;
  if (buttons & mbOK) return mrOk;
  if (buttons & mbRetry) return mrRetry;
  if (buttons & mbAbort) return mrAbort;
  return mrCancel;
}

namespace {
// Swallows Escape and close requests for a message box that has no button to give for them.
class NoWayBack : public QObject {
protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->matches(QKeySequence::Cancel)) return true;
    if (e->type() == QEvent::Close) {
      e->ignore();
      return true;
    }
    return QObject::eventFilter(watched, e);
  }
};
}  // namespace

// Window managers draw titles larger and bolder than the text inside, beside their own buttons: a
// short message keeps its box wide enough for the whole title. Called once the box has all its
// parts, as setting them lays the box out anew.
static void FitToTitle(QMessageBox& box) {
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  titleFont.setPixelSize(std::max(titleFont.pixelSize(), 11) * 4 / 3);
  const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 120;
  grid->addItem(new QSpacerItem(titleWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

int MessageDlg(const AnsiString& text, TMsgDlgType type, TMsgDlgButtons buttons, const AnsiString& caption,
               int defaultResult) {
  TDialogRequest req{"message", caption, text, type, buttons, defaultResult ? defaultResult : DefaultOf(buttons), {}};
  if (auto a = AskDialogHook(req)) return a->ModalResult;
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    fprintf(stderr, "%s\n", text.c_str());
    return req.DefaultResult;
  }
  QMessageBox box;
  box.setWindowTitle(Title(caption));
  // Exactly the text given (it may quote a file name or a server's reply), with its line breaks.
  box.setTextFormat(Qt::PlainText);
  box.setText(ToQText(text));
  switch (type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    default: break;
  }
  struct Map { TMsgDlgBtn b; QMessageBox::StandardButton q; int r; };
  static const Map maps[] = {
      {mbYes, QMessageBox::Yes, mrYes}, {mbNo, QMessageBox::No, mrNo}, {mbOK, QMessageBox::Ok, mrOk},
      {mbCancel, QMessageBox::Cancel, mrCancel}, {mbAbort, QMessageBox::Abort, mrAbort},
      {mbRetry, QMessageBox::Retry, mrRetry}, {mbIgnore, QMessageBox::Ignore, mrIgnore}};
  for (auto& m : maps) {
    if (!(buttons & m.b)) continue;
    QAbstractButton* b = box.addButton(m.q);
    if (m.r == req.DefaultResult) {
      box.setDefaultButton(static_cast<QPushButton*>(b));
      b->setFocus();
    }
  }
  // Escape and the window's close button give the box's way back: Cancel, else No, else the one
  // button of a box that has only one. A box without one (Abort, Retry, Ignore) ignores both and
  // waits for a button: Escape must not answer Abort.
  QAbstractButton* back = box.button(QMessageBox::Cancel);
  if (!back) back = box.button(QMessageBox::No);
  if (!back && box.buttons().size() == 1) back = box.buttons().first();
  NoWayBack noWayBack;
  if (back)
    box.setEscapeButton(back);
  else
    box.installEventFilter(&noWayBack);
  FitToTitle(box);
  box.exec();
  auto* clicked = box.clickedButton();
  if (!clicked) return (buttons & mbCancel) ? mrCancel : req.DefaultResult;
  auto sb = box.standardButton(clicked);
  for (auto& m : maps)
    if (m.q == sb) return m.r;
  return mrCancel;
}

void ShowMessage(const AnsiString& text) { MessageDlg(text, mtCustom, mbOK); }

bool InputQuery(const AnsiString& caption, const AnsiString& prompt, AnsiString& value) {
  TDialogRequest req{"input", caption, prompt, mtCustom, mbOK | mbCancel, mrOk, value};
  if (auto a = AskDialogHook(req)) {
    if (a->ModalResult != mrOk) return false;
    value = a->Value;
    return true;
  }
  bool ok = false;
  QString r = QInputDialog::getText(nullptr, Title(caption), ToQ(prompt), QLineEdit::Normal, ToQ(value), &ok);
  if (!ok) return false;
  value = FromQ(r);
  return true;
}

AnsiString InputBox(const AnsiString& caption, const AnsiString& prompt, const AnsiString& def) {
  AnsiString v = def;
  return InputQuery(caption, prompt, v) ? v : def;
}

bool SelectDirectory(const AnsiString& caption, const AnsiString& initial, AnsiString& chosen) {
  TDialogRequest req{"folder", caption, {}, mtCustom, mbOK | mbCancel, mrOk, initial};
  if (auto a = AskDialogHook(req)) {
    if (a->ModalResult != mrOk) return false;
    chosen = a->Value;
    return true;
  }
  QFileDialog dlg(nullptr, Title(caption), ToQ(initial));
  dlg.setFileMode(QFileDialog::Directory);
  dlg.setOption(QFileDialog::ShowDirsOnly);
  FitFileDialogColumns(dlg);
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  chosen = FromQ(dlg.selectedFiles().first());
  return true;
}

void FitFileDialogColumns(QFileDialog& dialog) {
  auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!list) return;
  QHeaderView* header = list->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < header->count(); ++column)
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
}
