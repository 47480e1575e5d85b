/*
 * Moves the decode mode one step at a time between 0 and 3, reloading the counters of the mode it
 * enters.
 */
#include "client2/systems/zelDecodeModeRecord.h"

#include <algorithm>

void zelDecodeModeRecord::update(zelInt64 lateness, zelUInt32 resultFlags) {
    const bool late = lateness >= threshold;
    switch (mode) {
    case 0:
        if (late) {
            c0 = std::min(c0 + 1, 2);
        } else if (--c0 <= 0) {
            mode = 1;
            c1 = 1;
            d1 = 3;
        }
        break;
    case 1:
        if ((resultFlags & 4) == 0)
            break;
        if (late) {
            if (--d1 <= 0) {
                mode = 0;
                c0 = 2;
            }
        } else if (--c1 <= 0) {
            mode = 2;
            c2 = 4;
            d2 = 4;
        }
        break;
    case 2:
        // Other pictures count neither way. Neither tally resets the other: four late ones drop
        // the mode even with three timely ones between.
        if ((resultFlags & 12) == 0)
            break;
        if (late) {
            if (--d2 <= 0) {
                mode = 1;
                c1 = 1;
                d1 = 3;
            }
        } else if (--c2 <= 0) {
            mode = 3;
            d3 = 3;
        }
        break;
    default:
        // A timely decode wins back one late one: late, late, timely takes d3 from 3 to 2.
        if (!late) {
            d3 = std::min(d3 + 1, 3);
        } else if (--d3 <= 0) {
            mode = 2;
            c2 = 4;
            d2 = 4;
        }
        break;
    }
}
