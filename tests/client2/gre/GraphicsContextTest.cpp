/*
 * Follows the graphics context from stopped to started and back, and checks that an engine can be
 * had only in between. One test uses the shared instance with a factory of its own, the other a
 * local context that is given no factory.
 */
#include "RecordingDevice.h"

#include "client2/gre/context.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <gtest/gtest.h>

namespace {
// Builds a new engine on each call; the engine owns its recording device.
std::unique_ptr<zelGraphicsEngine> recordingEngine() {
    return std::make_unique<zelD3DRenderingEngine>(std::make_unique<RecordingDevice>());
}
} // namespace

TEST(GraphicsContext, HoldsTheOneEngineBetweenStartAndStop) {
    zel::gre::context* const context = zel::gre::context::instance();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(zel::gre::context::instance(), context);
    EXPECT_EQ(context->getState(), contextStopped);
    EXPECT_EQ(context->getEngine(), nullptr);

    // Has to come before start, since that is when the engine comes into being.
    context->setEngineFactory(recordingEngine);
    EXPECT_EQ(context->start(zel::config::params()), 1);
    EXPECT_EQ(context->getState(), contextStarted);
    zelGraphicsEngine* const engine = context->getEngine();
    ASSERT_NE(engine, nullptr);
    EXPECT_FALSE(engine->isStopping());

    EXPECT_EQ(context->stop(), 1);
    EXPECT_EQ(context->getState(), contextStopped);
    EXPECT_EQ(context->getEngine(), nullptr);
}

TEST(GraphicsContext, CreatesThePlatformEngineWithoutADevice) {
    zel::gre::context context;
    EXPECT_EQ(context.start(zel::config::params()), 1);
    ASSERT_NE(context.getEngine(), nullptr);
    // Nothing was initialised yet: no surfaces to lose.
    EXPECT_FALSE(context.getEngine()->isDeviceLost());
    EXPECT_EQ(context.stop(), 1);
}
