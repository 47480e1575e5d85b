#include "client2/gre/zelYuvConvert.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Fixed-point weights scaled by 2^16.
constexpr zelInt32 weightRV = 74711;  // 1.140
constexpr zelInt32 weightGU = 25821;  // 0.394
constexpr zelInt32 weightGV = 38076;  // 0.581
constexpr zelInt32 weightBU = 133169; // 2.032

inline zelUInt8 clamp(zelInt32 value) {
    return static_cast<zelUInt8>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

struct Chroma {
    zelInt32 r, g, b;
};

inline Chroma chroma(zelUInt8 u, zelUInt8 v) {
    const zelInt32 cu = u - 128;
    const zelInt32 cv = v - 128;
    return {(weightRV * cv + 32768) >> 16, (-weightGU * cu - weightGV * cv + 32768) >> 16,
            (weightBU * cu + 32768) >> 16};
}

struct WriteBgra {
    static constexpr int bytes = 4;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        d[0] = clamp(y + c.b);
        d[1] = clamp(y + c.g);
        d[2] = clamp(y + c.r);
        d[3] = 255;
    }
};
struct WriteBgr {
    static constexpr int bytes = 3;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        d[0] = clamp(y + c.b);
        d[1] = clamp(y + c.g);
        d[2] = clamp(y + c.r);
    }
};
struct Write565 {
    static constexpr int bytes = 2;
    static void put(zelUInt8* d, zelInt32 y, const Chroma& c) {
        const zelUInt32 word = static_cast<zelUInt32>(clamp(y + c.r) >> 3) << 11 |
                               static_cast<zelUInt32>(clamp(y + c.g) >> 2) << 5 |
                               static_cast<zelUInt32>(clamp(y + c.b) >> 3);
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
        Writer::put(d0 + x * Writer::bytes, y0[x], c);
        Writer::put(d0 + (x + 1) * Writer::bytes, y0[x + 1], c);
        if (second) {
            Writer::put(d1 + x * Writer::bytes, y1[x], c);
            Writer::put(d1 + (x + 1) * Writer::bytes, y1[x + 1], c);
        }
    }
}

#if defined(__SSE2__)

// The chroma terms of eight chroma samples as words, exactly as chroma() computes them: the
// weights above 2^15 split into a shift and a remainder that pmaddwd takes.
struct ChromaTerms {
    __m128i r, g, b;
};

inline ChromaTerms chromaTerms(const zelUInt8* u, const zelUInt8* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i centre = _mm_set1_epi16(128);
    const __m128i cu =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero),
                      centre);
    const __m128i cv =
        _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero),
                      centre);
    const __m128i half = _mm_set1_epi32(32768);
    // (cu, cv) pairs of the low and the high four samples, and each alone widened to 32 bits.
    const __m128i pairs[2] = {_mm_unpacklo_epi16(cu, cv), _mm_unpackhi_epi16(cu, cv)};
    const __m128i uSign = _mm_srai_epi16(cu, 15);
    const __m128i vSign = _mm_srai_epi16(cv, 15);
    const __m128i u32[2] = {_mm_unpacklo_epi16(cu, uSign), _mm_unpackhi_epi16(cu, uSign)};
    const __m128i v32[2] = {_mm_unpacklo_epi16(cv, vSign), _mm_unpackhi_epi16(cv, vSign)};
    // 74711 = 2^16 + 9175; -38076 = -2^15 - 5308; 133169 = 2^17 + 2097.
    const __m128i kR = _mm_set1_epi32(static_cast<int>(9175u << 16));
    const __m128i kG = _mm_set1_epi32(static_cast<int>((static_cast<zelUInt32>(-5308) << 16) |
                                                       (static_cast<zelUInt32>(-25821) & 0xFFFF)));
    const __m128i kB = _mm_set1_epi32(2097);
    __m128i r[2];
    __m128i g[2];
    __m128i b[2];
    for (int h = 0; h < 2; ++h) {
        r[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs[h], kR), _mm_slli_epi32(v32[h], 16)),
                          half),
            16);
        g[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_sub_epi32(_mm_madd_epi16(pairs[h], kG), _mm_slli_epi32(v32[h], 15)),
                          half),
            16);
        b[h] = _mm_srai_epi32(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs[h], kB), _mm_slli_epi32(u32[h], 17)),
                          half),
            16);
    }
    return {_mm_packs_epi32(r[0], r[1]), _mm_packs_epi32(g[0], g[1]), _mm_packs_epi32(b[0], b[1])};
}

// Sixteen pixels of one row: each component clamped to bytes, in pixel order.
struct Components {
    __m128i r, g, b;
};

inline Components components(const zelUInt8* y, const ChromaTerms& c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i low = _mm_unpacklo_epi8(luma, zero);
    const __m128i high = _mm_unpackhi_epi8(luma, zero);
    auto component = [&](__m128i term) {
        // Each chroma term serves two neighbouring pixels; packus clamps to 0 .. 255.
        return _mm_packus_epi16(_mm_add_epi16(low, _mm_unpacklo_epi16(term, term)),
                                _mm_add_epi16(high, _mm_unpackhi_epi16(term, term)));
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
        _mm_storeu_si128(out + 1, words(_mm_unpackhi_epi8(p.r, zero),
                                        _mm_unpackhi_epi8(p.g, zero), _mm_unpackhi_epi8(p.b, zero)));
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
template <> struct VectorOf<WriteBgra> {
    using type = VectorBgra;
};
template <> struct VectorOf<WriteBgr> {
    using type = VectorBgr;
};
template <> struct VectorOf<Write565> {
    using type = Vector565;
};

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
