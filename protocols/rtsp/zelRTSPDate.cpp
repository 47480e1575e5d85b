/*
 * Converts dates between zelRTSPDate and the text of RTSP headers. parseDateParts() fills the
 * struct from the pieces of one of three text forms, while dateFromUtc() and currentRtspDate()
 * fill it from the C library's broken-down time; formatRfc1123Date() and dumpDate() write it out.
 * Parsing and printing share the name tables, and in between months count from 0 and years from
 * 1900.
 */
#include "protocols/rtsp/zelRTSPDate.h"

#include "protocols/rtsp/zelProtocolText.h"

#include <cstring>
#include <ctime>
#include <ostream>

// Indexed by weekday with 0 = Sunday. The parser compares against these spellings exactly, case
// included.
const char* const zelShortWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const zelLongWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
const char* const zelShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

zelRTSPDate dateFromUtc(const struct tm& utc) {
    zelRTSPDate date;
    date.second = utc.tm_sec;
    date.minute = utc.tm_min;
    date.hour = utc.tm_hour;
    date.day = utc.tm_mday;
    date.month = utc.tm_mon;
    date.year = utc.tm_year;
    date.weekday = utc.tm_wday;
    return date;
}

zelRTSPDate currentRtspDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the local utc, so threads do not share the static result of gmtime.
    gmtime_r(&now, &utc);
    return dateFromUtc(utc);
}

namespace {

// Field values come from callers as well as from the grammar; keep table reads in bounds.
const char* weekdayName(zelInt32 weekday) {
    return weekday >= 0 && weekday < 7 ? zelShortWeekdays[weekday] : "???";
}

const char* monthName(zelInt32 month) {
    return month >= 0 && month < 12 ? zelShortMonths[month] : "???";
}

void appendPadded(std::string& out, zelInt32 value, int width) {
    char buffer[zeroPaddedTextSize];
    // Widened before the sign change, since the smallest zelInt32 has no positive counterpart in
    // 32 bits; its magnitude 2147483648 still fits zelUInt32. width must stay at 10 or below, or
    // formatZeroPadded() returns null.
    zelInt64 magnitude = value;
    if (magnitude < 0) {
        out += '-';
        magnitude = -magnitude;
    }
    out += formatZeroPadded(width, buffer, static_cast<zelUInt32>(magnitude));
}

int twoDigits(const char* text) {
    int value = 0;
    // Stopping at the first non-digit also keeps a string that ends early from being read past its
    // terminator.
    for (int i = 0; i < 2; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int fourDigits(const char* text) {
    const int high = twoDigits(text);
    const int low = high < 0 ? -1 : twoDigits(text + 2);
    return low < 0 ? -1 : high * 100 + low;
}

const char* skip(const char* text, const char* characters) {
    // strchr also finds the terminating null, so without the *text test the loop would run past
    // the end.
    while (*text && std::strchr(characters, *text))
        ++text;
    return text;
}

// Reads the 3-letter month at text; month is left alone when the name is unknown.
const char* readMonth(const char* text, zelRTSPDate& date) {
    if (std::strlen(text) < 3)
        return nullptr;
    for (int m = 0; m < 12; ++m) {
        if (std::strncmp(text, zelShortMonths[m], 3) == 0)
            date.month = m;
    }
    return text + 3;
}

} // namespace

void formatRfc1123Date(const zelRTSPDate& date, std::string& out) {
    out += weekdayName(date.weekday);
    out += ", ";
    appendPadded(out, date.day, 2);
    out += ' ';
    out += monthName(date.month);
    out += ' ';
    out += std::to_string(static_cast<zelInt64>(date.year) + 1900);
    out += ' ';
    appendPadded(out, date.hour, 2);
    out += ':';
    appendPadded(out, date.minute, 2);
    out += ':';
    appendPadded(out, date.second, 2);
    out += " GMT";
}

// Fields are written as they are read, so after a 0 the date may hold a mix of new and old values.
// An unknown weekday or month name leaves its field alone and is not a failure.
int parseDateParts(zelRTSPDate& date, const char* time, const char* weekday,
                   const char* dayMonthYear, zelUInt8 form) {
    if (!time || !weekday || !dayMonthYear || std::strlen(time) < 8)
        return 0;
    // The hour, minute and second digits sit at offsets 0, 3 and 6, which the length test of 8
    // keeps in bounds.
    const int hour = twoDigits(time);
    const int minute = twoDigits(time + 3);
    const int second = twoDigits(time + 6);
    if (hour < 0 || minute < 0 || second < 0)
        return 0;
    date.hour = hour;
    date.minute = minute;
    date.second = second;

    for (int d = 0; d < 7; ++d) {
        if (std::strcmp(weekday, zelShortWeekdays[d]) == 0 ||
            std::strcmp(weekday, zelLongWeekdays[d]) == 0) {
            date.weekday = d;
            break;
        }
    }

    date.form = form;
    const char* p = dayMonthYear;
    switch (form) {
    // "06 Nov 1994" gives day 6, month 10 and year 94.
    case dateFormRfc1123: {
        const int day = std::strlen(p) >= 2 ? twoDigits(p) : -1;
        if (day < 0)
            return 0;
        date.day = day;
        p = readMonth(skip(p + 2, " "), date);
        if (!p)
            return 0;
        p = skip(p, " ");
        const int year = std::strlen(p) >= 4 ? fourDigits(p) : -1;
        if (year < 0)
            return 0;
        if (year < 1900) {
            date.year = year;
            return 0;
        }
        date.year = year - 1900;
        return 1;
    }
    // "06-Nov-94" stores 94 as it stands, because the field already counts from 1900.
    case dateFormRfc850: {
        const int day = std::strlen(p) >= 2 ? twoDigits(p) : -1;
        if (day < 0)
            return 0;
        date.day = day;
        p = readMonth(skip(p + 2, " -"), date);
        if (!p)
            return 0;
        p = skip(p, " -");
        const int year = std::strlen(p) >= 2 ? twoDigits(p) : -1;
        if (year < 0)
            return 0;
        date.year = year;
        return 1;
    }
    // The month comes first here: "Nov 06" gives month 10 and day 6, and date.year keeps the value
    // it had.
    case dateFormAsctime: {
        p = readMonth(p, date);
        if (!p)
            return 0;
        p = skip(p, " ");
        const int day = std::strlen(p) >= 2 ? twoDigits(p) : -1;
        if (day < 0)
            return 0;
        date.day = day;
        return 1;
    }
    default:
        return 0;
    }
}

void dumpDate(const zelRTSPDate& date, std::ostream& out) {
    switch (date.form) {
    case dateFormRfc1123:
        out << "RFC-1123(GMT) : ";
        break;
    case dateFormRfc850:
        out << "RFC-850(GMT) : ";
        break;
    case dateFormAsctime:
        out << "ASCTIME : ";
        break;
    default:
        break;
    }
    // Month and year are widened before their offsets are added, so extreme field values cannot
    // overflow.
    out << date.hour << ':' << date.minute << ':' << date.second << ' ' << weekdayName(date.weekday)
        << ' ' << date.day << '/' << zelInt64{date.month} + 1 << '/' << zelInt64{date.year} + 1900
        << '\n';
}
