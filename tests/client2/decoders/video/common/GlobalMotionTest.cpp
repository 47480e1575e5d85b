#include "client2/decoders/video/common/zelGlobalMotion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using namespace zel::vdec;

// A plane of exactly width x height samples, so that the address sanitizer sees any read
// outside the picture.
struct plane {
    plane(int w, int h) : width(w), height(h), samples(static_cast<size_t>(w) * h) {}
    zelUInt8& at(int x, int y) { return samples[static_cast<size_t>(y) * width + x]; }
    int width;
    int height;
    std::vector<zelUInt8> samples;
};

plane pattern(int w, int h) {
    plane p(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            p.at(x, y) = static_cast<zelUInt8>((x * 5 + y * 11 + (x * y) % 7) & 0xFF);
    }
    return p;
}

std::vector<zelUInt8> predictLuma(const zelGlobalMotion& gmc, plane& p, int x, int y,
                                  int rounding = 0) {
    std::vector<zelUInt8> block(256);
    globalMotionLuma(gmc, p.samples.data(), p.width, p.width, p.height, x, y, rounding,
                     block.data(), 16);
    return block;
}

TEST(GlobalMotion, OnePointTranslatesByItsHalfSampleMotion) {
    // du = 4, dv = -2 half samples: every macroblock comes from 2 samples right, 1 up.
    plane p = pattern(64, 48);
    const int du[3] = {4, 0, 0};
    const int dv[3] = {-2, 0, 0};
    for (int accuracy = 0; accuracy < 4; ++accuracy) {
        zelGlobalMotion gmc;
        setGlobalMotion(gmc, 1, accuracy, du, dv, 64, 48);
        const auto block = predictLuma(gmc, p, 16, 16);
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c)
                ASSERT_EQ(block[r * 16 + c], p.at(16 + c + 2, 16 + r - 1)) << accuracy;
        }
        int vx = 0;
        int vy = 0;
        globalMotionVector(gmc, 16, 16, false, 1, vx, vy);
        EXPECT_EQ(vx, 4);
        EXPECT_EQ(vy, -2);
        globalMotionVector(gmc, 16, 16, true, 1, vx, vy);
        EXPECT_EQ(vx, 8);
        EXPECT_EQ(vy, -4);
    }
}

TEST(GlobalMotion, WarpingsWithoutMotionPredictTheColocatedBlock) {
    plane p = pattern(64, 48);
    const int none[3] = {0, 0, 0};
    for (int points = 0; points <= 3; ++points) {
        zelGlobalMotion gmc;
        setGlobalMotion(gmc, points, 3, none, none, 64, 48);
        const auto block = predictLuma(gmc, p, 32, 16, 1);
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c)
                ASSERT_EQ(block[r * 16 + c], p.at(32 + c, 16 + r)) << points;
        }
        zelUInt8 chroma[64];
        globalMotionChroma(gmc, p.samples.data(), p.width, 32, 24, 8, 8, 0, chroma, 8);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ(chroma[r * 8 + c], p.at(8 + c, 8 + r)) << points;
        }
        int vx = 1;
        int vy = 1;
        globalMotionVector(gmc, 32, 16, true, 1, vx, vy);
        EXPECT_EQ(vx, 0) << points;
        EXPECT_EQ(vy, 0) << points;
    }
}

