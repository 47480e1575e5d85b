/*
 * Takes the rendering engine through init, frames, loss, recovery and release on the recording
 * device. Failures are staged by queuing a result on the device ahead of the call that meets it;
 * the return value, pending error, call counts and log then show how the engine reacted. Reading
 * the error also clears it, so the order of the checks matters: an error left unread would hide
 * the next one.
 */
#include "EngineFixture.h"

using Lifecycle = EngineOnRecordingDevice;

TEST_F(Lifecycle, KeepsTheFirstPendingErrorUntilItIsRead) {
    engine->setMatrixMode(3); // 8
    engine->popMatrix();      // 64
    engine->enable(0x80);     // 128
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    // The read above emptied the slot. The two later errors were dropped, not queued behind the
    // first.
    EXPECT_EQ(engine->getLastError(), 0);
    engine->enable(0x4);
    EXPECT_EQ(engine->getLastError(), 0);
    engine->enable(0x10000);
    EXPECT_EQ(engine->getLastError(), greErrorUnsupported);
}

TEST_F(Lifecycle, ReportsItsLimits) {
    EXPECT_EQ(engine->getMaxStackDepth(1), 32);
    EXPECT_EQ(engine->getMaxStackDepth(2), 2);
    EXPECT_EQ(engine->getMaxStackDepth(512), 2);
    // A mode the engine does not know, such as 3 or 1024, has depth 0.
    EXPECT_EQ(engine->getMaxStackDepth(3), 0);
    EXPECT_EQ(engine->getMaxStackDepth(1024), 0);
    EXPECT_EQ(engine->getMaxAttributeDepth(), 20);
    EXPECT_EQ(engine->getMaxLights(), 10);
    EXPECT_EQ(engine->getVideoPortCount(), 1);
}

TEST_F(Lifecycle, SetsTheDefaultRenderStateAndViewportOnInit) {
    EXPECT_EQ(device->renderStates[rsZEnable], 0u);
    EXPECT_EQ(device->renderStates[rsZWriteEnable], 1u);
    EXPECT_EQ(device->renderStates[rsCullMode], cullClockwise);
    EXPECT_EQ(device->renderStates[rsLighting], 1u);
    EXPECT_EQ(device->renderStates[rsSpecularEnable], 1u);
    EXPECT_EQ(device->renderStates[rsShadeMode], shadeGouraud);
    EXPECT_EQ((device->stageStates[{0, tssColorOp}]), topDisable);
    zelFloat32 x, y, w, h;
    engine->getViewport(x, y, w, h);
    EXPECT_EQ(w, 100.0f);
    EXPECT_EQ(h, 100.0f);
    // Index 9 is the last of the ten lights, so checking it shows that the defaults reach the end
    // of the range.
    EXPECT_EQ(device->lights[9].type, lightDirectional);
    EXPECT_EQ(device->lights[9].direction[2], -1.0f);
    EXPECT_EQ(device->lights[9].diffuse.a, 0.0f);
}

TEST(EngineLifecycle, RecordsAnInitialisationFailureAndCanBeInitialisedAgain) {
    auto owned = std::make_unique<RecordingDevice>();
    RecordingDevice* device = owned.get();
    device->createDirectDrawResults = {deviceFailed};
    zelD3DRenderingEngine engine(std::move(owned));
    zelOffscreenWidget widget(50, 40);
    EXPECT_FALSE(engine.init(&widget, 50, 40, false));
    EXPECT_EQ(engine.getLastError(), greErrorInit);
    // Releasing first lets the same engine object start over. The queued failure was used up by
    // the first init.
    engine.release();
    EXPECT_TRUE(engine.init(&widget, 50, 40, false));
    EXPECT_EQ(engine.getLastError(), 0);
}

TEST_F(Lifecycle, ResetReleasesAndInitialisesEvenAtTheSameSize) {
    const size_t before = device->count("createPrimary");
    EXPECT_EQ(engine->reset(100, 100), 0);
    EXPECT_EQ(device->count("createPrimary"), before + 1);
    EXPECT_EQ(engine->getLastError(), 0);
}

TEST_F(Lifecycle, ResetRetriesUntilTheDeviceComesBack) {
    // Two failures and then a success make three attempts, hence before + 3. The fixture's retry
    // interval of 1 keeps the waiting short, and the failed attempts leave no pending error.
    device->createDirectDrawResults = {deviceFailed, deviceFailed};
    const size_t before = device->count("createDirectDraw");
    EXPECT_EQ(engine->reset(80, 60), 0);
    EXPECT_EQ(device->count("createDirectDraw"), before + 3);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_EQ(device->width(), 100); // the widget's own client size
}

