#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

// Triangulates one simple polygon with its boundary kept: the Delaunay triangulation of the
// corner points, every boundary edge then forced in by edge flips, and the triangles outside
// the boundary removed. It serves the 2-D indexed face sets, whose concave faces cannot be
// fanned; faces are small, so the cavity search scans every live triangle.
//
// Triangles are kept as records of three corners whose version-0 edge-facet is 8 x index
// (index 1 .. lastTriangle()); every live record is counter-clockwise in the working
// coordinates (x, -y) in which points are stored.
//
// Nothing here ends the process or prints: a step that runs out of memory or past its stores'
// capacity fails and leaves no triangles, an edge that cannot be forced in is skipped, and
// each such event is kept as a message (messages()) for the caller's trace.
class zelTriangulation {
public:
    // Results of delaunay().
    enum : zelInt32 {
        failed = 0, // out of memory, or past the simplex store's capacity
        built = 1,
        noPoints = 2,
        badDimension = 3,
    };

    // Only dimension 2 is built; another dimension makes delaunay() answer badDimension.
    explicit zelTriangulation(zelInt32 dimension = 2);
    ~zelTriangulation();
    zelTriangulation(const zelTriangulation&) = delete;
    zelTriangulation& operator=(const zelTriangulation&) = delete;

    // Copies count (x, y) pairs, stored as (x, -y), and forgets constraints and triangles.
    // False when count is not positive or memory runs out (nothing is set then).
    bool setPoints(zelInt32 count, const zelFloat32* xy);
    // The Delaunay triangulation of the points, loaded into the triangle store.
    zelInt32 delaunay();
    // Forces the edge from a to b into the triangulation; false when it could not be.
    bool constrainEdge(zelInt32 a, zelInt32 b);
    // Deletes every triangle outside the closed boundary that the constrained edges form, then
    // renumbers the live ones from 1 in their old order.
    void removeOutside();

    // The highest triangle index in use (0 with none).
    zelInt32 lastTriangle() const;
    // Whether the triangle of that index is deleted (or out of range).
    bool isDeleted(zelInt32 index) const;
    // Origin, destination and apex of the edge-facet 8 x index + version; false for a deleted
    // or unknown triangle.
    bool triangle(zelInt32 edgeFacet, zelInt32& origin, zelInt32& destination,
                  zelInt32& apex) const;
    // The live triangles as corner triples, counter-clockwise in the working coordinates.
    std::vector<zelInt32> triangles() const;

    const std::vector<std::string>& messages() const { return m_messages; }

    // The whole sequence for a polygon whose corners are given in boundary order: points,
    // Delaunay, every edge (k, k + 1 mod n) constrained, outside removed. Appends the
    // triangles, counter-clockwise in the given (x, y) coordinates, as index triples into the
    // corners. False (and nothing appended) when the triangulation failed.
    static bool triangulatePolygon(zelInt32 count, const zelFloat32* xy,
                                   std::vector<zelInt32>& out,
                                   std::vector<std::string>* messages = nullptr);

private:
    struct Store;
    void addMessage(std::string text);

    zelInt32 m_dimension;
    std::vector<zelFloat32> m_points; // (x, -y) pairs
    std::vector<std::pair<zelInt32, zelInt32>> m_constraints;
    Store* m_store = nullptr;
    std::vector<std::string> m_messages;
};
