#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "runtime/zelTypes.h"

// Deblocking post filters. They work on an output picture (planar YUV 4:2:0 without padding:
// luma width x height, then Cb and Cr of (width / 2) x (height / 2)) and take each macroblock's
// quantiser from the quantiser map of the picture (mbColumns x mbRows, row by row).
namespace zel::vdec {

struct quantiserMap {
    const zelInt32* values = nullptr;
    int columns = 0;
    int rows = 0;
};

// The map a frame store carries for a layer of mbColumns x mbRows macroblocks.
quantiserMap quantisersOf(const zelFrameStore& store, const zelVideoLayer& layer);

void deblockTenPixel(int width, int height, const quantiserMap& map, zelUInt8* picture);
void deblockFourPixel(int width, int height, const quantiserMap& map, zelUInt8* picture);

} // namespace zel::vdec
