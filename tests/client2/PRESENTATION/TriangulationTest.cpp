/*
 * Checks polygon triangulation in two ways: through the one-call triangulatePolygon, and through
 * the separate steps of a zelTriangulation object with their results. Points are interleaved x, y
 * floats, and triangles are runs of three point indices. Fixed shapes and seeded random polygons
 * are judged by triangle count, winding, area and kept edges, so a test does not depend on which
 * diagonals were chosen. Degenerate and extreme points are held to a weaker rule: whole triangles
 * with indices in range.
 */
#include "client2/PRESENTATION/zelTriangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Shoelace sum, with the last point joined to the first: positive for a counter-clockwise polygon,
// negative for a clockwise one. The unit square gives 0 + 1 + 1 + 0 = 2, halved to 1.
double signedArea(const std::vector<zelFloat32>& xy) {
    const std::size_t n = xy.size() / 2;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        sum += double(xy[2 * i]) * xy[2 * j + 1] - double(xy[2 * j]) * xy[2 * i + 1];
    }
    return sum / 2;
}

// Half the cross product of the sides a-b and a-c: positive when a, b, c run counter-clockwise,
// zero when they lie on one line.
double triangleArea(const std::vector<zelFloat32>& xy, zelInt32 a, zelInt32 b, zelInt32 c) {
    const double ax = xy[2 * a], ay = xy[2 * a + 1];
    const double bx = xy[2 * b], by = xy[2 * b + 1];
    const double cx = xy[2 * c], cy = xy[2 * c + 1];
    return ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) / 2;
}

std::vector<zelInt32> triangulate(const std::vector<zelFloat32>& xy, bool* ok = nullptr) {
    std::vector<zelInt32> out;
    const bool built =
        zelTriangulation::triangulatePolygon(static_cast<zelInt32>(xy.size() / 2), xy.data(), out);
    if (ok) {
        *ok = built;
    }
    return out;
}

// What a triangulation of a simple polygon must be: n - 2 counter-clockwise triangles whose
// areas sum to the polygon's, holding every boundary edge.
void expectTriangulates(const std::vector<zelFloat32>& xy, const std::vector<zelInt32>& tris,
                        const std::string& what) {
    const zelInt32 n = static_cast<zelInt32>(xy.size() / 2);
    // Needs n of at least 3. A wrong count returns from this helper alone, not from the calling
    // test; the loop below relies on it to read whole triples.
    ASSERT_EQ(tris.size(), 3u * std::size_t(n - 2)) << what;
    double sum = 0;
    std::set<std::pair<zelInt32, zelInt32>> edges;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        const double area = triangleArea(xy, tris[t], tris[t + 1], tris[t + 2]);
        EXPECT_GT(area, 0.0) << what << " triangle " << t / 3;
        sum += area;
        for (int e = 0; e < 3; ++e) {
            const zelInt32 u = tris[t + e], v = tris[t + (e + 1) % 3];
            // Smaller index first, so that an edge met as 2-5 in one triangle and 5-2 in its
            // neighbour is a single entry.
            edges.emplace(std::min(u, v), std::max(u, v));
        }
    }
    const double polygon = std::fabs(signedArea(xy));
    // The polygon's area is taken without its sign, as the triangles are counter-clockwise even
    // for the clockwise L, whose signed area is -3. The tolerance is relative above an area of 1:
    // 10000 allows an error of 0.01.
    EXPECT_NEAR(sum, polygon, 1e-6 * std::max(1.0, polygon)) << what;
    for (zelInt32 k = 0; k < n; ++k) {
        const zelInt32 u = k, v = (k + 1) % n;
        EXPECT_TRUE(edges.count({std::min(u, v), std::max(u, v)})) << what << " edge " << k;
    }
}

TEST(Triangulation, ShapesGiveTheirTriangleCounts) {
    struct Case {
        const char* name;
        std::vector<zelFloat32> xy;
        std::size_t triangles;
    };
    const Case cases[] = {
        {"convex quadrilateral", {0, 0, 4, 0, 5, 3, 1, 2}, 2},
        {"co-circular square", {0, 0, 1, 0, 1, 1, 0, 1}, 2},
        {"L-shaped hexagon", {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}, 4},
        {"L-shaped hexagon, clockwise", {0, 2, 1, 2, 1, 1, 2, 1, 2, 0, 0, 0}, 4},
        {"concave pentagon", {0, 0, 4, 0, 4, 4, 2, 1, 0, 4}, 3},
    };
    for (const Case& c : cases) {
        const std::vector<zelInt32> tris = triangulate(c.xy);
        EXPECT_EQ(tris.size() / 3, c.triangles) << c.name;
        expectTriangulates(c.xy, tris, c.name);
    }
}

