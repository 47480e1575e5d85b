/*
 * Checks how the first open brings up the graphics engine, the audio output, the presenter and the
 * workers, and what the user sees when one of them fails. Failures are injected through the bench
 * and through static flags of the stub graphics engine, which have to be set before the session
 * that should meet them is opened. The attach runs beside the graphics start, so tests that look
 * at it wait for its outcome instead of reading it straight after the open. The last tests cover
 * data URLs, which are accepted only when the program guide has announced them.
 */
#include "AppSessionFixture.h"

#include "client2/scene/zelScript.h"

#include <thread>

using namespace systemstest;

namespace {

// The style of both boxes that a failed engine start shows; the alert for workers that start too
// late has the same one.
constexpr zelInt32 errorStyle = 2056;
const char* const caption = "Kemro Lumora Player";

// One way for the engine start to fail, as switches for the stubs, and what each of the two opens
// must then show and return.
struct StartFailure {
    const char* name;
    bool createEngine;
    bool failInit;
    bool audioMissing;
    int audioOpenResult;
    const char* firstBox;
    int result;
    int attaches; // the attaches begun beside the graphics start over both opens
};

// Only the second case begins attaches: its engine exists and fails in its init, while the attach
// is already under way, once for each of the two opens. In the other cases the start fails before
// any attach begins. Graphics failures return 10012, audio failures 1.
const StartFailure startFailures[] = {
    {"no graphics engine", false, false, false, 0, "Error initializing gfx engine.", 10012, 0},
    {"graphics init fails", true, true, false, 0, "Error initializing gfx engine.", 10012, 2},
    {"no audio engine", true, false, true, 0, "Error initializing audio engine.", 1, 0},
    {"audio output does not open", true, false, false, 5, "Error initializing audio engine.", 1, 0},
};

} // namespace

TEST_F(AppSessionTest, FailedEngineStartsFailEveryOpenWithTheirCode) {
    for (const StartFailure& c : startFailures) {
        SCOPED_TRACE(c.name);
        // The old session has to end before the stubs are switched, and makeSession() comes after
        // them, so that the new session meets the failure at its first open.
        endSession();
        startStubGraphics(c.createEngine);
        StubGraphicsEngine::failInit.store(c.failInit);
        bench.audioMissing = c.audioMissing;
        bench.audio.openResult = c.audioOpenResult;
        makeSession();
        // The count of sessions made runs on over the cases, so only the difference belongs to
        // this one: after the case with two attaches the next starts from a number two higher.
        const int madeBefore = delivery->sessionsMade();

        // The second open must fail just as the first did: a failed start may not be taken for a
        // finished one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const size_t before = bench.ui.boxes().size();
            EXPECT_EQ(session->open("file:///movies/a.mp4"), c.result);
            const auto boxes = bench.ui.boxes();
            // Each open adds two boxes, the cause first and the general notice after it. In the
            // second attempt before already includes the first attempt's two.
            ASSERT_EQ(boxes.size(), before + 2);
            const auto& specific = boxes[before];
            const auto& followUp = boxes[before + 1];
            EXPECT_EQ(specific.text, c.firstBox);
            EXPECT_EQ(specific.caption, caption);
            EXPECT_EQ(specific.style, errorStyle);
            EXPECT_EQ(followUp.text, "Could not initialize player.");
            EXPECT_EQ(followUp.caption, caption);
            EXPECT_EQ(followUp.style, errorStyle);
        }
        EXPECT_FALSE(session->isEngineStarted());
        // The presentation attaches while the graphics device comes up: when that fails, the
        // attach is taken down again before its scene is decoded, and none stays.
        EXPECT_TRUE(waitUntil(
            [&] {
                return delivery->sessionsMade() == madeBefore + c.attaches &&
                       session->getChildren().empty() && session->isFinished();
            },
            std::chrono::milliseconds(10000)));
        EXPECT_FALSE(attached());
        EXPECT_TRUE(listener.calls().empty());
        EXPECT_FALSE(session->getScene());
    }
    // failInit is static and outlives this test, so it is put back for the tests that follow.
    StubGraphicsEngine::failInit.store(false);
    bench.audioMissing = false;
    bench.audio.openResult = 0;
}

// The presenter's own code comes back from the open unchanged, and only the general notice
// appears, without a box for the cause before it.
TEST_F(AppSessionTest, APresenterThatCannotInitialiseFailsTheOpen) {
    bench.presenterInitResult = 10006;
    EXPECT_EQ(session->open("file:///movies/a.mp4"), 10006);
    const auto boxes = bench.ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Could not initialize player.");
    EXPECT_EQ(session->getPresenterObject(), nullptr);
    EXPECT_FALSE(session->isEngineStarted());
}

TEST_F(AppSessionTest, AStartedSessionHasItsPresenterRootSceneAndOpenAudio) {
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    EXPECT_TRUE(session->isEngineStarted());
    ASSERT_NE(bench.presenter, nullptr);
    EXPECT_EQ(bench.presenter->count("init"), 1);
    EXPECT_EQ(bench.presenter->count("start"), 1);
    EXPECT_EQ(bench.presenter->getRootInline(), session->getRootInline());
    // The recorded text holds the arguments as well, so an open with other values would count as 0
    // here.
    EXPECT_EQ(bench.audio.count("open 2 48000 16"), 1);
    EXPECT_TRUE(session->getScene());
    EXPECT_EQ(bench.widget.shown.load(), 1);
    EXPECT_EQ(bench.terminal.starts, 1);
    EXPECT_EQ(bench.guide->opened, 1);
}

