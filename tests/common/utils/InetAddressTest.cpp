#include "common/utils/inetAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using zel::common::utils::inetAddress;
using zel::common::utils::parseHostAddress;

TEST(InetAddress, ParsesHostTextsAsTheTableSays) {
    struct Case {
        const char* text;
        // False does not mean that nothing was found: localhost gives false and still yields
        // 0x7f000001, because the address came from a lookup and not from digits.
        bool literal;
        zelUInt32 ip;
        zelUInt16 port;
    };
    const Case cases[] = {
        {"10.0.0.1:8554", true, 0x0a000001, 8554},
        {"10.0.0.1", true, 0x0a000001, 0},
        {"10.0.0.300", false, 0, 0},
        {"10.0.0.300:554", false, 0, 554},
        {"255.255.255.255:65535", true, 0xffffffff, 65535},
        {"192.168.1.5:70000", true, 0xc0a80105, static_cast<zelUInt16>(70000)},
        {"192.168.1.5:rtsp", true, 0xc0a80105, 0},
        {"1.2.3.4.5", true, 0x01020304, 0}, // trailing text is ignored
        {"99999999999.1.1.1", false, 0, 0}, // an overlong number stays out of range
        {"-1.0.0.1", false, 0, 0},
        {"localhost:554", false, 0x7f000001, 554}, // a name is looked up
        {"no-such-host.invalid:8000", false, 0, 8000},
        {"", false, 0, 0},
        {":9875", false, 0, 9875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        inetAddress address;
        EXPECT_EQ(parseHostAddress(c.text, address), c.literal);
        // Rows that fail end up with the IPv4 family too, so a caller can't detect a failed parse
        // from the family.
        EXPECT_EQ(address.getFamily(), inetAddress::familyInet);
        EXPECT_EQ(address.getIp(), c.ip);
        EXPECT_EQ(address.getPort(), c.port);
    }
}

TEST(InetAddress, ConstructorsAndSettersFillFamilyPortAndAddress) {
    // A default-constructed address has family 0, which sets it apart from one built from a port
    // alone: that one is IPv4 with address 0.
    const inetAddress empty;
    EXPECT_EQ(empty.getFamily(), 0);
    EXPECT_TRUE(empty.isEmpty());

    const inetAddress any(554);
    EXPECT_EQ(any.getFamily(), inetAddress::familyInet);
    EXPECT_EQ(any.getIp(), 0u);
    EXPECT_EQ(any.getPort(), 554);

    EXPECT_EQ(inetAddress(554, nullptr), any);

    // The given port replaces the one in the text.
    const inetAddress named(8000, "10.1.2.3:9000");
    EXPECT_EQ(named.getIp(), 0x0a010203u);
    EXPECT_EQ(named.getPort(), 8000);

    inetAddress address;
    EXPECT_EQ(address.set(1234, "172.16.0.9:1"), 0);
    EXPECT_EQ(address.getPort(), 1234);
    // The integer overload takes host order: the top byte 0xe0 is 224, the first octet.
    address.set(5004, 0xe0000001u);
    EXPECT_EQ(address.getIpText(), "224.0.0.1");
    address.setPort(5006);
    EXPECT_EQ(address.getPort(), 5006);
}

TEST(InetAddress, SetReportsAHostThatNamesNoAddressAndLeavesItInvalid) {
    struct Case {
        const char* text;
        int result;
        zelUInt32 ip;
        zelUInt16 port;
    };
    const Case cases[] = {
        {"10.0.0.1:8554", 0, 0x0a000001, 8554},
        {"0.0.0.0:554", 0, 0, 554}, // every address, when asked for
        {"localhost:80", 0, 0x7f000001, 80},
        {"10.0.0.300", -1, 0, 0},
        {"10.0.0.300:554", -1, 0, 554},
        {"no-such-host.invalid:8000", -1, 0, 8000},
        {"not a dotted address", -1, 0, 0},
        {"", -1, 0, 0},
        {":9875", -1, 0, 9875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        inetAddress address(7, "192.168.1.5"); // a failed set does not keep it
        EXPECT_EQ(address.set(c.text), c.result);
        EXPECT_EQ(address.isValid(), c.result == 0);
        EXPECT_EQ(address.getIp(), c.ip);
        EXPECT_EQ(address.getPort(), c.port);

        // A port passed separately holds even when the host fails. The constructor has no result
        // to return, so comparing it with the object filled by set() shows that both end in the
        // same state, for bad hosts as well.
        inetAddress withPort;
        EXPECT_EQ(withPort.set(5004, c.text), c.result);
        EXPECT_EQ(withPort.isValid(), c.result == 0);
        EXPECT_EQ(withPort.getPort(), 5004);
        EXPECT_EQ(inetAddress(5004, c.text), withPort);
    }
    inetAddress any;
    EXPECT_FALSE(any.isValid());
    // Null and empty text differ: null succeeds, while the empty string in the table above gives
    // -1.
    EXPECT_EQ(any.set(nullptr), 0); // no text: every address
    EXPECT_TRUE(any.isValid());
    EXPECT_TRUE(inetAddress(554, nullptr).isValid());
}

TEST(InetAddress, KeepsPortAndAddressInNetworkOrder) {
    // The port's two bytes differ, as do the four octets, so a value stored in the wrong byte
    // order can't pass by chance.
    const inetAddress address(0x1234, "1.2.3.4");
    unsigned char bytes[16]; // an IPv4 address's part of the system's form
    // The copy below takes the object's leading bytes, so the system's form must sit at its very
    // start. This assertion only keeps the copy from reading past the object.
    static_assert(sizeof bytes <= sizeof address);
    std::memcpy(bytes, &address, sizeof bytes);
    // In the system's IPv4 form the port takes bytes 2 and 3, the address bytes 4 to 7, and bytes
    // 8 to 15 are padding that has to be zero.
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3], 0x34);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[7], 4);
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0);
}

