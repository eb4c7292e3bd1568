/*
 * Reads the machine's capture formats and decoders once, and turns each capture format into codec
 * list text; block alignment feeds bytes per second, which the full line and summary both use.
 */
#include "core/CodecList.h"

#include "platform/gui/Media.h"

#include <cstdio>

TCodecInventory ReadCodecInventory() {
  TCodecInventory inv;
  auto& e = SoundEntries();
  // Without a capture entry point formatsResult is -1 and formats stays empty.
  inv.formatsResult = e.captureFormats ? e.captureFormats(inv.formats, inv.deviceName) : -1;
  auto& m = MediaEntries();
  if (m.audioDecoders)
    for (const QString& d : m.audioDecoders()) inv.decoders.emplace_back(d.toStdString());
  return inv;
}

AnsiString CaptureFormatTagName(const TCaptureFormat& f) {
  const char* kind = f.tag == 3 ? "IEEE Float" : f.tag == 6 ? "A-Law" : f.tag == 7 ? "u-Law" : "PCM";
  return AnsiString(kind) + " " + AnsiString(f.sampleFormat);
}

AnsiString CaptureFormatDescription(const TCaptureFormat& f) {
  char buf[96];
  // Rate 44100 prints as 44.100 kHz: thousands, then the remainder padded to three digits.
  std::snprintf(buf, sizeof buf, "%u.%03u kHz, %u Bit, %s", f.rate / 1000, f.rate % 1000, f.bitsPerSample,
                f.channels == 1 ? "Mono" : f.channels == 2 ? "Stereo" : "Multichannel");
  return buf;
}

// Integer division: 2 channels of 16 bits give 4; 1 channel of 12 bits gives 1.
int CaptureFormatBlockAlign(const TCaptureFormat& f) { return static_cast<int>(f.channels * f.bitsPerSample / 8); }

int CaptureFormatAvgBytes(const TCaptureFormat& f) { return CaptureFormatBlockAlign(f) * static_cast<int>(f.rate); }

AnsiString CaptureFormatFullLine(const TCaptureFormat& f) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d,%u,%u,%d,%d,%u,0", f.tag, f.channels, f.rate, CaptureFormatAvgBytes(f),
                CaptureFormatBlockAlign(f), f.bitsPerSample);
  return buf;
}

AnsiString CaptureFormatSummary(const TCaptureFormat& f) {
  char buf[32];
  // 4 bytes at 44100 Hz give 176400 bytes/s, shown as 176.4.
  std::snprintf(buf, sizeof buf, "%.1f", CaptureFormatAvgBytes(f) / 1000.0);
  return CaptureFormatTagName(f) + " " + CaptureFormatDescription(f) + ", " + buf + " kBytes/s";
}

AnsiString DecoderSummary(const AnsiString& name) { return "Decoder " + name + " (media back-end)"; }
