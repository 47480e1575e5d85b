/*
 * Checks the RTCP writer and parser separately against packets spelled out by hand, so that a
 * mistake shared by both cannot cancel itself out. The writer has to reproduce the arrays byte for
 * byte, the parser has to recover their fields from compounds, and damaged copies have to be
 * refused. Two conventions built on these packets are tested as well: an application packet that
 * says everything was sent, and a BYE reason that carries the cause of a source failure.
 */
#include "protocols/rtp/zelRTCPPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes ints so that numbers and characters can be mixed in a list without narrowing errors; each
// value is cut to its low 8 bits.
std::vector<zelUInt8> bytes(std::initializer_list<int> values) {
    std::vector<zelUInt8> out;
    for (int v : values)
        out.push_back(static_cast<zelUInt8>(v));
    return out;
}

std::vector<zelUInt8> concat(std::initializer_list<std::vector<zelUInt8>> parts) {
    std::vector<zelUInt8> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Each packet as RFC 3550 6.4.1, 6.4.2, 6.5 and 6.6 draw it, written out by hand.
const std::vector<zelUInt8> senderReport =
    bytes({0x80, 200, 0, 6, 0x11, 0x22, 0x33, 0x44, 0xaa, 0xbb, 0xcc, 0xdd, 1,    2,
           3,    4,   5, 6, 7,    8,    0,    0,    0,    3,    0,    0,    0x03, 0xe8});
// 0x81 is version 2 with one report block. The length field counts 32-bit words less one: 32 bytes
// are 8 words, hence 7. The loss count is a signed 24-bit number, so 0xfffffe is -2.
const std::vector<zelUInt8> receiverReport =
    bytes({0x81, 201,  0,    7,    0x11, 0x22, 0x33, 0x44, // header, reporter
           0x55, 0x66, 0x77, 0x88, 0x40, 0xff, 0xff, 0xfe, // source, 1/4 lost, -2
           0,    1,    0,    5,    0,    0,    0,    18,
           0x12, 0x34, 0x56, 0x78, 0,    1,    0,    0}); // ..., 1 s
// Item type 1 is the CNAME, here 2 bytes long. Type, length and text already fill a word, but the
// list needs a zero to end it, so a whole word of zeros follows.
const std::vector<zelUInt8> sourceDescription =
    bytes({0x81, 202, 0, 3, 0x11, 0x22, 0x33, 0x44, 1, 2, 'a', 'b', 0, 0, 0, 0});
// The reason's length byte and its 3 letters fill exactly one word, so no padding follows.
const std::vector<zelUInt8> bye =
    bytes({0x81, 203, 0, 2, 0x11, 0x22, 0x33, 0x44, 3, 'b', 'y', 'e'});
// 6.7: subtype 1, the source, a name of four ASCII characters, data padded to 32 bits.
const std::vector<zelUInt8> application =
    bytes({0x81, 204, 0, 3, 0x11, 0x22, 0x33, 0x44, 'K', 'M', 'R', 'O', 7, 0, 0, 0});

TEST(RTCPPacket, WritesReportsDescriptionsByeAndApplicationPacketsByteForByte) {
    zelRTCPSenderInfo info;
    info.ntpSeconds = 0xaabbccdd;
    info.ntpFraction = 0x01020304;
    info.rtpTimestamp = 0x05060708;
    info.packetCount = 3;
    info.octetCount = 1000;
    zelRTCPReportBlock block;
    block.ssrc = 0x55667788;
    block.fractionLost = 0x40;
    // Negative losses are legal: duplicates count as received, so more packets can arrive than
    // were expected.
    block.cumulativeLost = -2;
    // The upper 16 bits count wraparounds of the sequence number: one wrap, then number 5.
    block.extendedHighestSequence = 0x10005;
    block.jitter = 18;
    block.lastSR = 0x12345678;
    block.delaySinceLastSR = 0x10000;

    struct Case {
        const char* what;
        std::vector<zelUInt8> expected;
        // A plain function pointer takes only lambdas without captures, so the values to write are
        // passed in as arguments.
        void (*write)(zelRTCPWriter&, const zelRTCPSenderInfo&, const zelRTCPReportBlock&);
    };
    const Case cases[] = {
        {"SR", senderReport,
         [](zelRTCPWriter& w, const zelRTCPSenderInfo& i, const zelRTCPReportBlock&) {
             w.addSenderReport(0x11223344, i, {});
         }},
        {"RR", receiverReport,
         [](zelRTCPWriter& w, const zelRTCPSenderInfo&, const zelRTCPReportBlock& b) {
             w.addReceiverReport(0x11223344, {b});
         }},
        {"SDES", sourceDescription,
         [](zelRTCPWriter& w, const zelRTCPSenderInfo&, const zelRTCPReportBlock&) {
             w.addSourceDescription(0x11223344, "ab");
         }},
        {"BYE", bye,
         [](zelRTCPWriter& w, const zelRTCPSenderInfo&, const zelRTCPReportBlock&) {
             w.addBye({0x11223344}, "bye");
         }},
        {"APP", application,
         [](zelRTCPWriter& w, const zelRTCPSenderInfo&, const zelRTCPReportBlock&) {
             w.addApp(1, 0x11223344, "KMRO", {7});
         }},
    };
    for (const Case& c : cases) {
        zelRTCPWriter writer;
        c.write(writer, info, block);
        EXPECT_EQ(writer.bytes(), c.expected) << c.what;
    }
}

TEST(RTCPPacket, ReadsACompoundPacketBack) {
    // Starts with a report because the parser refuses a compound that does not, as the last test
    // shows with a lone BYE.
    const auto compound = concat({receiverReport, sourceDescription, bye});
    std::vector<zelRTCPPacketInfo> packets;
    ASSERT_TRUE(zelRTCPParseCompound(compound.data(), compound.size(), packets));
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_EQ(packets[0].blocks.size(), 1u);
    EXPECT_EQ(packets[0].blocks[0].ssrc, 0x55667788u);
    EXPECT_EQ(packets[0].blocks[0].fractionLost, 0x40);
    // The 24-bit value has to be sign-extended; read as unsigned, it would come out as 16777214.
    EXPECT_EQ(packets[0].blocks[0].cumulativeLost, -2);
    EXPECT_EQ(packets[0].blocks[0].extendedHighestSequence, 0x10005u);
    EXPECT_EQ(packets[0].blocks[0].jitter, 18u);
    EXPECT_EQ(packets[0].blocks[0].delaySinceLastSR, 0x10000u);
    EXPECT_EQ(packets[1].cname, "ab");
    EXPECT_EQ(packets[2].byeSources, std::vector<zelUInt32>{0x11223344});
    EXPECT_EQ(packets[2].byeReason, "bye");

    // Our sender's application packet that says it has sent all: by its name and subtype only.
    const auto withApplication = concat({receiverReport, application});
    // The vector still holds three packets from the call before; the size of 2 below shows that
    // parsing replaces them.
    ASSERT_TRUE(zelRTCPParseCompound(withApplication.data(), withApplication.size(), packets));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1].ssrc, 0x11223344u);
    EXPECT_EQ(packets[1].appSubtype, 1);
    EXPECT_EQ(packets[1].appName, "KMRO");
    // Padding cannot be told from data here, so the single byte 7 comes back as a whole word.
    EXPECT_EQ(packets[1].appData, bytes({7, 0, 0, 0}));
    EXPECT_TRUE(zelRTCPSaysAllSent(packets[1]));
    EXPECT_FALSE(zelRTCPSaysAllSent(packets[0]));
    // Each pair misses in one respect: the subtype, the last letter of the name, or the name's
    // length. Even the two-letter name has to give a compound that parses.
    for (const auto& [subtype, name] :
         {std::make_pair(2, "KMRO"), std::make_pair(1, "KMRX"), std::make_pair(1, "KM")}) {
        zelRTCPWriter writer;
        writer.addReceiverReport(0x11223344, {});
        writer.addApp(static_cast<zelUInt8>(subtype), 0x11223344, name);
        const std::vector<zelUInt8> other = writer.take();
        ASSERT_TRUE(zelRTCPParseCompound(other.data(), other.size(), packets));
        EXPECT_FALSE(zelRTCPSaysAllSent(packets.back())) << subtype << " " << name;
    }

    ASSERT_TRUE(zelRTCPParseCompound(senderReport.data(), senderReport.size(), packets));
    EXPECT_EQ(packets[0].sender.ntpSeconds, 0xaabbccddu);
    EXPECT_EQ(packets[0].sender.rtpTimestamp, 0x05060708u);
    EXPECT_EQ(packets[0].sender.octetCount, 1000u);
}

