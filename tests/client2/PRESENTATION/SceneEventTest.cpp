/*
 * Runs scene events and the presentation context against small doubles. A command frame is given
 * to an event, which executes it on the session's scene, either directly or through the event
 * manager, and the tests check which scene the session and event end up with. Scenes are reference
 * counted by hand here, so the order of retain and release matters. The last test starts and stops
 * the presentation context with engine contexts that give fixed answers.
 */
#include "client2/PRESENTATION/context.h"
#include "client2/PRESENTATION/zelSceneEvent.h"
#include "client2/PRESENTATION/zelSceneEventManager.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Replaces the scene with a new, empty one, as a SceneReplace does.
class ReplaceScene : public zelCommand {
public:
    // The new scene starts with one reference, which belongs to this method. It is released only
    // after setScene, by which time the session has retained the scene; releasing first would
    // destroy it before the handover.
    int execute(zelScene*) override {
        zelScene* scene = new zelScene();
        setScene(scene);
        scene->release();
        ++runs;
        return 0;
    }
    bool isSceneReplace() const override { return true; }
    static int runs;
};
// Shared by all tests in the process, so a test must compare against a value saved beforehand and
// not against zero.
int ReplaceScene::runs = 0;

class Counting : public zelCommand {
public:
    int execute(zelScene* scene) override {
        seen = scene;
        return 0;
    }
    zelScene* seen = nullptr;
};

// Owns exactly one reference to its current scene, taken over from new in the constructor and
// given up in the destructor.
class SessionDouble : public zelSceneEventSession {
public:
    SessionDouble() : scene(new zelScene()) {}
    ~SessionDouble() { scene->release(); }
    zelScene* getScene() override { return scene; }
    zelSceneSession* getSceneSession() override { return nullptr; }
    void setScene(zelScene* next) override {
        // Retaining before releasing keeps the scene alive even if it is set again: its count goes
        // from 1 to 2 and back, never through 0.
        next->retain();
        scene->release();
        scene = next;
    }
    zelScene* scene;
};

// Reports through flags owned by the test, the second one from its destructor, so both flags must
// outlive the event.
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
    // Kept for comparison only, as the replacement may free this scene. The new scene is allocated
    // while the old one is still held, so the addresses cannot coincide.
    zelScene* before = session.scene;
    auto frame = zelRef<zelCommandFrame>::adopt(new zelCommandFrame());
    frame->append(std::make_unique<ReplaceScene>());
    auto event = std::make_unique<zelBIFSSceneEvent>(&session);
    event->setCommandFrame(frame.get());
    EXPECT_EQ(event->run(), 0);
    EXPECT_NE(session.scene, before);
    EXPECT_EQ(event->getScene(), session.scene);
}

TEST(BIFSSceneEvent, RunsItsFrameOnTheSessionsCurrentScene) {
    SessionDouble session;
    auto frame = zelRef<zelCommandFrame>::adopt(new zelCommandFrame());
    auto counting = std::make_unique<Counting>();
    // The frame takes ownership of the command; this pointer stays usable because the frame lives
    // until the end of the test.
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
    // With nothing else queued, the event is run and deleted before dispatch returns, so the flags
    // can be read at once.
    manager.dispatch(std::make_unique<ProbeEvent>(&ran, &deleted));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(deleted);

    manager.cancelAllAndDisable();
    EXPECT_FALSE(manager.isEnabled());
    SessionDouble session;
    zelScene* before = session.scene;
    const int replacements = ReplaceScene::runs;
    auto frame = zelRef<zelCommandFrame>::adopt(new zelCommandFrame());
    frame->append(std::make_unique<ReplaceScene>());
    auto event = std::make_unique<zelBIFSSceneEvent>(&session);
    event->setCommandFrame(frame.get());
    manager.dispatch(std::move(event));
    EXPECT_EQ(session.scene, before);
    EXPECT_EQ(ReplaceScene::runs, replacements);
    // The first dispatch left both flags true; without the reset the check on ran would fail and
    // the one on deleted would prove nothing.
    ran = deleted = false;
    manager.dispatch(std::make_unique<ProbeEvent>(&ran, &deleted));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(deleted);
}

namespace {

// Gives the same answer to start and stop, where 0 stands for failure, and counts the calls.
class ContextDouble : public zel::config::context {
public:
    explicit ContextDouble(int answer) : m_answer(answer) {}
    int starts = 0, stops = 0;

protected:
    int onStart(const zel::config::params&) override {
        ++starts;
        return m_answer;
    }
    int onStop() override {
        ++stops;
        return m_answer;
    }

private:
    int m_answer;
};

int startOf(zel::presentation::context& presentation) {
    return presentation.start(zel::config::params());
}

} // namespace

TEST(PresentationContext, IsCreatedOnceAndStartsTheGraphicsThenTheAudioContext) {
    EXPECT_EQ(zel::presentation::context::instance(), zel::presentation::context::instance());

    ContextDouble graphics(1), audio(1), failing(0);
    zel::presentation::context presentation;
    presentation.setEngineContexts(&graphics, &audio);
    EXPECT_NE(startOf(presentation), 0);
    EXPECT_NE(presentation.stop(), 0);
    // One start and one stop for each of the two contexts.
    EXPECT_EQ(graphics.starts + audio.starts + graphics.stops + audio.stops, 4);

    // No graphics context: not started, but the audio context still is.
    presentation.setEngineContexts(nullptr, &audio);
    EXPECT_EQ(startOf(presentation), 0);
    // The second start counts the successful one above plus this one, made although the overall
    // result is 0.
    EXPECT_EQ(audio.starts, 2);
    // A graphics context that fails is treated like a missing one: the result is 0, yet the audio
    // context is started a third time.
    presentation.setEngineContexts(&failing, &audio);
    EXPECT_EQ(startOf(presentation), 0);
    EXPECT_EQ(audio.starts, 3);
    // No audio engine at all is allowed.
    presentation.setEngineContexts(&graphics, nullptr);
    EXPECT_NE(startOf(presentation), 0);
}
