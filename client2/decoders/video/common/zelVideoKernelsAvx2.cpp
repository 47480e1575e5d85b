// The AVX2 build of the sample kernels; only this file is compiled for AVX2, and its functions
// run only where the processor has it (zelVideoKernels.cpp checks).
#include "client2/decoders/video/common/zelVideoKernelBuilds.h"

#if defined(ZEL_VDEC_X86_KERNELS)

#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

// The SSE2 kernels compiled again with this file's flags, for the kernels that gain nothing
// from 256-bit vectors: the same operations, in their three-operand AVX encodings.
namespace zel::vdec::avx2::vex {

#include "client2/decoders/video/common/zelVideoKernelsSse2.inc"

} // namespace zel::vdec::avx2::vex

namespace zel::vdec::avx2 {

namespace {

// The quarter-sample filter is -1, 3, -6, 20, 20, -6, 3, -1 on the samples 3 before to 4 after
// an output's own sample. It runs as four multiply-adds of sample pairs (pmaddubsw), so every
// pass gathers the pairs (-3, -2), (-1, 0), (1, 2) and (3, 4) around each output.
constexpr int pairOffset[4] = {-3, -1, 1, 3};
constexpr zelInt8 pairWeights[4][2] = {{-1, 3}, {-6, 20}, {20, -6}, {3, -1}};

// Sample index i of a line of n + 1 samples that the filter sees mirrored at both ends.
constexpr int mirror(int i, int n) {
    return i < 0 ? -i - 1 : (i > n ? 2 * n + 1 - i : i);
}

// Byte shuffles gathering the pairs of eight outputs from a 16-byte window of a line of n + 1
// samples: outputs first .. first + 7, the window starting at sample base.
struct pairMasks {
    alignas(32) zelInt8 mask[4][32];
};

constexpr pairMasks makeMasks(int n, int firstLow, int baseLow, int firstHigh, int baseHigh) {
    pairMasks m{};
    for (int j = 0; j < 4; ++j) {
        for (int c = 0; c < 8; ++c) {
            for (int h = 0; h < 2; ++h) {
                const int low = mirror(firstLow + c + pairOffset[j] + h, n) - baseLow;
                const int high = mirror(firstHigh + c + pairOffset[j] + h, n) - baseHigh;
                m.mask[j][2 * c + h] = static_cast<zelInt8>(low);
                m.mask[j][16 + 2 * c + h] = static_cast<zelInt8>(high);
            }
        }
    }
    return m;
}

// Eight-wide blocks: both lanes hold a line of its own (two rows at once). Sixteen-wide: the
// low lane outputs 0-7 from the window at sample 0, the high lane outputs 8-15 from the window
// at sample 5 (which reaches sample 16 and the mirrored ones before it).
constexpr pairMasks masks8 = makeMasks(8, 0, 0, 0, 0);
constexpr pairMasks masks16 = makeMasks(16, 0, 0, 8, 5);

inline __m256i pairWeightsOf(int j) {
    const zelInt16 w = static_cast<zelInt16>((static_cast<zelUInt8>(pairWeights[j][1]) << 8) |
                                             static_cast<zelUInt8>(pairWeights[j][0]));
    return _mm256_set1_epi16(w);
}

// The filter on the two windows of data, clipped to 0 .. 255: 16 results as words.
inline __m256i filterWindows(__m256i data, const pairMasks& m, __m256i bias) {
    __m256i sum = bias;
    for (int j = 0; j < 4; ++j) {
        const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.mask[j]));
        sum = _mm256_add_epi16(sum,
                               _mm256_maddubs_epi16(_mm256_shuffle_epi8(data, mask), pairWeightsOf(j)));
    }
    return _mm256_srai_epi16(sum, 5);
}

