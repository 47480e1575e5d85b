/*
 * Checks SAP packets against exact bytes in both directions. Hand-built datagrams go through
 * parse(), and packets built from fields go through serialize(), with one announcement parsed back
 * from its own output. The remaining tests cover how authentication data is accepted and how keys
 * sort and print. The tests share no mutable state, so they can run in any order.
 */
#include "server/sap/sapPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zel::common::utils::inetAddress;
using zel::sap::sapKey;
using zel::sap::sapPacket;
using zel::sap::sapPayload;

namespace {

std::vector<zelUInt8> bytes(std::initializer_list<int> head, const std::string& rest = "") {
    std::vector<zelUInt8> out;
    for (const int b : head)
        out.push_back(static_cast<zelUInt8>(b));
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\n";

} // namespace

TEST(SapPacket, ReadsDatagramsAsTheWireFormatSays) {
    struct Case {
        const char* name;
        std::vector<zelUInt8> datagram;
        bool parses;
        std::string type;
        std::string payload;
        zelUInt32 origin;
    };
    // The zero is added as a char because a zero inside the literal would end the string there.
    const std::string typed = std::string("application/sdp") + '\0' + sdp;
    // The first byte holds the version in its top three bits, so 0x20 is version 1 and 0x40
    // version 2, while 0x10 marks a 16-byte IPv6 origin. The second byte counts authentication in
    // 32-bit words: 2 means the eight 9s are skipped before the type. The next two bytes, 0 and
    // 42, are the hash. A payload that starts directly with "v=0" has no type and is reported as
    // application/sdp.
    const Case cases[] = {
        {"one byte", bytes({0x20}), false, "", "", 0},
        {"version 2", bytes({0x40, 0, 0, 42, 127, 0, 0, 1}, typed), false, "", "", 0},
        {"short form", bytes({0x20, 0, 0, 42, 127, 0, 0, 1}, sdp), true, "application/sdp", sdp,
         0x7f000001},
        {"typed", bytes({0x20, 0, 0, 42, 127, 0, 0, 1}, typed), true, "application/sdp", sdp,
         0x7f000001},
        {"type without its zero", bytes({0x20, 0, 0, 42, 127, 0, 0, 1}, "application/sdp"), false,
         "", "", 0},
        {"type and nothing after", bytes({0x20, 0, 0, 42, 127, 0, 0, 1}, std::string("a\0", 2)),
         false, "", "", 0},
        {"origin cut short", bytes({0x20, 0, 0, 42, 127, 0}), false, "", "", 0},
        {"IPv6 origin", bytes({0x30, 0, 0, 42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                              sdp),
         true, "application/sdp", sdp, 0},
        {"authentication of two words",
         bytes({0x20, 2, 0, 42, 127, 0, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9}, typed), true,
         "application/sdp", sdp, 0x7f000001},
        {"authentication cut short", bytes({0x20, 2, 0, 42, 127, 0, 0, 1, 9, 9, 9}), false, "",
         "", 0},
    };
    for (const Case& c : cases) {
        sapPacket packet;
        const int result = packet.parse(c.datagram.data(), c.datagram.size());
        EXPECT_EQ(result == 0, c.parses) << c.name;
        // A rejected datagram must leave the fresh packet without payload or hash; skipping the
        // rest also avoids dereferencing the null payload.
        if (!c.parses) {
            EXPECT_EQ(packet.getPayload(), nullptr) << c.name;
            EXPECT_EQ(packet.getHash(), 0) << c.name;
            continue;
        }
        ASSERT_NE(packet.getPayload(), nullptr) << c.name;
        EXPECT_EQ(packet.getPayload()->getType(), c.type) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.getPayload()->getData()),
                              packet.getPayload()->getLength()),
                  c.payload)
            << c.name;
        EXPECT_EQ(packet.getHash(), 42) << c.name;
        // The IPv6 case expects 0 here, as its origin has no IPv4 value.
        EXPECT_EQ(packet.getOrigin().getIp(), c.origin) << c.name;
    }
}

TEST(SapPacket, WritesAnAnnouncementOfAHundredBytesInAHundredAndTwentyFour) {
    const std::string text(100, 'x');
    auto payload = std::make_unique<sapPayload>(reinterpret_cast<const zelUInt8*>(text.data()),
                                                100, false, false, "application/sdp");
    const sapPacket packet(sapPacket::announcement, 0x1234, inetAddress(0, "192.168.0.1"),
                           std::move(payload));
    const std::vector<zelUInt8> wire = packet.serialize();
    // 4 bytes of header, 4 of IPv4 origin, 16 for "application/sdp" with its zero, and 100 of
    // payload make 124.
    ASSERT_EQ(wire.size(), 124u);
    EXPECT_EQ(std::vector<zelUInt8>(wire.begin(), wire.begin() + 8),
              bytes({0x20, 0x00, 0x12, 0x34, 192, 168, 0, 1}));
    EXPECT_EQ(std::string(wire.begin() + 8, wire.begin() + 24),
              std::string("application/sdp") + '\0');

    sapPacket back;
    ASSERT_EQ(back.parse(wire.data(), wire.size()), 0);
    EXPECT_FALSE(back.isDeletion());
    EXPECT_EQ(back.getKey().toString(), "c0a80001-1234");
}

TEST(SapPacket, MarksADeletionAndTheFlagsOfItsPayload) {
    auto payload = std::make_unique<sapPayload>(reinterpret_cast<const zelUInt8*>("v=0"), 3, true,
                                                true, "application/sdp");
    const sapPacket packet(sapPacket::deletion, 1, inetAddress(0, "10.0.0.1"), std::move(payload));
    const auto wire = packet.serialize();
    // Version 1 gives 0x20, deletion adds 0x04, and the two payload flags add 0x02 and 0x01,
    // making 0x27.
    EXPECT_EQ(wire[0], 0x24 | 0x02 | 0x01);
    EXPECT_TRUE(packet.isDeletion());
}

TEST(SapPacket, TakesAuthenticationOnlyWhenLengthAndDataAgree) {
    const zelUInt8 auth[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const sapPacket agreeing(0, 1, inetAddress(0, "10.0.0.1"), nullptr, 2, auth);
    // A length of two words without data counts as no authentication, so no 8-byte gap is written
    // for it.
    const sapPacket lengthOnly(0, 1, inetAddress(0, "10.0.0.1"), nullptr, 2, nullptr);
    // 8 bytes of header and origin, two words of authentication, then 16 that are present even
    // with a null payload.
    EXPECT_EQ(agreeing.serialize().size(), 8u + 8u + 16u);
    EXPECT_EQ(lengthOnly.serialize().size(), 8u + 16u);
    EXPECT_EQ(lengthOnly.getAuthLength(), 0);
}

TEST(SapKey, OrdersByOriginThenHashAndPrintsBoth) {
    EXPECT_TRUE((sapKey{1, 9} < sapKey{2, 0}));
    EXPECT_TRUE((sapKey{1, 1} < sapKey{1, 2}));
    // The origin must compare as unsigned: as a signed number 0xffffffff would be -1 and sort
    // before 1.
    EXPECT_FALSE((sapKey{0xffffffff, 0} < sapKey{1, 0}));
    // The hash is padded to four hex digits, so 0x2a prints as 002a.
    EXPECT_EQ((sapKey{0x7f000001, 0x2a}).toString(), "7f000001-002a");
}
