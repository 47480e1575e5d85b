// A Script's start in two parts: what touches no scene (the engine set up, a global of the
// script's own, its source compiled) is prepared without the scene lock, and the rest (the
// node's fields, the top-level code, "initialize") runs under it at the start. A prepared
// start does what a whole one does.

#include "ScriptHarness.h"
#include "ScriptScene.h"

#include "client2/scene/zelScene.h"
#include "runtime/zelResults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace scripttest;

namespace {

// Generous: what it bounds is a wait for another thread, never a duration the test judges.
constexpr std::chrono::seconds patience(20);

// The scene lock held by a thread of its own from construction to destruction, as the
// presenter holds it while it draws a frame.
class SceneLockHolder {
public:
    SceneLockHolder() {
        m_thread = std::thread([this] {
            lockSceneGraph(zel::wait::infinite);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
            unlockSceneGraph();
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    ~SceneLockHolder() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    SceneLockHolder(const SceneLockHolder&) = delete;
    SceneLockHolder& operator=(const SceneLockHolder&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_release = false;
    std::thread m_thread;
};

// Prepares the node on a thread of its own while another holds the scene lock: whether the
// preparation was made before the lock was let go (it waits for nothing the lock guards).
bool preparedWhileTheSceneLockIsHeld(zelScript& node) {
    auto holder = std::make_unique<SceneLockHolder>();
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread preparing([&] {
        node.prepare();
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> lock(mutex);
        inTime = changed.wait_for(lock, patience, [&] { return done; });
    }
    // Let go of in any case, so that a preparation that waited for the lock ends too.
    holder.reset();
    preparing.join();
    return inTime && node.isPrepared();
}

// A long source: functions that are compiled and never called, before the script's own.
std::string longSource(const std::string& script) {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        const std::string n = std::to_string(i);
        text += "function unused" + n + "(a, b) { var s = 0; for (var j = 0; j < a; ++j) { s += j * " +
                n + " + b; } return s > " + n + " ? s : -s; }\n";
    }
    return text + script;
}

struct Case {
    const char* what;
    std::string source;
    zelInt32 afterStart; // `out` once the script started
    zelInt32 afterEvent; // and after set_in 5
};

const Case cases[] = {
    {"initialize and an eventIn",
     "function initialize() { out = 7; } function set_in(v, t) { out = out + v; }", 7, 12},
    {"top-level code the functions use",
     "var base = 40; function initialize() { out = base + 2; } "
     "function set_in(v, t) { out = base * v; }",
     42, 200},
    {"a field and scriptObject",
     "function initialize() { out = start + (scriptObject > 0 ? 1 : 0); } "
     "function set_in(v, t) { start = v; out = start; }",
     4, 5},
    {"a source that does not compile defines nothing",
     "function initialize( { out = 1; } function set_in(v, t) { out = v; }", 0, 0},
    {"a long source",
     longSource("function initialize() { out = 9; } function set_in(v, t) { out = v + 1; }"), 9,
     6},
};

struct Outcome {
    zelInt32 afterStart;
    zelInt32 afterEvent;
    bool started;
};

Outcome run(const Case& c, bool prepare) {
    HandBuiltScript script;
    auto& in = script.eventIn<zelSFInt32>("set_in");
    auto& out = script.eventOut<zelSFInt32>("out");
    auto value = std::make_unique<zelSFInt32>();
    value->storeValue(3);
    script.field("start", std::move(value));
    script.node().appendSource(c.source.c_str());
    if (prepare) {
        EXPECT_TRUE(preparedWhileTheSceneLockIsHeld(script.node()))
            << "the preparation waited for the scene lock";
    }
    Outcome outcome{};
    {
        const zelMutexGuard lock(getSceneGraphLock());
        script.node().start();
        outcome.started = script.node().isStarted();
        outcome.afterStart = out.getValue();
        // The start took what was prepared.
        EXPECT_FALSE(script.node().isPrepared());
        script.send(in, 5, 1.0);
        outcome.afterEvent = out.getValue();
    }
    return outcome;
}

} // namespace

TEST(ScriptPrepare, APreparedScriptStartsAsOneStartedWhole) {
    installScriptEngine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome whole = run(c, false);
        const Outcome prepared = run(c, true);
        EXPECT_TRUE(whole.started);
        EXPECT_TRUE(prepared.started);
        EXPECT_EQ(whole.afterStart, c.afterStart);
        EXPECT_EQ(whole.afterEvent, c.afterEvent);
        EXPECT_EQ(prepared.afterStart, whole.afterStart);
        EXPECT_EQ(prepared.afterEvent, whole.afterEvent);
    }
}

// A scene prepares the Script nodes waiting to start; the start then runs "initialize" once,
// and a Script deleted before its start takes its preparation with it.
TEST(ScriptPrepare, TheScenePreparesItsWaitingScriptsAndStartsThemOnce) {
    installScriptEngine();
    SendLog log;
    ScriptScene s;
    ScriptBuilder kept;
    kept.node->setName("KEPT");
    kept.eventOut<zelSFInt32>("out");
    s.add(1, kept.source("function initialize() { out = 1; }"));
    ScriptBuilder deleted;
    deleted.node->setName("DELETED");
    deleted.eventOut<zelSFInt32>("out");
    s.add(2, deleted.source("function initialize() { out = 2; }"));

    EXPECT_EQ(s.scene().prepareScripts(), 2);
    EXPECT_TRUE(kept.node->isPrepared());
    EXPECT_TRUE(deleted.node->isPrepared());
    // Prepared again: nothing more is made.
    EXPECT_EQ(s.scene().prepareScripts(), 2);
    s.deleteNode(2);
    log.mark("started");
    s.startScripts();
    EXPECT_EQ(log.lines, (std::vector<std::string>{"started", "out"}));
    EXPECT_TRUE(kept.node->isStarted());
    EXPECT_FALSE(kept.node->isPrepared());
    // Nothing waits any more.
    EXPECT_EQ(s.scene().prepareScripts(), 0);
}
