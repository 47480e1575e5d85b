#pragma once

#include "client2/decoders/video/zelBitReader.h"
#include "media/video/floatingPoint/decoders/common/zelVideoLayer.h"

// Macroblock layers of I-, P- and S-VOPs (and short-header pictures) for both decoders:
// headers, motion vectors, texture, video packets and data partitioning, and the prediction
// tools of advanced simple layers (quarter samples, global and overlapped motion
// compensation) wherever a layer's header switches them on.
namespace zel::vdec {

void decodeIntraVop(zelBitReader& reader, zelVideoLayer& layer);
void decodePredictedVop(zelBitReader& reader, zelVideoLayer& layer);

// Stores the six coded-block flags from the chroma and luma patterns.
void setCodedBlockFlags(zelMacroblockInfo& info, int cbpc, int cbpy);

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
int wrapVector(int value, int fcode);

// Length in bits of the macroblock_number field of a video packet header.
int macroblockNumberBits(int mbCount);

} // namespace zel::vdec
