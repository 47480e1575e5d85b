#include "../PresenterDoubles.h"
#include "../RecordingEngine.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class PresenterThread : public ::testing::Test {
protected:
    void SetUp() override {
        clockInit();
        engine.init(&widget, 160, 120, false);
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(&engine);
        presenter->setSession(&session);
        ASSERT_EQ(presenter->init(), 0);
    }
    void TearDown() override { presenter.reset(); }

    bool waitForTicks(int ticks, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (session.ticks.load() < ticks && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return session.ticks.load() >= ticks;
    }

    FakeWidget widget{160, 120};
    RecordingEngine engine;
    PresenterSessionDouble session;
    std::unique_ptr<zelPresenter> presenter;
};

} // namespace

// The one timed check of the frame loop on a real thread: over 30 frames the starts are a
// period of 66 ms apart, never sooner (the recording engine draws in well under a millisecond).
// A busy machine wakes the thread late, never early: the middle gap stays near the period and
// the bound above is loose.
TEST_F(PresenterThread, KeepsTheFramePeriodOnTheRealClock) {
    std::vector<zelInt64> starts;
    std::mutex mutex;
    engine.onStartScene = [&] {
        zelInt64 now = 0;
        clockNowMs(now);
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(now);
    };
    // Every period draws, though nothing changes.
    presenter->setDrawUnchanged(true);
    ASSERT_EQ(presenter->start(), 0);
    ASSERT_TRUE(waitForTicks(31, std::chrono::seconds(30)));
    presenter->stop();
    presenter.reset();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(starts.size(), 31u);
    const double average = static_cast<double>(starts[30] - starts[0]) / 30.0;
    std::vector<zelInt64> gaps;
    for (std::size_t i = 1; i <= 30; ++i)
        gaps.push_back(starts[i] - starts[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const zelInt64 middle = gaps[gaps.size() / 2];
    RecordProperty("averageFramePeriodMs", std::to_string(average));
    std::printf("frame period over 30 frames: average %.2f ms, middle %lld ms\n", average,
                static_cast<long long>(middle));
    EXPECT_GE(average, 61.0);
    EXPECT_GE(middle, 61);
    EXPECT_LE(middle, 100);
}

TEST_F(PresenterThread, DrawsAtOnceWhenAVisualComposerPresentsAPicture) {
    presenter->setFrameWait(nullptr);
    ASSERT_EQ(presenter->start(), 0);
    ASSERT_TRUE(waitForTicks(1, std::chrono::seconds(10)));
    // Woken 40 times in quick succession, the thread draws faster than 15 frames a second; each
    // frame still waits at least 3 ms after the one before.
    VisualComposerDouble composer(*presenter);
    const int before = session.ticks.load();
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) {
        composer.present();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const int frames = session.ticks.load() - before;
    const int undisturbed = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(took).count() / 66 + 1);
    EXPECT_GT(frames, undisturbed);
    presenter->stop();
}

TEST_F(PresenterThread, StopsWhileAnotherThreadResizesAndSwitchesModes) {
    ASSERT_EQ(presenter->start(), 0);
    // The thread has drawn before the storm begins, however loaded the machine is.
    ASSERT_TRUE(waitForTicks(1, std::chrono::seconds(10)));
    for (int i = 0; i < 20; ++i) {
        presenter->resize(160 + i, 120);
        if (i % 5 == 0) {
            presenter->toggleFullScreen();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    presenter->stop();
    presenter.reset();
    EXPECT_GT(session.ticks.load(), 0);
}

// The window's thread tells each new size as the widget takes it, while the render thread
// follows the widget's size itself: whichever finds it first, the device is made once for each
// size, by the render thread, and the output takes the size.
TEST_F(PresenterThread, MakesTheDeviceOnceForEachSizeOnTheRenderThread) {
    std::mutex mutex;
    std::set<std::thread::id> drawing;
    std::set<std::thread::id> making;
    engine.onStartScene = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        drawing.insert(std::this_thread::get_id());
    };
    engine.onCall = [&](const std::string& call) {
        if (call.compare(0, 4, "init") != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            making.insert(std::this_thread::get_id());
        }
        // A device takes a while to make: a second thread that finds the size new meanwhile
        // would make it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    ASSERT_EQ(presenter->start(), 0);
    ASSERT_TRUE(waitForTicks(1, std::chrono::seconds(10)));
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    for (zelInt32 width = 170; width < 180; ++width) {
        widget.zelOffscreenWidget::resize(width, 120);
        presenter->resize(width, 120);
        EXPECT_TRUE(waitFor([&] { return presenter->getOutputWidth() == width; }));
        // Told again, as the window's thread may be, once the size is the output's.
        presenter->resize(width, 120);
    }
    EXPECT_TRUE(waitForTicks(session.ticks.load() + 2, std::chrono::seconds(10)));
    presenter->stop();
    presenter.reset();
    for (zelInt32 width = 170; width < 180; ++width)
        EXPECT_EQ(engine.count("init " + std::to_string(width) + " 120 0"), 1) << width;
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(making.size(), 1u);
    EXPECT_EQ(making, drawing);
}

// A still scene: the loop waits its idle period between looks, and other threads asking for a
// frame (a picture presented, a redraw) end that wait. Every request is drawn, whichever moment
// of the loop it meets, and the loop goes back to its idle wait once the requests stop.
TEST_F(PresenterThread, EndsItsIdleWaitForRequestsFromOtherThreads) {
    session.followingTime.store(false);
    std::atomic<int> started{0};
    engine.onStartScene = [&] { started.fetch_add(1); };
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    ASSERT_EQ(presenter->start(), 0);
    ASSERT_TRUE(waitFor([&] { return presenter->idle(); }));
    std::atomic<int> undrawn{0};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&, t] {
            VisualComposerDouble composer(*presenter);
            for (int i = 0; i < 25; ++i) {
                const int before = started.load();
                if ((t + i) % 2 == 0)
                    presenter->requestRedraw();
                else
                    composer.present();
                if (!waitFor([&] { return started.load() > before; }))
                    undrawn.fetch_add(1);
            }
        });
    }
    for (std::thread& asker : askers)
        asker.join();
    EXPECT_EQ(undrawn.load(), 0);
    EXPECT_TRUE(waitFor([&] { return presenter->idle(); }));
    presenter->stop();
    presenter.reset();
}

