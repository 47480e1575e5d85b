/*
 * Cuts tokens off the front of m_remainder, which shrinks with each call while m_source keeps the
 * full text for a restart. With delimiters ", " the text " a, b" gives "a", then "b", then an
 * empty token.
 */
#include "runtime/zelStringTokenizer.h"

#include <cstring>

zelStringTokenizer::zelStringTokenizer(const zelString& text, const zelString& delimiters)
    : m_source(text), m_delimiters(delimiters), m_remainder(text) {}

bool zelStringTokenizer::isDelimiter(char character) const {
    const int count = m_delimiters.getLength();
    // The search is bounded by the length, so a zero character counts as a delimiter only if the
    // set contains one.
    return count > 0 && std::memchr(m_delimiters.getText(), static_cast<unsigned char>(character),
                                    static_cast<std::size_t>(count)) != nullptr;
}

int zelStringTokenizer::skipDelimiters(int from) const {
    const int length = m_remainder.getLength();
    const char* const text = m_remainder.getText();
    while (from < length && isDelimiter(text[from]))
        ++from;
    return from;
}

zelString zelStringTokenizer::firstToken() {
    m_remainder = m_source;
    return nextToken();
}

zelString zelStringTokenizer::nextToken() {
    // Leading delimiters are skipped here too, so that a caller who starts
    // with nextToken() does not take them for the end.
    const int start = skipDelimiters(0);
    const int length = m_remainder.getLength();
    const char* const text = m_remainder.getText();
    int end = start;
    while (end < length && !isDelimiter(text[end]))
        ++end;
    const zelString token = m_remainder.mid(start, end - start);
    // Dropping the delimiters behind the token as well leaves the remainder empty after the last
    // one.
    m_remainder = m_remainder.mid(skipDelimiters(end));
    return token;
}
