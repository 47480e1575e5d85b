/*
 * Measures the inverse DCT against a double-precision reference and pins the results of its intra
 * and inter wrappers. checkAccuracy draws pixel blocks from ieeeRandom, turns them into rounded
 * coefficients through forwardDct, gives those to both referenceIdct and the transform under test,
 * and collects the differences per pixel position. The transform arrives as a function pointer, so
 * the default and the scalar variant pass through the same procedure. A further test compares the
 * two directly, and the last two use blocks whose samples can be worked out by hand.
 */
#include "client2/decoders/video/common/zelIDCT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The pseudo-random generator of the IEEE 1180 accuracy procedure.
class ieeeRandom {
public:
    // Returns an integer in -low..high, so low is passed as a magnitude. With low 256 and high 255
    // the fraction is scaled to 0 up to but excluding 512, cut to 0..511 and shifted to -256..255.
    int next(int low, int high) {
        m_state = m_state * 1103515245u + 12345u;
        // Dropping the top and the lowest bit leaves at most 0x7ffffffe, so the quotient below
        // stays under 1 and the result cannot pass high.
        const std::uint32_t i = m_state & 0x7ffffffeu;
        double x = static_cast<double>(i) / static_cast<double>(0x7fffffff);
        x *= (low + high + 1);
        return static_cast<int>(x) - low;
    }

private:
    std::uint32_t m_state = 1;
};

// The factor c makes the eight basis rows orthonormal, which is why the transposed matrix undoes
// the forward transform without further scaling.
double basis(int k, int n) {
    const double pi = 3.14159265358979323846;
    const double c = k == 0 ? std::sqrt(0.125) : 0.5;
    return c * std::cos((2 * n + 1) * k * pi / 16.0);
}

// Separable double-precision transforms: out = B in B^T (forward) and B^T in B (inverse),
// with B[k][n] = basis(k, n).
void forwardDct(const int* in, double* out) {
    double rows[64];
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0;
            for (int x = 0; x < 8; ++x)
                sum += basis(u, x) * in[y * 8 + x];
            rows[y * 8 + u] = sum;
        }
    }
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                sum += basis(v, y) * rows[y * 8 + u];
            out[v * 8 + u] = sum;
        }
    }
}

void referenceIdct(const zelInt16* in, double* out) {
    double rows[64];
    for (int v = 0; v < 8; ++v) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int u = 0; u < 8; ++u)
                sum += basis(u, x) * in[v * 8 + u];
            rows[v * 8 + x] = sum;
        }
    }
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                sum += basis(v, y) * rows[v * 8 + x];
            out[y * 8 + x] = sum;
        }
    }
}

struct accuracyCase {
    int low;
    int high;
    int sign;
};

using transformFunction = void (*)(const zelInt16*, zelInt16*);

// Runs the IEEE 1180 procedure on `blocks` random blocks and checks its five error bounds.
void checkAccuracy(transformFunction transform, const accuracyCase& c, int blocks) {
    // A new generator per call starts from the same state, so a case with sign -1 sees the pixels
    // of its positive twin, negated.
    ieeeRandom random;
    double errorSum[64] = {};
    double squareSum[64] = {};
    int peak = 0;
    for (int b = 0; b < blocks; ++b) {
        int pixels[64];
        for (int i = 0; i < 64; ++i)
            pixels[i] = random.next(c.low, c.high) * c.sign;
        double dct[64];
        forwardDct(pixels, dct);
        zelInt16 coefficients[64];
        // Rounds to nearest and limits to -2048..2047: a flat block of 300 has a DC of 64 * 300 /
        // 8 = 2400, which becomes 2047. The reference receives the same limited values, so this
        // loss does not count as an error of the transform.
        for (int i = 0; i < 64; ++i)
            coefficients[i] =
                static_cast<zelInt16>(std::clamp(std::floor(dct[i] + 0.5), -2048.0, 2047.0));
        double reference[64];
        referenceIdct(coefficients, reference);
        zelInt16 result[64];
        transform(coefficients, result);
        for (int i = 0; i < 64; ++i) {
            const int expected =
                static_cast<int>(std::clamp(std::floor(reference[i] + 0.5), -256.0, 255.0));
            const int actual = std::clamp<int>(result[i], -256, 255);
            const int error = actual - expected;
            peak = std::max(peak, std::abs(error));
            // Errors of +1 and -1 cancel in this sum but not in squareSum, so one exposes a bias
            // and the other the amount of error.
            errorSum[i] += error;
            squareSum[i] += error * error;
        }
    }
    double overallMean = 0;
    double overallSquare = 0;
    for (int i = 0; i < 64; ++i) {
        // At 10000 blocks this allows a net error of 150 per position, and the next check a
        // squared error of 600.
        EXPECT_LE(std::fabs(errorSum[i]) / blocks, 0.015) << "pixel " << i;
        EXPECT_LE(squareSum[i] / blocks, 0.06) << "pixel " << i;
        overallMean += errorSum[i];
        overallSquare += squareSum[i];
    }
    EXPECT_LE(peak, 1);
    EXPECT_LE(std::fabs(overallMean) / (64.0 * blocks), 0.0015);
    EXPECT_LE(overallSquare / (64.0 * blocks), 0.02);
}

