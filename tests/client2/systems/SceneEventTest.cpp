/*
 * Runs command frames through a BIFS scene event against a session double and checks which scene
 * the session and the event hold afterwards. Small commands replace the scene, decline to, or note
 * the scene they were given. The last test sends events through the event manager, first enabled
 * and then disabled, and tells from flags and a run count whether they ran or were only deleted.
 */
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelSceneEvent.h"
#include "client2/systems/zelSceneEventManager.h"
#include "runtime/zelRef.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Replaces the scene with a new, empty one, as a SceneReplace does.
class ReplaceScene : public zelCommand {
public:
    int execute(zelScene*) override {
        // The command counts the scene it decoded.
        setScene(zelMakeRef<zelScene>().get());
        ++runs;
        return 0;
    }
    bool isSceneReplace() const override { return true; }
    // Shared by all instances, because a test gives its command away to a frame. Tests compare it
    // with a value read beforehand, so runs in other tests do not matter.
    static int runs;
};
int ReplaceScene::runs = 0;

// A SceneReplace that decoded no scene (a broken one) or handed back the scene it ran on.
class ReplaceWithoutNewScene : public zelCommand {
public:
    explicit ReplaceWithoutNewScene(bool handBack) : m_handBack(handBack) {}
    int execute(zelScene* scene) override {
        setScene(m_handBack ? scene : nullptr);
        return 0;
    }
    bool isSceneReplace() const override { return true; }

private:
    bool m_handBack;
};

// Notes the scene its frame ran on; seen stays null until execute() is called.
class Counting : public zelCommand {
public:
    int execute(zelScene* scene) override {
        seen = scene;
        return 0;
    }
    zelScene* seen = nullptr;
};

// Holds the scene by reference and keeps a plain pointer to the same object for comparisons. The
// constructor fills both directly, so sets counts only calls of setScene().
class SessionDouble : public zelSceneEventSession {
public:
    SessionDouble() : held(zelMakeRef<zelScene>()), scene(held.get()) {}
    zelRef<zelScene> getSceneRef() const override { return held; }
    zelSceneSession* getSceneSession() override { return nullptr; }
    void setScene(zelScene* next) override {
        held = zelRef<zelScene>(next);
        scene = next;
        ++sets;
    }
    // Must stay declared before scene, whose initialiser reads it.
    zelRef<zelScene> held;
    zelScene* scene;
    int sets = 0;
};

// Reports through flags owned by the test, since the event itself is gone when they are read. The
// flags must outlive the event.
class ProbeEvent : public zelSceneEvent {
public:
    explicit ProbeEvent(bool* ran, bool* deleted) : m_ran(ran), m_deleted(deleted) {}
    ~ProbeEvent() override { *m_deleted = true; }
    int run() override {
        *m_ran = true;
        return 0;
    }

private:
    bool* m_ran;
    bool* m_deleted;
};

} // namespace

TEST(BIFSSceneEvent, LeavesTheSessionShowingTheSceneAFrameReplacedItWith) {
    SessionDouble session;
    zelScene* before = session.scene;
    auto frame = zelMakeRef<zelCommandFrame>();
    frame->append(std::make_unique<ReplaceScene>());
    auto event = std::make_unique<zelBIFSSceneEvent>(&session);
    event->setCommandFrame(frame.get());
    EXPECT_EQ(event->run(), 0);
    // The new scene is made while the session still holds the old one, so the two addresses cannot
    // coincide.
    EXPECT_NE(session.scene, before);
    EXPECT_EQ(event->getScene(), session.scene);
}

TEST(BIFSSceneEvent, KeepsTheSceneWhenAReplaceDecodedNoSceneOrHandedBackTheSameOne) {
    for (const bool handBack : {false, true}) {
        SCOPED_TRACE(handBack ? "hands back the scene" : "decoded no scene");
        SessionDouble session;
        zelScene* before = session.scene;
        auto frame = zelMakeRef<zelCommandFrame>();
        frame->append(std::make_unique<ReplaceWithoutNewScene>(handBack));
        zelBIFSSceneEvent event(&session);
        event.setCommandFrame(frame.get());
        EXPECT_EQ(event.run(), 0);
        EXPECT_EQ(session.scene, before);
        // The pointer check alone would also pass if the session were handed its own scene again;
        // the count rules that out.
        EXPECT_EQ(session.sets, 0);
        EXPECT_EQ(event.getScene(), before);
    }
}

TEST(BIFSSceneEvent, RunsItsFrameOnTheSessionsCurrentScene) {
    SessionDouble session;
    auto frame = zelMakeRef<zelCommandFrame>();
    auto counting = std::make_unique<Counting>();
    // Taken before the move, and good only while the frame keeps the command.
    Counting* probe = counting.get();
    frame->append(std::move(counting));
    zelBIFSSceneEvent event(&session);
    event.setCommandFrame(frame.get());
    event.run();
    EXPECT_EQ(probe->seen, session.scene);
    EXPECT_EQ(event.getScene(), session.scene);
}

TEST(SceneEventManager, RunsEventsWhileEnabledAndDeletesThemUnrunOnceDisabled) {
    zelSceneEventManager manager;
    EXPECT_TRUE(manager.isIdle());
    bool ran = false, deleted = false;
    manager.dispatch(std::make_unique<ProbeEvent>(&ran, &deleted));
    // Read with no wait, so dispatch() has to run and delete the event before it returns.
    EXPECT_TRUE(ran);
    EXPECT_TRUE(deleted);

    manager.cancelAllAndDisable();
    EXPECT_FALSE(manager.isEnabled());
    SessionDouble session;
    zelScene* before = session.scene;
    const int replacements = ReplaceScene::runs;
    auto frame = zelMakeRef<zelCommandFrame>();
    frame->append(std::make_unique<ReplaceScene>());
    auto event = std::make_unique<zelBIFSSceneEvent>(&session);
    event->setCommandFrame(frame.get());
    manager.dispatch(std::move(event));
    EXPECT_EQ(session.scene, before);
    EXPECT_EQ(ReplaceScene::runs, replacements);
    // The first probe left both flags true, which would hide what happens to this one.
    ran = deleted = false;
    manager.dispatch(std::make_unique<ProbeEvent>(&ran, &deleted));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
}
