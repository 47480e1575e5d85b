#include "DisplayVisitorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace display_visitor_test;

TEST_F(DisplayVisitorOnRecordingEngine, WidensThePortraitFieldOfViewByTheAspect) {
    open(300, 400);
    TestScene<zelGroup> scene;
    show(scene);
    frame();
    const auto perspective = calls("perspective");
    ASSERT_EQ(perspective.size(), 1u);
    const auto args = argumentsOf(perspective[0]);
    EXPECT_NEAR(args[0], 2 * std::atan(std::tan(0.392699) / 0.75), 1e-5);
    EXPECT_NEAR(args[1], 0.75, 1e-6);
    EXPECT_EQ(args[2], 1.0f);
    EXPECT_EQ(args[3], 2000.0f);
}

TEST_F(DisplayVisitorOnRecordingEngine, ClearsToTheFirstSkyColourOfTheBoundBackground) {
    open(320, 240);
    TestScene<zelGroup> scene;
    auto* background = scene.add(new zelBackground());
    float sky[] = {0.05f, 0.05f, 0.3f, 1, 1, 1};
    background->skyColor.setValuesNoRoute(sky, 6, true);
    show(scene);
    frame();
    const auto clears = between("setClearColor", "clear");
    ASSERT_EQ(clears.size(), 2u);
    const auto args = argumentsOf(clears[0]);
    EXPECT_FLOAT_EQ(args[0], 0.05f);
    EXPECT_FLOAT_EQ(args[2], 0.3f);
    EXPECT_EQ(clears[1], "clear 1");
}

TEST_F(DisplayVisitorOnRecordingEngine, DrawsOrderedChildrenByTheirOrderAndLeavesTheRestOut) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    rectangle(scene, 1, 1);
    rectangle(scene, 2, 2);
    rectangle(scene, 3, 3);
    float order[] = {2.0f, 1.0f};
    scene.root()->order.setValuesNoRoute(order, 2, true);
    show(scene);
    frame();
    EXPECT_EQ(calls("drawTexturedRect"),
              (std::vector<std::string>{"drawTexturedRect -1 -1 1 1",
                                        "drawTexturedRect -0.5 -0.5 0.5 0.5"}));
}

TEST_F(DisplayVisitorOnRecordingEngine, DrawsNoSwitchChoiceOutsideTheChoices) {
    open(320, 240);
    struct Case {
        zelInt32 which;
        std::size_t drawn;
    };
    const Case cases[] = {{-1, 0}, {0, 1}, {1, 1}, {2, 0}, {7, 0}};
    for (const Case& c : cases) {
        TestScene<zelOrderedGroup> scene;
        auto* choice = scene.add(new zelSwitch());
        rectangle(scene, 1, 1, &choice->choice);
        rectangle(scene, 2, 2, &choice->choice);
        choice->whichChoice.setValueNoRoute(c.which);
        show(scene);
        frame();
        EXPECT_EQ(calls("drawTexturedRect").size(), c.drawn) << "whichChoice " << c.which;
    }
}

TEST_F(DisplayVisitorOnRecordingEngine, PushesAndPopsOnlyForATransformAtItsDefaults) {
    open(320, 240);
    TestScene<zelGroup> scene;
    auto* transform = scene.add(new zelTransform());
    shapeWith(scene, new zelBox(), transform->getChildren());
    auto* plane = scene.add(new zelTransform2D());
    shapeWith(scene, new zelBox(), plane->getChildren());
    show(scene);
    frame();
    std::vector<std::string> inside;
    bool open = false;
    for (const std::string& call : engine.calls()) {
        if (call == "pushMatrix") {
            open = true;
        }
        if (open && (call.rfind("translate", 0) == 0 || call.rfind("rotate", 0) == 0 ||
                     call.rfind("scale", 0) == 0)) {
            inside.push_back(call);
        }
        if (call == "popMatrix") {
            open = false;
        }
    }
    EXPECT_TRUE(inside.empty()) << inside.front();
    EXPECT_EQ(calls("pushMatrix").size(), 2u);
    EXPECT_EQ(calls("popMatrix").size(), 2u);
}

