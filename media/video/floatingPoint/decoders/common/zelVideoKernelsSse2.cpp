// The SSE2 build of the sample kernels (the x86-64 baseline, so no extra compiler flags).
#include "media/video/floatingPoint/decoders/common/zelVideoKernelBuilds.h"

#if defined(ZEL_VDEC_X86_KERNELS)

#include <emmintrin.h>

#include <cstring>
#include <utility>

namespace zel::vdec::sse2 {

namespace {

template <int n> inline __m128i loadLine(const zelUInt8* p) {
    if constexpr (n == 16)
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

template <int n> inline void storeLine(zelUInt8* p, __m128i v) {
    if constexpr (n == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + 1 - rounding) >> 1 on bytes: pavgb gives the +1 form; rounding 1 takes the odd sums'
// extra one back.
inline __m128i averageBytes(__m128i a, __m128i b, int rounding) {
    const __m128i average = _mm_avg_epu8(a, b);
    if (!rounding)
        return average;
    return _mm_sub_epi8(average, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

template <int n>
void halfBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
               int rounding) {
    const __m128i zero = _mm_setzero_si128();
    if (!(fx && fy)) {
        const int step = fx ? 1 : stride;
        for (int r = 0; r < n; ++r) {
            const __m128i a = loadLine<n>(src + r * stride);
            const __m128i b = loadLine<n>(src + r * stride + step);
            storeLine<n>(dst + r * dstStride, averageBytes(a, b, rounding));
        }
        return;
    }
    const __m128i bias = _mm_set1_epi16(static_cast<short>(2 - rounding));
    // Sums of horizontal neighbours as words; eight-wide blocks have no high half.
    auto sumPair = [&](const zelUInt8* p, __m128i& lo, __m128i& hi) {
        const __m128i a = loadLine<n>(p);
        const __m128i b = loadLine<n>(p + 1);
        lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        if constexpr (n == 16)
            hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    __m128i topLo;
    __m128i topHi = zero;
    sumPair(src, topLo, topHi);
    for (int r = 0; r < n; ++r) {
        __m128i botLo;
        __m128i botHi = zero;
        sumPair(src + (r + 1) * stride, botLo, botHi);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topLo, botLo), bias), 2);
        __m128i hi = lo;
        if constexpr (n == 16)
            hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topHi, botHi), bias), 2);
        storeLine<n>(dst + r * dstStride, _mm_packus_epi16(lo, hi));
        topLo = botLo;
        topHi = botHi;
    }
}

// Two blocks of eight samples a row side by side in one vector: the first in the low half.
inline __m128i loadPair(const zelUInt8* a, const zelUInt8* b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b)));
}

inline void storePair(zelUInt8* a, zelUInt8* b, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_srli_si128(v, 8));
}

// halfBlock<8> on two blocks at once, each row of the pair worked as one of sixteen samples.
void halfPair(zelUInt8* dstA, zelUInt8* dstB, int dstStride, const zelUInt8* srcA,
              const zelUInt8* srcB, int stride, int fx, int fy, int rounding) {
    if (!(fx && fy)) {
        const int step = fx ? 1 : stride;
        for (int r = 0; r < 8; ++r) {
            const int o = r * stride;
            const __m128i a = loadPair(srcA + o, srcB + o);
            const __m128i b = loadPair(srcA + o + step, srcB + o + step);
            storePair(dstA + r * dstStride, dstB + r * dstStride, averageBytes(a, b, rounding));
        }
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<short>(2 - rounding));
    auto sumPair = [&](int o, __m128i& lo, __m128i& hi) {
        const __m128i a = loadPair(srcA + o, srcB + o);
        const __m128i b = loadPair(srcA + o + 1, srcB + o + 1);
        lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    __m128i topLo;
    __m128i topHi;
    sumPair(0, topLo, topHi);
    for (int r = 0; r < 8; ++r) {
        __m128i botLo;
        __m128i botHi;
        sumPair((r + 1) * stride, botLo, botHi);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topLo, botLo), bias), 2);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topHi, botHi), bias), 2);
        storePair(dstA + r * dstStride, dstB + r * dstStride, _mm_packus_epi16(lo, hi));
        topLo = botLo;
        topHi = botHi;
    }
}

