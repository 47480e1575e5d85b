#pragma once

#include "runtime/zelTypes.h"

// The high-resolution counter under the engine clock: it only moves forward,
// at counterFrequency() ticks per second.
zelInt64 readCounter();
zelInt64 counterFrequency();