TEST_F(DisplayVisitorOnRecordingEngine, WaitsForTheWidgetToTakeTheSizeTheSceneDeclares) {
    open(400, 300);
    TestScene<zelOrderedGroup> scene;
    scene.scene()->setPixelGeometry(true, 320, 240);
    rectangle(scene, 10, 10);
    show(scene);
    frame();
    EXPECT_TRUE(calls("drawTexturedRect").empty());
    EXPECT_EQ(widget.calls().back(), "resize 320 240");
    presenter->resize(320, 240);
    frame();
    EXPECT_EQ(calls("drawTexturedRect").size(), 1u);
    // Pixel metrics: one unit a pixel, about the centre.
    EXPECT_EQ(calls("ortho2D"), std::vector<std::string>{"ortho2D -160 160 -120 120"});
}

TEST_F(DisplayVisitorOnRecordingEngine, KeepsTheScaleOfANestedLayerCutByItsParent) {
    open(400, 300);
    TestScene<zelOrderedGroup> scene;
    scene.scene()->setPixelGeometry(true, 400, 300);
    auto* move = scene.add(new zelTransform2D());
    move->translation.setValue(150, 0);
    auto* layer = scene.add(new zelLayer2D(), move->getChildren());
    layer->size.setValue(200, 100);
    rectangle(scene, 10, 10, layer->getChildren());
    show(scene);
    frame();
    presenter->resize(400, 300);
    frame();
    // Unclipped the layer spans x 250 to 450 at one unit a pixel; the window ends at 400.
    const auto viewports = calls("setViewport");
    ASSERT_FALSE(viewports.empty());
    EXPECT_EQ(viewports.back(), "setViewport 250 100 150 100");
    const auto projections = calls("ortho2D");
    ASSERT_EQ(projections.size(), 2u);
    const auto args = argumentsOf(projections[1]);
    EXPECT_FLOAT_EQ(args[1] - args[0], 150.0f); // 150 pixels show 150 units
    EXPECT_FLOAT_EQ(args[0], -100.0f);
    EXPECT_FLOAT_EQ(args[3] - args[2], 100.0f);
    EXPECT_EQ(calls("drawTexturedRect").size(), 1u);
}

TEST_F(DisplayVisitorOnRecordingEngine, PlacesALayerInItsParentsRectangleAfterASiblingLayer) {
    open(480, 360);
    TestScene<zelOrderedGroup> scene;
    scene.scene()->setPixelGeometry(true, 480, 360);
    auto* left = scene.add(new zelTransform2D());
    left->translation.setValue(-120, 80);
    auto* first = scene.add(new zelLayer3D(), left->getChildren());
    first->size.setValue(200, 160);
    auto* right = scene.add(new zelTransform2D());
    right->translation.setValue(120, 80);
    auto* second = scene.add(new zelLayer2D(), right->getChildren());
    second->size.setValue(200, 160);
    show(scene);
    frame();
    const auto viewports = calls("setViewport");
    ASSERT_EQ(viewports.size(), 3u);
    EXPECT_EQ(viewports[1], "setViewport 20 180 200 160");
    EXPECT_EQ(viewports[2], "setViewport 260 180 200 160");
}

// A textured Rectangle on a composer's picture.
class TexturedRectangle : public DisplayVisitorOnRecordingEngine {
protected:
    void build(zelNode* texture) {
        open(400, 300);
        auto* shape = scene.add(new zelShape());
        auto* rect = scene.set(shape->geometry, new zelRectangle());
        rect->size.setValue(1, 1);
        appearance = scene.set(shape->appearance, new zelAppearance());
        scene.set(appearance->texture, texture);
        session.media[5] = &composer;
        show(scene);
    }
    template <typename T> T* textureNode() {
        auto* node = new T();
        zelSFUrl url;
        url.setObjectIdNoRoute(5);
        node->url.insertValue(-1, &url);
        return node;
    }

    TestScene<zelOrderedGroup> scene;
    zelAppearance* appearance = nullptr;
    ComposerDouble composer;
};

TEST_F(TexturedRectangle, ScalesTextureCoordinatesToThePartOfTheTextureThePictureFills) {
    engine.powerOfTwoTextures = true;
    build(textureNode<zelImageTexture>());
    composer.show(picture(176, 144, 1), 40);
    frame();
    const auto coords = engine.lastTexCoords();
    ASSERT_EQ(coords.size(), 8u);
    EXPECT_FLOAT_EQ(coords[4], 0.6875f);
    EXPECT_FLOAT_EQ(coords[5], 0.5625f);
    EXPECT_EQ(composer.locks, composer.unlocks);
}

