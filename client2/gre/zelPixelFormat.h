#pragma once

#include "runtime/zelTypes.h"

// Pixel layout codes of the graphics engine; the numbers are stored in pictures and fixed.
enum zelPixelFormat : zelInt32 {
    zelPixelRGB = 0,
    zelPixelRGBA = 1,
    zelPixelARGB = 2,
    zelPixelByte3 = 3,
    zelPixelByte4 = 4,
    zelPixelByte5 = 5,
    zelPixelByte6 = 6,
    zelPixelGrey = 7,
    zelPixelGreyAlpha = 8,
    zelPixelByte9 = 9,
    zelPixelYUV420 = 10, // decoded pictures of header code 3
    zelPixelYUV4 = 11,   // decoded pictures of header code 4
    zelPixelYUV5 = 12,   // decoded pictures of header code 5
    zelPixelR5G6B5 = 13,
    zelPixelX1R5G5B5 = 14,
    zelPixelA1R5G5B5 = 15,
    zelPixelA4R4G4B4 = 16,
};

// One scale-and-convert: the source picture is resampled to the destination size (nearest
// neighbour) and converted to the destination format in the same pass.
struct zelPixelBlit {
    zelInt32 sourceFormat = 0;
    zelInt32 sourceWidth = 0;
    zelInt32 sourceHeight = 0;
    zelInt32 sourceReserved = 0; // must be 0
    zelInt32 sourcePitch = 0;
    const void* sourcePixels = nullptr;
    zelInt32 destFormat = 0;
    zelInt32 destWidth = 0;
    zelInt32 destHeight = 0;
    zelInt32 destReserved = 0; // must be 0
    zelInt32 destPitch = 0;
    void* destPixels = nullptr;
    // Write 24- and 32-bit destination pixels with their bytes reversed (the byte order of a
    // little-endian 0xAARRGGBB word).
    bool reverse = false;
};

// Bytes per pixel of a format; false, writing nothing, for a code that is no format.
bool zelPixelFormatSize(zelInt32 format, zelInt32& bytes);

// Whether zelConvertPixels converts from one format to the other.
bool zelPixelConversionExists(zelInt32 sourceFormat, zelInt32 destFormat, bool reverse);

// False, writing nothing, when a reserved field is not 0, a size is not positive or the pair of
// formats has no conversion.
bool zelConvertPixels(const zelPixelBlit& blit);

// Writes into table[x0 .. x1] the source index of every destination index along the line from
// (x0, y0) to (x1, y1).
void zelBuildScaleIndex(zelInt32 x0, zelInt32 y0, zelInt32 x1, zelInt32 y1, zelInt32 table[]);

// Engine code of a decoded picture's header format code; -1 for an unknown code.
zelInt32 zelPixelFormatFromPictureCode(zelInt32 pictureCode);
