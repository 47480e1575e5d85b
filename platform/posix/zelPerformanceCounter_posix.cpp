#include "runtime/zelPerformanceCounter.h"

#include <ctime>

// Microseconds of the monotonic clock: the engine clock's arithmetic keeps
// its precision at this rate and runs for weeks before its product wraps.
zelInt64 readCounter() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<zelInt64>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

zelInt64 counterFrequency() {
    return 1000000;
}
