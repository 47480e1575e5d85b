#pragma once

#include "runtime/zelTypes.h"

// Proleptic Gregorian calendar arithmetic in UTC, free of the C library's
// time zone and static state.
struct zelCivilTime {
    zelInt64 year; // e.g. 1970
    int month;     // 1-12
    int day;       // 1-31
    int hour;      // 0-23
    int minute;    // 0-59
    int second;    // 0-59
    int weekday;   // 0 = Sunday
    int yearDay;   // 0-365
};

zelInt64 daysFromCivil(zelInt64 year, int month, int day);
int daysInMonth(zelInt64 year, int month);
// Breaks seconds since 1970-01-01 00:00:00 UTC down (negative values too).
zelCivilTime civilFromSeconds(zelInt64 seconds);
