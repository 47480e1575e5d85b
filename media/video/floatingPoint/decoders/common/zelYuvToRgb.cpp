/*
 * Converts planar 4:2:0 pictures to packed RGB in five layouts using fixed-point arithmetic. The
 * public converter checks the picture, rounds its size down to even and walks the rows, pairing
 * each chroma row with two luma rows. With SSE2 a row is handled in runs of 16 pixels and the
 * remainder goes to the scalar row converter; without it the scalar path does everything. Both
 * paths use the same constants and rounding and must be changed together, or a visible seam could
 * appear where a row switches from one to the other.
 */
#include "media/video/floatingPoint/decoders/common/zelYuvToRgb.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Coefficients x 4 x 512 of R = 1.164 (Y - 16) + 1.596 (Cr - 128),
// G = 1.164 (Y - 16) - 0.392 (Cb - 128) - 0.813 (Cr - 128), B = 1.164 (Y - 16) + 2.017 (Cb - 128),
// applied to inputs shifted left by 7 and taking the high 16 bits of the product: results carry
// two fraction bits.
constexpr int kY = 2384;
// Each constant is its coefficient times 2048, rounded: 1.596 x 2048 = 3268.6 gives 3269. They
// must stay below 32768 to fit the signed 16-bit lanes of convert16.
constexpr int kRv = 3269;
constexpr int kGu = 803;
constexpr int kGv = 1665;
constexpr int kBu = 4131;

// The arithmetic shift rounds down for negative products as well, exactly as _mm_mulhi_epi16 does.
// For v = 0, -16384 x 3269 / 65536 = -817.25 becomes -818.
inline int mulHigh(int a, int k) {
    return (a * k) >> 16;
}

struct rgbSample {
    int r;
    int g;
    int b;
};

// Adding 2 before the shift by 2 rounds away the two fraction bits. Example: y = 235 with u = v =
// 128 gives yc = 28032 x 2384 >> 16 = 1019, and (1019 + 2) >> 2 = 255 in each channel; y = 16
// gives 0.
inline rgbSample convertSample(int y, int u, int v) {
    const int yc = mulHigh((y - 16) * 128, kY);
    const int d = (u - 128) * 128;
    const int e = (v - 128) * 128;
    rgbSample s;
    s.r = std::clamp((yc + mulHigh(e, kRv) + 2) >> 2, 0, 255);
    // The clamp is needed because many YUV triples lie outside the RGB cube, and storePixel
    // narrows to bytes without checking.
    s.g = std::clamp((yc - mulHigh(d, kGu) - mulHigh(e, kGv) + 2) >> 2, 0, 255);
    s.b = std::clamp((yc + mulHigh(d, kBu) + 2) >> 2, 0, 255);
    return s;
}

// alpha reaches memory in the two 32-bit layouts only; the others have no room for it.
inline void storePixel(zelUInt8* p, zelRgbLayout layout, const rgbSample& s, zelUInt8 alpha) {
    switch (layout) {
    case zelRgbLayout::bgra32:
        p[0] = static_cast<zelUInt8>(s.b);
        p[1] = static_cast<zelUInt8>(s.g);
        p[2] = static_cast<zelUInt8>(s.r);
        p[3] = alpha;
        break;
    case zelRgbLayout::rgba32:
        p[0] = static_cast<zelUInt8>(s.r);
        p[1] = static_cast<zelUInt8>(s.g);
        p[2] = static_cast<zelUInt8>(s.b);
        p[3] = alpha;
        break;
    case zelRgbLayout::bgr24:
        p[0] = static_cast<zelUInt8>(s.b);
        p[1] = static_cast<zelUInt8>(s.g);
        p[2] = static_cast<zelUInt8>(s.r);
        break;
    case zelRgbLayout::rgb24:
        p[0] = static_cast<zelUInt8>(s.r);
        p[1] = static_cast<zelUInt8>(s.g);
        p[2] = static_cast<zelUInt8>(s.b);
        break;
    case zelRgbLayout::rgb565: {
        // Keeps the top 5, 6 and 5 bits. For r = 255, g = 128, b = 0 the word is 0xF800 | 0x0400 =
        // 0xFC00, stored low byte first whatever the host's byte order.
        const auto word =
            static_cast<zelUInt16>(((s.r >> 3) << 11) | ((s.g >> 2) << 5) | (s.b >> 3));
        p[0] = static_cast<zelUInt8>(word & 0xFF);
        p[1] = static_cast<zelUInt8>(word >> 8);
        break;
    }
    }
}

