/*
 * Checks the mixer that adds 16-bit little-endian samples from several input buffers and writes
 * the saturated sum to each output, and the functions that load and store one such sample. Lengths
 * passed to mixVoices are in bytes, not samples. The helpers here build and read buffers with
 * their own byte arithmetic, so an error in the tested load and store functions cannot hide
 * itself.
 */
#include "client2/are/zelAREFormat.h"
#include "client2/are/zelAREMixVoices.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<zelUInt8> samples(const std::vector<zelInt16>& values) {
    std::vector<zelUInt8> bytes;
    for (zelInt16 v : values) {
        bytes.push_back(zelUInt8(zelUInt16(v) & 0xFF));
        bytes.push_back(zelUInt8(zelUInt16(v) >> 8));
    }
    return bytes;
}

zelInt16 sampleAt(const std::vector<zelUInt8>& bytes, size_t index) {
    return zelInt16(zelUInt16(bytes[2 * index]) | zelUInt16(bytes[2 * index + 1]) << 8);
}

struct Case {
    const char* what;
    std::vector<zelInt16> inputs; // one sample per input
    zelInt16 expected;
};

// The three-input rows tell one final clamp from a clamp after each addition: 30000 + 10000
// clamped early is 32767, and less 20000 leaves 12767 instead of 20000.
const Case cases[] = {
    {"saturates upwards", {30000, 10000}, 32767},
    {"saturates downwards", {-32768, -1}, -32768},
    {"an overflow on the way changes nothing", {30000, 10000, -20000}, 20000},
    {"the same inputs reordered", {-20000, 30000, 10000}, 20000},
    {"the same inputs reordered again", {10000, -20000, 30000}, 20000},
    {"no inputs give silence", {}, 0},
    {"one input is copied", {-1234}, -1234},
};

TEST(MixVoices, SumsEverySampleOnceAndSaturatesTheSum) {
    for (const Case& c : cases) {
        std::vector<std::vector<zelUInt8>> buffers;
        // The second sample is half the first, so reading the wrong position changes the sum: the
        // first row gives 15000 + 5000 = 20000, with no saturation.
        for (zelInt16 v : c.inputs)
            buffers.push_back(samples({v, zelInt16(v / 2)}));
        std::vector<const zelUInt8*> inputs;
        zelInt32 secondSum = 0;
        for (size_t i = 0; i < buffers.size(); ++i) {
            inputs.push_back(buffers[i].data());
            secondSum += c.inputs[i] / 2;
        }
        // Filled with 777 so that the row without inputs shows silence being written, not a buffer
        // left alone.
        std::vector<zelUInt8> output = samples({777, 777});
        zelUInt8* outputs[] = {output.data()};
        zel::are::mixVoices(4, zelUInt32(inputs.size()), inputs.data(), 1, outputs);
        EXPECT_EQ(sampleAt(output, 0), c.expected) << c.what;
        // Every input's next sample is read from its own next position.
        EXPECT_EQ(sampleAt(output, 1), zel::are::saturate16(secondSum)) << c.what;
    }
}

TEST(MixVoices, MixesOnlyTheFirstThirtyTwoInputs) {
    // The 33rd input is the only one that is not 1: counting it would give 1032 instead of 32.
    std::vector<std::vector<zelUInt8>> buffers(33, samples({1}));
    buffers[32] = samples({1000});
    std::vector<const zelUInt8*> inputs;
    for (auto& b : buffers)
        inputs.push_back(b.data());
    std::vector<zelUInt8> output(2, 0);
    zelUInt8* outputs[] = {output.data()};
    zel::are::mixVoices(2, 33, inputs.data(), 1, outputs);
    EXPECT_EQ(sampleAt(output, 0), 32);
}

TEST(MixVoices, LeavesTheLastByteOfAnOddCountAndWritesEveryOutput) {
    std::vector<zelUInt8> input = samples({100, 200});
    // Five bytes hold two whole samples and one spare. The spare input byte differs from both
    // outputs' fill, so copying it would show.
    input.push_back(0x55);
    const zelUInt8* inputs[] = {input.data()};
    std::vector<zelUInt8> a(5, 0xAA), b(5, 0xBB);
    zelUInt8* outputs[] = {a.data(), b.data()};
    zel::are::mixVoices(5, 1, inputs, 2, outputs);
    EXPECT_EQ(sampleAt(a, 0), 100);
    EXPECT_EQ(sampleAt(a, 1), 200);
    EXPECT_EQ(a[4], 0xAA);
    EXPECT_EQ(sampleAt(b, 1), 200);
    EXPECT_EQ(b[4], 0xBB);
}

TEST(MixVoices, WritesSilenceWithoutInputs) {
    std::vector<zelUInt8> output = samples({5, -5, 7});
    zelUInt8* outputs[] = {output.data()};
    // With a count of 0 the input array may be null; all six bytes are still overwritten.
    zel::are::mixVoices(6, 0, nullptr, 1, outputs);
    EXPECT_EQ(output, std::vector<zelUInt8>(6, 0));
}

TEST(Samples, ReadAndWriteSixteenBitsLittleEndianAtAnyAlignment) {
    // -256 and 255 are 0xFF00 and 0x00FF, each the other with its bytes swapped, so a wrong byte
    // order cannot pass.
    const struct {
        zelInt16 value;
        zelUInt8 low, high;
    } table[] = {{0, 0x00, 0x00},      {1, 0x01, 0x00},      {-1, 0xFF, 0xFF},
                 {0x1234, 0x34, 0x12}, {-32768, 0x00, 0x80}, {32767, 0xFF, 0x7F},
                 {-256, 0x00, 0xFF},   {255, 0xFF, 0x00}};
    for (const auto& row : table) {
        // At an odd address, between bytes that must stay as they are.
        zelUInt8 bytes[4] = {0xA5, 0xA5, 0xA5, 0xA5};
        zel::are::storeAt(bytes + 1, row.value);
        EXPECT_EQ(bytes[1], row.low) << row.value;
        EXPECT_EQ(bytes[2], row.high) << row.value;
        EXPECT_EQ(bytes[0], 0xA5) << row.value;
        EXPECT_EQ(bytes[3], 0xA5) << row.value;
        // The qualified name picks the tested function over this file's helper. Reading back must
        // restore the sign: 00 80 is -32768, not 32768.
        EXPECT_EQ(zel::are::sampleAt(bytes + 1), row.value);
    }
}

} // namespace
