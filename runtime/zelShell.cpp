/*
 * Pure text handling: one function joins path parts, the other cuts a command line into words in
 * one pass over its characters.
 */
#include "runtime/zelShell.h"

void joinPath(const std::string& first, const std::string& second, std::string& out) {
    const bool forward =
        first.find('/') != std::string::npos || second.find('/') != std::string::npos;
    const char separator = forward ? '/' : '\\';
    const char foreign = forward ? '\\' : '/';

    // Built apart from out, so out may be the same string as first or second.
    std::string joined = first;
    if (joined.empty() || (joined.back() != separator && joined.back() != foreign))
        joined += separator;
    else if (joined.back() == foreign)
        joined.back() = separator;
    // One leading separator of either kind is dropped: "a\" and "/b" give "a/b".
    if (!second.empty() && (second.front() == separator || second.front() == foreign))
        joined.append(second, 1);
    else
        joined += second;
    out = joined;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (const char c : commandLine) {
        if (quote) {
            // Within quotes the other quote character is plain text.
            if (c == quote)
                quote = 0;
            else
                word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            // A quote starts a word by itself, so "" yields an empty word, and a"b c"d yields the
            // one word ab cd.
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // An unclosed quote runs to the end of the line.
    if (inWord)
        words.push_back(word);
    return words;
}
