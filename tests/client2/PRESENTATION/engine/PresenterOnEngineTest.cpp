/*
 * Runs a presenter on a rendering engine in two settings. One draws off screen on the real device
 * and judges frames by the pixels read back; the other uses a recording device whose results are
 * scripted to fail, so that recovery can be counted. In both, a test fixture sets up the engine
 * first, hands it to the presenter with a session double, and only then calls the presenter's
 * init. A last test starts and stops the graphics and audio contexts through the presentation
 * context.
 */
#include "../../gre/RecordingDevice.h"
#include "../PresenterDoubles.h"

#include "client2/PRESENTATION/context.h"
#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/are/context.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "client2/engine/zelImage.h"
#include "client2/gre/context.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// The presenter on the engine over the platform's device, drawing off screen (Mesa's EGL
// pbuffers). Skips when no EGL display can be had.
class PresenterOffScreen : public ::testing::Test {
protected:
    // A skip leaves this method before the presenter exists, so the test body does not run and the
    // teardown meets a null pointer, which reset accepts.
    void SetUp() override {
        engine = std::make_unique<zelD3DRenderingEngine>();
        if (!engine->init(&widget, 160, 120, false)) {
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        }
        // Something other than black, so that black afterwards is the presenter's doing.
        engine->setClearColor(1, 0, 0, 1);
        engine->clear(greClearColor);
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(engine.get());
        presenter->setSession(&session);
        ASSERT_EQ(presenter->init(), 0);
    }
    // The presenter was given raw pointers to the engine and the session, so it goes while both
    // still exist.
    void TearDown() override { presenter.reset(); }

    // The back buffer as RGBA rows, top row first; empty when it cannot be read at that size.
    std::vector<zelUInt8> readBack(zelInt32 width, zelInt32 height) {
        // Four bytes a pixel: 160 x 120 needs 76800 bytes. The cast comes first so that the
        // product is computed in size_t rather than in 32 bits.
        std::vector<zelUInt8> rgba(static_cast<size_t>(width) * height * 4);
        if (!engine->device().readBackBuffer(rgba.data(), width, height)) {
            rgba.clear();
        }
        return rgba;
    }
    // Allows each colour channel a value of up to 2 out of 255 and ignores alpha. An empty vector
    // yields false, so a failed read cannot pass for a black frame.
    static bool allBlack(const std::vector<zelUInt8>& rgba) {
        for (size_t i = 0; i < rgba.size(); i += 4) {
            if (rgba[i] > 2 || rgba[i + 1] > 2 || rgba[i + 2] > 2) {
                return false;
            }
        }
        return !rgba.empty();
    }

    // Members are destroyed in reverse order, so the widget and the session, used by pointer, are
    // declared before the engine and the presenter.
    zelOffscreenWidget widget{160, 120};
    PresenterSessionDouble session;
    std::unique_ptr<zelD3DRenderingEngine> engine;
    std::unique_ptr<zelPresenter> presenter;
};

} // namespace

TEST_F(PresenterOffScreen, ShowsBlackInTheFirstFrame) {
    presenter->renderFrame();
    const auto rgba = readBack(160, 120);
    EXPECT_TRUE(allBlack(rgba));
    EXPECT_EQ(session.ticks.load(), 1);
}

// The window's thread sets the presenter up and changes its size; another thread (the render
// thread) must still get the device afterwards: a GL context is current on one thread at a time.
TEST_F(PresenterOffScreen, LeavesTheDeviceFreeForAnotherThreadAfterSetUpAndResize) {
    const auto readableElsewhere = [this](zelInt32 width, zelInt32 height) {
        bool read = false;
        // The read happens wholly on the second thread, which then releases the device so that the
        // test's own thread can take it again. The join comes before the return: it makes the
        // result visible here and keeps the two threads from using the engine at once.
        std::thread other([&] {
            read = !readBack(width, height).empty();
            engine->releaseThread();
        });
        other.join();
        return read;
    };
    EXPECT_TRUE(readableElsewhere(160, 120));
    // The widget takes its new size before the presenter is told, so both agree by the time the
    // other thread reads 200 x 150 pixels.
    widget.resize(200, 150);
    presenter->resize(200, 150);
    EXPECT_TRUE(readableElsewhere(200, 150));
    presenter->resetRenderState();
    EXPECT_TRUE(readableElsewhere(200, 150));
}

TEST_F(PresenterOffScreen, ReadsBackTheNewSizeInBlackAfterAResize) {
    presenter->renderFrame();
    widget.resize(200, 150);
    presenter->resize(200, 150);
    presenter->renderFrame();
    zelFloat32 x, y, w, h;
    engine->getViewport(x, y, w, h);
    EXPECT_EQ(w, 200.0f);
    EXPECT_EQ(h, 150.0f);
    const auto rgba = readBack(200, 150);
    // Checked apart from the colour, so that a failed read at the new size is reported as such and
    // not as a frame that isn't black.
    ASSERT_FALSE(rgba.empty());
    EXPECT_TRUE(allBlack(rgba));
}

