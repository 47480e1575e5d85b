#include "media/video/floatingPoint/decoders/common/zelMotionComp.h"

#include "media/video/floatingPoint/decoders/common/zelVideoKernels.h"

#include <cstdlib>
#include <cstring>

namespace zel::vdec {

namespace {

// Rounding of a chrominance vector derived from the sum of 1 to 4 luminance vectors, indexed by
// the remainder of the sum's magnitude modulo 4 x count.
const zelUInt8 chromaRounding1[4] = {0, 1, 1, 1};
const zelUInt8 chromaRounding2[8] = {0, 0, 1, 1, 1, 1, 1, 2};
const zelUInt8 chromaRounding3[12] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2};
const zelUInt8 chromaRounding4[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

} // namespace

int chromaFromLuma(int v) {
    return chromaFromSum(v, 1);
}

int chromaFromSum(int sum, int count) {
    const int magnitude = std::abs(sum);
    int value;
    switch (clip3(count, 1, 4)) {
    case 1:
        value = (magnitude >> 2) * 2 + chromaRounding1[magnitude & 3];
        break;
    case 2:
        value = (magnitude >> 3) * 2 + chromaRounding2[magnitude & 7];
        break;
    case 3:
        value = (magnitude / 12) * 2 + chromaRounding3[magnitude % 12];
        break;
    default:
        value = (magnitude >> 4) * 2 + chromaRounding4[magnitude & 15];
        break;
    }
    return sum < 0 ? -value : value;
}

void predictBlock(zelUInt8* dst, int dstStride, const zelUInt8* plane, int stride, int hx, int hy,
                  int size, int planeWidth, int planeHeight, int rounding) {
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

void predictChromaBlocks(zelUInt8* dstCb, zelUInt8* dstCr, int dstStride, const zelUInt8* cb,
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

void predictQuarterBlock(zelUInt8* dst, int dstStride, const zelUInt8* plane, int stride, int qx,
                         int qy, int size, int planeWidth, int planeHeight, int rounding) {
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

void overlapBlock(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
                  const zelUInt8* below, const zelUInt8* left, const zelUInt8* right) {
    kernels().overlap(dst, dstStride, own, above, below, left, right);
}

void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,
                 const zelInt16* residual, int residualStride, int size) {
    kernels().addResidual(dst, dstStride, prediction, predStride, residual, residualStride, size);
}

void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                      const zelUInt8* backward, int predStride, const zelInt16* residual,
                      int residualStride, int size) {
    kernels().addBidirectional(dst, dstStride, forward, backward, predStride, residual,
                               residualStride, size);
}

} // namespace zel::vdec
