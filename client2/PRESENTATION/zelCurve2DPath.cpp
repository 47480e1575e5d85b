#include "client2/PRESENTATION/zelCurve2DPath.h"

#include "client2/engine/zelPath.h"

#include <cstdint>

namespace {

constexpr std::size_t kLongestTailPolygon = 256;

// Points each type consumes; 0 for the types that are skipped.
zelInt32 pointsOfType(zelInt32 type) {
    switch (type) {
    case 0:
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 2;
    default:
        return 0;
    }
}

struct Point {
    double x, y;
};

// Truncation to an integer that is defined for every value a scene can hold: NaN gives 0 and
// values past the 32-bit range stop at its ends.
int truncated(double v) {
    if (!(v == v)) {
        return 0;
    }
    if (v >= 2147483647.0) {
        return 2147483647;
    }
    if (v <= -2147483648.0) {
        return -2147483647 - 1;
    }
    return static_cast<int>(v);
}

// A pixel coordinate as the flattened path keeps it: truncated to 16 bits.
double pixel(double v) {
    return static_cast<double>(static_cast<std::int16_t>(
        static_cast<std::uint16_t>(static_cast<std::uint32_t>(truncated(v)) & 0xFFFFu)));
}

void flattenCubic(zelPath& path, const Point p[4], zelUInt32 segments) {
    const Point q[4] = {{pixel(p[0].x), pixel(p[0].y)},
                        {pixel(p[1].x), pixel(p[1].y)},
                        {pixel(p[2].x), pixel(p[2].y)},
                        {pixel(p[3].x), pixel(p[3].y)}};
    for (zelUInt32 i = 1; i < segments; ++i) {
        const double u = static_cast<double>(i) / segments;
        const double v = 1.0 - u;
        const double b0 = v * v * v, b1 = 3 * v * v * u, b2 = 3 * v * u * u, b3 = u * u * u;
        const double x = b0 * q[0].x + b1 * q[1].x + b2 * q[2].x + b3 * q[3].x;
        const double y = b0 * q[0].y + b1 * q[1].y + b2 * q[2].y + b3 * q[3].y;
        path.lineTo(static_cast<double>(truncated(x)), static_cast<double>(truncated(y)));
    }
    path.lineTo(q[3].x, q[3].y);
}

// De Casteljau on the control polygon at u, without allocating per step.
Point casteljau(std::vector<Point>& work, const std::vector<Point>& polygon, double u) {
    work = polygon;
    for (std::size_t level = work.size(); level > 1; --level) {
        for (std::size_t i = 0; i + 1 < level; ++i) {
            work[i].x += (work[i + 1].x - work[i].x) * u;
            work[i].y += (work[i + 1].y - work[i].y) * u;
        }
    }
    return work[0];
}

} // namespace

zelCurve2DResult buildCurve2DPath(zelPath& path, const zelInt32* types, zelInt32 typeCount,
                                  const zelFloat32* points, zelInt32 pointCount,
                                  zelFloat32 fineness) {
    zelCurve2DResult result;
    if (points == nullptr || pointCount <= 0) {
        return result;
    }
    if (types == nullptr) {
        typeCount = 0;
    }
    // k = fineness x 8 truncated; only its low five bits count, so large values wrap as they
    // would, and NaN counts as 0.
    const double scaled = static_cast<double>(fineness) * 8.0;
    zelInt32 k = truncated(scaled);
    if (k <= 0) {
        k = 1;
    }
    const zelUInt32 segments = (1u << (k & 31)) + 1u;
    const bool curveCommands = segments >= 256 || fineness < 0.001f;

    // Counting pass: which leading part of the type list the points can satisfy.
    zelInt32 first = 0;
    while (first < typeCount && types[first] == 0) {
        ++first;
    }
    result.pointsUsed = 1;
    for (zelInt32 i = first; i < typeCount; ++i) {
        const zelInt32 need = pointsOfType(types[i]);
        if (result.pointsUsed + need > pointCount) {
            break;
        }
        result.pointsUsed += need;
        ++result.typesUsed;
        if (types[i] == 0) {
            ++result.subpaths;
        }
    }

    auto at = [points](zelInt32 index) { return Point{points[2 * index], points[2 * index + 1]}; };
    Point current = at(0);
    Point lastControl = current;
    zelInt32 next = 1;
    path.moveTo(current.x, current.y);
    for (zelInt32 i = first; i < first + result.typesUsed; ++i) {
        const zelInt32 type = types[i];
        if (type == 0) {
            result.subpathEnds.push_back(path.count());
            current = at(next++);
            path.moveTo(current.x, current.y);
        } else if (type == 1) {
            current = at(next++);
            path.lineTo(current.x, current.y);
        } else if (type == 2 || type == 3) {
            Point p[4];
            p[0] = current;
            if (type == 2) {
                p[1] = at(next++);
            } else {
                p[1] = {2 * current.x - lastControl.x, 2 * current.y - lastControl.y};
            }
            p[2] = at(next++);
            p[3] = at(next++);
            if (curveCommands) {
                path.curve4(p[1].x, p[1].y, p[2].x, p[2].y, p[3].x, p[3].y);
            } else {
                flattenCubic(path, p, segments);
            }
            lastControl = p[2];
            current = p[3];
        }
    }

    const zelInt32 leftOver = pointCount - next;
    if (leftOver == 1) {
        const Point last = at(next);
        path.lineTo(last.x, last.y);
    } else if (leftOver >= 2) {
        std::vector<Point> polygon;
        polygon.reserve(static_cast<std::size_t>(leftOver));
        polygon.push_back(current);
        for (zelInt32 i = 0; i < leftOver - 1; ++i) {
            polygon.push_back(at(next + i));
        }
        // Fineness only bounds the typed curves, which the rasteriser flattens itself when fine;
        // this tail is always flattened here, so it keeps at most 257 segments whatever the
        // scene asks for.
        const zelUInt32 tailSegments = segments > 257u ? 257u : segments;
        // Each point of the tail costs a pass over the whole control polygon; past 256 points
        // the tail is drawn through its points instead, so that the cost stays linear.
        if (polygon.size() > kLongestTailPolygon) {
            for (zelInt32 i = next; i < pointCount; ++i) {
                const Point p = at(i);
                path.lineTo(p.x, p.y);
            }
            return result;
        }
        std::vector<Point> work;
        for (zelUInt32 i = 1; i < tailSegments; ++i) {
            const Point p = casteljau(work, polygon, static_cast<double>(i) / tailSegments);
            path.lineTo(p.x, p.y);
        }
        const Point last = at(pointCount - 1);
        path.lineTo(last.x, last.y);
    }
    return result;
}
