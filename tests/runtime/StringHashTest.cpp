/*
 * Checks hashString against fixed values and against the recurrence hash = hash * 31 + character
 * in 32-bit arithmetic, with null and empty text both giving 0.
 */
#include "runtime/zelStringHash.h"

#include <gtest/gtest.h>

TEST(StringHash, FollowsTheRegistryKeyRecurrence) {
    struct Case {
        const char* text;
        zelUInt32 hash;
    };
    // For "ab" that is 97 * 31 + 98 = 3105, and "a\xff" gives 3007 - 1 = 3006.
    const Case cases[] = {
        {"zelBifsDecoder", 0x0DFE8CEFu},
        {"", 0},
        {nullptr, 0},
        {"a", 97},
        {"ab", 97 * 31 + 98},
        // Characters above 0x7F count as negative bytes.
        {"\x80", 0xFFFFFF80u},
        {"\xff", 0xFFFFFFFFu},
        {"a\xff", 97 * 31 - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hashString(c.text), c.hash) << (c.text ? c.text : "(null)");
}

TEST(StringHash, WrapsAroundAt32Bits) {
    // 31^7 already exceeds 32 bits; the recurrence must wrap, not saturate.
    zelUInt32 expected = 0;
    for (const char c : std::string("abcdefghijklmnopqrstuvwxyz"))
        expected = expected * 31u + static_cast<zelUInt32>(c);
    EXPECT_EQ(hashString("abcdefghijklmnopqrstuvwxyz"), expected);
}
