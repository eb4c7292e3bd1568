// Helpers of the control tests: pixels as colours, a host window per test, owner-drawn items drawn alone.
#pragma once

#include "platform/gui/Canvas.h"

#include <QImage>
#include <QWidget>

inline TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }

// A window of its own for each control, destroyed (with the control) at the end of the test.
struct Host {
  Host() { w.resize(400, 300); }
  QWidget w;
};

// One owner-drawn item drawn by draw(canvas, rect) on white with black text.
template <class Draw>
QImage DrawnItem(int w, int h, Draw draw) {
  QImage img(w, h, QImage::Format_RGB32);
  TCanvas c(&img);
  c.Brush().Color = clWhite;
  c.Font().Color = clBlack;
  draw(&c, Rect(0, 0, w, h));
  c.Release();
  return img;
}
