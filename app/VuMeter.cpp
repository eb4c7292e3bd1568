/*
 * Maps a block's first stereo pair to two meter values; sample 200 at gain 2 gives 72*2*100/128 =
 * 112, clamped to 100.
 */
#include "app/VuMeter.h"

#include <algorithm>

int VuMeterValue(uint8_t sample, int gain) {
  const int v = (static_cast<int>(sample) - 128) * gain * 100 / 128;
  return std::clamp(v, -100, 100);
}

TVuValues VuBlockValues(const uint8_t* block, std::size_t bytes, int gain) {
  if (!block || bytes < 2) return {};
  return {VuMeterValue(block[0], gain), VuMeterValue(block[1], gain)};
}
