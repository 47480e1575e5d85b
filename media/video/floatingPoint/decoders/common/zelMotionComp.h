#pragma once

#include "media/video/floatingPoint/decoders/common/zelVideoLayer.h"
#include "runtime/zelTypes.h"

#include <algorithm>
#include <cstring>

// Block motion compensation (half-sample and quarter-sample predictions, overlapped blocks) and
// reconstruction shared by the P-VOP and B-VOP decoding of both decoders, and the small vector
// arithmetic around it.
namespace zel::vdec {

inline int clip3(int x, int low, int high) {
    return std::min(std::max(x, low), high);
}

// a / b rounded half away from zero (b > 0).
inline int divRound(int a, int b) {
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

inline int median3(int a, int b, int c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Chrominance vector component of one luminance vector component.
int chromaFromLuma(int v);
// Chrominance vector component of the sum of count (1 to 4) luminance vector components.
int chromaFromSum(int sum, int count);

// Predicts a size x size block (16 or 8) at half-sample position (hx, hy) of a plane whose
// visible picture is planeWidth x planeHeight samples and whose border repeats its edges by at
// least size samples. Positions beyond the picture are clamped to where the edge extension
// gives the same samples, so no read leaves the border. rounding is vop_rounding_type.
void predictBlock(zelUInt8* dst, int dstStride, const zelUInt8* plane, int stride, int hx, int hy,
                  int size, int planeWidth, int planeHeight, int rounding);

// predictBlock for the two 8 x 8 chrominance blocks of a macroblock, which share the vector and
// the strides, in one pass.
void predictChromaBlocks(zelUInt8* dstCb, zelUInt8* dstCr, int dstStride, const zelUInt8* cb,
                         const zelUInt8* cr, int stride, int hx, int hy, int planeWidth,
                         int planeHeight, int rounding);

// Predicts a size x size block (16 or 8) at quarter-sample position (qx, qy) with the 8-tap
// interpolation of quarter_sample layers, which mirrors the (size + 1) x (size + 1) reference
// block at its own edges. Positions are clamped like those of predictBlock. rounding is 0 or 1
// and lowers the filter's rounding constants by one.
void predictQuarterBlock(zelUInt8* dst, int dstStride, const zelUInt8* plane, int stride, int qx,
                         int qy, int size, int planeWidth, int planeHeight, int rounding);

// Overlapped motion compensation of one 8 x 8 luma block: the weighted sum of the predictions
// with the block's own vector and with those of its four neighbours (all with a pitch of 8).
void overlapBlock(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
                  const zelUInt8* below, const zelUInt8* left, const zelUInt8* right);

// dst = clamp(prediction + residual, 0, 255) for a size x size block.
void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,
                 const zelInt16* residual, int residualStride, int size);

// dst = clamp(((forward + backward + 1) >> 1) + residual); residual may be null.
void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                      const zelUInt8* backward, int predStride, const zelInt16* residual,
                      int residualStride, int size);

// Copies a size x size block; rows of the usual 16 and 8 samples copy as single moves.
inline void copyBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int srcStride, int size) {
    if (size == 16) {
        for (int r = 0; r < 16; ++r)
            std::memcpy(dst + r * dstStride, src + r * srcStride, 16);
    } else if (size == 8) {
        for (int r = 0; r < 8; ++r)
            std::memcpy(dst + r * dstStride, src + r * srcStride, 8);
    } else {
        for (int r = 0; r < size; ++r)
            std::memcpy(dst + r * dstStride, src + r * srcStride, static_cast<size_t>(size));
    }
}

} // namespace zel::vdec