const accuracyCase accuracyCases[] = {{256, 255, 1},  {5, 5, 1},  {300, 300, 1},
                                      {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};

// The full procedure: 10000 random blocks per case.
constexpr int blocksPerCase = 10000;

TEST(InverseDct, MeetsIeee1180AccuracyBounds) {
    for (const auto& c : accuracyCases) {
        SCOPED_TRACE(testing::Message()
                     << "range -" << c.low << ".." << c.high << " sign " << c.sign);
        checkAccuracy(zel::vdec::idct::transform, c, blocksPerCase);
    }
}

TEST(InverseDct, PortableVariantMeetsIeee1180AccuracyBounds) {
    for (const auto& c : accuracyCases) {
        SCOPED_TRACE(testing::Message()
                     << "range -" << c.low << ".." << c.high << " sign " << c.sign);
        // The mean limits are divided by the block count, so they apply unchanged to these 2500
        // blocks.
        checkAccuracy(zel::vdec::idct::transformScalar, c, blocksPerCase / 4);
    }
}

TEST(InverseDct, VariantsAgreeAndZeroStaysZero) {
    ieeeRandom random;
    zelInt16 zero[64] = {};
    zelInt16 out[64];
    zel::vdec::idct::transform(zero, out);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[i], 0);
    int differing = 0;
    for (int b = 0; b < 500; ++b) {
        zelInt16 in[64];
        // The shift narrows the range row by row, from -2048..2047 in row 0 to -16..15 in row 7.
        for (int i = 0; i < 64; ++i)
            in[i] = static_cast<zelInt16>(random.next(2048, 2047) >> (i / 8));
        zelInt16 fast[64];
        zelInt16 portable[64];
        zel::vdec::idct::transform(in, fast);
        zel::vdec::idct::transformScalar(in, portable);
        for (int i = 0; i < 64; ++i) {
            ASSERT_LE(std::abs(fast[i] - portable[i]), 1);
            differing += fast[i] != portable[i];
        }
    }
    EXPECT_LT(differing, 50); // only values within float rounding of a half may differ
}

TEST(InverseDct, IntraBlocksClampThroughTheClipTable) {
    zelIdctContext context;
    ASSERT_TRUE(initInverseDct(context, 8));
    zelUInt8 picture[8 * 12];

    zelInt16 dcOnly[64] = {};
    dcOnly[0] = 1024; // a short-header DC byte of 128
    inverseDctIntra(dcOnly, picture, 12, context);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(picture[r * 12 + c], 128);
    }

    struct clampCase {
        zelInt16 dc;
        zelUInt8 expected;
    };
    // The flat level is an eighth of the DC: -600, 700, -256 and 255.875, the last of which rounds
    // up to 256. All four therefore need clamping to a byte.
    const clampCase cases[] = {{-4800, 0}, {5600, 255}, {-2048, 0}, {2047, 255}};
    for (const auto& c : cases) {
        zelInt16 block[64] = {};
        block[0] = c.dc;
        block[1] = 1; // not a DC-only block: the full transform runs
        inverseDctIntra(block, picture, 12, context);
        EXPECT_EQ(picture[0], c.expected) << "dc " << c.dc;
    }
}

TEST(InverseDct, InterBlocksKeepTheirSign) {
    zelInt16 block[64] = {};
    // A DC of -80 gives -80 / 8 = -10 in each sample; a clamp to 0..255 would turn it into 0.
    block[0] = -80;
    zelInt16 residual[8 * 16];
    inverseDctInter(block, residual, 16);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(residual[r * 16 + c], -10);
    }
}

} // namespace
