/*
 * Draws small scenes with the presenter on the Direct3D-style engine, reads the frame back and
 * compares single pixels with colours worked out by hand. The presenter's root is an Inline in an
 * outer scene; draw makes the test's own scene the answer to that Inline's object id 1, renders
 * one frame and copies it into rgba. A test therefore builds its scene first, calls draw, and only
 * then looks at pixels, drawing again after a change. Mostly emissive colours are used, so that
 * the expected values do not depend on lighting.
 */
#include "../DisplayVisitorFixture.h"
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
        // The skip returns from SetUp with the presenter still null, and the test body is not run.
        // TearDown still is, where resetting a null pointer does nothing.
        if (!engine->init(&widget, kWidth, kHeight, false)) {
            GTEST_SKIP() << "no EGL display for off-screen drawing";
        }
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(engine.get());
        ASSERT_EQ(presenter->init(), 0);
        inlineNode = outer.add(new zelInline());
        zelSFUrl url;
        // Must match the id that the childRoots function in draw answers to; with another id the
        // Inline would get no root and the tests' scenes would not be drawn.
        url.setObjectIdNoRoute(1);
        ASSERT_TRUE(inlineNode->url.insertValue(-1, &url));
        presenter->setRootInline(inlineNode);
    }
    // The presenter has to go before the members it was given. Left to the destructor, members
    // would end in reverse order, so outer and session would go while the presenter still lived.
    void TearDown() override { presenter.reset(); }

    template <typename Root> void draw(TestScene<Root>& scene) {
        scene.scene()->setSession(&session);
        // Holds the test's scene by reference and stays set after draw returns, until the next
        // draw replaces it.
        outerSession.childRoots = [&scene](zelInt32 id) {
            return id == 1 ? scene.scene()->getRoot() : nullptr;
        };
        session.presenter = presenter.get();
        presenter->renderFrame();
        EXPECT_EQ(engine->getLastError(), 0);
        // Cleared first, so no pixel of an earlier frame can pass for a new one. Four bytes a
        // pixel make 76800 bytes, and the pixel (80, 60) starts at (60 * 160 + 80) * 4 = 38720.
        rgba.assign(static_cast<size_t>(kWidth) * kHeight * 4, 0);
        ASSERT_TRUE(engine->device().readBackBuffer(rgba.data(), kWidth, kHeight));
    }
    // Top row first.
    const zelUInt8* at(int x, int y) const { return rgba.data() + (y * kWidth + x) * 4; }
    // Compares red, green and blue each on its own and leaves alpha out. The result carries the
    // colour found, so a failed EXPECT_TRUE prints it.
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
        // The material is handed back because the tests differ mainly in its colours. A given list
        // in into takes the shape, as when it belongs under a Transform.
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
        // Set here so that the rectangle shows as a surface; the outline test turns it off again.
        material->filled.setValue(true);
        return material;
    }
    template <typename Root> void background(TestScene<Root>& scene, float r, float g, float b) {
        auto* node = scene.add(new zelBackground());
        float sky[] = {r, g, b};
        // The count is of floats, not colours: three make one sky colour.
        node->skyColor.setValuesNoRoute(sky, 3, true);
    }

    static constexpr zelInt32 kWidth = 160;
    static constexpr zelInt32 kHeight = 120;
    // Declared before the engine, which is initialised with its address, so that it is destroyed
    // after it.
    zelOffscreenWidget widget{kWidth, kHeight};
    std::unique_ptr<zelD3DRenderingEngine> engine;
    std::unique_ptr<zelPresenter> presenter;
    display_visitor_test::MediaSession session;
    PresentationSessionDouble outerSession;
    TestScene<zelGroup> outer{&outerSession};
    zelInline* inlineNode = nullptr;
    std::vector<zelUInt8> rgba;
};

TEST_F(DisplayVisitorPixels, ClearsToTheFirstSkyColour) {
    TestScene<zelGroup> scene;
    background(scene, 0.2f, 0.4f, 0.6f);
    draw(scene);
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153. Opposite corners show that the whole window was
    // cleared.
    EXPECT_TRUE(near(at(0, 0), 51, 102, 153, 1));
    EXPECT_TRUE(near(at(159, 119), 51, 102, 153, 1));
}

TEST_F(DisplayVisitorPixels, ShowsAnEmissiveRedBoxAtItsProjectedCentre) {
    TestScene<zelGroup> scene;
    background(scene, 0, 0, 0);
    zelMaterial* red = shape(scene, new zelBox());
    // A black diffuse colour gives light nothing to add, so the centre can be compared with the
    // emissive red exactly.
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
    // Half of blue over white: 0.5 * 0 + 0.5 * 255 = 127.5 for red and green, and 255 for blue.
    // The tolerance takes up the rounding.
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
    // Half blue over full red gives 127 in both. Had the red box been lost to the depth test, red
    // would be 0 here.
    EXPECT_TRUE(near(at(80, 60), 127, 0, 127, 3));
}

