#include "PresenterDoubles.h"
#include "RecordingEngine.h"
#include "SceneBuilders.h"

#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace {

class PresenterOnRecordingEngine : public ::testing::Test {
protected:
    void SetUp() override {
        engine.init(&widget, 320, 240, false);
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(&engine);
        presenter->setSession(&session);
        presenter->setUserInterface(&userInterface);
        presenter->setClock([this] { return clock.now(); });
        ASSERT_EQ(presenter->init(), 0);
        engine.clearCalls();
    }
    void TearDown() override { presenter.reset(); }

    // Runs the frame loop on this thread for the given number of frames, each taking
    // frameMs on the test clock and drawn though nothing changes; returns the waits the loop
    // asked for and records the frame starts.
    std::vector<zelInt32> runFrames(int frames, std::function<zelInt64(int)> frameMs) {
        presenter->setDrawUnchanged(true);
        std::vector<zelInt32> waits;
        int frame = 0;
        engine.onStartScene = [&] {
            starts.push_back(clock.now());
            clock.advance(frameMs(frame++));
            if (frame == frames) {
                presenter->stop();
            }
        };
        presenter->setFrameWait([&](zelInt32 ms) {
            waits.push_back(ms);
            clock.advance(ms);
        });
        zelPresenter::frameLoop(presenter.get());
        engine.onStartScene = nullptr;
        return waits;
    }

    FakeWidget widget{320, 240};
    RecordingEngine engine;
    PresenterSessionDouble session;
    RecordingUserInterface userInterface;
    TestClock clock;
    std::unique_ptr<zelPresenter> presenter;
    std::vector<zelInt64> starts;
};

// A root Inline showing object descriptor 7's scene, which declares width x height pixels.
struct SizedScene {
    SizedScene(zelInt32 width, zelInt32 height) : root(&rootSession) {
        child.scene()->setPixelGeometry(true, width, height);
        rootSession.childRoots = [this](zelInt32 id) {
            return id == 7 ? child.scene()->getRoot() : nullptr;
        };
        inlineNode = root.add(new zelInline());
        zelSFUrl url;
        url.setObjectIdNoRoute(7);
        named = inlineNode->url.insertValue(-1, &url);
    }
    PresentationSessionDouble rootSession;
    TestScene<zelGroup> child;
    TestScene<zelGroup> root;
    zelInline* inlineNode = nullptr;
    bool named = false;
};

} // namespace

TEST_F(PresenterOnRecordingEngine, StartsFramesSixtySixMillisecondsApartAtFifteenPerSecond) {
    const auto waits = runFrames(10, [](int) { return 10; });
    ASSERT_EQ(starts.size(), 10u);
    EXPECT_EQ(waits.front(), 66); // the first frame waits one period
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_EQ(starts[i] - starts[i - 1], 66) << "frame " << i;
    }
    EXPECT_FALSE(presenter->isRunning());
}

// A frame of the loop's own that would still be drawn when the active stream's next picture is
// due waits for the picture instead (its wakeUp ends the wait at its time); otherwise the period
// holds. Frames take 10 ms: the first starts 66 ms in and ends at 76, the next is due at 132.
TEST_F(PresenterOnRecordingEngine, LeavesTheNextPicturesTimeToThePictureRatherThanAFrameOfItsOwn) {
    struct Case {
        zelInt64 pictureDue;
        zelInt32 secondWait;
    };
    const Case cases[] = {
        {-1, 56},  // none told
        {76, 56},  // already past
        {131, 56}, // the picture comes before the frame's time
        {132, 68}, // at the frame's start: waits for the picture, then its drawing and 2 ms more
        {143, 79}, // 1 ms before the frame, drawn from 132, would end
        {144, 56}, // the frame ends before the picture comes
        {4000, 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictureDue);
        if (c.pictureDue >= 0)
            presenter->pictureDue(clock.now() + c.pictureDue);
        starts.clear();
        const auto waits = runFrames(2, [](int) { return 10; });
        ASSERT_EQ(waits.size(), 2u);
        EXPECT_EQ(waits[0], 66);
        EXPECT_EQ(waits[1], c.secondWait);
        TearDown();
        SetUp();
    }
}

