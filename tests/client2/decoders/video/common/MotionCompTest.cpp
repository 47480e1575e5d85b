/*
 * Checks motion compensation from vector arithmetic to the final reconstruction. The
 * MotionCompPadded fixture builds a 176x144 luma plane with a known pattern and a padded border,
 * and its tests compare block predictions with values computed straight from that plane.
 * Half-sample results are checked by formula, quarter-sample ones by a slow reference filter
 * working on clamped coordinates. The remaining tests need no picture and use small blocks whose
 * weighted or clamped results are easy to derive.
 */
#include "client2/decoders/video/common/zelMotionComp.h"
#include "client2/decoders/video/common/zelVideoLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace zel::vdec;

TEST(MotionComp, ChromaVectorsRoundTowardHalfSamples) {
    // One luma vector (3, -5) gives (1, -3); four summing to (7, 30) give (1, 4).
    EXPECT_EQ(chromaFromLuma(3), 1);
    // A luma half sample is a quarter sample in chroma, so -5 means -1.25 samples and moves to
    // -1.5, which is -3 in half samples.
    EXPECT_EQ(chromaFromLuma(-5), -3);
    // The sum of four vectors counts sixteenths of a chroma sample: 7/16 goes to a half, and 30/16
    // goes to 2 whole samples, or 4 halves.
    EXPECT_EQ(chromaFromSum(7, 4), 1);
    EXPECT_EQ(chromaFromSum(30, 4), 4);
    // Four equal vectors must give the same chroma vector as one of them alone.
    EXPECT_EQ(chromaFromSum(4 * 5, 4), chromaFromLuma(5));
}

TEST(MotionComp, VectorArithmeticRoundsHalfAwayFromZero) {
    // 2.5 becomes 3 and -2.5 becomes -3; adding half the divisor and shifting would give -2 for
    // the second.
    EXPECT_EQ(divRound(5, 2), 3);
    EXPECT_EQ(divRound(-5, 2), -3);
    EXPECT_EQ(divRound(1024, 46), 22);
    EXPECT_EQ(median3(4, -2, 9), 4);
    EXPECT_EQ(clip3(40, -16, 16), 16);
}

class MotionCompPadded : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test touches a store
        // that was not allocated.
        ASSERT_TRUE(allocateFrameStore(store, 176, 144));
        // Neighbours differ by 7 across and 3 down, modulo 256, so a prediction that is off by one
        // sample shows up as a mismatch.
        for (int y = 0; y < 144; ++y) {
            for (int x = 0; x < 176; ++x)
                store.y[y * store.lumaStride + x] = static_cast<zelUInt8>((x * 7 + y * 3) & 0xFF);
        }
        // Padding copies the edge samples outwards and so has to follow the fill.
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
    // The row 16 above the picture repeats row 0, and its corners repeat the corner samples.
    for (int x = -16; x < 192; ++x)
        ASSERT_EQ(store.y[-16 * store.lumaStride + x], store.y[x < 0 ? 0 : (x > 175 ? 175 : x)]);
}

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
        // An odd component asks for interpolation, which the plain copy below does not model. Only
        // {-80, 0} is even in both, and its block covers columns -40..-25, all clamped to column
        // 0.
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

TEST_F(MotionCompPadded, HalfSampleInterpolationFollowsTheRoundingType) {
    // The vectors 41 and 21 are in half samples: whole position (20, 10), where p points, plus a
    // half in each direction.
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
                // Rounding type 1 lowers the bias by one, which matters only on ties: samples 2
                // and 3 average to 3 with type 0 and to 2 with type 1.
                EXPECT_EQ(both[r * 8 + i], (a[0] + a[1] + a[s] + a[s + 1] + 2 - rounding) >> 2);
                EXPECT_EQ(across[r * 8 + i], (a[0] + a[1] + 1 - rounding) >> 1);
                EXPECT_EQ(down[r * 8 + i], (a[0] + a[s] + 1 - rounding) >> 1);
            }
        }
    }
}

// The quarter-sample interpolation as the standard defines it, on the picture extended without
// end beyond its edges: sample (x, y) of the extension is the picture's sample at the nearest
// position inside.
int extendedSample(const zelFrameStore& store, int w, int h, int x, int y) {
    return store.y[std::clamp(y, 0, h - 1) * store.lumaStride + std::clamp(x, 0, w - 1)];
}

// One line of the 8-tap filter over n + 1 samples mirrored at both ends, frac picking the
// output.
std::vector<int> referenceLine(const std::vector<int>& p, int frac, int rounding) {
    const int n = static_cast<int>(p.size()) - 1;
    // The mirror repeats the end sample: at(-1) is p[0] and at(-3) is p[2], while for n = 8 at(9)
    // is p[8] and at(11) is p[6].
    auto at = [&](int k) { return p[k < 0 ? -k - 1 : (k > n ? 2 * n + 1 - k : k)]; };
    std::vector<int> out(n);
    for (int c = 0; c < n; ++c) {
        // The weights add up to 32, hence the shift by 5: a flat line of 100 gives (3200 + 16) >>
        // 5 = 100.
        const int sum = 20 * (at(c) + at(c + 1)) - 6 * (at(c - 1) + at(c + 2)) +
                        3 * (at(c - 2) + at(c + 3)) - (at(c - 3) + at(c + 4));
        // The half sample is rounded and clamped before the quarter positions average it with the
        // nearer whole sample, so an overshoot does not carry into them.
        const int half = std::clamp((sum + 16 - rounding) >> 5, 0, 255);
        if (frac == 0)
            out[c] = at(c);
        else if (frac == 1)
            out[c] = (half + at(c) + 1 - rounding) >> 1;
        else if (frac == 2)
            out[c] = half;
        else
            out[c] = (half + at(c + 1) + 1 - rounding) >> 1;
    }
    return out;
}

