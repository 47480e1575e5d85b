#pragma once

#include "runtime/zelTypes.h"

// Delivery error codes 0 to 16, as confirms carry them per channel and per request.
namespace zel::delivery {
constexpr zelInt32 success = 0;
constexpr zelInt32 deliveryLayer = 1;
constexpr zelInt32 connecting = 2;
constexpr zelInt32 noResponse = 3;
constexpr zelInt32 serverError = 4;
constexpr zelInt32 badResponse = 5;
constexpr zelInt32 redirect = 6;
constexpr zelInt32 badSdp = 7;
constexpr zelInt32 templateMissing = 8;
constexpr zelInt32 esIdNotInSdp = 9;
constexpr zelInt32 controlUrlNotInSdp = 10;
constexpr zelInt32 setupFailed = 11;
constexpr zelInt32 playPauseFailed = 12;
constexpr zelInt32 teardownFailed = 13;
constexpr zelInt32 fileNotFound = 14;
constexpr zelInt32 unavailable = 15;
// The description was read, but it names no MPEG-4 initial object descriptor to start from.
constexpr zelInt32 noInitialObjectDescriptor = 16;
} // namespace zel::delivery

// The fixed text shown to the user for a delivery error code; "An unknown error occurred" for any
// code outside 0 to 16 (negative ones too).
const char* getDeliveryErrorText(zelInt32 code);