inline __m128i averageBytes(__m128i a, __m128i b, int rounding) {
    const __m128i average = _mm_avg_epu8(a, b);
    if (!rounding)
        return average;
    return _mm_sub_epi8(average, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

inline __m256i averageBytes(__m256i a, __m256i b, int rounding) {
    const __m256i average = _mm256_avg_epu8(a, b);
    if (!rounding)
        return average;
    return _mm256_sub_epi8(average, _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

inline __m128i load16(const zelUInt8* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline __m128i load8(const zelUInt8* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m256i twoLanes(__m128i low, __m128i high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Two rows of sixteen samples, one in each lane.
inline __m256i loadTwoRows(const zelUInt8* p, int stride) {
    return twoLanes(load16(p), load16(p + stride));
}

// (a + b + c + d + 2 - rounding) >> 2 on bytes without widening: the average of the two pair
// averages is one too high exactly when a pair sum was odd and the two averages differ in their
// lowest bit. Rounding 1 is the same sum on the complemented samples, complemented.
inline __m256i averageFour(__m256i a, __m256i b, __m256i c, __m256i d, int rounding) {
    const __m256i ones = _mm256_set1_epi8(1);
    if (rounding) {
        const __m256i all = _mm256_set1_epi8(-1);
        a = _mm256_xor_si256(a, all);
        b = _mm256_xor_si256(b, all);
        c = _mm256_xor_si256(c, all);
        d = _mm256_xor_si256(d, all);
    }
    const __m256i x = _mm256_avg_epu8(a, b);
    const __m256i y = _mm256_avg_epu8(c, d);
    const __m256i odd = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
    const __m256i high = _mm256_and_si256(_mm256_and_si256(odd, _mm256_xor_si256(x, y)), ones);
    const __m256i value = _mm256_sub_epi8(_mm256_avg_epu8(x, y), high);
    return rounding ? _mm256_xor_si256(value, _mm256_set1_epi8(-1)) : value;
}

// Horizontal pass of an 8-wide block: count rows (even) of src into out (pitch outStride).
void horizontal8(zelUInt8* out, int outStride, const zelUInt8* src, int stride, int count,
                 int frac, int rounding) {
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(16 - rounding));
    for (int r = 0; r < count; r += 2) {
        const zelUInt8* p = src + r * stride;
        const __m256i data = twoLanes(load16(p), load16(p + stride));
        const __m256i words = filterWindows(data, masks8, bias);
        __m256i bytes = _mm256_packus_epi16(words, words);
        if (frac != 2)
            bytes = averageBytes(bytes, frac == 1 ? data : _mm256_srli_si256(data, 1), rounding);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + r * outStride),
                         _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + (r + 1) * outStride),
                         _mm256_extracti128_si256(bytes, 1));
    }
}

// Horizontal pass of a 16-wide block: count rows of src into out.
void horizontal16(zelUInt8* out, int outStride, const zelUInt8* src, int stride, int count,
                  int frac, int rounding) {
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(16 - rounding));
    for (int r = 0; r < count; ++r) {
        const zelUInt8* p = src + r * stride;
        const __m256i words = filterWindows(twoLanes(load16(p), load16(p + 5)), masks16, bias);
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        __m128i bytes = _mm256_castsi256_si128(packed);
        if (frac != 2)
            bytes = averageBytes(bytes, load16(frac == 1 ? p : p + 1), rounding);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + r * outStride), bytes);
    }
}

// Vertical pass of an 8-wide block over the n + 1 = 9 lines at src (pitch stride).
void vertical8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int frac,
               int rounding) {
    constexpr int n = 8;
    __m128i rows[n + 1];
    for (int k = 0; k <= n; ++k)
        rows[k] = load8(src + k * stride);
    __m128i line[n + 7];
    for (int k = -3; k <= n + 3; ++k)
        line[k + 3] = rows[mirror(k, n)];
    __m128i pair[n + 6];
    for (int k = 0; k < n + 6; ++k)
        pair[k] = _mm_unpacklo_epi8(line[k], line[k + 1]);
    __m128i weight[4];
    for (int j = 0; j < 4; ++j)
        weight[j] = _mm256_castsi256_si128(pairWeightsOf(j));
    const __m128i bias = _mm_set1_epi16(static_cast<short>(16 - rounding));
    for (int r = 0; r < n; ++r) {
        __m128i sum = bias;
        for (int j = 0; j < 4; ++j)
            sum = _mm_add_epi16(sum, _mm_maddubs_epi16(pair[r + 2 * j], weight[j]));
        sum = _mm_srai_epi16(sum, 5);
        __m128i bytes = _mm_packus_epi16(sum, sum);
        if (frac != 2)
            bytes = averageBytes(bytes, line[r + (frac == 1 ? 3 : 4)], rounding);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + r * dstStride), bytes);
    }
}

