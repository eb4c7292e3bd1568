#include "core/Startup.h"

#include "core/Matching.h"
#include "platform/SysUtils.h"

#include <clocale>
#include <cmath>

TStringList* GlobalStrings1 = nullptr;
TStringList* GlobalStrings2 = nullptr;
TStringList* GlobalStrings3 = nullptr;
TStringList* GlobalStrings4 = nullptr;

namespace {
bool gInitialised = false;
std::mt19937 gRandom{12345};
}  // namespace

std::mt19937& LibraryRandom() { return gRandom; }
void SeedLibraryRandom(unsigned seed) { gRandom.seed(seed); }

void SeedRandomFromClock() {
  double now = Now();
  double frac = now - std::floor(now);
  SeedLibraryRandom(static_cast<unsigned>(static_cast<long long>(frac * 1000000000.0)));
}

bool InitLocaleAndRandom() {
  bool ok = std::setlocale(LC_ALL, "") != nullptr;
  // Numbers inside the program are always written and read with '.'; the locale's separators are
  // applied explicitly where a text is meant for the user.
  std::setlocale(LC_NUMERIC, "C");
  SeedRandomFromClock();
  return ok;
}

void UtilityLibraryInit() {
  if (gInitialised) return;
  gInitialised = true;
  ProgramFolder = ComputeProgramFolder(false);
  GlobalStrings1 = new TStringList;
  GlobalStrings2 = new TStringList;
  GlobalStrings3 = new TStringList;
  GlobalStrings4 = new TStringList;
  InitLocaleAndRandom();
}

void UtilityLibraryExit() {
  ResetFolderCaches();
  ReleaseMatchingCaches();
  gInitialised = false;
}
