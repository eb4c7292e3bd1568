// Main window: the colour picker naming the screen colour under the pointer in the status bar.
#include "app/ColourNames.h"
#include "app/Unit1.h"

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

namespace {
// The colour value (blue in the high byte, red in the low byte) of the screen pixel at, when the
// screen can be read.
bool ScreenPixel(QPoint at, uint32_t& value) {
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return false;
  const QPoint local = at - screen->geometry().topLeft();
  const QImage img = screen->grabWindow(0, local.x(), local.y(), 1, 1).toImage();
  if (img.isNull() || img.width() < 1 || img.height() < 1) return false;
  const QRgb c = img.pixel(0, 0);
  value = static_cast<uint32_t>(qRed(c)) | static_cast<uint32_t>(qGreen(c)) << 8 | static_cast<uint32_t>(qBlue(c)) << 16;
  return true;
}
}  // namespace

void TForm1::FillColourTable() {
  ListBox1->Items()->BeginUpdate();
  ListBox2->Items()->BeginUpdate();
  for (int i = 0; i < kNamedColourCount; ++i) {
    ListBox1->Items()->Add(kNamedColours[i].Name);
    ListBox2->Items()->Add(kNamedColours[i].Value);
  }
  ListBox1->Items()->EndUpdate();
  ListBox2->Items()->EndUpdate();
  Timer1->OnTimer = Bind(this, &TForm1::Timer1Timer);
}

AnsiString TForm1::ColourNameLookup(const AnsiString& text, bool byValue) {
  return byValue ? ColourNameOfValue(text) : ColourValueOfName(text);
}

void TForm1::Timer1Timer(TObject*) {
  Timer1->SetEnabled(false);
  try {
    const QPoint at = QCursor::pos();
    uint32_t value = 0;
    if (ScreenPixel(at, value)) {
      ColourGrabFailShown = false;
      StatusBar1->SetPanelText(0, ColourStatusText(at.x(), at.y(), value));
    } else if (!ColourGrabFailShown) {
      // Said once; the picker keeps trying on every tick.
      ColourGrabFailShown = true;
      StatusBar1->SetPanelText(0, "Colour picker: the screen under the pointer cannot be read on this display");
    }
  } catch (const Exception&) {
  }
  if (!Closing) Timer1->SetEnabled(true);
}