// The 8-tap filter on eight lanes: taps[k] holds the sample k - 3 positions from the output's
// own sample; the result before clipping.
inline __m128i quarterTaps(const __m128i taps[8], __m128i bias) {
    const __m128i sum = _mm_sub_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(taps[3], taps[4]), _mm_set1_epi16(20)),
                      _mm_mullo_epi16(_mm_add_epi16(taps[1], taps[6]), _mm_set1_epi16(3))),
        _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(taps[2], taps[5]), _mm_set1_epi16(6)),
                      _mm_add_epi16(taps[0], taps[7])));
    return _mm_srai_epi16(_mm_add_epi16(sum, bias), 5);
}

// One filtered line of n (8 or 16) outputs from eight tap lines: tap k holds, for each output
// c, the sample at c + k - 3 of the line being filtered. frac 1 to 3 picks the output.
template <int n> inline __m128i quarterOutputs(const __m128i taps8[8], int frac, int rounding) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bias = _mm_set1_epi16(static_cast<short>(16 - rounding));
    __m128i lo[8];
    for (int k = 0; k < 8; ++k)
        lo[k] = _mm_unpacklo_epi8(taps8[k], zero);
    __m128i half;
    if constexpr (n == 16) {
        __m128i hi[8];
        for (int k = 0; k < 8; ++k)
            hi[k] = _mm_unpackhi_epi8(taps8[k], zero);
        half = _mm_packus_epi16(quarterTaps(lo, bias), quarterTaps(hi, bias));
    } else {
        const __m128i h = quarterTaps(lo, bias);
        half = _mm_packus_epi16(h, h);
    }
    if (frac == 2)
        return half;
    return averageBytes(half, frac == 1 ? taps8[3] : taps8[4], rounding);
}

template <int n>
void quarterBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
                  int rounding) {
    // Horizontal pass over the n + 1 rows the vertical pass needs (n when it is not needed),
    // each row first extended by its mirrored margins.
    alignas(16) zelUInt8 rows[(n + 1) * 16];
    const int count = fy ? n + 1 : n;
    for (int r = 0; r < count; ++r) {
        const zelUInt8* p = src + r * stride;
        if (!fx) {
            std::memcpy(rows + r * 16, p, n);
            continue;
        }
        alignas(16) zelUInt8 e[32];
        std::memcpy(e + 3, p, n + 1);
        e[2] = e[3];
        e[1] = e[4];
        e[0] = e[5];
        e[n + 4] = e[n + 3];
        e[n + 5] = e[n + 2];
        e[n + 6] = e[n + 1];
        __m128i taps[8];
        for (int k = 0; k < 8; ++k)
            taps[k] = loadLine<n>(e + k);
        storeLine<n>(rows + r * 16, quarterOutputs<n>(taps, fx, rounding));
    }
    if (!fy) {
        for (int r = 0; r < n; ++r)
            std::memcpy(dst + r * dstStride, rows + r * 16, n);
        return;
    }
    // Vertical pass: rows above 0 and below n mirror those inside.
    const zelUInt8* line[n + 7];
    for (int k = -3; k <= n + 3; ++k) {
        const int m = k < 0 ? -k - 1 : (k > n ? 2 * n + 1 - k : k);
        line[k + 3] = rows + m * 16;
    }
    for (int r = 0; r < n; ++r) {
        __m128i taps[8];
        for (int k = 0; k < 8; ++k)
            taps[k] = loadLine<n>(line[r + k]);
        storeLine<n>(dst + r * dstStride, quarterOutputs<n>(taps, fy, rounding));
    }
}

