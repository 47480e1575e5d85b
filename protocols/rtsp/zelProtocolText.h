#pragma once

#include "runtime/zelTypes.h"

// Room for the widest text formatZeroPadded writes: ten digits and a terminator.
constexpr int zeroPaddedTextSize = 11;

// Writes value in decimal, padded with leading "0" to width characters (width is
// raised to the digit count when smaller), into buffer (zeroPaddedTextSize bytes);
// returns buffer, or null for a width above 10.
char* formatZeroPadded(int width, char* buffer, zelUInt32 value);

// Decimal text to 64 bits: leading white space and one "-" are allowed; 0 when
// anything but digits follows, when there are no digits or when the value does not fit.
zelInt64 parseInt64(const char* text);

// Lower-cases every character in place; returns text.
char* lowerCaseInPlace(char* text);