TEST_F(TexturedRectangle, ShowsABlackPlaceholderWhileTheStreamIsStoppedUntilTheNextPicture) {
    build(textureNode<zelMovieTexture>());
    composer.show(picture(176, 144, 1), 40);
    frame();
    composer.stopped = true;
    frame();
    composer.show(picture(176, 144, 1), 80);
    frame(); // still stopped: the placeholder stays
    composer.stopped = false;
    frame();
    const auto uploads = engine.uploads();
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[0].width, 176);
    EXPECT_EQ(uploads[1].width, 2);
    EXPECT_EQ(uploads[1].height, 2);
    EXPECT_EQ(uploads[1].format, 0);
    EXPECT_EQ(uploads[2].width, 176);
    EXPECT_EQ(engine.liveTextures().size(), 1u);
}

TEST_F(TexturedRectangle, UploadsAPictureOnlyWhenANewerOneIsCurrent) {
    build(textureNode<zelMovieTexture>());
    composer.show(picture(8, 8, 1), 40);
    frame();
    frame();
    composer.show(picture(8, 8, 1), 80);
    frame();
    EXPECT_EQ(engine.uploads().size(), 2u);
    composer.pixels.clear(); // the stream has nothing to show: its texture goes
    frame();
    EXPECT_TRUE(engine.liveTextures().empty());
}

TEST_F(TexturedRectangle, KeepsTheMaterialsOwnDiffuseColourUnderATexture) {
    auto* texture = textureNode<zelImageTexture>();
    build(texture);
    auto* material = scene.set(appearance->material, new zelMaterial());
    material->diffuseColor.setValue(1, 0, 0);
    composer.show(picture(8, 8, 1), 40);
    frame();
    const float* diffuse = material->diffuseColor.getValue();
    EXPECT_EQ(diffuse[0], 1.0f);
    EXPECT_EQ(diffuse[1], 0.0f);
    EXPECT_EQ(diffuse[2], 0.0f);
    ASSERT_FALSE(engine.materials().empty());
    EXPECT_EQ(engine.materials().back().diffuse[1], 1.0f); // white in the engine's record
    // Without the texture the material's own colour is back.
    appearance->texture.setValue(nullptr);
    frame();
    EXPECT_EQ(engine.materials().back().diffuse[0], 1.0f);
    EXPECT_EQ(engine.materials().back().diffuse[1], 0.0f);
}

TEST_F(TexturedRectangle, DrawsAVideoPortBitmapAtItsPixelWidthInMeterMetrics) {
    open(400, 300);
    auto* shape = scene.add(new zelShape());
    scene.set(shape->geometry, new zelBitmap());
    appearance = scene.set(shape->appearance, new zelAppearance());
    scene.set(appearance->texture, textureNode<zelMovieTexture>());
    session.media[5] = &composer;
    composer.format = false;
    composer.show(picture(176, 144, 1), 40);
    show(scene);
    frame();
    const auto placed = calls("placeVideoPort");
    ASSERT_EQ(placed.size(), 1u);
    const auto args = argumentsOf(placed[0]);
    EXPECT_FLOAT_EQ(args[3] - args[1], 0.88f);
    EXPECT_EQ(calls("showVideoPort").size(), 1u);
    EXPECT_EQ(engine.liveVideoPorts().size(), 1u);
    EXPECT_TRUE(calls("setTexture").empty());
}

TEST_F(TexturedRectangle, PutsAnOpaqueBitmapPictureInAPixelBufferAndOneWithAlphaInATexture) {
    struct Case {
        zelUInt8 code; // 1 R G B, 2 A R G B
        bool engineSaysAlpha;
        bool pixelBuffer;
        bool transparent;
    };
    const Case cases[] = {{1, false, true, false}, {2, true, false, true}};
    open(400, 300);
    for (const Case& c : cases) {
        TestScene<zelOrderedGroup> bitmapScene;
        auto* shape = bitmapScene.add(new zelShape());
        bitmapScene.set(shape->geometry, new zelBitmap());
        auto* look = bitmapScene.set(shape->appearance, new zelAppearance());
        bitmapScene.set(look->texture, textureNode<zelImageTexture>());
        session.media[5] = &composer;
        engine.pixelBuffersHaveAlpha = c.engineSaysAlpha;
        engine.texturesHaveAlpha = c.engineSaysAlpha;
        composer.show(picture(16, 8, c.code), 40);
        show(bitmapScene);
        frame();
        SCOPED_TRACE(c.code);
        EXPECT_EQ(calls("drawPixelBuffer").size(), c.pixelBuffer ? 1u : 0u);
        EXPECT_EQ(calls("drawTexturedRect").size(), c.pixelBuffer ? 0u : 1u);
        // A picture with alpha is blended in traversal order.
        EXPECT_EQ(calls("enable 2").size(), c.transparent ? 1u : 0u);
    }
}

