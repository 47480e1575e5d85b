#pragma once

#include "runtime/zelTypes.h"

#include <iosfwd>
#include <string>

// Forms a date can arrive in; every date is written in the RFC 1123 form.
enum zelRTSPDateForm : zelUInt8 {
    dateFormRfc1123 = 6,
    dateFormRfc850 = 7,
    dateFormAsctime = 8,
};

// A date of the Date, Expires, If-Modified-Since, Last-Modified and
// Retry-After headers. The fields from second on mean what the C library's
// broken-down time means, so a gmtime value can be copied in.
struct zelRTSPDate {
    zelUInt8 form = dateFormRfc1123;
    zelInt32 second = 0;  // 0-59
    zelInt32 minute = 0;  // 0-59
    zelInt32 hour = 0;    // 0-23
    zelInt32 day = 1;     // 1-31
    zelInt32 month = 0;   // 0 = January
    zelInt32 year = 70;   // years since 1900
    zelInt32 weekday = 4; // 0 = Sunday
};

extern const char* const zelShortWeekdays[7];
extern const char* const zelLongWeekdays[7];
extern const char* const zelShortMonths[12];

// The date of a broken-down UTC time, and of this moment (the Date header of a message sent).
zelRTSPDate dateFromUtc(const struct tm& utc);
zelRTSPDate currentRtspDate();

// Appends "Sun, 06 Nov 1994 08:49:37 GMT" whatever form the date came in.
void formatRfc1123Date(const zelRTSPDate& date, std::string& out);

// Fills date from the pieces the RTSP grammar separates: the "hh:mm:ss" time,
// the weekday name, and the day-month-year text of the given form ("06 Nov 1994",
// "06-Nov-94", or for asctime "Nov 06" with the year left to the caller).
// Returns 1, or 0 when an RFC 1123 year is below 1900 or a piece is too short.
int parseDateParts(zelRTSPDate& date, const char* time, const char* weekday,
                   const char* dayMonthYear, zelUInt8 form);

// One diagnostic line.
void dumpDate(const zelRTSPDate& date, std::ostream& out);
