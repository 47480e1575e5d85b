#pragma once

#include "runtime/zelTypes.h"

#include <string>

// Kinds of Range header times; the numbers are those the header records keep.
enum zelRangeKind : zelUInt8 {
    rangeNpt = 1,
    rangeSmpte = 2,
    rangeSmpte25 = 3,
    rangeSmpte30Drop = 4,
    rangeClock = 5,
};

// A time of -1.0 seconds is unset.
constexpr double zelUnsetTime = -1.0;

// Appends one Range time: npt as "75.250", "01:02:05.500" or, from 1000 hours
// on, "3600000.000"; SMPTE kinds as
// "00:01:15" (no frames), clock as "20010203T040506.250Z"; an unset (or
// negative, or not finite) time as a single blank.
void formatRangeTime(zelUInt8 kind, double seconds, std::string& out);

// Seconds of an npt (rangeNpt, "h:mm:ss[.fff]") or SMPTE (rangeSmpte,
// "hh:mm:ss[:frames][.sub]", frames not counted) colon time; -1.0 when
// malformed, also for minutes or seconds above 59.
double parseColonTime(const char* text, zelUInt8 kind);

// Seconds since 1970 of "YYYYMMDDThhmmss[.fff]Z"; -1.0 when malformed, before
// 1970, or when formatRangeTime would write it past year 9999 (a leap second
// or a fraction rounding up on 9999-12-31 23:59:59).
double parseClockTime(const char* text);