TEST_F(DisplayVisitorPixels, DrawsOverlappingRectanglesInTheirOrderedGroupOrder) {
    TestScene<zelOrderedGroup> scene;
    zelMaterial2D* first = rectangle(scene, 1, 1);
    first->emissiveColor.setValue(1, 0, 0);
    zelMaterial2D* second = rectangle(scene, 1.5f, 1.5f);
    second->emissiveColor.setValue(0, 1, 0);
    // One number for each child, the lowest drawn first: the green second child has 1, so the red
    // first child with 2 lands on top. In plain child order the larger green one would cover the
    // centre.
    float order[] = {2.0f, 1.0f};
    scene.root()->order.setValuesNoRoute(order, 2, true);
    draw(scene);
    EXPECT_TRUE(near(at(80, 60), 255, 0, 0, 1)) << "the first child, drawn last, on top";
    // A unit is 80 pixels across here. The red square reaches 40 pixels left of the centre and the
    // green one 60, so 50 lies in green alone.
    EXPECT_TRUE(near(at(80 - 50, 60), 0, 255, 0, 1)) << "the second around it";
}

TEST_F(DisplayVisitorPixels, ShowsAPictureUprightOnTheFrontOfABox) {
    TestScene<zelGroup> scene;
    background(scene, 0, 0, 0);
    auto* shapeNode = scene.add(new zelShape());
    scene.set(shapeNode->geometry, new zelBox());
    auto* appearance = scene.set(shapeNode->appearance, new zelAppearance());
    auto* material = scene.set(appearance->material, new zelMaterial());
    material->emissiveColor.setValue(1, 1, 1); // unlit, the picture shows as it is
    auto* texture = scene.set(appearance->texture, new zelImageTexture());
    zelSFUrl url;
    url.setObjectIdNoRoute(5);
    ASSERT_TRUE(texture->url.insertValue(-1, &url));
    // A decoded picture, top row first: its upper half red, its lower half blue.
    display_visitor_test::ComposerDouble composer;
    std::vector<zelUInt8> pixels = display_visitor_test::picture(4, 4, 1);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // The picture's pixels begin 32 bytes into the buffer, three bytes each: x = 1, y = 2
            // is at 32 + 9 * 3 = 59.
            zelUInt8* p = pixels.data() + 32 + (y * 4 + x) * 3;
            p[0] = y < 2 ? 255 : 0;
            p[1] = 0;
            p[2] = y < 2 ? 0 : 255;
        }
    }
    composer.show(pixels, 0);
    // The key is the object id in the texture's url; it has to be in place before draw, when the
    // picture is looked up.
    session.media[5] = &composer;
    draw(scene);
    // The box (2 units at 10) covers about 32 pixels around the centre (80, 60).
    const zelUInt8* upper = at(80, 50);
    const zelUInt8* lower = at(80, 70);
    // Both points are 10 pixels from the middle, inside their own half of the face. A picture
    // drawn upside down would swap the two colours.
    EXPECT_GT(upper[0], 200) << "the upper half of the front face shows the picture's top";
    EXPECT_LT(upper[2], 60);
    EXPECT_GT(lower[2], 200) << "the lower half shows the picture's bottom";
    EXPECT_LT(lower[0], 60);
}

TEST_F(DisplayVisitorPixels, DrawsAnUnfilledRectangleAsItsOutlineInTheLinesColourAndWidth) {
    TestScene<zelOrderedGroup> scene;
    auto* back = scene.add(new zelBackground2D());
    back->backColor.setValue(1, 1, 1);
    zelMaterial2D* frame = rectangle(scene, 1, 1);
    frame->filled.setValue(false);
    frame->emissiveColor.setValue(0, 0, 1);
    auto* line = scene.set(frame->lineProps, new zelLineProperties());
    // Red, unlike the material's blue, so the pixels tell which of the two colours the outline
    // took.
    line->lineColor.setValue(1, 0, 0);
    line->width.setValue(3);
    draw(scene);
    auto red = [&](int x, int y) {
        const zelUInt8* p = at(x, y);
        return p[0] > 200 && p[1] < 80 && p[2] < 80;
    };
    // A pixel half way between red and white, about (255, 127, 127), counts as neither.
    auto white = [&](int x, int y) {
        const zelUInt8* p = at(x, y);
        return p[0] > 240 && p[1] > 240 && p[2] > 240;
    };
    // Inside: no diagonal, no fill.
    for (int k = -20; k <= 20; k += 4) {
        EXPECT_TRUE(white(80 + k, 60 + k)) << "inside at " << 80 + k << ", " << 60 + k;
        EXPECT_TRUE(white(80 + k, 60 - k)) << "inside at " << 80 + k << ", " << 60 - k;
    }
    // Across each side along the middle row and column: one red band about 3 pixels wide.
    auto band = [&](bool horizontal, int from, int to) {
        int count = 0;
        for (int v = from; v <= to; ++v) {
            count += horizontal ? red(v, 60) : red(80, v);
        }
        return count;
    };
    // Each range crosses just one side of the outline, the left near x = 40 and the right near
    // 120; a range over both would count two bands together.
    const int left = band(true, 0, 60), right = band(true, 100, 159);
    const int top = band(false, 0, 45), bottom = band(false, 75, 119);
    for (const int width : {left, right, top, bottom}) {
        EXPECT_GE(width, 2);
        EXPECT_LE(width, 4);
    }
}

