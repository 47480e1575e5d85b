/*
 * Holds the rounding table behind chromaFromSum and forwards the overlap and residual steps to
 * whichever kernel table is in force at the moment of the call, so a switch through useKernels
 * takes effect from the next block.
 */
#include "client2/decoders/video/common/zelMotionComp.h"

#include "client2/decoders/video/common/zelVideoKernels.h"

#include <cstdlib>
#include <cstring>

namespace zel::vdec {

// Row 4, sum 30: 30 >> 4 = 1 gives 2, remainder 14 adds 2, result 4. Remainders stay below 4 x
// count, so the zeros that fill the shorter rows are not read.
const zelUInt8 chromaRounding[4][16] = {
    {0, 1, 1, 1},
    {0, 0, 1, 1, 1, 1, 1, 2},
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2},
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2}};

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
