#include "media/video/floatingPoint/decoders/common/zelMotionComp.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel::vdec {

namespace {

// Rounding of a chrominance vector derived from the sum of 1 to 4 luminance vectors, indexed by
// the remainder of the sum's magnitude modulo 4 x count.
const zelUInt8 chromaRounding1[4] = {0, 1, 1, 1};
const zelUInt8 chromaRounding2[8] = {0, 0, 1, 1, 1, 1, 1, 2};
const zelUInt8 chromaRounding3[12] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2};
const zelUInt8 chromaRounding4[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};

template <int size>
void interpolate(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
                 int rounding) {
    if (!fx && !fy) {
        for (int r = 0; r < size; ++r)
            std::memcpy(dst + r * dstStride, src + r * stride, size);
        return;
    }
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto load = [](const zelUInt8* p) {
        if constexpr (size == 16)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        else
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    auto store = [](zelUInt8* p, __m128i v) {
        if constexpr (size == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    };
    if (!(fx && fy)) {
        // (a + b + 1 - rounding) >> 1: pavgb gives the +1 form; rounding 1 takes the odd
        // sums' extra one back.
        const int step = fx ? 1 : stride;
        const __m128i one = _mm_set1_epi8(1);
        for (int r = 0; r < size; ++r) {
            const __m128i a = load(src + r * stride);
            const __m128i b = load(src + r * stride + step);
            __m128i avg = _mm_avg_epu8(a, b);
            if (rounding)
                avg = _mm_sub_epi8(avg, _mm_and_si128(_mm_xor_si128(a, b), one));
            store(dst + r * dstStride, avg);
        }
        return;
    }
    const __m128i bias = _mm_set1_epi16(static_cast<short>(2 - rounding));
    auto sumPair = [&](const zelUInt8* p, __m128i& lo, __m128i& hi) {
        const __m128i a = load(p);
        const __m128i b = load(p + 1);
        lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    };
    __m128i topLo;
    __m128i topHi;
    sumPair(src, topLo, topHi);
    for (int r = 0; r < size; ++r) {
        __m128i botLo;
        __m128i botHi;
        sumPair(src + (r + 1) * stride, botLo, botHi);
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topLo, botLo), bias), 2);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(topHi, botHi), bias), 2);
        store(dst + r * dstStride, _mm_packus_epi16(lo, hi));
        topLo = botLo;
        topHi = botHi;
    }
#else
    for (int r = 0; r < size; ++r) {
        const zelUInt8* a = src + r * stride;
        const zelUInt8* c = a + stride;
        zelUInt8* d = dst + r * dstStride;
        for (int i = 0; i < size; ++i) {
            if (fx && fy)
                d[i] =
                    static_cast<zelUInt8>((a[i] + a[i + 1] + c[i] + c[i + 1] + 2 - rounding) >> 2);
            else if (fx)
                d[i] = static_cast<zelUInt8>((a[i] + a[i + 1] + 1 - rounding) >> 1);
            else
                d[i] = static_cast<zelUInt8>((a[i] + c[i] + 1 - rounding) >> 1);
        }
    }
#endif
}

#if !defined(__SSE2__)
inline zelUInt8 clip255(int v) {
    return static_cast<zelUInt8>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// One line of the quarter-sample interpolation: n outputs from n + 1 samples e[0..n] (spaced
// step apart), which the 8-tap filter sees mirrored at both ends; frac 0 to 3 picks the sample,
// the quarter between it and the half-sample value, the half-sample value, or the quarter after.
template <int n>
inline void quarterLine(const zelUInt8* p, int step, int frac, int rounding, zelUInt8* out,
                        int outStep) {
    int e[n + 7];
    for (int k = 0; k <= n; ++k)
        e[k + 3] = p[k * step];
    e[2] = e[3];
    e[1] = e[4];
    e[0] = e[5];
    e[n + 4] = e[n + 3];
    e[n + 5] = e[n + 2];
    e[n + 6] = e[n + 1];
    const int bias = 16 - rounding;
    for (int c = 0; c < n; ++c) {
        const int* q = e + c + 3;
        const int half = clip255((20 * (q[0] + q[1]) - 6 * (q[-1] + q[2]) + 3 * (q[-2] + q[3]) -
                                  (q[-3] + q[4]) + bias) >>
                                 5);
        int value;
        switch (frac) {
        case 1:
            value = (half + q[0] + 1 - rounding) >> 1;
            break;
        case 2:
            value = half;
            break;
        default:
            value = (half + q[1] + 1 - rounding) >> 1;
            break;
        }
        out[c * outStep] = static_cast<zelUInt8>(value);
    }
}
#endif

#if defined(__SSE2__)

// The 8-tap filter on eight lanes: taps[k] holds the sample k - 3 positions from the output's
// own sample; the result clipped to 0 .. 255.
inline __m128i quarterTaps(const __m128i taps[8], __m128i bias) {
    const __m128i sum = _mm_sub_epi16(
        _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(taps[3], taps[4]), _mm_set1_epi16(20)),
                      _mm_mullo_epi16(_mm_add_epi16(taps[1], taps[6]), _mm_set1_epi16(3))),
        _mm_add_epi16(_mm_mullo_epi16(_mm_add_epi16(taps[2], taps[5]), _mm_set1_epi16(6)),
                      _mm_add_epi16(taps[0], taps[7])));
    return _mm_srai_epi16(_mm_add_epi16(sum, bias), 5);
}

