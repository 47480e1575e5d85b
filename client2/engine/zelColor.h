#pragma once

#include "runtime/zelTypes.h"

struct zelColor4f {
    zelColor4f() = default;
    zelColor4f(zelFloat32 red, zelFloat32 green, zelFloat32 blue, zelFloat32 alpha = 1.0f)
        : r(red), g(green), b(blue), a(alpha) {}
    // From any record of four float components (an engine colour, a light's colour).
    explicit zelColor4f(const zelFloat32 rgba[4])
        : r(rgba[0]), g(rgba[1]), b(rgba[2]), a(rgba[3]) {}

    zelFloat32 r = 1.0f;
    zelFloat32 g = 1.0f;
    zelFloat32 b = 1.0f;
    zelFloat32 a = 1.0f;
};

struct zelVec4f {
    zelFloat32 v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};

struct zelVec3f {
    // Every component to one value.
    void set(zelFloat32 value) { x = y = z = value; }

    zelFloat32 x = 0.0f;
    zelFloat32 y = 0.0f;
    zelFloat32 z = 0.0f;
};

// A bounding box as minimum x, y, z then maximum x, y, z.
struct zelBounds {
    // From the interleaved order (min x, max x, min y, max y, min z, max z).
    void setInterleaved(const zelFloat32 v[6]) {
        min.x = v[0];
        max.x = v[1];
        min.y = v[2];
        max.y = v[3];
        min.z = v[4];
        max.z = v[5];
    }

    zelVec3f min;
    zelVec3f max;
};