TEST_F(PresenterOnRecordingEngine, DrawsAgainOnlyWhatChangedYetTicksTheSceneTimeEveryFrame) {
    TestScene<zelGroup> root;
    auto* inlineNode = root.add(new zelInline());
    presenter->setRootInline(inlineNode);
    zelSFInt32 field;
    // What happens before each frame of the loop; the first frame draws.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool drawn;
    };
    const std::vector<Step> steps = {
        {"the first frame", [] {}, true},
        {"nothing", [] {}, false},
        {"a picture", [&] { presenter->wakeUp(); }, true},
        {"nothing after the picture", [] {}, false},
        {"a field", [&] { field.setChanged(true); }, true},
        {"nothing after the field", [] {}, false},
        {"a redraw asked for", [&] { presenter->requestRedraw(); }, true},
        {"nothing after the request", [] {}, false},
        {"a new size", [&] { presenter->resize(200, 100); }, true},
        // A window may clear itself once it has the new size: the frames after it draw.
        {"nothing, while the window settles", [] {}, true},
        {"nothing, still settling", [] {}, true},
    };
    std::vector<bool> drawn;
    std::size_t step = 0;
    int starts = 0;
    engine.onStartScene = [&] { ++starts; };
    presenter->setFrameWait([&](zelInt32 ms) {
        if (step > 0)
            drawn.push_back(presenter->lastFrameDrawn());
        clock.advance(ms);
        if (step == steps.size()) {
            presenter->stop();
            return;
        }
        steps[step++].act();
    });
    zelPresenter::frameLoop(presenter.get());
    engine.onStartScene = nullptr;
    ASSERT_EQ(drawn.size(), steps.size());
    int expectedStarts = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(drawn[i], steps[i].drawn) << steps[i].what;
        expectedStarts += steps[i].drawn ? 1 : 0;
    }
    EXPECT_EQ(starts, expectedStarts);
    EXPECT_EQ(session.ticks.load(), static_cast<int>(steps.size()));
    // Drawing on demand draws whatever changed.
    presenter->renderFrame();
    EXPECT_TRUE(presenter->lastFrameDrawn());
}

TEST_F(PresenterOnRecordingEngine, ShowsAnUnchangedFrameAgainWithoutDrawingWhereTheEngineKeepsIt) {
    TestScene<zelGroup> root;
    auto* inlineNode = root.add(new zelInline());
    presenter->setRootInline(inlineNode);
    presenter->setDrawUnchanged(true);
    engine.keepsLastFrame = true;
    zelSFInt32 field;
    // What happens before each frame of the loop: every frame shows one, drawn or shown again.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool drawn;
    };
    const std::vector<Step> steps = {
        {"the first frame", [] {}, true},
        {"nothing", [] {}, false},
        {"nothing again", [] {}, false},
        {"a picture", [&] { presenter->wakeUp(); }, true},
        {"nothing after the picture", [] {}, false},
        {"a field", [&] { field.setChanged(true); }, true},
        {"a new size", [&] { presenter->resize(200, 100); }, true},
        {"nothing, while the window settles", [] {}, false},
        {"a second and more since the last drawing", [&] { clock.advance(1000); }, true},
        {"the engine no longer holds the frame", [&] { engine.keepsLastFrame = false; }, true},
    };
    std::vector<bool> shown;
    std::vector<int> startsAt;
    std::vector<int> againAt;
    std::size_t step = 0;
    int starts = 0;
    engine.onStartScene = [&] { ++starts; };
    presenter->setFrameWait([&](zelInt32 ms) {
        if (step > 0) {
            shown.push_back(presenter->lastFrameDrawn());
            startsAt.push_back(starts);
            againAt.push_back(engine.shownAgain.load());
        }
        clock.advance(ms);
        if (step == steps.size()) {
            presenter->stop();
            return;
        }
        steps[step++].act();
    });
    zelPresenter::frameLoop(presenter.get());
    engine.onStartScene = nullptr;
    ASSERT_EQ(shown.size(), steps.size());
    int lastStarts = 0;
    int lastAgain = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_TRUE(shown[i]) << steps[i].what << ": every frame shows one";
        EXPECT_EQ(startsAt[i] - lastStarts, steps[i].drawn ? 1 : 0) << steps[i].what;
        EXPECT_EQ(againAt[i] - lastAgain, steps[i].drawn ? 0 : 1) << steps[i].what;
        lastStarts = startsAt[i];
        lastAgain = againAt[i];
    }
    EXPECT_EQ(session.ticks.load(), static_cast<int>(steps.size()));
}

