#pragma once

#include "client2/PRESENTATION/zelGeometry.h"
#include "client2/PRESENTATION/zelIgnoringNodeVisitor.h"
#include "client2/scene/nodes/zelNodes.h"

class zelGraphicsEngine;

// Multiplies the engine's current matrix by a Transform's own transform, in the node's order:
// translation, center, rotation, scaleOrientation, scale, the inverse scaleOrientation, the
// inverse center.
void applyTransform(const zelTransform& node, zelGraphicsEngine& engine);
// The same in the plane for a Transform2D (rotations about z).
void applyTransform2D(const zelTransform2D& node, zelGraphicsEngine& engine);

// Accumulates the transforms of a node path: after Transform and Transform2D nodes T1 ... Tn
// have accepted it, outermost first, the matrix is T1 x T2 x ... x Tn. Every other node type is
// ignored. Uses the engine's model-view stack (pushed and popped around each node), so it runs
// where the engine may be used: under the global scene lock.
class zelTransformVisitor : public zelIgnoringNodeVisitor {
public:
    using zelIgnoringNodeVisitor::visit;
    explicit zelTransformVisitor(zelGraphicsEngine* engine = nullptr) : m_engine(engine) {}

    void setGraphicsEngine(zelGraphicsEngine* engine) { m_engine = engine; }
    const zelMatrix4f& getMatrix() const { return m_matrix; }

    int visit(zelTransform* node) override;
    int visit(zelTransform2D* node) override;

private:
    template <typename Node, typename Apply> int accumulate(Node* node, Apply apply);

    zelMatrix4f m_matrix;
    zelGraphicsEngine* m_engine;
};
