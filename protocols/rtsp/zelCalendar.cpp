/*
 * Converts between civil UTC dates and counts of days or seconds from 1970-01-01. Both directions
 * use years that start in March and the same offset of 719468 days, so the two must change
 * together. civilFromSeconds() calls daysFromCivil() for the day of the year.
 */
#include "protocols/rtsp/zelCalendar.h"

namespace {

bool isLeapYear(zelInt64 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Rounds towards minus infinity, where / truncates towards zero: second -1 falls on day -1, which
// leaves 86399 as the second of the day.
zelInt64 floorDiv(zelInt64 a, zelInt64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

} // namespace

// Counts days in eras of 400 years that start on 1 March, so that the leap
// day falls at the end of each counted year.
zelInt64 daysFromCivil(zelInt64 year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const zelInt64 era = floorDiv(year, 400);
    const zelInt64 yearOfEra = year - era * 400;
    // March is month 0 here. For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of
    // year 306, day of era 135080, and 584388 + 135080 - 719468 = 0.
    const zelInt64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const zelInt64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(zelInt64 year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

zelCivilTime civilFromSeconds(zelInt64 seconds) {
    zelCivilTime civil{};
    const zelInt64 days = floorDiv(seconds, 86400);
    const zelInt64 secondOfDay = seconds - days * 86400;
    civil.hour = static_cast<int>(secondOfDay / 3600);
    civil.minute = static_cast<int>(secondOfDay % 3600 / 60);
    civil.second = static_cast<int>(secondOfDay % 60);
    // 1970-01-01 was a Thursday.
    civil.weekday = static_cast<int>(((days % 7) + 11) % 7);

    const zelInt64 shifted = days + 719468;
    const zelInt64 era = floorDiv(shifted, 146097);
    const zelInt64 dayOfEra = shifted - era * 146097;
    // Takes out the leap days before dividing by 365; the last term keeps day 146096, the leap day
    // that ends an era, in year 399.
    const zelInt64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const zelInt64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const zelInt64 monthIndex = (5 * dayOfYear + 2) / 153;
    civil.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    civil.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    civil.year = yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0);
    civil.yearDay = static_cast<int>(days - daysFromCivil(civil.year, 1, 1));
    return civil;
}
