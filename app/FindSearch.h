// One search step of the find dialog over a text (down from the caret, or up line by line), without a window.
#pragma once

#include "platform/AnsiString.h"

#include <string_view>

struct TFindStep {
  AnsiString Pattern;      // the find text: plain (a wildcard) or a regular expression after "qxre:"
  bool MatchCase = false;
  bool WholeWord = false;  // plain text only: the pattern must stand as a whole word
  bool Down = true;
  int Step = 0;            // 1 repeats the last search: the search starts one character further on
};

struct TFindResult {
  bool Found = false;
  int SelStart = 0;    // 0-based character position of the match
  int SelLength = 0;
  bool CaretToTop = false;  // a downward search from the end of the text started again at the top
};

// The text's length in characters without trailing blanks and line ends.
int FindTextLength(std::string_view text);
// Searches text (UTF-8; positions count characters as the text widgets do) from the caret position pos.
// Down: from pos + Step to the end (from the top when the caret is at the very end). Up: each whole line
// above the caret's line, nearest first (all lines when the caret is on the first line). A match of no
// characters is not found.
TFindResult FindInText(std::string_view text, int pos, const TFindStep& step);
