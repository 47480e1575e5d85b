#pragma once

#include "client2/engine/zelColor.h"
#include "runtime/zelTypes.h"

// The presentation's small geometry library: 4x4 float matrices, the ray tests of picking and
// the drag sensors, and vector helpers. Matrices are stored row by row, entry (r, c) at 4r + c,
// and act on column vectors, which is also how the graphics engine hands its matrices out, so a
// matrix read from the engine is used as it is. Plain value code without state.

struct zelMatrix4f {
    // Identity.
    zelMatrix4f() { setIdentity(); }

    void setIdentity();
    // flag 1 copies the sixteen floats as they are; any other flag copies their transpose.
    void loadMatrix(const zelFloat32 values[16], zelInt32 flag);
    zelFloat32& at(zelInt32 row, zelInt32 column) { return m[4 * row + column]; }
    zelFloat32 at(zelInt32 row, zelInt32 column) const { return m[4 * row + column]; }

    zelFloat32 m[16];
};

// Expansion along the first column; terms whose first-column entry is exactly 0 are skipped.
zelFloat32 determinant(const zelMatrix4f& matrix);
// destination = source^-1 by the adjugate. A singular source (|det| <= 1e-10) comes back as an
// unchanged copy: callers get no error.
void invert(const zelMatrix4f& source, zelMatrix4f& destination);
// a = a x b: with column vectors, b's transform applies first.
void multiplyInPlace(zelMatrix4f& a, const zelMatrix4f& b);
// destination = b x a.
void multiply(zelMatrix4f& destination, const zelMatrix4f& a, const zelMatrix4f& b);
// Applies the matrix to the point (x, y, z, 1) in place without dividing by w; returns w.
zelFloat32 transformPoint(zelVec3f& point, const zelMatrix4f& matrix);
// Unit length, unless the length is 0.00001 or less: then the vector stays as it is.
void normalize(zelVec3f& v);
// sum += other, component-wise.
void add(zelVec3f& sum, const zelVec3f& other);
zelFloat32 dot(const zelVec3f& a, const zelVec3f& b);

struct zelRay {
    zelVec3f origin;
    zelVec3f direction;
};

struct zelPlane {
    zelVec3f normal;
    zelVec3f point;
};

// Minimum corner, then maximum corner.
struct zelAxisBox {
    zelVec3f min;
    zelVec3f max;
};

// How a ray test hit: 0 none, 1 a plane, 2 a solid box.
enum : zelInt32 { zelHitNone = 0, zelHitPlane = 1, zelHitBox = 2 };

// A ray parallel to the plane (|n.D| <= 0.00001) or a plane behind the origin is no hit. On a
// hit, point = O + tD and mode = 1.
bool intersectRayPlane(const zelPlane& plane, const zelRay& ray, zelVec3f& point, zelInt32& mode);
// A box thick in all three axes is a solid (slab method; t may be negative when the origin lies
// inside, mode 2). A box thin in one axis (extent below 0.00001) is a rectangle hit on its plane
// within its other two ranges, edges included (mode 1). A box thin in two or three axes is never
// hit. A miss leaves mode 0.
bool intersectRayBox(const zelAxisBox& box, const zelRay& ray, zelVec3f& point, zelInt32& mode);
