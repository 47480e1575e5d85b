#include "client2/PRESENTATION/zelTriangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace {

// Twice the area, relative to the points' extent squared (and absolute below an extent of 1),
// below which a triangle of the given points counts as flat.
constexpr double kEpsilon = 1.0e-5;
// How far, relative to the extent, the Delaunay step moves each point to break co-circular
// and collinear ties. Below the resolution of the float input, so that it cannot make a
// vertex lying close to another boundary edge cross it; far above double rounding.
constexpr double kPerturbation = 1.0e-9;
// The corners of the bounding triangle, in units of the points' box sides from its minimum
// corner: far enough out that its circumcircle holds every point with room to spare.
constexpr double kBoundingScale = 10.0;
// Perturbation seed: the same input always triangulates the same way.
constexpr unsigned kSeed = 367;

struct Point {
    double x;
    double y;
};

// > 0 when r lies to the left of p -> q.
double orient(const Point& p, const Point& q, const Point& r) {
    return (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
}

std::uint64_t edgeKey(zelInt32 from, zelInt32 to) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(from)) << 32 |
           static_cast<std::uint32_t>(to);
}

// A simplex of the Delaunay step with its circumcircle.
struct Simplex {
    zelInt32 v[3];
    double cx, cy, r2;
    bool live;
};

// The circumcircle of three points; a degenerate triple gets a radius that contains nothing.
void circumcircle(const Point& a, const Point& b, const Point& c, double& cx, double& cy,
                  double& r2) {
    const double bx = b.x - a.x, by = b.y - a.y;
    const double qx = c.x - a.x, qy = c.y - a.y;
    const double d = 2 * (bx * qy - by * qx);
    if (d == 0 || !std::isfinite(d)) {
        cx = a.x;
        cy = a.y;
        r2 = -1;
        return;
    }
    const double b2 = bx * bx + by * by;
    const double q2 = qx * qx + qy * qy;
    const double ux = (qy * b2 - by * q2) / d;
    const double uy = (bx * q2 - qx * b2) / d;
    cx = a.x + ux;
    cy = a.y + uy;
    r2 = ux * ux + uy * uy;
}

} // namespace

// The triangle store: records 1 .. last (0 is never used), each with three corners
// counter-clockwise and, per edge e (corner e to corner e + 1), the triangle across it and
// that triangle's edge number. A map from each directed edge to its triangle finds the
// neighbours of a new triangle and the triangles of an edge.
struct zelTriangulation::Store {
    struct Triangle {
        zelInt32 c[3] = {0, 0, 0};
        zelInt32 across[3] = {0, 0, 0}; // 0: nothing across that edge
        zelInt32 acrossEdge[3] = {0, 0, 0};
        bool live = false;
    };

    zelInt32 vertexRange = 0;
    zelInt32 capacity = 0;
    zelInt32 last = 0;
    zelInt32 liveCount = 0;
    std::vector<Triangle> triangles{1};
    std::vector<zelInt32> freeList;
    std::unordered_map<std::uint64_t, std::int64_t> edges; // directed edge -> 8 x t + 2 x e

    // The most triangles a store over vertexRange points can need; growth past it is an
    // error. Computed wide, so that a huge range saturates rather than overflows.
    std::int64_t upperBound() const {
        const std::int64_t n = vertexRange;
        const std::int64_t bound = (n + 1) * (n - 2) + 1;
        return std::min<std::int64_t>(std::max<std::int64_t>(bound, 1),
                                      std::numeric_limits<zelInt32>::max());
    }

