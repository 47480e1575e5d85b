/*
 * Pins down how times, dates and numbers are written as text and read back: range times, RFC 1123
 * dates, padded and 64-bit decimals, and the calendar arithmetic. Most tests walk a table and
 * compare one call per row, naming the input when a row fails. Range formatting appends to the
 * caller's string and writes a single space for a time it cannot express, while the range parsers
 * answer such input with -1.0. Writer and reader of clock times are also run against each other,
 * and the instant 784111777 checks both the date writer and the calendar.
 */
#include "protocols/rtsp/zelCalendar.h"
#include "protocols/rtsp/zelProtocolText.h"
#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelRangeTime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <limits>
#include <sstream>
#include <string>

TEST(RangeTime, FormatsEveryKind) {
    struct Case {
        zelUInt8 kind;
        double seconds;
        const char* expected;
    };
    // NPT rounds to milliseconds first and picks its form afterwards: below an hour plain seconds,
    // up to 999:59:59 the colon form, beyond that plain seconds again. So 3725.5 is 1 h, 2 min and
    // 5.5 s, while 3599.9996 has already become 3600 when the form is chosen. SMPTE drops the
    // fraction, as 75.25 shows.
    const Case cases[] = {
        {rangeNpt, 0, "0.000"},
        {rangeNpt, 75.25, "75.250"},
        {rangeNpt, 3725.5, "01:02:05.500"},
        {rangeNpt, 3600, "01:00:00"},
        // Rounding carries into the seconds, and a fraction that rounds to
        // nothing is left out, as the text it reads back from writes it.
        {rangeNpt, 3600.9996, "01:00:01"},
        {rangeNpt, 3600.0004, "01:00:00"},
        {rangeNpt, 3599.9996, "01:00:00"},       // rounds into the colon form
        {rangeNpt, 3599999.9996, "3600000.000"}, // rounds past three hour digits
        {rangeClock, 0.0004, "19700101T000000Z"},
        {rangeClock, 0.9996, "19700101T000001Z"},
        {rangeNpt, 360000, "100:00:00"},
        {rangeNpt, 3599999, "999:59:59"},
        {rangeNpt, 8e9, "8000000000.000"}, // past three hour digits: plain seconds
        {rangeSmpte, 75.25, "00:01:15"},
        {rangeSmpte25, 3725, "01:02:05"},
        {rangeSmpte, 360000, "100:00:00"}, // hours do not wrap
        {rangeSmpte30Drop, 0, "00:00:00"},
        {rangeClock, 0, "19700101T000000Z"},
        {rangeClock, 981173106.25, "20010203T040506.250Z"},
        {rangeClock, 951782400, "20000229T000000Z"},
        {rangeNpt, -1.0, " "},
        {rangeClock, -1.0, " "},
        {rangeSmpte, -1.0, " "},
        {rangeNpt, -3.0, " "},
        {rangeNpt, std::numeric_limits<double>::infinity(), " "},
        {rangeNpt, std::numeric_limits<double>::quiet_NaN(), " "},
        {rangeClock, 1e300, " "},
        {rangeSmpte, 1e300, " "},
        {rangeNpt, 1e20, "100000000000000000000.000"},
    };
    for (const Case& c : cases) {
        // The leading x proves that the formatter appends and leaves earlier text alone.
        std::string out = "x";
        formatRangeTime(c.kind, c.seconds, out);
        EXPECT_EQ(out, std::string("x") + c.expected) << int(c.kind) << " " << c.seconds;
    }
}

