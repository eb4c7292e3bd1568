#include "platform/gui/Forms.h"

#include "platform/QtText.h"
#include "platform/gui/StdCtrls.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QComboBox>
#include <QToolTip>

#include <algorithm>

#include <cstdio>
#include <functional>

TApplication* Application = nullptr;
static TScreen gScreen;
TScreen* Screen = &gScreen;

// ---- TForm ----

TForm::TForm(TComponent* Owner) : TControlT<QWidget>(Owner, nullptr) {
  setAttribute(Qt::WA_DeleteOnClose, false);
}

TForm::~TForm() {
  if (OnDestroy) OnDestroy(this);
}

AnsiString TForm::Caption() const { return FromQ(windowTitle()); }
void TForm::SetCaption(const AnsiString& c) { setWindowTitle(ToQ(c)); }

void TForm::SetBounds(int l, int t, int w, int h) {
  outerSet_ = true;
  outer_ = QSize(std::max(0, w), std::max(0, h));
  move(l, t);  // a window's position is that of its frame
  ApplyOuterSize();
}

void TForm::ApplyOuterSize() {
  const QRect frame = frameGeometry(), inner = geometry();
  frameExtra_ = QSize(frame.width() - inner.width(), frame.height() - inner.height());
  innerSet_ = QSize(std::max(0, outer_.width() - frameExtra_.width()), std::max(0, outer_.height() - frameExtra_.height()));
  resize(innerSet_);
}

bool TForm::event(QEvent* e) {
  const bool r = TControlT<QWidget>::event(e);
  // The frame's size is known only once the window system has made (or decorated) the window: the
  // outer size is applied again then, unless the window was resized otherwise in between.
  if (outerSet_ && (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize ||
                    e->type() == QEvent::WinIdChange)) {
    const QRect frame = frameGeometry(), inner = geometry();
    const QSize extra(frame.width() - inner.width(), frame.height() - inner.height());
    if (extra != frameExtra_ && inner.size() == innerSet_) ApplyOuterSize();
  }
  return r;
}

void TForm::CenterOnScreen() {
  if (centred_) return;
  centred_ = true;
  if (Position != poScreenCenter && Position != poMainFormCenter) return;
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  QRect g = s->availableGeometry();
  move(g.x() + (g.width() - Width()) / 2, g.y() + (g.height() - Height()) / 2);
}

void TForm::Show() {
  CenterOnScreen();
  QWidget::show();
  raise();
  activateWindow();
}

int TForm::ShowModal() {
  ModalResult = 0;
  setWindowModality(Qt::ApplicationModal);
  Show();
  // A handler (a button's OnClick, a timer) may free the form while it is shown: the loop ends with
  // Cancel, and nothing of the freed form is read or restored.
  QPointer<QWidget> alive(this);
  QEventLoop loop;
  modalLoop_ = &loop;
  while (alive && ModalResult == 0 && isVisible()) {
    loop.processEvents(QEventLoop::WaitForMoreEvents);
  }
  if (!alive) return mrCancel;
  modalLoop_ = nullptr;
  if (isVisible()) QWidget::hide();
  setWindowModality(Qt::NonModal);
  if (ModalResult == 0) ModalResult = mrCancel;
  return ModalResult;
}

void TForm::Close() { QWidget::close(); }

TControlBase* TForm::ActiveControl() const {
  QWidget* f = focusWidget();
  for (QWidget* w = f; w && w != this; w = w->parentWidget())
    if (auto* c = dynamic_cast<TControlBase*>(w)) return c;
  return nullptr;
}

void TForm::closeEvent(QCloseEvent* e) {
  if (closing_) {  // a close request while the close handlers run: they decide once
    e->ignore();
    return;
  }
  closing_ = true;
  bool canClose = true;
  try {
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    TCloseAction action = caHide;
    if (canClose && OnClose) OnClose(this, action);
    if (!canClose || action == caNone) {
      e->ignore();
      closing_ = false;
      return;
    }
  } catch (...) {
    closing_ = false;
    e->ignore();
    throw;
  }
  closing_ = false;
  e->accept();
  if (modalLoop_ && ModalResult == 0) ModalResult = mrCancel;
  if (Application && Application->MainForm() == this) Application->Terminate();
}

