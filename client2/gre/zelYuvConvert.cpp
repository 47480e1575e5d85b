#include "client2/gre/zelYuvConvert.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Video from MPEG-4 visual encoders carries BT.601 YCbCr in the studio range: luma 16 .. 235 and
// chroma 16 .. 240 about 128. Each component is
//   R = 1.1644 (Y - 16) + 1.5960 (Cr - 128)
//   G = 1.1644 (Y - 16) - 0.3918 (Cb - 128) - 0.8130 (Cr - 128)
//   B = 1.1644 (Y - 16) + 2.0172 (Cb - 128)
// (255/219 for luma, the chroma weights of Kr = 0.299, Kb = 0.114 times 255/224), clamped to
// 0 .. 255. The sums are kept in 1/64 units, a precision the vector path holds in 16-bit words:
// the luma term of each pixel and the chroma terms of each chroma sample are rounded to 1/64,
// their sum to the nearest whole.

// Chroma weights scaled by 2^16; the chroma terms are rounded from 2^16 to 2^6 units.
constexpr zelInt32 weightRV = 104597; // 1.5960
constexpr zelInt32 weightGU = 25675;  // 0.3918
constexpr zelInt32 weightGV = 53279;  // 0.8130
constexpr zelInt32 weightBU = 132201; // 2.0172
constexpr zelInt32 chromaShift = 10;
constexpr zelInt32 chromaHalf = 1 << (chromaShift - 1);
// Y * 255/219 in 1/64 units is (Y * 19077) >> 8, which the vector path takes as the high word of
// (Y << 8) * 19077. The offset takes off 16 * 255/219 (1192 in 1/64 units) and adds the half
// that rounds the final shift; it rides on the chroma terms, which are computed once for four
// pixels, folded into their rounding constant.
constexpr zelInt32 weightY = 19077;
constexpr zelInt32 lumaOffset = 32 - 1192;
constexpr int fractionBits = 6;
constexpr zelInt32 chromaRounding = chromaHalf + lumaOffset * (1 << chromaShift);

inline zelUInt8 clamp(zelInt32 value) {
    return static_cast<zelUInt8>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

struct Chroma {
    zelInt32 r, g, b;
};

inline Chroma chroma(zelUInt8 u, zelUInt8 v) {
    const zelInt32 cu = u - 128;
    const zelInt32 cv = v - 128;
    return {(weightRV * cv + chromaRounding) >> chromaShift,
            (-weightGU * cu - weightGV * cv + chromaRounding) >> chromaShift,
            (weightBU * cu + chromaRounding) >> chromaShift};
}

inline zelInt32 luma(zelUInt8 y) {
    return (y * weightY) >> 8;
}

inline zelUInt8 component(zelInt32 lumaTerm, zelInt32 chromaTerm) {
    return clamp((lumaTerm + chromaTerm) >> fractionBits);
}

struct WriteBgra {
    static constexpr int bytes = 4;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        d[0] = component(y, c.b);
        d[1] = component(y, c.g);
        d[2] = component(y, c.r);
        d[3] = 255;
    }
};
struct WriteBgr {
    static constexpr int bytes = 3;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        d[0] = component(y, c.b);
        d[1] = component(y, c.g);
        d[2] = component(y, c.r);
    }
};
struct Write565 {
    static constexpr int bytes = 2;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        const zelUInt32 word = static_cast<zelUInt32>(component(y, c.r) >> 3) << 11 |
                               static_cast<zelUInt32>(component(y, c.g) >> 2) << 5 |
                               static_cast<zelUInt32>(component(y, c.b) >> 3);
        d[0] = static_cast<zelUInt8>(word);
        d[1] = static_cast<zelUInt8>(word >> 8);
    }
};

// Pixels [from, width) of a pair of rows (the second only when `second`).
template <typename Writer>
void convertPixels(const zelUInt8* y0, const zelUInt8* y1, const zelUInt8* u, const zelUInt8* v,
                   zelUInt8* d0, zelUInt8* d1, zelInt32 from, zelInt32 width, bool second) {
    for (zelInt32 x = from; x < width; x += 2) {
        const Chroma c = chroma(u[x / 2], v[x / 2]);
        Writer::put(d0 + x * Writer::bytes, luma(y0[x]), c);
        Writer::put(d0 + (x + 1) * Writer::bytes, luma(y0[x + 1]), c);
        if (second) {
            Writer::put(d1 + x * Writer::bytes, luma(y1[x]), c);
            Writer::put(d1 + (x + 1) * Writer::bytes, luma(y1[x + 1]), c);
        }
    }
}

#if defined(__SSE2__)