TEST(Triangulation, RemovesTheTriangleInTheNotch) {
    // The hexagon's hull holds the notch triangle (2,1)-(1,1)-(1,2); no triangle may cover
    // the notch's centre.
    const std::vector<zelFloat32> xy = {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2};
    const std::vector<zelInt32> tris = triangulate(xy);
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        // Compared as a set, because a triangle may start at any of its three corners.
        const std::set<zelInt32> corners(tris.begin() + t, tris.begin() + t + 3);
        EXPECT_NE(corners, (std::set<zelInt32>{2, 3, 4}));
    }
}

TEST(Triangulation, CollinearPointsGiveNoTriangle) {
    bool ok = false;
    // expectTriangulates cannot serve here: for three points it wants one triangle of positive
    // area, and these span none.
    const std::vector<zelInt32> tris = triangulate({0, 0, 1, 0, 2, 0}, &ok);
    EXPECT_TRUE(tris.empty());
}

TEST(Triangulation, StepsReportTheirResults) {
    zelTriangulation empty;
    EXPECT_EQ(empty.delaunay(), zelTriangulation::noPoints);
    EXPECT_FALSE(empty.setPoints(0, nullptr));
    EXPECT_EQ(empty.lastTriangle(), 0);
    zelTriangulation threeD(3);
    const zelFloat32 xy[] = {0, 0, 1, 0, 0, 1};
    ASSERT_TRUE(threeD.setPoints(3, xy));
    EXPECT_EQ(threeD.delaunay(), zelTriangulation::badDimension);

    zelTriangulation square;
    const zelFloat32 corners[] = {0, 0, 1, 0, 1, 1, 0, 1};
    ASSERT_TRUE(square.setPoints(4, corners));
    ASSERT_EQ(square.delaunay(), zelTriangulation::built);
    // The store also holds the triangles to the bounding corners; only two are the result.
    std::vector<zelInt32> shown;
    // Triangle numbers start at 1 and deleted triangles keep theirs, so lastTriangle is the
    // highest number in the store, not the size of the result.
    for (zelInt32 t = 1; t <= square.lastTriangle(); ++t) {
        if (!square.isDeleted(t)) {
            shown.push_back(t);
        }
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(square.triangles().size(), 6u);
    zelInt32 o, d, a;
    // An edge is asked for as 8 times the triangle's number plus a version: triangle 5 in version
    // 1 is 41.
    ASSERT_TRUE(square.triangle(8 * shown[0], o, d, a));
    zelInt32 o1, d1, a1;
    // Version 1 is the same edge the other way.
    ASSERT_TRUE(square.triangle(8 * shown[0] + 1, o1, d1, a1));
    EXPECT_EQ(o1, d);
    EXPECT_EQ(d1, o);
    EXPECT_EQ(a1, a);
    EXPECT_FALSE(square.triangle(8 * shown[0] + 6, o, d, a));
    EXPECT_FALSE(square.triangle(8 * (square.lastTriangle() + 1), o, d, a));
    square.removeOutside();
    EXPECT_EQ(square.lastTriangle(), 2); // renumbered: only the result is left
    EXPECT_FALSE(square.constrainEdge(0, 7));
    EXPECT_FALSE(square.messages().empty());
}

// A simple polygon from random points: crossing edges are undone by reversing the path
// between them (2-opt) until none cross; each reversal shortens the tour, so it ends.
std::vector<zelFloat32> randomSimplePolygon(std::mt19937& random, int n) {
    std::uniform_real_distribution<float> coordinate(-100.0f, 100.0f);
    std::vector<std::pair<double, double>> p(static_cast<std::size_t>(n));
    for (auto& q : p) {
        q = {coordinate(random), coordinate(random)};
    }
    const auto cross = [](const auto& o, const auto& a, const auto& b) {
        return (a.first - o.first) * (b.second - o.second) -
               (a.second - o.second) * (b.first - o.first);
    };
    bool changed = true;
    while (changed) {
        changed = false;
        for (int i = 0; i < n; ++i) {
            for (int j = i + 2; j < n; ++j) {
                // Edge n - 1 ends at point 0, where edge 0 begins. Edges that share a point are
                // not tested, which is also why j starts at i + 2.
                if (i == 0 && j == n - 1) {
                    continue;
                }
                const auto& a = p[i];
                const auto& b = p[(i + 1) % n];
                const auto& c = p[j];
                const auto& d = p[(j + 1) % n];
                if ((cross(a, b, c) > 0) != (cross(a, b, d) > 0) &&
                    (cross(c, d, a) > 0) != (cross(c, d, b) > 0)) {
                    // Turns a-b and c-d into a-c and b-d: with i = 1 and j = 4, the order 0 1 2 3
                    // 4 5 becomes 0 1 4 3 2 5. The four references see the moved points from here
                    // on, so they must not be read again.
                    std::reverse(p.begin() + i + 1, p.begin() + j + 1);
                    changed = true;
                }
            }
        }
    }
    std::vector<zelFloat32> xy;
    for (const auto& q : p) {
        xy.push_back(static_cast<zelFloat32>(q.first));
        xy.push_back(static_cast<zelFloat32>(q.second));
    }
    return xy;
}

// A star-shaped polygon around the origin: random radii at jittered angles, each step under
// half a turn, so that the boundary never crosses itself.
std::vector<zelFloat32> randomStarPolygon(std::mt19937& random, int n) {
    std::uniform_real_distribution<float> jitter(0.0f, 0.9f);
    std::uniform_real_distribution<float> radius(0.05f, 1.0f);
    std::vector<zelFloat32> xy;
    for (int i = 0; i < n; ++i) {
        // A jitter below 1 keeps the angles rising. For three points the divisor stays 4, so one
        // point to the next is at most 1.9 / 4 = 0.475 of a turn, where 1.9 / 3 would be 0.63.
        const float a = (static_cast<float>(i) + jitter(random)) * 6.2831853f /
                        static_cast<float>(std::max(n, 4));
        const float r = radius(random);
        xy.push_back(r * std::cos(a));
        xy.push_back(r * std::sin(a));
    }
    return xy;
}

TEST(Triangulation, RandomSimplePolygonsAreCoveredExactlyWithTheirEdgesKept) {
    std::mt19937 random(2024);
    for (int round = 0; round < 300; ++round) {
        // From 3 to 42 points. As 40 is even, the star polygons of the even rounds have an odd
        // number of points and the others an even one.
        const int n = 3 + round % 40;
        const std::vector<zelFloat32> xy =
            round % 2 ? randomSimplePolygon(random, n) : randomStarPolygon(random, n);
        expectTriangulates(xy, triangulate(xy), "round " + std::to_string(round));
        if (HasFailure()) {
            break;
        }
    }
}

TEST(Triangulation, HostilePointsNeverCrash) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 5);
    for (int round = 0; round < 400; ++round) {
        const int n = 1 + round % 25;
        std::vector<zelFloat32> xy;
        for (int i = 0; i < 2 * n; ++i) {
            // Few distinct values make repeated and collinear points common. Products of 3.0e38
            // overflow a float, those of 1e-30 underflow to zero, and NAN makes ordered
            // comparisons false.
            switch (pick(random)) {
            case 0:
                xy.push_back(0.0f);
                break;
            case 1:
                xy.push_back(1.0f);
                break;
            case 2:
                xy.push_back(NAN);
                break;
            case 3:
                xy.push_back(3.0e38f);
                break;
            case 4:
                xy.push_back(1e-30f);
                break;
            default:
                xy.push_back(static_cast<float>(random() % 7));
                break;
            }
        }
        std::vector<zelInt32> out;
        std::vector<std::string> messages;
        zelTriangulation::triangulatePolygon(n, xy.data(), out, &messages);
        // Whether a triangulation was built is left open, since n may be 1 or 2 and the points may
        // be unusable; only the form of the output counts.
        ASSERT_EQ(out.size() % 3, 0u);
        for (const zelInt32 i : out) {
            ASSERT_GE(i, 0);
            ASSERT_LT(i, n);
        }
    }
}

} // namespace