TEST(GlobalMotion, TwoAndThreePointsScaleThePicture) {
    // A horizontal ramp of 2 per sample; moving the second corner of a 64-wide picture by 64
    // half samples stretches x by 1.5, the third corner of a 48-high one by 48 half samples
    // stretches y by 1.5 as well. Bilinear interpolation of a ramp is exact.
    plane p(160, 120);
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x)
            p.at(x, y) = static_cast<zelUInt8>(std::min(2 * x + y / 2, 255));
    }
    const int du[3] = {0, 64, 0};
    const int dv[3] = {0, 0, 48};
    zelGlobalMotion two;
    setGlobalMotion(two, 2, 3, du, dv, 64, 48);
    const auto scaled = predictLuma(two, p, 16, 0);
    for (int c = 0; c < 16; ++c)
        EXPECT_EQ(scaled[c], 3 * (16 + c)) << c; // row 0: x maps to 1.5 x
    zelGlobalMotion three;
    setGlobalMotion(three, 3, 3, du, dv, 64, 48);
    const auto both = predictLuma(three, p, 16, 32);
    for (int r = 0; r < 16; r += 2) {
        for (int c = 0; c < 16; ++c)
            EXPECT_EQ(both[r * 16 + c], 3 * (16 + c) + (3 * (32 + r) / 2) / 2) << c << "," << r;
    }
    // The average motion of macroblock (16, 0): x moves by 0.5 x, on average 11.75 samples.
    int vx = 0;
    int vy = 0;
    globalMotionVector(two, 16, 0, false, 3, vx, vy);
    EXPECT_EQ(vx, 24); // 23.5 half samples, rounded away from zero
    EXPECT_EQ(vy, 8);  // rotation-free two-point warping scales y alike: 0.5 * 7.5 samples
}

TEST(GlobalMotion, WarpedPositionsOutsideTheReferenceTakeItsEdgeSamples) {
    plane p = pattern(48, 32);
    const int cases[][3] = {{16000, -16000, 0}, {-16383, 16383, 5}, {300, -9000, -200}};
    for (const auto& c : cases) {
        const int du[3] = {c[0], c[2], c[1]};
        const int dv[3] = {c[1], c[0], c[2]};
        for (int points = 1; points <= 3; ++points) {
            zelGlobalMotion gmc;
            setGlobalMotion(gmc, points, 2, du, dv, 48, 32);
            const auto block = predictLuma(gmc, p, 32, 16, 1);
            if (points == 1) {
                // A pure translation far outside reads one corner of the picture.
                const int x = c[0] > 0 ? 47 : 0;
                const int y = c[1] > 0 ? 31 : 0;
                for (zelUInt8 v : block)
                    ASSERT_EQ(v, p.at(x, y));
            }
            zelUInt8 chroma[64];
            globalMotionChroma(gmc, p.samples.data(), p.width, 24, 16, 8, 8, 0, chroma, 8);
            int vx = 0;
            int vy = 0;
            globalMotionVector(gmc, 32, 16, false, 1, vx, vy);
            EXPECT_GE(vx, -32);
            EXPECT_LE(vx, 31);
        }
    }
}

TEST(GlobalMotion, ReadsTheSpriteTrajectory) {
    // Each warping vector component: dmv_length, the value's bits, a marker.
    struct codeCase {
        int value;
        const char* bits;
    };
    const codeCase codes[] = {{0, "00"},
                              {1, "0101"},
                              {-1, "0100"},
                              {3, "01111"},
                              {-2, "01101"},
                              {5, "100101"},
                              {-300, "1111110011010011"},
                              {16383, "11111111111011111111111111"}};
    std::string all;
    for (const auto& c : codes)
        all += std::string(c.bits) + "1";
    all += "00000000";
    std::vector<zelUInt8> bytes((all.size() + 7) / 8);
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '1')
            bytes[i / 8] |= static_cast<zelUInt8>(0x80 >> (i % 8));
    }
    zelBitReader reader;
    initBitReader(reader, bytes.data(), static_cast<zelUInt32>(bytes.size()));
    int du[3] = {};
    int dv[3] = {};
    for (size_t i = 0; i + 1 < std::size(codes); i += 2) {
        ASSERT_TRUE(readSpriteTrajectory(reader, 1, du, dv)) << i;
        EXPECT_EQ(du[0], codes[i].value);
        EXPECT_EQ(dv[0], codes[i + 1].value);
    }
    // A missing marker bit fails the trajectory.
    const zelUInt8 noMarker[] = {0x50, 0x00}; // length 1, value 1, marker 0
    initBitReader(reader, noMarker, sizeof(noMarker));
    EXPECT_FALSE(readSpriteTrajectory(reader, 1, du, dv));
}

} // namespace
