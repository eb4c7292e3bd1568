// FTP time helpers: the compact UTC stamps of MDTM and MLST, local time and UTC, file times, MLSx facts.
#pragma once

#include "platform/AnsiString.h"
#include "platform/SysUtils.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Leading blanks skipped, then decimal digits up to the first other character; no sign (gives 0).
// A value too large for 32 bits stops at the largest one.
int atoi(const AnsiString& Text);
// The decimal digits of v from i on, as a number; i moves past them. A value too large for 64 bits
// stops at the largest one.
int64_t DigitsValue(std::string_view v, std::size_t& i);

// "yyyymmddhhnnss.zzz": the date-time as a compact stamp with milliseconds.
AnsiString TimeDateStr(TDateTime Dt);

// Minutes to add to local time to get UTC, now (daylight saving included when it is in force now).
int GetLocalBiasUTC();
// Local time <-> UTC with the zone's rules for the date in question (daylight saving of that date,
// not of today). A local time that a clock change skips is taken as the time it would read
// after the change; one that happens twice is taken as the first.
TDateTime DateTimeToUTC(TDateTime LocalDt);
TDateTime UTCToLocalDT(TDateTime UtcDt);

// The file's (or, for a name ending in "/", the folder's) modification time in UTC as TimeDateStr
// text; empty when the file cannot be found.
AnsiString FileUtcStr(const AnsiString& FileName);
// Set a file's modification time from local time or from UTC; false when the file cannot be opened
// for writing or the time cannot be set.
bool UpdateFileAge(const AnsiString& FileName, TDateTime LocalDt);
bool UpdateUFileAge(const AnsiString& FileName, TDateTime UtcDt);

// "yyyymmddhhnnss" with an optional "." and milliseconds, as written (no zone conversion).
// 0 for a text of 13 characters or fewer or a month or day out of range; -1 for an invalid date or time.
TDateTime MDTM2Date(const AnsiString& Text);

// One line of an MLST or MLSD reply: "fact=value;fact=value; name". Facts may come in any order
// and case; unknown ones are ignored; a fact without its closing ";" gives an empty value. The name
// keeps its case and may hold blanks; fact values are given in lower case; a size beyond 64 bits
// gives the largest one. False for a line that starts with a blank.
bool DecodeMlsResp(const AnsiString& Response, AnsiString& FileName, AnsiString& FileType, AnsiString& Perm,
                   int64_t& Size, TDateTime& Modify);
