/*
 * Builds the shared brush tile once, inside a static initialiser, so every later call returns the
 * same bitmap.
 */
#include "controls/SteelTexture.h"

TBitmap* SteelTexture() {
  static TBitmap* steel = [] {
    auto* b = new TBitmap(8, 8);
    QImage img(8, 8, QImage::Format_RGB32);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        img.setPixel(x, y, TColorToQRgb((x % 2 == 1 && y % 2 == 1) ? clWhite : clSilver));
    b->SetImage(img);
    return b;
  }();
  return steel;
}