TEST_F(DisplayVisitorPixels, ShadesTheMaterialsColourWithAGreyTexture) {
    TestScene<zelGroup> scene;
    background(scene, 0, 0, 0);
    auto* light = scene.add(new zelDirectionalLight());
    // Shines along the view, away from the viewer, and so straight onto the front face.
    light->direction.setValue(0, 0, -1);
    auto* shapeNode = scene.add(new zelShape());
    scene.set(shapeNode->geometry, new zelBox());
    auto* appearance = scene.set(shapeNode->appearance, new zelAppearance());
    auto* copper = scene.set(appearance->material, new zelMaterial());
    copper->diffuseColor.setValue(0.85f, 0.5f, 0.25f);
    auto* texture = scene.set(appearance->texture, new zelPixelTexture());
    // A 2 x 2 checker of grey levels (one component).
    auto* grey = new zelUInt8[4]{255, 160, 160, 255};
    texture->image.setValue(2, 2, 1, grey);
    draw(scene);
    int copperish = 0;
    // 7 by 7 samples within 12 pixels of the centre, inside a face that reaches about 16, of which
    // 40 out of 49 must pass.
    for (int y = 48; y <= 72; y += 4) {
        for (int x = 68; x <= 92; x += 4) {
            const zelUInt8* p = at(x, y);
            // The grey multiplies the diffuse colour: 255 leaves about (217, 127, 64) and 160
            // gives about (136, 80, 40), and both keep these gaps. A texture that replaced the
            // colour would have equal channels and count nowhere.
            copperish += p[0] > p[1] + 30 && p[1] > p[2] + 15;
        }
    }
    EXPECT_GE(copperish, 40) << "the front face shows copper shades, not grey; centre ("
                             << int(at(80, 60)[0]) << ", " << int(at(80, 60)[1]) << ", "
                             << int(at(80, 60)[2]) << ")";
}

TEST_F(DisplayVisitorPixels, KeepsASharedAppearanceOnTheOtherShapesWhenTheShapeDefiningItGoes) {
    TestScene<zelOrderedGroup> scene;
    auto* back = scene.add(new zelBackground2D());
    back->backColor.setValue(1, 1, 1);
    // Three rectangles side by side; the first defines the Appearance, the others use it.
    zelShape* shapes[3];
    for (int i = 0; i < 3; ++i) {
        auto* place = scene.add(new zelTransform2D());
        // Offsets of -0.6, 0 and 0.6 put the centres at x = 32, 80 and 128. Each square is 32
        // pixels wide, so white shows between them.
        place->translation.setValue(-0.6f + 0.6f * static_cast<float>(i), 0);
        shapes[i] = scene.add(new zelShape(), place->getChildren(), 10 + i);
        auto* rect = scene.set(shapes[i]->geometry, new zelRectangle());
        rect->size.setValue(0.4f, 0.4f);
    }
    auto* appearance = scene.set(shapes[0]->appearance, new zelAppearance());
    auto* red = scene.set(appearance->material, new zelMaterial2D());
    red->filled.setValue(true);
    red->emissiveColor.setValue(1, 0, 0);
    // Shares the one Appearance node rather than a copy, so a later change to it must show on each
    // shape using it.
    shapes[1]->appearance.use(&shapes[0]->appearance);
    shapes[2]->appearance.use(&shapes[0]->appearance);
    draw(scene);
    ASSERT_TRUE(near(at(80, 60), 255, 0, 0, 2));
    // Id 10 is the first shape, the one that defined the Appearance. The pointer stays usable
    // below because the other two shapes still hold that node.
    scene.deleteNode(10);
    // A new material node, not a new colour in the old one, so the second frame must follow the
    // Appearance to its replaced child.
    auto* green = scene.set(appearance->material, new zelMaterial2D());
    green->filled.setValue(true);
    green->emissiveColor.setValue(0, 1, 0);
    draw(scene);
    EXPECT_TRUE(near(at(32, 60), 255, 255, 255, 2)) << "the deleted shape is gone";
    EXPECT_TRUE(near(at(80, 60), 0, 255, 0, 2)) << "the second shape shows the new material";
    EXPECT_TRUE(near(at(128, 60), 0, 255, 0, 2)) << "the third too";
}

} // namespace