// The chroma terms of eight chroma samples as words, exactly as chroma() computes them: the
// weights beyond 16 bits split into a shift and a remainder that pmaddwd takes.
// Each term is given twice in a row, once for each of the two pixels it serves, the first
// eight pixels' terms in `low`, the last eight's in `high`; both rows of a pair share them.
struct ChromaTerms {
    struct Halves {
        __m128i low, high;
    };
    Halves r, g, b;
};

inline ChromaTerms chromaTerms(const zelUInt8* u, const zelUInt8* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i cu = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), centre);
    const __m128i cv = _mm_sub_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), centre);
    const __m128i half = _mm_set1_epi32(chromaRounding);
    // (cu, cv) pairs of the low and the high four samples, and each alone widened to 32 bits.
    const __m128i pairs[2] = {_mm_unpacklo_epi16(cu, cv), _mm_unpackhi_epi16(cu, cv)};
    const __m128i uSign = _mm_srai_epi16(cu, 15);
    const __m128i vSign = _mm_srai_epi16(cv, 15);
    const __m128i u32[2] = {_mm_unpacklo_epi16(cu, uSign), _mm_unpackhi_epi16(cu, uSign)};
    const __m128i v32[2] = {_mm_unpacklo_epi16(cv, vSign), _mm_unpackhi_epi16(cv, vSign)};
    // 104597 = 2^17 - 26475; -53279 = -2^15 - 20511; 132201 = 2^17 + 1129.
    static_assert(weightRV == (1 << 17) - 26475 && weightGV == (1 << 15) + 20511 &&
                      weightBU == (1 << 17) + 1129,
                  "the vector weights follow the scalar ones");
    const __m128i kR = _mm_set1_epi32(static_cast<int>(static_cast<zelUInt32>(-26475) << 16));
    const __m128i kG = _mm_set1_epi32(static_cast<int>(
        (static_cast<zelUInt32>(-20511) << 16) | (static_cast<zelUInt32>(-weightGU) & 0xFFFF)));
    const __m128i kB = _mm_set1_epi32(1129);
    __m128i r[2];
    __m128i g[2];
    __m128i b[2];
    for (int h = 0; h < 2; ++h) {
        r[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs[h], kR), _mm_slli_epi32(v32[h], 17)),
                          half),
            chromaShift);
        g[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_sub_epi32(_mm_madd_epi16(pairs[h], kG), _mm_slli_epi32(v32[h], 15)),
                          half),
            chromaShift);
        b[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs[h], kB), _mm_slli_epi32(u32[h], 17)),
                          half),
            chromaShift);
    }
    auto halves = [](__m128i first, __m128i second) {
        const __m128i terms = _mm_packs_epi32(first, second);
        return ChromaTerms::Halves{_mm_unpacklo_epi16(terms, terms),
                                   _mm_unpackhi_epi16(terms, terms)};
    };
    return {halves(r[0], r[1]), halves(g[0], g[1]), halves(b[0], b[1])};
}

// Sixteen pixels of one row: each component clamped to bytes, in pixel order.
struct Components {
    __m128i r, g, b;
};

inline Components components(const zelUInt8* y, const ChromaTerms& c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    // Y << 8 in each word, so that the high word of its product with weightY is luma().
    const __m128i weight = _mm_set1_epi16(static_cast<short>(weightY));
    const __m128i low = _mm_mulhi_epu16(_mm_unpacklo_epi8(zero, samples), weight);
    const __m128i high = _mm_mulhi_epu16(_mm_unpackhi_epi8(zero, samples), weight);
    auto component = [&](const ChromaTerms::Halves& term) {
        // A sum saturates only above 32767, which is far above 255 << 6 and clamps to 255 as
        // the exact sum would; the luma term (0 .. 19002) and the chroma terms with the offset
        // (-17685 .. 15234) never reach -32768. packus clamps to 0 .. 255.
        return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(low, term.low), fractionBits),
                                _mm_srai_epi16(_mm_adds_epi16(high, term.high), fractionBits));
    };
    return {component(c.r), component(c.g), component(c.b)};
}

struct VectorBgra {
    static void put(zelUInt8* d, const Components& p) {
        const __m128i alpha = _mm_set1_epi8(-1);
        const __m128i bgLow = _mm_unpacklo_epi8(p.b, p.g);
        const __m128i bgHigh = _mm_unpackhi_epi8(p.b, p.g);
        const __m128i raLow = _mm_unpacklo_epi8(p.r, alpha);
        const __m128i raHigh = _mm_unpackhi_epi8(p.r, alpha);
        __m128i* out = reinterpret_cast<__m128i*>(d);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(bgLow, raLow));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(bgLow, raLow));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(bgHigh, raHigh));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(bgHigh, raHigh));
    }
};

