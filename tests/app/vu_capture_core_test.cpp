// VU meter values, the capture thread over replaced entries, and the real ALSA path over a test configuration.
#include "app/VuMeter.h"
#include "app/WaveCapture.h"
#include "platform/Sound.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

TEST(VuMeter, ValueTable) {
  struct Case {
    uint8_t sample;
    int gain;
    int value;
  } cases[] = {
      {128, 1, 0},     {128, 200, 0},  {255, 1, 99},   {0, 1, -100},   {192, 1, 50},
      {64, 1, -50},    {129, 1, 0},    {127, 1, 0},    {255, 200, 100}, {0, 200, -100},
      {130, 100, 100}, {126, 50, -78}, {160, 2, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(VuMeterValue(c.sample, c.gain), c.value) << int(c.sample) << " x" << c.gain;
  const uint8_t block[4] = {255, 0, 128, 128};
  TVuValues v = VuBlockValues(block, 4, 1);
  EXPECT_EQ(v.left, 99);
  EXPECT_EQ(v.right, -100);
  v = VuBlockValues(block, 1, 1);
  EXPECT_EQ(v.left, 0);
  EXPECT_EQ(v.right, 0);
}

namespace {
// Capture entries that hand out prepared blocks, then silence.
struct FakeCapture {
  std::atomic<uint8_t> left{128}, right{128};
  std::atomic<int> opens{0}, closes{0}, pauses{0}, resumes{0};
  std::atomic<bool> readAfterClose{false};
  std::atomic<bool> closed{false};
  TSoundEntries saved = SoundEntries();
  FakeCapture() {
    auto& e = SoundEntries();
    e.openCapture = [this](const TCaptureRequest&, std::string&) {
      ++opens;
      return reinterpret_cast<TCaptureDevice*>(this);
    };
    e.read = [this](TCaptureDevice*, uint8_t* buf, std::size_t bytes, int) -> long {
      if (closed) readAfterClose = true;
      for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        buf[i] = left;
        buf[i + 1] = right;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return static_cast<long>(bytes);
    };
    e.pause = [this](TCaptureDevice*) { ++pauses; };
    e.resume = [this](TCaptureDevice*) { ++resumes; };
    e.close = [this](TCaptureDevice*) {
      ++closes;
      closed = true;
    };
  }
  ~FakeCapture() { SoundEntries() = saved; }
};

bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}
}  // namespace

TEST(WaveCapture, ValuesReachTheGuiThreadAndCloseJoinsFirst) {
  FakeCapture fake;
  fake.left = 255;
  fake.right = 0;
  QObject receiver;
  int left = 0, right = 0, calls = 0;
  bool offThread = false;
  TWaveCapture cap(&receiver, [&](int l, int r) {
    offThread |= QThread::currentThread() != receiver.thread();
    left = l;
    right = r;
    ++calls;
  });
  ASSERT_TRUE(cap.Open());
  EXPECT_TRUE(PumpUntil([&] { return left == 99 && right == -100; }));
  fake.left = fake.right = 128;
  EXPECT_TRUE(PumpUntil([&] { return left == 0 && right == 0; }));
  EXPECT_FALSE(offThread);
  // Paused: the device is stopped and no more blocks are read.
  cap.SetRunning(false);
  EXPECT_TRUE(PumpUntil([&] { return fake.pauses == 1; }));
  long long blocks = cap.Blocks();
  PumpUntil([] { return false; }, 100);
  EXPECT_LE(cap.Blocks(), blocks + 1);
  cap.SetRunning(true);
  EXPECT_TRUE(PumpUntil([&] { return cap.Blocks() > blocks + 3; }));
  EXPECT_EQ(fake.resumes, 1);
  cap.Stop();
  cap.Stop();
  EXPECT_EQ(fake.opens, 1);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_FALSE(fake.readAfterClose);
  // A call still queued when the capture stopped shows nothing.
  int before = calls;
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, before);
}