// Converts pixels from up to but not including to. The positions count from the start of the row
// for source and destination alike, so a caller resuming mid-row passes unshifted pointers.
void convertRowScalar(const zelUInt8* y, const zelUInt8* u, const zelUInt8* v, int from, int to,
                      zelRgbLayout layout, zelUInt8* dst, zelUInt8 alpha) {
    const int bytes = rgbLayoutBytes(layout);
    for (int x = from; x < to; ++x)
        storePixel(dst + x * bytes, layout, convertSample(y[x], u[x >> 1], v[x >> 1]), alpha);
}

#if defined(__SSE2__)

// Converts 16 pixels of one row; returns them as 16-bit R, G, B lanes (low and high halves).
struct rgbLanes {
    __m128i r[2];
    __m128i g[2];
    __m128i b[2];
};

// Reads 16 luma bytes and 8 bytes from each chroma row, so the caller must have a full run of 16
// pixels left.
inline rgbLanes convert16(const zelUInt8* y, const zelUInt8* u, const zelUInt8* v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    __m128i uv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u));
    __m128i vv = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v));
    uv = _mm_unpacklo_epi8(uv, uv); // each chroma sample covers two pixels
    vv = _mm_unpacklo_epi8(vv, vv);
    const __m128i y16 = _mm_set1_epi16(16);
    const __m128i c128 = _mm_set1_epi16(128);
    const __m128i two = _mm_set1_epi16(2);
    rgbLanes out;
    // Half 0 holds pixels 0 to 7 and half 1 pixels 8 to 15, widened to 16 bits.
    for (int h = 0; h < 2; ++h) {
        const __m128i yw = h ? _mm_unpackhi_epi8(yv, zero) : _mm_unpacklo_epi8(yv, zero);
        const __m128i uw = h ? _mm_unpackhi_epi8(uv, zero) : _mm_unpacklo_epi8(uv, zero);
        const __m128i vw = h ? _mm_unpackhi_epi8(vv, zero) : _mm_unpacklo_epi8(vv, zero);
        // The shift by 7 stays within signed 16 bits: luma spans -2048 to 30592 and chroma -16384
        // to 16256. A larger shift would overflow the lanes.
        const __m128i yc =
            _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(yw, y16), 7), _mm_set1_epi16(kY));
        const __m128i d = _mm_slli_epi16(_mm_sub_epi16(uw, c128), 7);
        const __m128i e = _mm_slli_epi16(_mm_sub_epi16(vw, c128), 7);
        const __m128i rv = _mm_mulhi_epi16(e, _mm_set1_epi16(kRv));
        const __m128i gu = _mm_mulhi_epi16(d, _mm_set1_epi16(kGu));
        const __m128i gv = _mm_mulhi_epi16(e, _mm_set1_epi16(kGv));
        const __m128i bu = _mm_mulhi_epi16(d, _mm_set1_epi16(kBu));
        // The rounding term is added once here and shared by the three channels; the sums stay far
        // below the 16-bit limit, so the order of additions does not alter the result.
        const __m128i base = _mm_add_epi16(yc, two);
        auto clamp = [&](__m128i x) {
            return _mm_min_epi16(_mm_max_epi16(_mm_srai_epi16(x, 2), zero), _mm_set1_epi16(255));
        };
        out.r[h] = clamp(_mm_add_epi16(base, rv));
        out.g[h] = clamp(_mm_sub_epi16(_mm_sub_epi16(base, gu), gv));
        out.b[h] = clamp(_mm_add_epi16(base, bu));
    }
    return out;
}

