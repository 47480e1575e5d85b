/*
 * Checks how applyNetworkTimeouts turns two configuration entries into the timeouts that
 * getInternetTimeouts reports. An entry that is absent, zero or of another type yields the
 * default. The timeouts persist between calls, so the order of the cases matters.
 */
#include "config/networkTimeouts.h"

#include "runtime/zelInternet.h"

#include <gtest/gtest.h>

namespace {

using zel::config::params;

TEST(NetworkTimeouts, ConfiguredValuesComeIntoForceAndMissingOnesKeepTheDefaults) {
    struct Case {
        const char* what;
        bool setConnect;
        unsigned int connect;
        bool setStall;
        unsigned int stall;
        zelUInt32 expectedConnect;
        zelUInt32 expectedStall;
    };
    const zelUInt32 connectDefault = zelInternetTimeouts::defaultConnectMs;
    const zelUInt32 stallDefault = zelInternetTimeouts::defaultStallMs;
    // "no keys" runs right after 2500 and 700 were applied, so it shows that a missing key brings
    // back the default instead of keeping the previous value.
    const Case cases[] = {
        {"both keys", true, 2500, true, 700, 2500, 700},
        {"no keys", false, 0, false, 0, connectDefault, stallDefault},
        {"only the stall time", false, 0, true, 1200, connectDefault, 1200},
        {"zero keeps the default, never an endless wait", true, 0, true, 0, connectDefault,
         stallDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        params configuration;
        if (c.setConnect)
            configuration.set(zel::config::networkConnectTimeoutKey, c.connect);
        if (c.setStall)
            configuration.set(zel::config::networkStallTimeoutKey, c.stall);
        zel::config::applyNetworkTimeouts(configuration);
        EXPECT_EQ(getInternetTimeouts().connectMs, c.expectedConnect);
        EXPECT_EQ(getInternetTimeouts().stallMs, c.expectedStall);
    }
    params wrongType;
    // The literal 5 is an int, and the lookup does not convert it to the unsigned type.
    wrongType.set(zel::config::networkStallTimeoutKey, 5);
    zel::config::applyNetworkTimeouts(wrongType);
    EXPECT_EQ(getInternetTimeouts().stallMs, stallDefault)
        << "an Int32 is not the UInt32 asked for";
    // The timeouts outlive this test, so they are set again for whatever runs next.
    setInternetTimeouts({});
}

} // namespace
