#include "AppSessionFixture.h"

#include <atomic>
#include <thread>

using namespace systemstest;

// Opens and closes presentations while the delivery confirms on its own thread and a stand-in for
// the render thread reads the root Inline under the scene lock, as every frame does.
TEST_F(AppSessionTest, OpenAndCloseCyclesRaceWithNeitherTheRenderThreadNorTheDelivery) {
    Answer attach;
    attach.mode = Answer::Mode::afterDelay;
    attach.delayMs = 1;
    attach.iod = iodBytes(5);
    delivery->setAnswer(RequestKind::serviceAttach, attach);

    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread renderer([&] {
        while (!stop.load()) {
            lockSceneGraph(-1);
            zelRef<zelScene> scene = session->getScene();
            if (scene)
                (void)getRootInlineObjectId(session->getRootInline());
            unlockSceneGraph();
            ++frames;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(session->open(cycle % 2 ? "file:///movies/a.mp4" : "rtsp://127.0.0.1/b.mp4"), 0);
        ASSERT_TRUE(waitUntil([this] { return attached(); }));
        session->close(cycle % 5 != 0);
        ASSERT_TRUE(waitUntil([this] { return session->isFinished() && !attached(); }));
    }
    stop.store(true);
    renderer.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(delivery->sessionsAlive(), 0);
    EXPECT_EQ(bench.presenter->unlockedResets(), 0);
}

// Each new session's presentation attaches on the delivery's thread while its graphics device
// still starts, and waits for the presenter there; a second thread lets the start finish at once
// or only once the attach is under way.
TEST_F(AppSessionTest, AnAttachAheadOfTheGraphicsStartRacesWithNeitherTheStartNorThePresenter) {
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        endSession();
        makeSession();
        const int madeBefore = delivery->sessionsMade();
        StubGraphicsEngine::holdInit.store(cycle % 2 == 0);
        std::thread releaser([&] {
            waitUntil([&] { return delivery->sessionsMade() > madeBefore; },
                      std::chrono::milliseconds(10000));
            StubGraphicsEngine::holdInit.store(false);
        });
        EXPECT_EQ(session->open("file:///movies/a.mp4"), 0);
        releaser.join();
        // The root Inline is pointed at the presentation once it is attached.
        ASSERT_TRUE(waitUntil([this] { return attached() && rootObjectId() == 5; },
                              std::chrono::milliseconds(10000)));
        EXPECT_EQ(session->getChildSession()->getSessionPresenter(),
                  session->getSessionPresenter());
    }
}
