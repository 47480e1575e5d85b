/*
 * Checks how access units are found in an RTP payload, how long they last and how they are
 * stamped. A layout gives the constant size or the bit widths of the header fields; from it the
 * reader turns the header section into entries with offset, announced size and bytes present, and
 * zelAUTimestamp() works on such entries together with a unit duration. Durations are derived from
 * audio configurations, some written as literal bytes and some packed bit by bit with the writer
 * below. Malformed header sections are tried as well as good ones.
 */
#include "protocols/rtp/zelRTPPayloadFormat.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<zelUInt8> bytes(std::initializer_list<int> values) {
    std::vector<zelUInt8> out;
    for (int v : values)
        out.push_back(static_cast<zelUInt8>(v));
    return out;
}

// Packs fields most significant bit first, as an AudioSpecificConfig is laid out.
struct bitWriter {
    std::vector<zelUInt8> out;
    // Number of bits written so far; its remainder modulo 8 is the next free position in the last
    // byte, counted from the top.
    unsigned used = 0;
    // Returns the writer so that fields can be chained. For example, put(8, 5).put(11, 4) writes
    // 01000 and 1011, giving the bytes 0x45 and 0x80.
    bitWriter& put(zelUInt32 value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            // A zero byte is added just before its first bit is needed, so an unfinished last byte
            // is filled up with zero bits.
            if (used % 8 == 0)
                out.push_back(0);
            if ((value >> i) & 1)
                out.back() |= static_cast<zelUInt8>(0x80 >> (used % 8));
            ++used;
        }
        return *this;
    }
};

// Size and index add up to whole bytes in both layouts: 13 + 3 bits make a 2-byte header, 6 + 2
// bits a 1-byte header.
const zelAUHeaderLayout hbr{0, 13, 3, 3};
const zelAUHeaderLayout lbr{0, 6, 2, 2};

TEST(RTPPayloadFormat, CountsUnitsByTheAUHeadersLength) {
    // Three 2-byte headers of sizes 1, 2, 3 (size << 3), then the units.
    const auto three = bytes({0, 48, 0, 8, 0, 16, 0, 24, 1, 2, 2, 3, 3, 3});
    // The length field counts bits, not bytes: 48 bits divided by 16 per header give 3 units.
    EXPECT_EQ(zelAUCount(three.data(), three.size(), hbr), 3u);
    const auto one = bytes({0, 16, 0, 8, 7});
    EXPECT_EQ(zelAUCount(one.data(), one.size(), hbr), 1u);

    const auto result = zelReadAUHeaders(three.data(), three.size(), hbr);
    ASSERT_FALSE(result.malformed);
    ASSERT_EQ(result.units.size(), 3u);
    // The third unit starts after 2 bytes of length field, 6 bytes of headers and the first two
    // units of 1 and 2 bytes: 2 + 6 + 3 = 11.
    EXPECT_EQ(result.units[2].offset, 11u);
    EXPECT_EQ(result.units[2].size, 3u);
}

TEST(RTPPayloadFormat, ReadsAOneByteHeaderOfSixSizeBits) {
    // 0xfc is the largest 6-bit size, 63, shifted over two index bits of 0.
    std::vector<zelUInt8> packet = bytes({0, 8, 0xfc});
    packet.resize(3 + 63, 0x55);
    const auto result = zelReadAUHeaders(packet.data(), packet.size(), lbr);
    ASSERT_FALSE(result.malformed);
    ASSERT_EQ(result.units.size(), 1u);
    EXPECT_EQ(result.units[0].size, 63u);
    EXPECT_EQ(result.units[0].index, 0u);
    EXPECT_EQ(result.units[0].present, 63u);
}

TEST(RTPPayloadFormat, CountsConstantSizeUnitsAndWholeUnits) {
    const std::vector<zelUInt8> payload(50, 0);
    // 50 bytes hold four whole units of 12; the 2 bytes left over are not counted. With no sizes
    // in the layout at all, the payload is one unit.
    EXPECT_EQ(zelAUCount(payload.data(), payload.size(), zelAUHeaderLayout{12, 0, 0, 0}), 4u);
    EXPECT_EQ(zelAUCount(payload.data(), payload.size(), zelAUHeaderLayout{}), 1u);
}

TEST(RTPPayloadFormat, TakesAFragmentAsTheLastUnitOfItsPacket) {
    // One header announcing 3000 bytes, 1440 of them here: a fragment, not a fault.
    std::vector<zelUInt8> packet = bytes({0, 16, 3000 >> 5, (3000 << 3) & 0xff});
    packet.resize(4 + 1440, 1);
    const auto result = zelReadAUHeaders(packet.data(), packet.size(), hbr);
    ASSERT_FALSE(result.malformed);
    ASSERT_EQ(result.units.size(), 1u);
    // The announced size stays at 3000 while present tells how much of the unit this packet
    // carries; a caller must not read size bytes from here.
    EXPECT_EQ(result.units[0].size, 3000u);
    EXPECT_EQ(result.units[0].present, 1440u);
}

