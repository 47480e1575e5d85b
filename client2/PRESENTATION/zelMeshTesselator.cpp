#include "client2/PRESENTATION/zelMeshTesselator.h"

struct zelMeshTesselator::Work {};

zelMeshTesselator::zelMeshTesselator() { reset(); }
zelMeshTesselator::~zelMeshTesselator() = default;
void zelMeshTesselator::reset() {
    m_work.reset();
    m_boundsValid = false;
}
void zelMeshTesselator::tesselateNode(zelNode*) {}
void zelMeshTesselator::buildIndexedFaceSet(zelIndexedFaceSet*) {}
void zelMeshTesselator::buildIndexedFaceSet2D(zelIndexedFaceSet2D*) {}
void zelMeshTesselator::buildIndexedLineSet(zelIndexedLineSet*) {}
void zelMeshTesselator::buildIndexedLineSet2D(zelIndexedLineSet2D*) {}
int zelMeshTesselator::finalize(zelFloat32, zelFloat32) { return 0; }
zelBounds zelMeshTesselator::getBounds() { return m_bounds; }
void zelMeshTesselator::build(zelNode*, Work&) {}
void zelMeshTesselator::finalizeWork(zelFloat32, zelFloat32) {}
bool zelMeshTesselator::lineSet2DIndexGenerated(const zelIndexedLineSet2D*, const zelMFInt32&) {
    return false;
}
