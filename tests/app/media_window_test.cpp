// The media window with the real media back-end: short files written by the test itself (a raw video
// and a WAV) are played, paused, stopped and closed; files that cannot be played give the message.
#include "app/Unit2.h"
#include "platform/gui/Media.h"
#include "DialogScript.h"
#include "Pump.h"
#include "StillPlayback.h"
#include "TestUtil.h"

#include <QLabel>
#include <QLayout>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace {

// A raw 4:2:0 video, 32 x 32 pixels at 10 frames/s; every frame a little brighter than the last.
std::string RawVideo(int frames) {
  const int w = 32, h = 32;
  std::string s = "YUV4MPEG2 W32 H32 F10:1 Ip A1:1 C420jpeg\n";
  for (int i = 0; i < frames; ++i) {
    s += "FRAME\n";
    s += std::string(w * h, static_cast<char>((i * 6) % 256));
    s += std::string(w * h / 2, static_cast<char>(128));
  }
  return s;
}

void PutLE(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// A WAV file: 44-byte header and 8-bit mono PCM at 8000 samples/s (a square wave).
std::string Wave(int seconds) {
  const uint32_t rate = 8000, n = rate * seconds;
  std::string s = "RIFF";
  PutLE(s, 36 + n, 4);
  s += "WAVEfmt ";
  PutLE(s, 16, 4);
  PutLE(s, 1, 2);     // PCM
  PutLE(s, 1, 2);     // mono
  PutLE(s, rate, 4);  // samples/s
  PutLE(s, rate, 4);  // bytes/s
  PutLE(s, 1, 2);     // block align
  PutLE(s, 8, 2);     // bits
  s += "data";
  PutLE(s, n, 4);
  for (uint32_t i = 0; i < n; ++i) s += static_cast<char>((i / 10) % 2 ? 188 : 68);
  return s;
}

// The back-end starts its threads and reports on its own time: the bounds are generous.
constexpr int kWait = 60000;

struct MediaWindow : ::testing::Test {
  TempDir dir;
  DialogScript script;
  TMediaEntries saved = MediaEntries();
  void SetUp() override { MediaEntries() = DefaultMediaEntries(); }
  void TearDown() override { MediaEntries() = saved; }
};

}  // namespace

TEST_F(MediaWindow, PlaysAGeneratedVideoAndClosingStopsIt) {
  dir.write("clip.y4m", RawVideo(60));  // 6 s
  TForm2 form(nullptr);
  form.PlayFile(dir.file("clip.y4m").c_str());
  ASSERT_NE(form.Playback(), nullptr);
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(form.Caption(), dir.file("clip.y4m").c_str());
  auto* p = form.Playback();
  ASSERT_TRUE(PumpUntil([&] { return p->PositionMs() >= 300 || !script.asked.empty(); }, kWait))
      << p->PositionMs() << " " << p->Error().toStdString();
  ASSERT_TRUE(script.asked.empty()) << script.asked.back().Text.str();
  EXPECT_EQ(p->DurationMs(), 6000);
  EXPECT_TRUE(PumpUntil([&] { return form.PositionLabel()->text().endsWith(QStringLiteral(" / 0:06")); }, kWait))
      << form.PositionLabel()->text().toStdString();
  EXPECT_EQ(form.PlayButton()->text(), QStringLiteral("Pause"));
  // Enter and Escape on the window are not taken for its bar's buttons.
  QTest::keyClick(&form, Qt::Key_Return);
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_TRUE(p->Playing());

  // Pause holds the position; Play goes on from there.
  form.PlayButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !p->Playing(); }, kWait));
  EXPECT_TRUE(PumpUntil([&] { return form.PlayButton()->text() == QStringLiteral("Play"); }, kWait));
  const qint64 held = p->PositionMs();
  form.PlayButton()->click();
  EXPECT_TRUE(PumpUntil([&] { return p->PositionMs() > held; }, kWait)) << held << " " << p->PositionMs();

  // Stop goes back to the start.
  form.StopButton()->click();
  EXPECT_TRUE(PumpUntil([&] { return !p->Playing() && p->PositionMs() == 0; }, kWait)) << p->PositionMs();
  form.PlayButton()->click();
  EXPECT_TRUE(PumpUntil([&] { return p->PositionMs() >= 200; }, kWait)) << p->PositionMs();

  // Closing while playing stops and frees the player.
  form.Close();
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Playback(), nullptr);
  PumpUntil([] { return false; }, 200);  // nothing of the freed player may come back
  EXPECT_TRUE(script.asked.empty());

  // The window plays again when opened again.
  form.PlayFile(dir.file("clip.y4m").c_str());
  ASSERT_NE(form.Playback(), nullptr);
  EXPECT_TRUE(PumpUntil([&] { return form.Playback() && form.Playback()->PositionMs() >= 200; }, kWait));
}