TEST(RTPPayloadFormat, RefusesHostileHeaderSections) {
    struct Case {
        const char* what;
        std::vector<zelUInt8> packet;
        zelAUHeaderLayout layout;
        // Units read before the fault was met are still returned. In the case cut short, the first
        // header announces 10 bytes and 2 are there, so that one unit is kept and the second has
        // nothing left.
        std::size_t unitsKept;
    };
    const Case cases[] = {
        {"shorter than the length field", bytes({0}), hbr, 0},
        {"length below one header", bytes({0, 8, 0, 8, 1}), hbr, 0},
        {"length 0", bytes({0, 0, 1, 2}), hbr, 0},
        {"section past the payload", bytes({0xff, 0xff, 0, 8, 1}), hbr, 0},
        {"section exactly the payload, no unit bytes", bytes({0, 16, 0, 8}), hbr, 0},
        {"a unit before the last cut short", bytes({0, 32, 0, 80, 0, 8, 1, 2}), hbr, 1},
        {"second header without a byte of its unit", bytes({0, 32, 0, 8, 0, 8, 1}), hbr, 1},
        {"layout off the byte grid", bytes({0, 16, 0, 8, 1}), zelAUHeaderLayout{0, 13, 2, 2}, 0},
        {"size field wider than 32 bits", bytes({0, 16, 0, 8, 1}), zelAUHeaderLayout{0, 40, 0, 0},
         0},
    };
    for (const Case& c : cases) {
        const auto result = zelReadAUHeaders(c.packet.data(), c.packet.size(), c.layout);
        EXPECT_TRUE(result.malformed) << c.what;
        EXPECT_EQ(result.units.size(), c.unitsKept) << c.what;
        // Even in a malformed packet the kept entries have to stay within its bytes.
        for (const zelAUEntry& unit : result.units)
            EXPECT_LE(unit.offset + unit.present, c.packet.size()) << c.what;
        // The count is stricter than the reader: it gives 0 even where one unit was kept.
        EXPECT_EQ(zelAUCount(c.packet.data(), c.packet.size(), c.layout), 0u) << c.what;
    }
}

TEST(RTPPayloadFormat, DerivesTheUnitDurationFromTheAudioConfig) {
    // The bits of 0x12 0x10 read 00010 0100 0010 000: object type 2, frequency index 4 for 44100
    // Hz, two channels, and a frame length flag of 0, hence 1024 samples.
    EXPECT_EQ(zelAudioUnitDuration(bytes({0x12, 0x10}), 44100), 1024u);
    EXPECT_EQ(zelAudioUnitDuration(bytes({0x12, 0x14}), 44100), 960u); // frameLengthFlag
    // The duration is converted to the stream's clock and cut off, not rounded: 1024 * 90000 /
    // 44100 = 2089.8 becomes 2089.
    EXPECT_EQ(zelAudioUnitDuration(bytes({0x12, 0x10}), 90000), 2089u);
    EXPECT_EQ(zelAudioUnitDuration(bytes({0x12}), 44100), 0u);       // too short
    EXPECT_EQ(zelAudioUnitDuration(bytes({0x2a, 0x10}), 44100), 0u); // object type 5
    // Explicit frequency (index 15) of 44100 Hz.
    const auto explicitRate =
        bitWriter().put(2, 5).put(15, 4).put(44100, 24).put(1, 4).put(0, 1).put(0, 6).out;
    EXPECT_EQ(zelAudioUnitDuration(explicitRate, 44100), 1024u);
}