    // A new triangle glued to the live triangles that share its edges; 0 when the store
    // cannot grow or a directed edge already belongs to another triangle.
    zelInt32 make(zelInt32 a, zelInt32 b, zelInt32 c) {
        const zelInt32 corners[3] = {a, b, c};
        for (zelInt32 e = 0; e < 3; ++e) {
            if (edges.count(edgeKey(corners[e], corners[(e + 1) % 3])) != 0) {
                return 0;
            }
        }
        zelInt32 t;
        if (!freeList.empty()) {
            t = freeList.back();
            freeList.pop_back();
        } else {
            if (last >= capacity) {
                const std::int64_t bound = upperBound();
                const std::int64_t grown = std::min<std::int64_t>(
                    std::max<std::int64_t>(2 * std::int64_t(capacity), 1), bound);
                if (grown <= last) {
                    return 0;
                }
                capacity = static_cast<zelInt32>(grown);
                triangles.resize(static_cast<std::size_t>(capacity) + 1);
            }
            t = ++last;
        }
        Triangle& record = triangles[static_cast<std::size_t>(t)];
        record = Triangle();
        record.live = true;
        for (zelInt32 e = 0; e < 3; ++e) {
            record.c[e] = corners[e];
        }
        for (zelInt32 e = 0; e < 3; ++e) {
            const zelInt32 u = corners[e];
            const zelInt32 w = corners[(e + 1) % 3];
            edges[edgeKey(u, w)] = 8 * std::int64_t(t) + 2 * e;
            const auto other = edges.find(edgeKey(w, u));
            if (other != edges.end()) {
                const zelInt32 ot = static_cast<zelInt32>(other->second / 8);
                const zelInt32 oe = static_cast<zelInt32>(other->second % 8 / 2);
                record.across[e] = ot;
                record.acrossEdge[e] = oe;
                triangles[static_cast<std::size_t>(ot)].across[oe] = t;
                triangles[static_cast<std::size_t>(ot)].acrossEdge[oe] = e;
            }
        }
        ++liveCount;
        return t;
    }

    void remove(zelInt32 t) {
        Triangle& record = triangles[static_cast<std::size_t>(t)];
        if (!record.live) {
            return;
        }
        for (zelInt32 e = 0; e < 3; ++e) {
            edges.erase(edgeKey(record.c[e], record.c[(e + 1) % 3]));
            if (record.across[e] != 0) {
                Triangle& other = triangles[static_cast<std::size_t>(record.across[e])];
                other.across[record.acrossEdge[e]] = 0;
            }
        }
        record = Triangle();
        freeList.push_back(t);
        --liveCount;
    }

    // The triangle holding the directed edge, with the edge's number in it; false without.
    bool find(zelInt32 from, zelInt32 to, zelInt32& t, zelInt32& e) const {
        const auto it = edges.find(edgeKey(from, to));
        if (it == edges.end()) {
            return false;
        }
        t = static_cast<zelInt32>(it->second / 8);
        e = static_cast<zelInt32>(it->second % 8 / 2);
        return true;
    }
};

zelTriangulation::zelTriangulation(zelInt32 dimension) : m_dimension(dimension) {}

zelTriangulation::~zelTriangulation() {
    delete m_store;
}

void zelTriangulation::addMessage(std::string text) {
    try {
        m_messages.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
        // A lost message is no reason to fail the triangulation.
    }
}

