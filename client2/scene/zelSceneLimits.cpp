#include "client2/scene/zelSceneLimits.h"

#include "config/params.h"

namespace {

// A positive number under the path, of either integer type a configuration
// file names; 0 when there is none.
zelInt64 positiveValue(const zel::config::params& configuration, const char* path) {
    unsigned int unsignedValue = 0;
    if (configuration.get(path, unsignedValue))
        return unsignedValue;
    int signedValue = 0;
    if (configuration.get(path, signedValue) && signedValue > 0)
        return signedValue;
    return 0;
}

} // namespace

zelSceneLimits zelSceneLimits::fromConfiguration(const zel::config::params& configuration) {
    zelSceneLimits limits;
    if (const zelInt64 nodes = positiveValue(configuration, "scene/maxNodes"))
        limits.maxNodes = nodes;
    if (const zelInt64 megabytes = positiveValue(configuration, "scene/maxMemoryMB"))
        limits.maxBytes = megabytes << 20;
    return limits;
}