// Vertical pass of a 16-wide block over the 17 lines at src.
void vertical16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int frac,
                int rounding) {
    constexpr int n = 16;
    // Each line spread so that its low half feeds the low lane and its high half the high one.
    __m256i spread[n + 1];
    for (int k = 0; k <= n; ++k)
        spread[k] = _mm256_permute4x64_epi64(_mm256_castsi128_si256(load16(src + k * stride)),
                                             _MM_SHUFFLE(1, 1, 0, 0));
    const __m256i* line[n + 7];
    for (int k = -3; k <= n + 3; ++k)
        line[k + 3] = &spread[mirror(k, n)];
    __m256i weight[4];
    for (int j = 0; j < 4; ++j)
        weight[j] = pairWeightsOf(j);
    const __m256i bias = _mm256_set1_epi16(static_cast<short>(16 - rounding));
    __m256i pair[n + 6];
    for (int k = 0; k < n + 6; ++k)
        pair[k] = _mm256_unpacklo_epi8(*line[k], *line[k + 1]);
    for (int r = 0; r < n; ++r) {
        __m256i sum = bias;
        for (int j = 0; j < 4; ++j)
            sum = _mm256_add_epi16(sum, _mm256_maddubs_epi16(pair[r + 2 * j], weight[j]));
        sum = _mm256_srai_epi16(sum, 5);
        const __m256i packed =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), _MM_SHUFFLE(3, 1, 2, 0));
        __m128i bytes = _mm256_castsi256_si128(packed);
        if (frac != 2) {
            const int own = mirror(r + (frac == 1 ? 0 : 1), n);
            bytes = averageBytes(bytes, load16(src + own * stride), rounding);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + r * dstStride), bytes);
    }
}

// The basis with each value repeated across a vector, so that the transform multiplies by a
// vector read from memory (a load folded into the multiply) rather than broadcasting each
// value into a register first: fewer instructions in a routine that runs for every block.
struct wideBasis {
    alignas(32) float value[8][8][8];
    wideBasis() {
        const auto& b = idctBasis();
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 8; ++k)
                for (int i = 0; i < 8; ++i)
                    value[n][k][i] = b[n][k];
    }
};

const wideBasis& wideBasisTable() {
    static const wideBasis table;
    return table;
}

// The transform's loops run over arrays of vectors: unrolled, each element is a register of its
// own; left as loops (which -O2 does), the arrays live in memory and every step loads and
// stores them.
#if defined(__clang__)
#define ZEL_UNROLL _Pragma("unroll")
#elif defined(__GNUC__)
#define ZEL_UNROLL _Pragma("GCC unroll 8")
#else
#define ZEL_UNROLL
#endif

// Whether the basis has, to the bit, the symmetries of the cosines in its even columns: the
// same first column on every row, and columns 2, 4 and 6 of rows 1-3 equal to those of row 0
// or 1 or 2, or to their negatives. Then b[n][k] v_k of those columns is one of six products,
// negated or not, and a sum with a negated product is the difference with the product itself,
// exactly (rounding to nearest is symmetric), so the even half of a pass takes 6 products
// instead of 16 and gives the same bits. Computed basis values could in principle round out of
// symmetry; the plain pass stays for that case.
bool evenColumnsFold() {
    const auto& b = idctBasis();
    for (int n = 1; n < 4; ++n) {
        if (b[n][0] != b[0][0])
            return false;
    }
    return b[2][2] == -b[1][2] && b[3][2] == -b[0][2] && b[1][4] == -b[0][4] &&
           b[2][4] == -b[0][4] && b[3][4] == b[0][4] && b[3][6] == -b[0][6] &&
           b[1][6] == -b[2][6];
}

// Read as the library loads; false (the plain pass) for any transform run before that.
const bool foldEven = evenColumnsFold();

