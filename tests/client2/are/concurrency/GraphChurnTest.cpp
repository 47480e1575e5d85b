#include "../support/AudioComposerDouble.h"
#include "../support/AudioTestSupport.h"

#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/are/zelAudioRenderingEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

namespace {

// The presentation's render thread creates, routes and destroys nodes while the driver's thread
// renders the graph without pause: every change holds the driver's lock, so no pass sees a node
// freed or a group pointing at a closed voice. The rounds of changes go on until a given number
// of them had a pass rendered in their midst: that many interleavings however busy the machine,
// not a count of rounds that a starved driver might render beside only a few times.
TEST(GraphChurn, CreatesRoutesAndDestroysStreamsWhileTheDriverRenders) {
    constexpr int interleavedRounds = 2000;
    constexpr int mostRounds = 50 * interleavedRounds;
    clockInit();
    zelAudioRenderingEngine engine;
    ASSERT_EQ(engine.open({}, 0, nullptr, nullptr, &makeFakeDriver), 0);
    auto* driver = static_cast<FakeDriver*>(engine.getRoot()->getDriver());
    zelARESink* root = engine.getRoot();
    driver->source = root;
    driver->startThread();
    int interleaved = 0;
    int round = 0;
    for (; round < mostRounds && interleaved < interleavedRounds; ++round) {
        // Read without ordering: an acquiring read would order the driver's passes before the
        // changes that follow it, and hide from the race detector a change made without the lock.
        const int passesBefore = driver->passes.load(std::memory_order_relaxed);
        zelUInt32 voice = 0;
        const zelUInt32 flags =
            (round % 7 == 0) ? zel::are::positionedVoiceFlags : zel::are::ordinaryVoiceFlags;
        zelARESound* sound = engine.createSound();
        root->addInput(sound);
        ASSERT_EQ(root->openVoices(&voice, &flags, 1), 0);
        root->routeVoices(&voice, nullptr, 1);
        sound->routeVoices(&voice, &voice, 1);
        zelARESource* source = engine.createSource(nullptr, round);
        ASSERT_NE(source, nullptr);
        source->routeVoices(nullptr, &voice, 1);
        source->setFlags(zelAREStream::ownsVoices);
        source->setStopOffset(std::numeric_limits<zelInt64>::max());
        sound->addInput(source);
        engine.destroyStream(source);
        engine.destroyStream(sound);
        if (driver->passes.load(std::memory_order_relaxed) != passesBefore)
            ++interleaved;
    }
    driver->stopThread();
    EXPECT_EQ(interleaved, interleavedRounds) << "after " << round << " rounds";
    EXPECT_GT(driver->passes.load(), 0);
    EXPECT_TRUE(root->getChildren().empty());
    EXPECT_TRUE(root->getVoiceTable().empty());
    EXPECT_EQ(root->getVoiceCount(), 0u);
}

} // namespace

namespace {

// The render thread makes the first node, which has the driver's thread open the device, while
// the host pauses, resumes and resynchronises the engine: nobody waits for the device, and the
// driver is whole for every call.
TEST(DeviceWithFirstSound, TheFirstNodeOpensTheDeviceWhileTheHostPausesAndResumes) {
    clockInit();
    setenv("SDL_AUDIODRIVER", "dummy", 1); // the silent device, on any machine
    for (int round = 0; round < 5; ++round) {
        zelAudioRenderingEngine engine;
        ASSERT_EQ(engine.open(2, 48000, 16, nullptr, nullptr), 0);
        std::atomic<bool> made{false};
        std::thread host([&] {
            for (int i = 0; i < 200 && !made.load(); ++i) {
                engine.pause();
                engine.resynchronize(0);
                engine.timeToStreamOffset(i);
                engine.resume();
            }
            engine.pause();
        });
        zelARESound* sound = engine.createSound();
        engine.getRoot()->addInput(sound);
        made.store(true);
        host.join();
        ASSERT_NE(sound, nullptr);
        engine.resume();
        engine.stopDriver();
        engine.destroyStream(sound);
    }
}

} // namespace
