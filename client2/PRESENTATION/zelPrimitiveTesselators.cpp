#include "client2/PRESENTATION/zelPrimitiveTesselators.h"

#include "client2/scene/nodes/zelNodes.h"

zelQuadricTesselator::zelQuadricTesselator(zelInt32 sections, zelInt32 slices,
                                           zelFloat32 firstLength, zelFloat32 secondLength,
                                           bool firstCap, bool secondCap)
    : m_sections(sections < 1 ? 1 : sections), m_slices(slices < 1 ? 1 : slices),
      m_firstLength(firstLength), m_secondLength(secondLength), m_firstCap(firstCap),
      m_secondCap(secondCap) {}

zelCircleTesselator::zelCircleTesselator(zelFloat32 radius, zelInt32 slices, zelInt32 sections)
    : zelQuadricTesselator(sections, slices, radius, 0, false, false) {}
zelCircleTesselator::zelCircleTesselator(const zelCircle& node, zelInt32 slices,
                                         zelInt32 sections)
    : zelCircleTesselator(node.radius.getValue(), slices, sections) {}
int zelCircleTesselator::tesselate() { return 1; }

zelCylinderTesselator::zelCylinderTesselator(zelFloat32 height, zelFloat32 radius, bool bottom,
                                             bool top, zelInt32 slices, zelInt32 sections)
    : zelQuadricTesselator(sections, slices, height, radius, bottom, top) {}
zelCylinderTesselator::zelCylinderTesselator(const zelCylinder& node, zelInt32 slices,
                                             zelInt32 sections)
    : zelCylinderTesselator(node.height.getValue(), node.radius.getValue(),
                            node.bottom.getValue(), node.top.getValue(), slices, sections) {}
int zelCylinderTesselator::tesselate() { return 1; }

zelSphereTesselator::zelSphereTesselator(zelFloat32 radius, zelInt32 slices, zelInt32 stacks)
    : zelQuadricTesselator(stacks, slices, radius, 0, false, false) {}
zelSphereTesselator::zelSphereTesselator(const zelSphere& node, zelInt32 slices, zelInt32 stacks)
    : zelSphereTesselator(node.radius.getValue(), slices, stacks) {}
int zelSphereTesselator::tesselate() { return 1; }

std::unique_ptr<zelVertexArraySet> tesselateBox(const zelFloat32*, bool) { return nullptr; }
std::unique_ptr<zelVertexArraySet> tesselateBox(const zelBox& node, bool flip) {
    return tesselateBox(node.size.getValue(), flip);
}
