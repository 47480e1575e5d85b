/*
 * Writes sprite trajectory codes as strings of '0' and '1', packs them into bytes with the highest
 * bit first, and checks that the bit reader and trajectory parser give the values back.
 */
#include "media/video/floatingPoint/decoders/common/zelGlobalMotion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zel::vdec;

TEST(GlobalMotion, ReadsTheSpriteTrajectory) {
    // Each warping vector component: dmv_length, the value's bits, a marker.
    struct codeCase {
        int value;
        const char* bits;
    };
    // The code starts with a prefix that gives the number of value bits. Value bits that start
    // with 1 stand for themselves; with 0, 2^n - 1 is subtracted: "011" announces two bits, and
    // "01" gives 1 - 3 = -2.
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
    // Each call takes two codes, horizontal then vertical, and continues where the last stopped.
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