// A name outside ASCII (a file or a folder named in the user's language) plays as any other.
TEST_F(MediaWindow, PlaysAFileWhoseNameIsNotAscii) {
  const std::string name = "Vid\xC3\xA9o \xC3\xB1.y4m";  // "Vidéo ñ.y4m" in UTF-8
  dir.write(name, RawVideo(30));  // 3 s
  TForm2 form(nullptr);
  form.PlayFile(dir.file(name).c_str());
  ASSERT_NE(form.Playback(), nullptr);
  auto* p = form.Playback();
  ASSERT_TRUE(PumpUntil([&] { return p->PositionMs() >= 300 || !script.asked.empty(); }, kWait))
      << p->PositionMs() << " " << p->Error().toStdString();
  ASSERT_TRUE(script.asked.empty()) << script.asked.back().Text.str();
  EXPECT_EQ(p->DurationMs(), 3000);
  // A seek reaches the file too.
  p->SetPositionMs(2000);
  EXPECT_TRUE(PumpUntil([&] { return p->PositionMs() >= 2000; }, kWait)) << p->PositionMs();
  form.Close();
  EXPECT_TRUE(script.asked.empty());
}

// Without a sound output device a file that has only sound cannot be played: the back-end would
// show it playing for ever with its position standing still. The window says so, as for any file it
// cannot play, and the program stays up.
TEST_F(MediaWindow, ASoundOnlyFileWithoutASoundDeviceSaysSo) {
  if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has a sound output device";
  dir.write("tone.wav", Wave(3));
  TForm2 form(nullptr);
  form.PlayFile(dir.file("tone.wav").c_str());
  ASSERT_TRUE(PumpUntil([&] { return !script.asked.empty(); }, kWait))
      << form.PlayButton()->text().toStdString() << " " << form.PositionLabel()->text().toStdString();
  EXPECT_EQ(script.asked.back().Text, "Could not Create MCI Window");
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Playback(), nullptr);
  PumpUntil([] { return false; }, 500);  // nothing of the freed player may come back
  EXPECT_EQ(script.asked.size(), 1u);
}

TEST_F(MediaWindow, FilesThatCannotBePlayedSaySo) {
  // A named pipe that nothing writes to would hold the opening for ever, and a folder is no file.
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp3").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(dir.file("folder.avi").c_str(), 0700), 0);
  struct Case {
    const char* name;
    std::string content;
    bool write;  // else it is missing or made above
  } cases[] = {{"empty.wav", "", true},    {"text.avi", std::string(2000, 'x'), true},
               {"missing.y4m", "", false}, {"pipe.mp3", "", false},
               {"folder.avi", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.write) dir.write(c.name, c.content);
    script.asked.clear();
    TForm2 form(nullptr);
    form.PlayFile(dir.file(c.name).c_str());
    ASSERT_TRUE(PumpUntil([&] { return !script.asked.empty(); }, kWait));
    EXPECT_EQ(script.asked.back().Text, "Could not Create MCI Window");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.Playback(), nullptr);
  }
}

// Every file, the second and later ones too, plays above the Play/Stop bar, which stays at the bottom.
TEST_F(MediaWindow, TheBarStaysBelowTheVideoForEveryFile) {
  MediaEntries().createPlayback = [](const QString&, QWidget* parent) -> TMediaPlayback* {
    return new StillPlayback(parent);
  };
  TForm2 form(nullptr);
  QWidget* bar = form.PlayButton()->parentWidget();
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
    SCOPED_TRACE(name);
    form.PlayFile(name);
    ASSERT_NE(form.Playback(), nullptr);
    QWidget* video = form.Playback()->Video();
    form.Panel1->layout()->activate();
    QCoreApplication::processEvents();
    const QRect v = video->geometry(), b = bar->geometry();
    EXPECT_EQ(b.bottom(), form.Panel1->height() - 1);
    EXPECT_GT(v.height(), b.height());
    EXPECT_LE(video->mapTo(form.Panel1, QPoint(0, v.height())).y(), b.top());
    form.Close();
  }
}
