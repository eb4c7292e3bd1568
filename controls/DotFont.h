// The 7 x 9 dot-matrix font of the codes 32 to 255.
#pragma once

#include <cstdint>

// The dot pattern of a code: the dot in row r (0..8, top down) and column c (0..6) is lit when bit
// r x 7 + c + 1 is set. Codes outside 32..255 are blank.
uint64_t DotPattern(unsigned code);
bool DotLit(uint64_t pattern, int row, int col);
