/*
 * Plain float structs; the colour starts with all four channels at one, both vectors at zero.
 */
#pragma once

#include "runtime/zelTypes.h"

struct zelColor4f {
    zelFloat32 r = 1.0f;
    zelFloat32 g = 1.0f;
    zelFloat32 b = 1.0f;
    zelFloat32 a = 1.0f;
};

struct zelVec4f {
    zelFloat32 v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct zelVec3f {
    zelFloat32 x = 0.0f;
    zelFloat32 y = 0.0f;
    zelFloat32 z = 0.0f;
};
