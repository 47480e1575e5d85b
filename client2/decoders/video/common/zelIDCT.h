#pragma once

#include "runtime/zelTypes.h"

#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 8x8 inverse DCT of the visual decoder with its ways out: intra blocks go straight into the
// picture, clamped; inter blocks into the 16-bit residual buffer or added to a prediction that
// is already in the picture.
struct zelIdctContext {
    std::unique_ptr<zelUInt8[]> table;
    const zelUInt8* clip = nullptr; // addressable from -2^(B+1) to 2^(B+1) - 1
    int bitsPerPixel = 0;
};

// Zeroes the 64 coefficients of a block before its levels are placed, once per coded block: as
// eight 16-byte stores, where a plain memset of this size may become a string instruction whose
// start-up alone costs more than the stores.
inline void clearCoefficients(zelInt16* block) {
#if defined(__SSE2__)
    // Written out: compilers turn a loop of these back into the memset.
    const __m128i zero = _mm_setzero_si128();
    auto* p = reinterpret_cast<__m128i*>(block);
    _mm_storeu_si128(p, zero);
    _mm_storeu_si128(p + 1, zero);
    _mm_storeu_si128(p + 2, zero);
    _mm_storeu_si128(p + 3, zero);
    _mm_storeu_si128(p + 4, zero);
    _mm_storeu_si128(p + 5, zero);
    _mm_storeu_si128(p + 6, zero);
    _mm_storeu_si128(p + 7, zero);
#else
    std::memset(block, 0, 64 * sizeof(zelInt16));
#endif
}

// Builds the clip table for bitsPerPixel (4 to 12); false when it cannot be allocated.
bool initInverseDct(zelIdctContext& context, int bitsPerPixel);

// Transforms 64 coefficients (raster order) and writes 8 rows of 8 samples clamped to the
// sample range.
void inverseDctIntra(const zelInt16* coefficients, zelUInt8* destination, int stride,
                     const zelIdctContext& context);

// Transforms 64 coefficients and writes 8 rows of 8 unclamped 16-bit samples; stride counts
// samples.
void inverseDctInter(const zelInt16* coefficients, zelInt16* destination, int stride);

// Transforms 64 coefficients and adds the results to 8 rows of 8 samples of a picture, the sums
// clamped to 0 .. 255: inverseDctInter and addResidual in one step, for predictions made in
// place.
void inverseDctAdd(const zelInt16* coefficients, zelUInt8* destination, int stride);

// What a caller that placed the coefficients knows of a block, which spares the transform's own
// look for a lone DC coefficient (and the wide reads of the coefficients just written).
enum class zelBlockContent { unknown, dcOnly, withAc };

// inverseDctIntra and inverseDctAdd for a block whose content the caller knows; dcOnly and
// withAc must be true of the coefficients.
void inverseDctIntra(const zelInt16* coefficients, zelUInt8* destination, int stride,
                     const zelIdctContext& context, zelBlockContent content);
void inverseDctAdd(const zelInt16* coefficients, zelUInt8* destination, int stride,
                   zelBlockContent content);

namespace zel::vdec::idct {

// The transform itself: 64 coefficients in, 64 samples out, each rounded to the nearest
// integer (halves upward) and saturated to 16 bits. transform runs the kernels in use (single
// precision, identical in every build); transformScalar computes in double precision, the
// reference the accuracy tests hold the kernels to.
void transform(const zelInt16* in, zelInt16* out);
void transformScalar(const zelInt16* in, zelInt16* out);

} // namespace zel::vdec::idct
