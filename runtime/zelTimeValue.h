#pragma once

#include "runtime/zelTypes.h"

// A time or a time difference in seconds and microseconds, as the engine
// clock and the queue deadlines hand it around.
struct zelTimeValue {
    zelInt32 seconds = 0;
    zelInt32 microseconds = 0;

    // Carries whole seconds out of the microseconds, then gives both parts
    // the same sign (a zero part goes with either).
    void normalize();

    // The split the engine clock uses: whole seconds, and the milliseconds
    // left over as microseconds.
    static zelTimeValue fromMilliseconds(zelInt64 milliseconds);
};

// Ordered by seconds, then microseconds.
inline bool operator==(const zelTimeValue& a, const zelTimeValue& b) {
    return a.seconds == b.seconds && a.microseconds == b.microseconds;
}
inline bool operator!=(const zelTimeValue& a, const zelTimeValue& b) {
    return !(a == b);
}
inline bool operator<(const zelTimeValue& a, const zelTimeValue& b) {
    return a.seconds != b.seconds ? a.seconds < b.seconds : a.microseconds < b.microseconds;
}
inline bool operator>(const zelTimeValue& a, const zelTimeValue& b) {
    return b < a;
}
inline bool operator<=(const zelTimeValue& a, const zelTimeValue& b) {
    return !(b < a);
}
inline bool operator>=(const zelTimeValue& a, const zelTimeValue& b) {
    return !(a < b);
}
