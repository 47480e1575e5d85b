/*
 * Holds the vector builds of the video kernels to the exact output of the portable build.
 * vectorBuilds lists the builds that can run here, and the two comparison tests feed the same
 * samples, residuals and coefficients to each of them and to portableKernels, accepting no
 * difference. Interpolation reads from planes with a margin, while reconstruction and transforms
 * work on separate 8x8 blocks. The last test covers the selection of the active build, which is
 * shared state that useKernels changes and kernels reports.
 */
#include "client2/decoders/video/common/zelVideoKernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace zel::vdec;

// A build is listed only if its pointer is not null and the processor reaches its level, since
// running unsupported instructions would end the test program. The list can be empty, and then the
// comparison loops have nothing to do and pass.
std::vector<const videoKernels*> vectorBuilds() {
    std::vector<const videoKernels*> builds;
    if (sse2Kernels() && bestKernelLevel() >= kernelLevel::sse2)
        builds.push_back(sse2Kernels());
    if (avx2Kernels() && bestKernelLevel() >= kernelLevel::avx2)
        builds.push_back(avx2Kernels());
    return builds;
}

// A plane of random samples with a margin on every side, as the frame store's border gives.
struct plane {
    static constexpr int stride = 80;
    plane(std::mt19937& random, int low, int high) : samples(stride * 64) {
        std::uniform_int_distribution<int> d(low, high);
        for (auto& s : samples)
            s = static_cast<zelUInt8>(d(random));
    }
    // Position (0, 0) lies 16 rows and 16 columns inside the buffer, at index 16 * 80 + 16 = 1296,
    // so filters may read a little before the block.
    const zelUInt8* at(int x, int y) const { return samples.data() + (16 + y) * stride + 16 + x; }
    std::vector<zelUInt8> samples;
};

// Every vector build predicts every block size, fraction and rounding as the portable build
// does, on random samples and on the extremes (all 0 and all 255 next to each other make the
// filter's sums overshoot both ways).
TEST(VideoKernels, VectorBuildsInterpolateAsThePortableOne) {
    std::mt19937 random(7);
    // The narrow ranges 0..1 and 254..255 keep results next to the clamping limits, where a small
    // difference in rounding shows.
    const plane planes[] = {plane(random, 0, 255), plane(random, 0, 1), plane(random, 254, 255)};
    // Runs of three 0 and three 255 follow each other through the whole buffer. As 80 is no
    // multiple of 6, the pattern shifts by two samples from row to row, so the vertical filter
    // meets changes as well.
    std::vector<zelUInt8> extremes(plane::stride * 64);
    for (size_t i = 0; i < extremes.size(); ++i)
        extremes[i] = ((i / 3) & 1) ? 255 : 0;
    for (const videoKernels* build : vectorBuilds()) {
        for (int size : {8, 16}) {
            for (int trial = 0; trial < 4; ++trial) {
                // The start moves with the trial, so the builds also read from differently aligned
                // addresses.
                const zelUInt8* src = trial < 3 ? planes[trial].at(trial, trial + 1)
                                                : extremes.data() + 16 * plane::stride + 17;
                for (int rounding = 0; rounding < 2; ++rounding) {
                    // The low two bits of f are the horizontal fraction and the next two the
                    // vertical one: f = 6 means fx 2 and fy 1. The whole-sample position f = 0 is
                    // left out.
                    for (int f = 1; f < 16; ++f) {
                        const int fx = f & 3;
                        const int fy = f >> 2;
                        zelUInt8 want[16 * 16];
                        zelUInt8 got[16 * 16];
                        const auto& p = portableKernels();
                        (size == 16 ? p.quarter16 : p.quarter8)(want, 16, src, plane::stride, fx,
                                                                 fy, rounding);
                        (size == 16 ? build->quarter16 : build->quarter8)(
                            got, 16, src, plane::stride, fx, fy, rounding);
                        for (int r = 0; r < size; ++r)
                            for (int c = 0; c < size; ++c)
                                ASSERT_EQ(got[r * 16 + c], want[r * 16 + c])
                                    << "quarter " << size << " fx " << fx << " fy " << fy
                                    << " rounding " << rounding << " at " << r << "," << c;
                        // The half-sample kernels take 0 or 1 per direction, so only f = 1, 4 and
                        // 5 go on from here.
                        if (fx > 1 || fy > 1)
                            continue;
                        (size == 16 ? p.half16 : p.half8)(want, 16, src, plane::stride, fx, fy,
                                                          rounding);
                        (size == 16 ? build->half16 : build->half8)(got, 16, src, plane::stride,
                                                                    fx, fy, rounding);
                        for (int r = 0; r < size; ++r)
                            for (int c = 0; c < size; ++c)
                                ASSERT_EQ(got[r * 16 + c], want[r * 16 + c])
                                    << "half " << size << " fx " << fx << " fy " << fy;
                        if (size != 8)
                            continue;
                        // The pair of chrominance blocks: as two eight-wide blocks, in every
                        // build (the second from another spot of the plane).
                        const zelUInt8* other = src + 3 * plane::stride + 5;
                        zelUInt8 wantB[16 * 16];
                        zelUInt8 gotB[16 * 16];
                        p.half8(wantB, 16, other, plane::stride, fx, fy, rounding);
                        // From here want holds the portable half8 result for src and wantB the one
                        // for other. The portable pair kernel is checked against them too, as it
                        // must equal two single calls.
                        for (const videoKernels* pair : {&p, build}) {
                            pair->half8Pair(got, gotB, 16, src, other, plane::stride, fx, fy,
                                            rounding);
                            for (int r = 0; r < 8; ++r)
                                for (int c = 0; c < 8; ++c) {
                                    ASSERT_EQ(got[r * 16 + c], want[r * 16 + c])
                                        << "pair fx " << fx << " fy " << fy;
                                    ASSERT_EQ(gotB[r * 16 + c], wantB[r * 16 + c])
                                        << "pair fx " << fx << " fy " << fy;
                                }
                        }
                    }
                }
            }
        }
    }
}

