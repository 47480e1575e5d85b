/*
 * Each test sets some render state through the engine and then checks two sides of it: the value
 * the engine keeps, and what reached the recording device. The two can differ on purpose, for
 * instance when a popped attribute is restored in the engine only. The fixture supplies a new
 * engine and device per test, but within a test the steps build on each other, so their order
 * matters. Errors are read right after the call concerned, because later checks expect 0 again
 * without an explicit reset.
 */
#include "EngineFixture.h"

using RenderState = EngineOnRecordingDevice;

TEST_F(RenderState, LimitsEachAttributeGroupToTwentyCopies) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(engine->pushAttributes(greAttribFog), static_cast<zelInt32>(greAttribFog));
    }
    EXPECT_EQ(engine->getLastError(), 0);
    // Fog already has twenty copies, so this push overflows for fog, yet a single call can fail
    // for one group and succeed for another.
    engine->pushAttributes(greAttribFog | greAttribLine);
    EXPECT_EQ(engine->getLastError(), greErrorStackOverflow);
    // The line group was still pushed.
    EXPECT_EQ(engine->popAttributes(greAttribLine), static_cast<zelInt32>(greAttribLine));
    EXPECT_EQ(engine->getLastError(), 0);
    // Viewport was never pushed, so it underflows even though fog still holds twenty copies: the
    // depth is counted per group.
    engine->popAttributes(greAttribViewport);
    EXPECT_EQ(engine->getLastError(), greErrorStackUnderflow);
    EXPECT_EQ(engine->pushAttributes(0x100000), 0);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
}

TEST_F(RenderState, RestoresTheStoredFogColourButLeavesTheDeviceAlone) {
    engine->setFogColor(1, 0, 0, 1);
    engine->pushAttributes(greAttribFog);
    engine->setFogColor(0, 1, 0, 1);
    engine->popAttributes(greAttribFog);
    // The red from before the push is back in the engine, with the top byte 0 although alpha was
    // 1. The device keeps the green 0x0000FF00 because this pop sends it nothing.
    EXPECT_EQ(engine->fogColorValue(), 0x00FF0000u);
    EXPECT_EQ(device->renderStates[rsFogColor], 0x0000FF00u);
}

TEST_F(RenderState, ReappliesTheMaterialAndViewportWhenTheyArePopped) {
    zelEngineMaterial shiny;
    shiny.shininess = 0.5f;
    engine->setMaterial(shiny);
    // Shininess is scaled by 128 for the device: 0.5 * 128 = 64.
    EXPECT_FLOAT_EQ(device->material.power, 64.0f);
    engine->pushAttributes(greAttribCurrent | greAttribViewport);
    zelEngineMaterial dull;
    engine->setMaterial(dull);
    engine->setViewport(0, 0, 10, 10);
    EXPECT_EQ(device->material.power, 0.0f);
    engine->popAttributes(greAttribCurrent | greAttribViewport);
    EXPECT_FLOAT_EQ(device->material.power, 64.0f);
    // Index 2 is the viewport width: 10 was set after the push, and the pop must send the earlier
    // 100 to the device again.
    EXPECT_EQ(device->deviceViewportValues[2], 100);
}

TEST_F(RenderState, DerivesTheCullModeFromFrontAndCullFaces) {
    struct Step {
        bool cull;
        zelInt32 value;
        zelUInt32 deviceMode;
    };
    // The rows run in order on one engine, so each depends on the front and cull values left by
    // those before it. With both values 0 or 1, equal ones give counter-clockwise and different
    // ones clockwise: row three has front 1 and cull 0, hence clockwise.
    const Step steps[] = {
        {true, 3, cullNone},
        {false, 1, cullNone}, // none stays none
        {true, 0, cullClockwise},
        {false, 0, cullCounterClockwise}, // back faces
        {true, 1, cullClockwise},
        {false, 1, cullCounterClockwise}, // front faces
        {true, 2, cullCounterClockwise},  // stored, mode unchanged
        {false, 0, cullClockwise},        // an unknown cull face culls the front
    };
    for (const Step& s : steps) {
        if (s.cull) {
            engine->setCullFace(s.value);
        } else {
            engine->setFrontFace(s.value);
        }
        EXPECT_EQ(device->renderStates[rsCullMode], s.deviceMode)
            << (s.cull ? "cull " : "front ") << s.value;
    }
    EXPECT_EQ(engine->cullFaceValue(), 2);
    EXPECT_EQ(engine->getFrontFace(), 0);
}

