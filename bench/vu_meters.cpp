// The VU meters in the real main window under a display, fed through the real sound library: the
// default capture device is a test configuration (a file device over the null device) reading a FIFO
// that a child process fills with 64-byte blocks at 16,000 bytes/s. Reports the CPU share of one core
// this process uses with the meters on, beside the same window idle and the capture thread alone.
#include "app/Unit1.h"
#include "app/WaveCapture.h"
#include "bench/BenchUtil.h"
#include "core/Startup.h"

#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kBlock = 64;                      // bytes: 32 stereo frames of 8-bit samples
constexpr long kBlockNs = 1000000000L / 250;    // 16,000 bytes/s = 250 blocks/s

// The feeder: blocks on an absolute schedule so the rate holds however late a write returns; a level
// that swings over the whole scale a few times a second, left and right out of step. When the reader
// goes, the FIFO is opened again for the next one. Ends when this process is told to, when its parent
// ends, or after seconds at the latest.
[[noreturn]] void Feed(const std::string& fifo, int seconds) {
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);
  const long blocks = 250L * seconds;
  unsigned char block[kBlock];
  long n = 0;
  while (n < blocks) {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (; n < blocks; ++n) {
      double phase = n / 250.0;
      int l = static_cast<int>(127 * std::fabs(std::sin(phase * 3.1)));
      int r = static_cast<int>(127 * std::fabs(std::sin(phase * 1.7 + 1)));
      for (int i = 0; i < kBlock; i += 2) {
        block[i] = static_cast<unsigned char>(128 + ((i / 2) % 2 ? l : -l));
        block[i + 1] = static_cast<unsigned char>(128 + ((i / 2) % 2 ? r : -r));
      }
      if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) break;
      next.tv_nsec += kBlockNs;
      if (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    ::close(fd);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int secs = argc > 1 ? std::atoi(argv[1]) : 10;
  if (secs < 1) secs = 10;
  // The FIFO lives in memory where there is such a folder: on a disk file system every write and read
  // of it also updates its inode, work that a sound card does not bring.
  char tmpl[64];
  std::snprintf(tmpl, sizeof tmpl, "%s/vu-bench-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl, fifo = dir + "/in.fifo", conf = dir + "/asound.conf";
  if (mkfifo(fifo.c_str(), 0600) != 0) return 1;
  if (FILE* f = std::fopen(conf.c_str(), "w")) {
    std::fprintf(f,
                 "pcm.!default {\n type file\n slave.pcm { type null }\n file \"/dev/null\"\n infile \"%s\"\n"
                 " format \"raw\"\n}\n",
                 fifo.c_str());
    std::fclose(f);
  }
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  // The feeder runs in its own process so its time is not counted here; it feeds every reader that
  // comes during the run and ends on its own.
  const int feedSeconds = 10 * secs + 300;
  pid_t feeder = fork();
  if (feeder == 0) Feed(fifo, feedSeconds);

  int rc = 0;
  {
    TApplication app(argc, argv);
    UtilityLibraryInit();
    TForm1* form = nullptr;
    Application->CreateForm(&form);
    Form1 = form;
    form->Show();
    RunEventLoopFor(1500);  // start-up settles: deferred start-up, first paints
    TCpuShare idle = RunEventLoopFor(secs * 1000);

    // The meters on, as a user checks "VU": the device is opened and the capture thread reads it.
    form->vuon->click();
    if (!form->WaveIn || !form->WaveInOpen) {
      std::printf("the capture device did not open: %s\n", form->Edit3->Text().c_str());
      rc = 1;
    } else {
      RunEventLoopFor(500);  // the thread and the first meter paints settle
      std::set<int> seen;
      QTimer sample;
      QObject::connect(&sample, &QTimer::timeout, [&] { seen.insert(form->MeterLeft); });
      sample.start(50);
      long long b0 = form->WaveIn->Blocks();
      TCpuShare on = RunEventLoopFor(secs * 1000);
      long long blocks = form->WaveIn->Blocks() - b0;
      sample.stop();
      std::printf("  %lld blocks of %d bytes read in %.1f s (%.0f bytes/s), %zu different left-meter values seen\n",
                  blocks, kBlock, on.seconds, blocks * kBlock / on.seconds, seen.size());
      form->vuon->click();  // off: the device pauses
      RunEventLoopFor(300);
      // The capture thread alone, its values going nowhere, for the share of the window's painting.
      form->CloseWaveIn();
      QObject sink;
      TWaveCapture bare(&sink, [](int, int) {});
      TCpuShare alone{0, 0};
      if (bare.Open()) {
        RunEventLoopFor(300);
        alone = RunEventLoopFor(secs * 1000);
        bare.Stop();
      }
      std::printf(
          "VU meters on in the main window, capture at 16,000 bytes/s: %.2f%% of one core "
          "(idle window: %.2f%%; capture thread with no window work: %.2f%%; goal: under 2%%)\n",
          on.share * 100, idle.share * 100, alone.share * 100);
    }
    form->Close();
    UtilityLibraryExit();
  }
  kill(feeder, SIGTERM);
  waitpid(feeder, nullptr, 0);
  unlink(fifo.c_str());
  unlink(conf.c_str());
  rmdir(dir.c_str());
  return rc;
}