struct Vector565 {
    static void put(zelUInt8* d, const Components& p) {
        const __m128i zero = _mm_setzero_si128();
        auto words = [](__m128i r, __m128i g, __m128i b) {
            return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r, 3), 11),
                                             _mm_slli_epi16(_mm_srli_epi16(g, 2), 5)),
                                _mm_srli_epi16(b, 3));
        };
        __m128i* out = reinterpret_cast<__m128i*>(d);
        _mm_storeu_si128(out, words(_mm_unpacklo_epi8(p.r, zero), _mm_unpacklo_epi8(p.g, zero),
                                    _mm_unpacklo_epi8(p.b, zero)));
        _mm_storeu_si128(out + 1, words(_mm_unpackhi_epi8(p.r, zero), _mm_unpackhi_epi8(p.g, zero),
                                        _mm_unpackhi_epi8(p.b, zero)));
    }
};

// Three-byte pixels have no cheap vector interleave in SSE2: the components are computed as
// vectors and stored byte by byte.
struct VectorBgr {
    static void put(zelUInt8* d, const Components& p) {
        alignas(16) zelUInt8 r[16];
        alignas(16) zelUInt8 g[16];
        alignas(16) zelUInt8 b[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(r), p.r);
        _mm_store_si128(reinterpret_cast<__m128i*>(g), p.g);
        _mm_store_si128(reinterpret_cast<__m128i*>(b), p.b);
        for (int i = 0; i < 16; ++i) {
            d[3 * i] = b[i];
            d[3 * i + 1] = g[i];
            d[3 * i + 2] = r[i];
        }
    }
};

template <typename Writer> struct VectorOf;
template <> struct VectorOf<WriteBgra> { using type = VectorBgra; };
template <> struct VectorOf<WriteBgr> { using type = VectorBgr; };
template <> struct VectorOf<Write565> { using type = Vector565; };

#endif

template <typename Writer, bool vector>
void convert(const zelYuvPlanes& p, zelInt32 width, zelInt32 height, zelUInt8* dest,
             zelInt32 destPitch) {
    for (zelInt32 row = 0; row < height; row += 2) {
        const zelUInt8* y0 = p.y + static_cast<std::ptrdiff_t>(row) * p.yPitch;
        const zelUInt8* y1 = y0 + p.yPitch;
        const zelUInt8* u = p.u + static_cast<std::ptrdiff_t>(row / 2) * p.uPitch;
        const zelUInt8* v = p.v + static_cast<std::ptrdiff_t>(row / 2) * p.vPitch;
        zelUInt8* d0 = dest + static_cast<std::ptrdiff_t>(row) * destPitch;
        zelUInt8* d1 = d0 + destPitch;
        const bool second = row + 1 < height;
        zelInt32 x = 0;
#if defined(__SSE2__)
        if constexpr (vector) {
            using Vector = typename VectorOf<Writer>::type;
            for (; x + 16 <= width; x += 16) {
                const ChromaTerms c = chromaTerms(u + x / 2, v + x / 2);
                Vector::put(d0 + x * Writer::bytes, components(y0 + x, c));
                if (second)
                    Vector::put(d1 + x * Writer::bytes, components(y1 + x, c));
            }
        }
#endif
        convertPixels<Writer>(y0, y1, u, v, d0, d1, x, width, second);
    }
}

} // namespace

void zelYuv420ToBgra(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                     zelInt32 destPitch) {
    convert<WriteBgra, true>(planes, width & ~1, height & ~1, dest, destPitch);
}

void zelYuv420ToBgr(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                    zelInt32 destPitch) {
    convert<WriteBgr, true>(planes, width & ~1, height & ~1, dest, destPitch);
}

void zelYuv420To565(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                    zelInt32 destPitch) {
    convert<Write565, true>(planes, width & ~1, height & ~1, dest, destPitch);
}

namespace zel::gre::yuv {

void toBgraScalar(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                  zelInt32 destPitch) {
    convert<WriteBgra, false>(planes, width & ~1, height & ~1, dest, destPitch);
}

void toBgrScalar(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                 zelInt32 destPitch) {
    convert<WriteBgr, false>(planes, width & ~1, height & ~1, dest, destPitch);
}

void to565Scalar(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height, zelUInt8* dest,
                 zelInt32 destPitch) {
    convert<Write565, false>(planes, width & ~1, height & ~1, dest, destPitch);
}

} // namespace zel::gre::yuv
