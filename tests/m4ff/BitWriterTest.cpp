/*
 * Checks how bits collect into bytes, in the growing array, in the writer on top of it and in an
 * output file, and how descriptor sizes are encoded.
 */
#include "m4ff/zelM4FFBitWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Leaves out a last byte that is not yet full.
std::vector<zelUInt8> arrayBytes(const zelM4FFBitArray& array) {
    return std::vector<zelUInt8>(array.buffer.begin(), array.buffer.begin() + array.bitCount / 8);
}

TEST(BitArray, DoublesItsCapacityAsBytesArrive) {
    auto array = zelM4FFBitArray::create();
    EXPECT_EQ(array->capacity, 1);
    for (zelInt32 byte : {0x12, 0x34, 0x56})
        array->appendBits(byte, 8);
    EXPECT_EQ(array->bitCount, 24);
    EXPECT_EQ(array->capacity, 4);
    // The third byte raises the capacity from 2 to 4, and the buffer spans the whole capacity,
    // hence the trailing zero.
    EXPECT_EQ(array->buffer, (std::vector<zelUInt8>{0x12, 0x34, 0x56, 0x00}));
    array->appendBits(5, 8);
    array->appendBits(7, 0);
    EXPECT_EQ(array->buffer[3], 0x05);
    EXPECT_EQ(array->bitCount, 32);
    array->release();
    EXPECT_EQ(array->bitCount, 0);
}

TEST(BitWriter, PacksFieldsMostSignificantBitFirst) {
    zelM4FFBitWriter writer;
    writer.putBits(3, 0b101);
    writer.putBits(5, 0b00001);
    writer.putBits(32, 0xDEADBEEF, "zelM4FF");
    writer.putBits(4, 0xF);
    // 3 + 5 + 32 + 4 bits make 44. The first two fields form 101 00001, or 0xA1, and the last four
    // bits do not show among the five full bytes.
    EXPECT_EQ(writer.getTotalBits(), 44);
    EXPECT_EQ(arrayBytes(writer.getBitArray()),
              (std::vector<zelUInt8>{0xA1, 0xDE, 0xAD, 0xBE, 0xEF}));
}

TEST(BitWriter, CompletesTheLastByteOfItsOutputFile) {
    char pattern[] = "/tmp/kemro-bits-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        // The scope ends the writer before the file is read, since its destructor writes the last
        // byte.
        zelM4FFBitWriter writer(pattern);
        ASSERT_TRUE(writer.hasOutputFile());
        writer.putBits(12, 0xABC);
        const zelUInt8 raw[] = {1, 2};
        // The four pending bits (0xC) stay behind while the raw bytes go out, and follow at the
        // end padded to 0xC0.
        writer.writeBytes(raw, 2);
    }
    std::ifstream in(pattern, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(pattern);
    EXPECT_EQ(bytes, std::string("\xAB\x01\x02\xC0", 4));
}

TEST(BitWriter, EncodesDescriptorSizesInFourBytes) {
    struct Case {
        zelUInt32 size;
        zelUInt8 bytes[4];
    };
    // Seven bits go in each byte, and the top bit is set on all but the last: 300 is 2 * 128 + 44,
    // giving 0x82 0x2C.
    const Case cases[] = {
        {0, {0x80, 0x80, 0x80, 0x00}},
        {300, {0x80, 0x80, 0x82, 0x2C}},
        {0x4000, {0x80, 0x81, 0x80, 0x00}},
        {(1u << 28) - 1, {0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        zelUInt8 out[4] = {};
        encodeDescriptorSize(c.size, out);
        EXPECT_EQ(std::vector<zelUInt8>(out, out + 4), std::vector<zelUInt8>(c.bytes, c.bytes + 4))
            << c.size;
    }
}

} // namespace
