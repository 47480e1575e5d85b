#pragma once

#include "runtime/zelTypes.h"

// The HTTP status codes the embedded server answers with, addressed by a
// one-based 8-bit index as the connection code passes them around.
struct zelHTTPStatus {
    zelUInt16 code;
    const char* reason;
};

namespace zel::httpStatus {
constexpr zelUInt8 ok = 3;                   // 200
constexpr zelUInt8 badRequest = 17;          // 400
constexpr zelUInt8 notFound = 21;            // 404
constexpr zelUInt8 methodNotAllowed = 22;    // 405
constexpr zelUInt8 entityTooLarge = 30;      // 413
constexpr zelUInt8 uriTooLarge = 31;         // 414
constexpr zelUInt8 versionNotSupported = 41; // 505
constexpr zelUInt8 count = 41;
// Stands for "send nothing at all".
constexpr zelUInt8 noResponse = 100;
} // namespace zel::httpStatus

// The row of a status index; null for 0, 100 and anything past the table.
const zelHTTPStatus* zelHTTPStatusRow(zelUInt8 index);
