#include "client2/PRESENTATION/zelGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

zelMatrix4f matrixOf(std::initializer_list<zelFloat32> values) {
    zelMatrix4f m;
    zelInt32 i = 0;
    for (zelFloat32 v : values) {
        m.m[i++] = v;
    }
    return m;
}

void expectNear(const zelMatrix4f& a, const zelMatrix4f& b, zelFloat32 tolerance = 1e-5f) {
    for (zelInt32 i = 0; i < 16; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "entry " << i;
    }
}

} // namespace

TEST(Matrix, InvertsByTheAdjugateSoThatTheProductIsTheIdentity) {
    const zelMatrix4f a = matrixOf({2, 0, 1, 3, 1, 1, 0, -2, 0, 4, 1, 1, 0, 0, 0, 1});
    zelMatrix4f inverse;
    invert(a, inverse);
    zelMatrix4f product = a;
    multiplyInPlace(product, inverse);
    expectNear(product, zelMatrix4f());
    EXPECT_NEAR(determinant(a), 2 * (1 * 1 - 0 * 4) - 1 * (0 * 1 - 1 * 4), 1e-6f);
}

TEST(Matrix, ReturnsASingularMatrixUnchangedWhenInverted) {
    // Two equal rows: determinant 0.
    const zelMatrix4f singular = matrixOf({1, 2, 3, 4, 1, 2, 3, 4, 0, 1, 0, 2, 5, 0, 1, 1});
    EXPECT_EQ(determinant(singular), 0.0f);
    zelMatrix4f result = matrixOf({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    invert(singular, result);
    expectNear(result, singular, 0.0f);
    invert(result, result); // in place as well
    expectNear(result, singular, 0.0f);
}

TEST(Matrix, MultipliesSoThatTheRightHandTransformAppliesFirst) {
    zelMatrix4f translate; // x + 5
    translate.m[3] = 5;
    zelMatrix4f scale; // x * 2
    scale.m[0] = 2;
    zelMatrix4f a = translate;
    multiplyInPlace(a, scale); // translate x scale: scale first
    zelVec3f p{1, 0, 0};
    transformPoint(p, a);
    EXPECT_FLOAT_EQ(p.x, 7.0f);
    zelMatrix4f b;
    multiply(b, translate, scale); // scale x translate: translate first
    p = {1, 0, 0};
    transformPoint(p, b);
    EXPECT_FLOAT_EQ(p.x, 12.0f);
}

TEST(Matrix, TransformsPointsWithoutDividingByW) {
    zelMatrix4f perspective = matrixOf({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 0});
    zelVec3f p{2, 4, -2};
    EXPECT_FLOAT_EQ(transformPoint(p, perspective), 2.0f);
    EXPECT_FLOAT_EQ(p.x, 2.0f);
    EXPECT_FLOAT_EQ(p.y, 4.0f);
}

TEST(Matrix, LoadsAsGivenWithFlagOneAndTransposedOtherwise) {
    zelFloat32 values[16] = {};
    values[1] = 5;
    zelMatrix4f m;
    m.loadMatrix(values, 1);
    EXPECT_EQ(m.m[1], 5.0f);
    m.loadMatrix(values, 0);
    EXPECT_EQ(m.m[4], 5.0f);
    EXPECT_EQ(m.m[1], 0.0f);
}

TEST(Vector, NormalizesOnlyVectorsLongerThanTheTolerance) {
    zelVec3f v{3, 0, 4};
    normalize(v);
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    zelVec3f tiny{0.000001f, 0, 0};
    normalize(tiny);
    EXPECT_EQ(tiny.x, 0.000001f);
    zelVec3f sum{1, 2, 3};
    add(sum, zelVec3f{1, 1, 1});
    EXPECT_EQ(sum.z, 4.0f);
    sum.set(7);
    EXPECT_EQ(sum.x + sum.y + sum.z, 21.0f);
}

TEST(RayTests, HitPlanesAndBoxesAsTheCasesSay) {
    enum Shape { plane, box };
    struct Case {
        const char* name;
        Shape shape;
        zelVec3f a, b; // plane normal and point, or box minimum and maximum
        zelRay ray;
        bool hit;
        zelInt32 mode;
        zelVec3f point;
    };
    const zelVec3f origin{0, 0, 0};
    const Case cases[] = {
        {"plane ahead", plane, {0, 0, 1}, {0, 0, -5}, {origin, {0, 0, -1}}, true, 1, {0, 0, -5}},
        {"plane behind the origin",
         plane,
         {0, 0, 1},
         {0, 0, 5},
         {origin, {0, 0, -1}},
         false,
         0,
         {}},
        {"ray parallel within 0.00001",
         plane,
         {0, 0, 1},
         {0, 0, -5},
         {origin, {1, 0, 0.000009f}},
         false,
         0,
         {}},
        {"ray just beyond parallel",
         plane,
         {0, 0, 1},
         {0, 0, -5},
         {origin, {1, 0, -0.00002f}},
         true,
         1,
         {250000, 0, -5}},
        {"solid box ahead",
         box,
         {-1, -1, -6},
         {1, 1, -4},
         {origin, {0, 0, -1}},
         true,
         2,
         {0, 0, -4}},
        {"origin inside a box: negative parameter",
         box,
         {-1, -1, -1},
         {1, 1, 1},
         {origin, {0, 0, -1}},
         true,
         2,
         {0, 0, 1}},
        {"solid box missed", box, {2, 2, -6}, {3, 3, -4}, {origin, {0, 0, -1}}, false, 0, {}},
        {"parallel ray outside a slab",
         box,
         {-1, 2, -6},
         {1, 3, -4},
         {origin, {0, 0, -1}},
         false,
         0,
         {}},
        {"rectangle thin in z, inside",
         box,
         {-1, -1, -3},
         {1, 1, -3},
         {{0.5f, 0.5f, 0}, {0, 0, -1}},
         true,
         1,
         {0.5f, 0.5f, -3}},
        {"rectangle thin in z, on its edge",
         box,
         {-1, -1, -3},
         {1, 1, -3},
         {{1, -1, 0}, {0, 0, -1}},
         true,
         1,
         {1, -1, -3}},
        {"rectangle thin in z, just outside",
         box,
         {-1, -1, -3},
         {1, 1, -3},
         {{1.001f, 0, 0}, {0, 0, -1}},
         false,
         0,
         {}},
        {"box thin in two axes", box, {-1, 0, -3}, {1, 0, -3}, {origin, {0, 0, -1}}, false, 0, {}},
        {"box thin in three axes", box, {0, 0, -3}, {0, 0, -3}, {origin, {0, 0, -1}}, false, 0, {}},
    };
    for (const Case& c : cases) {
        zelVec3f point{99, 99, 99};
        zelInt32 mode = 7;
        bool hit;
        if (c.shape == plane) {
            mode = 0;
            hit = intersectRayPlane(zelPlane{c.a, c.b}, c.ray, point, mode);
        } else {
            hit = intersectRayBox(zelAxisBox{c.a, c.b}, c.ray, point, mode);
        }
        EXPECT_EQ(hit, c.hit) << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
        if (c.hit) {
            EXPECT_NEAR(point.x, c.point.x, 1e-3f) << c.name;
            EXPECT_NEAR(point.y, c.point.y, 1e-3f) << c.name;
            EXPECT_NEAR(point.z, c.point.z, 1e-3f) << c.name;
        }
    }
}
