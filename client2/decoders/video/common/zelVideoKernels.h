#pragma once

#include "runtime/zelTypes.h"

#include <atomic>

// The sample kernels of the visual decoders (block interpolation, averaging, overlapped
// compensation, residual addition, inverse transform) in three builds: portable C++, SSE2 and
// AVX2. The fastest the processor runs is chosen once, when the library loads; every build
// computes exactly the same samples, so the choice never changes a picture. Tests switch
// builds with useKernels to check that.
namespace zel::vdec {

enum class kernelLevel { portable = 0, sse2 = 1, avx2 = 2 };

// A block of n x n samples (n 16 or 8) at a sub-sample position of src: (fx, fy) are the
// fractions in the kernel's unit (halves for the half-sample kernels, quarters for the
// quarter-sample ones), never both zero. The kernels may read up to 20 samples right of and
// 10 rows below src, inside the frame store's border.
using blockKernel = void (*)(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride,
                             int fx, int fy, int rounding);

// Two 8 x 8 blocks at the same half-sample position of two planes with the same strides (the
// two chrominance blocks of a macroblock), as two calls of half8 would give them.
using pairKernel = void (*)(zelUInt8* dstA, zelUInt8* dstB, int dstStride, const zelUInt8* srcA,
                            const zelUInt8* srcB, int stride, int fx, int fy, int rounding);

struct videoKernels {
    kernelLevel level;
    blockKernel half16;
    blockKernel half8;
    pairKernel half8Pair;
    blockKernel quarter16;
    blockKernel quarter8;
    // dst = clamp(prediction + residual) for a size x size block (size a multiple of 8).
    void (*addResidual)(zelUInt8* dst, int dstStride, const zelUInt8* prediction,
                        int predStride, const zelInt16* residual, int residualStride, int size);
    // dst = clamp(((forward + backward + 1) >> 1) + residual); residual may be null.
    void (*addBidirectional)(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                             const zelUInt8* backward, int predStride, const zelInt16* residual,
                             int residualStride, int size);
    // The weighted sum of five 8 x 8 predictions of overlapped compensation (pitch 8).
    void (*overlap)(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
                    const zelUInt8* below, const zelUInt8* left, const zelUInt8* right);
    // The 8 x 8 inverse transform, results rounded half up and saturated to 16 bits.
    void (*idct)(const zelInt16* in, zelInt16* out);
    // The transform's results straight into 8 x 8 samples of a picture: clamped to 0 .. 255
    // (put), or added to the samples there and the sums clamped (add), as idct followed by a
    // clamp or by addResidual would give.
    void (*idctPut)(const zelInt16* in, zelUInt8* dst, int stride);
    void (*idctAdd)(const zelInt16* in, zelUInt8* dst, int stride);
};

namespace detail {
// The table of the kernels in use (see kernels()); set by useKernels.
extern std::atomic<const videoKernels*> activeKernels;
} // namespace detail

// The kernels in use. Inline, a relaxed load: every predicted block asks.
inline const videoKernels& kernels() {
    return *detail::activeKernels.load(std::memory_order_relaxed);
}

// The best level this processor runs.
kernelLevel bestKernelLevel();

// Uses the kernels of level (or of the best level below it that the processor runs) from now
// on, process-wide, and returns the level in force. For tests and benchmarks: switching while
// another thread decodes gives that thread a mix of builds, which is harmless (they agree) but
// not what a comparison wants.
kernelLevel useKernels(kernelLevel level);

// The builds themselves; sse2 and avx2 are null where the compiler cannot make them.
const videoKernels& portableKernels();
const videoKernels* sse2Kernels();
const videoKernels* avx2Kernels();

} // namespace zel::vdec
