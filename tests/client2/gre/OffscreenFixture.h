#pragma once

#include "PictureFiles.h"

#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

// The engine on the platform's device, drawing off screen at a fixed size. Skips when no EGL
// display can be had at all.
class OffscreenEngine : public ::testing::Test {
protected:
    static constexpr zelInt32 width = 160;
    static constexpr zelInt32 height = 120;

    void SetUp() override {
        engine = std::make_unique<zelD3DRenderingEngine>();
        if (!engine->init(&widget, width, height, false)) {
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        }
        ASSERT_EQ(engine->getLastError(), 0);
        engine->setClearColor(0, 0, 0, 1);
        engine->disable(greLighting);
    }

    // Begins a frame as the display visitor does: depth clear and identity matrices.
    void beginFrame(bool clearColour = true) {
        ASSERT_TRUE(engine->startScene());
        ASSERT_EQ(engine->getLastError(), 0);
        ASSERT_TRUE(engine->clear(clearColour ? greClearColor | greClearDepth : greClearDepth));
        engine->setMatrixMode(greProjection);
        engine->loadIdentity();
        engine->setMatrixMode(greModelView);
        engine->loadIdentity();
    }

    // Ends the frame, reads the surface back and saves it under the test's name.
    zelTestPicture endFrame() {
        EXPECT_TRUE(engine->finishScene());
        EXPECT_FALSE(engine->present());
        EXPECT_EQ(engine->getLastError(), 0);
        zelTestPicture picture;
        picture.width = width;
        picture.height = height;
        picture.rgba.resize(static_cast<size_t>(width) * height * 4);
        EXPECT_TRUE(engine->device().readBackBuffer(picture.rgba.data(), width, height));
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        savePng(picture, std::string(info->test_suite_name()) + "_" + info->name());
        return picture;
    }

    void ortho2D() {
        engine->enter2DMode();
        engine->setMatrixMode(greProjection);
        engine->ortho2D(0, width, 0, height);
        engine->setMatrixMode(greModelView);
    }

    zelOffscreenWidget widget{width, height};
    std::unique_ptr<zelD3DRenderingEngine> engine;
};

// Compares a pixel (x from the left, y from the top) with an expected colour.
inline ::testing::AssertionResult pixelNear(const zelTestPicture& picture, zelInt32 x, zelInt32 y,
                                            int r, int g, int b, int tolerance = 3) {
    const zelUInt8* p = picture.at(x, y);
    const int actual[3] = {p[0], p[1], p[2]};
    const int expected[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
        if (std::abs(actual[c] - expected[c]) > tolerance) {
            return ::testing::AssertionFailure()
                   << "pixel (" << x << ", " << y << ") is (" << actual[0] << ", " << actual[1]
                   << ", " << actual[2] << "), expected (" << r << ", " << g << ", " << b << ")";
        }
    }
    return ::testing::AssertionSuccess();
}
