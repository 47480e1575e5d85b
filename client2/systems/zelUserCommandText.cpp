/*
 * Builds and takes apart the short texts of user commands, with numbers that do not depend on the
 * locale. The text() overloads and shortestText() join a word and its seconds through
 * appendFixed(); readSeconds(), hasWord() and playStateOf() read such a text back, and
 * parseServerCommand() splits a list of words and ids. Calls share no changing state, and of the
 * readers only parseServerCommand() accepts a null text.
 */
#include "client2/systems/zelUserCommandText.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <new>

namespace zel::usercommand {

namespace {

constexpr int parseFailure = 7;

// to_chars never looks at the locale: what it writes is what the delivery reads.
void appendFixed(std::string& out, double value, int precision) {
    // Every finite double fits: the largest has 309 digits before the point, and the tiniest in
    // their shortest fixed form stay under 350 characters.
    char buffer[400];
    const auto result = precision < 0
                            ? std::to_chars(buffer, buffer + sizeof buffer, value,
                                            std::chars_format::fixed)
                            : std::to_chars(buffer, buffer + sizeof buffer, value,
                                            std::chars_format::fixed, precision);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
    else
        out.append("0");
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::string text(const char* word) { return word; }

std::string text(const char* word, double seconds) {
    std::string out(word);
    out += ' ';
    appendFixed(out, seconds, 6);
    return out;
}

std::string text(const char* word, double start, double stop) {
    std::string out = text(word, start);
    out += " - ";
    appendFixed(out, stop, 6);
    return out;
}

std::string shortestText(const char* word, double seconds) {
    std::string out(word);
    out += ' ';
    appendFixed(out, seconds, -1);
    return out;
}

bool readSeconds(const char* text, double& seconds) {
    const char* at = text;
    while (*at != '\0' && !isBlank(*at))
        ++at;
    while (isBlank(*at))
        ++at;
    // from_chars() stops at the first character that cannot belong to the number, so "PLAY 5 - 9"
    // gives 5. On failure seconds keeps its old value.
    const char* end = at + std::strlen(at);
    const auto result = std::from_chars(at, end, seconds, std::chars_format::general);
    return result.ec == std::errc() && result.ptr != at;
}

bool hasWord(const char* text, const char* word) {
    const std::size_t length = std::strlen(word);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\0' ||
            std::toupper(static_cast<unsigned char>(text[i])) !=
                std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    }
    // The text's word has to end here as well, so "PLAYER 5" is not taken for PLAY.
    return text[length] == '\0' || isBlank(text[length]);
}

zelInt32 playStateOf(const char* text) {
    struct Word {
        const char* word;
        zelInt32 state;
    };
    static const Word words[] = {{"STOP", 16}, {"PAUSE", 32}, {"PLAY", 8}, {"SEEK", 128}};
    for (const Word& w : words) {
        if (hasWord(text, w.word))
            return w.state;
    }
    return 1;
}

// "PLAY 3; PAUSE 4" gives two pairs, "PLAY" alone gives 0 and no pair. A bad id returns 7 but
// leaves the pairs read before it in the vector, so check the result first.
int parseServerCommand(const char* text, std::vector<ServerCommandPair>& pairs) try {
    pairs.clear();
    if (text == nullptr)
        return parseFailure;
    const auto isSeparator = [](char c) { return isBlank(c) || c == ';'; };
    const char* at = text;
    bool anyToken = false;
    while (pairs.size() < maxServerCommandPairs) {
        while (isSeparator(*at))
            ++at;
        if (*at == '\0')
            break;
        const char* word = at;
        while (*at != '\0' && !isSeparator(*at))
            ++at;
        anyToken = true;
        const std::string command(word, at);
        while (isSeparator(*at))
            ++at;
        if (*at == '\0')
            break; // a word without an id
        const char* id = at;
        while (*at != '\0' && !isSeparator(*at))
            ++at;
        ServerCommandPair pair;
        pair.word = command;
        // The whole token must be the number: "12x" stops at the x and fails.
        const auto result = std::from_chars(id, at, pair.id);
        if (result.ec != std::errc() || result.ptr != at)
            return parseFailure; // not a number, or one that overflows
        pairs.push_back(std::move(pair));
    }
    return anyToken ? 0 : parseFailure;
} catch (const std::bad_alloc&) {
    pairs.clear();
    return parseFailure;
}

} // namespace zel::usercommand
