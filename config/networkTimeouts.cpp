/*
 * Starts from a default-built zelInternetTimeouts, overwrites just the fields whose key holds a
 * UInt32, and hands both over in one call.
 */
#include "config/networkTimeouts.h"

#include "runtime/zelInternet.h"

namespace zel::config {

void applyNetworkTimeouts(const params& configuration) {
    zelInternetTimeouts timeouts;
    unsigned int value = 0;
    if (configuration.get(networkConnectTimeoutKey, value))
        timeouts.connectMs = value;
    value = 0;
    if (configuration.get(networkStallTimeoutKey, value))
        timeouts.stallMs = value;
    setInternetTimeouts(timeouts);
}

} // namespace zel::config
