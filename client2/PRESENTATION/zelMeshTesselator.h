#pragma once

#include "client2/PRESENTATION/zelTesselator.h"
#include "runtime/zelObject.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class zelIndexedFaceSet;
class zelIndexedFaceSet2D;
class zelIndexedLineSet;
class zelIndexedLineSet2D;
class zelMFInt32;
class zelNode;

// Turns the four indexed geometry nodes into one vertex-array set each: positions, normals,
// colours and texture coordinates per vertex and an index list (triangles for face sets,
// segments for line sets), with the node's bounds. The display visitor owns one and reuses it
// for every such node, in this order per node:
//
//     reset(); tesselateNode(node); finalize(sx, sy); getBounds(); takeVertexArraySets();
//
// tesselateNode makes the node's coordIndex well formed (an empty one becomes one face or
// polyline through every point, a missing final -1 is appended; both are written into the
// node), splits the vertices whose corners need other colours, normals or texture points than
// the first corner of their coordinate, and fills positions and indices; concave 2-D faces go
// through the constrained triangulation. finalize fills colours, normals (given or generated
// with the crease-angle rule) and texture coordinates (given, scaled by sx, sy, or generated
// from the normals as an unfolded cube).
//
// Index values are outside data: a face or polyline segment that holds an index outside the
// array it selects is skipped, as is a corner beyond the end of a per-corner list shorter than
// coordIndex; nothing is ever read past an array.
class zelMeshTesselator : public zelTesselator, public zelObject {
public:
    zelMeshTesselator();
    ~zelMeshTesselator() override;

    // Frees the working lists, zeroes the counts and marks the bounds invalid (minimum
    // +3.4028235e38, maximum -3.4028235e38).
    void reset();
    // Dispatches on the node's type (IndexedFaceSet 47, IndexedFaceSet2D 48, IndexedLineSet 49,
    // IndexedLineSet2D 50); a null node or any other type produces nothing.
    void tesselateNode(zelNode* node);
    void buildIndexedFaceSet(zelIndexedFaceSet* node);
    void buildIndexedFaceSet2D(zelIndexedFaceSet2D* node);
    void buildIndexedLineSet(zelIndexedLineSet* node);
    void buildIndexedLineSet2D(zelIndexedLineSet2D* node);
    // The final pass with a texture-coordinate scale; 0.
    int finalize(zelFloat32 sx, zelFloat32 sy);
    // finalize(1, 1).
    int tesselate() override { return finalize(1.0f, 1.0f); }
    // Computes the bounds when they are not valid yet. An IndexedFaceSet2D's z range stays
    // empty (minimum above maximum); a node without points leaves them reset.
    zelBounds getBounds() override;
    bool boundsValid() const { return m_boundsValid; }

    // Drops what is remembered about a node that goes away (see lineSet2DIndexGenerated).
    void forgetNode(const zelNode* node);

    // Faces or segments dropped by the last node for holding an index outside its array.
    zelInt32 getSkippedPrimitiveCount() const { return m_skipped; }

private:
    struct Work;
    // The shared body of the four builders: groups, splitting, the set and its indices.
    void dispatch(zelNode* node);
    void build(Work& work);
    void finalizeWork(zelFloat32 sx, zelFloat32 sy);
    // An empty list becomes 0 .. pointCount - 1, -1; a missing final -1 is appended. Both are
    // written into the node with the events its kind asks for.
    bool makeWellFormed(zelMFInt32& coordIndex, zelInt32 pointCount);
    void trace(const std::string& text);
    // An IndexedLineSet2D whose coordIndex this tesselator generated keeps it generated (from
    // the current point count) until an author replaces it; decided for each node by itself.
    bool lineSet2DIndexGenerated(const zelIndexedLineSet2D* node, const zelMFInt32& coordIndex);

    zelBounds m_bounds;
    bool m_boundsValid = false;
    zelInt32 m_skipped = 0;
    std::unique_ptr<Work> m_work;
    // The IndexedLineSet2D nodes whose coordIndex was empty when first tesselated, with the
    // length of the list written into them.
    std::unordered_map<const zelNode*, zelInt32> m_generatedLineSets;
};
