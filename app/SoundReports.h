// The mixer report's lines and the sound format report ("QXWave_Report.txt") built from what the machine offers.
#pragma once

#include "core/CodecList.h"
#include "platform/AnsiString.h"
#include "platform/Sound.h"

#include <vector>

// The lines of one mixer after its heading: destination lines, their controls and bounds (1-based numbers).
std::vector<AnsiString> MixerLineReport(const TMixerInfo& mixer);
// The heading of a mixer: separator and "Mixer " + name.
std::vector<AnsiString> MixerHeading(const TMixerInfo& mixer);

// The full report of the capture device's formats and the media back-end's decoders, each labelled
// with where it comes from. progress, when given, is called with each new format tag's name.
std::vector<AnsiString> SoundFormatReport(const TCodecInventory& inv, const std::string& libraryVersion,
                                          const std::function<void(const AnsiString&)>& progress = {});
