// MessageBeep: the system's warning sound, with a hook that tests use to count beeps.
#pragma once

#include <functional>

void MessageBeep(unsigned type);
// Replaces the sound by a call (nullptr restores the sound).
void SetBeepHook(std::function<void(unsigned type)> hook);
