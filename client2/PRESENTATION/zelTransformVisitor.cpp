/*
 * Turns each visited node into a matrix by replaying its fields as engine calls, reading the
 * result back and multiplying it into the running matrix. The two apply functions work on
 * whichever matrix is current, so the caller decides what they build on.
 */
#include "client2/PRESENTATION/zelTransformVisitor.h"

#include "client2/engine/zelGraphicsEngine.h"

void applyTransform(const zelTransform& node, zelGraphicsEngine& engine) {
    const float* t = node.translation.getValue();
    const float* c = node.center.getValue();
    const float* r = node.rotation.getValue();
    const float* s = node.scale.getValue();
    const float* so = node.scaleOrientation.getValue();
    // The last call acts on a point first: with center (1, 0, 0), scale 2 and no more, x = 3
    // becomes 2, then 4, then 5.
    engine.translate(t[0], t[1], t[2]);
    engine.translate(c[0], c[1], c[2]);
    // The axis sits in elements 0 to 2 and the angle in 3, but the engine takes the angle first.
    engine.rotate(r[3], r[0], r[1], r[2]);
    engine.rotate(so[3], so[0], so[1], so[2]);
    engine.scale(s[0], s[1], s[2]);
    engine.rotate(-so[3], so[0], so[1], so[2]);
    engine.translate(-c[0], -c[1], -c[2]);
}

void applyTransform2D(const zelTransform2D& node, zelGraphicsEngine& engine) {
    const float* t = node.translation.getValue();
    const float* c = node.center.getValue();
    const float* s = node.scale.getValue();
    const float angle = node.rotationAngle.getValue();
    const float orientation = node.scaleOrientation.getValue();
    engine.translate(t[0], t[1], 0);
    engine.translate(c[0], c[1], 0);
    engine.rotate(angle, 0, 0, 1);
    engine.rotate(orientation, 0, 0, 1);
    engine.scale(s[0], s[1], 1);
    engine.rotate(-orientation, 0, 0, 1);
    engine.translate(-c[0], -c[1], 0);
}

template <typename Node, typename Apply>
int zelTransformVisitor::accumulate(Node* node, Apply apply) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    m_engine->setMatrixMode(greModelView);
    m_engine->pushMatrix();
    // From identity, the matrix read back is the node's alone, without what the stack held.
    m_engine->loadIdentity();
    apply(*node, *m_engine);
    zelMatrix4f own;
    m_engine->getMatrix(own.m);
    m_engine->popMatrix();
    multiplyInPlace(m_matrix, own);
    return 0;
}

int zelTransformVisitor::visit(zelTransform* node) {
    return accumulate(node, applyTransform);
}

int zelTransformVisitor::visit(zelTransform2D* node) {
    return accumulate(node, applyTransform2D);
}