void TForm::keyPressEvent(QKeyEvent* e) {
  bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  bool escape = e->key() == Qt::Key_Escape;
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  // The form's controls are offered what the focused control did not use; the first to act takes it.
  auto offer = [this](const std::function<bool(TControlBase*)>& ask) {
    for (QWidget* w : findChildren<QWidget*>()) {
      auto* c = dynamic_cast<TControlBase*>(w);
      if (c && w->window() == this && ask(c)) return true;
    }
    return false;
  };
  if ((enter || escape) && mods == Qt::NoModifier) {
    // A push button with the focus is the one Enter presses, not the form's default button.
    auto* focused = dynamic_cast<TButton*>(focusWidget());
    if (enter && focused && focused->window() == this && focused->isVisible() && focused->isEnabled()) {
      focused->click();
      e->accept();
      return;
    }
    WORD vk = enter ? VK_RETURN : VK_ESCAPE;
    if (offer([vk](TControlBase* c) { return c->DialogKey(vk, 0); })) {
      e->accept();
      return;
    }
    // Plain push buttons (a player's bar, say) share the meta-object: only the form's own kind counts.
    for (QPushButton* q : findChildren<QPushButton*>()) {
      auto* b = dynamic_cast<TButton*>(q);
      if (!b || !(enter ? b->Default : b->Cancel) || !b->isVisible() || !b->isEnabled() || b->window() != this)
        continue;
      b->click();
      e->accept();
      return;
    }
  } else if (!e->text().isEmpty() && !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    TKeyChar ch = e->text().toUcs4().value(0);
    if (ch >= 32 && offer([ch](TControlBase* c) { return c->DialogChar(ch); })) {
      e->accept();
      return;
    }
  }
  QWidget::keyPressEvent(e);
}

void TForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (OnShow) OnShow(this);
}

// ---- TApplication ----

namespace {
// Hint timings come from the application object's settings.
class HintStyle : public QProxyStyle {
public:
  explicit HintStyle(TApplication* app) : app_(app) {}
  int styleHint(StyleHint hint, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return app_->HintPause;
    if (hint == SH_ToolTip_FallAsleepDelay) return app_->HintShortPause;
    return QProxyStyle::styleHint(hint, opt, w, ret);
  }

private:
  TApplication* app_;
};
}  // namespace

// The layouts were measured in the class library's default font (8-point sans serif) and its usual
// companions; each is drawn in a font of the same metrics (Liberation, installed with the program's
// packages) so that texts fit where they were placed.
static void UseMetricCompatibleFonts() {
  static const char* const Sans[] = {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Arial", "Tahoma"};
  for (const char* n : Sans) QFont::insertSubstitution(QString::fromLatin1(n), QStringLiteral("Liberation Sans"));
  QFont::insertSubstitution(QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif"));
  QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
  QApplication::setFont(TFont().ToQFont());
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  Application = this;
  SetProgramArguments(argc, argv);
  setStyle(new HintStyle(this));
  UseMetricCompatibleFonts();
}

TApplication::~TApplication() {
  for (auto it = forms_.rbegin(); it != forms_.rend(); ++it) delete *it;
  forms_.clear();
  if (Application == this) Application = nullptr;
}

// The title captions message boxes; unlike Qt's display name it is not added to every window title.
AnsiString TApplication::Title() const { return ApplicationTitle(); }
void TApplication::SetTitle(const AnsiString& t) { SetApplicationTitle(t); }

int TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  if (terminated_) return 0;
  return exec();
}

void TApplication::ProcessMessages() { ::ProcessMessages(); }

void TApplication::Terminate() {
  terminated_ = true;
  for (auto* f : forms_)
    if (f != mainForm_ && f->isVisible()) f->hide();
  quit();
}

void TApplication::BringToFront() {
  if (mainForm_ && mainForm_->isVisible()) {
    mainForm_->raise();
    mainForm_->activateWindow();
  }
}

void TApplication::ShowException(const std::exception& e) {
  AnsiString msg(e.what());
  if (exceptionHook_) {
    exceptionHook_(msg);
    return;
  }
  MessageDlg(msg, mtError, mbOK);
}

static TControlBase* ControlOf(QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (auto* c = dynamic_cast<TControlBase*>(w)) return c;
    if (w->isWindow()) break;
  }
  return nullptr;
}

