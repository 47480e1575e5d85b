#pragma once

#include "runtime/zelTypes.h"

#include <cstdint>
#include <string>
#include <unordered_set>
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
    // Whether the triangle of that index is deleted, out of range, or not part of the result:
    // one with a corner of the bounding triangle, or flat (three points on a line).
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
    static bool triangulatePolygon(zelInt32 count, const zelFloat32* xy, std::vector<zelInt32>& out,
                                   std::vector<std::string>* messages = nullptr);

private:
    struct Store;
    void addMessage(std::string text);
    // A triangle with a corner of the bounding triangle, or flat on the given points.
    bool isHidden(const zelInt32* corners) const;
    double workX(zelInt32 i) const { return m_work[2 * static_cast<std::size_t>(i)]; }
    double workY(zelInt32 i) const { return m_work[2 * static_cast<std::size_t>(i) + 1]; }
    // > 0 when point r lies to the left of p -> q (working coordinates).
    double orient(zelInt32 p, zelInt32 q, zelInt32 r) const;
    // Flips the edge e of triangle t with the triangle across it; false when the two do not
    // form a strictly convex quadrilateral or the store cannot take the new pair.
    bool flip(zelInt32 t, zelInt32 e, zelInt32* made);
    bool isConstrained(zelInt32 a, zelInt32 b) const;
    // The edges the segment a -> b crosses, in order from a, as directed edges of the
    // triangles ahead of a. False when the segment runs into a vertex or out of the store.
    bool crossedEdges(zelInt32 a, zelInt32 b, std::vector<std::pair<zelInt32, zelInt32>>& out);
    // Lawson flips around the given triangles until no unconstrained edge has the opposite
    // corner of its neighbour inside its circumcircle.
    void restoreDelaunay(const std::vector<zelInt32>& around);

    zelInt32 m_dimension;
    std::vector<zelFloat32> m_points; // (x, -y) pairs
    // The points as the Delaunay step moved them into general position; every later test
    // uses them, so that all decisions agree with the triangulation they act on.
    std::vector<double> m_work;
    // Twice the area below which a triangle counts as flat.
    double m_flat = 0;
    std::vector<std::pair<zelInt32, zelInt32>> m_constraints;
    std::unordered_set<std::uint64_t> m_constraintSet; // (smaller, larger) pairs
    Store* m_store = nullptr;
    std::vector<std::string> m_messages;
};
