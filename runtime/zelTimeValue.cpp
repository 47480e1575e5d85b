#include "runtime/zelTimeValue.h"

namespace {
constexpr zelInt64 microsecondsPerSecond = 1000000;
}

void zelTimeValue::normalize() {
    // Wider arithmetic keeps an extreme seconds value from overflowing; the
    // result wraps to 32 bits like the fields themselves.
    zelInt64 secs = seconds + microseconds / microsecondsPerSecond;
    zelInt64 micros = microseconds % microsecondsPerSecond;
    if (secs > 0 && micros < 0) {
        secs -= 1;
        micros += microsecondsPerSecond;
    } else if (secs < 0 && micros > 0) {
        secs += 1;
        micros -= microsecondsPerSecond;
    }
    seconds = static_cast<zelInt32>(secs);
    microseconds = static_cast<zelInt32>(micros);
}

zelTimeValue zelTimeValue::fromMilliseconds(zelInt64 milliseconds) {
    zelTimeValue value;
    const zelInt64 secs = milliseconds / 1000;
    value.seconds = static_cast<zelInt32>(secs);
    value.microseconds = static_cast<zelInt32>((milliseconds - secs * 1000) * 1000);
    return value;
}
