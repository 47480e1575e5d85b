#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/zelBitReader.h"

// B-VOPs of the base layer (with quarter-sample prediction in advanced simple layers) and the
// geometry of a second, scalable layer.
namespace zel::vdec {

// Decodes a B-VOP into the layer's B picture.
void decodeBidirectionalVop(zelBitReader& reader, zelVideoLayer& layer);

// The enhancement rectangle: the base rectangle scaled by the sampling factors n / m.
zelRect scaleEnhancementRect(const zelRect& base, int horN, int horM, int verN, int verM);

} // namespace zel::vdec
