#pragma once

#include "runtime/zelTypes.h"

// A picture handed to the graphics engine; the engine never keeps the pointer past the call.
struct zelImage {
    void* pixels = nullptr;
    zelUInt32 reserved = 0;
    zelInt32 format = 0; // a zelPixelFormat code
    zelInt32 width = 0;
    zelInt32 height = 0;
};
