/*
 * Exercises the engine's matrix stacks, projections, viewport and window mappings, checking both
 * what the engine reports and what reaches the recording device. Matrices cross the engine's
 * interface row-major for column vectors, while the device holds them for row vectors, so a
 * translation sits in elements 3, 7 and 11 on one side and 12 to 14 on the other. Push, pop, load,
 * rotate and the like act on the matrix chosen with setMatrixMode, but perspective goes to the
 * projection in any mode. Several tests also check that a refused call leaves earlier values in
 * place.
 */
#include "EngineFixture.h"

#include <cmath>
#include <string>

namespace {

constexpr zelFloat32 pi = 3.14159265358979f;
const zelFloat32 identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The current matrix applied to a column vector.
void apply(zelGraphicsEngine& engine, const zelFloat32 in[4], zelFloat32 out[4]) {
    zelFloat32 m[16];
    engine.getMatrix(m);
    // Each result is one row of the matrix times the vector. The two arrays must not overlap,
    // since out is written while in is still being read.
    for (int r = 0; r < 4; ++r) {
        out[r] =
            m[r * 4] * in[0] + m[r * 4 + 1] * in[1] + m[r * 4 + 2] * in[2] + m[r * 4 + 3] * in[3];
    }
}

} // namespace

using Transforms = EngineOnRecordingDevice;

// The model-view stack takes 32 pushes and the projection stack 2. The pop fails although 32
// model-view matrices are still saved, which shows that the stacks are separate.
TEST_F(Transforms, LimitsEachMatrixStack) {
    for (int i = 0; i < 32; ++i) {
        EXPECT_TRUE(engine->pushMatrix());
    }
    EXPECT_FALSE(engine->pushMatrix());
    EXPECT_EQ(engine->getLastError(), greErrorStackOverflow);
    engine->setMatrixMode(greProjection);
    EXPECT_FALSE(engine->popMatrix());
    EXPECT_EQ(engine->getLastError(), greErrorStackUnderflow);
    EXPECT_TRUE(engine->pushMatrix());
    EXPECT_TRUE(engine->pushMatrix());
    EXPECT_FALSE(engine->pushMatrix());
    EXPECT_EQ(engine->getLastError(), greErrorStackOverflow);
}

TEST_F(Transforms, RestoresPushedMatricesAndCrossesTheInterfaceRowMajor) {
    const zelFloat32 translation[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    EXPECT_EQ(engine->loadMatrix(translation), 1);
    // The device holds row-vector matrices: translation in elements 12 to 14.
    const zelMatrix world = device->transform(transformWorld);
    EXPECT_EQ(world.m[12], 5.0f);
    EXPECT_EQ(world.m[14], 7.0f);
    ASSERT_TRUE(engine->pushMatrix());
    // The scale multiplies on the right, so the translation in m[3] stays 5; on the left it would
    // become 10. The push keeps the current matrix in place as well as saving it.
    engine->scale(2, 2, 2);
    zelFloat32 m[16];
    engine->getMatrix(m);
    EXPECT_EQ(m[0], 2.0f);
    EXPECT_EQ(m[3], 5.0f);
    ASSERT_TRUE(engine->popMatrix());
    engine->getMatrix(m);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(m[i], translation[i]);
    }
    // With the device failing, getMatrix must report the error and write nothing, so the 9
    // survives.
    device->failTransforms = true;
    zelFloat32 untouched[16] = {9};
    engine->getMatrix(untouched);
    EXPECT_EQ(untouched[0], 9.0f);
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
}

// The call made last acts first on the point: 1 * 2 + 10 = 12. The opposite order would give (1 +
// 10) * 2 = 22.
TEST_F(Transforms, MultipliesGivenMatricesToActFirst) {
    engine->translate(10, 0, 0);
    engine->scale(2, 1, 1);
    const zelFloat32 p[4] = {1, 0, 0, 1};
    zelFloat32 q[4];
    apply(*engine, p, q);
    EXPECT_FLOAT_EQ(q[0], 12.0f); // scaled, then translated
}