// The thread that frees a node lets its render entries go under the scene lock, not the
// presenter lock, while the window's thread switches between full screen and the window, makes
// the device anew (a display change, a size, a session's end) and empties the render maps as it
// does: those take the scene lock too, so the maps are never changed by two threads at once.
TEST_F(PresenterThread, FreesNodesWhileTheWindowsThreadReleasesTheRenderMaps) {
    // Distinct addresses to key the maps with; the maps never read through them.
    static char keys[64];
    const auto node = [](int i) { return reinterpret_cast<const zelNode*>(keys + i % 64); };
    std::atomic<int> released{0};
    const std::vector<std::function<void()>> releases = {
        [&] { presenter->toggleFullScreen(); },
        [&] { presenter->enterFullScreenMode(); },
        [&] { presenter->enterWindowedMode(); },
        [&] { presenter->resetDevice(); },
        [&] { presenter->resetRenderState(); },
        [&] { presenter->resize(160 + released.load() % 7, 120); },
    };
    std::atomic<bool> freed{false};
    std::thread window([&] {
        for (std::size_t i = 0; !freed.load() || i < releases.size(); ++i) {
            releases[i % releases.size()]();
            released.fetch_add(1);
        }
    });
    zelRenderMaps& maps = *presenter->getRenderMaps();
    for (int i = 0; i < 400; ++i) {
        // Drawn as a frame draws it: both locks held, the scene's first.
        lockSceneGraph(-1);
        presenter->getLock().lock(-1);
        auto mesh = std::make_unique<zelMeshCache>();
        mesh->displayLists = {engine.genDisplayList()};
        maps.meshCaches.put(node(i), std::move(mesh));
        maps.textureSizes.put(node(i), std::make_unique<zelTextureSize>());
        maps.cameras.put(node(i), std::make_unique<zelCamera>());
        presenter->getLock().unlock();
        unlockSceneGraph();
        // Freed as a node is, under the scene lock alone.
        lockSceneGraph(-1);
        presenter->releaseDestroyedNode(node(i));
        EXPECT_FALSE(maps.holds(node(i)));
        unlockSceneGraph();
    }
    freed.store(true);
    window.join();
    EXPECT_GE(released.load(), static_cast<int>(releases.size()));
    for (int i = 0; i < 64; ++i)
        EXPECT_FALSE(maps.holds(node(i))) << i;
}
