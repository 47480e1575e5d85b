#pragma once

#include "runtime/zelTypes.h"

// A light as the display visitor describes it before handing it to the graphics engine: kind
// (1 point, 2 spot, 4 directional), colours, position, direction, attenuation, beam width and
// cut-off angle in radians, and range.
struct zelLightDescription {
    zelInt32 type = 4;
    zelFloat32 ambient[4] = {0, 0, 0, 1};
    zelFloat32 diffuse[4] = {1, 1, 1, 1};
    zelFloat32 specular[4] = {0, 0, 0, 1};
    zelFloat32 position[3] = {0, 0, 0};
    zelFloat32 positionW = 1.0f;
    zelFloat32 direction[3] = {0, 0, -1};
    zelFloat32 directionW = 1.0f;
    zelFloat32 attenuation[3] = {1, 0, 0};
    zelFloat32 attenuationW = 1.0f;
    zelFloat32 beamWidth = 1.5707964f;
    zelFloat32 cutOffAngle = 1.5707964f;
    // The square root of the largest float: the largest range a light can be given.
    zelFloat32 range = 1.8446743e19f;
    zelInt32 reserved = 0;
};