TEST_F(DisplayVisitorOnRecordingEngine, DrawsNothingOfAFullyTransparentRectangle) {
    open(320, 240);
    TestScene<zelOrderedGroup> scene;
    auto* shape = scene.add(new zelShape());
    auto* rect = scene.set(shape->geometry, new zelRectangle());
    rect->size.setValue(1, 1);
    auto* look = scene.set(shape->appearance, new zelAppearance());
    auto* material = scene.set(look->material, new zelMaterial2D());
    material->filled.setValue(true);
    material->transparency.setValue(1.0f);
    show(scene);
    frame();
    EXPECT_TRUE(calls("drawTexturedRect").empty());
    material->transparency.setValue(0.9f);
    frame();
    EXPECT_EQ(calls("drawTexturedRect").size(), 1u);
}

TEST_F(DisplayVisitorOnRecordingEngine, ReplaysDisplayListsAndRebuildsThemWithoutTesselatingAgain) {
    open(320, 240);
    TestScene<zelGroup> scene;
    shapeWith(scene, new zelBox());
    show(scene);
    frame();
    const auto built = calls("genDisplayList");
    ASSERT_EQ(built.size(), 1u);
    const zelInt32 tesselated = presenter->getDisplayVisitor()->getTesselationCount();
    frame();
    EXPECT_TRUE(calls("genDisplayList").empty());
    EXPECT_EQ(calls("callDisplayList").size(), 1u);
    engine.loseDisplayLists();
    frame();
    EXPECT_EQ(calls("genDisplayList").size(), 1u);
    EXPECT_EQ(presenter->getDisplayVisitor()->getTesselationCount(), tesselated);
}

TEST_F(DisplayVisitorOnRecordingEngine, TesselatesAFaceSetAgainOnlyWhenItOrItsPointsChange) {
    open(320, 240);
    TestScene<zelGroup> scene;
    auto* faces = new zelIndexedFaceSet();
    shapeWith(scene, faces);
    auto* coord = scene.set(faces->coord, new zelCoordinate());
    float square[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    coord->point.setValues(square, 12, true);
    show(scene);
    frame();
    const zelDisplayVisitor& visitor = *presenter->getDisplayVisitor();
    const zelInt32 first = visitor.getTesselationCount();
    ASSERT_EQ(calls("drawElements").size(), 1u);
    // The tesselator wrote the generated coordIndex back: no change to rebuild for.
    frame();
    EXPECT_EQ(visitor.getTesselationCount(), first);
    EXPECT_EQ(calls("callDisplayList").size(), 1u);
    float moved[] = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    coord->point.setValues(moved, 12, true);
    frame();
    EXPECT_EQ(visitor.getTesselationCount(), first + 1);
    EXPECT_EQ(calls("drawElements").size(), 1u);
    frame();
    EXPECT_EQ(visitor.getTesselationCount(), first + 1);
}

TEST_F(DisplayVisitorOnRecordingEngine, DefersATransparentBoxUntilTheOpaqueOnesAreDrawn) {
    open(320, 240);
    TestScene<zelGroup> scene;
    auto* glass = shapeWith(scene, new zelBox());
    auto* look = scene.set(glass->appearance, new zelAppearance());
    auto* material = scene.set(look->material, new zelMaterial());
    material->transparency.setValue(0.5f);
    shapeWith(scene, new zelSphere());
    show(scene);
    frame();
    std::vector<std::string> order;
    for (const std::string& call : engine.calls()) {
        if (call.rfind("drawArrays", 0) == 0 || call.rfind("drawElements", 0) == 0 ||
            call == "enable 2") {
            order.push_back(call.substr(0, call.find(' ')) == "enable" ? "blend" : "draw");
        }
    }
    // Sphere sets first, then blending, then the box.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[order.size() - 2], "blend");
    EXPECT_EQ(order.back(), "draw");
    EXPECT_FALSE(presenter->getDisplayVisitor()->hasDeferredShapes());
}

} // namespace
