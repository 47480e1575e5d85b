#pragma once

#include "runtime/zelTypes.h"

// Where the media pipeline reads the engine time (milliseconds on the engine clock's time line).
// The pipeline takes it as an interface so that a test can hold time still or move it by hand.
class zelEngineClock {
public:
    virtual ~zelEngineClock() = default;
    virtual zelInt64 nowMs() const = 0;
};

// The engine clock of the runtime.
zelEngineClock& zelSystemEngineClock();