TEST_F(PresenterOnRecordingEngine, ShowsAnUnchangedFrameAgainOnlyWhenTheWindowSystemDroppedIt) {
    TestScene<zelGroup> root;
    auto* inlineNode = root.add(new zelInline());
    presenter->setRootInline(inlineNode);
    engine.tellsExposures = true;
    // What happens before each frame of the loop, and whether the frame draws the scene or shows
    // the last one again.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool drawn;
        bool shownAgain;
    };
    const std::vector<Step> steps = {
        {"the first frame", [] {}, true, false},
        {"nothing", [] {}, false, false},
        {"a second and more since the last drawing", [&] { clock.advance(1500); }, false, false},
        {"the window exposed", [&] { engine.exposed = true; }, true, false},
        {"nothing after the exposure", [] {}, false, false},
        {"exposed, the engine keeping the frame",
         [&] {
             engine.keepsLastFrame = true;
             engine.exposed = true;
         },
         false, true},
        {"nothing after that", [] {}, false, false},
        {"a picture", [&] { presenter->wakeUp(); }, true, false},
        {"an engine that cannot tell, a second later",
         [&] {
             engine.tellsExposures = false;
             clock.advance(1500);
         },
         true, false},
    };
    std::vector<int> startsAt;
    std::vector<int> againAt;
    std::size_t step = 0;
    int starts = 0;
    engine.onStartScene = [&] { ++starts; };
    presenter->setFrameWait([&](zelInt32 ms) {
        if (step > 0) {
            startsAt.push_back(starts);
            againAt.push_back(engine.shownAgain.load());
        }
        clock.advance(ms);
        if (step == steps.size()) {
            presenter->stop();
            return;
        }
        steps[step++].act();
    });
    zelPresenter::frameLoop(presenter.get());
    engine.onStartScene = nullptr;
    ASSERT_EQ(startsAt.size(), steps.size());
    int lastStarts = 0;
    int lastAgain = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(startsAt[i] - lastStarts, steps[i].drawn ? 1 : 0) << steps[i].what;
        EXPECT_EQ(againAt[i] - lastAgain, steps[i].shownAgain ? 1 : 0) << steps[i].what;
        lastStarts = startsAt[i];
        lastAgain = againAt[i];
    }
    EXPECT_EQ(session.ticks.load(), static_cast<int>(steps.size()));
}

TEST_F(PresenterOnRecordingEngine, WaitsTheIdlePeriodOnlyWhileNothingShowsAndNoSceneFollowsTheTime) {
    TestScene<zelGroup> root;
    auto* inlineNode = root.add(new zelInline());
    presenter->setRootInline(inlineNode);
    session.followingTime.store(false);
    zelSFInt32 field;
    // What happens before each frame of the loop, and the wait the loop asks for after it.
    struct Step {
        const char* what;
        std::function<void()> act;
        zelInt32 wait;
    };
    const zelInt32 idle = static_cast<zelInt32>(zelPresenter::kIdleWaitMs);
    const std::vector<Step> steps = {
        {"the first frame", [] {}, 66},
        {"nothing", [] {}, idle},
        {"nothing again", [] {}, idle},
        {"a picture", [&] { presenter->wakeUp(); }, 66},
        {"nothing after the picture", [] {}, idle},
        {"a field", [&] { field.setChanged(true); }, 66},
        {"nothing after the field", [] {}, idle},
        {"a redraw asked for", [&] { presenter->requestRedraw(); }, 66},
        {"nothing after the request", [] {}, idle},
        {"a scene that follows the time", [&] { session.followingTime.store(true); }, 66},
        {"nothing, the scene still following it", [] {}, 66},
        {"a still scene again", [&] { session.followingTime.store(false); }, idle},
        {"every frame shown", [&] { presenter->setDrawUnchanged(true); }, 66},
        {"unchanged frames no longer shown", [&] { presenter->setDrawUnchanged(false); }, idle},
    };
    std::vector<zelInt32> waits;
    std::vector<bool> idleAfter;
    std::size_t step = 0;
    presenter->setFrameWait([&](zelInt32 ms) {
        if (step > 0) {
            waits.push_back(ms);
            idleAfter.push_back(presenter->idle());
        }
        clock.advance(ms);
        if (step == steps.size()) {
            presenter->stop();
            return;
        }
        steps[step++].act();
    });
    zelPresenter::frameLoop(presenter.get());
    ASSERT_EQ(waits.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(waits[i], steps[i].wait) << steps[i].what;
        EXPECT_EQ(idleAfter[i], steps[i].wait == idle) << steps[i].what;
    }
    // The scene time is ticked at every look, idle or not, to the clock of the look.
    EXPECT_EQ(session.ticks.load(), static_cast<int>(steps.size()));
    EXPECT_EQ(session.lastTick.load(), clock.now() - waits.back());
}

