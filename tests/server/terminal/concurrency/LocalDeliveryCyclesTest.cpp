// Delivery sessions that come and go on two threads, each playing a local file through the
// in-process server: the server starts with the first session and stops with the last while
// the other thread's sessions attach, play and detach.

#include "../TerminalDeliverySupport.h"
#include "client2/delivery/session/zelClientDeliverySession.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "config/params.h"
#include "server/terminal/zelTerminalDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using namespace terminalDeliveryTest;

namespace {

TEST(LocalDeliveryCycles, PlaysALocalFileFiftyTimesFromTwoThreads) {
    const std::string movie = std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4";
    zel::terminal::installDelivery(zel::config::params());
    std::atomic<int> played{0};
    auto cycles = [&](int count) {
        for (int i = 0; i < count; ++i) {
            waitingObserver observer;
            const auto delivery = getDeliveryLayerFactory()->createDeliverySession(&observer);
            if (delivery && playLocally(*delivery, observer, movie, 3))
                ++played;
        }
    };
    std::thread other(cycles, 25);
    cycles(25);
    other.join();
    EXPECT_EQ(played.load(), 50);
    EXPECT_EQ(zelClientDeliverySession::getSessionCount(), 0);
    zel::terminal::uninstallDelivery();
}

} // namespace
