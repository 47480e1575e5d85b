/*
 * Checks how RTP headers are written and parsed, using byte sequences laid out by hand. The writer
 * is compared byte for byte with a fixed header, the parser has to find the payload behind the
 * optional parts, and malformed packets must be refused. The last test covers the comparisons of
 * sequence numbers and timestamps across their wrap.
 */
#include "protocols/rtp/zelRTPPacket.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes ints so that the tables can mix character literals and hex values without a cast at every
// element; the narrowing to a byte happens here.
std::vector<zelUInt8> bytes(std::initializer_list<int> values) {
    std::vector<zelUInt8> out;
    for (int v : values)
        out.push_back(static_cast<zelUInt8>(v));
    return out;
}

TEST(RTPPacket, WritesTheFixedHeaderAsRfc3550LaysItOut) {
    zelRTPHeader header;
    header.marker = true;
    header.payloadType = 96;
    header.sequence = 0x1234;
    header.timestamp = 0x89abcdef;
    header.ssrc = 0x01020304;
    zelUInt8 out[12];
    ASSERT_EQ(zelRTPWriteHeader(header, out, sizeof out), 12u);
    // 0x80 is version 2 in the top two bits with no padding, extension or CSRCs; 0xe0 is the
    // marker bit 0x80 plus payload type 96 (0x60).
    EXPECT_EQ(std::vector<zelUInt8>(out, out + 12),
              bytes({0x80, 0xe0, 0x12, 0x34, 0x89, 0xab, 0xcd, 0xef, 1, 2, 3, 4}));
    // One byte too few makes the writer return 0 instead of a length.
    EXPECT_EQ(zelRTPWriteHeader(header, out, 11), 0u);
}

TEST(RTPPacket, SkipsCsrcsExtensionAndPaddingToFindThePayload) {
    // Two CSRCs, an extension of one word, 3 payload bytes, 4 bytes of padding.
    const auto packet = bytes({0xb2, 0x60, 0,   1,  0, 0, 0, 2,  0, 0, 0, 3, // fixed, P X CC=2
                               0,    0,    0,   10, 0, 0, 0, 11,             // CSRCs
                               0xbe, 0xde, 0,   1,  9, 9, 9, 9,              // extension
                               'a',  'b',  'c',                              // payload
                               0,    0,    0,   4});                         // padding
    zelRTPHeader header;
    ASSERT_TRUE(zelRTPParseHeader(packet.data(), packet.size(), header));
    EXPECT_EQ(header.csrcCount, 2);
    EXPECT_EQ(header.csrcs[1], 11u);
    EXPECT_EQ(header.extensionProfile, 0xbede);
    // 12 fixed bytes, 2 * 4 for the CSRCs, 4 for the extension header and 4 for its single word
    // make 28. Of the 35 bytes in all, 3 of payload and 4 of padding remain.
    EXPECT_EQ(header.payloadOffset, 28u);
    EXPECT_EQ(header.payloadLength, 3u);
    EXPECT_EQ(header.paddingLength, 4);
    EXPECT_EQ(header.length(), 28u);
}

TEST(RTPPacket, RefusesHeadersWhoseLengthsReachPastThePacket) {
    struct Case {
        const char* what;
        std::vector<zelUInt8> packet;
    };
    // Each packet breaks one rule. The extension case announces 65535 words with none following,
    // and the last one claims 9 bytes of padding where a single byte is left after the header.
    const Case cases[] = {
        {"shorter than the fixed header", bytes({0x80, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
        {"version 1", bytes({0x40, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})},
        {"fifteen CSRCs announced, none there", bytes({0x8f, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})},
        {"extension header cut", bytes({0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xbe})},
        {"extension words past the end",
         bytes({0x90, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0xbe, 0xde, 0xff, 0xff})},
        {"padding count 0", bytes({0xa0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 0})},
        {"padding longer than the payload", bytes({0xa0, 0x60, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 9})},
    };
    for (const Case& c : cases) {
        zelRTPHeader header;
        EXPECT_FALSE(zelRTPParseHeader(c.packet.data(), c.packet.size(), header)) << c.what;
    }
}

TEST(RTPPacket, ComparesSequenceNumbersAndTimestampsModuloTheirRange) {
    // Modulo 65536, 2 lies 4 steps after 65534; modulo 2^32, 5 lies 11 steps after 4294967290.
    EXPECT_TRUE(zelRTPSequenceAfter(2, 65534));
    EXPECT_FALSE(zelRTPSequenceAfter(65534, 2));
    EXPECT_TRUE(zelRTPTimestampAfter(5, 4294967290u));
    EXPECT_FALSE(zelRTPTimestampAfter(4294967290u, 5));
    // Equal numbers are not after one another, so a duplicate doesn't count as newer.
    EXPECT_FALSE(zelRTPSequenceAfter(7, 7));
}

} // namespace
