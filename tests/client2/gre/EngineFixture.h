/*
 * Gives each engine test its own zelD3DRenderingEngine over a RecordingDevice, keeping the device
 * reachable so that a test can queue results and read what was recorded.
 */
#pragma once

#include "RecordingDevice.h"

#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <gtest/gtest.h>

// An engine on the recording device, initialised on an off-screen widget.
class EngineOnRecordingDevice : public ::testing::Test {
protected:
    EngineOnRecordingDevice() {
        auto owned = std::make_unique<RecordingDevice>();
        // Taken before ownership moves to the engine; valid only while the engine lives.
        device = owned.get();
        engine = std::make_unique<zelD3DRenderingEngine>(std::move(owned));
        engine->setLog(&log);
        engine->setRetryInterval(1);
    }
    void SetUp() override {
        ASSERT_TRUE(engine->init(&widget, 100, 100, false));
        ASSERT_EQ(engine->getLastError(), 0);
    }

    zelOffscreenWidget widget{100, 100};
    // Declared before the engine, so it outlives its user.
    RecordingLog log;
    RecordingDevice* device = nullptr;
    std::unique_ptr<zelD3DRenderingEngine> engine;
};