TEST(RTCPPacket, ASourceFailureTravelsInABye) {
    const std::string cause = "broke off while it played (its bytes from 8 on could not be read)";
    zelRTCPWriter writer;
    writer.addReceiverReport(0x11223344, {});
    // The helper wraps the cause in a recognisable reason and its counterpart below unwraps it.
    // The text has to fit a BYE's one-byte length, at most 255 bytes. An empty result means no
    // failure, which is why a prefix with no cause after it counts as an ordinary end.
    writer.addBye({0x11223344}, zelRTCPSourceFailedReason(cause));
    const std::vector<zelUInt8> compound = writer.take();
    std::vector<zelRTCPPacketInfo> packets;
    ASSERT_TRUE(zelRTCPParseCompound(compound.data(), compound.size(), packets));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(zelRTCPSourceFailureCause(packets[1].byeReason), cause);

    // Any other reason is an ordinary end.
    for (const char* reason : {"", "End of stream", "bye", "Source failed: ", "Source failed"})
        EXPECT_EQ(zelRTCPSourceFailureCause(reason), "") << reason;
}

TEST(RTCPPacket, RefusesCompoundPacketsThatFailTheValidityChecks) {
    auto paddedFirst = senderReport;
    // 0x20 is the padding bit, which only the last packet of a compound may carry. The check has
    // to hold even for this one, which is both first and last.
    paddedFirst[0] |= 0x20;
    auto longLength = concat({senderReport, bye});
    // Byte 3 is the low half of the length field: 3 stands for 16 bytes, where only 12 remain.
    longLength[senderReport.size() + 3] = 3; // the BYE claims a word more than there is
    auto paddedMiddle = concat({senderReport, sourceDescription, bye});
    paddedMiddle[senderReport.size()] |= 0x20;
    auto badVersion = concat({senderReport, bye});
    // The top two bits hold the version: 0x41 is version 1 and still announces one source.
    badVersion[senderReport.size()] = 0x41;
    auto tooManyBlocks = receiverReport;
    // Two blocks would need 8 + 2 * 24 = 56 bytes, but the length covers 32.
    tooManyBlocks[0] = 0x82; // two blocks announced, one present
    auto reasonPastEnd = concat({senderReport, bye});
    reasonPastEnd.back() = 'e';
    reasonPastEnd[reasonPastEnd.size() - 4] = 9; // reason of 9 bytes in 3

    // A length of 1 covers 8 bytes, just the header and the source, which leaves no room for the
    // four-character name.
    auto shortApplication = concat({senderReport, bytes({0x81, 204, 0, 1, 1, 2, 3, 4})});

    struct Case {
        const char* what;
        std::vector<zelUInt8> packet;
    };
    // The last case keeps 24 bytes of a report whose length field still says 28.
    const Case cases[] = {
        {"starts with a BYE", bye},
        {"APP without its name", shortApplication},
        {"first packet padded", paddedFirst},
        {"length past the end", longLength},
        {"padding on a packet that is not the last", paddedMiddle},
        {"version 1 inside", badVersion},
        {"more report blocks than the length holds", tooManyBlocks},
        {"BYE reason longer than the packet", reasonPastEnd},
        {"cut in the middle", std::vector<zelUInt8>(senderReport.begin(), senderReport.end() - 4)},
    };
    for (const Case& c : cases) {
        std::vector<zelRTCPPacketInfo> packets;
        // Several cases open with an intact sender report, so one bad packet is enough to refuse
        // the whole compound.
        EXPECT_FALSE(zelRTCPParseCompound(c.packet.data(), c.packet.size(), packets)) << c.what;
    }
}

} // namespace
