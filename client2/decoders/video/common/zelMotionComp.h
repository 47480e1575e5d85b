#pragma once

#include "client2/decoders/video/common/zelVideoKernels.h"
#include "client2/decoders/video/common/zelVideoLayer.h"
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

// Written as selections, which compile to conditional moves: vector components follow no
// pattern a branch predictor could learn.
inline int median3(int a, int b, int c) {
    const int low = a < b ? a : b;
    const int high = a < b ? b : a;
    const int middle = high < c ? high : c;
    return low > middle ? low : middle;
}

// Rounding of a chrominance vector derived from the sum of 1 to 4 luminance vectors, indexed by
// count - 1 and the remainder of the sum's magnitude modulo 4 x count.
extern const zelUInt8 chromaRounding[4][16];

// Chrominance vector component of the sum of count (1 to 4) luminance vector components.
// Inline: every predicted macroblock derives its chroma vector.
inline int chromaFromSum(int sum, int count) {
    const int magnitude = sum < 0 ? -sum : sum;
    int value;
    switch (clip3(count, 1, 4)) {
    case 1:
        value = (magnitude >> 2) * 2 + chromaRounding[0][magnitude & 3];
        break;
    case 2:
        value = (magnitude >> 3) * 2 + chromaRounding[1][magnitude & 7];
        break;
    case 3:
        value = (magnitude / 12) * 2 + chromaRounding[2][magnitude % 12];
        break;
    default:
        value = (magnitude >> 4) * 2 + chromaRounding[3][magnitude & 15];
        break;
    }
    return sum < 0 ? -value : value;
}

// Chrominance vector component of one luminance vector component.
inline int chromaFromLuma(int v) {
    return chromaFromSum(v, 1);
}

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

// Predicts a size x size block (16 or 8) at half-sample position (hx, hy) of a plane whose
// visible picture is planeWidth x planeHeight samples and whose border repeats its edges by at
// least size samples. Positions beyond the picture are clamped to where the edge extension
// gives the same samples, so no read leaves the border. rounding is vop_rounding_type.
inline void predictBlock(zelUInt8* dst, int dstStride, const zelUInt8* plane, int stride, int hx,
                         int hy, int size, int planeWidth, int planeHeight, int rounding) {
    // Beyond these bounds every sample read equals an edge sample, so clamping the position
    // there changes nothing in the prediction.
    hx = clip3(hx, -2 * size, 2 * (planeWidth - 1));
    hy = clip3(hy, -2 * size, 2 * (planeHeight - 1));
    const zelUInt8* src = plane + (hy >> 1) * stride + (hx >> 1);
    const int fx = hx & 1;
    const int fy = hy & 1;
    if (!fx && !fy) {
        copyBlock(dst, dstStride, src, stride, size);
        return;
    }
    const videoKernels& k = kernels();
    (size == 16 ? k.half16 : k.half8)(dst, dstStride, src, stride, fx, fy, rounding);
}

// predictBlock for the two 8 x 8 chrominance blocks of a macroblock, which share the vector and
// the strides, in one pass.
inline void predictChromaBlocks(zelUInt8* dstCb, zelUInt8* dstCr, int dstStride, const zelUInt8* cb,
                                const zelUInt8* cr, int stride, int hx, int hy, int planeWidth,
                                int planeHeight, int rounding) {
    // Clamped as in predictBlock.
    hx = clip3(hx, -16, 2 * (planeWidth - 1));
    hy = clip3(hy, -16, 2 * (planeHeight - 1));
    const int offset = (hy >> 1) * stride + (hx >> 1);
    const int fx = hx & 1;
    const int fy = hy & 1;
    if (!fx && !fy) {
        copyBlock(dstCb, dstStride, cb + offset, stride, 8);
        copyBlock(dstCr, dstStride, cr + offset, stride, 8);
        return;
    }
    kernels().half8Pair(dstCb, dstCr, dstStride, cb + offset, cr + offset, stride, fx, fy,
                        rounding);
}

// Predicts a size x size block (16 or 8) at quarter-sample position (qx, qy) with the 8-tap
// interpolation of quarter_sample layers, which mirrors the (size + 1) x (size + 1) reference
// block at its own edges. Positions are clamped like those of predictBlock. rounding is 0 or 1
// and lowers the filter's rounding constants by one.
inline void predictQuarterBlock(zelUInt8* dst, int dstStride, const zelUInt8* plane, int stride,
                                int qx, int qy, int size, int planeWidth, int planeHeight,
                                int rounding) {
    // Beyond these bounds the block reads only edge samples along that axis, where every
    // sub-sample position interpolates to the same values: the position moves to the edge and
    // loses its fraction.
    qx = clip3(qx, -4 * size, 4 * (planeWidth - 1));
    qy = clip3(qy, -4 * size, 4 * (planeHeight - 1));
    const zelUInt8* src = plane + (qy >> 2) * stride + (qx >> 2);
    const int fx = qx & 3;
    const int fy = qy & 3;
    if (!fx && !fy) {
        copyBlock(dst, dstStride, src, stride, size);
        return;
    }
    const videoKernels& k = kernels();
    (size == 16 ? k.quarter16 : k.quarter8)(dst, dstStride, src, stride, fx, fy, rounding);
}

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

} // namespace zel::vdec
