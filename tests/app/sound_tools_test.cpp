// The main window's sound tools over replaced sound entries: missing device, mixer report and its
// error path, sound format report and codec list, and the media window's failure message.
#include "app/SoundReports.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "core/Folders.h"
#include "core/Qxdlgsrc.h"
#include "platform/Sound.h"
#include "platform/gui/Media.h"
#include "DialogScript.h"
#include "Pump.h"
#include "SolverWindow.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Two mixer lines: the first has a volume control bounded 0 to 65535, which the report prints as
// "65,535", and a mute control bounded 0 to 1; the second has one capture volume control bounded 0
// to 31.
TMixerInfo TestMixer() {
  TMixerInfo m;
  m.name = "Test Card";
  m.lines.push_back({"Master", kMixerLineSpeakers,
                     {{"Playback Volume", kMixerControlVolume, 0, 65535}, {"Playback Switch", kMixerControlMute, 0, 1}}});
  m.lines.push_back({"Capture", kMixerLineWaveIn, {{"Capture Volume", kMixerControlVolume, 0, 31}}});
  return m;
}

// A document opener of our own first on PATH: it writes each name it is given into a line of
// "opened" in its folder. The data folder is a fresh one too.
struct FakeOpener {
  // Both folders are fresh for each opener; the environment is changed in the constructor and put
  // back in the destructor.
  TempDir data, bin;
  std::string oldPath = std::getenv("PATH");
  const char* oldData = std::getenv("XDG_DATA_HOME");
  // The old data folder is copied into a string because setenv may change the storage that
  // getenv's pointer refers to; the null pointer is kept apart so that an unset variable is unset
  // again rather than set empty.
  std::string savedData = oldData ? oldData : "";
  FakeOpener() {
    // The script appends its first argument as one line, so two opens leave two lines and an empty
    // file means nothing was opened.
    bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + bin.file("opened") + "\n");
    chmod(bin.file("xdg-open").c_str(), 0755);
    setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    // The folder caches are reset after each change to XDG_DATA_HOME, here and in the destructor,
    // so later lookups see the current setting.
    ResetFolderCaches();
  }
  ~FakeOpener() {
    setenv("PATH", oldPath.c_str(), 1);
    if (oldData)
      setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    ResetFolderCaches();
  }
  // Reads the opener's record as it is now, without waiting.
  std::string Opened() const { return ReadFileText(bin.file("opened")); }
  // Waits (pumping) for the first document opened.
  std::string WaitOpened() const {
    // Polls every 20 ms while pumping messages, for at most 10 s; on timeout it returns whatever
    // was read, possibly empty.
    QElapsedTimer t;
    t.start();
    while (Opened().empty() && t.elapsed() < 10000) WaitForMessages(20);
    return Opened();
  }
};

// The sound and media entry tables are copied when the fixture is built, before a test replaces
// any entry.
struct SoundTools : SolverWindow {
  TSoundEntries savedSound = SoundEntries();
  TMediaEntries savedMedia = MediaEntries();
  void TearDown() override {
    // The window is torn down first, so anything it does while closing still uses the test's
    // replaced entries; only then are the saved tables put back.
    SolverWindow::TearDown();
    SoundEntries() = savedSound;
    MediaEntries() = savedMedia;
  }
  std::string Memo() { return f->Memo1->Caption().str(); }
};

}  // namespace

TEST(MixerReport, LinesControlsAndBounds) {
  // The report is compared line by line in full: each destination gets a header with its number,
  // and each control gets its number, type and bounds.
  auto lines = MixerLineReport(TestMixer());
  std::vector<std::string> got;
  for (auto& l : lines) got.push_back(l.str());
  const std::vector<std::string> want = {
      "___________________________________", "Destination 1) Master", "Target Name=Test Card SPEAKERS",
      "-----------------------------------------------------", "Control 1\tPlayback Volume", "dwControlType=VOLUME",
      "Bounds 0 - 65,535", "-----------------------------------------------------", "Control 2\tPlayback Switch",
      "dwControlType=MUTE", "Bounds 0 - 1", "___________________________________", "Destination 2) Capture",
      "Target Name=Test Card WAVEIN", "-----------------------------------------------------",
      "Control 1\tCapture Volume", "dwControlType=VOLUME", "Bounds 0 - 31"};
  EXPECT_EQ(got, want);
}