// The control whose own menu `receiver` is (an edit's Cut, Paste, Undo ...; a submenu counts as its
// menu's), or nullptr.
static TControlBase* MenuOwner(QObject* receiver) {
  auto* menu = qobject_cast<QMenu*>(receiver);
  if (!menu) return nullptr;
  QWidget* w = menu->parentWidget();
  while (qobject_cast<QMenu*>(w)) w = w->parentWidget();
  return ControlOf(w);
}

// Text typed in one piece (an input method's commit, a key giving several characters) offered to the
// form's key preview and the control's KeyPress character by character, as typed keys are: what the
// handlers leave of it. `alive` turns false when a handler freed the widget.
static QString TypedText(TControlBase* c, const QString& text, QPointer<QWidget>& alive) {
  TForm* form = c->ParentForm();
  const bool preview = form && form->KeyPreview && static_cast<TControlBase*>(form) != c;
  QString kept;
  for (char32_t u : text.toUcs4()) {
    TKeyChar ch = u;
    if (preview) form->KeyPress(ch);
    if (!alive) break;
    if (ch) c->KeyPress(ch);
    if (!alive) break;
    if (ch) {
      char32_t k = ch;
      kept += QString::fromUcs4(&k, 1);
    }
  }
  return kept;
}

// Key routing: the form's key preview first, then the control's own handlers; a handler that sets
// the key to 0 swallows it, one that changes the character makes the control see the new one. A
// handler that frees the control (and with it the widget the key is for) ends the key there.
bool TApplication::RouteKey(QWidget* w, QKeyEvent* e) {
  TControlBase* c = ControlOf(w);
  if (!c) return QApplication::notify(w, e);
  TForm* form = c->ParentForm();
  bool preview = form && form->KeyPreview && static_cast<TControlBase*>(form) != c;
  TShiftState shift = ShiftStateOf(e->modifiers());
  WORD vk = VirtualKeyOf(e->key());
  QPointer<QWidget> alive(w);
  if (e->type() == QEvent::KeyRelease) {
    if (vk) {
      if (preview) form->KeyUp(vk, shift);
      if (!alive) return true;
      if (vk) c->KeyUp(vk, shift);
      if (!alive || !vk) return true;
    }
    return QApplication::notify(w, e);
  }
  bool suppressDefault = false;
  if (vk) {
    WORD k = vk;
    if (preview) form->KeyDown(k, shift);
    if (!alive) return true;
    if (k) c->KeyDown(k, shift);
    if (!alive) return true;
    if (!k) suppressDefault = true;
  }
  QString text = e->text();
  if (text.toUcs4().size() > 1) {
    const QString kept = TypedText(c, text, alive);
    if (!alive || kept.isEmpty() || suppressDefault) return true;
    if (kept == text) return QApplication::notify(w, e);
    QKeyEvent ne(QEvent::KeyPress, e->key(), e->modifiers(), kept, e->isAutoRepeat(), e->count());
    return QApplication::notify(w, &ne);
  }
  if (!text.isEmpty()) {
    TKeyChar ch = text.toUcs4().value(0);
    TKeyChar orig = ch;
    if (preview) form->KeyPress(ch);
    if (!alive) return true;
    if (ch) c->KeyPress(ch);
    if (!alive || !ch || suppressDefault) return true;
    if (ch != orig) {
      char32_t u = ch;
      QString nt = QString::fromUcs4(&u, 1);
      int key = (ch == 13) ? Qt::Key_Return : e->key();
      QKeyEvent ne(QEvent::KeyPress, key, e->modifiers(), nt, e->isAutoRepeat(), e->count());
      return QApplication::notify(w, &ne);
    }
  } else if (suppressDefault) {
    return true;
  }
  return QApplication::notify(w, e);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    // A control's own menu changes the control outside the control's events: what the change reports
    // waits until the menu is done with it, so that a handler may free the control (and the menu).
    if (TControlBase* owner = MenuOwner(receiver))
      if (THeldNotices* held = owner->HeldNotices())
        return held->Held(owner->Widget(), [&] { return QApplication::notify(receiver, event); });
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
        if (auto* w = qobject_cast<QWidget*>(receiver)) return RouteKey(w, static_cast<QKeyEvent*>(event));
        break;
      case QEvent::InputMethod:
        if (auto* w = qobject_cast<QWidget*>(receiver)) {
          auto* im = static_cast<QInputMethodEvent*>(event);
          TControlBase* c = ControlOf(w);
          if (!c || im->commitString().isEmpty()) break;
          QPointer<QWidget> alive(w);
          const QString kept = TypedText(c, im->commitString(), alive);
          if (!alive) return true;
          if (kept == im->commitString()) break;
          QInputMethodEvent ne(im->preeditString(), im->attributes());
          ne.setCommitString(kept, im->replacementStart(), im->replacementLength());
          return QApplication::notify(receiver, &ne);
        }
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        if (auto* c = receiver->isWidgetType() ? dynamic_cast<TControlBase*>(receiver) : nullptr) {
          QPointer<QObject> alive(receiver);
          bool r = QApplication::notify(receiver, event);
          if (alive) DispatchControlEvent(c, event);  // a handler may have freed the control
          return r;
        }
        break;
      case QEvent::ToolTip:
        if (auto* w = qobject_cast<QWidget*>(receiver)) {
          TControlBase* c = ControlOf(w);
          auto* combo = c ? qobject_cast<QComboBox*>(c->Widget()) : nullptr;
          if (c && (c->Widget() == w || (combo && combo->lineEdit() == w))) {
            auto* he = static_cast<QHelpEvent*>(event);
            // A text cut at the control's size is shown whole, above the hint.
            QString tip = c->ShowHint && !c->Hint().IsEmpty() ? c->Widget()->toolTip() : QString();
            const QString cut = c->CutText();
            if (!cut.isEmpty()) tip = tip.isEmpty() ? cut : cut + QLatin1Char('\n') + tip;
            if (!tip.isEmpty())
              QToolTip::showText(he->globalPos(), tip, w, QRect(), HintHidePause);
            else
              QToolTip::hideText();
            return true;
          }
        }
        break;
      case QEvent::ContextMenu:
        if (auto* w = qobject_cast<QWidget*>(receiver)) {
          if (TControlBase* c = ControlOf(w); c && c->OnContextPopup) {
            auto* ce = static_cast<QContextMenuEvent*>(event);
            QPoint p = c->Widget()->mapFromGlobal(ce->globalPos());
            bool handled = false;
            QPointer<QObject> alive(receiver);
            c->OnContextPopup(c, Point(p.x(), p.y()), handled);
            if (handled || !alive) return true;
          }
        }
        break;
      default:
        break;
    }
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowException(e);
  } catch (...) {
    ShowException(Exception("Unknown exception"));
  }
  return true;
}

// ---- screen and clipboard ----

int TScreen::Width() const {
  if (overrideW_) return overrideW_;
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().width() : 1024;
}

int TScreen::Height() const {
  if (overrideH_) return overrideH_;
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->geometry().height() : 768;
}

TFont TScreen::IconFont() const { return TFont::FromQFont(QApplication::font("QAbstractItemView")); }

void TScreen::SetIconFont(const TFont& f) { QApplication::setFont(f.ToQFont(), "QAbstractItemView"); }

AnsiString TClipboard::AsText() const { return FromQText(QGuiApplication::clipboard()->text()); }
void TClipboard::SetAsText(const AnsiString& t) { QGuiApplication::clipboard()->setText(ToQText(t)); }

TClipboard* Clipboard() {
  static TClipboard c;
  return &c;
}