TEST(VideoKernels, VectorBuildsReconstructAsThePortableOne) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> sample(0, 255);
    // Residuals up to 300 either way push many sums below 0 or above 255, so the clamps of the
    // builds are compared as well.
    std::uniform_int_distribution<int> residual(-300, 300);
    std::uniform_int_distribution<int> coefficient(-2048, 2047);
    for (const videoKernels* build : vectorBuilds()) {
        for (int trial = 0; trial < 200; ++trial) {
            zelUInt8 a[5][64];
            for (auto& block : a)
                for (auto& s : block)
                    s = static_cast<zelUInt8>(sample(random));
            zelInt16 e[64];
            for (auto& v : e)
                v = static_cast<zelInt16>(residual(random));
            zelUInt8 want[64];
            zelUInt8 got[64];
            portableKernels().addResidual(want, 8, a[0], 8, e, 8, 8);
            build->addResidual(got, 8, a[0], 8, e, 8, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64));
            // Odd trials pass a residual and even ones null, so both paths of the bidirectional
            // kernel run.
            portableKernels().addBidirectional(want, 8, a[0], a[1], 8, trial & 1 ? e : nullptr, 8, 8);
            build->addBidirectional(got, 8, a[0], a[1], 8, trial & 1 ? e : nullptr, 8, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64));
            portableKernels().overlap(want, 8, a[0], a[1], a[2], a[3], a[4]);
            build->overlap(got, 8, a[0], a[1], a[2], a[3], a[4]);
            ASSERT_EQ(0, std::memcmp(want, got, 64));

            // Transforms of sparse blocks (the zero rows and columns the builds skip) and of
            // full ones.
            zelInt16 in[64] = {};
            // Between 1 and 64 positions are filled. As 37 is odd, i * 37 modulo 64 does not
            // repeat within a block: trial 1 writes positions 1 and 38, and trial 63 writes all
            // 64.
            const int used = 1 + trial % 64;
            for (int i = 0; i < used; ++i)
                in[(i * 37 + trial) % 64] = static_cast<zelInt16>(coefficient(random));
            zelInt16 wantOut[64];
            zelInt16 gotOut[64];
            // The transforms must agree exactly. wantOut also serves as the residual from which
            // the expected results of idctAdd and idctPut are derived below.
            portableKernels().idct(in, wantOut);
            build->idct(in, gotOut);
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(gotOut[i], wantOut[i]) << "coefficient " << i << " trial " << trial;

            // Straight into a picture: what the transform and a clamp or addResidual give, in
            // every build (the clamps bite with coefficients this large).
            portableKernels().addResidual(want, 8, a[2], 8, wantOut, 8, 8);
            // idctAdd uses the destination as its prediction and overwrites it, so a[2] is loaded
            // before each of the two calls.
            std::memcpy(got, a[2], 64);
            build->idctAdd(in, got, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64)) << "add, trial " << trial;
            std::memcpy(got, a[2], 64);
            portableKernels().idctAdd(in, got, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64)) << "portable add, trial " << trial;
            // idctPut stores the clamped transform without adding to the picture, so what got
            // still holds from the previous step must not influence the result.
            for (int i = 0; i < 64; ++i)
                want[i] = static_cast<zelUInt8>(wantOut[i] < 0 ? 0 : (wantOut[i] > 255 ? 255 : wantOut[i]));
            build->idctPut(in, got, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64)) << "put, trial " << trial;
            portableKernels().idctPut(in, got, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64)) << "portable put, trial " << trial;
        }
    }
}

TEST(VideoKernels, UseKernelsNeverPicksABuildTheProcessorLacks) {
    // Asks for the portable build first, so that the second request has to change the selection. A
    // request for avx2 falls back to the best level available, and that level stays active
    // afterwards.
    EXPECT_EQ(useKernels(kernelLevel::portable), kernelLevel::portable);
    EXPECT_EQ(kernels().level, kernelLevel::portable);
    EXPECT_EQ(useKernels(kernelLevel::avx2), bestKernelLevel());
    EXPECT_EQ(kernels().level, bestKernelLevel());
}

} // namespace