TEST(SoundFormatReport, OnlyWhatTheMachineHasLabelled) {
  TCodecInventory inv;
  inv.deviceName = "default";
  // Fields are read as name, tag, channels, rate and bits. The first two formats share tag 1, so
  // one "Format Tag=1" block counts two formats. For S16_LE: 44100 × 2 channels × 16 bits / 8 =
  // 176400 bytes per second, and the block align is 2 × 16 / 8 = 4.
  inv.formats = {{"U8", 1, 2, 8000, 8}, {"U8", 1, 1, 8000, 8}, {"S16_LE", 1, 2, 44100, 16}};
  inv.decoders = {"MP3", "Vorbis"};
  std::vector<AnsiString> tags;
  // The callback receives each format tag name once, so the three formats give two tags.
  auto lines = SoundFormatReport(inv, "1.2.8", [&](const AnsiString& t) { tags.push_back(t); });
  std::string text;
  for (auto& l : lines) text += l.str() + "\n";
  EXPECT_NE(text.find("Sound library (ALSA) version 1.2.8\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Capture device \"default\": formats its hardware parameters accept\n3 formats.\n"),
            std::string::npos);
  EXPECT_NE(text.find("Format Tag=1 Name=PCM U8\nNumber of Formats=2\n"), std::string::npos);
  EXPECT_NE(text.find("WAVEFORMATEX : Format Name=PCM S16_LE 44.100 kHz, 16 Bit, Stereo\n"), std::string::npos);
  EXPECT_NE(text.find("nAvgBytesPerSec=176,400\nnBlockAlign=4\n"), std::string::npos);
  EXPECT_NE(text.find("Media back-end (Qt Multimedia): audio decoders\n2 decoders.\nDecoder MP3\nDecoder Vorbis\n"),
            std::string::npos);
  EXPECT_EQ(text.find("ACM"), std::string::npos);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0], "PCM U8");
  // 8000 Hz × 2 channels × 8 bits / 8 = 16000 bytes per second, shown as 16.0 kBytes/s.
  EXPECT_EQ(CaptureFormatSummary(inv.formats[0]), "PCM U8 8.000 kHz, 8 Bit, Stereo, 16.0 kBytes/s");
  EXPECT_EQ(CaptureFormatFullLine(inv.formats[2]), "1,2,44100,176400,4,16,0");
}

TEST_F(SoundTools, NoCaptureDeviceIsSaidOnceAndTheWindowGoesOn) {
  int opens = 0;
  // The capture request is checked: 8000 Hz, stereo, 64-byte periods. Every open fails with an
  // error text.
  SoundEntries().openCapture = [&](const TCaptureRequest& r, std::string& err) -> TCaptureDevice* {
    ++opens;
    EXPECT_EQ(r.rate, 8000u);
    EXPECT_EQ(r.channels, 2u);
    EXPECT_EQ(r.periodBytes, 64u);
    err = "no capture device (No such file or directory)";
    return nullptr;
  };
  f->vuon->SetChecked(true);
  f->vuon->Click();
  EXPECT_EQ(f->Edit3->Text(), "no capture device (No such file or directory)");
  f->Edit3->SetText("other");
  f->vuon->SetChecked(false);
  f->vuon->Click();
  f->vuon->SetChecked(true);
  f->vuon->Click();
  // After the first failure, turning the meter off and on again does not try the device a second
  // time, and Edit3 keeps the text the test put there.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(f->Edit3->Text(), "other");
  bool canClose = false;
  f->FormCloseQuery(nullptr, canClose);
  EXPECT_TRUE(canClose);
}

