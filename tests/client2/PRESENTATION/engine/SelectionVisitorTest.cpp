// Picking on the real engine: which geometry lies under a pointer, in which order, and what the
// traversal never enters.

#include "PickingBench.h"

#include "client2/PRESENTATION/zelSelectionVisitor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

class Picking : public ::testing::Test {
protected:
    void SetUp() override {
        if (!bench.ok)
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        visitor.setHitList(&hits);
    }

    template <typename Root> void show(TestScene<Root>& scene) { bench.root = scene.root(); }

    // The geometry hit at a widget pixel, first hit first.
    std::vector<zelNode*> pickAt(zelInt32 x, zelInt32 y) {
        visitor.reset();
        visitor.setGraphicsEngine(bench.engine.get());
        visitor.setRenderMaps(&bench.maps);
        visitor.setPointer(x, y);
        visitor.beginFrame();
        bench.root->accept(visitor);
        visitor.endFrame();
        std::vector<zelNode*> nodes;
        for (std::size_t i = 0; i < hits.count(); ++i)
            nodes.push_back(hits.at(i).geometry);
        return nodes;
    }
    std::vector<zelNode*> pickAt(const zelCamera& camera, zelFloat32 x, zelFloat32 y,
                                 zelFloat32 z = 0) {
        zelFloat32 px = 0;
        zelFloat32 py = 0;
        bench.pixelOf(camera, x, y, z, px, py);
        return pickAt(static_cast<zelInt32>(std::lround(px)), static_cast<zelInt32>(std::lround(py)));
    }

    PickingBench bench;
    zelHitList hits;
    zelSelectionVisitor visitor;
};

TEST_F(Picking, PutsTheLaterDrawnOfTwoOverlapping2DShapesFirst) {
    TestScene<zelOrderedGroup> scene;
    zelRectangle* first = shapeWith<zelRectangle>(scene, nullptr);
    first->size.storeValue(60, 40);
    auto* moved = scene.add(new zelTransform2D());
    moved->translation.storeValue(20, 0);
    zelRectangle* second = shapeWith<zelRectangle>(scene, moved->getChildren());
    second->size.storeValue(60, 40);
    const zelCamera& camera = bench.camera2D(scene.root());
    show(scene);

    EXPECT_EQ(pickAt(camera, 10, 0), (std::vector<zelNode*>{second, first}));
    EXPECT_EQ(pickAt(camera, -25, 0), std::vector<zelNode*>{first});
    EXPECT_EQ(pickAt(camera, 45, 0), std::vector<zelNode*>{second});
    EXPECT_TRUE(pickAt(camera, 0, 30).empty());
    // The kept hit knows its way down: the Transform2D on both paths.
    pickAt(camera, 45, 0);
    ASSERT_EQ(hits.count(), 1u);
    EXPECT_EQ(hits.at(0).transformPath.count(), 1);
    EXPECT_EQ(hits.at(0).groupPath.count(), 2); // the root and the Transform2D
    EXPECT_EQ(hits.at(0).kind, zelGeometryRectangle);
}

// A 2-D root holding a 3-D layer of 150 x 110 pixels with its own camera.
struct LayeredScene {
    explicit LayeredScene(PickingBench& bench, zelFloat32 layerWidth = 150,
                          zelFloat32 layerHeight = 110) {
        layer = scene.add(new zelLayer3D());
        layer->size.storeValue(layerWidth, layerHeight);
        auto* nearTransform = scene.add(new zelTransform(), layer->getChildren());
        nearTransform->translation.storeValue(0, 0, 1);
        nearBox = shapeWith<zelBox>(scene, nearTransform->getChildren());
        auto* farTransform = scene.add(new zelTransform(), layer->getChildren());
        farTransform->translation.storeValue(0, 0, -1);
        farBox = shapeWith<zelBox>(scene, farTransform->getChildren());
        farBox->size.storeValue(6, 6, 0.5f);
        bench.camera2D(scene.root());
        layerCamera = &bench.camera3D(layer);
        bench.root = scene.root();
    }
    TestScene<zelOrderedGroup> scene;
    zelLayer3D* layer = nullptr;
    zelBox* nearBox = nullptr;
    zelBox* farBox = nullptr;
    const zelCamera* layerCamera = nullptr;
};

