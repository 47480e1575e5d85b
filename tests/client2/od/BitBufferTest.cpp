/*
 * Pins down the bit-level contract of zelBitBuffer: most significant bit first, a cursor made of a
 * byte position and a bit index, and an overrun flag for access past the end. Each test builds its
 * own buffer, fills it through load or allocate, then checks values together with the cursor and
 * the flag. Reads past the end give zeros and writes past it are dropped, so callers can finish a
 * field and ask hasOverrun afterwards.
 */
#include "client2/od/zelBitBuffer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int value : values)
        out.push_back(static_cast<zelUInt8>(value));
    return out;
}

// Callers pass temporaries that are gone after the statement and read later, so the tests rely on
// the buffer having its own bytes.
zelBitBuffer& load(zelBitBuffer& buffer, const Bytes& data) {
    EXPECT_EQ(buffer.setData(data.data(), static_cast<zelUInt32>(data.size())), 0);
    return buffer;
}

} // namespace

TEST(BitBuffer, ReadsMostSignificantBitFirstAcrossBytes) {
    zelBitBuffer buffer;
    load(buffer, bytes({0xA5, 0x3C, 0xFF, 0x01}));
    EXPECT_EQ(buffer.readBits(1), 1u);
    EXPECT_EQ(buffer.readBits(3), 0x2u);
    EXPECT_EQ(buffer.readBits(8), 0x53u); // 0101 from the first byte, 0011 from the second
    EXPECT_EQ(buffer.getPosition(), 1u);
    EXPECT_EQ(buffer.getBitIndex(), 4);
    // The cursor stands at bit 12, so these 20 bits end exactly at bit 32; reaching the end is no
    // overrun.
    EXPECT_EQ(buffer.readBits(20), 0xCFF01u);
    EXPECT_EQ(buffer.getPosition(), 4u);
    EXPECT_FALSE(buffer.hasOverrun());
}

TEST(BitBuffer, ReadsZeroBitsWithoutMoving) {
    zelBitBuffer buffer;
    load(buffer, bytes({0xFF}));
    EXPECT_EQ(buffer.readBits(0), 0u);
    EXPECT_EQ(buffer.getPosition(), 0u);
    EXPECT_EQ(buffer.getBitIndex(), 0);
}

TEST(BitBuffer, ReadsTheLastByteAndZeroPastTheEnd) {
    zelBitBuffer buffer;
    load(buffer, bytes({0x12, 0xAB}));
    buffer.skipBytes(1);
    EXPECT_EQ(buffer.readBits(8), 0xABu);
    EXPECT_FALSE(buffer.hasOverrun());
    EXPECT_EQ(buffer.readBits(8), 0u);
    EXPECT_TRUE(buffer.hasOverrun());
    EXPECT_EQ(buffer.getPosition(), 2u);
}

TEST(BitBuffer, ReadsMissingBitsOfAStraddlingReadAsZero) {
    zelBitBuffer buffer;
    load(buffer, bytes({0xFF, 0xFF}));
    buffer.readBits(12);
    EXPECT_EQ(buffer.readBits(8), 0xF0u); // four real bits, four zeros
    EXPECT_TRUE(buffer.hasOverrun());
    EXPECT_EQ(buffer.getPosition(), 2u); // the cursor stops at the end
    EXPECT_EQ(buffer.getBitIndex(), 0);
}

TEST(BitBuffer, KeepsTheLowThirtyTwoBitsOfAWideField) {
    zelBitBuffer buffer;
    load(buffer, bytes({0xFF, 0x12, 0x34, 0x56, 0x78, 0x80}));
    EXPECT_EQ(buffer.readBits(33), 0xFE2468ACu); // 0x1FE2468AC
    // 33 bits are four bytes and one bit, so the cursor moves by the full width although the top
    // bit of the value is lost.
    EXPECT_EQ(buffer.getBitIndex(), 1);
    EXPECT_EQ(buffer.getPosition(), 4u);
}

TEST(BitBuffer, PeeksWithoutMovingOrFlagging) {
    zelBitBuffer buffer;
    load(buffer, bytes({0x9C}));
    EXPECT_EQ(buffer.peekBits(4), 0x9u);
    EXPECT_EQ(buffer.getPosition(), 0u);
    EXPECT_EQ(buffer.readBits(8), 0x9Cu);
    EXPECT_EQ(buffer.peekBits(8), 0u);
    EXPECT_FALSE(buffer.hasOverrun());
}

