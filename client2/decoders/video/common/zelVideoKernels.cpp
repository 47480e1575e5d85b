/*
 * Implements the portable sample kernels, gathers each build into a table of function pointers and
 * selects the table that kernels() hands out. The active pointer starts at the portable table, a
 * static initialiser replaces it with the one for the detected processor level, and useKernels may
 * change it again later. The overlap weights and the transform basis are shared with the vector
 * builds. Since the builds must agree to the bit, a change to rounding or to the order of float
 * operations in a portable kernel has to be made in the others too.
 */
#include "client2/decoders/video/common/zelVideoKernels.h"

#include "client2/decoders/video/common/zelVideoKernelBuilds.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace zel::vdec {

// At each position the own, vertical and horizontal weights add up to 8, for example 4 + 2 + 2 in
// the corner and 6 + 1 + 1 in the centre. overlap relies on this for its shift by 3 and for
// needing no clamp.
const zelUInt8 overlapOwnWeights[64] = {
    4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5,
    5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
const zelUInt8 overlapVerticalWeights[64] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
const zelUInt8 overlapHorizontalWeights[64] = {
    2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};

// Indexed [output sample n][coefficient k]. The function-local static is built on the first call,
// so even a static initialiser in another source file gets a filled table.
const float (&idctBasis())[8][8] {
    struct table {
        float value[8][8];
        table() {
            const double pi = 3.14159265358979323846;
            for (int n = 0; n < 8; ++n) {
                for (int k = 0; k < 8; ++k) {
                    // These scales make the transform orthonormal: a lone DC coefficient of 80 is
                    // multiplied by sqrt(0.125) in both passes and gives 10 in every sample.
                    const double scale = k == 0 ? std::sqrt(0.125) : 0.5;
                    value[n][k] = static_cast<float>(scale * std::cos((2 * n + 1) * k * pi / 16.0));
                }
            }
        }
    };
    static const table basis;
    return basis.value;
}

namespace portable {

namespace {

inline zelUInt8 clip255(int v) {
    return static_cast<zelUInt8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Reads one extra column when fx is set and one extra row when fy is set. With both zero the last
// branch would still average with the row below, so whole-sample positions must be copied by the
// caller, as predictBlock does.
template <int n>
void halfBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
               int rounding) {
    for (int r = 0; r < n; ++r) {
        const zelUInt8* a = src + r * stride;
        const zelUInt8* c = a + stride;
        zelUInt8* d = dst + r * dstStride;
        for (int i = 0; i < n; ++i) {
            // Samples 10, 11, 12 and 13 sum to 46: rounding 0 gives 48 >> 2 = 12, rounding 1 gives
            // 47 >> 2 = 11.
            if (fx && fy)
                d[i] =
                    static_cast<zelUInt8>((a[i] + a[i + 1] + c[i] + c[i + 1] + 2 - rounding) >> 2);
            else if (fx)
                d[i] = static_cast<zelUInt8>((a[i] + a[i + 1] + 1 - rounding) >> 1);
            else
                d[i] = static_cast<zelUInt8>((a[i] + c[i] + 1 - rounding) >> 1);
        }
    }
}

// One line of the quarter-sample interpolation: n outputs from n + 1 samples (spaced step
// apart), which the 8-tap filter sees mirrored at both ends; frac 1 to 3 picks the quarter
// before the half-sample value, the half-sample value, or the quarter after it.
template <int n>
void quarterLine(const zelUInt8* p, int step, int frac, int rounding, zelUInt8* out, int outStep) {
    // The samples sit at e[3] to e[n + 3]; the three places on either side are the reach of the
    // filter beyond the first and last output.
    int e[n + 7];
    for (int k = 0; k <= n; ++k)
        e[k + 3] = p[k * step];
    // The mirror repeats the edge sample itself: samples s0, s1, s2 are preceded by s2, s1, s0.
    // Nothing outside the n + 1 samples is read from the picture.
    e[2] = e[3];
    e[1] = e[4];
    e[0] = e[5];
    e[n + 4] = e[n + 3];
    e[n + 5] = e[n + 2];
    e[n + 6] = e[n + 1];
    const int bias = 16 - rounding;
    for (int c = 0; c < n; ++c) {
        // The taps sum to 32, hence the shift by 5. Across a step from 0 to 255 between q[0] and
        // q[1] the sum is 4080, and (4080 + 16) >> 5 = 128.
        const int* q = e + c + 3;
        const int half = clip255((20 * (q[0] + q[1]) - 6 * (q[-1] + q[2]) + 3 * (q[-2] + q[3]) -
                                  (q[-3] + q[4]) + bias) >>
                                 5);
        // The quarter positions average the already clamped half-sample value with the nearer
        // whole sample. In the step above, with rounding 0, frac 1 gives (128 + 0 + 1) >> 1 = 64
        // and frac 3 gives (128 + 255 + 1) >> 1 = 192.
        int value = half;
        if (frac == 1)
            value = (half + q[0] + 1 - rounding) >> 1;
        else if (frac == 3)
            value = (half + q[1] + 1 - rounding) >> 1;
        out[c * outStep] = static_cast<zelUInt8>(value);
    }
}

// The horizontal pass rounds and clamps to 8 bits before the vertical pass reads its results, so
// exchanging the passes could change samples.
template <int n>
void quarterBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
                  int rounding) {
    // Horizontal pass over the n + 1 rows the vertical pass needs (n when it is not needed).
    zelUInt8 rows[(n + 1) * n];
    const int count = fy ? n + 1 : n;
    for (int r = 0; r < count; ++r) {
        if (fx)
            quarterLine<n>(src + r * stride, 1, fx, rounding, rows + r * n, 1);
        else
            std::memcpy(rows + r * n, src + r * stride, n);
    }
    if (!fy) {
        for (int r = 0; r < n; ++r)
            std::memcpy(dst + r * dstStride, rows + r * n, n);
        return;
    }
    // Each column of rows is a line with step n; its n + 1 entries are the n + 1 samples
    // quarterLine expects.
    for (int c = 0; c < n; ++c)
        quarterLine<n>(rows + c, n, fy, rounding, dst + c, dstStride);
}

} // namespace

void half16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
            int rounding) {
    halfBlock<16>(dst, dstStride, src, stride, fx, fy, rounding);
}

