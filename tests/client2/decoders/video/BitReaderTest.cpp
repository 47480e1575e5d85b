/*
 * Checks the order in which the bit reader delivers bits and what it does at the end of the data.
 * The calls within a test depend on each other, since getBits, skipBits and alignBits move the
 * position while peekBits leaves it.
 */
#include "client2/decoders/video/zelBitReader.h"

#include <gtest/gtest.h>

namespace {

TEST(BitReader, ReadsMostSignificantBitFirstAcrossBytes) {
    const zelUInt8 data[] = {0xA5, 0x3C, 0xFF, 0x00, 0x81, 0x42, 0x24, 0x18, 0x99};
    zelBitReader r;
    initBitReader(r, data, sizeof(data));
    EXPECT_EQ(getBits(r, 0), 0u);
    EXPECT_EQ(bitPosition(r), 0u);
    EXPECT_EQ(getBits(r, 3), 5u);
    // After 3 bits the window takes 5 bits of 0xA5, three whole bytes and 3 bits of 0x81, so it
    // spans five bytes.
    EXPECT_EQ(peekBits(r, 32), 0x29E7F804u);
    EXPECT_EQ(getBits(r, 13), 0x053Cu);
    alignBits(r);
    EXPECT_EQ(bitPosition(r), 16u);
    getBits(r, 1);
    alignBits(r);
    EXPECT_EQ(bitPosition(r), 24u);
    EXPECT_EQ(getBits(r, 32), 0x00814224u);
    EXPECT_FALSE(r.overrun);
}

TEST(BitReader, ReadsZerosPastTheEndAndFlagsTheOverrun) {
    const zelUInt8 data[] = {0xFF, 0xFF};
    zelBitReader r;
    initBitReader(r, data, sizeof(data));
    EXPECT_EQ(peekBits(r, 24), 0xFFFF00u);
    EXPECT_EQ(getBits(r, 12), 0xFFFu);
    EXPECT_FALSE(r.overrun);
    // Four 1 bits remain and four 0 bits are filled in: 11110000.
    EXPECT_EQ(getBits(r, 8), 0xF0u);
    EXPECT_TRUE(r.overrun);
    EXPECT_EQ(bitPosition(r), 16u);
    EXPECT_TRUE(atEnd(r));
    EXPECT_EQ(getBits(r, 32), 0u);
    skipBits(r, 1000000);
    EXPECT_EQ(bitPosition(r), 16u);
}

TEST(BitReader, EmptyOrNullDataReadsZeros) {
    zelBitReader r;
    initBitReader(r, nullptr, 100);
    EXPECT_EQ(r.size, 0u);
    EXPECT_EQ(getBits(r, 5), 0u);
    EXPECT_TRUE(r.overrun);
}

} // namespace
