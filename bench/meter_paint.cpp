// Meter repaint: the analogue meter's repaint for a new value and its drawing of every part through
// the platform canvas, beside a plain QPainter drawing of the same face, scale marks and numbers,
// needle, dial edge, frame and hub.
#include "controls/zPanel2.h"
#include "platform/gui/Forms.h"

#include <QElapsedTimer>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// The reference: the same picture drawn straight with QPainter, antialiasing off.
void ReferencePaint(QImage& img, int value, int min, int max) {
  const int W = img.width(), H = img.height(), p = W - W / 5, F = 6, fw = F / 2;
  QPainter g(&img);
  g.fillRect(0, 0, W, H, QColor(255, 250, 205));
  QFont f("Times New Roman");
  f.setPixelSize(9);
  g.setFont(f);
  const QFontMetrics fm(f);
  double v = min, step = (double(max) - min) / 10;
  for (int i = 0; i <= 10; ++i, v += step) {
    double a = (i + 20) * 2 * std::numbers::pi / 40;
    bool emph = i % 2 == 0;
    g.setPen(QPen(Qt::red, emph ? 2 : 1));
    g.drawLine(QPointF(p + std::cos(a) * (p - 9) - 1, p + std::sin(a) * (p - 9) - 1),
               QPointF(p + std::cos(a) * (p - 13) - 1, p + std::sin(a) * (p - 13) - 1));
    if (!emph) continue;
    QString text = QString::number(v, 'f', 0);
    int h = fm.height() / 2;
    double r = p - 15 - h;
    g.setPen(Qt::darkBlue);
    g.drawText(QPointF(p - fm.horizontalAdvance(text) / 2 + std::cos(a) * r - 1, p - h + std::sin(a) * r - 1 + fm.ascent()),
               text);
  }
  QFont cf("Times New Roman");
  cf.setPixelSize(11);
  cf.setBold(true);
  g.setFont(cf);
  g.setPen(Qt::black);
  g.drawText(9, 9 + QFontMetrics(cf).ascent(), "Left");
  double pc = (double(value) - min) * 100 / (double(max) - min);
  double a = (pc + 200) * 2 * std::numbers::pi / 400;
  g.setPen(Qt::blue);
  g.drawLine(p - 1, p - 1, int(p + std::cos(a) * 72) - 1, int(p + std::sin(a) * 72) - 1);
  QColor face(240, 240, 240), shadow(160, 160, 160), light(255, 255, 255);
  g.setPen(face);
  g.setBrush(face);
  g.drawEllipse(QRect(QPoint(W / 2 - fw, H / 2 - fw), QPoint(W / 2 + W + fw - 1, H / 2 + H + fw - 1)));
  g.setBrush(Qt::NoBrush);
  g.setPen(light);
  g.drawEllipse(QRect(QPoint(W / 2 - fw + 1, H / 2 - fw + 1), QPoint(W / 2 + W + fw - 2, H / 2 + H + fw - 2)));
  g.setPen(shadow);
  g.drawEllipse(QRect(QPoint(W / 2 - fw, H / 2 - fw), QPoint(W / 2 + W + fw - 1, H / 2 + H + fw - 1)));
  g.setPen(face);
  g.setBrush(face);
  g.drawRect(0, 0, W - 1, F - 1);
  g.drawRect(0, H - F, W - 1, F - 1);
  g.drawRect(2, 0, F - 3, H - 1);
  g.drawRect(W - F, 0, F - 1, H - 1);
  const QColor colours[] = {shadow, shadow, shadow, shadow, Qt::black, Qt::black, light, light};
  const QPoint pts[8][3] = {{{0, H}, {0, 0}, {W, 0}},
                            {{1, H - 2}, {W - 2, H - 2}, {W - 2, 1}},
                            {{W - F, F}, {W - F, H - F}, {F - 1, H - F}},
                            {{W - F + 1, F - 2}, {F - 2, F - 2}, {F - 2, H - F + 2}},
                            {{1, H - 1}, {W - 1, H - 1}, {W - 1, 0}},
                            {{W - F, F - 1}, {F - 1, F - 1}, {F - 1, H - F + 1}},
                            {{1, H - 2}, {1, 1}, {W - 2, 1}},
                            {{W - F + 1, F - 1}, {W - F + 1, H - F + 1}, {F - 2, H - F + 1}}};
  g.setBrush(Qt::NoBrush);
  for (int i = 0; i < 8; ++i) {
    g.setPen(colours[i]);
    g.drawPolyline(pts[i], 3);
  }
  int r = W / 20;
  if (r % 2 == 0) ++r;
  g.setPen(shadow);
  g.setBrush(Qt::blue);
  g.drawEllipse(QRect(QPoint(p - r, p - r), QPoint(p + r - 1, p + r - 1)));
}

template <class F>
double MicrosPerCall(int n, F f) {
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < n; ++i) f(i);
  return t.nsecsElapsed() / 1000.0 / n;
}

}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  const int n = argc > 1 ? std::atoi(argv[1]) : 3000;
  TzcDinMeter meter(nullptr, nullptr);
  meter.SetBounds(0, 0, 83, 83);
  meter.SetScaleType(st6);
  meter.SetMin(-100);
  meter.SetCaption1("Left");
  TFont cap;
  cap.Name = "Times New Roman";
  cap.Height = -11;
  cap.Style = TFontStyles(fsBold);
  cap.Color = clBlack;
  meter.SetCaption1Font(cap);
  TFont scale;
  scale.Name = "Times New Roman";
  scale.Height = -9;
  scale.Color = clNavy;
  meter.SetFont(scale);
  meter.SetNeedleColor(clBlue);
  meter.SetScaleColor(clRed);
  meter.SetColor(13499135);
  QImage target(83, 83, QImage::Format_RGB32);
  TCanvas canvas(&target);
  QImage ref(83, 83, QImage::Format_RGB32);
  // Warm both up (fonts, caches), then alternate rounds so that both see the same machine state.
  for (int i = 0; i < 50; ++i) {
    meter.SetValue(i % 200 - 100);
    meter.PaintTo(&canvas);
    ReferencePaint(ref, i % 200 - 100, -100, 100);
  }
  double ours = 0, whole = 0, theirs = 0;
  for (int round = 0; round < 5; ++round) {
    // The meter's repaint for a new value, into the control's picture (the parts under and over the
    // needle are kept between paints).
    ours += MicrosPerCall(n / 5, [&](int i) {
      meter.SetValue(i % 200 - 100);
      QImage shown = meter.PaintToImage();
      (void)shown;
    });
    // Every part drawn again, as after a change of size or of a property.
    whole += MicrosPerCall(n / 5, [&](int i) {
      meter.SetValue(i % 200 - 100);
      meter.PaintTo(&canvas);
      canvas.Flush();
    });
    theirs += MicrosPerCall(n / 5, [&](int i) { ReferencePaint(ref, i % 200 - 100, -100, 100); });
  }
  ours /= 5;
  whole /= 5;
  theirs /= 5;
  std::printf("meter repaint (83 x 83, %d paints): canvas %.1f us, plain QPainter reference %.1f us, ratio %.2fx (goal: at most 2x)\n",
              n, ours, theirs, ours / theirs);
  std::printf("meter drawn whole (every part, as after a property change): canvas %.1f us, ratio %.2fx\n", whole,
              whole / theirs);
  return 0;
}
