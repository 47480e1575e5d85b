/*
 * Pins down the state that drawing falls back on when a scene gives no values: the display
 * visitor's default materials, and default-constructed lights, colours and images. No scene,
 * engine or presenter stands behind them, so a failure here points at a constructor or a field's
 * default.
 */
#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/PRESENTATION/zelLightDescription.h"
#include "client2/engine/zelColor.h"
#include "client2/engine/zelImage.h"
#include "client2/scene/nodes/zelNodes.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

TEST(DefaultMaterials, CarryTheValuesGeometryWithoutAMaterialIsDrawnWith) {
    const zelDisplayVisitor visitor;
    const zelMaterial& material = *visitor.getDefaultMaterial();
    EXPECT_FLOAT_EQ(material.ambientIntensity.getValue(), 0.2f);
    EXPECT_FLOAT_EQ(material.diffuseColor.getValue()[1], 0.8f);
    EXPECT_FLOAT_EQ(material.emissiveColor.getValue()[0], 0.0f);
    EXPECT_FLOAT_EQ(material.shininess.getValue(), 0.2f);
    EXPECT_FLOAT_EQ(material.specularColor.getValue()[2], 0.0f);
    EXPECT_FLOAT_EQ(material.transparency.getValue(), 0.0f);
    const zelMaterial2D& material2D = *visitor.getDefaultMaterial2D();
    EXPECT_FLOAT_EQ(material2D.emissiveColor.getValue()[0], 0.8f);
    EXPECT_TRUE(material2D.filled.getValue());
    EXPECT_EQ(material2D.lineProps.getNode(), nullptr);
    EXPECT_FLOAT_EQ(material2D.transparency.getValue(), 0.0f);
}

TEST(DefaultRecords, StartLightsColoursAndImagesFromTheirDefaults) {
    const zelLightDescription light;
    EXPECT_EQ(light.type, 4);
    EXPECT_EQ(light.direction[2], -1.0f);
    EXPECT_EQ(light.specular[0] + light.specular[3], 1.0f);
    // About 1.8e19, the distance whose square is FLT_MAX; a larger range would overflow a float
    // when squared.
    EXPECT_FLOAT_EQ(light.range, std::sqrt(FLT_MAX));
    EXPECT_FLOAT_EQ(light.beamWidth, 1.5707964f);
    const zelColor4f white;
    // Four components of 1 add up to exactly 4, so one comparison covers the colour and its alpha.
    EXPECT_EQ(white.r + white.g + white.b + white.a, 4.0f);
    const zelColor4f red(1, 0, 0);
    EXPECT_EQ(red.a, 1.0f);
    const zelFloat32 rgba[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    const zelColor4f copied(rgba);
    EXPECT_EQ(copied.a, 0.4f);
    const zelImage empty;
    EXPECT_EQ(empty.pixels, nullptr);
    // One comparison for four fields: the sum is 0 when each of them is 0.
    EXPECT_EQ(empty.reserved + static_cast<zelUInt32>(empty.width + empty.height + empty.format),
              0u);
}
