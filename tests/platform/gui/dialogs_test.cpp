// Message boxes shown for real (no answer hook): the text exactly as given, the buttons, the default.
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
struct Seen {
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QString defaultButton;
};

// Shows a message box; once it is up, records what it shows and presses the button with the given text.
int ShowAndPress(const AnsiString& text, TMsgDlgButtons buttons, int defaultResult, const QString& press, Seen& seen) {
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    seen.text = box->text();
    seen.format = box->textFormat();
    if (auto* d = box->defaultButton()) seen.defaultButton = d->text().remove('&');
    for (QAbstractButton* b : box->buttons())
      if (b->text().remove('&') == press) b->click();
  });
  return MessageDlg(text, mtConfirmation, buttons, AnsiString(), defaultResult);
}
}  // namespace

TEST(MessageBoxTest, TextIsShownAsPlainTextWithItsLineBreaks) {
  struct Case { const char* text; const char* shown; };
  const Case cases[] = {
      {"PROG\r\n\r\nDelete it ?", "PROG\n\nDelete it ?"},
      {"<b>not bold</b> & <img src=x>", "<b>not bold</b> & <img src=x>"},
      {"one\rtwo", "one\ntwo"},
  };
  for (const auto& c : cases) {
    Seen seen;
    EXPECT_EQ(ShowAndPress(c.text, mbYes | mbNo, mrNo, "Yes", seen), mrYes) << c.text;
    EXPECT_EQ(seen.text, QString::fromUtf8(c.shown));
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.defaultButton, "No");
  }
}

// Window managers draw the title bolder and larger than the text, beside their own buttons: the box
// leaves room for the whole title even when its text is short.
TEST(MessageBoxTest, WideEnoughForItsTitle) {
  SetApplicationTitle("VE Riro+Ruzaz");
  int width = 0;
  QString title;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    width = box->width();
    title = box->windowTitle();
    box->button(QMessageBox::No)->click();
  });
  EXPECT_EQ(MessageDlg("PROG\r\n\r\nGo ?", mtConfirmation, mbYes | mbNo, AnsiString(), mrNo), mrNo);
  SetApplicationTitle("");
  EXPECT_EQ(title, QStringLiteral("VE Riro+Ruzaz"));
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  titleFont.setPixelSize(std::max(titleFont.pixelSize(), 11) * 4 / 3);
  EXPECT_GE(width, QFontMetrics(titleFont).horizontalAdvance(title) + 120);
}

// Escape and the window's close button give the box's way back: Cancel, else No, else the one button
// of a box that has only one. A box without such a button (Abort, Retry, Ignore) stays up until one
// of its buttons is pressed: Escape never answers Abort.
TEST(MessageBoxTest, EscapeAndCloseGiveTheWayBackButNeverAbort) {
  struct Case {
    TMsgDlgButtons buttons;
    int answer;  // mrNone: the box stays up
  };
  const Case cases[] = {{mbOK, mrOk},
                        {mbOK | mbCancel, mrCancel},
                        {mbYes | mbNo, mrNo},
                        {mbYes | mbNo | mbCancel, mrCancel},
                        {mbRetry | mbCancel, mrCancel},
                        {mbAbort | mbRetry | mbIgnore, mrNone},
                        {mbAbort | mbIgnore, mrNone}};
  for (const auto& c : cases) {
    for (bool byClose : {false, true}) {
      SCOPED_TRACE(std::to_string(c.buttons) + (byClose ? " close" : " escape"));
      bool stayed = false;
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        QWidget* focused = QApplication::focusWidget();
        if (byClose)
          box->close();
        else
          QTest::keyClick(focused && box->isAncestorOf(focused) ? focused : box, Qt::Key_Escape);
        stayed = box->isVisible();
        if (stayed) box->button(QMessageBox::Ignore)->click();
      });
      const int r = MessageDlg("PROG\r\n\r\nGo on", mtWarning, c.buttons);
      if (stayed) EXPECT_EQ(r, mrIgnore);
      EXPECT_EQ(stayed ? mrNone : r, c.answer);
    }
  }
}