TEST_F(MotionCompPadded, QuarterSamplePredictionFiltersTheExtendedPicture) {
    // Positions inside, across every edge and far outside, every fraction, both block sizes
    // and both rounding types.
    const int positions[][2] = {{81, 42},   {82, 43},     {83, 41},   {-3, 5},    {-70, -9},
                                {-64, 30},  {-65, 30},    {697, 500}, {700, 570}, {701, 571},
                                {4000, 13}, {-4000, -77}, {13, 5000}, {638, 3},   {2, 566}};
    for (const auto& pos : positions) {
        for (int size : {8, 16}) {
            for (int rounding = 0; rounding < 2; ++rounding) {
                zelUInt8 block[256];
                predictQuarterBlock(block, 16, store.y, store.lumaStride, pos[0], pos[1], size, 176,
                                    144, rounding);
                // The shift rounds down and the mask keeps the fraction in 0..3, also for negative
                // positions: -3 becomes column -1 with fraction 1.
                const int xi = pos[0] >> 2;
                const int yi = pos[1] >> 2;
                std::vector<std::vector<int>> rows;
                // One row more than the block height is filtered, because the vertical pass needs
                // size + 1 samples to produce size outputs.
                for (int r = 0; r <= size; ++r) {
                    std::vector<int> line(size + 1);
                    for (int c = 0; c <= size; ++c)
                        line[c] = extendedSample(store, 176, 144, xi + c, yi + r);
                    auto filtered = referenceLine(line, pos[0] & 3, rounding);
                    rows.push_back(filtered);
                }
                // Columns run over the already filtered rows. Both passes round and clamp, so
                // swapping their order could change the result.
                for (int c = 0; c < size; ++c) {
                    std::vector<int> column(size + 1);
                    for (int r = 0; r <= size; ++r)
                        column[r] = rows[r][c];
                    const auto expected = referenceLine(column, pos[1] & 3, rounding);
                    for (int r = 0; r < size; ++r)
                        ASSERT_EQ(block[r * 16 + c], expected[r])
                            << pos[0] << "," << pos[1] << " size " << size << " rounding "
                            << rounding << " at " << c << "," << r;
                }
            }
        }
    }
}

TEST(MotionComp, OverlappedBlocksWeighTheNeighbouringPredictions) {
    zelUInt8 own[64];
    zelUInt8 zero[64] = {};
    zelUInt8 same[64];
    for (int i = 0; i < 64; ++i) {
        own[i] = 80;
        same[i] = static_cast<zelUInt8>(i * 3);
    }
    zelUInt8 out[64];
    // Equal predictions stay as they are: the weights of every sample sum to 8.
    overlapBlock(out, 8, same, same, same, same, same);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[i], same[i]);
    // The block's own weight: 4 in the corners, 6 in the centre, 5 elsewhere.
    overlapBlock(out, 8, own, zero, zero, zero, zero);
    // With all neighbours at 0 the results are 80 times the own weight over 8: 40 for 4, 60 for 6
    // and 50 for 5.
    EXPECT_EQ(out[0], 40);
    EXPECT_EQ(out[7 * 8 + 7], 40);
    EXPECT_EQ(out[3 * 8 + 3], 60);
    EXPECT_EQ(out[1 * 8 + 3], 50);
    // The above neighbour counts in the upper half only, the right one in the right half only.
    overlapBlock(out, 8, zero, own, zero, zero, zero);
    // The above neighbour weighs 2 of 8 in this corner and 1 of 8 one row further down, giving 20
    // and 10.
    EXPECT_EQ(out[0], 20);
    EXPECT_EQ(out[1 * 8 + 0], 10);
    EXPECT_EQ(out[4 * 8 + 4], 0);
    overlapBlock(out, 8, zero, zero, zero, zero, own);
    EXPECT_EQ(out[7], 20);
    EXPECT_EQ(out[1 * 8 + 6], 20);
    EXPECT_EQ(out[3], 0);
}

TEST(MotionComp, ReconstructionClampsToTheSampleRange) {
    zelUInt8 prediction[64];
    zelInt16 residual[64];
    // The predictions run from 0 to 252, so adding or subtracting 300 leaves the byte range at
    // each position.
    for (int i = 0; i < 64; ++i) {
        prediction[i] = static_cast<zelUInt8>(i * 4);
        residual[i] = static_cast<zelInt16>(i % 2 ? 300 : -300);
    }
    zelUInt8 out[64];
    addResidual(out, 8, prediction, 8, residual, 8, 8);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], i % 2 ? 255 : 0);
    // A null residual means the plain average of the two predictions; as both are the same block,
    // it must come back unchanged.
    addBidirectional(out, 8, prediction, prediction, 8, nullptr, 8, 8);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(out[i], prediction[i]);
}

} // namespace
