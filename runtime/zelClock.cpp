#include "runtime/zelClock.h"

#include "runtime/zelPerformanceCounter.h"
#include "runtime/zelResults.h"
#include "runtime/zelTimeValue.h"

#include <atomic>
#include <limits>
#include <mutex>

namespace {

// Read by every thread without a lock; a reading taken during a restart may
// use the old or the new start.
struct ClockState {
    std::atomic<bool> initialised{false};
    std::atomic<bool> started{false};
    std::atomic<zelInt64> frequency{0};
    std::atomic<zelInt64> startCount{0};
    std::atomic<zelInt64> multiplier{0}; // milliseconds per tick, scaled by 2^32
    std::atomic<zelInt64> startMs{0};
};

ClockState g_clock;

constexpr auto relaxed = std::memory_order_relaxed;

// Bits 32 to 63 of the 64-bit product as a signed 32-bit count.
zelInt64 scaledMs(zelInt64 ticks, zelInt64 multiplier) {
    const zelUInt64 product = static_cast<zelUInt64>(ticks) * static_cast<zelUInt64>(multiplier);
    return static_cast<zelInt32>(static_cast<zelUInt32>(product >> 32));
}

void startAtNow() {
    zelInt64 frequency = g_clock.frequency.load(relaxed);
    if (frequency <= 0) {
        frequency = counterFrequency();
        g_clock.frequency.store(frequency, relaxed);
    }
    const zelInt64 multiplier = (zelInt64{1000} << 32) / frequency;
    const zelInt64 count = readCounter();
    g_clock.multiplier.store(multiplier, relaxed);
    g_clock.startCount.store(count, relaxed);
    g_clock.startMs.store(scaledMs(count, multiplier), relaxed);
}

// A clock read before anyone started it starts at that first reading, so that
// due times and deadlines taken from it pass as they would after clockInit
// (a clock that stood at 0 would hold them off for ever).
void startOnce() {
    if (g_clock.started.load(std::memory_order_acquire))
        return;
    static std::once_flag firstStart;
    std::call_once(firstStart, [] {
        if (g_clock.started.load(relaxed))
            return;
        startAtNow();
        g_clock.started.store(true, std::memory_order_release);
    });
}

} // namespace

int clockInit() {
    if (g_clock.initialised.load(relaxed))
        return zel::result::success;
    startOnce();
    g_clock.initialised.store(true, relaxed);
    return zel::result::success;
}

int clockStop() {
    g_clock.initialised.store(false, relaxed);
    return zel::result::success;
}

zelInt64 clockRestart() {
    const zelInt64 previousMs = g_clock.startMs.load(relaxed);
    g_clock.started.store(false, relaxed);
    startAtNow();
    g_clock.started.store(true, relaxed);
    // The start milliseconds wrap at 32 bits; their 32-bit difference stays
    // right across a wrap between the two starts.
    const zelUInt32 between =
        static_cast<zelUInt32>(g_clock.startMs.load(relaxed)) - static_cast<zelUInt32>(previousMs);
    return static_cast<zelInt32>(between);
}

int clockNowMs(zelInt64& milliseconds) {
    startOnce();
    const zelInt64 ticks = readCounter() - g_clock.startCount.load(relaxed);
    milliseconds = scaledMs(ticks, g_clock.multiplier.load(relaxed));
    return zel::result::success;
}

int clockNowMsDouble(double& milliseconds) {
    zelInt64 now = 0;
    clockNowMs(now);
    milliseconds = static_cast<double>(now);
    return zel::result::success;
}

int clockNowTimeval(zelInt32& seconds, zelInt32& microseconds) {
    zelInt64 now = 0;
    clockNowMs(now);
    const zelTimeValue value = zelTimeValue::fromMilliseconds(now);
    seconds = value.seconds;
    microseconds = value.microseconds;
    return zel::result::success;
}

int clockMillisecondsUntil(const zelTimeValue& deadline) {
    zelTimeValue now;
    clockNowTimeval(now.seconds, now.microseconds);
    if (!(now < deadline))
        return 0;
    zelTimeValue left{deadline.seconds - now.seconds, deadline.microseconds - now.microseconds};
    left.normalize();
    const zelInt64 ms = static_cast<zelInt64>(left.seconds) * 1000 + left.microseconds / 1000;
    return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                : static_cast<int>(ms);
}

void clockDriftReset(zelUInt32 /*sessionId*/, zelUInt32 /*clockRateHz*/) {}

zelInt64 clockDriftSample(zelUInt32 /*sessionId*/, zelUInt32 /*rtpTimestamp*/) {
    return 0;
}
