#include "DisplayVisitorFixture.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace display_visitor_test;

using Lights = DisplayVisitorOnRecordingEngine;

void expect3(const float* got, float a, float b, float c, const std::string& what) {
    EXPECT_FLOAT_EQ(got[0], a) << what;
    EXPECT_FLOAT_EQ(got[1], b) << what;
    EXPECT_FLOAT_EQ(got[2], c) << what;
}

TEST_F(Lights, FillEachKindsRecordFromItsOwnFields) {
    open(320, 240);
    TestScene<zelGroup> scene;
    auto* directional = scene.add(new zelDirectionalLight());
    directional->ambientIntensity.setValue(0.25f);
    directional->intensity.setValue(0.5f);
    directional->color.setValue(1.0f, 0.5f, 0.0f);
    directional->direction.setValue(0.0f, -1.0f, 0.0f);
    auto* point = scene.add(new zelPointLight());
    point->location.setValue(1.0f, 2.0f, 3.0f);
    point->attenuation.setValue(0.0f, 1.0f, 0.0f);
    point->radius.setValue(7.0f);
    auto* spot = scene.add(new zelSpotLight());
    spot->location.setValue(4.0f, 5.0f, 6.0f);
    spot->direction.setValue(0.0f, 0.0f, 1.0f);
    spot->beamWidth.setValue(0.25f);
    spot->cutOffAngle.setValue(0.5f);
    show(scene);
    frame();
    ASSERT_EQ(engine.enabledLights(), (std::set<zelInt32>{0, 1, 2}));

    const zelLight d = engine.lightRecord(0);
    EXPECT_EQ(d.type, greLightDirectional);
    expect3(d.ambient, 0.25f, 0.25f, 0.25f, "directional ambient");
    expect3(d.diffuse, 0.5f, 0.25f, 0.0f, "directional diffuse");
    expect3(d.specular, 0, 0, 0, "directional specular (the default)");
    expect3(d.direction, 0, -1, 0, "directional direction");

    const zelLight p = engine.lightRecord(1);
    EXPECT_EQ(p.type, greLightPoint);
    expect3(p.diffuse, 1, 1, 1, "point diffuse");
    expect3(p.specular, 0, 0, 0, "point specular (the default)");
    expect3(p.position, 1, 2, 3, "point position");
    expect3(p.direction, 0, 0, -1, "point direction (the default)");
    expect3(p.attenuation, 0, 1, 0, "point attenuation");

    const zelLight s = engine.lightRecord(2);
    EXPECT_EQ(s.type, greLightSpot);
    expect3(s.specular, 1, 1, 1, "spot specular");
    expect3(s.position, 4, 5, 6, "spot position");
    expect3(s.direction, 0, 0, 1, "spot direction");
    // The node's half-angles become the engine's full cone angles.
    EXPECT_FLOAT_EQ(s.innerAngle, 0.5f);
    EXPECT_FLOAT_EQ(s.outerAngle, 1.0f);
}

TEST_F(Lights, DisableALightTurnedOffUnderTheIndexItKeeps) {
    open(320, 240);
    TestScene<zelGroup> scene;
    scene.add(new zelDirectionalLight());
    auto* point = scene.add(new zelPointLight());
    show(scene);
    frame();
    ASSERT_EQ(engine.enabledLights(), (std::set<zelInt32>{0, 1}));
    point->on.setValue(false);
    frame();
    for (const std::string& call : calls("disableLight")) {
        EXPECT_EQ(call, "disableLight 1");
    }
    EXPECT_EQ(engine.enabledLights(), (std::set<zelInt32>{0}));
    point->on.setValue(true);
    frame();
    EXPECT_EQ(calls("enableLight").back(), "enableLight 1");
    EXPECT_EQ(engine.enabledLights(), (std::set<zelInt32>{0, 1}));
}

TEST_F(Lights, LeaveOneEngineLightEnabledForAPointLightMovingEveryFrame) {
    open(320, 240);
    TestScene<zelGroup> scene;
    auto* point = scene.add(new zelPointLight());
    show(scene);
    for (int i = 0; i < 30; ++i) {
        point->location.setValue(static_cast<float>(i), 0.0f, 0.0f);
        frame();
        ASSERT_EQ(engine.enabledLights().size(), 1u) << "frame " << i;
        EXPECT_FLOAT_EQ(engine.lightRecord(*engine.enabledLights().begin()).position[0],
                        static_cast<float>(i));
    }
    EXPECT_EQ(presenter->getDisplayVisitor()->getLightsRefused(), 0);
}

TEST_F(Lights, DisableADeletedLightAndGiveItsIndexToTheNextOne) {
    open(320, 240);
    TestScene<zelGroup> scene;
    scene.add(new zelPointLight(), nullptr, 1);
    show(scene);
    frame();
    ASSERT_EQ(engine.enabledLights(), (std::set<zelInt32>{0}));
    scene.deleteNode(1);
    frame();
    EXPECT_TRUE(engine.enabledLights().empty());
    scene.add(new zelSpotLight());
    frame();
    EXPECT_EQ(engine.enabledLights(), (std::set<zelInt32>{0}));
    EXPECT_EQ(engine.lightRecord(0).type, greLightSpot);
}

TEST_F(Lights, RefuseLightsBeyondTheEnginesOwn) {
    open(320, 240);
    TestScene<zelGroup> scene;
    const zelInt32 limit = engine.getMaxLights();
    for (zelInt32 i = 0; i < limit + 2; ++i) {
        scene.add(new zelDirectionalLight());
    }
    show(scene);
    frame();
    EXPECT_EQ(engine.enabledLights().size(), static_cast<std::size_t>(limit));
    EXPECT_EQ(*engine.enabledLights().rbegin(), limit - 1);
    EXPECT_EQ(presenter->getDisplayVisitor()->getLightsRefused(), 2);
}

} // namespace