TEST(RangeTime, ParsesColonTimes) {
    struct Case {
        const char* text;
        zelUInt8 kind;
        double expected;
    };
    // The sum is hours * 3600 + minutes * 60 + seconds, so 1:02:03.5 gives 3600 + 120 + 3.5 =
    // 3723.5. The kind decides what is accepted: a fourth field passes for SMPTE but not for NPT,
    // and three hour digits pass for NPT but not for SMPTE.
    const Case cases[] = {
        {"1:02:03.5", rangeNpt, 3723.5},
        {"123:00:00", rangeNpt, 442800},
        {"1234:00:00", rangeNpt, -1.0},   // at most three hour digits
        {"1:02:03.1234", rangeNpt, -1.0}, // at most three decimals
        {"1:02", rangeNpt, -1.0},         // exactly two colons
        {"1:02:03:04", rangeNpt, -1.0},
        {"10:00:00:12", rangeSmpte, 36000}, // frames are not counted
        {"10:00:00:12.5", rangeSmpte, 36000},
        {"10:00:00:12.123", rangeSmpte, -1.0},
        {"100:00:00", rangeSmpte, -1.0},
        {"12", rangeNpt, -1.0},
        {"12", rangeSmpte, -1.0},
        {"1:02:03", rangeClock, -1.0},
        {"", rangeNpt, -1.0},
        {"1:99999999999999999999999:00", rangeNpt, -1.0}, // read without overflow, then refused
        {"1:60:00", rangeNpt, -1.0},
        {"1:00:60", rangeNpt, -1.0},
        {"10:58002:12", rangeSmpte, -1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(parseColonTime(c.text, c.kind), c.expected) << c.text;
    EXPECT_EQ(parseColonTime(nullptr, rangeNpt), -1.0);
}

TEST(RangeTime, ParsesClockTimes) {
    struct Case {
        const char* text;
        double expected;
    };
    // The second before 1970 would count as -1, the very value that means refusal, so times before
    // the epoch cannot be returned. Noon on 29 February 2000 is that day's midnight, 951782400,
    // plus 43200.
    const Case cases[] = {
        {"19700101T000001Z", 1},
        {"19691231T235959Z", -1.0},
        {"20010203T040506.250Z", 981173106.25},
        {"20000229T120000Z", 951825600},
        {"20010229T120000Z", -1.0}, // no 29 February in 2001
        {"20011301T000000Z", -1.0},
        {"20010101T240000Z", -1.0},
        {"2001010", -1.0}, // too short to read
        {"2001x101T000000Z", -1.0},
        // The last millisecond that is written in four year digits, and what
        // would be written as year 10000.
        {"99991231T235959.999Z", 253402300799.999},
        {"99991231T235959.9996Z", -1.0},
        {"99991231T235960Z", -1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(parseClockTime(c.text), c.expected) << c.text;
    EXPECT_EQ(parseClockTime(nullptr), -1.0);
}

TEST(RangeTime, ClockTextsReadBackAsWritten) {
    // The values sit on edges: the epoch, a fraction that milliseconds hold exactly, the last
    // second of a day, a leap day, the end of 2099 and the last whole second of year 9999.
    for (const double seconds : {0.0, 1.5, 86399.0, 951782400.0, 4102444799.0, 253402300799.0}) {
        std::string text;
        formatRangeTime(rangeClock, seconds, text);
        EXPECT_DOUBLE_EQ(parseClockTime(text.c_str()), seconds) << text;
    }
}

TEST(RTSPDate, WritesTheRfc1123FormWhateverTheFormReceived) {
    zelRTSPDate date;
    // Fields count as in struct tm: weekday 0 is Sunday, month 10 is November, and year 94 is
    // added to 1900.
    date.weekday = 0;
    date.day = 6;
    date.month = 10;
    date.year = 94;
    date.hour = 8;
    date.minute = 49;
    date.second = 37;
    for (const zelUInt8 form : {dateFormRfc1123, dateFormRfc850, dateFormAsctime}) {
        date.form = form;
        std::string out;
        formatRfc1123Date(date, out);
        EXPECT_EQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
    }
    // One index is too large and the other negative, because a check of the upper bound alone
    // would let -2 read in front of the month table.
    date.weekday = 9; // out of any table: still a bounded text
    date.month = -2;
    std::string out;
    formatRfc1123Date(date, out);
    EXPECT_EQ(out, "???, 06 ??? 1994 08:49:37 GMT");
}

TEST(RTSPDate, TakesABrokenDownUtcTime) {
    const std::time_t moment = 784111777;
    std::tm utc{};
    // The UTC conversion keeps the expected text independent of the time zone of the machine that
    // runs the test.
    gmtime_r(&moment, &utc);
    std::string out;
    formatRfc1123Date(dateFromUtc(utc), out);
    EXPECT_EQ(out, "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(RTSPDate, ReadsTheThreeFormsFromTheirParts) {
    struct Case {
        const char* time;
        const char* weekday;
        const char* dayMonthYear;
        zelUInt8 form;
        int result;
        int day, month, year, weekdayIndex;
    };
    // Fields that are not read keep the defaults of Thursday, 1 January 1970: day 1, month 0, year
    // 70, weekday 4. A short time leaves them untouched, whereas the cut month name fails after
    // day and weekday were stored. A four-digit year is stored less 1900, so 2024 becomes 124, but
    // a refused 1899 stays as read.
    const Case cases[] = {
        {"08:49:37", "Sun", "06 Nov 1994", dateFormRfc1123, 1, 6, 10, 94, 0},
        {"08:49:37", "Sunday", "06-Nov-94", dateFormRfc850, 1, 6, 10, 94, 0},
        {"08:49:37", "Sun", "Nov 06", dateFormAsctime, 1, 6, 10, 70, 0}, // year left to caller
        {"08:49:37", "Tue", "31 Dec 2024", dateFormRfc1123, 1, 31, 11, 124, 2},
        {"08:49:37", "Sun", "06 Nov 1899", dateFormRfc1123, 0, 6, 10, 1899, 0},
        {"08:49:37", "sun", "06 nov 1994", dateFormRfc1123, 1, 6, 0, 94, 4}, // names are case-exact
        {"08:49", "Sun", "06 Nov 1994", dateFormRfc1123, 0, 1, 0, 70, 4},
        {"08:49:37", "Sun", "06 No", dateFormRfc1123, 0, 6, 0, 70, 0},
    };
    for (const Case& c : cases) {
        zelRTSPDate date;
        EXPECT_EQ(parseDateParts(date, c.time, c.weekday, c.dayMonthYear, c.form), c.result)
            << c.dayMonthYear;
        EXPECT_EQ(date.day, c.day) << c.dayMonthYear;
        EXPECT_EQ(date.month, c.month) << c.dayMonthYear;
        EXPECT_EQ(date.year, c.year) << c.dayMonthYear;
        EXPECT_EQ(date.weekday, c.weekdayIndex) << c.dayMonthYear;
        // Clock fields and form are compared on success only, since the table states no values for
        // them after a failure.
        if (c.result == 1) {
            EXPECT_EQ(date.hour, 8);
            EXPECT_EQ(date.minute, 49);
            EXPECT_EQ(date.second, 37);
            EXPECT_EQ(date.form, c.form);
        }
    }
}

TEST(RTSPDate, DumpsOneLine) {
    // The dump starts from a default date, so this also fixes the defaults. Numbers come unpadded,
    // and the stored month 0 and year 70 print as 1 and 1970.
    zelRTSPDate date;
    date.form = dateFormRfc850;
    std::ostringstream out;
    dumpDate(date, out);
    EXPECT_EQ(out.str(), "RFC-850(GMT) : 0:0:0 Thu 1/1/1970\n");
}

TEST(ProtocolText, PadsWithZeros) {
    char buffer[zeroPaddedTextSize];
    // The width is a minimum: 123 keeps its three digits in a width of two, and zero in a width of
    // zero leaves no text. Ten digits hold the largest 32-bit value, and a width of 11 is refused
    // with null.
    EXPECT_STREQ(formatZeroPadded(2, buffer, 7), "07");
    EXPECT_STREQ(formatZeroPadded(2, buffer, 0), "00");
    EXPECT_STREQ(formatZeroPadded(2, buffer, 123), "123");
    EXPECT_STREQ(formatZeroPadded(0, buffer, 0), "");
    EXPECT_STREQ(formatZeroPadded(10, buffer, 4294967295u), "4294967295");
    EXPECT_EQ(formatZeroPadded(11, buffer, 1), nullptr);
}

TEST(ProtocolText, ParsesSigned64BitDecimalText) {
    struct Case {
        const char* text;
        zelInt64 expected;
    };
    // Leading white space is skipped, but one trailing character voids the number. Overflow gives
    // 0 instead of the nearest limit, so a caller cannot tell a refused text from a real zero.
    // INT64_MIN has its own row because its magnitude is one more than INT64_MAX.
    const Case cases[] = {
        {"  42", 42},
        {"-42", -42},
        {"42x", 0},
        {"", 0},
        {"-", 0},
        {"\t\n7", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", 0}, // does not fit
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseInt64(c.text), c.expected) << c.text;
    EXPECT_EQ(parseInt64(nullptr), 0);
}

TEST(ProtocolText, LowerCasesInPlace) {
    // An array is needed here, as the text is changed in place and a string literal must not be
    // written to.
    char text[] = "CSeq-X1";
    EXPECT_EQ(lowerCaseInPlace(text), text);
    EXPECT_STREQ(text, "cseq-x1");
}

TEST(Calendar, AgreesWithKnownDates) {
    EXPECT_EQ(daysFromCivil(1970, 1, 1), 0);
    // 10957 days lead to 1 January 2000, and 31 + 29 more to 1 March, so the leap day is counted.
    EXPECT_EQ(daysFromCivil(2000, 3, 1), 11017);
    EXPECT_EQ(daysFromCivil(1969, 12, 31), -1);
    const zelCivilTime civil = civilFromSeconds(784111777); // Sun, 06 Nov 1994 08:49:37
    EXPECT_EQ(civil.year, 1994);
    // Months count from 1 here, unlike in zelRTSPDate, where November is 10.
    EXPECT_EQ(civil.month, 11);
    EXPECT_EQ(civil.day, 6);
    EXPECT_EQ(civil.weekday, 0);
    EXPECT_EQ(civil.hour, 8);
    EXPECT_EQ(civil.minute, 49);
    EXPECT_EQ(civil.second, 37);
    // One second before the epoch is Wednesday, 31 December 1969. The day must be rounded down, as
    // division towards zero would stay on Thursday.
    EXPECT_EQ(civilFromSeconds(-1).weekday, 3);
}
