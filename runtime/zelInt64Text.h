#pragma once

#include "runtime/zelTypes.h"

// Room for the longest text, "-9223372036854775808", and its terminator.
constexpr int int64TextSize = 21;

// Writes the value in decimal ("-" first when negative, "0" for zero) and a
// terminator into buffer, which holds at least int64TextSize bytes; returns buffer.
char* int64ToText(zelInt64 value, char* buffer);
// The same for a value held as its low and high 32-bit halves.
char* int64ToText(zelUInt32 low, zelInt32 high, char* buffer);