TEST_F(PresenterOnRecordingEngine, WaitsThreeMillisecondsAfterAFrameLongerThanItsPeriod) {
    const auto waits =
        runFrames(4, [](int frame) { return frame == 1 ? 70 : (frame == 2 ? 64 : 5); });
    ASSERT_EQ(waits.size(), 4u);
    EXPECT_EQ(waits[1], 61); // after a 5 ms frame
    EXPECT_EQ(waits[2], 3);  // after 70 ms: never less than 3
    EXPECT_EQ(waits[3], 3);  // 66 - 64 = 2 is raised to 3 as well
}

TEST_F(PresenterOnRecordingEngine, TicksSceneTimeEveryFrameAlsoWithoutARootOrAStartedScene) {
    presenter->renderFrame();
    engine.startSceneFailures = 1;
    presenter->renderFrame();
    EXPECT_EQ(session.ticks.load(), 2);
    EXPECT_EQ(session.lastTick.load(), clock.now());
    EXPECT_EQ(engine.count("startScene"), 2);
    EXPECT_EQ(engine.count("present"), 1); // the failed frame drew and presented nothing
    EXPECT_EQ(presenter->getFrameCounter(), 2);
}

TEST_F(PresenterOnRecordingEngine, RequestsStatisticsEveryThirtiethWindowedFrameOnly) {
    for (int i = 0; i < 30; ++i) {
        presenter->renderFrame();
    }
    EXPECT_EQ(session.statistics.load(), 1);
    for (int i = 0; i < 20; ++i) {
        presenter->renderFrame();
    }
    presenter->enterFullScreenMode();
    ASSERT_TRUE(presenter->isFullScreen());
    for (int i = 0; i < 45; ++i) {
        presenter->renderFrame();
    }
    EXPECT_EQ(session.statistics.load(), 1);
    EXPECT_EQ(presenter->getFrameCounter(), 20);
    presenter->enterWindowedMode();
    for (int i = 0; i < 9; ++i) {
        presenter->renderFrame();
    }
    EXPECT_EQ(session.statistics.load(), 1);
    presenter->renderFrame(); // the counter resumes at 20: the 10th windowed frame is the 30th
    EXPECT_EQ(session.statistics.load(), 2);
}

TEST_F(PresenterOnRecordingEngine, TellsEachFramePresentedBeforeTheSceneTimeAdvances) {
    presenter->renderFrame();
    presenter->renderFrame();
    EXPECT_EQ(engine.count("present"), 2);
    // The frame's watchers see it as presented, before the tick (which may take a while on a
    // busy machine) moves the scene on.
    EXPECT_EQ(session.calls(), "PTPT");
}

TEST_F(PresenterOnRecordingEngine, RunsItsRenderThreadInTheRealTimeRoundWhereThreadsMayEnterIt) {
    bool permitted = false;
    std::thread probe([&] { permitted = runCurrentThreadInRealTime(); });
    probe.join();
    ASSERT_EQ(presenter->start(), 0);
    for (int i = 0; i < 500 && !presenter->isRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(presenter->isRunning());
    EXPECT_EQ(presenter->inRealTime(), permitted);
    presenter->stop();
}

TEST_F(PresenterOnRecordingEngine, RefusesASecondStart) {
    EXPECT_EQ(presenter->start(), 0);
    EXPECT_EQ(presenter->start(), zel::result::nothingToDo);
    presenter->stop();
}

TEST_F(PresenterOnRecordingEngine, LeavesEverythingAsItIsWhenResizedToItsCurrentSize) {
    presenter->resize(320, 240);
    EXPECT_TRUE(engine.calls().empty());
    presenter->resize(400, 300);
    EXPECT_EQ(engine.count("init 400 300 0"), 1);
    EXPECT_EQ(presenter->getOutputWidth(), 400);
    engine.clearCalls();
    presenter->resize(400, 300);
    EXPECT_TRUE(engine.calls().empty());
}

TEST_F(PresenterOnRecordingEngine, IgnoresADeviceResetDuringAModeSwitch) {
    widget.duringSwitch = [this] { presenter->resetDevice(); };
    presenter->enterFullScreenMode();
    const auto calls = engine.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "release"), 1);
    EXPECT_EQ(engine.count("init"), 1);
    EXPECT_TRUE(engine.isFullScreen());
    EXPECT_EQ(widget.calls(), std::vector<std::string>{"enterFullScreen"});
    presenter->toggleFullScreen();
    EXPECT_FALSE(engine.isFullScreen());
    EXPECT_EQ(engine.count("init 320 240 0"), 1);
}

