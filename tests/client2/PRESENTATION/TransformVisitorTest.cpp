/*
 * Compares the matrices that transform nodes produce with products written out by hand. The apply
 * functions multiply a node's fields into the engine's current matrix, while the visitor gathers a
 * path of nodes into its own matrix and must leave the engine's stack balanced. The helpers rely
 * on a new matrix being the identity and set only the entries that differ.
 */
#include "RecordingEngine.h"

#include "client2/PRESENTATION/zelTransformVisitor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The offsets sit in the last column, entries 3, 7 and 11 of row-ordered storage, so points are
// treated as column vectors.
zelMatrix4f translation(float x, float y, float z) {
    zelMatrix4f m;
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}
zelMatrix4f scaling(float x, float y, float z) {
    zelMatrix4f m;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}
// Rotations about the coordinate axes, written out.
zelMatrix4f aboutZ(float a) {
    zelMatrix4f m;
    m.m[0] = std::cos(a);
    m.m[1] = -std::sin(a);
    m.m[4] = std::sin(a);
    m.m[5] = std::cos(a);
    return m;
}
zelMatrix4f aboutX(float a) {
    zelMatrix4f m;
    m.m[5] = std::cos(a);
    m.m[6] = -std::sin(a);
    m.m[9] = std::sin(a);
    m.m[10] = std::cos(a);
    return m;
}

// Multiplies from left to right, so the last factor listed is the first to act on a point.
zelMatrix4f product(std::initializer_list<zelMatrix4f> factors) {
    zelMatrix4f result;
    for (const zelMatrix4f& f : factors) {
        multiplyInPlace(result, f);
    }
    return result;
}

// Compares with a tolerance, because sines, cosines and repeated products round differently on the
// two sides.
void expectNear(const zelMatrix4f& a, const zelMatrix4f& b) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(a.m[i], b.m[i], 1e-4f) << "entry " << i;
    }
}

} // namespace

TEST(ApplyTransform, MultipliesTranslationCenterRotationsAndScaleInTheNodesOrder) {
    zelTransform node;
    node.translation.setValue(1, 2, 3);
    node.center.setValue(-4, 5, 0.5f);
    node.rotation.setValue(0, 0, 1, 0.7f);
    node.scaleOrientation.setValue(1, 0, 0, 0.3f);
    node.scale.setValue(2, 3, 0.5f);
    RecordingEngine engine;
    engine.setMatrixMode(greModelView);
    applyTransform(node, engine);
    // The scale is enclosed by a turn of 0.3 and its inverse, so it acts along tilted axes, and
    // the final translation undoes the center offset.
    const zelMatrix4f byHand =
        product({translation(1, 2, 3), translation(-4, 5, 0.5f), aboutZ(0.7f), aboutX(0.3f),
                 scaling(2, 3, 0.5f), aboutX(-0.3f), translation(4, -5, -0.5f)});
    expectNear(engine.currentMatrix(), byHand);
}

TEST(ApplyTransform, DoesTheSameInThePlaneForTransform2D) {
    zelTransform2D node;
    node.translation.setValue(10, -2);
    node.center.setValue(1, 1);
    node.rotationAngle.setValue(0.5f);
    node.scaleOrientation.setValue(0.25f);
    node.scale.setValue(2, 4);
    RecordingEngine engine;
    applyTransform2D(node, engine);
    // The plane case keeps z untouched: offsets of 0, a z scale of 1 and both rotations about the
    // z axis.
    const zelMatrix4f byHand =
        product({translation(10, -2, 0), translation(1, 1, 0), aboutZ(0.5f), aboutZ(0.25f),
                 scaling(2, 4, 1), aboutZ(-0.25f), translation(-1, -1, 0)});
    expectNear(engine.currentMatrix(), byHand);
}

TEST(TransformVisitor, AccumulatesAPathOutermostFirstAndLeavesTheEngineStackAsItWas) {
    zelTransform outer;
    outer.translation.setValue(5, 0, 0);
    zelTransform2D inner;
    inner.scale.setValue(2, 2);
    zelTransform neutral;
    zelGroup ignored;
    RecordingEngine engine;
    zelTransformVisitor visitor(&engine);
    outer.accept(visitor);
    neutral.accept(visitor);
    ignored.accept(visitor);
    inner.accept(visitor);
    // The inner scale turns x = 1 into 2 and the outer translation makes it 7; the opposite order
    // would give (1 + 5) * 2 = 12.
    zelVec3f p{1, 0, 0};
    transformPoint(p, visitor.getMatrix());
    EXPECT_FLOAT_EQ(p.x, 7.0f); // scaled first, then moved
    expectNear(engine.currentMatrix(), zelMatrix4f());
    // Three transforms were visited, the neutral one included; the plain group causes no push.
    EXPECT_EQ(engine.count("pushMatrix"), 3);
    EXPECT_EQ(engine.count("popMatrix"), 3);
}

TEST(TransformVisitor, CountsANeutralTransformAsTheIdentity) {
    zelTransform neutral;
    RecordingEngine engine;
    zelTransformVisitor visitor(&engine);
    neutral.accept(visitor);
    expectNear(visitor.getMatrix(), zelMatrix4f());
}
