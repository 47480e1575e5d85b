#pragma once

// What the mesh tesselator's two halves share about the node being tesselated: building
// (zelMeshTesselator.cpp) and the final pass of colours, normals and texture coordinates
// (zelMeshAttributes.cpp). Internal to the presentation library.

#include "client2/PRESENTATION/zelMeshTesselator.h"
#include "client2/scene/zelMFTypes.h"

#include <vector>

namespace zel::mesh {

constexpr zelFloat32 kHuge = 3.4028235e38f;
constexpr zelFloat32 kTinySquare = 9.9999997e-06f;
// Crease angle when the node brings no normals: generated normals are summed across every
// face that shares a vertex (within the summing rule).
constexpr zelFloat32 kSmoothCrease = 6.0f;
// A concave face with more corners than this is fanned instead: the triangulation's cavity
// search is quadratic in the corner count.
constexpr zelInt32 kMaxTriangulatedCorners = 2048;
// Trace mask bit of the tesselator's warnings (faces skipped, triangulations that failed).
constexpr zelUInt32 kTraceWarnings = 0x01;

constexpr zelInt32 kIndexedFaceSet = 47;
constexpr zelInt32 kIndexedFaceSet2D = 48;
constexpr zelInt32 kIndexedLineSet = 49;
constexpr zelInt32 kIndexedLineSet2D = 50;
constexpr zelInt32 kColor = 17;
constexpr zelInt32 kCoordinate = 23;
constexpr zelInt32 kCoordinate2D = 24;
constexpr zelInt32 kNormal = 62;
constexpr zelInt32 kTextureCoordinate = 89;

// An index no array holds: a per-corner list ended before the corner asked for it.
constexpr zelInt32 kMissing = -2;

// The values of a property node, or nothing when the holder is empty, holds a node of another
// type, or the node has no value.
struct Values {
    const zelFloat32* data = nullptr;
    zelInt32 count = 0;
    zelInt32 components = 0;

    bool present() const { return data != nullptr && count > 0; }
    bool holds(zelInt32 index) const { return present() && index >= 0 && index < count; }
    const zelFloat32* at(zelInt32 index) const {
        return data + static_cast<std::size_t>(index) * static_cast<std::size_t>(components);
    }
};

// An index list as read: empty lists stand for "the corner's own coordinate" or "the face's
// own number".
struct IndexList {
    const zelInt32* data = nullptr;
    zelInt32 count = 0;

    explicit IndexList(const zelMFInt32* list = nullptr) {
        if (list && list->getCount() > 0) {
            data = list->getValues();
            count = list->getCount();
        }
    }
    bool empty() const { return count == 0; }
    // Entry k, or `own` for an empty list; kMissing past the end of a shorter list.
    zelInt32 entry(zelInt32 k, zelInt32 own) const {
        if (empty()) {
            return own;
        }
        return k < count ? data[k] : kMissing;
    }
};
} // namespace zel::mesh

// What one node's tesselation works with between tesselateNode and finalize.
struct zelMeshTesselator::Work {
    using Values = zel::mesh::Values;
    using IndexList = zel::mesh::IndexList;
    zelInt32 type = 0;
    bool faces = false;
    bool planar = false;
    Values points, colors, normals, texCoords;
    IndexList coordIndex, colorIndex, normalIndex, texCoordIndex;
    bool ccw = true;
    bool colorPerVertex = true;
    bool normalPerVertex = true;
    bool convex = true;
    zelFloat32 crease = zel::mesh::kSmoothCrease;

    // Per coordIndex entry: the vertex the corner uses (-1 at separators), and whether the
    // corner is drawn: its indices all select values that exist, and so do its face's.
    std::vector<zelInt32> working;
    std::vector<zelUInt8> cornerOk;
    // Per group: first entry, end (the -1 or the list's end), and whether it is drawn.
    struct Group {
        zelInt32 begin;
        zelInt32 end;
        bool ok;
    };
    std::vector<Group> groups;
    zelInt32 vertexCount = 0;
    zelVertexArraySet* set = nullptr;

    // Whether per-corner or per-face properties are read, as the node's flags and property
    // nodes decide.
    bool perVertexColors() const { return colors.present() && colorPerVertex; }
    bool perFaceColors() const { return colors.present() && !colorPerVertex; }
    bool perVertexNormals() const {
        return type == zel::mesh::kIndexedFaceSet && normals.present() && normalPerVertex;
    }
    bool perFaceNormals() const {
        return type == zel::mesh::kIndexedFaceSet && normals.present() && !normalPerVertex;
    }
    bool givenTexCoords() const { return faces && texCoords.present(); }

    zelInt32 coord(zelInt32 k) const { return coordIndex.data[k]; }
    zelInt32 colorOf(zelInt32 k) const { return colorIndex.entry(k, coord(k)); }
    zelInt32 normalOf(zelInt32 k) const { return normalIndex.entry(k, coord(k)); }
    zelInt32 texOf(zelInt32 k) const { return texCoordIndex.entry(k, coord(k)); }
    zelInt32 faceColor(zelInt32 g) const { return colorIndex.entry(g, g); }
    zelInt32 faceNormal(zelInt32 g) const { return normalIndex.entry(g, g); }
};
