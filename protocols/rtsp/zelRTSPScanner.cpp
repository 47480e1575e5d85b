/*
 * Implements the token reads of a cursor that moves forward over a character range it does not
 * own. Most reads skip space first, match by character class and hand out a pointer and length
 * into the input, so nothing is copied until a caller asks for a string. Reads that start at a
 * fixed spot, such as restOfLine, commentText and reason, skip no space because blanks there
 * belong to the text. Bounds are tested against m_end before a byte is read, since the input need
 * not end in a null character.
 */
#include "protocols/rtsp/zelRTSPScanner.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// The first column is matched exactly, case included; the second is what the message keeps. They
// differ only for the two parameter methods.
const zelRTSPMethod methods[] = {
    {"PLAY", "PLAY"},
    {"PAUSE", "PAUSE"},
    {"SETUP", "SETUP"},
    {"RECORD", "RECORD"},
    {"OPTIONS", "OPTIONS"},
    {"TEARDOWN", "TEARDOWN"},
    {"REDIRECT", "REDIRECT"},
    {"DESCRIBE", "DESCRIBE"},
    {"ANNOUNCE", "ANNOUNCE"},
    {"GET_PARAMETER", "GET_PARAM"},
    {"SET_PARAMETER", "SET_PARAM"},
};

// Controls other than the tab have no place inside a line.
bool isControl(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as controls.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

} // namespace

const zelRTSPMethod* zelFindRTSPMethod(zelRTSPText text) {
    for (const zelRTSPMethod& method : methods) {
        if (text.is(method.text))
            return &method;
    }
    return nullptr;
}

bool zelRTSPScanner::startsWith(const char* literal) const {
    const size_t n = std::strlen(literal);
    return static_cast<size_t>(m_end - m_p) >= n && std::memcmp(m_p, literal, n) == 0;
}

bool zelRTSPScanner::literal(const char* text) {
    skipSpace();
    if (!startsWith(text))
        return false;
    m_p += std::strlen(text);
    return true;
}

bool zelRTSPScanner::keyword(const char* word, bool dashContinues) {
    skipSpace();
    const size_t n = std::strlen(word);
    if (static_cast<size_t>(m_end - m_p) < n || std::memcmp(m_p, word, n) != 0)
        return false;
    // Looking one character ahead keeps a keyword from matching the front of a longer word. With
    // dashContinues, "close" does not match in "close-now"; without it, it does, and "-now" is
    // left unread.
    const char* after = m_p + n;
    if (after < m_end &&
        (zelRTSPIsAlnum(*after) || *after == '_' || (dashContinues && *after == '-')))
        return false;
    m_p = after;
    return true;
}

bool zelRTSPScanner::word(zelRTSPText& out) {
    skipSpace();
    if (m_p >= m_end || !zelRTSPIsWordChar(*m_p))
        return false;
    // Since "*" may continue a word, "OPTIONS*" is read as one word and so matches no method; a
    // blank must come before the "*" URI.
    const char* start = m_p++;
    while (m_p < m_end && (zelRTSPIsWordChar(*m_p) || *m_p == '*'))
        ++m_p;
    out = {start, static_cast<size_t>(m_p - start)};
    return out.size <= maxToken;
}

bool zelRTSPScanner::quoted(zelRTSPText& out) {
    skipSpace();
    if (m_p >= m_end || *m_p != '"')
        return false;
    const char* start = m_p;
    // The next quote always closes the string; a backslash does not escape it. The quotes count
    // towards maxToken, leaving 1021 characters between them.
    const char* close =
        static_cast<const char*>(std::memchr(m_p + 1, '"', static_cast<size_t>(m_end - m_p - 1)));
    if (!close)
        return false;
    m_p = close + 1;
    out = {start, static_cast<size_t>(m_p - start)};
    return out.size <= maxToken;
}

