#pragma once

#include "runtime/zelTypes.h"

// Conversion of planar YUV 4:2:0 pictures (ITU-R BT.601, studio range) to the RGB layouts the
// renderer's surfaces use. Chroma is taken from the sample covering each 2 x 2 luma square.
enum class zelRgbLayout {
    bgra32, // bytes B, G, R, A: the little-endian word 0xAARRGGBB
    rgba32, // bytes R, G, B, A
    bgr24,  // bytes B, G, R
    rgb24,  // bytes R, G, B
    rgb565, // native 16-bit words: red bits 11-15, green 5-10, blue 0-4
};

struct zelYuv420Picture {
    const zelUInt8* y = nullptr;
    const zelUInt8* u = nullptr; // Cb
    const zelUInt8* v = nullptr; // Cr
    int yStride = 0;
    int uvStride = 0;
    int width = 0;
    int height = 0;
};

// Bytes per pixel of a layout.
int rgbLayoutBytes(zelRgbLayout layout);

// Converts the picture's area rounded down to even width and height into dst, one row every
// dstPitch bytes; 32-bit layouts get the given alpha. False (nothing written) for a null plane
// or a negative size.
bool convertYuv420ToRgb(const zelYuv420Picture& picture, zelRgbLayout layout, zelUInt8* dst,
                        int dstPitch, zelUInt8 alpha = 255);

namespace zel::vdec::rgb {
// The portable conversion, identical in result to the one convertYuv420ToRgb picks.
bool convertScalar(const zelYuv420Picture& picture, zelRgbLayout layout, zelUInt8* dst,
                   int dstPitch, zelUInt8 alpha);
} // namespace zel::vdec::rgb
