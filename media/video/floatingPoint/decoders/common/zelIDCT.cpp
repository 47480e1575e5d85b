/*
 * Turns 8 x 8 blocks of 16-bit coefficients into picture samples (intra) or signed residuals
 * (inter). Both entry points first test for a block with no coefficient beyond the first and fill
 * it with one value; other blocks go through the two-pass transform, in SSE2 where the build has
 * it and in plain doubles elsewhere. The passes share a basis table built on first use. Intra
 * output is also clamped to the sample range, so a context must have gone through initInverseDct
 * successfully before inverseDctIntra uses it.
 */
#include "media/video/floatingPoint/decoders/common/zelIDCT.h"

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
    // Doubles serve transformScalar; the floats below are the same numbers narrowed for the
    // four-lane SSE2 passes.
    double value[8][8];
    float single[8][8];
    basisTable() {
        const double pi = 3.14159265358979323846;
        for (int n = 0; n < 8; ++n) {
            for (int k = 0; k < 8; ++k) {
                const double scale = k == 0 ? std::sqrt(0.125) : 0.5;
                value[n][k] = scale * std::cos((2 * n + 1) * k * pi / 16.0);
                single[n][k] = static_cast<float>(value[n][k]);
            }
        }
    }
};

const basisTable& basis() {
    // A function-local static is built once, on the first call, and its initialisation is
    // thread-safe in C++11 and later.
    static const basisTable table;
    return table;
}

// Halves round towards positive infinity: 2.5 gives 3 and -2.5 gives -2. The clamp comes before
// the cast because converting an out-of-range double to an integer is undefined.
zelInt16 roundAndSaturate(double x) {
    const double r = std::floor(x + 0.5);
    return static_cast<zelInt16>(std::clamp(r, -32768.0, 32767.0));
}

bool onlyDc(const zelInt16* in) {
#if defined(__SSE2__)
    // The byte shift drops lane 0, the DC coefficient, so the OR below gathers the other 63 values
    // and a zero result means that none of them is set.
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

// Columns go first into a double buffer, then rows into out. Nothing is rounded between the
// passes, and in is fully read before out is written, so the two may be the same block.
void transformScalar(const zelInt16* in, zelInt16* out) {
    const auto& b = basis().value;
    double columns[64];
    for (int j = 0; j < 8; ++j) {
        // Rows n and 7 - n share their cosines up to sign: equal for even k, negated for odd k.
        // Four pairs of sums therefore give eight outputs, as even + odd and even - odd.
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
            out[i * 8 + n] = roundAndSaturate(even + odd);
            out[i * 8 + 7 - n] = roundAndSaturate(even - odd);
        }
    }
}

#if defined(__SSE2__)

namespace {

// One 1-D pass down the columns of an 8x8 block held as rows split into two halves of four
// lanes: v[row][half]. With the rows from `terms` on zero their products, all zero, are left
// out, which changes no result.
template <int terms> inline void columnPass(__m128 v[8][2]) {
    const auto& b = basis().single;
    // The even and odd sums of all four n are finished before any row is written back, since the
    // result overwrites its own input.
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

// Needed because columnPass works down columns only: transposing lets the same code do the rows,
// and a second transposition restores the layout.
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
    // Truncation goes towards zero, so a negative y with a fraction lands one too high. There the
    // comparison mask is -1 and corrects it: x = -2.75 gives y = -2.25, t = -2, result -3.
    return _mm_add_epi32(t, _mm_castps_si128(_mm_cmpgt_ps(tf, y)));
}

void transformSse2(const zelInt16* in, zelInt16* out) {
    __m128 v[8][2];
    int rows = 0; // rows from this one on are zero
    __m128i columns = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * 8));
        const __m128i sign = _mm_srai_epi16(row, 15);
        // Interleaving each value with its sign mask (0 or -1) widens it to a sign-extended 32-bit
        // integer, ready for conversion to float.
        v[r][0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(row, sign));
        v[r][1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(row, sign));
        // Ends as the index of the last nonzero row plus one: with rows 0 and 3 set, rows is 4 and
        // columnPass<4> is enough.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, zero)) != 0xFFFF)
            rows = r + 1;
        columns = _mm_or_si128(columns, row);
    }
    // Two mask bits per column, column 0 lowest. A column that is zero in the input stays zero
    // through the first pass and becomes a zero row after transposing. 0xFFF0 thus means columns 2
    // to 7 are zero, and 0xFF00 columns 4 to 7.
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
        // The pack saturates to 16 bits, matching the clamp in roundAndSaturate.
        const __m128i packed = _mm_packs_epi32(roundHalfUp(v[r][0]), roundHalfUp(v[r][1]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * 8), packed);
    }
}

} // namespace

#endif

void transform(const zelInt16* in, zelInt16* out) {
#if defined(__SSE2__)
    transformSse2(in, out);
#else
    transformScalar(in, out);
#endif
}

} // namespace zel::vdec::idct

// Builds the clamp table for a sample depth of 4 to 12 bits. On failure clip is null and
// bitsPerPixel is 0.
bool initInverseDct(zelIdctContext& context, int bitsPerPixel) {
    context.clip = nullptr;
    context.bitsPerPixel = 0;
    if (bitsPerPixel < 4 || bitsPerPixel > 12)
        return false;
    // The table covers -half to half - 1; for 8 bits that is -512 to 511, 1024 entries.
    // inverseDctIntra derives the same half from bitsPerPixel, so the two formulas must change
    // together.
    const int half = 1 << (bitsPerPixel + 1);
    context.table.reset(new (std::nothrow) zelUInt8[2 * half]);
    if (!context.table)
        return false;
    // Entries are bytes, so depths above 8 bits are capped at 255; 4 bits give 15.
    const int maxValue = std::min((1 << bitsPerPixel) - 1, 255);
    for (int i = -half; i < half; ++i)
        context.table[i + half] = static_cast<zelUInt8>(std::clamp(i, 0, maxValue));
    // Pointing at the middle lets a negative sample index the table directly. The pointer lives
    // only as long as context.table holds this array.
    context.clip = context.table.get() + half;
    context.bitsPerPixel = bitsPerPixel;
    return true;
}

void inverseDctIntra(const zelInt16* coefficients, zelUInt8* destination, int stride,
                     const zelIdctContext& context) {
    alignas(16) zelInt16 samples[64];
    if (zel::vdec::idct::onlyDc(coefficients)) {
        // A lone DC coefficient makes each sample DC / 8, as the basis contributes sqrt(1/8)
        // twice. Adding 4 before the shift rounds halves up like the full transform: 20 gives 3,
        // -20 gives -2.
        const int value = (coefficients[0] + 4) >> 3;
        const int maxValue = std::min((1 << context.bitsPerPixel) - 1, 255);
        const auto sample = static_cast<zelUInt8>(std::clamp(value, 0, maxValue));
        for (int r = 0; r < 8; ++r)
            std::memset(destination + r * stride, sample, 8);
        return;
    }
    zel::vdec::idct::transform(coefficients, samples);
#if defined(__SSE2__)
    if (context.bitsPerPixel == 8) {
        // Saturating packs clamp to 0 .. 255 as the clip table does.
        for (int r = 0; r < 8; ++r) {
            const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(samples + r * 8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + r * stride),
                             _mm_packus_epi16(row, row));
        }
        return;
    }
#endif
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

// Residuals stay signed and unclamped, because they are still to be added to a prediction. stride
// counts 16-bit elements, not bytes.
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
