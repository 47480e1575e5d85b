/*
 * Implements the matrix products, determinant and inverse, the transformation of points, and the
 * ray tests against planes and boxes. Functions that compute a matrix from others copy the
 * operands first, so the result may overwrite one of them. invert is built on determinant and
 * minor3, multiply on multiplyInPlace, and the box test passes a flat box on to the plane test.
 * The ray parameter t counts in lengths of the direction vector, which is not normalised here.
 */
#include "client2/PRESENTATION/zelGeometry.h"

#include <cmath>

namespace {

constexpr zelFloat32 kParallel = 0.00001f;
constexpr zelFloat32 kThin = 0.00001f;
constexpr zelFloat32 kLargest = 3.4028235e38f;

// The 3x3 minor of entry (row, column): the determinant of the other rows and columns.
zelFloat32 minor3(const zelMatrix4f& a, zelInt32 row, zelInt32 column) {
    zelInt32 rows[3];
    zelInt32 columns[3];
    // The two counters advance separately: for entry (1, 2) rows becomes 0, 2, 3 and columns
    // becomes 0, 1, 3.
    for (zelInt32 i = 0, r = 0, c = 0; i < 4; ++i) {
        if (i != row) {
            rows[r++] = i;
        }
        if (i != column) {
            columns[c++] = i;
        }
    }
    auto e = [&](zelInt32 r, zelInt32 c) { return a.at(rows[r], columns[c]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

zelFloat32 component(const zelVec3f& v, zelInt32 axis) {
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

} // namespace

void zelMatrix4f::setIdentity() {
    for (zelInt32 i = 0; i < 16; ++i) {
        // Entry (r, r) lies at 4r + r = 5r, so the ones go to 0, 5, 10 and 15.
        m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
}

void zelMatrix4f::loadMatrix(const zelFloat32 values[16], zelInt32 flag) {
    // The copy lets values be this matrix's own m, where a transpose in place would read entries
    // already overwritten. When transposing, values[12] lands in m[3].
    zelFloat32 copy[16];
    for (zelInt32 i = 0; i < 16; ++i) {
        copy[i] = values[i];
    }
    for (zelInt32 r = 0; r < 4; ++r) {
        for (zelInt32 c = 0; c < 4; ++c) {
            m[4 * r + c] = flag == 1 ? copy[4 * r + c] : copy[4 * c + r];
        }
    }
}

zelFloat32 determinant(const zelMatrix4f& matrix) {
    zelFloat32 d = 0.0f;
    for (zelInt32 row = 0; row < 4; ++row) {
        const zelFloat32 entry = matrix.at(row, 0);
        if (entry == 0.0f) {
            continue;
        }
        const zelFloat32 term = entry * minor3(matrix, row, 0);
        d += (row % 2 == 0) ? term : -term;
    }
    return d;
}

void invert(const zelMatrix4f& source, zelMatrix4f& destination) {
    const zelMatrix4f a = source; // the destination may be the source
    destination = a;
    const zelFloat32 d = determinant(a);
    // The limit applies to the determinant itself and so depends on scale: a uniform scale of
    // 0.001 has determinant 1e-9 and is inverted, one of 0.0001 has 1e-12 and comes back
    // unchanged.
    if (std::fabs(d) <= 1e-10f) {
        return;
    }
    const zelFloat32 scale = 1.0f / d;
    for (zelInt32 r = 0; r < 4; ++r) {
        for (zelInt32 c = 0; c < 4; ++c) {
            // Row and column are swapped in the minor because the adjugate is the transpose of the
            // cofactor matrix.
            const zelFloat32 cofactor = ((r + c) % 2 == 0 ? 1.0f : -1.0f) * minor3(a, c, r);
            destination.at(r, c) = cofactor * scale;
        }
    }
}

void multiplyInPlace(zelMatrix4f& a, const zelMatrix4f& b) {
    const zelMatrix4f left = a;
    const zelMatrix4f right = b;
    for (zelInt32 r = 0; r < 4; ++r) {
        for (zelInt32 c = 0; c < 4; ++c) {
            zelFloat32 sum = 0.0f;
            for (zelInt32 k = 0; k < 4; ++k) {
                sum += left.at(r, k) * right.at(k, c);
            }
            a.at(r, c) = sum;
        }
    }
}

void multiply(zelMatrix4f& destination, const zelMatrix4f& a, const zelMatrix4f& b) {
    zelMatrix4f product = b;
    multiplyInPlace(product, a);
    destination = product;
}

zelFloat32 transformPoint(zelVec3f& p, const zelMatrix4f& a) {
    // Saved because p.x and p.y are overwritten before the later rows are computed.
    const zelFloat32 x = p.x, y = p.y, z = p.z;
    p.x = a.m[0] * x + a.m[1] * y + a.m[2] * z + a.m[3];
    p.y = a.m[4] * x + a.m[5] * y + a.m[6] * z + a.m[7];
    p.z = a.m[8] * x + a.m[9] * y + a.m[10] * z + a.m[11];
    return a.m[12] * x + a.m[13] * y + a.m[14] * z + a.m[15];
}

void normalize(zelVec3f& v) {
    const zelFloat32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length > 0.00001f) {
        v.x /= length;
        v.y /= length;
        v.z /= length;
    }
}

void add(zelVec3f& sum, const zelVec3f& other) {
    sum.x += other.x;
    sum.y += other.y;
    sum.z += other.z;
}

zelFloat32 dot(const zelVec3f& a, const zelVec3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

bool intersectRayPlane(const zelPlane& plane, const zelRay& ray, zelVec3f& point, zelInt32& mode) {
    const zelFloat32 s = dot(plane.normal, ray.direction);
    if (std::fabs(s) <= kParallel) {
        return false;
    }
    const zelVec3f toPlane{plane.point.x - ray.origin.x, plane.point.y - ray.origin.y,
                           plane.point.z - ray.origin.z};
    // The sign of s does not matter, so both sides of the plane can be hit. For the plane z = 0,
    // origin (0, 0, 10) and direction (0, 0, -2), s is -2 and the numerator -10, so t is 5.
    const zelFloat32 t = dot(plane.normal, toPlane) / s;
    if (t < 0.0f) {
        return false;
    }
    point = {ray.origin.x + t * ray.direction.x, ray.origin.y + t * ray.direction.y,
             ray.origin.z + t * ray.direction.z};
    mode = zelHitPlane;
    return true;
}

bool intersectRayBox(const zelAxisBox& box, const zelRay& ray, zelVec3f& point, zelInt32& mode) {
    // Set up front because the plane test leaves mode alone on a miss.
    mode = zelHitNone;
    bool thin[3];
    zelInt32 thinCount = 0;
    zelInt32 thinAxis = -1;
    for (zelInt32 axis = 0; axis < 3; ++axis) {
        thin[axis] = std::fabs(component(box.max, axis) - component(box.min, axis)) < kThin;
        if (thin[axis]) {
            ++thinCount;
            thinAxis = axis;
        }
    }
    if (thinCount >= 2) {
        return false;
    }
    if (thinCount == 1) {
        zelPlane plane;
        plane.normal = {thinAxis == 0 ? 1.0f : 0.0f, thinAxis == 1 ? 1.0f : 0.0f,
                        thinAxis == 2 ? 1.0f : 0.0f};
        plane.point = box.max;
        zelVec3f hit;
        if (!intersectRayPlane(plane, ray, hit, mode)) {
            mode = zelHitNone;
            return false;
        }
        for (zelInt32 axis = 0; axis < 3; ++axis) {
            if (axis == thinAxis) {
                continue;
            }
            const zelFloat32 v = component(hit, axis);
            if (v < component(box.min, axis) || v > component(box.max, axis)) {
                mode = zelHitNone;
                return false;
            }
        }
        point = hit;
        return true;
    }
    // t0 is the latest entry into a slab and t1 the earliest exit. For a box from -1 to 1 on each
    // axis, origin (0, 0, 5) and direction (0, 0, -1), x and y set no limit; z gives 6 and 4,
    // swapped to 4 and 6, so the ray enters at z = 1.
    zelFloat32 t0 = -kLargest;
    zelFloat32 t1 = kLargest;
    for (zelInt32 axis = 0; axis < 3; ++axis) {
        const zelFloat32 o = component(ray.origin, axis);
        const zelFloat32 d = component(ray.direction, axis);
        const zelFloat32 lo = component(box.min, axis);
        const zelFloat32 hi = component(box.max, axis);
        // Along such an axis the ray stays in the slab or outside it for good, so the origin
        // decides and the division by a near-zero d is avoided.
        if (std::fabs(d) <= kParallel) {
            if (o < lo || o > hi) {
                return false;
            }
            continue;
        }
        zelFloat32 nearT = (lo - o) / d;
        zelFloat32 farT = (hi - o) / d;
        if (nearT > farT) {
            const zelFloat32 swap = nearT;
            nearT = farT;
            farT = swap;
        }
        t0 = nearT > t0 ? nearT : t0;
        t1 = farT < t1 ? farT : t1;
        // Equal values still count, so a ray that just touches an edge hits. A negative t1 means
        // the box lies behind the origin.
        if (t0 > t1 || t1 < 0.0f) {
            return false;
        }
    }
    mode = zelHitBox;
    // From an origin inside the box t0 is negative and the point lies on the face behind it:
    // origin (0, 0, 0) in the example above gives t0 = -1 and z = 1.
    point = {ray.origin.x + t0 * ray.direction.x, ray.origin.y + t0 * ray.direction.y,
             ray.origin.z + t0 * ray.direction.z};
    return true;
}
