// Offscreen paints of a 200 x 60 gradient button (255 bands) and of a round shaped gradient button,
// beside a QLinearGradient fill of the same rectangle; median of 1000 paints each. A repaint puts the
// caption back from the button's memo; the round button is also timed with its caption drawn anew
// at every paint (the first paint after a change of caption, font or state).
#include "controls/Std2.h"
#include "controls/zAnimate.h"
#include "platform/gui/Forms.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double MedianMicroseconds(int runs, const std::function<void()>& paint) {
  for (int i = 0; i < runs / 10; ++i) paint();  // warm up
  std::vector<double> t(static_cast<std::size_t>(runs));
  for (double& v : t) {
    auto t0 = std::chrono::steady_clock::now();
    paint();
    v = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  }
  std::nth_element(t.begin(), t.begin() + runs / 2, t.end());
  return t[static_cast<std::size_t>(runs / 2)];
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TApplication app(argc, argv);
  const int runs = 1000, W = 200, H = 60;
  QWidget host;
  host.resize(400, 200);

  auto* grad = new TzGradBtn(nullptr, &host);
  grad->SetBounds(0, 0, W, H);
  grad->SetCaption("Factorise");
  grad->SetColor(clBlue);
  grad->SetEndColor(clYellow);
  grad->SetFillType(gHorz);
  grad->SetBands(255);

  auto* round = new TzcShapeGradBtn(nullptr, &host);
  round->SetBounds(0, 70, W, H);
  round->SetShape(sbCircle);
  round->SetCaption("&Copy Result");
  round->SetColor(clYellow);
  round->SetEndColor(clAqua);
  round->SetFillType(gHorz);
  round->SetBands(255);

  // The same round button, made to forget its caption before every paint.
  struct FreshCaption : TzcShapeGradBtn {
    using TzcShapeGradBtn::TzcShapeGradBtn;
    void Paint() override {
      CaptionMemo()->Forget();
      TzcShapeGradBtn::Paint();
    }
  };
  auto* fresh = new FreshCaption(nullptr, &host);
  fresh->SetBounds(0, 140, W, H);
  fresh->SetShape(sbCircle);
  fresh->SetCaption("&Copy Result");
  fresh->SetColor(clYellow);
  fresh->SetEndColor(clAqua);
  fresh->SetFillType(gHorz);
  fresh->SetBands(255);

  unsigned sink = 0;
  double gradUs = MedianMicroseconds(runs, [&] { sink += grad->PaintToImage().pixel(W / 2, H / 2); });
  double roundUs = MedianMicroseconds(runs, [&] { sink += round->PaintToImage().pixel(W / 2, H / 2); });
  double freshUs = MedianMicroseconds(runs, [&] { sink += fresh->PaintToImage().pixel(W / 2, H / 2); });
  // The reference: a gradient fill of the same rectangle into a fresh image, no antialiasing.
  double refUs = MedianMicroseconds(runs, [&] {
    QImage img(W, H, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, W, 0);
    g.setColorAt(0, Qt::blue);
    g.setColorAt(1, Qt::yellow);
    p.fillRect(QRect(0, 0, W, H), g);
    p.end();
    sink += img.pixel(W / 2, H / 2);
  });

  std::printf("button_paint: %d x %d, 255 bands, median of %d offscreen paints\n", W, H, runs);
  std::printf("  gradient button (gHorz, caption, edge)  %8.1f us\n", gradUs);
  std::printf("  shaped circle gradient button           %8.1f us\n", roundUs);
  std::printf("  circle button, caption drawn anew        %8.1f us\n", freshUs);
  std::printf("  QLinearGradient fill (reference)        %8.1f us\n", refUs);
  std::printf("  ratio gradient button / reference: %.2f, circle / reference: %.2f (goal: within 2x) -> %s\n",
              gradUs / refUs, roundUs / refUs, std::max(gradUs, roundUs) <= 2 * refUs ? "met" : "NOT met");
  std::printf("  ratio circle with its caption drawn anew / reference: %.2f\n", freshUs / refUs);
  return sink == 0xFFFFFFFFu ? 1 : 0;
}
