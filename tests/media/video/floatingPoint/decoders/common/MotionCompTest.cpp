/*
 * Checks the arithmetic of motion vectors and the prediction and reconstruction of blocks. The
 * tests of prediction share a padded frame with a known pattern and compare each block with values
 * computed directly from that frame.
 */
#include "media/video/floatingPoint/decoders/common/zelMotionComp.h"
#include "media/video/floatingPoint/decoders/common/zelVideoLayer.h"

#include <gtest/gtest.h>

namespace {

using namespace zel::vdec;

// Halving 3 gives 1.5 and halving -5 gives -2.5; both go to the odd neighbour, 1 and -3, which is
// a half-sample position.
TEST(MotionComp, ChromaVectorsRoundTowardHalfSamples) {
    // One luma vector (3, -5) gives (1, -3); four summing to (7, 30) give (1, 4).
    EXPECT_EQ(chromaFromLuma(3), 1);
    EXPECT_EQ(chromaFromLuma(-5), -3);
    EXPECT_EQ(chromaFromSum(7, 4), 1);
    EXPECT_EQ(chromaFromSum(30, 4), 4);
    EXPECT_EQ(chromaFromSum(4 * 5, 4), chromaFromLuma(5));
}

// The negative case matters: adding a half and rounding down would turn -2.5 into -2, not -3.
TEST(MotionComp, VectorArithmeticRoundsHalfAwayFromZero) {
    EXPECT_EQ(divRound(5, 2), 3);
    EXPECT_EQ(divRound(-5, 2), -3);
    EXPECT_EQ(divRound(1024, 46), 22);
    EXPECT_EQ(median3(4, -2, 9), 4);
    EXPECT_EQ(clip3(40, -16, 16), 16);
}

class MotionCompPadded : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(allocateFrameStore(store, 176, 144));
        for (int y = 0; y < 144; ++y) {
            // Horizontal neighbours differ by 7 modulo 256, so a block fetched one column off does
            // not match.
            for (int x = 0; x < 176; ++x)
                store.y[y * store.lumaStride + x] = static_cast<zelUInt8>((x * 7 + y * 3) & 0xFF);
        }
        // The padding copies edge samples, so it has to follow the fill.
        padFrameStore(store, 176, 144);
    }
    zelFrameStore store;
};

TEST_F(MotionCompPadded, PaddingRepeatsTheEdgeSamples) {
    for (int y = 0; y < 144; ++y) {
        for (int x = 176; x < 192; ++x)
            ASSERT_EQ(store.y[y * store.lumaStride + x], store.y[y * store.lumaStride + 175]);
        ASSERT_EQ(store.y[y * store.lumaStride - 16], store.y[y * store.lumaStride]);
    }
    for (int x = -16; x < 192; ++x)
        ASSERT_EQ(store.y[-16 * store.lumaStride + x], store.y[x < 0 ? 0 : (x > 175 ? 175 : x)]);
}

// Vectors are in half samples, so -80 means 40 columns to the left. The block then covers columns
// -40 to -25, and each of them clamps to column 0.
TEST_F(MotionCompPadded, FarVectorsPredictTheEdgeExtension) {
    // A vector 40 samples left of the picture (or anywhere far outside) predicts what the
    // infinitely extended picture holds there: the edge column.
    struct farCase {
        int hx;
        int hy;
    };
    const farCase cases[] = {{-80, 0}, {-4000, 33}, {4000, 17}, {1, -4000}, {351, 5000}};
    for (const auto& c : cases) {
        zelUInt8 block[256];
        predictBlock(block, 16, store.y, store.lumaStride, c.hx, c.hy, 16, 176, 144, 0);
        if ((c.hx & 1) != 0 || (c.hy & 1) != 0)
            continue; // only the read bounds matter for these
        for (int r = 0; r < 16; ++r) {
            for (int i = 0; i < 16; ++i) {
                const int x = std::min(std::max((c.hx >> 1) + i, 0), 175);
                const int y = std::min(std::max((c.hy >> 1) + r, 0), 143);
                ASSERT_EQ(block[r * 16 + i], store.y[y * store.lumaStride + x]);
            }
        }
    }
}

// The position (41, 21) is 2 * 20 + 1 and 2 * 10 + 1, so the samples around it start at column 20,
// row 10, where p points. The rounding type lowers the added constant: four samples summing to 10
// give 12 >> 2 = 3 with type 0 and 11 >> 2 = 2 with type 1.
TEST_F(MotionCompPadded, HalfSampleInterpolationFollowsTheRoundingType) {
    const zelUInt8* p = store.y + 10 * store.lumaStride + 20;
    const int s = store.lumaStride;
    for (int rounding = 0; rounding < 2; ++rounding) {
        zelUInt8 both[64];
        zelUInt8 across[64];
        zelUInt8 down[64];
        predictBlock(both, 8, store.y, s, 41, 21, 8, 176, 144, rounding);
        predictBlock(across, 8, store.y, s, 41, 20, 8, 176, 144, rounding);
        predictBlock(down, 8, store.y, s, 40, 21, 8, 176, 144, rounding);
        for (int r = 0; r < 8; ++r) {
            for (int i = 0; i < 8; ++i) {
                const zelUInt8* a = p + r * s + i;
                EXPECT_EQ(both[r * 8 + i], (a[0] + a[1] + a[s] + a[s + 1] + 2 - rounding) >> 2);
                EXPECT_EQ(across[r * 8 + i], (a[0] + a[1] + 1 - rounding) >> 1);
                EXPECT_EQ(down[r * 8 + i], (a[0] + a[s] + 1 - rounding) >> 1);
            }
        }
    }
}

// The predictions run from 0 to 252, so -300 falls below 0 and +300 goes above 255 at every index.
TEST(MotionComp, ReconstructionClampsToTheSampleRange) {
    zelUInt8 prediction[64];
    zelInt16 residual[64];
    for (int i = 0; i < 64; ++i) {
        prediction[i] = static_cast<zelUInt8>(i * 4);
        residual[i] = static_cast<zelInt16>(i % 2 ? 300 : -300);
    }
    zelUInt8 out[64];
    addResidual(out, 8, prediction, 8, residual, 8, 8);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i % 2 ? 255 : 0);
    // Averaging a prediction with itself gives it back, and a null residual adds nothing.
    addBidirectional(out, 8, prediction, prediction, 8, nullptr, 8, 8);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], prediction[i]);
}

} // namespace
