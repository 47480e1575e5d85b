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
const zelUInt8* const chromaRounding[4] = {chromaRounding1, chromaRounding2, chromaRounding3,
                                           chromaRounding4};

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

} // namespace

int chromaFromLuma(int v) {
    return chromaFromSum(v, 1);
}

int chromaFromSum(int sum, int count) {
    count = clip3(count, 1, 4);
    const int magnitude = std::abs(sum);
    const int period = 4 * count;
    const int value = (magnitude / period) * 2 + chromaRounding[count - 1][magnitude % period];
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
        for (int i = 0; i < size; ++i) {
            const int average = (f[i] + b[i] + 1) >> 1;
            const int value = residual ? average + residual[r * residualStride + i] : average;
            d[i] = static_cast<zelUInt8>(clip3(value, 0, 255));
        }
    }
}

void copyBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int srcStride, int size) {
    for (int r = 0; r < size; ++r)
        std::memcpy(dst + r * dstStride, src + r * srcStride, size);
}

} // namespace zel::vdec
