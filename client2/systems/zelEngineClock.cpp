/*
 * Serves engine time from the runtime clock through one shared, stateless object.
 */
#include "client2/systems/zelEngineClock.h"

#include "runtime/zelClock.h"

namespace {

class SystemEngineClock final : public zelEngineClock {
public:
    zelInt64 nowMs() const override {
        // Zero is the result if clockNowMs() stores nothing.
        zelInt64 now = 0;
        clockNowMs(now);
        return now;
    }
};

} // namespace

zelEngineClock& zelSystemEngineClock() {
    static SystemEngineClock clock;
    return clock;
}
