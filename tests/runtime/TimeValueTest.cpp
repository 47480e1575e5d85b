/*
 * Tests a time value made of seconds and microseconds: carrying and sign alignment, conversion
 * from milliseconds, and ordering. After normalize the microseconds lie strictly between -1000000
 * and 1000000, and their sign does not oppose that of the seconds.
 */
#include "runtime/zelTimeValue.h"

#include <gtest/gtest.h>

#include <limits>

TEST(TimeValue, NormalizeCarriesAndAlignsSigns) {
    struct Case {
        zelInt32 seconds, microseconds;
        zelInt32 wantSeconds, wantMicroseconds;
    };
    // {-3, 2500000} first carries two seconds, giving -1 s and 500000 us. The signs differ, so one
    // second is traded for 1000000 us, which leaves 0 s and -500000 us.
    const Case cases[] = {
        {0, 0, 0, 0},
        {1, 999999, 1, 999999},
        {1, 1000000, 2, 0},
        {1, 2500000, 3, 500000},
        {0, -1000000, -1, 0},
        {0, -2500000, -2, -500000},
        {0, -500000, 0, -500000}, // no seconds to borrow the sign from
        {0, 500000, 0, 500000},
        {2, -300000, 1, 700000},   // positive seconds take positive microseconds
        {-2, 300000, -1, -700000}, // negative seconds take negative microseconds
        {3, -2500000, 0, 500000},  // carried to 1 s and -500000 us, then aligned
        {-3, 2500000, 0, -500000},
        {-1, -999999, -1, -999999},
        {5, -5000000, 0, 0},
    };
    for (const Case& c : cases) {
        zelTimeValue value{c.seconds, c.microseconds};
        value.normalize();
        EXPECT_EQ(value.seconds, c.wantSeconds) << c.seconds << " s " << c.microseconds << " us";
        EXPECT_EQ(value.microseconds, c.wantMicroseconds)
            << c.seconds << " s " << c.microseconds << " us";
    }
}

TEST(TimeValue, NormalizeSurvivesExtremeValues) {
    // 2147483647 us carry 2147 s into seconds that are already at their maximum. Only the range of
    // the microseconds is checked, not the seconds.
    zelTimeValue value{std::numeric_limits<zelInt32>::max(), std::numeric_limits<zelInt32>::max()};
    value.normalize();
    EXPECT_GT(value.microseconds, -1000000);
    EXPECT_LT(value.microseconds, 1000000);
    zelTimeValue low{std::numeric_limits<zelInt32>::min(), std::numeric_limits<zelInt32>::min()};
    low.normalize();
    EXPECT_GT(low.microseconds, -1000000);
    EXPECT_LT(low.microseconds, 1000000);
}

TEST(TimeValue, SplitsMillisecondsIntoSecondsAndMicroseconds) {
    struct Case {
        zelInt64 ms;
        zelInt32 seconds, microseconds;
    };
    // -1500 ms is split towards zero into -1 s and -500 ms, so both parts have the same sign.
    const Case cases[] = {
        {0, 0, 0}, {999, 0, 999000}, {1000, 1, 0}, {61234, 61, 234000}, {-1500, -1, -500000},
    };
    for (const Case& c : cases) {
        const zelTimeValue value = zelTimeValue::fromMilliseconds(c.ms);
        EXPECT_EQ(value.seconds, c.seconds) << c.ms;
        EXPECT_EQ(value.microseconds, c.microseconds) << c.ms;
    }
}

TEST(TimeValue, OrdersBySecondsThenMicroseconds) {
    // a has more microseconds than b but fewer seconds, so the seconds have to decide first.
    const zelTimeValue a{1, 999999};
    const zelTimeValue b{2, 0};
    const zelTimeValue c{2, 1};
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_GT(c, a);
    EXPECT_LE(b, b);
    EXPECT_GE(b, b);
    EXPECT_EQ(b, (zelTimeValue{2, 0}));
    EXPECT_NE(a, b);
}
