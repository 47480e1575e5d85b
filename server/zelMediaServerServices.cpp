/*
 * Gives the current time from the clock member when one is set, else from the engine clock.
 */
#include "server/zelMediaServerServices.h"

#include "runtime/zelClock.h"

zelTimeValue zelMediaServerServices::now() const {
    if (clock)
        return clock();
    zelTimeValue t;
    clockNowTimeval(t.seconds, t.microseconds);
    return t;
}
