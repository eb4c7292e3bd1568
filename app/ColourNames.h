// The 277 named colours (names and RRGGBB values in value order) and the look-ups of the colour picker.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>

struct TNamedColour {
  const char* Name;
  const char* Value;  // six upper-case hexadecimal digits, red first
};
extern const TNamedColour kNamedColours[];
extern const int kNamedColourCount;

// By value (RRGGBB, any letter case): text + " [name]" for a value in the table (its first row), text +
// " [~name]" for the nearest one by the sum of the byte differences when text is 1 to 6 hexadecimal
// digits (the first row wins a tie), else text + " [Unrecognised Colour]".
AnsiString ColourNameOfValue(const AnsiString& text);
// By name (any letter case): the value, or text itself when no colour has that name.
AnsiString ColourValueOfName(const AnsiString& text);
// The picker's status line for the screen pixel at (x, y) with the colour value (blue in the high byte,
// red in the low byte).
AnsiString ColourStatusText(int x, int y, uint32_t value);