TEST_F(SoundTools, MixerReportIntoMemoAndErrorsInEdit3) {
  auto& e = SoundEntries();
  e.mixerCount = [] { return 2; };
  // Index 1 fails without filling info, so only the first card is reported, and Edit3 gets the
  // error code after its own text.
  e.readMixer = [](int i, TMixerInfo& info, bool& openFailed) {
    openFailed = i == 1;
    if (i == 1) return -19;
    info = TestMixer();
    return 0;
  };
  f->Memo1->Clear();
  f->Edit3->SetText("Mixers");
  f->zcDinMeter2->Click();
  std::string m = Memo();
  EXPECT_EQ(m.find("===================================\r\nMixer Test Card\r\n___"), 0u) << m;
  EXPECT_NE(m.find("Bounds 0 - 31"), std::string::npos);
  EXPECT_EQ(f->Edit3->Text(), "Mixers - Error=-19");
  // A device whose name was read and that then could not be opened is named before the error.
  e.readMixer = [](int i, TMixerInfo& info, bool& openFailed) {
    // Here the second card's name is filled before the failure, so the memo ends with that card's
    // header line and no destinations.
    info = i == 0 ? TestMixer() : TMixerInfo{"Second Card", {}};
    openFailed = i == 1;
    return i == 1 ? -16 : 0;
  };
  f->Memo1->Clear();
  f->Edit3->SetText("Mixers");
  f->zcDinMeter1->Click();
  m = Memo();
  EXPECT_EQ(m.find("===================================\r\nMixer Test Card\r\n___"), 0u) << m;
  EXPECT_EQ(m.substr(m.find("Bounds 0 - 31")), "Bounds 0 - 31\r\n===================================\r\nMixer Second Card\r\n") << m;
  EXPECT_EQ(f->Edit3->Text(), "Mixers - Error=-16");

  // With no mixers the memo holds a single line.
  e.mixerCount = [] { return 0; };
  f->Memo1->Clear();
  f->zcDinMeter1->Click();
  EXPECT_EQ(Memo(), "No Mixer Devices Found\r\n");
}

TEST_F(SoundTools, SummaryListOfTheCodecChooserEmptiesTheHistory) {
  auto& e = SoundEntries();
  e.captureFormats = [](std::vector<TCaptureFormat>& out, std::string& dev) {
    dev = "default";
    out = {{"U8", 1, 2, 8000, 8}};
    return 0;
  };
  MediaEntries().audioDecoders = [] { return QStringList{"FLAC"}; };
  // Edit1 gets an earlier history entry so the test can show that choosing a codec clears it.
  auto* q = QxgrabstrInstance();
  q->Edit1->Items()->Add("an earlier answer");
  const int width = q->Width();
  std::string path = dir.file("QXWave_Report.txt");
  // ChooseCodec returns false here, and the summary list is written to the given path: one line
  // per capture format, then one line per decoder.
  EXPECT_FALSE(q->ChooseCodec(path.c_str()));
  EXPECT_EQ(ReadFileText(path), "PCM U8 8.000 kHz, 8 Bit, Stereo, 16.0 kBytes/s\r\nDecoder FLAC (media back-end)\r\n");
  EXPECT_EQ(q->Edit1->Items()->Count(), 0);
  EXPECT_EQ(q->Width(), width);
  EXPECT_EQ(q->Edit1->Style(), csDropDown);

  // The whole report is built from the same replaced entries, and the last format tag seen is
  // kept.
  f->WriteAcmReport();
  std::string report = f->ReportLines->Text().str();
  EXPECT_NE(report.find("WAVEFORMATEX : Format Name=PCM U8 8.000 kHz, 8 Bit, Stereo"), std::string::npos) << report;
  EXPECT_NE(report.find("Decoder FLAC"), std::string::npos);
  EXPECT_EQ(f->ReportTagText, "PCM U8");
}

TEST_F(SoundTools, MediaFileThatCannotBePlayedSaysSo) {
  DialogScript script;
  // Creating playback always fails, so PlayFile must report this, leave the form hidden and hold
  // no playback.
  MediaEntries().createPlayback = [](const QString&, QWidget*) -> TMediaPlayback* { return nullptr; };
  TForm2 form(nullptr);
  form.PlayFile("/nonexistent/clip.avi");
  ASSERT_FALSE(script.asked.empty());
  EXPECT_EQ(script.asked.back().Text, "Could not Create MCI Window");
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Playback(), nullptr);
}

