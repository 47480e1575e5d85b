#pragma once

#include "runtime/zelTypes.h"

// The 32-byte decoded-picture header that starts every decoded picture handed from a visual or
// image decoder to its composer: bytes 8-9 the width and 10-11 the height (big-endian, low 16
// bits), byte 12 the pixel format, byte 13 the bits per component (8), every other byte 0.
namespace zel::picture {

constexpr zelUInt32 headerSize = 32;

// Pixel formats of byte 12.
constexpr zelUInt8 formatRgb24 = 1;  // R G B per pixel
constexpr zelUInt8 formatArgb32 = 2; // A R G B per pixel
constexpr zelUInt8 formatYuv420 = 3; // planar Y, then Cb and Cr at half width and height

void writeHeader(zelUInt8* header, zelUInt32 width, zelUInt32 height, zelUInt8 format);

} // namespace zel::picture