void half8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
           int rounding) {
    halfBlock<8>(dst, dstStride, src, stride, fx, fy, rounding);
}

void half8Pair(zelUInt8* dstA, zelUInt8* dstB, int dstStride, const zelUInt8* srcA,
               const zelUInt8* srcB, int stride, int fx, int fy, int rounding) {
    halfBlock<8>(dstA, dstStride, srcA, stride, fx, fy, rounding);
    halfBlock<8>(dstB, dstStride, srcB, stride, fx, fy, rounding);
}

void quarter16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
               int rounding) {
    quarterBlock<16>(dst, dstStride, src, stride, fx, fy, rounding);
}

void quarter8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
              int rounding) {
    quarterBlock<8>(dst, dstStride, src, stride, fx, fy, rounding);
}

// Sums are formed in int, so an extreme residual clamps to 0 or 255 instead of wrapping.
void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,
                 const zelInt16* residual, int residualStride, int size) {
    for (int r = 0; r < size; ++r) {
        const zelUInt8* p = prediction + r * predStride;
        const zelInt16* e = residual + r * residualStride;
        zelUInt8* d = dst + r * dstStride;
        for (int i = 0; i < size; ++i)
            d[i] = clip255(p[i] + e[i]);
    }
}

void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                      const zelUInt8* backward, int predStride, const zelInt16* residual,
                      int residualStride, int size) {
    for (int r = 0; r < size; ++r) {
        const zelUInt8* f = forward + r * predStride;
        const zelUInt8* b = backward + r * predStride;
        zelUInt8* d = dst + r * dstStride;
        for (int i = 0; i < size; ++i) {
            // This average always rounds halves up, as it takes no rounding argument: 10 and 13
            // give 12. The residual is added after it, and a null one is never indexed.
            const int average = (f[i] + b[i] + 1) >> 1;
            d[i] = clip255(residual ? average + residual[r * residualStride + i] : average);
        }
    }
}

