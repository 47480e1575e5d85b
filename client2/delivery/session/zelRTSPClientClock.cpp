#include "client2/delivery/session/zelRTSPClientClock.h"

#include "runtime/zelClock.h"

#include <limits>

namespace {

class engineClock : public zelRTSPClientClock {
public:
    zelTimeValue now() override {
        zelTimeValue at;
        clockNowTimeval(at.seconds, at.microseconds);
        return at;
    }
    int waitMs(const zelTimeValue& deadline) override {
        const zelTimeValue at = now();
        if (!(at < deadline))
            return 0;
        zelTimeValue left{deadline.seconds - at.seconds, deadline.microseconds - at.microseconds};
        left.normalize();
        const zelInt64 ms = static_cast<zelInt64>(left.seconds) * 1000 + left.microseconds / 1000;
        return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                    : static_cast<int>(ms);
    }
    void waited(const zelTimeValue& /*deadline*/) override {}
};

} // namespace

std::shared_ptr<zelRTSPClientClock> zelRTSPClientClock::engine() {
    return std::make_shared<engineClock>();
}