// Registers one display list, one texture and one audio stream under three keys, resets the
// device, and checks which records are left. Only what lives on the graphics device may go.
TEST_F(PresenterOffScreen, DropsDisplayListsAndTexturesButKeepsAudioStreamsOnADeviceReset) {
    auto audio = zel::are::createRoot();
    presenter->setAudioRenderer(audio.get());
    zelARESound* sound = audio->createSound();
    ASSERT_NE(sound, nullptr);
    // The addresses of three chars serve as distinct keys. No node lies behind them, so the test
    // relies on the presenter never reading through these pointers on the paths used here.
    char nodes[3];
    const auto* shape = reinterpret_cast<const zelNode*>(nodes);
    const auto* texture = reinterpret_cast<const zelNode*>(nodes + 1);
    const auto* sounding = reinterpret_cast<const zelNode*>(nodes + 2);

    auto mesh = std::make_unique<zelMeshCache>();
    const zelInt32 list = engine->genDisplayList();
    mesh->displayLists = {list};
    presenter->getRenderMaps()->meshCaches.put(shape, std::move(mesh));
    zelInt32 id = 0;
    ASSERT_TRUE(engine->genTextures(1, &id));
    // Two by two pixels of four bytes, 16 in all; the image only points at this local array.
    zelUInt8 pixels[2 * 2 * 4] = {};
    zelImage image;
    image.pixels = pixels;
    image.format = 1;
    image.width = 2;
    image.height = 2;
    engine->setTexture(id, image, 0, 0);
    presenter->getDisplayVisitor()->textureHandles().insert(texture, id, 0, 0, 0);
    auto record = std::make_unique<zelAudioStreamRecord>();
    record->stream = sound;
    presenter->getRenderMaps()->audioStreams.put(sounding, std::move(record));
    // Both must be known to the engine before the reset, or the checks after it would pass without
    // proving anything.
    ASSERT_TRUE(engine->isDisplayList(list));
    ASSERT_TRUE(engine->isTexture(id));

    presenter->resetDevice();
    EXPECT_FALSE(engine->isDisplayList(list));
    EXPECT_FALSE(engine->isTexture(id));
    EXPECT_EQ(presenter->getRenderMaps()->meshCaches.size(), 0);
    EXPECT_EQ(presenter->getDisplayVisitor()->textureHandles().getCount(), 0u);
    // An assertion, because the next line dereferences the record.
    ASSERT_NE(presenter->getRenderMaps()->audioStreams.get(sounding), nullptr);
    EXPECT_EQ(presenter->getRenderMaps()->audioStreams.get(sounding)->stream, sound);
    presenter->renderFrame();
    EXPECT_TRUE(allBlack(readBack(160, 120)));

    // A destroyed audio node's stream goes with it.
    presenter->releaseNode(sounding);
    EXPECT_EQ(presenter->getRenderMaps()->audioStreams.size(), 0);
    // The audio engine is local to this test and would be destroyed before the fixture's teardown,
    // so the presenter holding a pointer to it has to go first.
    presenter.reset();
}

namespace {

class PresenterOnRecordingDevice : public ::testing::Test {
protected:
    // The engine takes ownership of the device; the raw pointer kept here lets tests script
    // results and count calls, and is valid only as long as the engine lives.
    PresenterOnRecordingDevice() {
        auto owned = std::make_unique<RecordingDevice>();
        device = owned.get();
        engine = std::make_unique<zelD3DRenderingEngine>(std::move(owned));
        engine->setLog(&log);
        engine->setRetryInterval(1);
    }
    void SetUp() override {
        ASSERT_TRUE(engine->init(&widget, 100, 100, false));
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(engine.get());
        presenter->setSession(&session);
        presenter->setUserInterface(&userInterface);
        presenter->setRecoveryPolicy(1, 3);
        ASSERT_EQ(presenter->init(), 0);
    }
    void TearDown() override { presenter.reset(); }

    zelOffscreenWidget widget{100, 100};
    RecordingLog log;
    RecordingDevice* device = nullptr;
    std::unique_ptr<zelD3DRenderingEngine> engine;
    PresenterSessionDouble session;
    RecordingUserInterface userInterface;
    std::unique_ptr<zelPresenter> presenter;
};

} // namespace

TEST_F(PresenterOnRecordingDevice, RecoversSurfacesLostWhilePresenting) {
    // Setting up may already have created primaries, so the test compares with this count instead
    // of a fixed number.
    const size_t primaries = device->count("createPrimary");
    // A single scripted loss: the first frame's present reports it, and recovery is expected
    // within that same frame. The second frame then brings the session to two ticks.
    device->presentResults = {deviceSurfaceLost};
    presenter->renderFrame();
    EXPECT_GT(device->count("createPrimary"), primaries);
    EXPECT_FALSE(device->surfacesLost());
    EXPECT_EQ(presenter->getFailedRecoveries(), 0);
    presenter->renderFrame();
    EXPECT_EQ(session.ticks.load(), 2);
}

TEST_F(PresenterOnRecordingDevice, GivesUpWhenTheDeviceCannotBeCreatedAgain) {
    device->presentResults = {deviceSurfaceLost};
    // Enough queued failures that repeated attempts within the frame keep failing. The frame still
    // counts as one failed recovery, and the session still ticks once.
    device->createDirectDrawResults.assign(50, deviceFailed);
    presenter->renderFrame();
    EXPECT_EQ(presenter->getFailedRecoveries(), 1);
    EXPECT_FALSE(userInterface.lines().empty());
    EXPECT_EQ(session.ticks.load(), 1);
}

// The engine contexts must be handed over before the start. Here a nonzero result means success,
// unlike the presenter's init, which returns 0.
TEST(PresentationContextOnTheEngines, StartsTheGraphicsAndAudioContexts) {
    zel::presentation::context* presentation = zel::presentation::context::instance();
    presentation->setEngineContexts(zel::gre::context::instance(), zel::are::context::instance());
    EXPECT_NE(presentation->start(zel::config::params()), 0);
    EXPECT_NE(zel::gre::context::instance()->getEngine(), nullptr);
    EXPECT_NE(zel::are::context::instance()->getEngine(), nullptr);
    EXPECT_NE(presentation->stop(), 0);
    EXPECT_EQ(zel::gre::context::instance()->getEngine(), nullptr);
    // The context is reached through instance() and outlives this test, so the pointers are
    // cleared to leave nothing behind for later tests.
    presentation->setEngineContexts(nullptr, nullptr);
}