// A program folder that cannot be written (here: the folder a redirect names is gone) sends the
// sound report to the data folder, which is then opened.
TEST_F(SoundTools, TheSoundReportGoesToTheDataFolderWhenTheProgramFolderIsNotWritable) {
  // The opener is created first so that PATH and the data folder are replaced before the click.
  FakeOpener opener;
  const AnsiString savedFolder = ProgramFolder;
  // The program folder names a subfolder that does not exist, so the report cannot be written
  // there.
  ProgramFolder = AnsiString(dir.file("gone/"));
  DialogScript dlg;
  // The first dialog asks whether to write the summary; answering no asks for the whole report.
  dlg.answer(mrNo);  // the whole report, not the summary
  bool handled = false;
  f->ipinfobtnContextPopup(f->ipinfobtn, TPoint{0, 0}, handled);
  const std::string opened = opener.WaitOpened();
  // The program folder is restored only after the opener has run, because the report is written
  // during the wait.
  ProgramFolder = savedFolder;
  EXPECT_TRUE(handled);
  EXPECT_EQ(dlg.asked.size(), 1u);  // no error message
  // The report lands under cvfiles in the data folder, and the opener gets its full path.
  const std::string report = opener.data.file("cvfiles/QXWave_Report.txt");
  EXPECT_EQ(ReadFileText(report), f->ReportLines->Text().str());
  EXPECT_EQ(opened, report + "\n");
}

// A report that cannot be written (a folder stands under its name) is said, and nothing is opened:
// neither the whole report nor the summary list. Once it can be written it is opened as before.
TEST_F(SoundTools, AReportThatCannotBeWrittenIsSaidAndNotOpened) {
  SoundEntries().captureFormats = [](std::vector<TCaptureFormat>& out, std::string& dev) {
    dev = "default";
    out = {{"U8", 1, 2, 8000, 8}};
    return 0;
  };
  MediaEntries().audioDecoders = [] { return QStringList{}; };
  const AnsiString savedFolder = ProgramFolder;
  ProgramFolder = AnsiString(dir.path() + "/");
  const std::string report = dir.file("QXWave_Report.txt");
  // Each pass gets its own opener, so one pass's record never shows up in the next.
  for (int summary : {mrYes, mrNo}) {
    SCOPED_TRACE(summary == mrYes ? "summary list" : "whole report");
    FakeOpener opener;
    // A folder stands at the report's path, so writing the file fails.
    ASSERT_EQ(::mkdir(report.c_str(), 0700), 0);
    DialogScript dlg;
    dlg.answer(summary);
    bool handled = false;
    f->ipinfobtnContextPopup(f->ipinfobtn, TPoint{0, 0}, handled);
    // Two dialogs: the question and then the "Could not" message that names the report path.
    ASSERT_EQ(dlg.asked.size(), 2u);
    EXPECT_EQ(dlg.asked[1].Text.Pos("Could not "), 1) << dlg.asked[1].Text.str();
    EXPECT_GT(dlg.asked[1].Text.Pos(AnsiString(report)), 0) << dlg.asked[1].Text.str();
    ASSERT_EQ(::rmdir(report.c_str()), 0);
    // Given time, an opener started for the failed report would have written its line by now.
    PumpUntil([] { return false; }, 1500);
    EXPECT_EQ(opener.Opened(), "");
    dlg.answer(summary);
    f->ipinfobtnContextPopup(f->ipinfobtn, TPoint{0, 0}, handled);
    // Once the folder is removed, only the question is asked again, and the opener records the
    // report path.
    EXPECT_EQ(dlg.asked.size(), 3u);
    EXPECT_EQ(opener.WaitOpened(), report + "\n");
    ::unlink(report.c_str());
  }
  ProgramFolder = savedFolder;
}
