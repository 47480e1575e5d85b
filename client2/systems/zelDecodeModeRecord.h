#pragma once

#include "runtime/zelTypes.h"

// How much of each picture the visual decoder decodes: mode 3 decodes everything, lower modes
// let the decoder skip more (the decoder defines what). Decoding falls a mode after runs of
// decode tasks that start a threshold or more after their due time, and climbs back after runs
// of timely ones; the counters set how long each run must be.
struct zelDecodeModeRecord {
    zelInt32 mode = 3;
    zelInt64 threshold = 66;
    zelInt32 c0 = 2;
    zelInt32 c1 = 1;
    zelInt32 c2 = 4;
    zelInt32 d1 = 3;
    zelInt32 d2 = 4;
    zelInt32 d3 = 3;

    // One decode whose task started lateness ms after its due time and whose decoder reported
    // the result flags (bit 2: a predicted picture, bit 3: a bidirectional one).
    void update(zelInt64 lateness, zelUInt32 resultFlags);
};
