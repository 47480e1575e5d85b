#pragma once

#include "PictureFiles.h"

#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The engine on the platform's device, drawing off screen on a 256 x 256 surface with a 2-D
// projection of one unit a pixel (origin at the bottom left). Skips when no EGL display can be
// had at all. Every frame is saved under the test's name and its number.
class OffscreenCanvas : public ::testing::Test {
protected:
    static constexpr zelInt32 size = 256;

    void SetUp() override {
        engine = std::make_unique<zelD3DRenderingEngine>();
        if (!engine->init(&widget, size, size, false)) {
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        }
        ASSERT_EQ(engine->getLastError(), 0);
        engine->setClearColor(0, 0, 0, 1);
        engine->disable(greLighting);
    }

    void beginFrame() {
        ASSERT_TRUE(engine->startScene());
        ASSERT_EQ(engine->getLastError(), 0);
        ASSERT_TRUE(engine->clear(greClearColor | greClearDepth));
        engine->enter2DMode();
        engine->setMatrixMode(greProjection);
        engine->loadIdentity();
        engine->ortho2D(0, size, 0, size);
        engine->setMatrixMode(greModelView);
        engine->loadIdentity();
    }

    zelTestPicture endFrame() {
        EXPECT_TRUE(engine->finishScene());
        EXPECT_FALSE(engine->present());
        EXPECT_EQ(engine->getLastError(), 0);
        zelTestPicture picture;
        picture.width = size;
        picture.height = size;
        picture.rgba.resize(static_cast<size_t>(size) * size * 4);
        EXPECT_TRUE(engine->device().readBackBuffer(picture.rgba.data(), size, size));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        savePng(picture, std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                             std::to_string(++m_frames));
        return picture;
    }

    zelOffscreenWidget widget{size, size};
    std::unique_ptr<zelD3DRenderingEngine> engine;

private:
    int m_frames = 0;
};
