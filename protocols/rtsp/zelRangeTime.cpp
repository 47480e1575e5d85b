#include "protocols/rtsp/zelRangeTime.h"

#include "protocols/rtsp/zelCalendar.h"
#include "protocols/rtsp/zelProtocolText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Whole seconds beyond this are not times of any range a peer sends.
constexpr double largestTime = 9007199254740992.0; // 2^53

void appendPadded(std::string& out, zelInt64 value, int width) {
    char buffer[zeroPaddedTextSize];
    if (value >= 0 && value <= 0xFFFFFFFFLL) {
        out += formatZeroPadded(width, buffer, static_cast<zelUInt32>(value));
        return;
    }
    out += std::to_string(value);
}

void appendMilliseconds(std::string& out, int milliseconds) {
    char buffer[16]; // room for any int, so the compiler sees no truncation
    std::snprintf(buffer, sizeof buffer, ".%03d", milliseconds);
    out += buffer;
}

// Digits at text up to the first non-digit, saturating instead of overflowing.
double leadingNumber(const char* text, const char* end) {
    double value = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text)
        value = value * 10 + (*text - '0');
    return value;
}

// Whole seconds and milliseconds as the writer rounds them: a fraction that
// rounds to 1000 ms carries into the next second.
struct WrittenTime {
    zelInt64 whole;
    int milliseconds;
};

WrittenTime roundForWriting(double seconds) {
    WrittenTime t{static_cast<zelInt64>(seconds), 0};
    const double fraction = seconds - static_cast<double>(t.whole);
    t.milliseconds = static_cast<int>(std::lround(fraction * 1000));
    if (t.milliseconds == 1000) {
        ++t.whole;
        t.milliseconds = 0;
    }
    return t;
}

int fixedDigits(const char* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

void formatRangeTime(zelUInt8 kind, double seconds, std::string& out) {
    if (!std::isfinite(seconds) || seconds < 0) {
        out += ' ';
        return;
    }
    // npt hours have at most three digits; longer times go as plain seconds.
    // The form follows the time rounded to milliseconds, so that 3599.9996
    // and 3599999.9996 are not written as 1:00:00 in seconds or as 1000 hours.
    if (kind == rangeNpt) {
        char buffer[400]; // the largest double has 309 digits
        std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
        const double rounded = std::strtod(buffer, nullptr);
        if (rounded < 3600 || rounded >= 1000 * 3600) {
            out += buffer;
            return;
        }
        seconds = rounded;
    }
    if (seconds >= largestTime) {
        out += ' ';
        return;
    }
    const WrittenTime rounded = roundForWriting(seconds);
    const zelInt64 whole = rounded.whole;
    const int milliseconds = rounded.milliseconds;

    if (kind == rangeClock) {
        const zelCivilTime civil = civilFromSeconds(whole);
        appendPadded(out, civil.year, 4);
        appendPadded(out, civil.month, 2);
        appendPadded(out, civil.day, 2);
        out += 'T';
        appendPadded(out, civil.hour, 2);
        appendPadded(out, civil.minute, 2);
        appendPadded(out, civil.second, 2);
        if (milliseconds > 0)
            appendMilliseconds(out, milliseconds);
        out += 'Z';
        return;
    }

    const zelInt64 hours = whole / 3600;
    appendPadded(out, hours, 2);
    out += ':';
    appendPadded(out, (whole - hours * 3600) / 60, 2);
    out += ':';
    appendPadded(out, (whole - hours * 3600) % 60, 2);
    if (kind == rangeNpt && milliseconds > 0)
        appendMilliseconds(out, milliseconds);
}

double parseColonTime(const char* text, zelUInt8 kind) {
    if (!text)
        return -1.0;
    const char* end = text + std::strlen(text);
    const char* firstColon = std::strchr(text, ':');
    if (!firstColon)
        return -1.0;
    const char* dot = std::strchr(text, '.');
    if (kind == rangeNpt) {
        int colons = 0;
        for (const char* p = text; p < end; ++p)
            colons += *p == ':';
        if (colons != 2 || firstColon - text > 3)
            return -1.0;
        if (dot && end - dot - 1 > 3)
            return -1.0;
    } else if (kind == rangeSmpte) {
        if (firstColon - text > 2)
            return -1.0;
        if (dot && (end - dot - 1 < 1 || end - dot - 1 > 2))
            return -1.0;
    } else {
        return -1.0;
    }

    const double hours = leadingNumber(text, firstColon);
    const char* minutesText = firstColon + 1;
    const double minutes = leadingNumber(minutesText, end);
    const char* secondColon = std::strchr(minutesText, ':');
    const double secs = secondColon ? leadingNumber(secondColon + 1, end) : 0;
    if (minutes > 59 || secs > 59)
        return -1.0;
    double result = hours * 3600 + minutes * 60 + secs;
    if (kind == rangeNpt && dot)
        result += std::atof(dot);
    return result;
}

double parseClockTime(const char* text) {
    if (!text || std::strlen(text) < 15)
        return -1.0;
    const int year = fixedDigits(text, 4);
    const int month = fixedDigits(text + 4, 2);
    const int day = fixedDigits(text + 6, 2);
    const int hour = fixedDigits(text + 9, 2);
    const int minute = fixedDigits(text + 11, 2);
    const int second = fixedDigits(text + 13, 2);
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return -1.0;
    double result = static_cast<double>(daysFromCivil(year, month, day) * 86400 + hour * 3600 +
                                        minute * 60 + second);
    if (text[15] == '.' && text[16] != 0)
        result += std::atof(text + 15);
    // A leap second or a fraction rounding up on the last day of 9999 would
    // be written in year 10000, which has no four-digit form.
    static const zelInt64 firstSecondOf10000 = daysFromCivil(10000, 1, 1) * 86400;
    if (roundForWriting(result).whole >= firstSecondOf10000)
        return -1.0;
    return result;
}
