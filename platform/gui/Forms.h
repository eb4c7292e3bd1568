// Forms, the application object (event routing, exceptions shown, hints) and the screen.
#pragma once

#include "platform/gui/Controls.h"
#include "platform/gui/Dialogs.h"

#include <QApplication>

#include <functional>

using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
enum TPosition { poDesigned, poScreenCenter, poMainFormCenter };

class TForm : public TControlT<QWidget> {
public:
  explicit TForm(TComponent* Owner);
  ~TForm() override;

  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  // The outer frame: the area inside is made smaller by the title bar and borders, once the window
  // system has told their sizes.
  void SetBounds(int l, int t, int w, int h) override;
  TPosition Position = poDesigned;
  // When true the form sees every key of its controls first (OnKeyDown/OnKeyPress of the form).
  bool KeyPreview = false;

  void Show();
  int ShowModal();  // returns ModalResult
  void Close();
  int ModalResult = 0;
  bool Closing() const { return closing_; }
  // The control that has (or last had) the keyboard focus on this form.
  TControlBase* ActiveControl() const;

  TCloseQueryEvent OnCloseQuery;
  TCloseEvent OnClose;
  TNotifyEvent OnShow;
  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;

protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  // Enter that no control used presses the form's Default button, Escape its Cancel button.
  void keyPressEvent(QKeyEvent* e) override;

  bool event(QEvent* e) override;

private:
  void CenterOnScreen();
  // Sizes the area inside so that the frame has the size last given to SetBounds.
  void ApplyOuterSize();
  bool outerSet_ = false;
  QSize outer_;
  QSize frameExtra_;   // the frame's share when the outer size was last applied
  QSize innerSet_;     // the inner size that gave
  bool closing_ = false;
  bool centred_ = false;
  QEventLoop* modalLoop_ = nullptr;
};

using TApplicationExceptionHook = std::function<void(const AnsiString& message)>;

// The application object: owns the forms, routes key/mouse/focus events to the controls' handlers
// (form key preview first) and shows any exception that escapes a handler, then carries on.
class TApplication : public QApplication {
public:
  TApplication(int& argc, char** argv);
  ~TApplication() override;

  AnsiString Title() const;
  void SetTitle(const AnsiString& t);
  // Creates a form (owned by the application object); the first becomes the main form.
  template <class F>
  F* CreateForm(F** ref = nullptr) {
    F* f = new F(nullptr);
    forms_.push_back(f);
    if (!mainForm_) mainForm_ = f;
    if (ref) *ref = f;
    return f;
  }
  TForm* MainForm() const { return mainForm_; }
  int Run();  // shows the main form and runs the message loop until it closes
  void ProcessMessages();
  void Terminate();
  bool Terminated() const { return terminated_; }
  void BringToFront();
  void ShowException(const std::exception& e);

  int HintPause = 500;
  int HintHidePause = 2500;
  int HintShortPause = 50;

  // Replaces the message box shown for an escaped exception (tests); nullptr restores it.
  void SetExceptionHook(TApplicationExceptionHook h) { exceptionHook_ = std::move(h); }

  bool notify(QObject* receiver, QEvent* event) override;

private:
  bool RouteKey(QWidget* w, QKeyEvent* e);
  std::vector<TForm*> forms_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
  TApplicationExceptionHook exceptionHook_;
};

extern TApplication* Application;

// The screen the main window appears on; the height may be set for tests.
class TScreen {
public:
  int Width() const;
  int Height() const;
  void SetSizeOverride(int w, int h) { overrideW_ = w; overrideH_ = h; }
  // The desktop's font for the names under icons: here the font that the application's item views
  // (lists, file lists and icon views without a font of their own) draw their entries in.
  TFont IconFont() const;
  void SetIconFont(const TFont& f);

private:
  int overrideW_ = 0, overrideH_ = 0;
};
extern TScreen* Screen;

// The clipboard's text.
class TClipboard {
public:
  AnsiString AsText() const;
  void SetAsText(const AnsiString& t);
};
TClipboard* Clipboard();
