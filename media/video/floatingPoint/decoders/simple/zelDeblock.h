#pragma once

#include "media/video/floatingPoint/decoders/common/zelVideoLayer.h"
#include "runtime/zelTypes.h"

// Deblocking post filters of the simple decoder. They work on an output picture (planar
// YUV 4:2:0 without padding: luma width x height, then Cb and Cr of (width / 2) x (height / 2))
// and take each macroblock's quantiser from the layer's quantiser map.
namespace zel::vdec {

void deblockTenPixel(int width, int height, const zelVideoLayer& layer, zelUInt8* picture);
void deblockFourPixel(int width, int height, const zelVideoLayer& layer, zelUInt8* picture);

} // namespace zel::vdec
