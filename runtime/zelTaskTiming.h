#pragma once

#include "runtime/zelTypes.h"

// CPU time the calling thread spends between start() and stop().
class zelTaskTiming {
public:
    virtual ~zelTaskTiming() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Milliseconds measured by the last stop(), 0 before it.
    virtual void getTimes(zelUInt64& userMs, zelUInt64& kernelMs) const = 0;
};

// A new timing object, or null when it cannot be made.
zelTaskTiming* createTaskTiming();