// Inverse transform: one pass down the columns of the 8 rows v, skipping rows from `terms` on,
// which are zero (their products would add nothing). With `folded` the even half uses the
// symmetries above; each sum is the plain pass's sum, term for term.
template <int terms, bool folded> inline void columnPass(__m256 v[8], const wideBasis& w) {
    const auto& b = w.value;
    __m256 even[4];
    __m256 odd[4];
    if constexpr (folded) {
        // n = 0: (P0 + P2a) + (P4 + P6a)      n = 1: (P0 + P2b) - (P4 + P6b)
        // n = 2: (P0 - P2b) + (P6b - P4)      n = 3: (P0 - P2a) + (P4 - P6a)
        const __m256 p0 = _mm256_mul_ps(_mm256_load_ps(b[0][0]), v[0]);
        ZEL_UNROLL
        for (int n = 0; n < 4; ++n)
            even[n] = p0;
        if constexpr (terms >= 4) {
            const __m256 p2a = _mm256_mul_ps(_mm256_load_ps(b[0][2]), v[2]);
            const __m256 p2b = _mm256_mul_ps(_mm256_load_ps(b[1][2]), v[2]);
            even[0] = _mm256_add_ps(p0, p2a);
            even[1] = _mm256_add_ps(p0, p2b);
            even[2] = _mm256_sub_ps(p0, p2b);
            even[3] = _mm256_sub_ps(p0, p2a);
        }
        if constexpr (terms == 8) {
            const __m256 p4 = _mm256_mul_ps(_mm256_load_ps(b[0][4]), v[4]);
            const __m256 p6a = _mm256_mul_ps(_mm256_load_ps(b[0][6]), v[6]);
            const __m256 p6b = _mm256_mul_ps(_mm256_load_ps(b[2][6]), v[6]);
            even[0] = _mm256_add_ps(even[0], _mm256_add_ps(p4, p6a));
            even[1] = _mm256_sub_ps(even[1], _mm256_add_ps(p4, p6b));
            even[2] = _mm256_add_ps(even[2], _mm256_sub_ps(p6b, p4));
            even[3] = _mm256_add_ps(even[3], _mm256_sub_ps(p4, p6a));
        }
    } else {
        ZEL_UNROLL
        for (int n = 0; n < 4; ++n) {
            even[n] = _mm256_mul_ps(_mm256_load_ps(b[n][0]), v[0]);
            if constexpr (terms >= 4)
                even[n] = _mm256_add_ps(even[n], _mm256_mul_ps(_mm256_load_ps(b[n][2]), v[2]));
            if constexpr (terms == 8)
                even[n] = _mm256_add_ps(even[n],
                                        _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(b[n][4]), v[4]),
                                                      _mm256_mul_ps(_mm256_load_ps(b[n][6]), v[6])));
        }
    }
    ZEL_UNROLL
    for (int n = 0; n < 4; ++n) {
        odd[n] = _mm256_mul_ps(_mm256_load_ps(b[n][1]), v[1]);
        if constexpr (terms >= 4)
            odd[n] = _mm256_add_ps(odd[n], _mm256_mul_ps(_mm256_load_ps(b[n][3]), v[3]));
        if constexpr (terms == 8)
            odd[n] = _mm256_add_ps(odd[n],
                                   _mm256_add_ps(_mm256_mul_ps(_mm256_load_ps(b[n][5]), v[5]),
                                                 _mm256_mul_ps(_mm256_load_ps(b[n][7]), v[7])));
    }
    ZEL_UNROLL
    for (int n = 0; n < 4; ++n) {
        v[n] = _mm256_add_ps(even[n], odd[n]);
        v[7 - n] = _mm256_sub_ps(even[n], odd[n]);
    }
}

inline void transpose(__m256 v[8]) {
    __m256 t[8];
    ZEL_UNROLL
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_ps(v[2 * i], v[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_ps(v[2 * i], v[2 * i + 1]);
    }
    __m256 u[8];
    ZEL_UNROLL
    for (int i = 0; i < 2; ++i) {
        u[4 * i + 0] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * i + 1] = _mm256_shuffle_ps(t[4 * i], t[4 * i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[4 * i + 2] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[4 * i + 3] = _mm256_shuffle_ps(t[4 * i + 1], t[4 * i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    ZEL_UNROLL
    for (int i = 0; i < 4; ++i) {
        v[i] = _mm256_permute2f128_ps(u[i], u[4 + i], 0x20);
        v[4 + i] = _mm256_permute2f128_ps(u[i], u[4 + i], 0x31);
    }
}

template <int n>
void quarterBlock(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
                  int rounding) {
    auto horizontal = n == 16 ? horizontal16 : horizontal8;
    auto vertical = n == 16 ? vertical16 : vertical8;
    if (!fy) {
        horizontal(dst, dstStride, src, stride, n, fx, rounding);
        return;
    }
    if (!fx) {
        vertical(dst, dstStride, src, stride, fy, rounding);
        return;
    }
    // The vertical pass needs n + 1 filtered rows; eight-wide blocks filter rows in pairs.
    alignas(32) zelUInt8 rows[(n + 2) * n];
    horizontal(rows, n, src, stride, n == 16 ? n + 1 : n + 2, fx, rounding);
    vertical(dst, dstStride, rows, n, fy, rounding);
}

} // namespace

// Sixteen-wide blocks between four samples, two rows a step. The other half-sample cases are a
// single byte average a row, which the SSE2 build already does in as few instructions, and so
// are eight-wide blocks, whose rows fill half a vector.
void half16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
            int rounding) {
    if (!(fx && fy)) {
        vex::half16(dst, dstStride, src, stride, fx, fy, rounding);
        return;
    }
    for (int r = 0; r < 16; r += 2) {
        const zelUInt8* p = src + r * stride;
        const __m256i value =
            averageFour(loadTwoRows(p, stride), loadTwoRows(p + 1, stride),
                        loadTwoRows(p + stride, stride), loadTwoRows(p + stride + 1, stride),
                        rounding);
        zelUInt8* d = dst + r * dstStride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(value));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + dstStride),
                         _mm256_extracti128_si256(value, 1));
    }
}

