// The main window's sound tools (VU meters, mixer report, sound format report) and the media window's launch.
#include "app/SoundReports.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "app/WaveCapture.h"
#include "core/FileRetry.h"
#include "core/Folders.h"
#include "core/Launching.h"
#include "core/Qxdlgsrc.h"
#include "core/Reporting.h"

#include <QCoreApplication>

void TForm1::BindSoundTools() {
  vuon->OnClick = Bind(this, &TForm1::vuonClick);
  zcDinMeter1->OnClick = Bind(this, &TForm1::zcDinMeter1Click);
  zcDinMeter2->OnClick = Bind(this, &TForm1::zcDinMeter1Click);
  ipinfobtn->OnContextPopup = Bind(this, &TForm1::ipinfobtnContextPopup);
  zcDotClock1->OnClick = Bind(this, &TForm1::zcDotClock1Click);
  zcDotClock1->SetHint("Click to Play a Media File with VfW");
  zSlideBar1->SetHint("Meter Gain " + AnsiString(std::to_string(MeterGain())));
}

int TForm1::MeterGain() const { return zSlideBar1->Value(); }

void TForm1::vuonClick(TObject*) {
  if (Closing) return;
  const bool on = vuon->Checked();
  if (!on) {
    if (WaveIn) WaveIn->SetRunning(false);
    return;
  }
  if (!WaveIn) {
    OpenWaveIn();
    return;
  }
  if (WaveInOpen) WaveIn->SetRunning(true);
}

void TForm1::OpenWaveIn() {
  // The device is tried once per run; a missing one is said once and the window goes on.
  WaveIn = std::make_unique<TWaveCapture>(this, [this](int l, int r) { UpdateMeters(l, r); });
  WaveIn->SetGain(MeterGain());
  TCaptureRequest request;  // 8000 samples/s, 8-bit unsigned stereo, 64-byte periods
  WaveInOpen = WaveIn->Open(request);
  if (!WaveInOpen) Edit3->SetText(AnsiString(WaveIn->Error()));
}

void TForm1::UpdateMeters(int left, int right) {
  if (Closing) return;
  MeterLeft = left;
  MeterRight = right;
  zcDinMeter1->SetValue(left);
  zcDinMeter2->SetValue(right);
}

void TForm1::zSlideBar1Change(TObject*) {
  zSlideBar1->SetHint("Meter Gain " + AnsiString(std::to_string(MeterGain())));
  if (WaveIn) WaveIn->SetGain(MeterGain());
}

void TForm1::CloseWaveIn() {
  if (WaveIn) WaveIn->Stop();
  WaveIn.reset();
}

void TForm1::zcDinMeter1Click(TObject*) {
  auto& e = SoundEntries();
  const int count = e.mixerCount ? e.mixerCount() : 0;
  if (count <= 0) Memo1->Lines()->Add("No Mixer Devices Found");
  for (int i = 0; i < count; ++i) {
    TMixerInfo info;
    bool openFailed = false;
    int rc = e.readMixer(i, info, openFailed);
    // A device whose name was read has its heading, also when it then could not be opened; one of
    // which nothing could be read has none. The error ends the report.
    if (!openFailed || !info.name.empty())
      for (const auto& l : MixerHeading(info)) Memo1->Lines()->Add(l);
    if (!openFailed)
      for (const auto& l : MixerLineReport(info)) Memo1->Lines()->Add(l);
    if (rc < 0) {
      Edit3->SetText(Edit3->Text() + " - Error=" + AnsiString(std::to_string(rc)));
      return;
    }
  }
}

void TForm1::WriteAcmReport() {
  ReportLines->Clear();
  TCodecInventory inv = ReadCodecInventory();
  auto& e = SoundEntries();
  for (const auto& l : SoundFormatReport(inv, e.version ? e.version() : std::string(), [this](const AnsiString& tag) {
         ReportTagText = tag;
         Edit3->SetText("Doing " + tag + " ..");
         Edit3->repaint();
       }))
    ReportLines->Add(l);
}

void TForm1::ipinfobtnContextPopup(TObject*, TPoint, bool& Handled) {
  Handled = true;
  if (Closing) return;  // its question would hold the closing window open
  // In the program folder, or in the data folder when the program folder cannot be written.
  AnsiString path = ProgramFileForWriting("QXWave_Report.txt");
  if (ConfirmDialog("Summary list Only")) {
    auto* chooser = QxgrabstrInstance();
    chooser->ChooseCodec(path);
    if (!chooser->CodecListWritten()) return;  // said why; an older list is not shown
  } else {
    WriteAcmReport();
    if (!WriteTextFile(path, ReportLines->Text())) return;  // said why; an older report is not shown
    Edit3->SetText("");
  }
  OpenForUser(path, false);
}

void TForm1::zcDotClock1Click(TObject*) {
  if (Closing) return;  // the file chooser would hold the closing window open
  if (!OpenDialog->Execute()) return;
  if (!Form2) Form2 = new TForm2(nullptr);
  Form2->PlayFile(OpenDialog->FileName);
}
