#pragma once

#include "client2/gre/zelDeviceTypes.h"

// Matrix helpers in the device's row-vector order: a point p becomes p x M, and A x B applies A
// first.
namespace zel::gre {

zelMatrix multiply(const zelMatrix& a, const zelMatrix& b);
zelMatrix transpose(const zelMatrix& m);
zelMatrix fromInterface(const zelFloat32 m[16]);
void toInterface(const zelMatrix& m, zelFloat32 out[16]);
// False, leaving out untouched, when the matrix has no usable inverse.
bool invert(const zelMatrix& m, zelMatrix& out);
// (x, y, z, w) x M.
void transform(const zelMatrix& m, const zelFloat32 in[4], zelFloat32 out[4]);
// Transforms as a point (w = 1) and as a normal (the upper 3 x 3 only).
void transformPoint(const zelMatrix& m, const zelFloat32 in[3], zelFloat32 out[3]);
void transformNormal(const zelMatrix& m, const zelFloat32 in[3], zelFloat32 out[3]);
// The fixed view transform: identity with z negated.
zelMatrix viewTransform();

} // namespace zel::gre
