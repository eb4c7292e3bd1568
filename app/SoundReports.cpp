/*
 * Builds report lines as vectors of text: a mixer heading, a listing of each mixer's destination
 * lines and controls, and a sound-format report of the capture device's formats followed by the
 * media back-end's decoders. Each function only reads what it is passed and returns a new vector,
 * and N formats every number with grouped digits.
 */
#include "app/SoundReports.h"

#include "core/SystemHelpers.h"
#include "core/TextHelpers.h"

#include <set>

namespace {
// The separator that sits between the format report's sections and between its formats.
const char* const kLine = "-------------------------------------------------------";
AnsiString N(int64_t v) { return Int64ToGroupedText(v); }
}  // namespace

std::vector<AnsiString> MixerHeading(const TMixerInfo& mixer) {
  return {"===================================", "Mixer " + AnsiString(mixer.name)};
}

std::vector<AnsiString> MixerLineReport(const TMixerInfo& mixer) {
  std::vector<AnsiString> out;
  // Destination numbers j count from 1 across the mixer's lines; control numbers k start again at
  // 1 for each line.
  int j = 0;
  for (const auto& line : mixer.lines) {
    ++j;
    out.push_back("___________________________________");
    out.push_back("Destination " + N(j) + ") " + AnsiString(line.name));
    out.push_back("Target Name=" + AnsiString(mixer.name) + " " + MixerComponentTypeName(line.componentType));
    int k = 0;
    for (const auto& c : line.controls) {
      ++k;
      out.push_back("-----------------------------------------------------");
      out.push_back("Control " + N(k) + "\t" + AnsiString(c.name));
      out.push_back("dwControlType=" + MixerControlTypeName(c.type));
      out.push_back("Bounds " + N(c.minimum) + " - " + N(c.maximum));
    }
  }
  return out;
}

std::vector<AnsiString> SoundFormatReport(const TCodecInventory& inv, const std::string& libraryVersion,
                                          const std::function<void(const AnsiString&)>& progress) {
  std::vector<AnsiString> out;
  out.push_back("Sound formats and decoders of this machine");
  out.push_back("Sound library (ALSA) version " + AnsiString(libraryVersion));
  out.push_back(kLine);
  out.push_back("Capture device \"" + AnsiString(inv.deviceName) + "\": formats its hardware parameters accept");
  // A negative formatsResult is an error code. Its text and number are reported and no format is
  // listed, but the decoder part still follows.
  if (inv.formatsResult < 0) {
    out.push_back("Capture Formats Problem " + AnsiString(SoundErrorText(inv.formatsResult)) + " (" +
                  AnsiString(std::to_string(inv.formatsResult)) + ")");
  } else {
    out.push_back(N(static_cast<int64_t>(inv.formats.size())) + " formats.");
    // Holds the tag names already headed; a group heading is written only at the first format
    // whose name is new.
    std::set<std::string> done;
    for (const auto& f : inv.formats) {
      const AnsiString tag = CaptureFormatTagName(f);
      if (done.insert(tag.c_str()).second) {
        // progress is called once for each distinct tag name, before that group's lines are added.
        if (progress) progress(tag);
        int count = 0;
        // The count scans every format, so it includes same-named formats that are not adjacent.
        // With names A, B, A, the A heading says 2, and the second A format is listed after B with
        // no new heading.
        for (const auto& g : inv.formats) count += CaptureFormatTagName(g) == tag;
        out.push_back(kLine);
        out.push_back("Format Tag=" + N(f.tag) + " Name=" + tag);
        out.push_back("Number of Formats=" + N(count));
      }
      out.push_back(kLine);
      out.push_back("WAVEFORMATEX : Format Name=" + tag + " " + CaptureFormatDescription(f));
      // Each format appears twice: once on a single line, then with one field per line. cbSize is
      // written as 0 in both.
      out.push_back("wFormatTag=" + N(f.tag) + " nChannels=" + N(f.channels) + " nSamplesPerSec=" + N(f.rate) +
                    " nAvgBytesPerSec=" + N(CaptureFormatAvgBytes(f)) + " nBlockAlign=" +
                    N(CaptureFormatBlockAlign(f)) + " wBitsPerSample=" + N(f.bitsPerSample) + " cbSize=0");
      out.push_back("wFormatTag=" + N(f.tag));
      out.push_back("nChannels=" + N(f.channels));
      out.push_back("nSamplesPerSec=" + N(f.rate));
      out.push_back("nAvgBytesPerSec=" + N(CaptureFormatAvgBytes(f)));
      out.push_back("nBlockAlign=" + N(CaptureFormatBlockAlign(f)));
      out.push_back("wBitsPerSample=" + N(f.bitsPerSample));
      out.push_back("cbSize=0");
    }
  }
  out.push_back(kLine);
  out.push_back("Media back-end (Qt Multimedia): audio decoders");
  out.push_back(N(static_cast<int64_t>(inv.decoders.size())) + " decoders.");
  // Decoders are listed one per line, in the inventory's order.
  for (const auto& d : inv.decoders) out.push_back("Decoder " + d);
  return out;
}
