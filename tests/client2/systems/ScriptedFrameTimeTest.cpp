#include "AppSessionFixture.h"
#include "FakeDelivery.h"
#include "RecordingHost.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/script/zelScriptRuntime.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "runtime/zelClock.h"
#include "runtime/zelRef.h"
#include "runtime/zelResults.h"
#include "runtime/zelTaskThreadPool.h"
#include "tests/client2/script/ScriptScene.h"

#include <atomic>
#include <chrono>
#include <cmath>

using namespace systemstest;

namespace {

// A SceneReplace whose scene is built in code; it notes the engine time it ran at.
class ReplaceWith : public zelCommand {
public:
    explicit ReplaceWith(zelScene& scene) : m_scene(&scene) {}
    int execute(zelScene*) override {
        zelInt64 now = 0;
        clockNowMs(now);
        ranAt.store(now);
        setScene(m_scene.get());
        return 0;
    }
    bool isSceneReplace() const override { return true; }
    std::atomic<zelInt64> ranAt{-1};

private:
    zelRef<zelScene> m_scene;
};

} // namespace

// A scene whose Script's initialize() never returns holds the frame that brought it until the
// watchdog stops the script. Its looping TimeSensor still starts at the frame's time, not at the
// first tick after: at that tick it is active with the cycle begun when the frame ran.
TEST(ScriptedFrameTime, AScriptThatNeverReturnsHoldsNoTimeSensorBack) {
    const std::chrono::milliseconds limit(300);
    const std::chrono::milliseconds before = zelScriptRuntime::getCallLimit();
    zelScriptRuntime::setCallLimit(limit);
    const zelScriptEngineHold engine;
    auto delivery = FakeDelivery::install();
    Answer attach;
    attach.iod = iodBytes(5);
    delivery->setAnswer(RequestKind::serviceAttach, attach);
    clockInit();
    ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
    {
        scripttest::ScriptScene built;
        auto* sensor = built.add(1, new zelTimeSensor());
        sensor->cycleInterval.storeValue(100.0);
        sensor->loop.storeValue(true);
        built.add(2,
                  scripttest::ScriptBuilder().source("function initialize() { while (true) {} }"));

        zelRef<zelClientSession> session(new zelClientSession(nullptr));
        session->setDeliverySession(
            getDeliveryLayerFactory()->createDeliverySession(session.get()));
        ASSERT_EQ(session->serviceAttach("/movies/a.mp4", 0, 0), 0);
        ASSERT_TRUE(waitUntil([&] { return session->getCompletedTaskCount() == 1; }));

        const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
        auto replace = std::make_unique<ReplaceWith>(built.scene());
        ReplaceWith* probe = replace.get();
        frame->append(std::move(replace));
        zelInt64 posted = 0;
        clockNowMs(posted);
        ASSERT_EQ(session->postBIFSCommand(frame.get()), 0);
        ASSERT_TRUE(waitUntil([&] { return session->getCompletedTaskCount() == 2; }));
        zelInt64 done = 0;
        clockNowMs(done);
        // The first tick a presenter would give the scene once the frame let it go.
        session->updateTime(done);

        lockSceneGraph(zel::wait::infinite);
        EXPECT_EQ(session->getSceneRef().get(), &built.scene());
        const bool active = sensor->isActive.getValue();
        const zelInt64 cycleMs = std::llround(sensor->cycleTime.getValue() * 1000.0);
        unlockSceneGraph();
        // The script ran its whole limit within the frame's task.
        EXPECT_GE(done - probe->ranAt.load(), limit.count());
        EXPECT_TRUE(active);
        EXPECT_LE(cycleMs, probe->ranAt.load());
        EXPECT_GE(cycleMs, posted);
        session->shutdown();
    }
    stopTaskThreads();
    FakeDelivery::uninstall();
    zelScriptRuntime::setCallLimit(before);
}
