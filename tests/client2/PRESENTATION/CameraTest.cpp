/*
 * Checks the camera's initial state and that its matrices and viewport read back as set, with the
 * layout flag deciding whether a matrix is transposed.
 */
#include "client2/PRESENTATION/zelCamera.h"

#include <gtest/gtest.h>

TEST(Camera, StartsWithIdentityMatricesAndAnEmptyViewport) {
    const zelCamera camera;
    zelMatrix4f projection;
    // Spoiled first, so the 1 must come from getProjection.
    projection.m[0] = 7;
    camera.getProjection(projection);
    EXPECT_EQ(projection.m[0], 1.0f);
    EXPECT_EQ(camera.getViewport().width, 0);
}

TEST(Camera, StoresMatricesAsGivenOrTransposedByTheLayoutFlag) {
    zelFloat32 values[16] = {};
    // One off-diagonal value reveals the layout: flag 0 moves it to m[4], flag 1 keeps it at m[1].
    values[1] = 5;
    zelCamera camera;
    camera.setProjection(values, 0);
    camera.setModelView(values, 1);
    zelMatrix4f projection, modelView;
    camera.getProjection(projection);
    camera.getModelView(modelView);
    EXPECT_EQ(projection.m[4], 5.0f);
    EXPECT_EQ(projection.m[1], 0.0f);
    EXPECT_EQ(modelView.m[1], 5.0f);
    camera.setViewport(zelCamera::Viewport{1, 2, 3, 4});
    EXPECT_EQ(camera.getViewport().height, 4);
    camera.setViewport(5, 6, 7, 8);
    EXPECT_EQ(camera.getViewport().x, 5);
}