TEST_F(AppSessionTest,
       APresentationAttachesWhileTheGraphicsDeviceStartsAndDecodesWithItsPresenter) {
    // Set before the opener thread starts, so that its open is sure to meet the hold.
    StubGraphicsEngine::holdInit.store(true);
    int opened = -1;
    // The open does not return while the graphics init is held, so it runs on a thread of its own
    // and this one stays free to look and to release it. Until the join the checks are EXPECTs: an
    // ASSERT that returned early would destroy a joinable thread, which ends the program.
    std::thread opener([&] { opened = session->open("file:///movies/a.mp4"); });
    // The delivery session is made while the graphics device is still starting; the attach
    // waits for the presenter before it tells anyone or decodes anything.
    EXPECT_TRUE(
        waitUntil([&] { return delivery->sessionsMade() == 1; }, std::chrono::milliseconds(10000)));
    EXPECT_FALSE(attached());
    EXPECT_TRUE(listener.calls().empty());
    EXPECT_EQ(session->getSessionPresenter(), nullptr);
    // Has to come before the join, which would otherwise wait for an open that cannot return. The
    // join also makes the plain int opened readable here.
    StubGraphicsEngine::holdInit.store(false);
    opener.join();
    EXPECT_EQ(opened, 0);
    ASSERT_TRUE(waitUntil([&] { return attached() && rootObjectId() == 5; },
                          std::chrono::milliseconds(10000)));
    ASSERT_NE(session->getSessionPresenter(), nullptr);
    EXPECT_EQ(session->getChildSession()->getSessionPresenter(), session->getSessionPresenter());
    ASSERT_EQ(listener.calls().size(), 1u);
    EXPECT_EQ(bench.presenter->count("start"), 1);
}

TEST_F(AppSessionTest, AStartedSessionRunsTheScriptsOfItsScenesUntilItEnds) {
    // Nothing in this program installs an engine for good: the sessions of the tests before
    // this one let theirs go when they ended, so before the start a Script node stays
    // unstarted, while the session runs the node's script runs, and after its end a node stays
    // unstarted again.
    const auto started = [] {
        // A new node for each call, so that one started earlier cannot make a later answer true.
        zelRef<zelScript> script(new zelScript());
        script->appendSource("function initialize() {}");
        script->start();
        return script->isStarted();
    };
    EXPECT_FALSE(started());
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    EXPECT_TRUE(started());
    endSession();
    EXPECT_FALSE(started());
}

// Without the fixture, the test installs the stub graphics and the fake delivery itself and takes
// them down at the end. The workers are reported as not started at each of the three polls; the
// open must still return 0, with one alert, and go on to start the presenter.
TEST(AppSessionWorkers, AWorkerStartTimeOutAlertsOnceAndStillStartsTheRenderThread) {
    startStubGraphics(true);
    auto delivery = FakeDelivery::install();
    SessionBench bench;
    zelAppSessionServices services = bench.services();
    services.allWorkersStarted = [] { return false; };
    services.workerStartPolls = 3;
    {
        // The session lives in an inner block so that it is gone before the delivery layer and the
        // graphics are taken down. The bench, whose user interface it points to, is declared
        // outside and outlives it.
        auto session = zelMakeRef<zelClientAppSession>(services);
        session->setUserInterface(&bench.ui);
        EXPECT_EQ(session->open("rtsp://127.0.0.1/a.mp4"), 0);
        const auto boxes = bench.ui.boxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "ALERT >>>Failed to start all threads in time window!");
        EXPECT_EQ(boxes[0].style, 2056);
        EXPECT_EQ(bench.presenter->count("start"), 1);
        EXPECT_TRUE(session->isEngineStarted());
        session->close(true);
        EXPECT_TRUE(waitUntil([&] { return session->isFinished(); }));
    }
    FakeDelivery::uninstall();
    stopGraphics();
}

// The open is refused before anything is made: no delivery session, no window shown, and a box
// without a caption in a style other than the one for errors.
TEST_F(AppSessionTest, AnUnannouncedDataUrlShowsTheProgramGuideNotice) {
    EXPECT_EQ(session->open("data:application/sdp;base64,djwwDQo="), 1);
    const auto boxes = bench.ui.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "SDP is not in the program guide, please refresh your program guide");
    EXPECT_FALSE(boxes[0].hasCaption);
    EXPECT_EQ(boxes[0].style, 8);
    EXPECT_EQ(delivery->sessionsMade(), 0);
    EXPECT_EQ(bench.widget.shown.load(), 0);
}

TEST_F(AppSessionTest, AnAnnouncedDataUrlGoesToTheChildWhole) {
    const char* url = "data:application/sdp;base64,djwwDQo=";
    // Announced before the open, which looks the URL up in the guide. The attach then gets it with
    // its scheme, unlike a file URL.
    bench.guide->announced.push_back(url);
    ASSERT_EQ(session->open(url), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    const auto attaches = delivery->requests(RequestKind::serviceAttach);
    ASSERT_EQ(attaches.size(), 1u);
    EXPECT_EQ(attaches[0].texts[0], url);
}