// (a + b + 1 - rounding) >> 1 on bytes.
inline __m128i averageBytes(__m128i a, __m128i b, int rounding) {
    const __m128i average = _mm_avg_epu8(a, b);
    if (!rounding)
        return average;
    return _mm_sub_epi8(average, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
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

#else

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
    for (int c = 0; c < n; ++c)
        quarterLine<n>(rows + c, n, fy, rounding, dst + c, dstStride);
}

#endif

// Weights of the overlapped block compensation: the block's own prediction, and the above (rows
// 0-3) or below (rows 4-7) and left (columns 0-3) or right (columns 4-7) neighbours' ones.
const zelUInt8 overlapOwn[64] = {4, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6,
                                 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6, 6, 6, 5, 5, 5, 5, 6, 6,
                                 6, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 4};
const zelUInt8 overlapVertical[64] = {
    2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2};
const zelUInt8 overlapHorizontal[64] = {
    2, 1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2,
    2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1, 2};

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
    if (size == 16)
        interpolate<16>(dst, dstStride, src, stride, hx & 1, hy & 1, rounding);
    else
        interpolate<8>(dst, dstStride, src, stride, hx & 1, hy & 1, rounding);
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
    if (size == 16)
        quarterBlock<16>(dst, dstStride, src, stride, fx, fy, rounding);
    else
        quarterBlock<8>(dst, dstStride, src, stride, fx, fy, rounding);
}

void overlapBlock(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
                  const zelUInt8* below, const zelUInt8* left, const zelUInt8* right) {
    for (int r = 0; r < 8; ++r) {
        const zelUInt8* vertical = r < 4 ? above : below;
        for (int c = 0; c < 8; ++c) {
            const int i = r * 8 + c;
            const zelUInt8* horizontal = c < 4 ? left : right;
            const int sum = overlapOwn[i] * own[i] + overlapVertical[i] * vertical[i] +
                            overlapHorizontal[i] * horizontal[i];
            dst[r * dstStride + c] = static_cast<zelUInt8>((sum + 4) >> 3);
        }
    }
}

void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,
                 const zelInt16* residual, int residualStride, int size) {
    for (int r = 0; r < size; ++r) {
        const zelUInt8* p = prediction + r * predStride;
        const zelInt16* e = residual + r * residualStride;
        zelUInt8* d = dst + r * dstStride;
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        for (int i = 0; i < size; i += 8) {
            const __m128i pv =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
            const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
            const __m128i sum = _mm_adds_epi16(pv, ev);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(sum, sum));
        }
#else
        for (int i = 0; i < size; ++i)
            d[i] = static_cast<zelUInt8>(clip3(p[i] + e[i], 0, 255));
#endif
    }
}

void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                      const zelUInt8* backward, int predStride, const zelInt16* residual,
                      int residualStride, int size) {
    for (int r = 0; r < size; ++r) {
        const zelUInt8* f = forward + r * predStride;
        const zelUInt8* b = backward + r * predStride;
        zelUInt8* d = dst + r * dstStride;
#if defined(__SSE2__)
        if (size % 8 == 0) {
            const __m128i zero = _mm_setzero_si128();
            for (int i = 0; i < size; i += 8) {
                // pavgb is (f + b + 1) >> 1 exactly; the residual is added with saturation.
                __m128i value =
                    _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f + i)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
                if (residual) {
                    const __m128i e = _mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(residual + r * residualStride + i));
                    const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(value, zero), e);
                    value = _mm_packus_epi16(sum, sum);
                }
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), value);
            }
            continue;
        }
#endif
        for (int i = 0; i < size; ++i) {
            const int average = (f[i] + b[i] + 1) >> 1;
            const int value = residual ? average + residual[r * residualStride + i] : average;
            d[i] = static_cast<zelUInt8>(clip3(value, 0, 255));
        }
    }
}

} // namespace zel::vdec