TEST(RTPPayloadFormat, DerivesTheCelpFrameFromItsHeader) {
    struct Case {
        bool mpe;
        bool sixteenKHz;
        // Five bits wide for MPE and three for RPE, so the same number stands for different frame
        // lengths depending on the mode and the sampling rate.
        zelUInt32 configuration;
        bool scalable;
        zelUInt32 samples; // 0: no duration
    };
    // The rows sit at the edges of the ranges: at 8000 Hz, MPE configuration 21 still gives 160
    // samples, 22 gives 80, 27 gives 240 and 28 gives none. The scalable flag doubles the result,
    // so configuration 6 goes from 160 to 320.
    const Case cases[] = {
        {false, true, 1, false, 160}, {false, true, 0, false, 240},  {false, true, 3, false, 240},
        {false, false, 1, false, 0},  {true, false, 0, false, 320},  {true, false, 2, false, 320},
        {true, false, 3, false, 240}, {true, false, 5, false, 240},  {true, false, 27, false, 240},
        {true, false, 6, false, 160}, {true, false, 21, false, 160}, {true, false, 22, false, 80},
        {true, false, 26, false, 80}, {true, false, 28, false, 0},   {true, false, 31, false, 0},
        {true, true, 0, false, 320},  {true, true, 15, false, 320},  {true, true, 8, false, 320},
        {true, true, 16, false, 160}, {true, true, 31, false, 160},  {true, true, 7, false, 0},
        {true, true, 23, false, 0},   {true, false, 6, true, 320},   {true, true, 0, true, 640},
    };
    for (const Case& c : cases) {
        // Object type 8, 16000 or 8000 Hz, mono, then the CELP header.
        bitWriter w;
        w.put(8, 5).put(c.sixteenKHz ? 8 : 11, 4).put(1, 4);
        // The mode bit is 0 for MPE and 1 for RPE, followed by the sampling rate bit and a zero.
        // Both branches then add 8 bits, which brings the whole to 13 + 3 + 8 = 24 bits, exactly
        // three bytes.
        w.put(c.mpe ? 0 : 1, 1).put(c.sixteenKHz ? 1 : 0, 1).put(0, 1);
        if (c.mpe)
            w.put(c.configuration, 5).put(0, 2).put(c.scalable ? 1 : 0, 1);
        else
            w.put(c.configuration, 3).put(0, 5);
        // The clock rate passed equals the configuration's sampling rate, so the expected numbers
        // are plain samples without conversion.
        const zelUInt32 rate = c.sixteenKHz ? 16000 : 8000;
        EXPECT_EQ(zelAudioUnitDuration(w.out, rate), c.samples)
            << (c.mpe ? "MPE " : "RPE ") << rate << " configuration " << c.configuration;
    }
    // A header cut short gives nothing.
    EXPECT_EQ(zelAudioUnitDuration(bytes({0x45, 0x88}), 8000), 0u);
}

TEST(RTPPayloadFormat, StampsUnitsByTheirIndexFields) {
    std::vector<zelAUEntry> units(3);
    units[2].index = 1; // one unit left out between the second and the third
    EXPECT_EQ(zelAUTimestamp(1000, units, 0, 1024), 1000u);
    EXPECT_EQ(zelAUTimestamp(1000, units, 1, 1024), 2024u);
    // The skipped unit counts as well: 1000 + (2 + 1) * 1024 = 4072.
    EXPECT_EQ(zelAUTimestamp(1000, units, 2, 1024), 4072u);
    EXPECT_EQ(zelAUTimestamp(0xffffff00u, units, 1, 1024), 0x300u); // wraps
}

TEST(RTPPayloadFormat, TakesTheFirstUnitsIndexAsItsSerialNumberNotADistance) {
    // A hinting tool numbers each packet's first unit by its place in the stream (modulo
    // 2^IndexLength) and the units after it by deltas of 0: they follow one another.
    struct Case {
        zelUInt32 firstIndex;
    };
    const Case cases[] = {{0}, {1}, {5}, {7}};
    for (const Case& c : cases) {
        std::vector<zelAUEntry> units(4);
        // If this value were taken as a distance, a first index of 5 would shift the whole packet
        // by five units; the stamps must be the same for all four cases.
        units[0].index = c.firstIndex;
        for (std::size_t k = 0; k < units.size(); ++k)
            EXPECT_EQ(zelAUTimestamp(44100, units, k, 1024), 44100u + 1024u * k)
                << "first index " << c.firstIndex << ", unit " << k;
    }
}

TEST(RTPPayloadFormat, WritesHeadersOfSizeShiftedOverTheIndex) {
    zelUInt8 two[2];
    zelWriteAUHeader(two, 2, 3, 300);
    // 300 << 3 is 2400, or 0x0960, stored high byte first as 0x09 and 0x60.
    EXPECT_EQ(two[0], (300 << 3) >> 8);
    EXPECT_EQ(two[1], (300 << 3) & 0xff);
    zelUInt8 one[1];
    zelWriteAUHeader(one, 1, 2, 63);
    EXPECT_EQ(one[0], 0xfc);
}

TEST(RTPPayloadFormat, NamesFamiliesWithoutRegardToCase) {
    EXPECT_EQ(zelRTPPayloadFamilyOf("MPEG4-GENERIC"), zelRTPPayloadFamily::generic);
    EXPECT_EQ(zelRTPPayloadFamilyOf("mp4v-es"), zelRTPPayloadFamily::mpeg4Visual);
    EXPECT_EQ(zelRTPPayloadFamilyOf("X-MP4OD"), zelRTPPayloadFamily::wholeUnit);
    // A name one letter short must not match its family; like other unknown names it falls back to
    // whole units.
    EXPECT_EQ(zelRTPPayloadFamilyOf("mpeg4-generi"), zelRTPPayloadFamily::wholeUnit);
}

} // namespace
