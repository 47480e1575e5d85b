#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <cstring>
#include <string>

// The lexical layer of the RTSP parser: a cursor over the text of one message
// that reads tokens (words, numbers, quoted strings, URLs, dates' fixed
// patterns, the version and status code of a start line). Blanks, tabs and
// folds (a line end followed by a blank or tab) between tokens are skipped;
// a line ends with CR LF or a bare LF. Every token is bounded by maxToken
// characters. A read that fails returns false and leaves the cursor where it
// stopped; the grammar gives up on the first failure, so no read backtracks
// further than its own token. Pieces of text never outlive the input.

// A piece of the input; never outlives the parse.
struct zelRTSPText {
    const char* data = nullptr;
    size_t size = 0;

    std::string str() const { return std::string(data, size); }
    bool is(const char* literal) const {
        return std::strlen(literal) == size && std::memcmp(data, literal, size) == 0;
    }
};

// Character classes, inline: the scanner's loops call them for every character.
inline bool zelRTSPIsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool zelRTSPIsDigit(char c) {
    return c >= '0' && c <= '9';
}

inline bool zelRTSPIsHexDigit(char c) {
    return zelRTSPIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline bool zelRTSPIsAlnum(char c) {
    return zelRTSPIsLetter(c) || zelRTSPIsDigit(c);
}

// A character of a token: letters, digits and !#$%&'+-.^_`|~
inline bool zelRTSPIsWordChar(char c) {
    return zelRTSPIsAlnum(c) || (c != 0 && std::strchr("!#$%&'+-.^_`|~", c));
}

// A character of a Require-style list item.
inline bool zelRTSPIsListWordChar(char c) {
    return zelRTSPIsAlnum(c) || (c != 0 && std::strchr("!$&'()*+-./;=?@_", c));
}

inline bool zelRTSPIsUrlPathChar(char c) {
    return zelRTSPIsAlnum(c) || (c != 0 && std::strchr(";/?:@&=+$,-_.!*'()", c));
}

inline bool zelRTSPIsSessionIdChar(char c) {
    // RFC 2326: 1*( ALPHA | DIGIT | safe ), safe = "$" | "-" | "_" | "." | "+".
    return zelRTSPIsAlnum(c) || c == '$' || c == '-' || c == '.' || c == '_' || c == '+';
}

inline bool zelRTSPEqualsIgnoringCase(zelRTSPText text, const char* name) {
    if (std::strlen(name) != text.size)
        return false;
    for (size_t i = 0; i < text.size; ++i) {
        const char a = text.data[i];
        const char b = name[i];
        const char lowerA = (a >= 'A' && a <= 'Z') ? static_cast<char>(a - 'A' + 'a') : a;
        const char lowerB = (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
        if (lowerA != lowerB)
            return false;
    }
    return true;
}

// Methods as the scanner reads them and as the message stores them.
struct zelRTSPMethod {
    const char* text;
    const char* stored;
};
// The method spelled exactly so, or null.
const zelRTSPMethod* zelFindRTSPMethod(zelRTSPText text);

class zelRTSPScanner {
public:
    static constexpr size_t maxToken = 1023;

    zelRTSPScanner(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    bool atEnd() const { return m_p == m_end; }
    // The literal right at the cursor, no space skipped; the cursor does not move.
    bool startsWith(const char* literal) const;
    // pred holds for the character right at the cursor, no space skipped.
    template <class Pred> bool nextIs(Pred pred) const { return m_p < m_end && pred(*m_p); }
    // A line end right at the cursor, no space before it (the empty line
    // that ends the headers); consumed when found.
    bool emptyLine() {
        const size_t n = lineEndAt(m_p);
        m_p += n;
        return n != 0;
    }

    // Blanks, tabs and folds.
    void skipSpace() {
        for (;;) {
            if (isBlank(m_p)) {
                ++m_p;
                continue;
            }
            const size_t n = lineEndAt(m_p);
            if (n && isBlank(m_p + n)) {
                m_p += n + 1;
                continue;
            }
            return;
        }
    }
    // The character after space, 0 at the end; the cursor moves past the space only.
    char peek() {
        skipSpace();
        return m_p < m_end ? *m_p : 0;
    }
    bool accept(char c) {
        if (peek() != c)
            return false;
        ++m_p;
        return true;
    }
    bool expect(char c) { return accept(c); }
    // The literal after space, compared byte by byte with nothing required after it.
    bool literal(const char* text);
    bool lineEnd() {
        skipSpace();
        const size_t n = lineEndAt(m_p);
        m_p += n;
        return n != 0;
    }
    bool atLineEnd() {
        skipSpace();
        return lineEndAt(m_p) != 0;
    }

    // A run of characters of one class after optional space; false when empty or too long.
    template <class Pred> bool run(zelRTSPText& out, Pred pred) {
        skipSpace();
        const char* start = m_p;
        while (m_p < m_end && pred(*m_p))
            ++m_p;
        out = {start, static_cast<size_t>(m_p - start)};
        return out.size > 0 && out.size <= maxToken;
    }

    // The keyword at the cursor, not followed by a letter, digit or "_" (nor
    // "-" when dashContinues); the cursor moves only on a match.
    bool keyword(const char* word, bool dashContinues = false);
    // A token; "*" may continue but not start it.
    bool word(zelRTSPText& out);
    // A quoted string, quotes included.
    bool quoted(zelRTSPText& out);
    // Decimal digits of a value that fits 32 bits.
    bool number(zelUInt32& value);
    // Digits with an optional fraction ("12", "12.5", "12."); with leadingDot
    // also ".5". Refused past the largest double, which cannot be written back.
    bool decimal(double& value, bool allowSign, bool leadingDot);
    // "rtsp://" host [":" port] ["/" path]; endAtSeparators stops the path
    // at ";" and "," where a list separates the URL from what follows.
    bool url(zelRTSPText& out, bool endAtSeparators = false);
    // The rest of the line with its folds, from right after the ":"; it must
    // hold a character other than blank, tab and ":".
    bool restOfLine(zelRTSPText& out);
    // pattern: 'd' a digit, 'a' a letter, anything else itself; not followed
    // by a letter or digit.
    bool fixedPattern(zelRTSPText& out, const char* pattern);
    // The text of a comment from the cursor up to "(" or ")": printable
    // characters, blanks and folds kept.
    bool commentText(zelRTSPText& out);

    // "RTSP/" digit "." digit.
    bool version(zelRTSPText& out);
    // The three-digit status code of a status line after optional space,
    // followed by the blank before the reason.
    bool statusCode(int& code);
    // The reason text after the one blank or tab that sets it off from the
    // code (further ones are its own) to the line end, which is consumed; it
    // may be empty.
    bool reason(zelRTSPText& out);

private:
    size_t lineEndAt(const char* q) const {
        if (q < m_end && *q == '\n')
            return 1;
        if (q + 1 < m_end && q[0] == '\r' && q[1] == '\n')
            return 2;
        return 0;
    }
    bool isBlank(const char* q) const { return q < m_end && (*q == ' ' || *q == '\t'); }

    const char* m_p;
    const char* m_end;
};
