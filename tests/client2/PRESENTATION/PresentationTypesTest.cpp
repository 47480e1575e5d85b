/*
 * Checks the engine's basic value types: reference-counted arrays, vertex counts, default values
 * and the full-screen choice of a widget.
 */
#include "client2/engine/zelColor.h"
#include "client2/engine/zelImage.h"
#include "client2/engine/zelVertexArray.h"
#include "client2/engine/zelWidget.h"

#include <gtest/gtest.h>

TEST(RefArray, SharesBlocksAndFreesThemWithTheLastHandle) {
    zelRefArray_zelFloat32 first;
    EXPECT_FALSE(first.allocate(0));
    ASSERT_TRUE(first.allocate(4));
    first[2] = 5.0f;
    {
        zelRefArray_zelFloat32 second;
        second = first;
        EXPECT_EQ(first.referenceCount(), 2u);
        EXPECT_EQ(second[2], 5.0f);
        zelRefArray_zelFloat32 third(second);
        EXPECT_EQ(first.referenceCount(), 3u);
        ASSERT_TRUE(third.allocate(2)); // leaves the shared block
        EXPECT_EQ(first.referenceCount(), 2u);
        EXPECT_EQ(third.referenceCount(), 1u);
    }
    // The second handle ended with the block above, which takes the count from 2 to 1; the data
    // stays with the first.
    EXPECT_EQ(first.referenceCount(), 1u);
    EXPECT_EQ(first.count(), 4u);
}

TEST(VertexArray, CountsVerticesByComponents) {
    zelVertexArray_zelFloat32 coordinates;
    EXPECT_EQ(coordinates.components(), 3);
    ASSERT_TRUE(coordinates.allocate(9));
    EXPECT_EQ(coordinates.vertexCount(), 3u);
    // Zero components have to give zero vertices and not a division by zero.
    coordinates.setComponents(0);
    EXPECT_EQ(coordinates.vertexCount(), 0u);
}

TEST(PresentationTypes, StartWithTheirDefaults) {
    const zelColor4f color;
    EXPECT_EQ(color.r + color.g + color.b + color.a, 4.0f);
    const zelImage image;
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width + image.height + image.format, 0);
    const zelVec3f v;
    EXPECT_EQ(v.x + v.y + v.z, 0.0f);
}

TEST(Widget, PicksTheFullScreenModeAndPictureSize) {
    const zelOffscreenWidget widget(1, 1);
    struct Case {
        zelInt32 w, h, modeW, modeH, pictureW, pictureH;
    };
    const Case cases[] = {
        {640, 480, 640, 480, 640, 480},       {320, 240, 640, 480, 640, 480},
        {700, 400, 800, 600, 800, 458},       {400, 400, 640, 480, 480, 480},
        {1280, 1024, 1280, 1024, 1280, 1024}, {2000, 1000, 1600, 1200, 1600, 800},
        {352, 288, 640, 480, 587, 480},       {1280, 640, 1280, 1024, 1280, 640},
        {1920, 960, 1600, 1200, 1600, 800},
    };
    for (const Case& c : cases) {
        // w and h go in as the picture's size and come out as the mode; pw and ph receive the
        // picture scaled to fit it with its proportions kept. For 700x400 the mode is 800x600 and
        // the width becomes 800; 400 * 800 / 700 is 457.14, and 458 is expected, so the fraction
        // is rounded up.
        zelInt32 w = c.w, h = c.h, pw = 0, ph = 0;
        EXPECT_EQ(widget.chooseFullScreenMode(w, h, pw, ph), 0);
        EXPECT_EQ(w, c.modeW) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.modeH) << c.w << "x" << c.h;
        EXPECT_EQ(pw, c.pictureW) << c.w << "x" << c.h;
        EXPECT_EQ(ph, c.pictureH) << c.w << "x" << c.h;
    }
}