TEST_F(Transforms, RotatesTextureMatricesTheOtherWay) {
    // A w of 0 makes this a direction, which translations do not move. A quarter turn about z
    // takes it to (0, 1) in model-view mode and to (0, -1) in texture mode.
    const zelFloat32 x[4] = {1, 0, 0, 0};
    zelFloat32 out[4];
    engine->rotate(pi / 2, 0, 0, 1);
    apply(*engine, x, out);
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_NEAR(out[1], 1.0f, 1e-6f);
    ASSERT_TRUE(engine->setMatrixMode(greTexture0));
    engine->rotate(pi / 2, 0, 0, 1);
    apply(*engine, x, out);
    EXPECT_NEAR(out[1], -1.0f, 1e-6f);
    // Texture translations move (u, v, 1).
    engine->loadIdentity();
    engine->translate(0.25f, 0.5f, 9);
    zelFloat32 m[16];
    engine->getMatrix(m);
    // The offsets land in the third column, which the 1 in (u, v, 1) multiplies, and the fourth
    // column stays 0.
    EXPECT_EQ(m[2], 0.25f);
    EXPECT_EQ(m[6], 0.5f);
    EXPECT_EQ(m[3], 0.0f);
    EXPECT_EQ(engine->getMatrixMode(), greTexture0);
    // A refused mode must leave the old one selected, or later matrix calls would change another
    // stack.
    EXPECT_FALSE(engine->setMatrixMode(3));
    EXPECT_EQ(engine->getMatrixMode(), greTexture0);
}

