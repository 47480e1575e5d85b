#pragma once

#include "client2/PRESENTATION/zelVertexArraySet.h"
#include "client2/engine/zelColor.h"
#include "client2/engine/zelPath.h"

#include <memory>
#include <vector>

// What the display visitor built for one node in earlier frames, kept in the render maps until
// the node changes, is destroyed or the device is reset.
class zelCacheEntry {
public:
    virtual ~zelCacheEntry() = default;
    virtual void mark() { m_state = 1; }
    virtual void unmark() { m_state = -1; }
    zelInt32 getState() const { return m_state; }

private:
    zelInt32 m_state = 0;
};

// A tesselated geometry node: its vertex-array sets with one engine display list each, the
// texture-coordinate scale it was built with, its bounds and the tesselator's extra vertices.
// The display lists are the engine's; the render maps delete them when they drop the entry.
class zelMeshCache : public zelCacheEntry {
public:
    std::vector<std::unique_ptr<zelVertexArraySet>> sets;
    std::vector<zelInt32> displayLists;
    zelFloat32 textureScale[2] = {0, 0};
    zelBounds bounds;
    std::vector<zelInt32> extraVertices;
};

// A flattened Curve2D: the bounds (x0, y0, x1, y1) and the path.
class zelCurve2DCache : public zelCacheEntry {
public:
    zelFloat32 bounds[4] = {0, 0, 0, 0};
    zelPath path;
};

class zelLightHandleEntry : public zelCacheEntry {
public:
    explicit zelLightHandleEntry(zelInt32 light) : handle(light) {}
    zelInt32 handle;
};

class zelVideoPortEntry : public zelCacheEntry {
public:
    explicit zelVideoPortEntry(zelInt32 port) : handle(port) {}
    zelInt32 handle;
};
