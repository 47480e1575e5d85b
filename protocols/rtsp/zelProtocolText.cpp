/*
 * Converts numbers and letter case in text without allocating; results go into the caller's buffer
 * or the return value.
 */
#include "protocols/rtsp/zelProtocolText.h"

#include <cctype>
#include <cstdint>

char* formatZeroPadded(int width, char* buffer, zelUInt32 value) {
    if (width > 10)
        return nullptr;
    char digits[zeroPaddedTextSize];
    int count = 0;
    // Digits come out lowest first and are copied back in reverse. Zero yields none, so padding
    // alone writes it: width 2 gives "00", width 0 an empty string.
    for (zelUInt32 rest = value; rest != 0; rest /= 10)
        digits[count++] = static_cast<char>('0' + rest % 10);
    int out = 0;
    for (int pad = width - count; pad > 0; --pad)
        buffer[out++] = '0';
    while (count > 0)
        buffer[out++] = digits[--count];
    buffer[out] = 0;
    return buffer;
}

zelInt64 parseInt64(const char* text) {
    if (!text)
        return 0;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    const bool negative = *text == '-';
    if (negative)
        ++text;
    // The magnitude of the smallest value is one more than the largest.
    const zelUInt64 limit = negative ? static_cast<zelUInt64>(INT64_MAX) + 1 : INT64_MAX;
    zelUInt64 magnitude = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const unsigned digit = static_cast<unsigned>(*text - '0');
        // Tested before the multiplication, so magnitude can neither pass limit nor wrap.
        if (magnitude > (limit - digit) / 10)
            return 0;
        magnitude = magnitude * 10 + digit;
    }
    if (*text != 0)
        return 0;
    // Negating while still unsigned avoids signed overflow for the smallest value, whose magnitude
    // does not fit zelInt64.
    return negative ? static_cast<zelInt64>(0 - magnitude) : static_cast<zelInt64>(magnitude);
}

char* lowerCaseInPlace(char* text) {
    if (!text)
        return text;
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}
