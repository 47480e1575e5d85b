#pragma once

#include "config/params.h"

namespace zel::config {

// The terminal configuration's network waits, in milliseconds as UInt32 values: how long a
// transfer may take to connect, and how long it may go without progress while its reader waits
// (a remote file's read gives up a second after that). A key that is missing, of another type
// or 0 keeps the engine's default (15 s and 30 s). The player's delivery puts them into force as
// the terminal context starts, for the HTTP and FTP files its in-process server reads.
inline const char* const networkConnectTimeoutKey = "/network/connectTimeoutMs";
inline const char* const networkStallTimeoutKey = "/network/stallTimeoutMs";

// Puts the configured values into force for the transfers made from now on.
void applyNetworkTimeouts(const params& configuration);

} // namespace zel::config
