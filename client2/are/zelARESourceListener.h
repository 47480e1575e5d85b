#pragma once

#include "runtime/zelTypes.h"

class zelAREStream;

// What a source tells its listeners about where it is on the output timeline: the stream offset it
// expected to write next and the one it was asked for (or found its units at).
struct zelARESourceTiming {
    zelAREStream* source = nullptr;
    zelInt64 expected = 0;
    zelInt64 actual = 0;
};

// Receives the timing reports of sources; the output driver is one.
class zelARESourceListener {
public:
    virtual ~zelARESourceListener() = default;
    virtual void onSourceTiming(const zelARESourceTiming& /*timing*/) {}
};
