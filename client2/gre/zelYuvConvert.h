#pragma once

#include "runtime/zelTypes.h"

// Planar YUV 4:2:0 to RGB as video encoders mean it: BT.601 YCbCr in the studio range (luma 16 ..
// 235, chroma 16 .. 240 about 128) to full-range RGB, R = 1.164 (Y - 16) + 1.596 (V - 128),
// G = 1.164 (Y - 16) - 0.392 (U - 128) - 0.813 (V - 128), B = 1.164 (Y - 16) + 2.017 (U - 128),
// clamped to 0 .. 255, within a unit of the exact result. Width and height are the region
// converted and must be even; each chroma sample covers 2 x 2 pixels. The engine's one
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
