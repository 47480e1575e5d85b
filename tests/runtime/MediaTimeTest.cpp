/*
 * Checks a time held as integer ticks and a scale of ticks per second: moving it to another scale,
 * comparing two times, and converting from and to seconds. Conversions are tried with three
 * roundings: the default takes the nearest tick, with halves going away from zero, while down and
 * up go toward minus and plus infinity. Results too large for 64 bits stop at the end of the
 * range, and conversions from or to a scale of 0 give 0 ticks.
 */
#include "runtime/zelMediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using rounding = zelMediaTime::rounding;
constexpr zelInt64 int64Max = std::numeric_limits<zelInt64>::max();
constexpr zelInt64 int64Min = std::numeric_limits<zelInt64>::min();

} // namespace

TEST(MediaTime, RescalesExactlyWithTheRoundingAsked) {
    struct Case {
        const char* what;
        zelInt64 ticks;
        zelUInt32 from, to;
        zelInt64 nearest, down, up;
    };
    // For example, 1001 ticks at 30000 are 1001 * 1000 / 30000 = 33.37 ms, so nearest and down
    // give 33 and up gives 34. For -45 at 90000 the exact value is -0.5: nearest and down give -1,
    // up gives 0. The largest time ends in 807, so dividing it by 1000 leaves more than a half and
    // nearest goes one up; the smallest ends in 808 and goes one down in the same way.
    const Case cases[] = {
        {"same base", 12345, 90000, 90000, 12345, 12345, 12345},
        {"unknown time", 12345, 0, 1000, 0, 0, 0},
        {"to no base", 12345, 90000, 0, 0, 0, 0},
        {"finer, divisible", 3, 1000, 90000, 270, 270, 270},
        {"an NTSC frame in ms", 1001, 30000, 1000, 33, 33, 34},
        {"an AAC frame at 44.1 kHz in ms", 1024, 44100, 1000, 23, 23, 24},
        {"an AAC frame at 48 kHz in ms", 1024, 48000, 1000, 21, 21, 22},
        {"a half up rounds away from zero", 45, 90000, 1000, 1, 0, 1},
        {"a half down rounds away from zero", -45, 90000, 1000, -1, -1, 0},
        {"just under a half", 44, 90000, 1000, 0, 0, 1},
        {"just under a half, negative", -44, 90000, 1000, 0, -1, 0},
        {"3 ticks of 48 kHz in us (62.5)", 3, 48000, 1000000, 63, 62, 63},
        {"a whole second of 29.97", 30000, 30000, 1001, 1001, 1001, 1001},
        {"one tick of a scale of 1 into 90 kHz", 1, 1, 90000, 90000, 90000, 90000},
        {"past 2^53 ticks, one apart", (zelInt64(1) << 53) + 1, 1, 1000,
         ((zelInt64(1) << 53) + 1) * 1000, ((zelInt64(1) << 53) + 1) * 1000,
         ((zelInt64(1) << 53) + 1) * 1000},
        {"the largest time, coarser", int64Max, 1000, 1, int64Max / 1000 + 1, int64Max / 1000,
         int64Max / 1000 + 1},
        {"saturates when finer", int64Max / 2, 1, 1000, int64Max, int64Max, int64Max},
        {"saturates when finer, negative", int64Min / 2, 1, 1000, int64Min, int64Min, int64Min},
        {"the smallest time, coarser", int64Min, 1000, 1, int64Min / 1000 - 1, int64Min / 1000 - 1,
         int64Min / 1000},
        {"the largest scales", 0xFFFFFFFF, 0xFFFFFFFF, 1, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const zelMediaTime time(c.ticks, c.from);
        EXPECT_EQ(time.ticksIn(c.to), c.nearest);
        EXPECT_EQ(time.ticksIn(c.to, rounding::down), c.down);
        EXPECT_EQ(time.ticksIn(c.to, rounding::up), c.up);
        // The result carries the requested scale even when that is 0 or the ticks were saturated.
        EXPECT_EQ(time.rescaled(c.to, rounding::down).timeScale, c.to);
    }
}

TEST(MediaTime, ComparesExactlyAcrossTimeBases) {
    struct Case {
        const char* what;
        zelMediaTime a, b;
        int order;
    };
    // Above 2^53 doubles are 2 apart, so odd tick counts there show whether a comparison stayed in
    // integers.
    const zelInt64 big = zelInt64(1) << 53;
    // 89 ticks of 90 kHz fall just short of a millisecond, which is 90 of them. In the row across
    // bases, (big + 5) * 2 at a scale of 2 is big + 5 seconds, one more than the other side.
    const Case cases[] = {
        {"equal in one base", {3000, 90000}, {3000, 90000}, 0},
        {"equal across bases", {1, 30}, {3000, 90000}, 0},
        {"one tick apart", {3001, 90000}, {3000, 90000}, 1},
        {"a tick of 90 kHz under a ms", {89, 90000}, {1, 1000}, -1},
        // As doubles both are 2^53 + 4 (ties to even): the == of the seconds took one for the
        // other.
        {"past 2^53, equal as doubles", {big + 3, 1}, {big + 4, 1}, -1},
        {"past 2^53 across bases", {(big + 5) * 2, 2}, {big + 4, 1}, 1},
        {"the ends of the range", {int64Min, 1}, {int64Max, 0xFFFFFFFF}, -1},
        {"negative", {-1, 1000}, {0, 90000}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requires exactly -1, 0 or 1, not just the right sign; swapping the operands must negate
        // it.
        EXPECT_EQ(zelCompareMediaTimes(c.a, c.b), c.order);
        EXPECT_EQ(zelCompareMediaTimes(c.b, c.a), -c.order);
        EXPECT_EQ(c.a == c.b, c.order == 0);
        EXPECT_EQ(c.a != c.b, c.order != 0);
        EXPECT_EQ(c.a < c.b, c.order < 0);
        EXPECT_EQ(c.a >= c.b, c.order >= 0);
    }
    // What the compare replaces: seconds as doubles cannot tell these apart.
    EXPECT_EQ(static_cast<double>(big + 3), static_cast<double>(big + 4));
}

TEST(MediaTime, ConvertsFromAndToSecondsAtTheEdges) {
    struct Case {
        const char* what;
        double seconds;
        zelUInt32 scale;
        zelInt64 nearest, down, up;
    };
    // 0.116 * 44100 is 5115.6, hence 5116, 5115 and 5116. The double nearest to a third lies
    // slightly below it, yet at a scale of 3 rounding down must still give 1 and not 0. NaN gives
    // 0 ticks, while infinity saturates like any value that is too large.
    const Case cases[] = {
        {"a whole tick", 0.5, 90000, 45000, 45000, 45000},
        {"a range end as a client writes it", 0.116, 44100, 5116, 5115, 5116},
        {"a third at a scale of 3", 1.0 / 3.0, 3, 1, 1, 1},
        {"between ticks", 0.1234567, 1000, 123, 123, 124},
        {"a half tick", 0.0015, 1000, 2, 1, 2},
        {"negative", -0.25, 1000, -250, -250, -250},
        {"NaN", std::nan(""), 1000, 0, 0, 0},
        {"too large", 1e300, 1000, int64Max, int64Max, int64Max},
        {"too small", -1e300, 1000, int64Min, int64Min, int64Min},
        {"infinite", HUGE_VAL, 90000, int64Max, int64Max, int64Max},
        {"no scale", 1.0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zelMediaTime::fromSeconds(c.seconds, c.scale).ticks, c.nearest);
        EXPECT_EQ(zelMediaTime::fromSeconds(c.seconds, c.scale, rounding::down).ticks, c.down);
        EXPECT_EQ(zelMediaTime::fromSeconds(c.seconds, c.scale, rounding::up).ticks, c.up);
        EXPECT_EQ(zelMediaTime::fromSeconds(c.seconds, c.scale).timeScale, c.scale);
    }
    // Seconds are ticks over the scale, as a double: what the RTSP side prints is unchanged.
    EXPECT_EQ(zelMediaTime(5120, 44100).seconds(), 5120 / 44100.0);
    // Without a scale the seconds are 0 instead of the result of a division by zero.
    EXPECT_EQ(zelMediaTime(5120, 0).seconds(), 0.0);
    EXPECT_FALSE(zelMediaTime().known());
    // Zero ticks with a scale are a known time, so known() cannot be judged by the ticks alone.
    EXPECT_TRUE(zelMediaTime(0, 1).known());
}
