// The help text and character sample shown in the main window's framed memo at start-up.
#pragma once

extern const char* const kHelpLines[];
extern const int kHelpLineCount;