TEST(WaveCapture, GainFromTheSlider) {
  FakeCapture fake;
  fake.left = 130;
  QObject receiver;
  int left = 0;
  TWaveCapture cap(&receiver, [&](int l, int) { left = l; });
  cap.SetGain(200);
  ASSERT_TRUE(cap.Open());
  EXPECT_TRUE(PumpUntil([&] { return left == 100; }));
}

TEST(WaveCapture, ReceiverGoneBeforeStop) {
  FakeCapture fake;
  auto* receiver = new QObject;
  int calls = 0;
  TWaveCapture cap(receiver, [&](int, int) { ++calls; });
  ASSERT_TRUE(cap.Open());
  PumpUntil([&] { return calls > 0; });
  delete receiver;
  PumpUntil([] { return false; }, 50);
  cap.Stop();
  EXPECT_EQ(fake.closes, 1);
}

namespace {
// The real sound library over a test configuration: the default capture device is a file PCM on top of
// the null device, reading its samples from infile, so no sound card is needed.
void UseAlsaConfig(const TempDir& dir, const std::string& infile) {
  std::string conf;
  if (!infile.empty())
    conf = "pcm.!default {\n type file\n slave.pcm { type null }\n file \"/dev/null\"\n infile \"" + infile +
           "\"\n format \"raw\"\n}\n";
  dir.write("asound.conf", conf);
  setenv("ALSA_CONFIG_PATH", dir.file("asound.conf").c_str(), 1);
}

// Feeds a FIFO with full-scale left / zero right sample pairs at roughly the real rate until stopped.
struct FifoSource {
  std::string path;
  std::atomic<bool> stop{false};
  std::thread writer;
  explicit FifoSource(const std::string& p) : path(p) {
    mkfifo(path.c_str(), 0600);
    writer = std::thread([this] {
      int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      uint8_t block[64];
      for (int i = 0; i < 64; i += 2) {
        block[i] = 255;
        block[i + 1] = 0;
      }
      for (int n = 0; n < 5000 && !stop; ++n) {  // at most 20 s
        if (::write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
      }
      ::close(fd);
    });
  }
  ~FifoSource() {
    stop = true;
    // A reader that never came would leave the writer in open(): come as one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

TEST(AlsaCapture, ReadsTheConfiguredDeviceThroughTheRealLibrary) {
  TempDir dir;
  FifoSource source(dir.file("in.fifo"));
  UseAlsaConfig(dir, source.path);
  QObject receiver;
  int left = 0, right = 0;
  TWaveCapture cap(&receiver, [&](int l, int r) {
    left = l;
    right = r;
  });
  ASSERT_TRUE(cap.Open()) << cap.Error();
  EXPECT_TRUE(PumpUntil([&] { return cap.Blocks() >= 5; })) << cap.Blocks();
  EXPECT_TRUE(PumpUntil([&] { return left == 99 && right == -100; })) << left << " " << right;
  cap.SetRunning(false);
  cap.SetRunning(true);
  long long b = cap.Blocks();
  EXPECT_TRUE(PumpUntil([&] { return cap.Blocks() > b; }));
  source.stop = true;
  cap.Stop();
}

TEST(AlsaCapture, ListsTheConfiguredDevicesFormats) {
  TempDir dir;
  dir.write("in.raw", std::string(64, '\x80'));
  UseAlsaConfig(dir, dir.file("in.raw"));
  std::vector<TCaptureFormat> formats;
  std::string device;
  ASSERT_EQ(SoundEntries().captureFormats(formats, device), 0);
  bool u8stereo = false;
  for (const auto& f : formats) u8stereo |= f.sampleFormat == "U8" && f.channels == 2 && f.rate == 8000;
  EXPECT_TRUE(u8stereo);
}

TEST(AlsaCapture, NoDeviceSaysSo) {
  TempDir dir;
  UseAlsaConfig(dir, "");
  QObject receiver;
  TWaveCapture cap(&receiver, [](int, int) {});
  EXPECT_FALSE(cap.Open());
  EXPECT_NE(cap.Error().find("no capture device"), std::string::npos) << cap.Error();
  EXPECT_FALSE(cap.IsOpen());
  cap.Stop();
  std::vector<TCaptureFormat> formats;
  std::string device;
  EXPECT_LT(SoundEntries().captureFormats(formats, device), 0);
  EXPECT_TRUE(formats.empty());
}

// A device that hands out blocks as fast as they are asked for (the null device: it never waits for
// samples) is read at the meters' rate, 250 blocks a second, not in a loop that takes a whole core and
// floods the window with meter calls.
TEST(AlsaCapture, ADeviceThatNeverWaitsIsReadAtTheRealRate) {
  TempDir dir;
  dir.write("asound.conf", "pcm.!default {\n type null\n}\n");
  setenv("ALSA_CONFIG_PATH", dir.file("asound.conf").c_str(), 1);
  QObject receiver;
  int calls = 0;
  TWaveCapture cap(&receiver, [&](int, int) { ++calls; });
  ASSERT_TRUE(cap.Open()) << cap.Error();
  QElapsedTimer t;
  t.start();
  PumpUntil([] { return false; }, 500);
  const long long blocks = cap.Blocks();
  const qint64 ms = t.elapsed();
  cap.Stop();
  // The rate, and at most a fifth of a second read ahead of it.
  EXPECT_LE(blocks, (ms + 200) * 250 / 1000 + 1) << ms << " ms";
  EXPECT_LE(calls, blocks);
  EXPECT_GT(blocks, 0);
}

// A device whose read does not come back (the file device over a FIFO whose writer has stalled) does
// not hold Stop, and with it the window's close, for ever: the thread is left to end by itself once
// the read returns, closes the device then, and shows nothing more.
TEST(WaveCapture, AReadThatDoesNotComeBackDoesNotHoldStop) {
  struct Stuck {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    std::atomic<int> closes{0};
    void Release() {
      std::lock_guard<std::mutex> l(m);
      released = true;
      cv.notify_all();
    }
  };
  auto stuck = std::make_shared<Stuck>();
  const TSoundEntries saved = SoundEntries();
  auto& e = SoundEntries();
  e.openCapture = [stuck](const TCaptureRequest&, std::string&) { return reinterpret_cast<TCaptureDevice*>(stuck.get()); };
  e.read = [stuck](TCaptureDevice*, uint8_t* buf, std::size_t bytes, int) -> long {
    std::unique_lock<std::mutex> l(stuck->m);
    stuck->entered = true;
    stuck->cv.notify_all();
    stuck->cv.wait(l, [&] { return stuck->released; });
    std::fill(buf, buf + bytes, uint8_t{255});
    return static_cast<long>(bytes);
  };
  e.pause = e.resume = nullptr;
  e.close = [stuck](TCaptureDevice*) { ++stuck->closes; };
  // Lets the read go after 10 s at the latest, so that a Stop that waits for it still ends.
  std::jthread watchdog([stuck] {
    std::unique_lock<std::mutex> l(stuck->m);
    stuck->cv.wait_for(l, std::chrono::seconds(10), [&] { return stuck->released; });
    stuck->released = true;
    stuck->cv.notify_all();
  });
  QObject receiver;
  int calls = 0;
  {
    TWaveCapture cap(&receiver, [&](int, int) { ++calls; });
    EXPECT_TRUE(cap.Open());
    {
      std::unique_lock<std::mutex> l(stuck->m);
      EXPECT_TRUE(stuck->cv.wait_for(l, std::chrono::seconds(5), [&] { return stuck->entered; }));
    }
    QElapsedTimer t;
    t.start();
    cap.Stop();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_FALSE(cap.IsOpen());
    // The device stays with the read that is still under way.
    EXPECT_EQ(stuck->closes, 0);
    // The thread goes on with the entries the device was opened with.
    SoundEntries() = saved;
  }
  stuck->Release();
  EXPECT_TRUE(PumpUntil([&] { return stuck->closes == 1; }, 5000));
  PumpUntil([] { return false; }, 100);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(stuck->closes, 1);
}
