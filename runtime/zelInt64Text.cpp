/*
 * Turns 64-bit integers, whole or in two halves, into decimal text.
 */
#include "runtime/zelInt64Text.h"

char* int64ToText(zelInt64 value, char* buffer) {
    // Work on the magnitude as unsigned, which also holds the magnitude of the smallest value.
    zelUInt64 magnitude =
        value < 0 ? 0 - static_cast<zelUInt64>(value) : static_cast<zelUInt64>(value);
    char digits[int64TextSize];
    int count = 0;
    // Runs at least once so that zero yields a digit; digits arrive lowest first, 120 as 0, 2, 1,
    // and are copied out backwards.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    char* out = buffer;
    if (value < 0)
        *out++ = '-';
    while (count > 0)
        *out++ = digits[--count];
    *out = 0;
    return buffer;
}

// A low half of 0xFFFFFFFE with high -1 joins to -2.
char* int64ToText(zelUInt32 low, zelInt32 high, char* buffer) {
    const zelUInt64 bits = (static_cast<zelUInt64>(static_cast<zelUInt32>(high)) << 32) | low;
    return int64ToText(static_cast<zelInt64>(bits), buffer);
}