bool zelRTSPScanner::number(zelUInt32& value) {
    zelRTSPText digits;
    if (!run(digits, zelRTSPIsDigit))
        return false;
    zelUInt64 v = 0;
    for (size_t i = 0; i < digits.size; ++i) {
        v = v * 10 + static_cast<zelUInt64>(digits.data[i] - '0');
        // Checking after every digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit value cannot wrap however long the run is. 4294967295 passes and 4294967296 is
        // refused.
        if (v > 0xFFFFFFFFull)
            return false;
    }
    value = static_cast<zelUInt32>(v);
    return true;
}

bool zelRTSPScanner::decimal(double& value, bool allowSign, bool leadingDot) {
    skipSpace();
    const char* start = m_p;
    if (allowSign && m_p < m_end && *m_p == '-')
        ++m_p;
    const char* digits = m_p;
    while (m_p < m_end && zelRTSPIsDigit(*m_p))
        ++m_p;
    const bool whole = m_p > digits;
    if (m_p < m_end && *m_p == '.' && (whole || leadingDot)) {
        ++m_p;
        const char* fraction = m_p;
        while (m_p < m_end && zelRTSPIsDigit(*m_p))
            ++m_p;
        // With leadingDot a lone "." gets this far, but it has no digit on either side.
        if (!whole && m_p == fraction)
            return false;
    } else if (!whole) {
        return false;
    }
    // The conversion works on a copy cut at the cursor, because strtod would otherwise read on
    // into an exponent: "1e5" gives 1 and leaves "e5" to the caller.
    if (static_cast<size_t>(m_p - start) > maxToken)
        return false;
    // Past the largest double the value would be written as "inf".
    value = std::strtod(std::string(start, m_p).c_str(), nullptr);
    return std::isfinite(value);
}

bool zelRTSPScanner::url(zelRTSPText& out, bool endAtSeparators) {
    skipSpace();
    static const char scheme[] = "rtsp://";
    const size_t schemeSize = sizeof scheme - 1;
    if (static_cast<size_t>(m_end - m_p) < schemeSize || std::memcmp(m_p, scheme, schemeSize) != 0)
        return false;
    const char* start = m_p;
    // q runs ahead while m_p stays at the scheme, so a malformed host or port leaves the cursor at
    // the start of the URL.
    const char* q = m_p + schemeSize;
    const char* host = q;
    if (q < m_end && *q == '[') {
        // An IPv6 address in brackets: hex digits, colons and an IPv4 tail's dots.
        constexpr std::ptrdiff_t longestAddress = 45;
        // host still points at the "[", so q - host is 1 at the first address character and the
        // loop takes at most 45 of them.
        ++q;
        bool colon = false;
        while (q < m_end && q - host <= longestAddress &&
               (zelRTSPIsHexDigit(*q) || *q == ':' || *q == '.')) {
            colon = colon || *q == ':';
            ++q;
        }
        if (q == m_end || *q != ']' || !colon)
            return false;
        ++q;
    } else {
        while (q < m_end && (zelRTSPIsAlnum(*q) || *q == '-' || *q == '.'))
            ++q;
        if (q == host)
            return false;
    }
    if (q < m_end && *q == ':') {
        const char* port = ++q;
        while (q < m_end && zelRTSPIsDigit(*q))
            ++q;
        if (q == port)
            return false;
    }
    if (q < m_end && *q == '/') {
        while (q < m_end) {
            // An incomplete escape ends the path instead of failing the read: "/a%2" followed by a
            // blank stops after "/a", and the caller meets the "%". The length test comes first so
            // that q[1] and q[2] stay inside the input.
            if (*q == '%') {
                if (m_end - q < 3 || !zelRTSPIsHexDigit(q[1]) || !zelRTSPIsHexDigit(q[2]))
                    break;
                q += 3;
            } else if (zelRTSPIsUrlPathChar(*q) && !(endAtSeparators && (*q == ';' || *q == ','))) {
                ++q;
            } else {
                break;
            }
        }
    }
    m_p = q;
    out = {start, static_cast<size_t>(q - start)};
    return out.size <= maxToken;
}

