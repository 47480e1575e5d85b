#pragma once

#include "runtime/zelString.h"

// Splits a text into runs of characters that are not delimiters. Runs of
// delimiters count as one separator, so an empty token only means the end.
class zelStringTokenizer {
public:
    zelStringTokenizer(const zelString& text, const zelString& delimiters);

    // Starts again at the beginning of the text and returns its first token.
    zelString firstToken();
    // The next token; empty at the end.
    zelString nextToken();

private:
    bool isDelimiter(char character) const;
    int skipDelimiters(int from) const;

    zelString m_source;
    zelString m_delimiters;
    zelString m_remainder;
};
