/*
 * Checks int64ToText in both its forms, one value or two 32-bit halves, against known text
 * including both ends of the range.
 */
#include "runtime/zelInt64Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

TEST(Int64Text, WritesSignedDecimalTextForTheWholeRange) {
    struct Case {
        zelInt64 value;
        const char* expected;
    };
    const Case cases[] = {{0, "0"},
                          {-1, "-1"},
                          {-9, "-9"},
                          {1234567890123, "1234567890123"},
                          {INT64_MIN, "-9223372036854775808"},
                          {INT64_MAX, "9223372036854775807"}};
    for (const Case& c : cases) {
        char buffer[int64TextSize];
        // The filler makes a missing terminator visible to the string comparison.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(int64ToText(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.expected);

        // The same value given as its two 32-bit halves.
        char fromWords[int64TextSize];
        // The unsigned copy makes the split well defined: -1 becomes low word 0xFFFFFFFF and high
        // word -1.
        const auto bits = static_cast<zelUInt64>(c.value);
        int64ToText(static_cast<zelUInt32>(bits), static_cast<zelInt32>(bits >> 32), fromWords);
        EXPECT_STREQ(fromWords, c.expected);
    }
}