bool zelRTSPScanner::restOfLine(zelRTSPText& out) {
    const char* start = m_p;
    const char* q = m_p;
    bool meaningful = false;
    while (q < m_end) {
        const size_t n = lineEndAt(q);
        if (n) {
            // A line end followed by a blank is a fold and stays in the text as it is; any other
            // line end stops the loop and is left for the caller to consume.
            if (!isBlank(q + n))
                break;
            q += n;
            continue;
        }
        if (isControl(*q))
            return false; // a lone CR would end the line for some peers
        if (*q != ' ' && *q != '\t' && *q != ':')
            meaningful = true;
        ++q;
    }
    m_p = q;
    out = {start, static_cast<size_t>(q - start)};
    return meaningful && out.size <= maxToken;
}

bool zelRTSPScanner::fixedPattern(zelRTSPText& out, const char* pattern) {
    skipSpace();
    const size_t n = std::strlen(pattern);
    if (static_cast<size_t>(m_end - m_p) < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = m_p[i];
        const bool fits = pattern[i] == 'd'   ? zelRTSPIsDigit(c)
                          : pattern[i] == 'a' ? zelRTSPIsLetter(c)
                                              : c == pattern[i];
        if (!fits)
            return false;
    }
    const char* after = m_p + n;
    // The pattern must end the token: "dd:dd" fits "12:30" but not "12:305".
    if (after < m_end && zelRTSPIsAlnum(*after))
        return false;
    out = {m_p, n};
    m_p = after;
    return true;
}

bool zelRTSPScanner::commentText(zelRTSPText& out) {
    const char* start = m_p;
    while (m_p < m_end && *m_p != '(' && *m_p != ')' &&
           ((*m_p >= 32 && *m_p < 127) || *m_p == '\t'))
        ++m_p;
    out = {start, static_cast<size_t>(m_p - start)};
    return out.size > 0 && out.size <= maxToken;
}

bool zelRTSPScanner::version(zelRTSPText& out) {
    skipSpace();
    if (m_end - m_p < 8 || std::memcmp(m_p, "RTSP/", 5) != 0 || !zelRTSPIsDigit(m_p[5]) ||
        m_p[6] != '.' || !zelRTSPIsDigit(m_p[7]))
        return false;
    // What follows the eight characters is not examined: "RTSP/1.25" yields "RTSP/1.2", and the
    // caller refuses the "5" by requiring a blank or the line end.
    out = {m_p, 8};
    m_p += 8;
    return true;
}

bool zelRTSPScanner::statusCode(int& code) {
    skipSpace();
    // Three digits, the first not 0 (codes below 100 would not be written back
    // as three), and the blank before the reason: "20000" is no code of 200.
    if (m_end - m_p < 4 || m_p[0] < '1' || m_p[0] > '9' || !zelRTSPIsDigit(m_p[1]) ||
        !zelRTSPIsDigit(m_p[2]) || (m_p[3] != ' ' && m_p[3] != '\t'))
        return false;
    code = (m_p[0] - '0') * 100 + (m_p[1] - '0') * 10 + (m_p[2] - '0');
    // Only the digits are consumed; the blank checked above stays, because reason requires it at
    // the cursor.
    m_p += 3;
    return true;
}

bool zelRTSPScanner::reason(zelRTSPText& out) {
    // Just one blank is dropped, so two blanks before "OK" give the reason " OK" and the line can
    // be written back unchanged.
    if (!isBlank(m_p))
        return false;
    const char* start = ++m_p;
    while (m_p < m_end && !lineEndAt(m_p)) {
        if (isControl(*m_p))
            return false;
        ++m_p;
    }
    const size_t size = static_cast<size_t>(m_p - start);
    // The loop also stops at the end of the input, so the line end is tested again: a reason cut
    // off before it is refused.
    if (size > maxToken || !lineEndAt(m_p))
        return false;
    m_p += lineEndAt(m_p);
    out = {start, size};
    return true;
}