TEST_F(Picking, PutsTheNearerOfTwo3DShapesInALayerFirst) {
    LayeredScene layered(bench);
    EXPECT_EQ(pickAt(*layered.layerCamera, 0, 0, 1),
              (std::vector<zelNode*>{layered.nearBox, layered.farBox}));
    // Beside the small near box only the wide far box lies under the pointer.
    EXPECT_EQ(pickAt(*layered.layerCamera, 2.2f, 0, -1), std::vector<zelNode*>{layered.farBox});
    // The near box's hit lies nearer the eye: greater z in the camera's coordinates.
    pickAt(*layered.layerCamera, 0, 0, 1);
    ASSERT_EQ(hits.count(), 2u);
    EXPECT_GT(hits.at(0).point.z, hits.at(1).point.z);
    // The hit keeps the layer camera as it was when found, not the render maps' record.
    zelMatrix4f kept;
    zelMatrix4f layer;
    hits.at(0).camera.getModelView(kept);
    layered.layerCamera->getModelView(layer);
    EXPECT_TRUE(std::equal(std::begin(kept.m), std::end(kept.m), std::begin(layer.m)));
    hits.at(0).camera.getProjection(kept);
    layered.layerCamera->getProjection(layer);
    EXPECT_TRUE(std::equal(std::begin(kept.m), std::end(kept.m), std::begin(layer.m)));
    EXPECT_NE(&hits.at(0).camera, layered.layerCamera);
}

TEST_F(Picking, SkipsANestedLayerWhoseRectangleTheRayMisses) {
    // 20 x 20 pixels around the middle: the far box is still drawn beyond it by the 3-D camera,
    // but the layer clips it away.
    LayeredScene layered(bench, 20, 20);
    EXPECT_EQ(pickAt(*layered.layerCamera, 0, 0, -1).size(), 2u);
    zelFloat32 px = 0;
    zelFloat32 py = 0;
    bench.pixelOf(*layered.layerCamera, 2.5f, 0, -1, px, py);
    ASSERT_GT(px - PickingBench::width / 2.0f, 10.0f); // outside the layer's rectangle
    EXPECT_TRUE(pickAt(static_cast<zelInt32>(px), static_cast<zelInt32>(py)).empty());
}

TEST_F(Picking, HitsNothingOfASwitchWhoseChoiceIsMinusOne) {
    TestScene<zelOrderedGroup> scene;
    auto* choose = scene.add(new zelSwitch());
    zelShape* shape = scene.add(new zelShape(), &choose->choice);
    auto* rectangle = new zelRectangle();
    scene.set(shape->geometry, rectangle);
    rectangle->size.storeValue(40, 40);
    const zelCamera& camera = bench.camera2D(scene.root());
    show(scene);
    EXPECT_TRUE(pickAt(camera, 0, 0).empty());
    choose->whichChoice.setValue(0);
    EXPECT_EQ(pickAt(camera, 0, 0), std::vector<zelNode*>{rectangle});
}

