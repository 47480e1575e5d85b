#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <vector>

// A 2-D path as zelGraphicsEngine::drawPath takes it: vertices of (x, y) in model units with one
// command byte each, in the conventions of the engine's 2-D rasteriser (1 move-to, 2 line-to,
// 3 a quadratic curve as control then end point, 4 a cubic curve as two controls then the end
// point, 0x0F the end of a polygon, which flag 0x40 closes). Every move-to after the first vertex
// starts a new contour; the engine fills each contour by itself, so nested contours are all
// filled rather than cut as holes.
//
// A path carries an identity that is never reused: a new path, a copy and every change get a
// fresh one. The engine keys what it remembers of a drawn path by that identity, so a path built
// where a freed one lay, or a path changed in place, is never mistaken for what it drew before.
enum : zelUInt8 {
    pathStop = 0,
    pathMoveTo = 1,
    pathLineTo = 2,
    pathCurve3 = 3,
    pathCurve4 = 4,
    pathEndPoly = 0x0F,
    pathCommandMask = 0x0F,
    pathFlagClose = 0x40,
};

class zelPath {
public:
    struct Vertex {
        zelFloat64 x;
        zelFloat64 y;
        zelUInt8 command;
    };

    zelPath() : m_id(nextId()) {}
    zelPath(const zelPath& other)
        : m_vertices(other.m_vertices), m_contourStarts(other.m_contourStarts), m_id(nextId()) {}
    zelPath& operator=(const zelPath& other) {
        if (this != &other) {
            m_vertices = other.m_vertices;
            m_contourStarts = other.m_contourStarts;
            m_id = nextId();
        }
        return *this;
    }

    zelUInt64 id() const { return m_id; }

    void addVertex(zelFloat64 x, zelFloat64 y, zelUInt8 command) {
        if (m_vertices.empty() ||
            ((command & pathCommandMask) == pathMoveTo && m_contourStarts.back() != count())) {
            m_contourStarts.push_back(count());
        }
        m_vertices.push_back(Vertex{x, y, command});
        m_id = nextId();
    }
    void moveTo(zelFloat64 x, zelFloat64 y) { addVertex(x, y, pathMoveTo); }
    void lineTo(zelFloat64 x, zelFloat64 y) { addVertex(x, y, pathLineTo); }
    void curve3(zelFloat64 cx, zelFloat64 cy, zelFloat64 x, zelFloat64 y) {
        addVertex(cx, cy, pathCurve3);
        addVertex(x, y, pathCurve3);
    }
    void curve4(zelFloat64 c1x, zelFloat64 c1y, zelFloat64 c2x, zelFloat64 c2y, zelFloat64 x,
                zelFloat64 y) {
        addVertex(c1x, c1y, pathCurve4);
        addVertex(c2x, c2y, pathCurve4);
        addVertex(x, y, pathCurve4);
    }
    void closePolygon() { addVertex(0, 0, pathEndPoly | pathFlagClose); }
    void clear() {
        m_vertices.clear();
        m_contourStarts.clear();
        m_id = nextId();
    }

    zelUInt32 count() const { return static_cast<zelUInt32>(m_vertices.size()); }
    const Vertex& vertex(zelUInt32 index) const { return m_vertices[index]; }
    const std::vector<Vertex>& vertices() const { return m_vertices; }
    // Contour i runs from contourStart(i) to contourStart(i + 1), the last one to the end.
    zelUInt32 contourCount() const { return static_cast<zelUInt32>(m_contourStarts.size()); }
    zelUInt32 contourStart(zelUInt32 index) const { return m_contourStarts[index]; }
    zelUInt32 contourEnd(zelUInt32 index) const {
        return index + 1 < contourCount() ? m_contourStarts[index + 1] : count();
    }

private:
    static zelUInt64 nextId() {
        static std::atomic<zelUInt64> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    std::vector<Vertex> m_vertices;
    std::vector<zelUInt32> m_contourStarts;
    zelUInt64 m_id;
};
