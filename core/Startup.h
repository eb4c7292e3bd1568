// Library start-up and exit, the shared text lists and the library's random generator.
#pragma once

#include "core/Folders.h"
#include "core/Reporting.h"
#include "platform/Classes.h"

#include <random>

// Module state, ready after UtilityLibraryInit.
extern TStringList* GlobalStrings1;
extern TStringList* GlobalStrings2;
extern TStringList* GlobalStrings3;
extern TStringList* GlobalStrings4;
constexpr int MaxTextCount = 0x7FFFFFF8;  // as a substring count: up to the end of the text
constexpr int TextChunkSize = 50000;

// Runs once, from main, after the application object exists and before any form is created.
void UtilityLibraryInit();
// Runs once at exit; releases the library's cached texts (not GlobalStrings1..4).
void UtilityLibraryExit();
bool InitLocaleAndRandom();
void SeedRandomFromClock();
// The library's pseudo-random generator (seeded from the clock at start-up).
std::mt19937& LibraryRandom();
void SeedLibraryRandom(unsigned seed);
