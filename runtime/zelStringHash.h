#pragma once

#include "runtime/zelTypes.h"

// 32-bit hash of a C text: h = h * 31 + c over the characters taken as signed
// bytes, wrapping around. The trace registry keys its class masks by it. A null
// text hashes like the empty text, to 0.
zelUInt32 hashString(const char* text);
