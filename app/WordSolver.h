// WordSolver: the word queries typed into the main memo and their scan over the word list.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Classes.h"

#include <array>
#include <functional>
#include <string_view>
#include <vector>

struct TWordQuery {
  enum TKind {
    wqNothing,         // a letters query outside its bounds: only the line break is written
    wqNumbers,         // six numbers and a target for the numbers game
    wqNumbersRefused,  // seven integers that the numbers game cannot take (Refusal says why)
    wqPattern,         // wildcard or "qxre:" pattern
    wqLetters,         // letters with blanks (spaces) and mandatory capitals
    wqScrabble         // types one letters query per word length
  };
  TKind Kind = wqNothing;
  std::array<int, 7> Numbers{};
  AnsiString Refusal;
  AnsiString Pattern;       // for MatchPattern
  AnsiString Letters;       // field 1 as typed (capitals mark mandatory letters)
  AnsiString Pool;          // field 1 in lower case (spaces are blanks)
  int Min = 0, Max = 0;     // word lengths in characters
  std::vector<AnsiString> ScrabbleLines;  // each ends in "\r" (Enter)
};

// Reads a query line as the user typed it (the line of the caret, before any line break is added).
TWordQuery ParseWordQuery(const AnsiString& line);

// Scans seven integers separated by blanks, as "%d %d %d %d %d %d %d" would (anything after the
// seventh is ignored). Returns false when the line does not start with seven integers.
bool ScanSevenIntegers(std::string_view text, std::array<long long, 7>& out);

// Called with the index of the word about to be checked, every 1000 words (from 0).
using TWordProgress = std::function<void(int index, int count)>;

// Appends one match to results as "word [length]", behind ", " when it is not the first.
void AppendWordMatch(AnsiString& results, int& count, std::string_view word);

// Collects matches as "word [length]" joined by ", ".
struct TWordResults {
  AnsiString Text;
  int Count = 0;
  void Add(std::string_view word) { AppendWordMatch(Text, Count, word); }
};

// Runs a pattern or letters query over the words, in list order. keepGoing is asked at each progress
// step; when it returns false the scan ends there.
void RunWordSearch(const TWordQuery& q, const TStringList& words, TWordResults& results,
                   const TWordProgress& progress = {}, const std::function<bool()>& keepGoing = {});

// The progress text: "Checking Word <j> of <count> .." with grouped numbers.
AnsiString WordProgressText(int index, int count);
// What is written below the query: the matches and, when there are any, the separator line.
AnsiString WordSearchOutput(const TWordResults& results);

// Reads the word list (one word per line, in file order). A file that is not valid UTF-8 is read as
// Windows-1252 (Latin-1 with the letters and marks Windows adds at 0x80 to 0x9F) and converted once,
// so that every query sees the same letters.
void LoadWordList(TStringList& list, const AnsiString& path);

// Lower case of UTF-8 text (letters of every script).
AnsiString Utf8LowerCase(const AnsiString& text);