TEST(InetAddress, PrintsDottedAddressAndPort) {
    const inetAddress address(554, "192.168.1.5");
    EXPECT_EQ(address.toString(), "192.168.1.5:554");
    EXPECT_EQ(address.getIpText(), "192.168.1.5");
    // The old content shows that toString() replaces the string instead of appending to it.
    std::string text = "old";
    inetAddress(0, "0.0.0.0").toString(text);
    EXPECT_EQ(text, "0.0.0.0:0");
}

TEST(InetAddress, OrdersByAddressThenPort) {
    std::vector<inetAddress> addresses = {inetAddress(1, "10.0.0.2"), inetAddress(10, "10.0.0.1"),
                                          inetAddress(9, "10.0.0.1"),
                                          inetAddress(65535, "9.255.255.255")};
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses[0].toString(), "9.255.255.255:65535");
    EXPECT_EQ(addresses[1].toString(), "10.0.0.1:9");
    EXPECT_EQ(addresses[2].toString(), "10.0.0.1:10");
    EXPECT_EQ(addresses[3].toString(), "10.0.0.2:1");
}

TEST(InetAddress, NamesTheLocalHostAndLoopback) {
    std::string local;
    inetAddress(0, "0.0.0.0").getHostName(local);
    // The name depends on the machine, so the test can ask only that there is one.
    EXPECT_FALSE(local.empty());

    // The marker tells a name that was found from a string left as it was, which the check below
    // also accepts.
    std::string loopback = "unchanged";
    inetAddress(0, "127.0.0.1").getHostName(loopback);
    EXPECT_FALSE(loopback.empty());
    // Whatever the resolver calls loopback, it resolves back to it.
    if (loopback != "unchanged") {
        inetAddress back;
        parseHostAddress(loopback.c_str(), back);
        EXPECT_EQ(back.getIp() >> 24, 127u);
    }
}

// Unlike parseHostAddress(), this reader refuses the whole text when the port is empty, signed,
// above 65535 or followed by other characters. Leaving the port out altogether is allowed and
// gives 0.
TEST(InetAddress, ParsesHostAndPortOnlyWhenBothAreWellFormed) {
    struct Case {
        const char* text;
        bool parsed;
        const char* result; // "a.b.c.d:port" when parsed
    };
    const Case cases[] = {
        {"224.2.127.254", true, "224.2.127.254:0"},
        {"224.2.127.254:9875", true, "224.2.127.254:9875"},
        {"localhost:80", true, "127.0.0.1:80"},
        {"10.0.0.1:65535", true, "10.0.0.1:65535"},
        {"10.0.0.1:65536", false, nullptr},
        {"10.0.0.1:", false, nullptr},
        {"10.0.0.1:9x", false, nullptr},
        {"10.0.0.1:-1", false, nullptr},
        {"256.0.0.1", false, nullptr},
        {"", false, nullptr},
        {"no.such.host.invalid", false, nullptr},
    };
    for (const Case& c : cases) {
        inetAddress out(7, "1.2.3.4");
        EXPECT_EQ(parseHostPort(c.text, out), c.parsed) << c.text;
        EXPECT_EQ(out.toString(), c.parsed ? c.result : "1.2.3.4:7") << c.text;
    }
    inetAddress out;
    EXPECT_FALSE(parseHostPort(nullptr, out));
}

