/*
 * Checks the engine clock against the standard steady clock and against itself in its millisecond,
 * double and seconds-plus-microseconds forms. The clock is shared by the whole process, so tests
 * that need a known start call clockRestart first.
 */
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Starts from -1 so that a call that leaves its output untouched cannot pass for a time of zero.
zelInt64 nowMs() {
    zelInt64 ms = -1;
    EXPECT_EQ(clockNowMs(ms), zel::result::success);
    return ms;
}

} // namespace

TEST(Clock, CountsMillisecondsFromItsStart) {
    clockInit();
    clockRestart();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_LE(nowMs(), 20);
    sleepMs(1500);
    const zelInt64 engine = nowMs();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - begin)
                             .count();
    // Allows a deviation of one percent, about 15 ms for this sleep.
    EXPECT_NEAR(static_cast<double>(engine), static_cast<double>(elapsed), elapsed * 0.01);
    EXPECT_GE(engine, 1500);
}

TEST(Clock, GivesTheSameWholeMillisecondsInEveryForm) {
    clockInit();
    const zelInt64 before = nowMs();
    double asDouble = -1;
    EXPECT_EQ(clockNowMsDouble(asDouble), zel::result::success);
    zelInt32 seconds = -1;
    zelInt32 microseconds = -1;
    EXPECT_EQ(clockNowTimeval(seconds, microseconds), zel::result::success);
    const zelInt64 after = nowMs();

    EXPECT_EQ(asDouble, static_cast<double>(static_cast<zelInt64>(asDouble)));
    EXPECT_GE(asDouble, before);
    EXPECT_EQ(microseconds % 1000, 0);
    EXPECT_LT(microseconds, 1000000);
    // For example, 3 seconds and 250000 microseconds give 3250 ms. The sum must lie between the
    // readings taken before and after.
    const zelInt64 fromTimeval = zelInt64{seconds} * 1000 + microseconds / 1000;
    EXPECT_GE(fromTimeval, before);
    EXPECT_LE(fromTimeval, after);
}

TEST(Clock, RestartReturnsToZeroAndReportsTheTimeBetweenStarts) {
    clockInit();
    clockRestart();
    sleepMs(200);
    // Returns the time since the previous start and begins a new count, so the next reading is
    // near zero again.
    const zelInt64 between = clockRestart();
    EXPECT_GE(between, 200);
    EXPECT_LT(between, 1000);
    EXPECT_LE(nowMs(), 20);
}

TEST(Clock, StopAndInitKeepCountingFromTheSameStart) {
    clockInit();
    clockRestart();
    sleepMs(100);
    EXPECT_EQ(clockStop(), zel::result::success);
    EXPECT_EQ(clockInit(), zel::result::success);
    EXPECT_GE(nowMs(), 100);
}

TEST(Clock, DriftHooksLeaveEngineTimeAlone) {
    clockInit();
    clockRestart();
    clockDriftReset(7, 90000);
    const auto begin = std::chrono::steady_clock::now();
    const zelInt64 before = nowMs();
    // Stamps that jump forward to the largest value, and a sample for an id that was never reset,
    // must all return 0 and leave the clock's pace unchanged.
    for (zelUInt32 stamp : {0u, 90000u, 0xFFFFFFFFu})
        EXPECT_EQ(clockDriftSample(7, stamp), 0);
    EXPECT_EQ(clockDriftSample(8, 12345), 0);
    sleepMs(50);
    const zelInt64 after = nowMs();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - begin)
                             .count();
    EXPECT_NEAR(static_cast<double>(after - before), static_cast<double>(elapsed), 2.0);
}
