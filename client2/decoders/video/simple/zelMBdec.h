#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/zelBitReader.h"

// Macroblock layers of I-, P- and S-VOPs (and short-header pictures) for both decoders:
// headers, motion vectors, texture, video packets and data partitioning, and the prediction
// tools of advanced simple layers (quarter samples, global and overlapped motion
// compensation) wherever a layer's header switches them on.
namespace zel::vdec {

void decodeIntraVop(zelBitReader& reader, zelVideoLayer& layer);
void decodePredictedVop(zelBitReader& reader, zelVideoLayer& layer);

// Stores the six coded-block flags from the chroma and luma patterns. Inline, as are the small
// helpers below: each macroblock calls them, and a call costs more than their work.
inline void setCodedBlockFlags(zelMacroblockInfo& info, int cbpc, int cbpy) {
    info.coded[4] = static_cast<zelUInt8>((cbpc >> 1) & 1);
    info.coded[5] = static_cast<zelUInt8>(cbpc & 1);
    for (int b = 0; b < 4; ++b)
        info.coded[b] = static_cast<zelUInt8>((cbpy >> (3 - b)) & 1);
}

// Decodes the coded blocks of an inter macroblock into a 16 x 16 + 2 x 8 x 8 residual buffer
// (luma rows of 16 samples at residual, Cb at residual + 256, Cr at residual + 320); false when
// the bitstream is broken.
bool decodeInterTexture(const zelMacroblockInfo& info, zelInt16* residual, zelBitReader& reader,
                        const zelVideoLayer& layer);

// Decodes the coded blocks of an inter macroblock and adds them to the prediction that is
// already in picture at macroblock (mx, my), the sums clamped; false when the bitstream is
// broken (the blocks before the break are added).
bool addInterTexture(const zelMacroblockInfo& info, zelBitReader& reader,
                     const zelVideoLayer& layer, zelFrameStore& picture, int mx, int my);

// Reads one motion vector difference component; false on a code that matches nothing.
bool decodeMotionVectorComponent(int& value, int fcode, zelBitReader& reader);

// Adds a difference to a prediction and wraps the sum into the range of fcode.
inline int wrapVector(int value, int fcode) {
    const int range = 16 << fcode;
    if (value < -range)
        value += 2 * range;
    else if (value > range - 1)
        value -= 2 * range;
    return value;
}

// Length in bits of the macroblock_number field of a video packet header.
int macroblockNumberBits(int mbCount);

} // namespace zel::vdec
