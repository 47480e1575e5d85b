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
#include <condition_variable>
#include <mutex>
#include <string>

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

// A SceneReplace as the scene decoder makes one: its scene is there before the frame runs.
class ReplaceWithDecoded : public zelCommand {
public:
    explicit ReplaceWithDecoded(zelScene& scene) { setScene(&scene); }
    int execute(zelScene*) override { return 0; }
    bool isSceneReplace() const override { return true; }
};

// The process's script engine, whose preparations tell when they begin and then wait for the
// test's word before they go on.
class GatedEngine : public zelScriptEngine {
public:
    std::unique_ptr<zelScriptObject> createScriptObject(zelScript& node,
                                                        const char* source) override {
        return m_engine.createScriptObject(node, source);
    }
    std::unique_ptr<zelScriptPreparation> prepareScript(const char* source) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_begun = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return m_engine.prepareScript(source);
    }
    std::unique_ptr<zelScriptObject>
    startScript(zelScript& node, const char* source,
                std::unique_ptr<zelScriptPreparation> prepared) override {
        return m_engine.startScript(node, source, std::move(prepared));
    }
    bool waitBegun() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_begun; });
    }
    void open() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    zelSMScriptEngine m_engine;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_begun = false;
    bool m_open = false;
};

// A source that takes the engine a while to compile: functions never called, then `script`.
std::string longSource(const std::string& script) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        const std::string n = std::to_string(i);
        text += "function unused" + n + "(a) { var s = 0; for (var j = 0; j < a; ++j) { s += j * " +
                n + "; } return s; }\n";
    }
    return text + script;
}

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

// The frame that brings a Script with a long source prepares it (the script engine set up, the
// source compiled) without the scene lock: a presenter that holds the lock to draw the scene
// shown meanwhile holds up nothing of it, and the lock is taken for the frame and the script's
// start proper alone. The script's initialize() still runs within the frame's task, before
// anything else sees the new scene.
TEST(ScriptedFrameTime, AFramesScriptIsPreparedWhileThePresenterHoldsTheSceneLock) {
    const zelScriptEngineHold hold;
    zelScriptEngine* const before = getScriptEngine();
    GatedEngine gated;
    setScriptEngine(&gated);
    auto delivery = FakeDelivery::install();
    Answer attach;
    attach.iod = iodBytes(5);
    delivery->setAnswer(RequestKind::serviceAttach, attach);
    clockInit();
    ASSERT_EQ(startTaskThreads(playerTaskThreadConfig()), zel::taskResult::ok);
    {
        scripttest::ScriptScene built;
        scripttest::ScriptBuilder script;
        auto& out = script.eventOut<zelSFInt32>("out");
        zelScript* node = built.add(1, script.source(longSource(
            "function initialize() { out = 1; }").c_str()));

        zelRef<zelClientSession> session(new zelClientSession(nullptr));
        session->setDeliverySession(
            getDeliveryLayerFactory()->createDeliverySession(session.get()));
        ASSERT_EQ(session->serviceAttach("/movies/a.mp4", 0, 0), 0);
        ASSERT_TRUE(waitUntil([&] { return session->getCompletedTaskCount() == 1; }));

        const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
        frame->append(std::make_unique<ReplaceWithDecoded>(built.scene()));
        ASSERT_EQ(session->postBIFSCommand(frame.get()), 0);
        ASSERT_TRUE(gated.waitBegun());
        // The presenter takes the lock for a frame of the scene shown until now, and the
        // script's preparation is made all the same.
        ASSERT_EQ(lockSceneGraph(30000), 0);
        gated.open();
        const bool prepared = waitUntil([&] { return node->isPrepared(); });
        const bool startedMeanwhile = node->isStarted();
        const bool replacedMeanwhile = session->getSceneRef().get() == &built.scene();
        unlockSceneGraph();
        EXPECT_TRUE(prepared);
        EXPECT_FALSE(startedMeanwhile);
        EXPECT_FALSE(replacedMeanwhile);
        ASSERT_TRUE(waitUntil([&] { return session->getCompletedTaskCount() == 2; }));

        lockSceneGraph(zel::wait::infinite);
        EXPECT_EQ(session->getSceneRef().get(), &built.scene());
        EXPECT_TRUE(node->isStarted());
        EXPECT_FALSE(node->isPrepared());
        EXPECT_EQ(out.getValue(), 1);
        unlockSceneGraph();
        session->shutdown();
    }
    stopTaskThreads();
    FakeDelivery::uninstall();
    setScriptEngine(before);
}