void overlap(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
             const zelUInt8* below, const zelUInt8* left, const zelUInt8* right) {
    for (int r = 0; r < 8; ++r) {
        // Each 4 x 4 quadrant blends only its two nearest neighbours: the upper left one takes
        // above and left, the lower right one below and right.
        const zelUInt8* vertical = r < 4 ? above : below;
        for (int c = 0; c < 8; ++c) {
            const int i = r * 8 + c;
            const zelUInt8* horizontal = c < 4 ? left : right;
            const int sum = overlapOwnWeights[i] * own[i] + overlapVerticalWeights[i] * vertical[i] +
                            overlapHorizontalWeights[i] * horizontal[i];
            // In the corner, own 100, above 60 and left 80 give 400 + 120 + 160 = 680, and 684 >>
            // 3 = 85. The largest sum, 8 x 255, still yields 255.
            dst[r * dstStride + c] = static_cast<zelUInt8>((sum + 4) >> 3);
        }
    }
}

// The transform in single precision, each product and sum in the order of the vector builds
// (one statement per operation, so that no compiler fuses a multiply and an add), which makes
// it give their results to the bit.
void idct(const zelInt16* in, zelInt16* out) {
    const auto& b = idctBasis();
    float t[64];
    // Samples n and 7 - n share their even terms, while their odd terms differ only in sign, so
    // four rounds yield eight outputs. Terms are added as (0 + 2) + (4 + 6) and (1 + 3) + (5 + 7);
    // float addition is not associative, so regrouping could change the last bit.
    auto pass = [&b](const float* v, int step, float* o, int outStep) {
        for (int n = 0; n < 4; ++n) {
            float even = b[n][0] * v[0];
            float odd = b[n][1] * v[step];
            float p = b[n][2] * v[2 * step];
            even = even + p;
            p = b[n][3] * v[3 * step];
            odd = odd + p;
            float p4 = b[n][4] * v[4 * step];
            float p6 = b[n][6] * v[6 * step];
            p4 = p4 + p6;
            even = even + p4;
            float p5 = b[n][5] * v[5 * step];
            float p7 = b[n][7] * v[7 * step];
            p5 = p5 + p7;
            odd = odd + p5;
            o[n * outStep] = even + odd;
            o[(7 - n) * outStep] = even - odd;
        }
    };
    float columns[64];
    for (int i = 0; i < 64; ++i)
        columns[i] = static_cast<float>(in[i]);
    // Columns first, then rows: the other order is equal mathematically but may round differently
    // in single precision.
    for (int j = 0; j < 8; ++j)
        pass(columns + j, 8, t + j, 8);
    float rows[64];
    for (int i = 0; i < 8; ++i)
        pass(t + i * 8, 1, rows + i * 8, 1);
    for (int i = 0; i < 64; ++i) {
        const float y = rows[i] + 0.5f;
        // Adding a half and flooring sends halves upward: -2.5 becomes -2, where lround alone
        // would give -3. After floor the value is whole, so lround only converts it.
        const float f = std::floor(y);
        const long value = std::lround(f);
        // Large coefficients together can exceed 16 bits, and a bare cast would then turn a bright
        // sample into a dark one.
        out[i] = static_cast<zelInt16>(value < -32768 ? -32768 : (value > 32767 ? 32767 : value));
    }
}

void idctPut(const zelInt16* in, zelUInt8* dst, int stride) {
    zelInt16 samples[64];
    idct(in, samples);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            dst[r * stride + c] = clip255(samples[r * 8 + c]);
    }
}

// dst holds the prediction on entry and the sum on return. The earlier saturation to 16 bits does
// not affect the result, because values beyond that range end at 0 or 255 anyway.
void idctAdd(const zelInt16* in, zelUInt8* dst, int stride) {
    zelInt16 samples[64];
    idct(in, samples);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            dst[r * stride + c] = clip255(dst[r * stride + c] + samples[r * 8 + c]);
    }
}

} // namespace portable

