#include "../OffscreenFixture.h"

#include <gtest/gtest.h>

#include <thread>

// The session initialises the engine on its own thread; the presenter's render thread draws.
TEST(RenderThread, DrawsOnAThreadOtherThanTheOneThatInitialised) {
    zelOffscreenWidget widget(64, 48);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, 64, 48, false)) {
        GTEST_SKIP() << "no EGL display for off-screen drawing";
    }
    ASSERT_EQ(engine.getLastError(), 0);
    for (int frame = 0; frame < 3; ++frame) {
        zelUInt8 pixel[4] = {};
        std::thread render([&] {
            engine.setClearColor(0, frame / 2.0f, 1, 1);
            ASSERT_TRUE(engine.startScene());
            ASSERT_TRUE(engine.clear(greClearColor));
            ASSERT_TRUE(engine.finishScene());
            ASSERT_FALSE(engine.present());
        });
        render.join();
        ASSERT_EQ(engine.getLastError(), 0);
        // The recovery path runs on yet another thread.
        std::thread reader([&] { engine.device().readBackBuffer(pixel, 1, 1); });
        reader.join();
        engine.device().detachFromThread();
        EXPECT_EQ(pixel[1], static_cast<zelUInt8>(frame * 255 / 2));
        EXPECT_EQ(pixel[2], 255);
    }
}