// One 1-D pass down the columns of an 8x8 block held as rows split into two halves of four
// lanes: v[row][half]. With the rows from `terms` on zero their products, all zero, are left
// out, which changes no result.
template <int terms> inline void columnPass(__m128 v[8][2]) {
    const auto& b = idctBasis();
    for (int half = 0; half < 2; ++half) {
        __m128 even[4];
        __m128 odd[4];
        for (int n = 0; n < 4; ++n) {
            even[n] = _mm_mul_ps(_mm_set1_ps(b[n][0]), v[0][half]);
            odd[n] = _mm_mul_ps(_mm_set1_ps(b[n][1]), v[1][half]);
            if constexpr (terms >= 4) {
                even[n] = _mm_add_ps(even[n], _mm_mul_ps(_mm_set1_ps(b[n][2]), v[2][half]));
                odd[n] = _mm_add_ps(odd[n], _mm_mul_ps(_mm_set1_ps(b[n][3]), v[3][half]));
            }
            if constexpr (terms == 8) {
                even[n] =
                    _mm_add_ps(even[n], _mm_add_ps(_mm_mul_ps(_mm_set1_ps(b[n][4]), v[4][half]),
                                                   _mm_mul_ps(_mm_set1_ps(b[n][6]), v[6][half])));
                odd[n] =
                    _mm_add_ps(odd[n], _mm_add_ps(_mm_mul_ps(_mm_set1_ps(b[n][5]), v[5][half]),
                                                  _mm_mul_ps(_mm_set1_ps(b[n][7]), v[7][half])));
            }
        }
        for (int n = 0; n < 4; ++n) {
            v[n][half] = _mm_add_ps(even[n], odd[n]);
            v[7 - n][half] = _mm_sub_ps(even[n], odd[n]);
        }
    }
}

inline void transpose(__m128 v[8][2]) {
    // Transpose the four 4x4 quadrants and swap the two off-diagonal ones.
    _MM_TRANSPOSE4_PS(v[0][0], v[1][0], v[2][0], v[3][0]);
    _MM_TRANSPOSE4_PS(v[4][1], v[5][1], v[6][1], v[7][1]);
    _MM_TRANSPOSE4_PS(v[0][1], v[1][1], v[2][1], v[3][1]);
    _MM_TRANSPOSE4_PS(v[4][0], v[5][0], v[6][0], v[7][0]);
    for (int i = 0; i < 4; ++i)
        std::swap(v[i][1], v[4 + i][0]);
}

// floor(x + 0.5) as 32-bit integers.
inline __m128i roundHalfUp(__m128 x) {
    const __m128 y = _mm_add_ps(x, _mm_set1_ps(0.5f));
    const __m128i t = _mm_cvttps_epi32(y);
    const __m128 tf = _mm_cvtepi32_ps(t);
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(tf, y)));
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
    halfPair(dstA, dstB, dstStride, srcA, srcB, stride, fx, fy, rounding);
}

void quarter16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
               int rounding) {
    quarterBlock<16>(dst, dstStride, src, stride, fx, fy, rounding);
}

void quarter8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
              int rounding) {
    quarterBlock<8>(dst, dstStride, src, stride, fx, fy, rounding);
}

void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,
                 const zelInt16* residual, int residualStride, int size) {
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < size; ++r) {
        const zelUInt8* p = prediction + r * predStride;
        const zelInt16* e = residual + r * residualStride;
        zelUInt8* d = dst + r * dstStride;
        for (int i = 0; i < size; i += 8) {
            const __m128i pv =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
            const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
            const __m128i sum = _mm_adds_epi16(pv, ev);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(sum, sum));
        }
    }
}

