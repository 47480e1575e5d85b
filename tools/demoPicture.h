#pragma once

// The picture step of `kemrotool demo`, in a file of its own because the graphics engine's and
// the video decoders' headers cannot share one translation unit.

#include "runtime/zelTypes.h"

#include <vector>

// A decoded picture: planar YUV 4:2:0 without padding.
struct kemroDemoPicture {
    int width = 0;
    int height = 0;
    std::vector<zelUInt8> yuv;
};

// Draws the picture as a texture on a rectangle that fills an off-screen surface of its size,
// reads the surface back and saves it; false only when the PNG cannot be written.
bool renderDemoPicture(const kemroDemoPicture& picture, const char* pngPath);