namespace {

// The entries are positional and must follow the member order of videoKernels. Several members
// share a type, so swapping half16 with half8, or idctPut with idctAdd, would still compile.
constexpr videoKernels portableTable = {
    kernelLevel::portable, portable::half16,      portable::half8,    portable::half8Pair,
    portable::quarter16,   portable::quarter8,    portable::addResidual,
    portable::addBidirectional, portable::overlap, portable::idct,
    portable::idctPut,     portable::idctAdd};

#if defined(ZEL_VDEC_X86_KERNELS)
constexpr videoKernels sse2Table = {kernelLevel::sse2, sse2::half16,      sse2::half8,
                                    sse2::half8Pair,
                                    sse2::quarter16,   sse2::quarter8,    sse2::addResidual,
                                    sse2::addBidirectional, sse2::overlap, sse2::idct,
                                    sse2::idctPut,     sse2::idctAdd};
constexpr videoKernels avx2Table = {kernelLevel::avx2, avx2::half16,      avx2::half8,
                                    avx2::half8Pair,
                                    avx2::quarter16,   avx2::quarter8,    avx2::addResidual,
                                    avx2::addBidirectional, avx2::overlap, avx2::idct,
                                    avx2::idctPut,     avx2::idctAdd};
#endif

// Does not check the processor: callers pass a level no higher than bestKernelLevel(), or the
// kernels may execute instructions it lacks.
const videoKernels* tableOf(kernelLevel level) {
#if defined(ZEL_VDEC_X86_KERNELS)
    if (level == kernelLevel::avx2)
        return &avx2Table;
    if (level == kernelLevel::sse2)
        return &sse2Table;
#endif
    (void)level;
    return &portableTable;
}

kernelLevel detectLevel() {
#if defined(ZEL_VDEC_X86_KERNELS)
    // Detection can run during static initialisation, when the data that __builtin_cpu_supports
    // reads may not be set up yet.
    __builtin_cpu_init();
    // Tested from the highest level down, because a processor with AVX2 also reports SSE2.
    if (__builtin_cpu_supports("avx2"))
        return kernelLevel::avx2;
    if (__builtin_cpu_supports("sse2"))
        return kernelLevel::sse2;
#endif
    return kernelLevel::portable;
}

} // namespace

namespace detail {
// Constant-initialised to the portable build, which computes the same samples as the others, so
// that a decoder running before this file's initialiser (from another static initialiser) is
// still right; the initialiser then picks the best build. No guard on the per-block path.
std::atomic<const videoKernels*> activeKernels{&portableTable};
} // namespace detail

namespace {

// Exists for the side effect of its initialiser; the value is not read. A useKernels call made by
// an earlier static initialiser is overwritten here.
[[maybe_unused]] const bool chosen = [] {
    // Relaxed order is enough, since the tables are compile-time constants and only the pointer
    // itself changes.
    detail::activeKernels.store(tableOf(bestKernelLevel()), std::memory_order_relaxed);
    return true;
}();

} // namespace

// The processor is queried on the first call only; later calls return the stored level.
kernelLevel bestKernelLevel() {
    static const kernelLevel level = detectLevel();
    return level;
}

kernelLevel useKernels(kernelLevel level) {
    // Relies on the enumerators ascending with capability. A request for avx2 on a processor that
    // stops at SSE2 installs and returns sse2.
    if (static_cast<int>(level) > static_cast<int>(bestKernelLevel()))
        level = bestKernelLevel();
    detail::activeKernels.store(tableOf(level), std::memory_order_relaxed);
    return level;
}

const videoKernels& portableKernels() {
    return portableTable;
}

// A non-null table says only that the build was compiled in; compare with bestKernelLevel() before
// calling its kernels. The same holds for avx2Kernels.
const videoKernels* sse2Kernels() {
#if defined(ZEL_VDEC_X86_KERNELS)
    return &sse2Table;
#else
    return nullptr;
#endif
}

const videoKernels* avx2Kernels() {
#if defined(ZEL_VDEC_X86_KERNELS)
    return &avx2Table;
#else
    return nullptr;
#endif
}

} // namespace zel::vdec