void convertRowSse2(const zelUInt8* y, const zelUInt8* u, const zelUInt8* v, int width,
                    zelRgbLayout layout, zelUInt8* dst, zelUInt8 alpha) {
    const int bytes = rgbLayoutBytes(layout);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // x is a multiple of 16, so x / 2 is exact and chroma stays aligned with luma.
        const rgbLanes s = convert16(y + x, u + x / 2, v + x / 2);
        zelUInt8* out = dst + x * bytes;
        if (layout == zelRgbLayout::rgb565) {
            for (int h = 0; h < 2; ++h) {
                const __m128i word =
                    _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(s.r[h], 3), 11),
                                              _mm_slli_epi16(_mm_srli_epi16(s.g[h], 2), 5)),
                                 _mm_srli_epi16(s.b[h], 3));
                // The lanes are stored little-endian, the same byte order storePixel writes.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * h), word);
            }
            continue;
        }
        // The lanes already lie in 0 to 255, so packing to bytes loses nothing.
        const __m128i r = _mm_packus_epi16(s.r[0], s.r[1]);
        const __m128i g = _mm_packus_epi16(s.g[0], s.g[1]);
        const __m128i b = _mm_packus_epi16(s.b[0], s.b[1]);
        if (layout == zelRgbLayout::bgra32 || layout == zelRgbLayout::rgba32) {
            const bool bgr = layout == zelRgbLayout::bgra32;
            const __m128i first = bgr ? b : r;
            const __m128i third = bgr ? r : b;
            const __m128i a = _mm_set1_epi8(static_cast<char>(alpha));
            // Two interleaving steps build the pixels: bytes pair up as first, g and third, a,
            // then 16-bit units join them as first, g, third, a. The four stores write 64 bytes
            // for the 16 pixels.
            const __m128i fg0 = _mm_unpacklo_epi8(first, g);
            const __m128i fg1 = _mm_unpackhi_epi8(first, g);
            const __m128i ta0 = _mm_unpacklo_epi8(third, a);
            const __m128i ta1 = _mm_unpackhi_epi8(third, a);
            __m128i* o = reinterpret_cast<__m128i*>(out);
            _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(fg0, ta0));
            _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(fg0, ta0));
            _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(fg1, ta1));
            _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(fg1, ta1));
            continue;
        }
        // Three-byte pixels do not line up with the interleaving steps, so the channels are
        // spilled to arrays and written byte by byte.
        alignas(16) zelUInt8 rs[16];
        alignas(16) zelUInt8 gs[16];
        alignas(16) zelUInt8 bs[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(rs), r);
        _mm_store_si128(reinterpret_cast<__m128i*>(gs), g);
        _mm_store_si128(reinterpret_cast<__m128i*>(bs), b);
        const bool bgr = layout == zelRgbLayout::bgr24;
        for (int i = 0; i < 16; ++i) {
            out[3 * i] = bgr ? bs[i] : rs[i];
            out[3 * i + 1] = gs[i];
            out[3 * i + 2] = bgr ? rs[i] : bs[i];
        }
    }
    // Finishes what the runs of 16 left over: at width 40 the loop stops with x = 32 and this
    // converts pixels 32 to 39. Rows narrower than 16 are handled here entirely.
    convertRowScalar(y, u, v, x, width, layout, dst, alpha);
}

#endif

// Zero width or height passes, and the converters then return true without writing.
bool validPicture(const zelYuv420Picture& p, const zelUInt8* dst) {
    return p.y && p.u && p.v && dst && p.width >= 0 && p.height >= 0;
}

} // namespace

int rgbLayoutBytes(zelRgbLayout layout) {
    switch (layout) {
    case zelRgbLayout::bgra32:
    case zelRgbLayout::rgba32:
        return 4;
    case zelRgbLayout::bgr24:
    case zelRgbLayout::rgb24:
        return 3;
    case zelRgbLayout::rgb565:
        return 2;
    }
    // Reached only by a value outside the enumeration.
    return 4;
}

namespace zel::vdec::rgb {

bool convertScalar(const zelYuv420Picture& picture, zelRgbLayout layout, zelUInt8* dst,
                   int dstPitch, zelUInt8 alpha) {
    if (!validPicture(picture, dst))
        return false;
    // Odd sizes are rounded down to even, so a 35-pixel row yields 34 pixels and the last column
    // of the destination is left untouched; the same goes for an odd last row.
    const int width = picture.width & ~1;
    const int height = picture.height & ~1;
    for (int row = 0; row < height; ++row) {
        // Rows 0 and 1 share chroma row 0, rows 2 and 3 chroma row 1, and so on.
        const zelUInt8* u = picture.u + (row >> 1) * picture.uvStride;
        const zelUInt8* v = picture.v + (row >> 1) * picture.uvStride;
        convertRowScalar(picture.y + row * picture.yStride, u, v, 0, width, layout,
                         dst + static_cast<std::ptrdiff_t>(row) * dstPitch, alpha);
    }
    return true;
}

} // namespace zel::vdec::rgb

bool convertYuv420ToRgb(const zelYuv420Picture& picture, zelRgbLayout layout, zelUInt8* dst,
                        int dstPitch, zelUInt8 alpha) {
#if defined(__SSE2__)
    if (!validPicture(picture, dst))
        return false;
    const int width = picture.width & ~1;
    const int height = picture.height & ~1;
    for (int row = 0; row < height; ++row) {
        const zelUInt8* u = picture.u + (row >> 1) * picture.uvStride;
        const zelUInt8* v = picture.v + (row >> 1) * picture.uvStride;
        // The offset is computed at pointer width, so a large picture does not overflow int here.
        // A negative dstPitch makes successive rows go to lower addresses, with dst naming the row
        // written first.
        convertRowSse2(picture.y + row * picture.yStride, u, v, width, layout,
                       dst + static_cast<std::ptrdiff_t>(row) * dstPitch, alpha);
    }
    return true;
#else
    return zel::vdec::rgb::convertScalar(picture, layout, dst, dstPitch, alpha);
#endif
}
