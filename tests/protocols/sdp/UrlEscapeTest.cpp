/*
 * Checks percent-escaping of URL text and its reversal against small tables, then sends every byte
 * value through both. Strings with zero bytes are built with an explicit length, since a plain
 * literal would end at the zero.
 */
#include "protocols/sdp/zelUrlEscape.h"

#include <gtest/gtest.h>

TEST(UrlEscape, KeepsReservedCharactersAndEscapesEveryOtherByte) {
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {"a/b?c=d&e", "a/b?c=d&e"},
        {"a b", "a%20b"},
        {"~", "%7e"},
        {"\xE9", "%e9"},
        {std::string("\0\x01", 2), "%00%01"},
        {"$&,/:;=?@AZaz09", "$&,/:;=?@AZaz09"},
        {"-_.!*'()%+", "%2d%5f%2e%21%2a%27%28%29%25%2b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlEscape(c.text), c.expected) << c.text;
}

TEST(UrlEscape, UnescapesAndStopsAtABrokenEscape) {
    struct Case {
        const char* text;
        std::string expected;
    };
    // A plus becomes a space. At a bad escape the result ends: "ab%zzcd" gives "ab", without the
    // later "cd".
    const Case cases[] = {
        {"a%20b+c", "a b c"},
        {"%E9%e9", "\xE9\xE9"},
        {"ab%4", "ab"},
        {"ab%", "ab"},
        {"ab%zzcd", "ab"},
        {"ab%4zcd", "ab"},
        {"%00x", std::string("\0x", 2)},
        {"plain", "plain"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urlUnescape(c.text), c.expected) << c.text;
}

TEST(UrlEscape, UnescapingUndoesEscaping) {
    std::string every;
    // The counter is an int because an 8-bit one could never reach 256.
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    EXPECT_EQ(urlUnescape(urlEscape(every)), every);
}
