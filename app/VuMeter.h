// The VU meters' values from 8-bit unsigned stereo capture blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// One meter's value for an unsigned 8-bit sample (128 is silence) at gain 1..200:
// (sample - 128) x gain x 100 / 128, truncated towards zero and kept within -100..100.
int VuMeterValue(uint8_t sample, int gain);

struct TVuValues {
  int left = 0;
  int right = 0;
};
// The meters show the block's first stereo sample pair; a block shorter than one pair shows silence.
TVuValues VuBlockValues(const uint8_t* block, std::size_t bytes, int gain);
