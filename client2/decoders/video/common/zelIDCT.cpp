/*
 * Converts 8 x 8 coefficient blocks into samples: inverseDctIntra writes them as pixels,
 * inverseDctInter stores signed differences, and inverseDctAdd adds them to a prediction already
 * in the destination. Each takes a shortcut for blocks that hold only a DC coefficient and passes
 * the others to the routines kernels() supplies. transformScalar is the plain floating-point form
 * of the transform. initInverseDct must have succeeded on a context before inverseDctIntra uses
 * it.
 */
#include "client2/decoders/video/common/zelIDCT.h"

#include "client2/decoders/video/common/zelVideoKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zel::vdec::idct {

namespace {

// basis[n][k] = c(k) * cos((2n + 1) k pi / 16) with c(0) = sqrt(1/8) and c(k) = 1/2: the
// orthonormal 8-point inverse transform, applied once down the columns and once along the rows.
struct basisTable {
    double value[8][8];
    basisTable() {
        const double pi = 3.14159265358979323846;
        for (int n = 0; n < 8; ++n) {
            for (int k = 0; k < 8; ++k) {
                const double scale = k == 0 ? std::sqrt(0.125) : 0.5;
                value[n][k] = scale * std::cos((2 * n + 1) * k * pi / 16.0);
            }
        }
    }
};

const basisTable& basis() {
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // several threads arrive together.
    static const basisTable table;
    return table;
}

// Halves round upwards, so 2.5 gives 3 and -2.5 gives -2. The clamp has to precede the cast,
// because converting an out-of-range double to an integer is undefined.
zelInt16 roundAndSaturate(double x) {
    const double r = std::floor(x + 0.5);
    return static_cast<zelInt16>(std::clamp(r, -32768.0, 32767.0));
}

bool onlyDc(const zelInt16* in) {
#if defined(__SSE2__)
    // The byte shift by 2 drops the DC word of the first row; the other rows are then ORed in, so
    // a bit set in any AC coefficient survives. Unaligned loads put no alignment demand on the
    // input.
    __m128i any = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), 2);
    for (int r = 1; r < 8; ++r)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * 8)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
#else
    for (int i = 1; i < 64; ++i) {
        if (in[i] != 0)
            return false;
    }
    return true;
#endif
}

} // namespace

void transformScalar(const zelInt16* in, zelInt16* out) {
    const auto& b = basis().value;
    double columns[64];
    for (int j = 0; j < 8; ++j) {
        // Rows n and 7 - n share their cosines, except that the sign flips for odd k. Summing even
        // and odd terms separately therefore yields two outputs from one set of products.
        for (int n = 0; n < 4; ++n) {
            double even = 0;
            double odd = 0;
            for (int k = 0; k < 8; k += 2) {
                even += b[n][k] * in[k * 8 + j];
                odd += b[n][k + 1] * in[(k + 1) * 8 + j];
            }
            columns[n * 8 + j] = even + odd;
            columns[(7 - n) * 8 + j] = even - odd;
        }
    }
    for (int i = 0; i < 8; ++i) {
        const double* row = columns + i * 8;
        for (int n = 0; n < 4; ++n) {
            double even = 0;
            double odd = 0;
            for (int k = 0; k < 8; k += 2) {
                even += b[n][k] * row[k];
                odd += b[n][k + 1] * row[k + 1];
            }
            // Rounding happens only here, after both passes in double precision. The input has
            // been read completely by now, so in and out may be the same block.
            out[i * 8 + n] = roundAndSaturate(even + odd);
            out[i * 8 + 7 - n] = roundAndSaturate(even - odd);
        }
    }
}

void transform(const zelInt16* in, zelInt16* out) {
    zel::vdec::kernels().idct(in, out);
}

} // namespace zel::vdec::idct

bool initInverseDct(zelIdctContext& context, int bitsPerPixel) {
    // Cleared first, so a refused depth or a failed allocation leaves a context without a clip
    // pointer.
    context.clip = nullptr;
    context.bitsPerPixel = 0;
    if (bitsPerPixel < 4 || bitsPerPixel > 12)
        return false;
    // The table spans -half to half - 1: for 8 bits that is -512 to 511, or 1024 entries.
    const int half = 1 << (bitsPerPixel + 1);
    context.table.reset(new (std::nothrow) zelUInt8[2 * half]);
    if (!context.table)
        return false;
    // Output samples are bytes, so depths above 8 bits also saturate at 255.
    const int maxValue = std::min((1 << bitsPerPixel) - 1, 255);
    for (int i = -half; i < half; ++i)
        context.table[i + half] = static_cast<zelUInt8>(std::clamp(i, 0, maxValue));
    // Pointing at the middle allows negative indices. The pointer refers to memory owned by
    // context.table and is valid only as long as that is.
    context.clip = context.table.get() + half;
    context.bitsPerPixel = bitsPerPixel;
    return true;
}