void half8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
           int rounding) {
    vex::half8(dst, dstStride, src, stride, fx, fy, rounding);
}

void half8Pair(zelUInt8* dstA, zelUInt8* dstB, int dstStride, const zelUInt8* srcA,
               const zelUInt8* srcB, int stride, int fx, int fy, int rounding) {
    vex::half8Pair(dstA, dstB, dstStride, srcA, srcB, stride, fx, fy, rounding);
}

void addResidual(zelUInt8* dst, int dstStride, const zelUInt8* prediction, int predStride,
                 const zelInt16* residual, int residualStride, int size) {
    vex::addResidual(dst, dstStride, prediction, predStride, residual, residualStride, size);
}

void addBidirectional(zelUInt8* dst, int dstStride, const zelUInt8* forward,
                      const zelUInt8* backward, int predStride, const zelInt16* residual,
                      int residualStride, int size) {
    vex::addBidirectional(dst, dstStride, forward, backward, predStride, residual,
                          residualStride, size);
}

void overlap(zelUInt8* dst, int dstStride, const zelUInt8* own, const zelUInt8* above,
             const zelUInt8* below, const zelUInt8* left, const zelUInt8* right) {
    vex::overlap(dst, dstStride, own, above, below, left, right);
}

void quarter16(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
               int rounding) {
    quarterBlock<16>(dst, dstStride, src, stride, fx, fy, rounding);
}

void quarter8(zelUInt8* dst, int dstStride, const zelUInt8* src, int stride, int fx, int fy,
              int rounding) {
    quarterBlock<8>(dst, dstStride, src, stride, fx, fy, rounding);
}

namespace {

template <bool folded> void transformWith(const zelInt16* in, zelInt16* out) {
    const wideBasis& b = wideBasisTable();
    __m256 v[8];
    // A bit for each row with a coefficient, set without a branch on each row's content.
    unsigned rows = 0;
    __m128i columns = _mm_setzero_si128();
    const __m128i zero = _mm_setzero_si128();
    ZEL_UNROLL
    for (int r = 0; r < 8; ++r) {
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + r * 8));
        v[r] = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(row));
        rows |= static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(row, zero)) != 0xFFFF)
                << r;
        columns = _mm_or_si128(columns, row);
    }
    const int zeroColumns = _mm_movemask_epi8(_mm_cmpeq_epi16(columns, zero));
    if ((rows & ~3u) == 0)
        columnPass<2, folded>(v, b);
    else if ((rows & ~15u) == 0)
        columnPass<4, folded>(v, b);
    else
        columnPass<8, folded>(v, b);
    transpose(v);
    if ((zeroColumns & 0xFFF0) == 0xFFF0)
        columnPass<2, folded>(v, b);
    else if ((zeroColumns & 0xFF00) == 0xFF00)
        columnPass<4, folded>(v, b);
    else
        columnPass<8, folded>(v, b);
    transpose(v);
    const __m256 half = _mm256_set1_ps(0.5f);
    ZEL_UNROLL
    for (int r = 0; r < 8; r += 2) {
        const __m256i upper = _mm256_cvtps_epi32(_mm256_floor_ps(_mm256_add_ps(v[r], half)));
        const __m256i lower = _mm256_cvtps_epi32(_mm256_floor_ps(_mm256_add_ps(v[r + 1], half)));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(upper, lower),
                                                        _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * 8), packed);
    }
}

} // namespace

void idct(const zelInt16* in, zelInt16* out) {
    if (foldEven)
        transformWith<true>(in, out);
    else
        transformWith<false>(in, out);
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

} // namespace zel::vdec::avx2

#endif
