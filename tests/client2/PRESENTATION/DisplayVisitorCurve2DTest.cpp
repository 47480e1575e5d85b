/*
 * Checks how a Curve2D node becomes a path that the engine draws. The visitor builds the path from
 * the node's points, types and fineness and keeps it between frames; a change to the curve or its
 * coordinates makes it rebuild the path and flush the engine's path cache once. The material
 * decides whether the path is drawn at all, and whether it is filled or outlined. Since frame()
 * clears the recorded calls, each check sees the latest frame only.
 */
#include "DisplayVisitorFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace display_visitor_test;

class Curve2DVisits : public DisplayVisitorOnRecordingEngine {
protected:
    // A Curve2D in a 2-D scene: a move, a line and a curve through the points given.
    zelCurve2D* curve(TestScene<zelOrderedGroup>& scene, std::vector<float> points) {
        auto* node = new zelCurve2D();
        auto* shape = shapeWith(scene, node);
        auto* look = scene.set(shape->appearance, new zelAppearance());
        // Kept for the tests to change later; it belongs to the scene of the latest call and is
        // valid only as long as that scene.
        material = scene.set(look->material, new zelMaterial2D());
        if (!points.empty()) {
            auto* coordinates = scene.set(node->point, new zelCoordinate2D());
            // The count is in floats, two for each point.
            coordinates->point.setValues(points.data(), static_cast<zelInt32>(points.size()), true);
        }
        return node;
    }
    zelMaterial2D* material = nullptr;
};

// Five points: one for the move, one for the line and three for the curve.
const std::vector<float> kOutline = {0, 0, 10, 0, 10, 40, 50, 40, 60, 0};

TEST_F(Curve2DVisits, DrawNothingWithoutPoints) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    zelCurve2D* node = curve(scene, {});
    show(scene);
    frame();
    EXPECT_TRUE(calls("drawPath").empty());
    // A coordinate node that holds no points is treated like a missing one.
    auto* coordinates = scene.set(node->point, new zelCoordinate2D());
    frame();
    EXPECT_TRUE(calls("drawPath").empty());
    float points[] = {0, 0, 5, 5};
    coordinates->point.setValues(points, 4, true);
    frame();
    // Four floats make two points, hence a path of two vertices.
    EXPECT_EQ(calls("drawPath"), std::vector<std::string>{"drawPath 2 1"});
}

TEST_F(Curve2DVisits, DrawTheSamePathEveryFrameUntilTheCurveChanges) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    zelCurve2D* node = curve(scene, kOutline);
    for (const zelInt32 type : {1, 2}) {
        zelSFInt32 value;
        value.setValue(type);
        node->type.insertValue(-1, &value);
    }
    show(scene);
    frame();
    ASSERT_EQ(calls("drawPath").size(), 1u);
    const zelUInt64 first = engine.lastPath().id();
    // Fineness 0.5: the curve flattened into 17 segments after the move and the line.
    EXPECT_EQ(engine.lastPath().count(), 19u);
    frame();
    EXPECT_TRUE(calls("flushPathCache").empty());
    // A drawn copy gets an identity of its own; the visitor's path is unchanged when the
    // engine draws it again: same vertices, and no flush.
    EXPECT_EQ(engine.lastPath().count(), 19u);

    node->fineness.setValue(1.0f);
    frame();
    EXPECT_EQ(calls("flushPathCache").size(), 1u);
    // Fine curves go to the rasteriser as a curve command of three vertices.
    EXPECT_EQ(engine.lastPath().count(), 5u);
    EXPECT_NE(engine.lastPath().id(), first);
    frame();
    EXPECT_TRUE(calls("flushPathCache").empty());
}

TEST_F(Curve2DVisits, RebuildWhenItsCoordinatesChange) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    zelCurve2D* node = curve(scene, {0, 0, 5, 5});
    show(scene);
    frame();
    EXPECT_EQ(engine.lastPath().vertex(1).x, 5.0);
    // The change is made in the coordinate node and not in the curve, so the visitor has to notice
    // changes in the child too.
    auto* coordinates = static_cast<zelCoordinate2D*>(node->point.getNode());
    float points[] = {0, 0, 7, 7};
    coordinates->point.setValues(points, 4, true);
    frame();
    EXPECT_EQ(calls("flushPathCache").size(), 1u);
    EXPECT_EQ(engine.lastPath().vertex(1).x, 7.0);
}

TEST_F(Curve2DVisits, DrawNothingUnderAFullyTransparentMaterial) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    curve(scene, kOutline);
    material->transparency.setValue(1.0f);
    show(scene);
    frame();
    EXPECT_TRUE(calls("drawPath").empty());
    // Drawing resumes in the next frame, so full transparency skips the curve without dropping it
    // for good.
    material->transparency.setValue(0.0f);
    frame();
    EXPECT_EQ(calls("drawPath").size(), 1u);
}

TEST_F(Curve2DVisits, OutlineOrFillByTheMaterial) {
    open(320, 240);
    for (const bool filled : {false, true}) {
        // A new scene for each case; curve() points material at that scene's own node.
        TestScene<zelOrderedGroup> scene;
        curve(scene, kOutline);
        material->filled.setValue(filled);
        show(scene);
        frame();
        const auto modes = calls("setPathFillMode");
        ASSERT_FALSE(modes.empty());
        // The last mode set is the one in force when the path is drawn: 2 fills it and 0 outlines
        // it.
        EXPECT_EQ(modes.back(), filled ? "setPathFillMode 2" : "setPathFillMode 0");
    }
}

} // namespace