void inverseDctIntra(const zelInt16* coefficients, zelUInt8* destination, int stride,
                     const zelIdctContext& context) {
    inverseDctIntra(coefficients, destination, stride, context, zelBlockContent::unknown);
}

void inverseDctIntra(const zelInt16* coefficients, zelUInt8* destination, int stride,
                     const zelIdctContext& context, zelBlockContent content) {
    alignas(16) zelInt16 samples[64];
    // Only an unknown block is scanned. A caller's dcOnly is taken at its word, and any AC
    // coefficients would be ignored.
    if (content == zelBlockContent::unknown)
        content = zel::vdec::idct::onlyDc(coefficients) ? zelBlockContent::dcOnly
                                                        : zelBlockContent::withAc;
    if (content == zelBlockContent::dcOnly) {
        // With DC alone every sample is DC / 8, the square of sqrt(1/8) times DC. Adding 4 rounds
        // halves upwards just as roundAndSaturate does: 100 gives 104 >> 3 = 13, and -100 gives
        // -96 >> 3 = -12.
        const int value = (coefficients[0] + 4) >> 3;
        const int maxValue = std::min((1 << context.bitsPerPixel) - 1, 255);
        const auto sample = static_cast<zelUInt8>(std::clamp(value, 0, maxValue));
        for (int r = 0; r < 8; ++r)
            std::memset(destination + r * stride, sample, 8);
        return;
    }
    if (context.bitsPerPixel == 8) {
        // The clamp to 0 .. 255 is the clip table's.
        zel::vdec::kernels().idctPut(coefficients, destination, stride);
        return;
    }
    zel::vdec::idct::transform(coefficients, samples);
    const int half = 1 << (context.bitsPerPixel + 1);
    for (int r = 0; r < 8; ++r) {
        zelUInt8* row = destination + r * stride;
        for (int c = 0; c < 8; ++c) {
            // Results beyond the table's reach clamp as those inside it.
            const int s = std::clamp<int>(samples[r * 8 + c], -half, half - 1);
            row[c] = context.clip[s];
        }
    }
}

// The differences are not limited to the pixel range, since they still have to be added to a
// prediction. stride counts zelInt16 elements, not bytes.
void inverseDctInter(const zelInt16* coefficients, zelInt16* destination, int stride) {
    if (zel::vdec::idct::onlyDc(coefficients)) {
        const auto value = static_cast<zelInt16>((coefficients[0] + 4) >> 3);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c)
                destination[r * stride + c] = value;
        }
        return;
    }
    alignas(16) zelInt16 samples[64];
    zel::vdec::idct::transform(coefficients, samples);
    for (int r = 0; r < 8; ++r)
        std::memcpy(destination + r * stride, samples + r * 8, 8 * sizeof(zelInt16));
}

void inverseDctAdd(const zelInt16* coefficients, zelUInt8* destination, int stride) {
    inverseDctAdd(coefficients, destination, stride, zelBlockContent::unknown);
}

void inverseDctAdd(const zelInt16* coefficients, zelUInt8* destination, int stride,
                   zelBlockContent content) {
    if (content == zelBlockContent::unknown)
        content = zel::vdec::idct::onlyDc(coefficients) ? zelBlockContent::dcOnly
                                                        : zelBlockContent::withAc;
    if (content == zelBlockContent::dcOnly) {
        const int value = (coefficients[0] + 4) >> 3;
#if defined(__SSE2__)
        // The shifted DC lies within about -4096 to 4096, so the narrowing to 16 bits loses
        // nothing.
        const __m128i add = _mm_set1_epi16(static_cast<short>(value));
        const __m128i zero = _mm_setzero_si128();
        for (int r = 0; r < 8; ++r) {
            auto* row = reinterpret_cast<__m128i*>(destination + r * stride);
            // Pixels are widened to 16 bits so that the sum can go below 0 or above 255; the
            // unsigned pack then clamps it. Loads and stores cover 8 bytes, leaving the
            // neighbouring pixels of the row alone.
            const __m128i sum = _mm_adds_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(row), zero), add);
            _mm_storel_epi64(row, _mm_packus_epi16(sum, sum));
        }
#else
        for (int r = 0; r < 8; ++r) {
            zelUInt8* row = destination + r * stride;
            for (int c = 0; c < 8; ++c)
                row[c] = static_cast<zelUInt8>(std::clamp(row[c] + value, 0, 255));
        }
#endif
        return;
    }
    zel::vdec::kernels().idctAdd(coefficients, destination, stride);
}
