/*
 * Checks that a reset which keeps failing to get its device back returns once another thread calls
 * stop, and then reports greErrorInit.
 */
#include "../RecordingDevice.h"

#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(EngineLifecycle, ResetGivesUpWhenTheEngineStops) {
    auto owned = std::make_unique<RecordingDevice>();
    RecordingDevice* device = owned.get();
    zelD3DRenderingEngine engine(std::move(owned));
    zelOffscreenWidget widget(50, 40);
    ASSERT_TRUE(engine.init(&widget, 50, 40, false));
    device->createDirectDrawResults.assign(100000, deviceFailed); // never comes back
    engine.setRetryInterval(1000);
    std::atomic<bool> done{false};
    // Runs on its own thread because reset blocks while the device keeps failing.
    std::thread resetting([&] {
        engine.reset(50, 40);
        done = true;
    });
    sleepMs(50);
    EXPECT_FALSE(done.load());
    engine.stop();
    // Returns only if stop really ends the reset.
    resetting.join();
    EXPECT_TRUE(engine.isStopping());
    EXPECT_EQ(engine.getLastError(), greErrorInit);
}
