#pragma once

#include "runtime/zelTypes.h"

// Planar YUV 4:2:0 to RGB with the analogue BT.601 weights (R = Y + 1.140 V,
// G = Y - 0.394 U - 0.581 V, B = Y + 2.032 U, chroma centred on 128). Width and height are the
// region converted and must be even; each chroma sample covers 2 x 2 pixels. The engine's one
// converter for video: sixteen pixels a step with SSE2 where the processor family has it, the
// rest of a row (and other processors) pixel by pixel, with the same results to the bit.
struct zelYuvPlanes {
    const zelUInt8* y = nullptr;
    const zelUInt8* u = nullptr;
    const zelUInt8* v = nullptr;
    zelInt32 yPitch = 0;
    zelInt32 uPitch = 0;
    zelInt32 vPitch = 0;
};

// Little-endian 0xAARRGGBB words (bytes B, G, R, A) with alpha 255.
void zelYuv420ToBgra(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                     zelInt32 destPitch);
// Bytes B, G, R.
void zelYuv420ToBgr(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                    zelInt32 destPitch);
// Little-endian 16-bit R5G6B5 words.
void zelYuv420To565(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                    zelInt32 destPitch);

namespace zel::gre::yuv {
// The pixel-by-pixel conversions, the reference the vector ones are held to.
void toBgraScalar(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                  zelInt32 destPitch);
void toBgrScalar(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                 zelInt32 destPitch);
void to565Scalar(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                 zelInt32 destPitch);
} // namespace zel::gre::yuv
