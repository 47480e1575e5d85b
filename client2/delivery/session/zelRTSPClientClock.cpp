/*
 * Runs the RTSP client's time-outs on the engine clock; the clock object keeps no state, so each
 * engine() call simply makes a new one.
 */
#include "client2/delivery/session/zelRTSPClientClock.h"

#include "runtime/zelClock.h"

namespace {

class engineClock : public zelRTSPClientClock {
public:
    zelTimeValue now() override {
        zelTimeValue at;
        clockNowTimeval(at.seconds, at.microseconds);
        return at;
    }
    int waitMs(const zelTimeValue& deadline) override { return clockMillisecondsUntil(deadline); }
    // The real wait has already moved the time on.
    void waited(const zelTimeValue& /*deadline*/) override {}
};

} // namespace

std::shared_ptr<zelRTSPClientClock> zelRTSPClientClock::engine() {
    return std::make_shared<engineClock>();
}
