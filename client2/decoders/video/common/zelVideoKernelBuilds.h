#pragma once

#include "runtime/zelTypes.h"

// The kernels of each build by name, for the table in zelVideoKernels.cpp. Internal to the
// library: callers go through kernels().
namespace zel::vdec {

#define ZEL_VDEC_DECLARE_KERNELS(ns)                                                             \
    namespace ns {                                                                               \
    void half16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,   \
                int rounding);                                                                   \
    void half8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,    \
               int rounding);                                                                    \
    void half8Pair(zelUInt8* dstA, zelUInt8* dstB, int dstStride, const zelUInt8* srcA,          \
                   const zelUInt8* srcB, int stride, int fx, int fy, int rounding);              \
    void quarter16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx,        \
                   int fy, int rounding);                                                        \
    void quarter8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy, \
                  int rounding);                                                                 \
    void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,   \
                     const zelInt16* residual, int residualStride, int size);                    \
    void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,                 \
                          const zelUInt8* backward, int predStride, const zelInt16* residual,    \
                          int residualStride, int size);                                         \
    void overlap(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,       \
                 const zelUInt8* below, const zelUInt8* left, const zelUInt8* right);            \
    void idct(const zelInt16* in, zelInt16* out);                                                \
    void idctPut(const zelInt16* in, zelUInt8* dst, int stride);                                 \
    void idctAdd(const zelInt16* in, zelUInt8* dst, int stride);                                 \
    }

ZEL_VDEC_DECLARE_KERNELS(portable)
#if defined(__x86_64__) || defined(__i386__)
#define ZEL_VDEC_X86_KERNELS 1
ZEL_VDEC_DECLARE_KERNELS(sse2)
ZEL_VDEC_DECLARE_KERNELS(avx2)
#endif

#undef ZEL_VDEC_DECLARE_KERNELS

// The 8-point inverse transform's basis, c(k) cos((2n + 1) k pi / 16) in single precision,
// shared by every build so that they multiply by the same numbers.
const float (&idctBasis())[8][8];

// Weights of overlapped compensation: own, above/below and left/right, raster order.
extern const zelUInt8 overlapOwnWeights[64];
extern const zelUInt8 overlapVerticalWeights[64];
extern const zelUInt8 overlapHorizontalWeights[64];

} // namespace zel::vdec