TEST_F(Picking, NeverEntersFormLayoutCollisionLODOrInline) {
    struct Case {
        const char* name;
        std::function<zelMFNode*(TestScene<zelOrderedGroup>&)> container;
    };
    const Case cases[] = {
        {"Form", [](auto& s) { return s.add(new zelForm())->getChildren(); }},
        {"Layout", [](auto& s) { return s.add(new zelLayout())->getChildren(); }},
        {"Collision", [](auto& s) { return s.add(new zelCollision())->getChildren(); }},
        {"LOD", [](auto& s) { return &s.add(new zelLOD())->level; }},
        {"the root, for comparison", [](auto& s) { return s.root()->getChildren(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestScene<zelOrderedGroup> scene;
        zelRectangle* rectangle = shapeWith<zelRectangle>(scene, c.container(scene));
        rectangle->size.storeValue(40, 40);
        // An Inline beside it has no children of its own to enter.
        scene.add(new zelInline());
        const zelCamera& camera = bench.camera2D(scene.root());
        show(scene);
        const bool atRoot = std::string(c.name) == "the root, for comparison";
        EXPECT_EQ(pickAt(camera, 0, 0).size(), atRoot ? 1u : 0u);
    }
}

TEST_F(Picking, GivesATextWithoutFontStyleTheDefaultStyleWhenPicked) {
    TestScene<zelOrderedGroup> scene;
    auto* scaled = scene.add(new zelTransform2D());
    scaled->scale.storeValue(20, 20);
    zelText* text = shapeWith<zelText>(scene, scaled->getChildren());
    text->string.appendString("Hello");
    ASSERT_EQ(text->fontStyle.getNode(), nullptr);
    const zelCamera& camera = bench.camera2D(scene.root());
    show(scene);
    // Five characters of size 1 are 3 units wide and one line 1 unit high: 60 x 20 pixels.
    EXPECT_EQ(pickAt(camera, 30, 10), std::vector<zelNode*>{text});
    ASSERT_NE(text->fontStyle.getNode(), nullptr);
    EXPECT_EQ(text->fontStyle.getNode()->getNodeType(), zelFontStyle::kTypeCode);
    EXPECT_TRUE(pickAt(camera, 70, 10).empty());
}

TEST_F(Picking, HitsAnOffAxisSphereInsideItsOutlineAtItsFrontPoint) {
    TestScene<zelGroup> scene;
    auto* moved = scene.add(new zelTransform());
    moved->translation.storeValue(1.5f, 0, 0);
    zelSphere* sphere = shapeWith<zelSphere>(scene, moved->getChildren());
    const zelFloat32 eyeZ = 5;
    const zelCamera& camera = bench.camera3D(scene.root(), eyeZ);
    show(scene);

    // The outline in the row through the centre: where the lines from the eye touch the circle
    // of radius 1 around (1.5, 0) in the x-z plane.
    const double cx = 1.5, cz = 0, ex = 0, ez = eyeZ, r = 1;
    const double d = std::hypot(cx - ex, cz - ez);
    const double alpha = std::asin(r / d);
    const double ux = (cx - ex) / d, uz = (cz - ez) / d;
    zelFloat32 edges[2];
    for (int side = 0; side < 2; ++side) {
        const double a = side == 0 ? alpha : -alpha;
        const double tx = ux * std::cos(a) - uz * std::sin(a);
        const double tz = ux * std::sin(a) + uz * std::cos(a);
        const double reach = d * std::cos(alpha);
        zelFloat32 py = 0;
        bench.pixelOf(camera, static_cast<zelFloat32>(ex + reach * tx), 0,
                      static_cast<zelFloat32>(ez + reach * tz), edges[side], py);
    }
    const zelFloat32 left = std::min(edges[0], edges[1]);
    const zelFloat32 right = std::max(edges[0], edges[1]);
    ASSERT_GT(left, PickingBench::width / 2.0f); // wholly right of the view axis

    zelInt32 firstHit = -1;
    zelInt32 lastHit = -1;
    for (zelInt32 x = 0; x < PickingBench::width; ++x) {
        if (!pickAt(x, PickingBench::height / 2).empty()) {
            if (firstHit < 0)
                firstHit = x;
            lastHit = x;
        }
    }
    EXPECT_NEAR(firstHit, left, 1.0);
    EXPECT_NEAR(lastHit, right, 1.0);

    // The hit point is on the sphere, on the side facing the eye.
    ASSERT_EQ(pickAt(camera, 1.5f, 0, 0), std::vector<zelNode*>{sphere});
    const zelVec3f p = hits.at(0).point; // camera coordinates: the centre is at (1.5, 0, -5)
    EXPECT_NEAR(std::sqrt((p.x - 1.5) * (p.x - 1.5) + p.y * p.y + (p.z + eyeZ) * (p.z + eyeZ)), 1.0,
                1e-3);
    EXPECT_GT(p.z, -eyeZ + 0.5f);
    EXPECT_FALSE(hits.at(0).boxValid);
}

TEST_F(Picking, FindsNothingWithoutACameraForTheRoot) {
    TestScene<zelOrderedGroup> scene;
    shapeWith<zelRectangle>(scene, nullptr)->size.storeValue(100, 100);
    show(scene);
    EXPECT_TRUE(pickAt(80, 60).empty());
}

} // namespace