TEST_F(Lifecycle, LogsALostBeginSceneOnceAndReinitialisesOnTheNextFrame) {
    device->beginSceneResults = {deviceSurfaceLost};
    EXPECT_FALSE(engine->startScene());
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
    EXPECT_EQ(log.count("zelD3DRenderingEngine::startScene: BeginScene Failed.\n"), 1u);
    EXPECT_TRUE(device->contentLost());
    EXPECT_TRUE(engine->isDeviceLost());

    const size_t primaries = device->count("createPrimary");
    // The queued failure is spent, and startScene itself rebuilds the surfaces, creating exactly
    // one more primary.
    EXPECT_TRUE(engine->startScene());
    EXPECT_EQ(device->count("createPrimary"), primaries + 1);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_TRUE(engine->finishScene());
    EXPECT_FALSE(device->contentLost());
    // False is the good answer here: present returns true to ask the caller for recovery. A real
    // failure shows only in the pending error.
    EXPECT_FALSE(engine->present());
    EXPECT_EQ(log.count("zelD3DRenderingEngine::startScene: BeginScene Failed.\n"), 1u);
}

TEST_F(Lifecycle, AsksForRecoveryWhenTheSurfacesWereLost) {
    ASSERT_TRUE(engine->startScene());
    ASSERT_TRUE(engine->finishScene());
    device->presentResults = {deviceSurfaceLost};
    EXPECT_TRUE(engine->present()); // lost, and the level is held: recover now
    EXPECT_TRUE(engine->present()); // still lost until recovered
    EXPECT_EQ(engine->getLastError(), 0);
    // Recovery is the caller's job: release, then init again. After that present has nothing left
    // to ask for.
    engine->release();
    ASSERT_TRUE(engine->init(&widget, false));
    EXPECT_FALSE(engine->present());

    // Without the cooperative level nothing can be recovered yet.
    device->cooperativeResults = {deviceFailed};
    // False does not mean that all is well here. The surfaces are marked lost, but a recovery
    // could not succeed yet, so none is asked for.
    EXPECT_FALSE(engine->present());
    EXPECT_TRUE(device->surfacesLost());
}

TEST_F(Lifecycle, FailsPresentingWithErrorFourOnOtherFailures) {
    device->presentResults = {deviceFailed};
    EXPECT_FALSE(engine->present());
    EXPECT_EQ(engine->getLastError(), greErrorPresent);
}

TEST_F(Lifecycle, LogsAFailedEndSceneAndMarksTheContentLost) {
    ASSERT_TRUE(engine->startScene());
    // A plain failure is enough to mark the content lost; it need not be a lost-surface result.
    device->endSceneResults = {deviceFailed};
    EXPECT_FALSE(engine->finishScene());
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
    EXPECT_EQ(log.count("zelD3DRenderingEngine::finishScene: EndScene Failed.\n"), 1u);
    EXPECT_TRUE(device->contentLost());
}

TEST_F(Lifecycle, SkipsDrawingWhileTheBackBufferIsLost) {
    device->backBufferResults = {deviceSurfaceLost};
    const size_t before = device->count("drawPrimitive");
    // The call is dropped quietly: no primitive is drawn and no error is left, only the flag is
    // set.
    engine->drawRect(0, 0, 10, 10);
    EXPECT_EQ(device->count("drawPrimitive"), before);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_TRUE(device->backBufferLost());
}

TEST_F(Lifecycle, ClearsTheBuffersTheBitsName) {
    EXPECT_FALSE(engine->clear(0));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    // Emptied so that clears recorded earlier do not count. The bits 1 and 2 in the value 3 then
    // show up as one call each.
    device->calls.clear();
    EXPECT_TRUE(engine->clear(3));
    EXPECT_EQ(device->count("clear 1"), 1u);
    EXPECT_EQ(device->count("clear 2"), 1u);
}

TEST_F(Lifecycle, OffersNoVideoPortOnThisPlatform) {
    // Starts at -1 so that the 0 written by the failing call can be seen.
    zelInt32 id = -1;
    EXPECT_FALSE(engine->genVideoPorts(1, &id));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
    // The port object stays, so the next call hands out its id.
    EXPECT_TRUE(engine->genVideoPorts(1, &id));
    EXPECT_EQ(id, 1);
    EXPECT_FALSE(engine->showVideoPort(1));
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
    EXPECT_FALSE(engine->isVideoPortVisible(1));
    // Only id 1 was handed out, so deleting 2 is a bad argument.
    const zelInt32 wrong = 2;
    EXPECT_FALSE(engine->deleteVideoPorts(1, &wrong));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_TRUE(engine->deleteVideoPorts(1, &id));
    EXPECT_FALSE(engine->enableOverlay(2));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_TRUE(engine->enableOverlay(1));
    EXPECT_FALSE(engine->enableOverlay(1)); // already reserved
}
