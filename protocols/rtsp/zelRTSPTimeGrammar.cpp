// The value grammars of the date and time headers: Date, Expires,
// If-Modified-Since, Last-Modified, Retry-After, Range and Timestamp.

#include "protocols/rtsp/zelRTSPHeaderGrammar.h"

#include "protocols/rtsp/zelRTSPDate.h"
#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelRangeTime.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Compares exactly three bytes and minds the case, so text needs three readable bytes; date()
// calls it only after a fixed pattern has matched there.
bool isMonth(const char* text) {
    for (const char* month : zelShortMonths) {
        if (std::memcmp(text, month, 3) == 0)
            return true;
    }
    return false;
}

} // namespace

// ---- dates

bool zelRTSPHeaderGrammar::date(zelRTSPDate& out) {
    Text weekday;
    if (!m_in.run(weekday, zelRTSPIsLetter))
        return false;
    // The weekday's length and the comma after it select the form: "Sun," is RFC 1123, "Sunday,"
    // is RFC 850, and "Sun" with no comma is asctime.
    bool isShort = false;
    bool isLong = false;
    for (int d = 0; d < 7; ++d) {
        isShort = isShort || weekday.is(zelShortWeekdays[d]);
        isLong = isLong || weekday.is(zelLongWeekdays[d]);
    }
    const std::string weekdayText = weekday.str();
    Text dmy;
    Text time;
    zelUInt8 form = 0;
    if (isShort && m_in.accept(',')) {
        form = dateFormRfc1123;
        if (!m_in.fixedPattern(dmy, "dd aaa dddd") || !isMonth(dmy.data + 3))
            return false;
    } else if (isLong && m_in.accept(',')) {
        form = dateFormRfc850;
        if (!m_in.fixedPattern(dmy, "dd-aaa-dd") || !isMonth(dmy.data + 3))
            return false;
    } else if (isShort) {
        form = dateFormAsctime;
        // In the asctime form the month comes first, so it is checked at offset 0, not at 3 as in
        // the forms that begin with a two-digit day.
        if (!m_in.fixedPattern(dmy, "aaa dd") || !isMonth(dmy.data))
            return false;
    } else {
        return false;
    }
    if (!m_in.fixedPattern(time, "dd:dd:dd"))
        return false;
    zelRTSPDate value;
    if (!parseDateParts(value, time.str().c_str(), weekdayText.c_str(), dmy.str().c_str(), form))
        return false;
    // The asctime form has its year after the time of day, so the year can be filled in only once
    // the other parts are parsed. It is kept as years since 1900: "1994" is stored as 94, and a
    // year below 1900 is refused.
    if (form == dateFormAsctime) {
        Text year;
        if (!m_in.fixedPattern(year, "dddd"))
            return false;
        const int years = std::atoi(year.str().c_str());
        if (years < 1900)
            return false;
        value.year = years - 1900;
    } else if (!m_in.keyword("GMT")) {
        return false;
    }
    // The caller's date is written only here, so a failed parse leaves it as it was.
    out = value;
    return true;
}

bool zelRTSPHeaderGrammar::parseDateHeader(const char* headerName) {
    zelRTSPDate value;
    return date(value) && add(std::make_unique<zelDateHdr>(headerName, value));
}

bool zelRTSPHeaderGrammar::parseRetryAfter() {
    // One character of lookahead is enough, since a date has to begin with the letters of a
    // weekday.
    if (zelRTSPIsDigit(m_in.peek())) {
        zelUInt32 seconds = 0;
        return m_in.number(seconds) && add(std::make_unique<zelRetryHdr>(seconds));
    }
    zelRTSPDate value;
    return date(value) && add(std::make_unique<zelRetryHdr>(value));
}

// ---- range

bool zelRTSPHeaderGrammar::rangeTimeText(Text& out) {
    // Takes only the characters and leaves the shape to rangeTime. The run ends at '-', ',' or
    // ';', which rangeSpec and parseRange read themselves.
    return m_in.run(out, [](char c) { return zelRTSPIsDigit(c) || c == ':' || c == '.'; });
}

// npt: "now", seconds or a colon time; smpte kinds: a colon time.
bool zelRTSPHeaderGrammar::rangeTime(zelUInt8 kind, double& value) {
    // "now" gets the same -1.0 as an unset time, so the value alone can't tell the two apart;
    // rangeSpec keeps hasStart for that reason.
    if (kind == rangeNpt && m_in.keyword("now")) {
        value = -1.0;
        return true;
    }
    Text text;
    if (!rangeTimeText(text))
        return false;
    const std::string s = text.str();
    if (s.find(':') != std::string::npos) {
        // parseColonTime knows just rangeNpt and rangeSmpte, so the 25 and 30-drop kinds are
        // passed as rangeSmpte. For example, "00:01:15:20" gives 75 seconds, with the frames left
        // out.
        value = parseColonTime(s.c_str(), kind == rangeNpt ? rangeNpt : rangeSmpte);
        return value != -1.0;
    }
    if (kind != rangeNpt)
        return false;
    // seconds: digits with an optional fraction
    const size_t dot = s.find('.');
    // Refuses a leading dot and a second one: ".5" and "1.2.3" fail, while "75.25" passes.
    if (dot == 0 || (dot != std::string::npos && s.find('.', dot + 1) != std::string::npos))
        return false;
    // Past the largest double the time would be written as unset.
    value = std::strtod(s.c_str(), nullptr);
    return std::isfinite(value);
}