TEST(BitBuffer, StopsReadsAtTheLimitOfABody) {
    zelBitBuffer buffer;
    load(buffer, bytes({0x01, 0x02, 0x03, 0x04}));
    buffer.setLimit(2);
    EXPECT_EQ(buffer.bytesLeft(), 2u);
    EXPECT_EQ(buffer.readBits(16), 0x0102u);
    EXPECT_EQ(buffer.readBits(8), 0u); // the byte after the body is not read
    EXPECT_TRUE(buffer.hasOverrun());
    buffer.setLimit(100); // never beyond the buffer
    EXPECT_EQ(buffer.getLimit(), 4u);
}

TEST(BitBuffer, CountsWholeBytesLeftFromAMidByteCursor) {
    zelBitBuffer buffer;
    load(buffer, bytes({0, 0, 0}));
    buffer.readBits(1);
    // 23 bits remain, which is two whole bytes; the seven loose bits do not count.
    EXPECT_EQ(buffer.bytesLeft(), 2u);
    buffer.byteAlign();
    EXPECT_EQ(buffer.getPosition(), 1u);
    EXPECT_EQ(buffer.bytesLeft(), 2u);
}

TEST(BitBuffer, ReadsADoubleFromItsHighAndLowHalves) {
    zelBitBuffer buffer;
    load(buffer, bytes({0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xC0, 0x04}));
    EXPECT_EQ(buffer.readDouble(), 1.0);
    // 0xC0040000 as the high half is -1.25 * 2; the missing low half reads as zeros and leaves the
    // value exact.
    EXPECT_EQ(buffer.readDouble(), -2.5); // only the high half is there
    EXPECT_TRUE(buffer.hasOverrun());
}

TEST(BitBuffer, WritesBitsAndDropsThosePastTheEnd) {
    zelBitBuffer buffer;
    ASSERT_EQ(buffer.allocate(2), 0);
    // 101, ten ones and a zero make 10111111 111110, so 14 of the 16 bits are used.
    buffer.writeBits(0x5, 3);
    buffer.writeBits(0x3FF, 10);
    buffer.writeBits(0, 1);
    EXPECT_EQ(buffer.getData()[0], 0xBF);
    EXPECT_EQ(buffer.getData()[1], 0xF8);
    buffer.writeBits(0xF, 4); // two bits fit
    EXPECT_EQ(buffer.getData()[1], 0xFB);
    EXPECT_TRUE(buffer.hasOverrun());
    buffer.writeBits(0xFF, 8);
    EXPECT_EQ(buffer.getPosition(), 2u);
}

TEST(BitBuffer, WritesAWideFieldAsZerosAboveItsValue) {
    zelBitBuffer buffer;
    ASSERT_EQ(buffer.allocate(5), 0);
    // Four zero bits come first, then 32 ones: 0F FF FF FF F0.
    buffer.writeBits(0xFFFFFFFF, 36);
    EXPECT_EQ(buffer.getData()[0], 0x0F);
    EXPECT_EQ(buffer.getData()[4], 0xF0);
}

TEST(BitBuffer, SetsOnlyTheOneBitsWhenWritingAtAPosition) {
    zelBitBuffer buffer;
    load(buffer, bytes({0x0F, 0x00}));
    // The bits are ORed in: 0x0F | 0x81 is 0x8F, where a plain store would leave 0x81.
    buffer.writeBitsAt(0, 0x81, 8);
    buffer.writeBitsAt(1, 0x1, 2);
    EXPECT_EQ(buffer.getData()[0], 0x8F);
    EXPECT_EQ(buffer.getData()[1], 0x40);
    EXPECT_EQ(buffer.getPosition(), 0u);
    buffer.writeBitsAt(2, 0xFF, 8); // past the end: nothing
}

TEST(BitBuffer, MeasuresWithoutBytes) {
    zelBitBuffer meter = zelBitBuffer::measuring();
    meter.writeBits(0, 3);
    meter.writeBits(0, 64);
    // 3 + 64 = 67 bits, rounded up to 72, which is 9 bytes.
    meter.byteAlign();
    EXPECT_EQ(meter.getPosition(), 9u);
    EXPECT_FALSE(meter.hasOverrun());
}

TEST(BitBuffer, NeverSkipsBeforeTheStart) {
    zelBitBuffer buffer;
    load(buffer, bytes({1, 2, 3}));
    buffer.skipBytes(2);
    buffer.skipBytes(-1);
    EXPECT_EQ(buffer.getPosition(), 1u);
    // 1 - 5 would be negative, so the cursor is held at 0.
    buffer.skipBytes(-5);
    EXPECT_EQ(buffer.getPosition(), 0u);
}

TEST(BitBuffer, ReleasesItsBytes) {
    zelBitBuffer buffer;
    load(buffer, bytes({1, 2, 3}));
    buffer.release();
    EXPECT_EQ(buffer.getSize(), 0u);
    EXPECT_EQ(buffer.getData(), nullptr);
    EXPECT_EQ(buffer.readBits(8), 0u);
}
