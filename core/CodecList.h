// The codec list's lines: the capture device's accepted formats and the media back-end's decoders.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Sound.h"

#include <vector>

// Everything the machine offers for sound, read once.
struct TCodecInventory {
  int formatsResult = 0;  // 0, or the sound library's error code for the capture device
  std::string deviceName;
  std::vector<TCaptureFormat> formats;
  std::vector<AnsiString> decoders;
};
TCodecInventory ReadCodecInventory();

// "PCM U8", "IEEE Float FLOAT_LE", ...
AnsiString CaptureFormatTagName(const TCaptureFormat& f);
// "8.000 kHz, 8 Bit, Stereo"
AnsiString CaptureFormatDescription(const TCaptureFormat& f);
int CaptureFormatBlockAlign(const TCaptureFormat& f);
int CaptureFormatAvgBytes(const TCaptureFormat& f);
// Tag, channels, rate, bytes per second, block alignment, bits, extra bytes (always 0), comma-separated.
AnsiString CaptureFormatFullLine(const TCaptureFormat& f);
// Tag name + description + ", " + kBytes/s to one decimal.
AnsiString CaptureFormatSummary(const TCaptureFormat& f);
// The summary line of a decoder of the media back-end.
AnsiString DecoderSummary(const AnsiString& name);
