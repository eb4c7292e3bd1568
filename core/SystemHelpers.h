// Mixer line and control type names, shuffling with the library's generator, and typed keystrokes.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>
#include <vector>

// Name of a mixer destination line type, by its index from the first type; unknown indexes are named so.
AnsiString MixerComponentTypeName(int n);
// Name of a mixer control type constant, e.g. 0x50030001 "VOLUME".
AnsiString MixerControlTypeName(uint32_t type);
// Permutes the first count values in place, drawing from LibraryRandom().
void ShuffleArray(int32_t* values, int count);
void ShuffleArray(std::vector<int32_t>& values);
// Types text into this program's focused widget as posted key events: Shift around capitals,
// Return for each line end (CR, LF or CR LF). Nothing is sent when no widget of ours has the focus.
void TypeKeystrokes(const AnsiString& text);
