#include "../SceneBuilders.h"

#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Scenes built in code, drawn by the presenter on the engine over Mesa off screen and read
// back. Skips when no EGL display can be had.
class DisplayVisitorPixels : public ::testing::Test {
protected:
    void SetUp() override {
        engine = std::make_unique<zelD3DRenderingEngine>();
        if (!engine->init(&widget, kWidth, kHeight, false)) {
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        }
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(engine.get());
        ASSERT_EQ(presenter->init(), 0);
        inlineNode = outer.add(new zelInline());
        zelSFUrl url;
        url.setObjectIdNoRoute(1);
        ASSERT_TRUE(inlineNode->url.insertValue(-1, &url));
        presenter->setRootInline(inlineNode);
    }
    void TearDown() override { presenter.reset(); }

    template <typename Root> void draw(TestScene<Root>& scene) {
        scene.scene()->setSession(&session);
        outerSession.childRoots = [&scene](zelInt32 id) {
            return id == 1 ? scene.scene()->getRoot() : nullptr;
        };
        session.presenter = presenter.get();
        presenter->renderFrame();
        EXPECT_EQ(engine->getLastError(), 0);
        rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
        ASSERT_TRUE(engine->device().readBackBuffer(rgba.data(), kWidth, kHeight));
    }
    // Top row first.
    const zelUInt8* at(int x, int y) const { return rgba.data() + (y * kWidth + x) * 4; }
    static ::testing::AssertionResult near(const zelUInt8* p, int r, int g, int b, int tolerance) {
        if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance &&
            std::abs(p[2] - b) <= tolerance) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "(" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << ") is not within "
               << tolerance << " of (" << r << ", " << g << ", " << b << ")";
    }

    template <typename Root, typename Geometry>
    zelMaterial* shape(TestScene<Root>& scene, Geometry* geometry, zelMFNode* into = nullptr) {
        auto* node = scene.add(new zelShape(), into);
        scene.set(node->geometry, geometry);
        auto* appearance = scene.set(node->appearance, new zelAppearance());
        return scene.set(appearance->material, new zelMaterial());
    }
    template <typename Root>
    zelMaterial2D* rectangle(TestScene<Root>& scene, float w, float h, zelMFNode* into = nullptr) {
        auto* node = scene.add(new zelShape(), into);
        auto* rect = scene.set(node->geometry, new zelRectangle());
        rect->size.setValue(w, h);
        auto* appearance = scene.set(node->appearance, new zelAppearance());
        auto* material = scene.set(appearance->material, new zelMaterial2D());
        material->filled.setValue(true);
        return material;
    }
    template <typename Root> void background(TestScene<Root>& scene, float r, float g, float b) {
        auto* node = scene.add(new zelBackground());
        float sky[] = {r, g, b};
        node->skyColor.setValuesNoRoute(sky, 3, true);
    }

    static constexpr zelInt32 kWidth = 160;
    static constexpr zelInt32 kHeight = 120;
    zelOffscreenWidget widget{kWidth, kHeight};
    std::unique_ptr<zelD3DRenderingEngine> engine;
    std::unique_ptr<zelPresenter> presenter;
    PresentationSessionDouble session;
    PresentationSessionDouble outerSession;
    TestScene<zelGroup> outer{&outerSession};
    zelInline* inlineNode = nullptr;
    std::vector<zelUInt8> rgba;
};

TEST_F(DisplayVisitorPixels, ClearsToTheFirstSkyColour) {
    TestScene<zelGroup> scene;
    background(scene, 0.2f, 0.4f, 0.6f);
    draw(scene);
    EXPECT_TRUE(near(at(0, 0), 51, 102, 153, 1));
    EXPECT_TRUE(near(at(159, 119), 51, 102, 153, 1));
}

TEST_F(DisplayVisitorPixels, ShowsAnEmissiveRedBoxAtItsProjectedCentre) {
    TestScene<zelGroup> scene;
    background(scene, 0, 0, 0);
    zelMaterial* red = shape(scene, new zelBox());
    red->diffuseColor.setValue(0, 0, 0);
    red->emissiveColor.setValue(1, 0, 0);
    draw(scene);
    // The default viewpoint looks at the origin from (0, 0, 10): the centre of the window.
    EXPECT_TRUE(near(at(80, 60), 255, 0, 0, 0));
    EXPECT_TRUE(near(at(2, 2), 0, 0, 0, 0));
}

TEST_F(DisplayVisitorPixels, BlendsAHalfTransparentRectangleOverTheBackground) {
    TestScene<zelOrderedGroup> scene;
    auto* back = scene.add(new zelBackground2D());
    back->backColor.setValue(1, 1, 1);
    zelMaterial2D* blue = rectangle(scene, 1, 1);
    blue->emissiveColor.setValue(0, 0, 1);
    blue->transparency.setValue(0.5f);
    draw(scene);
    EXPECT_TRUE(near(at(80, 60), 127, 127, 255, 3));
    EXPECT_TRUE(near(at(2, 2), 255, 255, 255, 0));
}

TEST_F(DisplayVisitorPixels, BlendsATransparentBoxInFrontOverTheOpaqueOneBehindIt) {
    TestScene<zelGroup> scene;
    background(scene, 0, 0, 0);
    // The transparent box comes first in the scene and nearer the viewer; drawn at once it
    // would hide the opaque one from the depth test, deferred it is blended over it.
    auto* front = scene.add(new zelTransform());
    front->translation.setValue(0, 0, 2);
    zelMaterial* glass = shape(scene, new zelBox(), front->getChildren());
    glass->diffuseColor.setValue(0, 0, 0);
    glass->emissiveColor.setValue(0, 0, 1);
    glass->transparency.setValue(0.5f);
    zelMaterial* solid = shape(scene, new zelBox());
    solid->diffuseColor.setValue(0, 0, 0);
    solid->emissiveColor.setValue(1, 0, 0);
    draw(scene);
    EXPECT_TRUE(near(at(80, 60), 127, 0, 127, 3));
}

TEST_F(DisplayVisitorPixels, DrawsOverlappingRectanglesInTheirOrderedGroupOrder) {
    TestScene<zelOrderedGroup> scene;
    zelMaterial2D* first = rectangle(scene, 1, 1);
    first->emissiveColor.setValue(1, 0, 0);
    zelMaterial2D* second = rectangle(scene, 1.5f, 1.5f);
    second->emissiveColor.setValue(0, 1, 0);
    float order[] = {2.0f, 1.0f};
    scene.root()->order.setValuesNoRoute(order, 2, true);
    draw(scene);
    EXPECT_TRUE(near(at(80, 60), 255, 0, 0, 1)) << "the first child, drawn last, on top";
    EXPECT_TRUE(near(at(80 - 50, 60), 0, 255, 0, 1)) << "the second around it";
}

} // namespace