TEST_F(PresenterOnRecordingEngine, RecreatesTheEngineWhenPresentingFindsTheDeviceLost) {
    engine.lostOnPresent = {true};
    presenter->renderFrame();
    EXPECT_EQ(engine.count("release"), 1);
    EXPECT_EQ(engine.count("init"), 1);
    EXPECT_EQ(session.ticks.load(), 1);
}

TEST_F(PresenterOnRecordingEngine, GivesUpADeviceThatNeverComesBackAndSaysSo) {
    presenter->setRecoveryPolicy(1, 3);
    engine.initFailures = -1;
    engine.lostOnPresent = {true};
    presenter->renderFrame();
    EXPECT_EQ(engine.count("init"), 4); // the first attempt and three retries
    EXPECT_EQ(presenter->getFailedRecoveries(), 1);
    ASSERT_EQ(userInterface.lines().size(), 1u);
    EXPECT_NE(userInterface.lines()[0].find("could not be restored"), std::string::npos);
    // The windowed switch's retries are bounded the same way.
    presenter->enterWindowedMode();
    EXPECT_EQ(presenter->getFailedRecoveries(), 2);
}

TEST_F(PresenterOnRecordingEngine, EndsWithinTwoSecondsOfStopWhileTheDeviceNeverReturns) {
    engine.initFailures = -1;
    engine.lostOnPresent = {true};
    presenter->setFrameWait(nullptr);
    presenter->setClock(nullptr);
    ASSERT_EQ(presenter->start(), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (engine.count("release") == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GT(engine.count("release"), 0) << "the render thread never met the lost device";
    const auto stopped = std::chrono::steady_clock::now();
    presenter->stop();
    presenter.reset();
    const auto took = std::chrono::steady_clock::now() - stopped;
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_TRUE(engine.isStopping()); // the engine was told to give up as well
}

TEST_F(PresenterOnRecordingEngine, FreesEveryRenderResourceOfADestroyedNode) {
    PresentationSessionDouble sceneSession;
    sceneSession.presenter = presenter.get();
    TestScene<zelGroup> scene(&sceneSession);
    auto* shape = scene.add(new zelShape(), nullptr, 1);
    auto* texture = scene.add(new zelMovieTexture(), nullptr, 2);
    auto* other = scene.add(new zelImageTexture(), nullptr, 3);

    zelRenderMaps& maps = *presenter->getRenderMaps();
    auto mesh = std::make_unique<zelMeshCache>();
    mesh->displayLists = {engine.genDisplayList(), engine.genDisplayList()};
    maps.meshCaches.put(shape, std::move(mesh));
    maps.cameras.put(shape, std::make_unique<zelCamera>());
    zelInt32 ids[3];
    engine.genTextures(2, ids);
    engine.genVideoPorts(1, ids + 2);
    presenter->getDisplayVisitor()->textureHandles().insert(texture, ids[0], 0, 0, 0);
    presenter->getDisplayVisitor()->textureHandles().insert(other, ids[1], 0, 0, 0);
    maps.videoPorts.put(texture, std::make_unique<zelVideoPortEntry>(ids[2]));
    maps.videoBuffers.put(texture, std::make_unique<zelCacheEntry>());

    scene.deleteNode(1);
    scene.deleteNode(2);
    EXPECT_FALSE(maps.holds(shape));
    EXPECT_FALSE(maps.holds(texture));
    EXPECT_TRUE(engine.liveDisplayLists().empty());
    EXPECT_TRUE(engine.liveVideoPorts().empty());
    EXPECT_EQ(engine.liveTextures(), std::set<zelInt32>{ids[1]});
    EXPECT_EQ(presenter->getDisplayVisitor()->textureHandles().find(texture), nullptr);
    EXPECT_NE(presenter->getDisplayVisitor()->textureHandles().find(other), nullptr);
}

TEST_F(PresenterOnRecordingEngine, HoldsTheSceneBackUntilTheWidgetHasTheSizeTheSceneDeclares) {
    SizedScene sized(160, 120);
    ASSERT_TRUE(sized.named);
    presenter->setRootInline(sized.inlineNode);
    presenter->renderFrame();
    EXPECT_EQ(widget.calls(), std::vector<std::string>{"resize 160 120"});
    EXPECT_TRUE(presenter->sceneHasSize());
    widget.duringSwitch = nullptr;
    presenter->renderFrame(); // now the sizes match: no further request
    EXPECT_EQ(widget.calls().size(), 1u);
}

TEST_F(PresenterOnRecordingEngine, DrawsTheFirstFrameAfterTheWidgetChangedSizeAtItsNewSize) {
    TestScene<zelGroup> root;
    presenter->setRootInline(root.add(new zelInline()));
    presenter->renderFrame();
    engine.clearCalls();
    // The window is made smaller; the resize the window system tells has not come yet.
    widget.resize(160, 120);
    presenter->renderFrame();
    const std::vector<std::string> calls = engine.calls();
    const auto reset = std::find(calls.begin(), calls.end(), "init 160 120 0");
    const auto drawn = std::find(calls.begin(), calls.end(), "startScene");
    ASSERT_NE(reset, calls.end());
    ASSERT_NE(drawn, calls.end());
    EXPECT_LT(reset - calls.begin(), drawn - calls.begin());
    EXPECT_EQ(presenter->getOutputWidth(), 160);
    EXPECT_EQ(presenter->getOutputHeight(), 120);
    // When it comes, nothing is left to do; nor at the next frame.
    engine.clearCalls();
    presenter->resize(160, 120);
    presenter->renderFrame();
    EXPECT_EQ(engine.count("init"), 0);
}

namespace {

// Whether another thread can take the lock now, without waiting.
bool freeElsewhere(const std::function<int()>& lock, const std::function<void()>& unlock) {
    bool free = false;
    std::thread([&] {
        if (lock() == 0) {
            free = true;
            unlock();
        }
    }).join();
    return free;
}

} // namespace

// The frame loop's frame that meets a new size lets the old device go with the scene lock held
// (nodes free their render entries under it), makes the new device with only the presenter
// lock held, so that the streams put their units into the scene meanwhile, and then draws at
// the new size.
TEST_F(PresenterOnRecordingEngine, MakesTheDeviceForANewSizeOutOfTheSceneLockButUnderItsOwn) {
    TestScene<zelGroup> root;
    presenter->setRootInline(root.add(new zelInline()));
    presenter->renderFrame();
    widget.zelOffscreenWidget::resize(200, 100);
    engine.clearCalls();
    std::map<std::string, std::pair<bool, bool>> free; // call: scene lock, presenter lock
    engine.onCall = [&](const std::string& call) {
        if (call == "release" || call.compare(0, 4, "init") == 0) {
            free[call] = {
                freeElsewhere([] { return lockSceneGraph(0); }, [] { unlockSceneGraph(); }),
                freeElsewhere([&] { return presenter->getLock().lock(0); },
                              [&] { presenter->getLock().unlock(); })};
        }
    };
    runFrames(2, [](int) { return 5; });
    engine.onCall = nullptr;
    EXPECT_EQ(engine.count("release"), 1);
    EXPECT_EQ(engine.count("init"), 1);
    ASSERT_EQ(free.count("release"), 1u);
    ASSERT_EQ(free.count("init 200 100 0"), 1u);
    EXPECT_FALSE(free["release"].first);
    EXPECT_FALSE(free["release"].second);
    EXPECT_TRUE(free["init 200 100 0"].first);
    EXPECT_FALSE(free["init 200 100 0"].second);
    const std::vector<std::string> calls = engine.calls();
    const auto made = std::find(calls.begin(), calls.end(), "init 200 100 0");
    EXPECT_LT(std::find(calls.begin(), calls.end(), "release"), made);
    EXPECT_LT(made, std::find(calls.begin(), calls.end(), "startScene"));
    EXPECT_EQ(presenter->getOutputWidth(), 200);
    EXPECT_EQ(presenter->getOutputHeight(), 100);
    // Both locks are free again between frames.
    EXPECT_TRUE(freeElsewhere([] { return lockSceneGraph(0); }, [] { unlockSceneGraph(); }));
    EXPECT_TRUE(freeElsewhere([&] { return presenter->getLock().lock(0); },
                              [&] { presenter->getLock().unlock(); }));
}

TEST_F(PresenterOnRecordingEngine, AsksTheWidgetForAFixedDisplaySizeBeforeDrawing) {
    TestScene<zelGroup> root;
    auto* inlineNode = root.add(new zelInline());
    presenter->setRootInline(inlineNode);
    presenter->setDisplaySize(true, 200, 100);
    presenter->renderFrame();
    EXPECT_EQ(widget.calls(), std::vector<std::string>{"resize 200 100"});
    presenter->renderFrame(); // the widget has that size now
    EXPECT_EQ(widget.calls().size(), 1u);
    presenter->resetViewportState(); // the fixed size no longer applies
    widget.resize(320, 240);
    presenter->renderFrame();
    EXPECT_EQ(widget.calls().size(), 2u);
}

TEST_F(PresenterOnRecordingEngine, DrawsAPictureOfItsOwnSizeAtThatSizeScaledOntoTheFullScreen) {
    // The scene: 400 x 300 pixels and a rectangle.
    SizedScene sized(400, 300);
    ASSERT_TRUE(sized.named);
    auto* shape = sized.child.add(new zelShape());
    sized.child.set(shape->geometry, new zelRectangle())->size.setValue(100, 100);
    const auto drawn = [this] {
        int draws = 0;
        for (const std::string& call : engine.calls()) {
            draws += call.compare(0, 4, "draw") == 0 ? 1 : 0;
        }
        return draws;
    };
    presenter->setRootInline(sized.inlineNode);
    presenter->renderFrame(); // asks the window for 400 x 300
    presenter->renderFrame(); // draws at that size
    ASSERT_EQ(presenter->getOutputWidth(), 400);
    // Full screen, the window covers a 640 x 480 screen (the display mode for 400 x 300); back
    // in its place it has its old size again.
    widget.duringSwitch = [this] {
        widget.zelOffscreenWidget::resize(widget.clientWidth() == 400 ? 640 : 400,
                                          widget.clientHeight() == 300 ? 480 : 300);
    };
    presenter->enterFullScreenMode();
    ASSERT_EQ(widget.clientWidth(), 640);
    engine.clearCalls();
    // The first frame finds the drawing area at the screen's size and draws nothing; the next
    // makes it the picture's, which the engine scales onto the screen, and draws.
    presenter->renderFrame();
    EXPECT_EQ(drawn(), 0);
    EXPECT_EQ(engine.count("init"), 0);
    EXPECT_TRUE(presenter->lastFrameHeldBack());
    presenter->renderFrame();
    EXPECT_FALSE(presenter->lastFrameHeldBack());
    EXPECT_EQ(engine.count("init 400 300 1"), 1);
    EXPECT_TRUE(engine.isFullScreen());
    EXPECT_EQ(engine.width(), 400);
    EXPECT_GT(drawn(), 0);
    engine.clearCalls();
    presenter->renderFrame();
    EXPECT_EQ(engine.count("init"), 0);
    EXPECT_GT(drawn(), 0);
    // The window asks nothing of its own meanwhile: the screen stays covered.
    EXPECT_EQ(widget.calls(), (std::vector<std::string>{"resize 400 300", "enterFullScreen"}));
    // A lost device comes back at the picture's size; a window's size change waits.
    engine.clearCalls();
    presenter->resetDevice();
    presenter->resize(500, 500);
    presenter->renderFrame();
    EXPECT_EQ(engine.count("init 400 300 1"), 1);
    EXPECT_EQ(engine.count("init"), 1);
    EXPECT_GT(drawn(), 0);
    // Back in the window, the output is the window's.
    engine.clearCalls();
    presenter->enterWindowedMode();
    presenter->renderFrame();
    EXPECT_EQ(engine.count("init 400 300 0"), 1);
    EXPECT_EQ(engine.count("init"), 1);
    EXPECT_GT(drawn(), 0);
    EXPECT_EQ(presenter->getOutputWidth(), 400);
}