bool zelTriangulation::setPoints(zelInt32 count, const zelFloat32* xy) {
    delete m_store;
    m_store = nullptr;
    m_points.clear();
    m_work.clear();
    m_constraints.clear();
    m_constraintSet.clear();
    if (count <= 0 || xy == nullptr) {
        addMessage("setPoints: no points");
        return false;
    }
    try {
        m_points.resize(2 * static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        m_points.clear();
        addMessage("setPoints: out of memory for " + std::to_string(count) + " points");
        return false;
    }
    for (zelInt32 i = 0; i < count; ++i) {
        m_points[2 * std::size_t(i)] = xy[2 * i];
        m_points[2 * std::size_t(i) + 1] = -xy[2 * i + 1];
    }
    return true;
}

zelInt32 zelTriangulation::delaunay() {
    delete m_store;
    m_store = nullptr;
    if (m_points.empty()) {
        return noPoints;
    }
    if (m_dimension != 2) {
        return badDimension;
    }
    const zelInt32 n = static_cast<zelInt32>(m_points.size() / 2);
    try {
        const auto stored = [this](zelInt32 i) {
            return Point{m_points[2 * std::size_t(i)], m_points[2 * std::size_t(i) + 1]};
        };
        double minX = std::numeric_limits<double>::max(), minY = minX;
        double maxX = -minX, maxY = -minX;
        for (zelInt32 i = 0; i < n; ++i) {
            const Point p = stored(i);
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                addMessage("delaunay: a point is not finite");
                return failed;
            }
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        const double extent = std::max(maxX - minX, maxY - minY);
        m_store = new Store();
        m_store->vertexRange = n + 3;
        if (extent <= 0 || !std::isfinite(extent)) {
            return built; // every point in one place: nothing to triangulate
        }

        // Points in general position make every cavity well defined: co-circular and
        // collinear points are moved apart by far less than the output can show.
        std::vector<Point> work(static_cast<std::size_t>(n) + 3);
        std::minstd_rand random(kSeed);
        std::uniform_real_distribution<double> unit(-0.5, 0.5);
        for (zelInt32 i = 0; i < n; ++i) {
            const Point p = stored(i);
            // Measured from the box's corner, which keeps the circle tests' rounding small for
            // points far from the origin.
            const double dx = unit(random) * extent * kPerturbation;
            const double dy = unit(random) * extent * kPerturbation;
            work[std::size_t(i)] = Point{p.x - minX + dx, p.y - minY + dy};
        }
        const double sideX = maxX - minX > 0 ? maxX - minX : extent;
        const double sideY = maxY - minY > 0 ? maxY - minY : extent;
        const double far = (3 * 2 - 1) * kBoundingScale;
        work[std::size_t(n)] = Point{far * sideX, -kBoundingScale * sideY};
        work[std::size_t(n) + 1] = Point{-kBoundingScale * sideX, far * sideY};
        work[std::size_t(n) + 2] = Point{-kBoundingScale * sideX, -kBoundingScale * sideY};

        // 2! x (n + 50 x 2!) simplices; a step that needs more fails.
        const std::size_t capacity = 2 * (static_cast<std::size_t>(n) + 100);
        std::vector<Simplex> simplices;
        simplices.reserve(capacity);
        std::vector<std::size_t> freeSimplices;
        const auto addSimplex = [&](zelInt32 a, zelInt32 b, zelInt32 c) {
            Simplex s{{a, b, c}, 0, 0, 0, true};
            circumcircle(work[std::size_t(a)], work[std::size_t(b)], work[std::size_t(c)], s.cx,
                         s.cy, s.r2);
            if (!freeSimplices.empty()) {
                simplices[freeSimplices.back()] = s;
                freeSimplices.pop_back();
                return true;
            }
            if (simplices.size() >= capacity) {
                return false;
            }
            simplices.push_back(s);
            return true;
        };
        addSimplex(n, n + 1, n + 2);

        std::vector<std::pair<zelInt32, zelInt32>> facets;
        for (zelInt32 i = 0; i < n; ++i) {
            const Point p = work[std::size_t(i)];
            facets.clear();
            for (std::size_t s = 0; s < simplices.size(); ++s) {
                Simplex& simplex = simplices[s];
                if (!simplex.live) {
                    continue;
                }
                const double dx = p.x - simplex.cx, dy = p.y - simplex.cy;
                if (simplex.r2 - (dx * dx + dy * dy) < 0) {
                    continue;
                }
                simplex.live = false;
                freeSimplices.push_back(s);
                const std::pair<zelInt32, zelInt32> own[3] = {{simplex.v[1], simplex.v[2]},
                                                              {simplex.v[0], simplex.v[2]},
                                                              {simplex.v[0], simplex.v[1]}};
                for (const auto& facet : own) {
                    // A facet two cavity simplices share is inside the cavity: it cancels.
                    const auto shared =
                        std::find_if(facets.begin(), facets.end(), [&](const auto& f) {
                            return (f.first == facet.first && f.second == facet.second) ||
                                   (f.first == facet.second && f.second == facet.first);
                        });
                    if (shared != facets.end()) {
                        *shared = facets.back();
                        facets.pop_back();
                    } else {
                        facets.push_back(facet);
                    }
                }
            }
            if (facets.empty()) {
                addMessage("delaunay: point " + std::to_string(i) + " lies in no circumcircle");
                delete m_store;
                m_store = nullptr;
                return failed;
            }
            for (const auto& facet : facets) {
                if (!addSimplex(facet.first, facet.second, i)) {
                    addMessage("delaunay: simplex store full at point " + std::to_string(i));
                    delete m_store;
                    m_store = nullptr;
                    return failed;
                }
            }
        }

        // Every simplex goes into the store, those with a bounding corner too: they fill the
        // gap between the points' hull and what the bounded construction left of it, so that a
        // boundary edge along the hull can still be flipped in. They never show (isDeleted)
        // and removeOutside drops them. Each is counter-clockwise in the working points.
        m_flat = kEpsilon * std::min(1.0, extent * extent);
        std::vector<zelInt32> out;
        for (const Simplex& s : simplices) {
            if (!s.live) {
                continue;
            }
            const double turn = ::orient(work[std::size_t(s.v[2])], work[std::size_t(s.v[0])],
                                         work[std::size_t(s.v[1])]);
            if (turn == 0) {
                continue;
            }
            out.push_back(s.v[0]);
            out.push_back(turn < 0 ? s.v[2] : s.v[1]);
            out.push_back(turn < 0 ? s.v[1] : s.v[2]);
        }
        const zelInt32 count = static_cast<zelInt32>(out.size() / 3);
        m_work.assign(2 * (static_cast<std::size_t>(n) + 3), 0.0);
        for (zelInt32 i = 0; i < n + 3; ++i) {
            m_work[2 * std::size_t(i)] = work[std::size_t(i)].x;
            m_work[2 * std::size_t(i) + 1] = work[std::size_t(i)].y;
        }
        m_store->capacity = count;
        m_store->triangles.resize(static_cast<std::size_t>(count) + 1);
        for (zelInt32 t = 0; t < count; ++t) {
            if (m_store->make(out[3 * std::size_t(t)], out[3 * std::size_t(t) + 1],
                              out[3 * std::size_t(t) + 2]) == 0) {
                addMessage("delaunay: two triangles share a directed edge");
                delete m_store;
                m_store = nullptr;
                return failed;
            }
        }
        return built;
    } catch (const std::bad_alloc&) {
        delete m_store;
        m_store = nullptr;
        addMessage("delaunay: out of memory for " + std::to_string(n) + " points");
        return failed;
    }
}

double zelTriangulation::orient(zelInt32 p, zelInt32 q, zelInt32 r) const {
    return ::orient(Point{workX(p), workY(p)}, Point{workX(q), workY(q)},
                    Point{workX(r), workY(r)});
}

bool zelTriangulation::isConstrained(zelInt32 a, zelInt32 b) const {
    return m_constraintSet.count(edgeKey(std::min(a, b), std::max(a, b))) != 0;
}

bool zelTriangulation::flip(zelInt32 t, zelInt32 e, zelInt32* made) {
    Store& store = *m_store;
    const Store::Triangle first = store.triangles[std::size_t(t)];
    const zelInt32 t2 = first.across[e];
    if (!first.live || t2 == 0) {
        return false;
    }
    const Store::Triangle second = store.triangles[std::size_t(t2)];
    const zelInt32 p = first.c[e], q = first.c[(e + 1) % 3], r = first.c[(e + 2) % 3];
    const zelInt32 s = second.c[(first.acrossEdge[e] + 2) % 3];
    // The new diagonal r - s must cross p - q inside the quadrilateral.
    if (!(orient(r, s, p) < 0 && orient(r, s, q) > 0 && orient(p, q, r) > 0 &&
          orient(p, q, s) < 0)) {
        return false;
    }
    store.remove(t);
    store.remove(t2);
    const zelInt32 a = store.make(r, p, s);
    const zelInt32 b = a != 0 ? store.make(s, q, r) : 0;
    if (b == 0) {
        if (a != 0) {
            store.remove(a);
        }
        // The old pair's slots were just freed, so putting it back cannot fail.
        store.make(first.c[0], first.c[1], first.c[2]);
        store.make(second.c[0], second.c[1], second.c[2]);
        return false;
    }
    if (made) {
        made[0] = a;
        made[1] = b;
    }
    return true;
}

bool zelTriangulation::crossedEdges(zelInt32 a, zelInt32 b,
                                    std::vector<std::pair<zelInt32, zelInt32>>& out) {
    out.clear();
    Store& store = *m_store;
    zelInt32 t = 0, e = 0;
    if (store.find(a, b, t, e) || store.find(b, a, t, e)) {
        return true;
    }
    // The triangle around a whose corner angle holds the direction to b.
    zelInt32 start = 0, exit = 0;
    for (zelInt32 i = 1; i <= store.last && start == 0; ++i) {
        const Store::Triangle& tri = store.triangles[std::size_t(i)];
        if (!tri.live) {
            continue;
        }
        for (zelInt32 k = 0; k < 3; ++k) {
            if (tri.c[k] != a) {
                continue;
            }
            const zelInt32 next = tri.c[(k + 1) % 3], other = tri.c[(k + 2) % 3];
            if (orient(a, next, b) > 0 && orient(a, b, other) > 0) {
                start = i;
                exit = (k + 1) % 3;
            }
        }
    }
    if (start == 0) {
        return false;
    }
    t = start;
    e = exit;
    for (zelInt32 steps = 0; steps <= store.liveCount; ++steps) {
        const Store::Triangle& tri = store.triangles[std::size_t(t)];
        out.emplace_back(tri.c[e], tri.c[(e + 1) % 3]);
        const zelInt32 t2 = tri.across[e];
        if (t2 == 0) {
            return false;
        }
        const Store::Triangle& next = store.triangles[std::size_t(t2)];
        const zelInt32 e2 = tri.acrossEdge[e];
        const zelInt32 w = next.c[(e2 + 2) % 3];
        if (w == b) {
            return true;
        }
        const double side = orient(a, b, w);
        if (side == 0) {
            return false; // a vertex lies on the segment
        }
        const double before = orient(a, b, next.c[(e2 + 1) % 3]);
        t = t2;
        e = (before > 0) != (side > 0) ? (e2 + 1) % 3 : (e2 + 2) % 3;
    }
    return false;
}

void zelTriangulation::restoreDelaunay(const std::vector<zelInt32>& around) {
    Store& store = *m_store;
    std::deque<std::pair<zelInt32, zelInt32>> queue;
    const auto queueTriangle = [&](zelInt32 t) {
        const Store::Triangle& tri = store.triangles[std::size_t(t)];
        if (!tri.live) {
            return;
        }
        for (zelInt32 e = 0; e < 3; ++e) {
            queue.emplace_back(tri.c[e], tri.c[(e + 1) % 3]);
        }
    };
    for (const zelInt32 t : around) {
        queueTriangle(t);
    }
    // Lawson's flips end in exact arithmetic; the bound keeps rounding from cycling.
    std::int64_t budget = 30 * std::int64_t(store.last) + 100;
    while (!queue.empty() && budget-- > 0) {
        const auto [u, v] = queue.front();
        queue.pop_front();
        zelInt32 t = 0, e = 0;
        if (isConstrained(u, v) || !store.find(u, v, t, e)) {
            continue;
        }
        const Store::Triangle& tri = store.triangles[std::size_t(t)];
        if (tri.across[e] == 0) {
            continue;
        }
        const Store::Triangle& other = store.triangles[std::size_t(tri.across[e])];
        const zelInt32 d = other.c[(tri.acrossEdge[e] + 2) % 3];
        double cx, cy, r2;
        const zelInt32* c = tri.c;
        circumcircle(Point{workX(c[0]), workY(c[0])}, Point{workX(c[1]), workY(c[1])},
                     Point{workX(c[2]), workY(c[2])}, cx, cy, r2);
        const double dx = workX(d) - cx, dy = workY(d) - cy;
        if (!(dx * dx + dy * dy < r2 * (1 - 1e-12))) {
            continue;
        }
        zelInt32 made[2];
        if (flip(t, e, made)) {
            queueTriangle(made[0]);
            queueTriangle(made[1]);
        }
    }
}

bool zelTriangulation::constrainEdge(zelInt32 a, zelInt32 b) {
    const zelInt32 n = static_cast<zelInt32>(m_points.size() / 2);
    if (a < 0 || b < 0 || a >= n || b >= n || a == b) {
        addMessage("constrainEdge: no edge from " + std::to_string(a) + " to " + std::to_string(b));
        return false;
    }
    try {
        m_constraints.emplace_back(a, b);
        m_constraintSet.insert(edgeKey(std::min(a, b), std::max(a, b)));
        if (!m_store || m_store->liveCount == 0) {
            addMessage("constrainEdge: no triangles, unable to constrain the edge");
            return false;
        }
        Store& store = *m_store;
        std::vector<std::pair<zelInt32, zelInt32>> crossed;
        if (!crossedEdges(a, b, crossed)) {
            addMessage("constrainEdge: no path from " + std::to_string(a) + " to " +
                       std::to_string(b) + ", unable to constrain the edge");
            return false;
        }
        if (crossed.empty()) {
            return true;
        }
        // Flip the crossed edges in turn; an edge whose quadrilateral is not convex yet, or
        // whose new diagonal still crosses a - b, goes back to the end of the queue.
        std::deque<std::pair<zelInt32, zelInt32>> queue(crossed.begin(), crossed.end());
        std::vector<zelInt32> made;
        std::int64_t budget =
            10 * std::int64_t(std::max(store.last, 1)) + 10 * std::int64_t(queue.size());
        while (!queue.empty()) {
            if (budget-- <= 0) {
                addMessage("constrainEdge: too many flips, unable to constrain the edge");
                return false;
            }
            const auto [u, v] = queue.front();
            queue.pop_front();
            zelInt32 t = 0, e = 0;
            if (!store.find(u, v, t, e) && !store.find(v, u, t, e)) {
                continue;
            }
            if (isConstrained(u, v)) {
                addMessage("constrainEdge: the edge crosses a constrained edge");
                return false;
            }
            zelInt32 pair[2];
            if (!flip(t, e, pair)) {
                queue.emplace_back(u, v);
                continue;
            }
            made.push_back(pair[0]);
            made.push_back(pair[1]);
            // The new diagonal joins the apexes: corner 0 and corner 2 of the first new one.
            const zelInt32 r = store.triangles[std::size_t(pair[0])].c[0];
            const zelInt32 s = store.triangles[std::size_t(pair[0])].c[2];
            if (r != a && r != b && s != a && s != b &&
                (orient(a, b, r) > 0) != (orient(a, b, s) > 0) &&
                (orient(r, s, a) > 0) != (orient(r, s, b) > 0)) {
                queue.emplace_back(r, s);
            }
        }
        zelInt32 t = 0, e = 0;
        if (!store.find(a, b, t, e) && !store.find(b, a, t, e)) {
            addMessage("constrainEdge: unable to constrain the edge");
            return false;
        }
        restoreDelaunay(made);
        return true;
    } catch (const std::bad_alloc&) {
        addMessage("constrainEdge: out of memory");
        return false;
    }
}

void zelTriangulation::removeOutside() {
    if (!m_store) {
        return;
    }
    try {
        Store& store = *m_store;
        const zelInt32 n = static_cast<zelInt32>(m_points.size() / 2);
        // A triangle no constrained edge crosses lies wholly inside or outside the boundary,
        // so its centroid decides: inside when a ray from it crosses the boundary an odd
        // number of times.
        bool removed = false;
        for (zelInt32 t = 1; t <= store.last; ++t) {
            const Store::Triangle& tri = store.triangles[std::size_t(t)];
            if (!tri.live) {
                continue;
            }
            if (tri.c[0] >= n || tri.c[1] >= n || tri.c[2] >= n) {
                store.remove(t);
                removed = true;
                continue;
            }
            if (m_constraints.empty()) {
                continue;
            }
            const double x = (workX(tri.c[0]) + workX(tri.c[1]) + workX(tri.c[2])) / 3;
            const double y = (workY(tri.c[0]) + workY(tri.c[1]) + workY(tri.c[2])) / 3;
            bool inside = false;
            for (const auto& [from, to] : m_constraints) {
                const double x0 = workX(from), y0 = workY(from);
                const double x1 = workX(to), y1 = workY(to);
                if ((y0 > y) != (y1 > y) && x < x0 + (y - y0) * (x1 - x0) / (y1 - y0)) {
                    inside = !inside;
                }
            }
            if (!inside) {
                store.remove(t);
                removed = true;
            }
        }
        if (!removed) {
            return;
        }
        // A new store of the live triangles, renumbered from 1 in their old order.
        Store* compact = new Store();
        compact->vertexRange = store.vertexRange;
        compact->capacity = store.liveCount;
        compact->triangles.resize(static_cast<std::size_t>(store.liveCount) + 1);
        for (zelInt32 t = 1; t <= store.last; ++t) {
            const Store::Triangle& tri = store.triangles[std::size_t(t)];
            if (tri.live) {
                compact->make(tri.c[0], tri.c[1], tri.c[2]);
            }
        }
        delete m_store;
        m_store = compact;
    } catch (const std::bad_alloc&) {
        addMessage("removeOutside: out of memory");
    }
}

zelInt32 zelTriangulation::lastTriangle() const {
    return m_store ? m_store->last : 0;
}

bool zelTriangulation::isHidden(const zelInt32* c) const {
    const zelInt32 n = static_cast<zelInt32>(m_points.size() / 2);
    if (c[0] >= n || c[1] >= n || c[2] >= n) {
        return true;
    }
    // Flat on the given points, whatever the perturbation made of it.
    const auto x = [this](zelInt32 i) { return double(m_points[2 * std::size_t(i)]); };
    const auto y = [this](zelInt32 i) { return double(m_points[2 * std::size_t(i) + 1]); };
    const double cross =
        (x(c[0]) - x(c[2])) * (y(c[1]) - y(c[2])) - (y(c[0]) - y(c[2])) * (x(c[1]) - x(c[2]));
    return std::fabs(cross) <= m_flat;
}

bool zelTriangulation::isDeleted(zelInt32 index) const {
    return !m_store || index < 1 || index > m_store->last ||
           !m_store->triangles[std::size_t(index)].live ||
           isHidden(m_store->triangles[std::size_t(index)].c);
}

bool zelTriangulation::triangle(zelInt32 edgeFacet, zelInt32& origin, zelInt32& destination,
                                zelInt32& apex) const {
    if (edgeFacet < 0) {
        return false;
    }
    const zelInt32 t = edgeFacet / 8;
    const zelInt32 version = edgeFacet % 8;
    if (version > 5 || isDeleted(t)) {
        return false;
    }
    // The corner slot of each version's origin; its sym swaps origin and destination, and
    // the apex is the corner left.
    static const zelInt32 originSlot[6] = {0, 1, 1, 2, 2, 0};
    static const zelInt32 destinationSlot[6] = {1, 0, 2, 1, 0, 2};
    const zelInt32* c = m_store->triangles[std::size_t(t)].c;
    const zelInt32 o = originSlot[version], d = destinationSlot[version];
    origin = c[o];
    destination = c[d];
    apex = c[3 - o - d];
    return true;
}

std::vector<zelInt32> zelTriangulation::triangles() const {
    std::vector<zelInt32> out;
    for (zelInt32 t = 1; t <= lastTriangle(); ++t) {
        if (!isDeleted(t)) {
            const zelInt32* c = m_store->triangles[std::size_t(t)].c;
            out.insert(out.end(), c, c + 3);
        }
    }
    return out;
}

bool zelTriangulation::triangulatePolygon(zelInt32 count, const zelFloat32* xy,
                                          std::vector<zelInt32>& out,
                                          std::vector<std::string>* messages) {
    zelTriangulation triangulation(2);
    bool ok = triangulation.setPoints(count, xy) && triangulation.delaunay() == built;
    if (ok) {
        for (zelInt32 k = 0; k < count; ++k) {
            triangulation.constrainEdge(k, (k + 1) % count);
        }
        triangulation.removeOutside();
        try {
            std::vector<zelInt32> found;
            for (zelInt32 t = 1; t <= triangulation.lastTriangle(); ++t) {
                zelInt32 a, b, c;
                if (triangulation.triangle(8 * t, a, b, c)) {
                    // Counter-clockwise in (x, -y) is clockwise in (x, y): reversed.
                    found.insert(found.end(), {a, c, b});
                }
            }
            out.insert(out.end(), found.begin(), found.end());
        } catch (const std::bad_alloc&) {
            triangulation.addMessage("triangulatePolygon: out of memory");
            ok = false;
        }
    }
    if (messages) {
        try {
            messages->insert(messages->end(), triangulation.m_messages.begin(),
                             triangulation.m_messages.end());
        } catch (const std::bad_alloc&) {
        }
    }
    return ok;
}