TEST_F(Transforms, BuildsProjectionsOnTheProjectionTransformWhateverTheMode) {
    // Equal near and far distances leave no depth range to divide by, so the call is refused and
    // the projection stays the identity.
    engine->perspective(pi / 2, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    const zelMatrix unchanged = device->transform(transformProjection);
    EXPECT_EQ(unchanged.m[0], 1.0f);
    EXPECT_EQ(unchanged.m[11], 0.0f);

    engine->perspective(pi / 2, 2.0f, 1.0f, 11.0f); // model-view mode
    const zelMatrix p = device->transform(transformProjection);
    // With a quarter-turn field of view the cotangent of half the angle is 1, so element 5 is 1
    // and element 0 is 1 / 2 for the aspect. Depth uses far / (far - near) = 11 / 10, and element
    // 14 is that times -near. The 1 in element 11 copies z into w.
    EXPECT_NEAR(p.m[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p.m[5], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[10], 1.1f, 1e-6f);
    EXPECT_NEAR(p.m[14], -1.1f, 1e-6f);
    EXPECT_EQ(p.m[11], 1.0f);
    EXPECT_EQ(device->transform(transformWorld).m[0], 1.0f);

    engine->setMatrixMode(greProjection);
    // Clears the perspective left from above, so that none of it can enter the values checked
    // next.
    engine->loadIdentity();
    engine->ortho2D(0, 100, 0, 50);
    const zelMatrix o = device->transform(transformProjection);
    // 2 / 100 scales the width of 100 to the range -1 to 1, and -1 moves the left edge into place.
    // The 0.5 puts z = 0 halfway into a depth range of 0 to 1.
    EXPECT_FLOAT_EQ(o.m[0], 0.02f);
    EXPECT_FLOAT_EQ(o.m[12], -1.0f);
    EXPECT_FLOAT_EQ(o.m[14], 0.5f);
    // Left equals right, and the width is a divisor.
    engine->ortho2D(0, 0, 0, 1);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
}

TEST_F(Transforms, LooksAtTheCentreAlongTheNegativeZAxis) {
    engine->lookAt(0, 0, 10, 0, 0, 0, 0, 1, 0);
    const zelFloat32 centre[4] = {0, 0, 0, 1};
    zelFloat32 eye[4];
    apply(*engine, centre, eye);
    EXPECT_NEAR(eye[0], 0.0f, 1e-6f);
    EXPECT_NEAR(eye[2], -10.0f, 1e-6f);
}

TEST_F(Transforms, ProjectsAndUnprojectsPointsAgainstTheViewport) {
    zelFloat32 projection[16];
    engine->setMatrixMode(greProjection);
    engine->perspective(pi / 3, 1.5f, 1.0f, 100.0f);
    // Read back through the interface, the projection has the row-major form that project and
    // unProject are given below.
    engine->getMatrix(projection);
    engine->setMatrixMode(greModelView);
    const zelFloat32 modelView[16] = {1, 0, 0, 2, 0, 1, 0, -1, 0, 0, 1, -20, 0, 0, 0, 1};
    const zelFloat32 viewport[4] = {10, 20, 300, 200};

    struct Case {
        zelFloat32 x, y;
    };
    const Case cases[] = {{0, 0}, {-3, 2}, {4, 4}};
    for (const Case& c : cases) {
        zelFloat32 wx, wy, wz;
        engine->project(c.x, c.y, 0, modelView, projection, viewport, wx, wy, wz);
        // Window z comes back as 0 although the point lies 20 units from the eye, so the depth
        // cannot be fed back to unProject. The test checks a whole ray instead.
        EXPECT_EQ(wz, 0.0f);
        // The point lies on the ray unprojected from its window position (y counted down).
        zelFloat32 nearX, nearY, nearZ, farX, farY, farZ;
        // Mirrors y about the middle of the viewport: 2 * 20 + 200 - wy is 240 - wy, so 120 stays
        // 120 and 20 becomes 220.
        engine->unProject(wx, viewport[1] * 2 + viewport[3] - wy, 0, modelView, projection,
                          viewport, nearX, nearY, nearZ);
        engine->unProject(wx, viewport[1] * 2 + viewport[3] - wy, 1, modelView, projection,
                          viewport, farX, farY, farZ);
        EXPECT_EQ(engine->getLastError(), 0);
        // Finds where the ray crosses z = 0. With the model moved by -20, the near plane lies at z
        // = 19 and the far plane at -80, so t is about 19 / 99.
        const zelFloat32 t = (0 - nearZ) / (farZ - nearZ);
        EXPECT_NEAR(nearX + t * (farX - nearX), c.x, 1e-3f);
        EXPECT_NEAR(nearY + t * (farY - nearY), c.y, 1e-3f);
    }
    // The viewport centre projects from the point on the axis.
    zelFloat32 wx, wy, wz;
    // The point (-2, 1) cancels the model-view translation of (2, -1), leaving it on the axis. The
    // centre is 10 + 300 / 2 across and 20 + 200 / 2 down.
    engine->project(-2, 1, -5, modelView, projection, viewport, wx, wy, wz);
    EXPECT_NEAR(wx, 160.0f, 1e-3f);
    EXPECT_NEAR(wy, 120.0f, 1e-3f);

    zelFloat32 px, py;
    const zelFloat32 ortho[16] = {0.01f, 0, 0, 0, 0, 0.02f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    engine->projectToWindow(50, 25, identity, ortho, viewport, px, py);
    // 50 * 0.01 and 25 * 0.02 both give 0.5, which is 1.5 half-sizes from the viewport's lower
    // bound.
    EXPECT_FLOAT_EQ(px, 10 + 150 * 1.5f);
    EXPECT_FLOAT_EQ(py, 20 + 100 * 1.5f);
}

// The zero third row gives flat no inverse. The outputs start at 7, 8 and 9 to show that a refusal
// writes none of them.
TEST_F(Transforms, RefusesToUnprojectThroughASingularMatrix) {
    const zelFloat32 flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const zelFloat32 viewport[4] = {0, 0, 100, 100};
    zelFloat32 x = 7, y = 8, z = 9;
    engine->unProject(50, 50, 0.5f, flat, identity, viewport, x, y, z);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_EQ(x, 7.0f);
    EXPECT_EQ(y, 8.0f);
    EXPECT_EQ(z, 9.0f);
    const zelFloat32 zero[16] = {};
    engine->unProject(50, 50, 0.5f, zero, zero, viewport, x, y, z);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_EQ(x, 7.0f);
}

TEST_F(Transforms, RefusesAPointAtInfinity) {
    // With the identity everywhere but the view's z flip, w stays 1: use a projection whose
    // last row maps the point to w = 0.
    const zelFloat32 projection[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 1};
    const zelFloat32 viewport[4] = {0, 0, 100, 100};
    zelFloat32 x = 7, y = 8, z = 9;
    // The normalised point (0, 0, 1) comes back with w = 0.
    engine->unProject(50, 50, 1, identity, projection, viewport, x, y, z);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_EQ(x, 7.0f);
}

TEST_F(Transforms, StoresTheViewportOnlyWhenTheDeviceTakesIt) {
    engine->setViewport(10, 20, 30, 40);
    zelFloat32 x, y, w, h;
    engine->getViewport(x, y, w, h);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(h, 40.0f);
    // The engine counts y upwards from the bottom, the device downwards from the top.
    EXPECT_EQ(device->deviceViewportValues[1], 40); // 100 - (20 + 40)
    // The refused size must not replace the stored one, so the width read back is still 30.
    engine->setViewport(0, 0, 200, 10);
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
    engine->getViewport(x, y, w, h);
    EXPECT_EQ(w, 30.0f);
    // Windowed, the screen mappings change nothing.
    zelFloat32 a = 1.5f, b = 2.5f, c = 3.5f, d = 4.5f;
    engine->windowToScreen(a, b, c, d);
    EXPECT_EQ(a, 1.5f);
    EXPECT_EQ(d, 4.5f);
}

// With 100 units across the projection, half a pixel comes out as half a unit. In 3D mode the call
// returns false and still sets the offset to 0.
TEST_F(Transforms, AlignsTwoDimensionalDrawingByHalfAPixelOnlyWhereTheDeviceNeedsIt) {
    engine->setMatrixMode(greProjection);
    engine->ortho2D(0, 100, 0, 100);
    engine->setMatrixMode(greModelView);
    zelFloat32 dx, dy;
    ASSERT_TRUE(engine->alignmentOffset(dx, dy));
    EXPECT_NEAR(dx, -0.5f, 1e-4f);
    EXPECT_NEAR(dy, -0.5f, 1e-4f);
    engine->enter3DMode();
    EXPECT_FALSE(engine->alignmentOffset(dx, dy));
    EXPECT_EQ(dx, 0.0f);
    engine->enter2DMode();
    // Changed after init, and must still take effect. The call returns true even for an offset of
    // zero, so the result does not tell whether there is anything to shift.
    device->halfPixel = 0.0f; // pixel centres at half coordinates: no offset
    ASSERT_TRUE(engine->alignmentOffset(dx, dy));
    EXPECT_NEAR(dx, 0.0f, 1e-6f);
    EXPECT_NEAR(dy, 0.0f, 1e-6f);
}

TEST_F(Transforms, DrawsAFullScreenPictureAtItsOwnSizeScaledOntoTheDisplayMode) {
    // The full-screen window covers a 640 x 480 screen; the pictures keep their size.
    struct Case {
        zelInt32 width, height;
        zelFloat32 scaleX, scaleY, offsetX, offsetY;
    };
    // The smaller of the two ratios is used so that the whole picture fits. For 352 x 288 that is
    // 480 / 288, which makes the width 586.67, taken as 587 whole pixels; the bands are then (640
    // - 587) / 2 = 26.5 wide.
    const Case cases[] = {
        {400, 300, 1.6f, 1.6f, 0, 0},                     // 4:3, fills the screen
        {352, 288, 587.0f / 352, 480.0f / 288, 26.5f, 0}, // narrower: bands left and right
        {640, 240, 1.0f, 1.0f, 0, 120},                   // wider: bands above and below
    };
    zelOffscreenWidget screen{640, 480};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        engine->release();
        ASSERT_TRUE(engine->init(&screen, c.width, c.height, true));
        ASSERT_TRUE(engine->isFullScreen());
        EXPECT_EQ(device->width(), c.width);
        EXPECT_EQ(device->height(), c.height);
        EXPECT_EQ(device->displayWidth(), 640);
        EXPECT_EQ(device->displayHeight(), 480);
        EXPECT_NEAR(device->scaleX(), c.scaleX, 1e-4f);
        EXPECT_NEAR(device->scaleY(), c.scaleY, 1e-4f);
        // The scene sees a viewport of its own size; the device's is the picture on the screen.
        zelFloat32 x, y, w, h;
        engine->getViewport(x, y, w, h);
        EXPECT_EQ(w, static_cast<zelFloat32>(c.width));
        EXPECT_EQ(h, static_cast<zelFloat32>(c.height));
        // A tolerance of one pixel lets an offset such as 26.5 be rounded either way.
        EXPECT_NEAR(device->deviceViewportValues[0], c.offsetX, 1.0f);
        EXPECT_NEAR(device->deviceViewportValues[2], c.width * c.scaleX, 1.0f);
        EXPECT_NEAR(device->deviceViewportValues[3], c.height * c.scaleY, 1.0f);
        // A screen position maps back to the picture's pixel under it, and the reverse.
        zelFloat32 px = c.offsetX + 0.5f * c.width * c.scaleX;
        zelFloat32 py = c.offsetY + 0.25f * c.height * c.scaleY;
        zelFloat32 pw = 0, ph = 0;
        engine->screenToWindow(px, py, pw, ph);
        EXPECT_NEAR(px, c.width / 2.0f, 1e-3f);
        EXPECT_NEAR(py, c.height / 4.0f, 1e-3f);
        zelFloat32 sx = 10, sy = 20, sw = 30, sh = 40;
        engine->windowToScreen(sx, sy, sw, sh);
        EXPECT_NEAR(sx, 10 * c.scaleX + c.offsetX, 1e-3f);
        EXPECT_NEAR(sy, 20 * c.scaleY + c.offsetY, 1e-3f);
        // Sizes are only scaled; the band offset applies to positions.
        EXPECT_NEAR(sh, 40 * c.scaleY, 1e-3f);
        // A reset keeps the full screen and takes the size it is given as the picture's.
        engine->reset(c.height, c.height);
        EXPECT_TRUE(engine->isFullScreen());
        EXPECT_EQ(device->width(), c.height);
        EXPECT_EQ(device->displayWidth(), 640);
    }
    // Without a size, full screen draws at the widget's.
    engine->release();
    ASSERT_TRUE(engine->init(&screen, true));
    EXPECT_EQ(device->width(), 640);
    EXPECT_EQ(device->height(), 480);
    zelFloat32 x, y, w, h;
    engine->getViewport(x, y, w, h);
    EXPECT_EQ(w, 640.0f);
    EXPECT_NEAR(device->scaleX(), 1.0f, 1e-6f);
    // Windowed, a size other than the window's still gives way to the window's.
    engine->release();
    ASSERT_TRUE(engine->init(&screen, 400, 300, false));
    EXPECT_EQ(device->width(), 640);
}