TEST(InetAddress, ReadsIp6LiteralsBareAndInBrackets) {
    struct Case {
        const char* text;
        int result;         // of set()
        const char* string; // toString() when set
        bool literal;       // parseHostAddress
    };
    const Case cases[] = {
        {"[::1]:8554", 0, "[::1]:8554", true},
        {"[::1]", 0, "[::1]:0", true},
        {"::1", 0, "[::1]:0", true},
        {"::", 0, "[::]:0", true},
        {"[2001:DB8::7]:554", 0, "[2001:db8::7]:554", true},
        {"[::ffff:10.0.0.1]:5", 0, "[::ffff:10.0.0.1]:5", true},
        {"[0:0:0:0:0:0:0:1]:1", 0, "[::1]:1", true},
        {"[::1", -1, nullptr, false},         // a bracket left open
        {"[::1]x", -1, nullptr, false},       // text after the bracket
        {"[::1]]:5", -1, nullptr, false},     // a second bracket
        {"[10.0.0.1]:5", -1, nullptr, false}, // brackets hold IPv6 only
        {"[]:5", -1, nullptr, false},
        {"[:::1]:5", -1, nullptr, false},
        {"[1:2:3:4:5:6:7:8:9]", -1, nullptr, false},
        {"[fe80::1%lo]:5", -1, nullptr, false}, // no zone names
        {"2001:db8::1:554", 0, "[2001:db8::1:554]:0",
         true}, // unbracketed, every colon is the address's
        {"[12345::1]:5", -1, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        inetAddress address(7, "192.168.1.5");
        EXPECT_EQ(address.set(c.text), c.result);
        EXPECT_EQ(address.isValid(), c.result == 0);
        // Rows that fail carry a null string, so the checks on the printed form are for accepted
        // ones.
        if (c.string) {
            EXPECT_TRUE(address.isV6());
            EXPECT_EQ(address.getFamily(), inetAddress::familyInet6);
            EXPECT_EQ(address.getIp(), 0u);
            EXPECT_EQ(address.toString(), c.string);
            inetAddress withPort(9, c.text);
            EXPECT_EQ(withPort.getPort(), 9);
            // The ports differ in this comparison (9 against the one in the text), so it also
            // shows that sameHost() ignores them.
            EXPECT_TRUE(withPort.sameHost(address));
        }
        inetAddress parsed;
        EXPECT_EQ(parseHostAddress(c.text, parsed), c.literal);
        inetAddress strict(3, "1.2.3.4");
        // No row here fails because of its port, so the strict reader has to agree with set(). Bad
        // ports after a bracket are tried below.
        EXPECT_EQ(parseHostPort(c.text, strict), c.result == 0);
    }
    inetAddress strict;
    EXPECT_FALSE(parseHostPort("[::1]:65536", strict));
    EXPECT_FALSE(parseHostPort("[::1]:", strict));
    ASSERT_TRUE(parseHostPort("[::1]:65535", strict));
    EXPECT_EQ(strict.toString(), "[::1]:65535");
}

TEST(InetAddress, ComparesIp6AddressesApartFromIp4Ones) {
    const inetAddress loop6(554, "[::1]");
    const inetAddress loop4(554, "127.0.0.1");
    // Both ports are 554, so it is the host alone that makes these two unequal.
    EXPECT_NE(loop6, loop4);
    EXPECT_FALSE(loop6.sameHost(loop4));
    EXPECT_EQ(loop6, inetAddress(554, "::1"));
    EXPECT_NE(loop6, inetAddress(555, "::1"));
    EXPECT_TRUE(loop6.sameHost(inetAddress(555, "::1")));
    EXPECT_TRUE(inetAddress(0, "::").isAny());
    EXPECT_FALSE(loop6.isAny());
    EXPECT_TRUE(inetAddress(0, "0.0.0.0").isAny());
    // Being the any-address is not being empty: :: is a chosen address with a family.
    EXPECT_FALSE(inetAddress(0, "::").isEmpty());
    EXPECT_EQ(loop6.getHostText(), "[::1]");
    EXPECT_EQ(loop4.getHostText(), "127.0.0.1");

    std::vector<inetAddress> addresses = {inetAddress(1, "[::2]"), loop6, loop4,
                                          inetAddress(2, "[::1]")};
    std::sort(addresses.begin(), addresses.end());
    EXPECT_EQ(addresses[0], loop4); // IPv4 before IPv6, then by address and port
    EXPECT_EQ(addresses[1].toString(), "[::1]:2");
    EXPECT_EQ(addresses[2].toString(), "[::1]:554");
    EXPECT_EQ(addresses[3].toString(), "[::2]:1");

    // An IPv4 address set into an IPv6 one makes it IPv4 again.
    inetAddress changed = loop6;
    changed.setIp(0x7f000001);
    // The comparison covers the port as well, so setIp() must keep 554 while it changes the
    // family.
    EXPECT_EQ(changed, loop4);
}
