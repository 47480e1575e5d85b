#pragma once

#include "runtime/zelTypes.h"

// A media time (or a span of one) as a whole number of ticks of its time base, the ticks per
// second: a track's time scale, an RTP clock, 1000 for milliseconds, 1000000 for microseconds.
// A time crosses from one layer to the next in this form, so that it is never rounded on the
// way, and moves to another time base only by exact integer rescaling: one rounding, where the
// target base is coarser, and none where it is finer and divisible. Two times compare exactly,
// even across time bases. A time base of 0 says there is no time (unknown).
//
// A time in seconds (a double) is only ever read from or written to text (an RTSP range) or
// handed to an interface that takes seconds; fromSeconds and seconds() are those two doors.
struct zelMediaTime {
    enum class rounding : zelUInt8 {
        nearest, // halves away from zero (as std::llround)
        down,    // toward minus infinity
        up,      // toward plus infinity
    };

    zelInt64 ticks = 0;
    zelUInt32 timeScale = 0;

    constexpr zelMediaTime() = default;
    constexpr zelMediaTime(zelInt64 t, zelUInt32 scale) : ticks(t), timeScale(scale) {}

    bool known() const { return timeScale != 0; }

    // The time in ticks of `scale`, rounded as asked; saturated at the ends of zelInt64. 0 for an
    // unknown time or a scale of 0.
    zelInt64 ticksIn(zelUInt32 scale, rounding mode = rounding::nearest) const;
    zelMediaTime rescaled(zelUInt32 scale, rounding mode = rounding::nearest) const {
        return {ticksIn(scale, mode), scale};
    }
    zelInt64 milliseconds(rounding mode = rounding::nearest) const { return ticksIn(1000, mode); }
    zelInt64 microseconds(rounding mode = rounding::nearest) const {
        return ticksIn(1000000, mode);
    }

    // Ticks / time scale, as a double (0 for an unknown time).
    double seconds() const;
    // The nearest tick (rounded as asked) of `scale` to a time in seconds; saturated at the ends
    // of zelInt64, 0 for NaN.
    static zelMediaTime fromSeconds(double seconds, zelUInt32 scale,
                                    rounding mode = rounding::nearest);
};

// Exact order of two known times, whatever their time bases: negative, 0 or positive.
int zelCompareMediaTimes(const zelMediaTime& a, const zelMediaTime& b);

inline bool operator==(const zelMediaTime& a, const zelMediaTime& b) {
    return zelCompareMediaTimes(a, b) == 0;
}
inline bool operator!=(const zelMediaTime& a, const zelMediaTime& b) {
    return zelCompareMediaTimes(a, b) != 0;
}
inline bool operator<(const zelMediaTime& a, const zelMediaTime& b) {
    return zelCompareMediaTimes(a, b) < 0;
}
inline bool operator>(const zelMediaTime& a, const zelMediaTime& b) {
    return zelCompareMediaTimes(a, b) > 0;
}
inline bool operator<=(const zelMediaTime& a, const zelMediaTime& b) {
    return zelCompareMediaTimes(a, b) <= 0;
}
inline bool operator>=(const zelMediaTime& a, const zelMediaTime& b) {
    return zelCompareMediaTimes(a, b) >= 0;
}