void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                      const zelUInt8* backward, int predStride, const zelInt16* residual,
                      int residualStride, int size) {
    const __m128i zero = _mm_setzero_si128();
    if (size == 8) {
        // Two rows a step: row r in the low half of each vector, row r + 1 in the high half.
        auto twoRows = [&](const zelUInt8* p) {
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + predStride)));
        };
        for (int r = 0; r < 8; r += 2) {
            __m128i value = _mm_avg_epu8(twoRows(forward + r * predStride),
                                         twoRows(backward + r * predStride));
            if (residual) {
                const zelInt16* e = residual + r * residualStride;
                const __m128i low = _mm_adds_epi16(
                    _mm_unpacklo_epi8(value, zero),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(e)));
                const __m128i high = _mm_adds_epi16(
                    _mm_unpackhi_epi8(value, zero),
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + residualStride)));
                value = _mm_packus_epi16(low, high);
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dstStride), value);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (r + 1) * dstStride),
                             _mm_srli_si128(value, 8));
        }
        return;
    }
    for (int r = 0; r < size; ++r) {
        const zelUInt8* f = forward + r * predStride;
        const zelUInt8* b = backward + r * predStride;
        zelUInt8* d = dst + r * dstStride;
        for (int i = 0; i < size; i += 8) {
            // pavgb is (f + b + 1) >> 1 exactly; the residual is added with saturation.
            __m128i value = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + i)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
            if (residual) {
                const __m128i e = _mm_loadu_si128(
                    reinterpret_cast<const __m128i*>(residual + r * residualStride + i));
                const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(value, zero), e);
                value = _mm_packus_epi16(sum, sum);
            }
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), value);
        }
    }
}

void overlap(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
             const zelUInt8* below, const zelUInt8* left, const zelUInt8* right) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i four = _mm_set1_epi16(4);
    auto widen = [&](const zelUInt8* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    // The left four lanes take the left neighbour, the right four the right one.
    const __m128i leftHalf = _mm_set_epi16(0, 0, 0, 0, -1, -1, -1, -1);
    for (int r = 0; r < 8; ++r) {
        const int i = r * 8;
        const __m128i vertical = widen((r < 4 ? above : below) + i);
        const __m128i horizontal = _mm_or_si128(_mm_and_si128(leftHalf, widen(left + i)),
                                                _mm_andnot_si128(leftHalf, widen(right + i)));
        __m128i sum = _mm_mullo_epi16(widen(own + i), widen(overlapOwnWeights + i));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(vertical, widen(overlapVerticalWeights + i)));
        sum = _mm_add_epi16(sum, _mm_mullo_epi16(horizontal, widen(overlapHorizontalWeights + i)));
        sum = _mm_srli_epi16(_mm_add_epi16(sum, four), 3);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dstStride),
                         _mm_packus_epi16(sum, sum));
    }
}

void idct(const zelInt16* in, zelInt16* out) {
    __m128 v[8][2];
    int rows = 0; // rows from this one on are zero
    __m128i columns = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * 8));
        const __m128i sign = _mm_srai_epi16(row, 15);
        v[r][0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(row, sign));
        v[r][1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(row, sign));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, zero)) != 0xFFFF)
            rows = r + 1;
        columns = _mm_or_si128(columns, row);
    }
    const int zeroColumns = _mm_movemask_epi8(_mm_cmpeq_epi16(columns, zero));
    // Coded blocks mostly hold low frequencies only: the passes skip the zero rows (of the
    // input, then of its transposition).
    if (rows <= 2)
        columnPass<2>(v);
    else if (rows <= 4)
        columnPass<4>(v);
    else
        columnPass<8>(v);
    transpose(v);
    if ((zeroColumns & 0xFFF0) == 0xFFF0)
        columnPass<2>(v);
    else if ((zeroColumns & 0xFF00) == 0xFF00)
        columnPass<4>(v);
    else
        columnPass<8>(v);
    transpose(v);
    for (int r = 0; r < 8; ++r) {
        const __m128i packed = _mm_packs_epi32(roundHalfUp(v[r][0]), roundHalfUp(v[r][1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), packed);
    }
}

// The transform's rows go to the picture from registers rather than through a residual block.
void idctPut(const zelInt16* in, zelUInt8* dst, int stride) {
    alignas(16) zelInt16 samples[64];
    idct(in, samples);
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(samples + r * 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * stride), _mm_packus_epi16(row, row));
    }
}

void idctAdd(const zelInt16* in, zelUInt8* dst, int stride) {
    alignas(16) zelInt16 samples[64];
    idct(in, samples);
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        zelUInt8* d = dst + r * stride;
        const __m128i p = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d)), zero);
        const __m128i sum =
            _mm_adds_epi16(p, _mm_load_si128(reinterpret_cast<const __m128i*>(samples + r * 8)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(sum, sum));
    }
}

} // namespace zel::vdec::sse2

#endif
