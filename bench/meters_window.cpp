// The real main window under a display: both VU meters and the segment label updated 50 times a
// second for a given time (default 10 s), then the process's CPU use as a share of one core, beside
// the same window left idle for the same time.
#include "app/Unit1.h"
#include "bench/BenchUtil.h"
#include "core/Startup.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {
// Runs the event loop for ms milliseconds with an optional 20 ms update; answers the CPU share.
double Run(int ms, const std::function<void(int)>& update) {
  QTimer timer;
  int n = 0;
  if (update) {
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { update(n++); });
    timer.start(20);
  }
  TCpuShare r = RunEventLoopFor(ms);
  if (update) std::printf("  %d updates in %.1f s\n", n, r.seconds);
  return r.share;
}
}  // namespace

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  int ms = argc > 1 ? std::atoi(argv[1]) * 1000 : 10000;
  UtilityLibraryInit();
  TForm1* form = nullptr;
  Application->CreateForm(&form);
  Form1 = form;
  form->Show();
  Run(1500, nullptr);  // start-up settles: deferred start-up, first paints
  double idle = Run(ms, nullptr);
  const char* verdicts[] = {"TRUE ", "FALSE"};
  double busy = Run(ms, [&](int i) {
    // A level that swings over the whole scale, as a sound input would.
    int left = (i * 7) % 201 - 100, right = 100 - (i * 11) % 201;
    form->zcDinMeter1->SetValue(left);
    form->zcDinMeter2->SetValue(right);
    form->zSegmentLabel1->SetCaption(verdicts[(i / 5) % 2]);
  });
  std::printf("main window, meters and segment label updated 50/s: %.2f%% of one core (idle window: %.2f%%; goal: under 3%%)\n",
              busy * 100, idle * 100);
  UtilityLibraryExit();
  return 0;
}
