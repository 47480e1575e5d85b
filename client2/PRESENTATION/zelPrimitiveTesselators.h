#pragma once

#include "client2/PRESENTATION/zelTesselator.h"

#include <memory>

class zelBox;
class zelCircle;
class zelCylinder;
class zelSphere;

// The primitive geometry nodes as vertex-array sets. Circle, Cylinder and Sphere are quadrics
// cut into slices around their axis and sections (stacks) along it; the display visitor makes
// one tesselator per node, runs tesselate() and takes the sets. Every set has format 0x4B
// (positions, normals, one unit of two-component texture coordinates) and is drawn without an
// index list. The slice at angle 2 pi is placed at angle 0 exactly, so a seam closes without a
// gap. Quadric tesselators report zero bounds. Cones are not drawn, so there is no cone here.
class zelQuadricTesselator : public zelTesselator {
public:
    int tesselate() override = 0;
    zelBounds getBounds() override { return zelBounds(); }

    zelInt32 getSections() const { return m_sections; }
    zelInt32 getSlices() const { return m_slices; }

protected:
    // Counts below 1 are taken as 1.
    zelQuadricTesselator(zelInt32 sections, zelInt32 slices, zelFloat32 firstLength,
                         zelFloat32 secondLength, bool firstCap, bool secondCap);

    zelInt32 m_sections;
    zelInt32 m_slices;
    zelFloat32 m_firstLength;
    zelFloat32 m_secondLength;
    bool m_firstCap;
    bool m_secondCap;
};

// One triangle fan (kind 5) of slices + 2 vertices in the z = 0 plane, facing +z: the centre,
// then the rim from angle 2 pi (placed at 0) down to 0. Non-zero when memory runs out.
class zelCircleTesselator : public zelQuadricTesselator {
public:
    zelCircleTesselator(zelFloat32 radius, zelInt32 slices = 16, zelInt32 sections = 16);
    explicit zelCircleTesselator(const zelCircle& node, zelInt32 slices = 16,
                                 zelInt32 sections = 16);
    int tesselate() override;
};

// The side as `sections` triangle strips (kind 4) from y = -h/2 up, then, when drawn, the
// bottom cap and the top cap as `sections` ring strips each from the centre outwards. The side
// is always built. Filling stops at the first set whose arrays cannot be allocated.
class zelCylinderTesselator : public zelQuadricTesselator {
public:
    zelCylinderTesselator(zelFloat32 height, zelFloat32 radius, bool bottom, bool top,
                          zelInt32 slices = 16, zelInt32 sections = 16);
    explicit zelCylinderTesselator(const zelCylinder& node, zelInt32 slices = 16,
                                   zelInt32 sections = 16);
    int tesselate() override;
};

// `stacks` sets: the north cap (triangle list of 3 x slices vertices), stacks - 2 bands
// (triangle strips of (slices + 1) x 2 vertices) and the south cap. Non-zero when memory runs
// out.
class zelSphereTesselator : public zelQuadricTesselator {
public:
    zelSphereTesselator(zelFloat32 radius, zelInt32 slices = 16, zelInt32 stacks = 16);
    explicit zelSphereTesselator(const zelSphere& node, zelInt32 slices = 16, zelInt32 stacks = 16);
    int tesselate() override;
};

// A box as one indexed triangle list (kind 3) of 24 vertices (four per face, each face with its
// own normal) and 36 indices. Texture corners are inset to 0.01 and 0.99 so that filtering
// never reaches the texture's edge; flip mirrors them vertically. Null when memory runs out.
std::unique_ptr<zelVertexArraySet> tesselateBox(const zelFloat32 size[3], bool flip = false);
std::unique_ptr<zelVertexArraySet> tesselateBox(const zelBox& node, bool flip = false);
