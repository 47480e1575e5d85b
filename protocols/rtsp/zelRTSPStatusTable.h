#pragma once

#include "runtime/zelTypes.h"

struct zelRTSPStatusRow {
    zelUInt16 code;
    const char* reason;
};

// The status codes of RFC 2326 with their reason texts, addressed by a
// one-based 8-bit index (2 is 200 "OK"); 100 stands for "no response".
class zelRTSPStatusTable {
public:
    static constexpr zelUInt8 rowCount = 44;
    static constexpr zelUInt8 noResponse = 100;

    // Row index (1..44), or null for any other index.
    static const zelRTSPStatusRow* row(zelUInt8 index);
    // The index of a code, 0 when the table has no row for it.
    static zelUInt8 indexOf(zelUInt16 code);
};

// Indexes the server uses by name.
namespace zel::rtspStatus {
constexpr zelUInt8 ok = 2;
constexpr zelUInt8 badRequest = 11;
constexpr zelUInt8 notFound = 15;
constexpr zelUInt8 methodNotAllowed = 16;
constexpr zelUInt8 unsupportedMediaType = 25;
constexpr zelUInt8 parameterNotUnderstood = 26;
constexpr zelUInt8 notEnoughBandwidth = 28;
constexpr zelUInt8 sessionNotFound = 29;
constexpr zelUInt8 methodNotValidInThisState = 30;
constexpr zelUInt8 invalidRange = 32;
constexpr zelUInt8 unsupportedTransport = 36;
constexpr zelUInt8 internalServerError = 38;
constexpr zelUInt8 notImplemented = 39;
constexpr zelUInt8 serviceUnavailable = 41;
constexpr zelUInt8 versionNotSupported = 43;
} // namespace zel::rtspStatus