TEST_F(RenderState, MapsEngineCodesToDeviceValues) {
    engine->setBlendFunc(6, 8);
    EXPECT_EQ(device->renderStates[rsSrcBlend], blendSrcAlpha);
    EXPECT_EQ(device->renderStates[rsDestBlend], blendInvSrcAlpha);
    engine->setBlendFunc(10, 3);
    EXPECT_EQ(device->renderStates[rsSrcBlend], blendSrcAlphaSat);
    EXPECT_EQ(device->renderStates[rsDestBlend], blendDestColor);

    EXPECT_TRUE(engine->setDepthFunc(0));
    EXPECT_EQ(device->renderStates[rsZFunc], cmpAlways);
    EXPECT_FALSE(engine->setDepthFunc(9));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    // A refused function must leave the last accepted one on the device.
    EXPECT_EQ(device->renderStates[rsZFunc], cmpAlways);

    EXPECT_TRUE(engine->setFillMode(1));
    EXPECT_EQ(device->renderStates[rsFillMode], fillWireframe);
    EXPECT_TRUE(engine->setShadeModel(1));
    EXPECT_EQ(device->renderStates[rsShadeMode], shadeFlat);
    EXPECT_FALSE(engine->setShadeModel(3));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_EQ(device->renderStates[rsShadeMode], shadeFlat);

    engine->setFogMode(0);
    EXPECT_EQ(device->renderStates[rsFogTableMode], fogExp);
    // Unlike a bad depth function or shade model, an unknown fog mode is dropped without an error.
    engine->setFogMode(7);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_EQ(device->renderStates[rsFogTableMode], fogExp);

    engine->setClearColor(1.0f, 0.5f, 0.0f, 0.25f);
    // Channels are cut, not rounded: 0.5 * 255 = 127.5 becomes 0x7F and 0.25 * 255 = 63.75 becomes
    // 0x3F, with alpha in the top byte.
    EXPECT_EQ(engine->clearColorValue(), 0x3FFF7F00u);
    engine->setAmbientLight(0, 0, 1, 1);
    EXPECT_EQ(device->renderStates[rsAmbient], 0xFF0000FFu);
}

TEST_F(RenderState, SwitchesEnableBitsOnTheDevice) {
    engine->enable(greDepthTest | greDepthWrite | greBlend | greFog);
    EXPECT_EQ(device->renderStates[rsZEnable], 1u);
    EXPECT_EQ(device->renderStates[rsAlphaBlendEnable], 1u);
    EXPECT_EQ(device->renderStates[rsFogEnable], 1u);
    engine->enter2DMode();
    EXPECT_EQ(device->renderStates[rsZEnable], 0u);
    EXPECT_EQ(device->renderStates[rsZWriteEnable], 0u);
    EXPECT_EQ(device->renderStates[rsFogEnable], 0u);
    // Without a unit number the bit goes to stage 0; enableTextureUnit below names the stage
    // itself.
    engine->enable(greTextureMatrix);
    EXPECT_EQ((device->stageStates[{0, tssTextureTransformFlags}]), textureTransformCount2);
    engine->enableTextureUnit(greTextureMatrix, 3);
    EXPECT_EQ((device->stageStates[{3, tssTextureTransformFlags}]), textureTransformCount2);
    engine->enableTextureUnit(greTexturing, -1);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    engine->disable(0x40 | 0x2000);
    EXPECT_EQ(engine->getLastError(), greErrorUnsupported);
}

TEST_F(RenderState, PlacesLightsWithTheCurrentModelView) {
    zelLight light;
    light.type = greLightPoint;
    light.position[0] = 1;
    light.attenuation[1] = 0.5f;
    // The model view has to be set before setLight, which transforms the position as it stores it:
    // y becomes 0 + 10.
    engine->translate(0, 10, 0);
    engine->setLight(2, light);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_EQ(device->lights[2].type, lightPoint);
    EXPECT_FLOAT_EQ(device->lights[2].position[1], 10.0f);
    EXPECT_FLOAT_EQ(device->lights[2].attenuation1, 0.5f);

    zelLight sun;
    sun.direction[0] = 0;
    sun.direction[1] = 0;
    sun.direction[2] = -1;
    engine->loadIdentity();
    // A quarter turn about x takes (0, 0, -1) to (0, 1, 0). The check needs a small tolerance
    // because the angle is a rounded float.
    engine->rotate(3.14159265f / 2, 1, 0, 0);
    engine->setLight(0, sun);
    EXPECT_EQ(device->lights[0].type, lightDirectional);
    EXPECT_NEAR(device->lights[0].direction[1], 1.0f, 1e-6f);

    zelLight spot;
    spot.type = greLightSpot;
    // Both angles exceed pi, and both are expected to be limited to pi.
    spot.outerAngle = 4.0f;
    spot.innerAngle = 3.5f;
    engine->setLight(1, spot);
    EXPECT_FLOAT_EQ(device->lights[1].phi, 3.14159265f);
    EXPECT_FLOAT_EQ(device->lights[1].theta, 3.14159265f);

    engine->setLight(10, light);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    light.type = 3;
    engine->setLight(0, light);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_FALSE(engine->enableLight(10));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    // Index 9 is the last valid light, and it can be enabled without having been set first.
    EXPECT_TRUE(engine->enableLight(9));
}