bool zelRTSPHeaderGrammar::clockTime(double& value) {
    Text text;
    if (!m_in.run(text,
                  [](char c) { return zelRTSPIsDigit(c) || c == 'T' || c == 'Z' || c == '.'; }))
        return false;
    const char* d = text.data;
    const size_t n = text.size;
    // The shortest form, "20010203T040506Z", has 16 characters. The length is tested first because
    // d[8] and d[n - 1] are read right after it.
    if (n < 16 || d[8] != 'T' || d[n - 1] != 'Z')
        return false;
    for (size_t i = 0; i < 15; ++i) {
        if (i != 8 && !zelRTSPIsDigit(d[i]))
            return false;
    }
    // Exactly 16 characters means the 'Z' directly follows the seconds; anything longer must carry
    // a fraction between them.
    if (n > 16) {
        if (d[15] != '.')
            return false;
        for (size_t i = 16; i + 1 < n; ++i) {
            if (!zelRTSPIsDigit(d[i]))
                return false;
        }
    }
    // parseClockTime checks the calendar ranges but neither the 'T' nor what ends the text, so the
    // checks above have to come first.
    value = parseClockTime(text.str().c_str());
    return value != -1.0;
}

bool zelRTSPHeaderGrammar::rangeSpec(zelRangeSpec& spec) {
    // Plain "smpte" is the beginning of both longer names, so it is tried after them.
    if (m_in.keyword("npt"))
        spec.kind = rangeNpt;
    else if (m_in.keyword("smpte-30-drop"))
        spec.kind = rangeSmpte30Drop;
    else if (m_in.keyword("smpte-25"))
        spec.kind = rangeSmpte25;
    else if (m_in.keyword("smpte"))
        spec.kind = rangeSmpte;
    else if (m_in.keyword("clock"))
        spec.kind = rangeClock;
    else
        return false;
    if (!m_in.expect('='))
        return false;
    spec.start = spec.end = -1.0;
    bool hasStart = false;
    if (m_in.peek() != '-') {
        if (!(spec.kind == rangeClock ? clockTime(spec.start) : rangeTime(spec.kind, spec.start)))
            return false;
        // Needed besides spec.start, because a start of "now" is stored as -1.0, just like a
        // missing one.
        hasStart = true;
    } else if (spec.kind != rangeNpt) {
        return false; // only npt may leave the start out
    }
    if (!m_in.expect('-'))
        return false;
    // After the dash, a comma begins the next range, a semicolon the time parameter, and the line
    // may also end; in these cases the range is open and spec.end stays -1.0, as in "npt=10-".
    const char next = m_in.peek();
    const bool endFollows = next != ',' && next != ';' && !m_in.atLineEnd();
    if (!hasStart && !endFollows)
        return false;
    if (endFollows) {
        if (!(spec.kind == rangeClock ? clockTime(spec.end) : rangeTime(spec.kind, spec.end)))
            return false;
        // An end equal to the start is allowed. A start of "now" is -1.0 and so passes with any
        // end of zero or more.
        if (hasStart && spec.end < spec.start)
            return false;
    }
    return true;
}

// Reads one or more ranges separated by commas, then at most one ";time=" in clock form for the
// whole header. The header is handed to add only when everything has parsed, so a bad range
// discards the earlier ones too.
bool zelRTSPHeaderGrammar::parseRange() {
    auto header = std::make_unique<zelRangeHdr>();
    do {
        zelRangeSpec spec;
        if (listFull(header->getSpecs().size()) || !rangeSpec(spec))
            return false;
        header->getSpecs().push_back(spec);
    } while (m_in.accept(','));
    if (m_in.accept(';')) {
        double time = -1.0;
        if (!m_in.keyword("time") || !m_in.expect('=') || !clockTime(time))
            return false;
        header->setTime(time);
    }
    return add(std::move(header));
}

// ---- timestamp

bool zelRTSPHeaderGrammar::parseTimestamp() {
    double value = 0;
    // Stays -1.0 when the line ends after the first number; "12.5 0.25" gives a value of 12.5 and
    // a delay of 0.25.
    double delay = -1.0;
    if (!m_in.decimal(value, false, true))
        return false;
    if (!m_in.atLineEnd() && !m_in.decimal(delay, false, true))
        return false;
    return add(std::make_unique<zelTimestampHdr>(value, delay));
}
