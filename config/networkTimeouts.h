#pragma once

#include "config/params.h"

namespace zel::config {

// The configuration of network waits, in milliseconds as UInt32 values: how long a transfer
// may take to connect, and how long it may go without progress while its reader waits. A key
// that is missing, of another type or 0 keeps the engine's default (15 s and 30 s).
inline const char* const networkConnectTimeoutKey = "network/connectTimeoutMs";
inline const char* const networkStallTimeoutKey = "network/stallTimeoutMs";

// Puts the configured values into force for the transfers made from now on.
void applyNetworkTimeouts(const params& configuration);

} // namespace zel::config
