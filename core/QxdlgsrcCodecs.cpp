// The input dialog's codec list: the capture device's formats and the media back-end's decoders.
#include "core/CodecList.h"
#include "core/FileRetry.h"
#include "core/Qxdlgsrc.h"
#include "core/Reporting.h"

#include <set>

void Tqxgrabstr::ListCodecs() {
  CodecFormatLines.Clear();
  Edit1->Items()->Clear();
  TCodecInventory inv = ReadCodecInventory();
  if (inv.formatsResult < 0 && inv.decoders.empty()) {
    ReportMessage("Sound Format Problem - " + AnsiString(SoundErrorText(inv.formatsResult)));
    return;
  }
  for (const auto& f : inv.formats) {
    CodecFormatLines.Add(CaptureFormatFullLine(f));
    Edit1->Items()->Add(CaptureFormatSummary(f));
  }
  for (const auto& d : inv.decoders) {
    CodecFormatLines.Add("decoder," + d);
    Edit1->Items()->Add(DecoderSummary(d));
  }
}

bool Tqxgrabstr::ChooseCodec(const AnsiString& fileName) {
  const int width = Width();
  ListCodecs();
  if (ChosenCodec == -1) ChosenCodec = CodecFormatLines.IndexOf(LastCodecChoice);
  Edit1->SetStyle(csDropDownList);
  if (ChosenCodec < Edit1->Items()->Count()) Edit1->SetItemIndex(ChosenCodec);
  SetWidth(640);
  codecListWritten_ = !fileName.IsEmpty() && WriteTextFile(fileName, Edit1->Items()->Text());
  Edit1->Items()->Clear();
  Edit1->SetStyle(csDropDown);
  // The editable field is made anew, with the combo's completion from the history: off again, as
  // the dialog's first field has it.
  Edit1->setCompleter(nullptr);
  SetWidth(width);
  return false;
}
