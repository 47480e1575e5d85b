// The reader of the encoder board's stream over bytes held in memory: the
// lengths it refuses before allocating, and where it finds a configuration.

#include "server/mediaSvc/veltraStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace zel::mediaSvc;

namespace {

// A stream of `bytes`, then the end.
veltraStream over(const std::vector<zelUInt8>& bytes, std::size_t& at) {
    return veltraStream([&bytes, &at](void* buffer, std::size_t size) -> long {
        const std::size_t n = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return static_cast<long>(n);
    });
}

TEST(VeltraStream, RefusesLengthsNoPacketHasBeforeTakingAUnit) {
    struct Case {
        zelUInt32 length;
        zelUInt32 debug;
        bool read;
    };
    const Case cases[] = {
        {16, 0, true},              // an empty unit
        {18, 3, false},             // shorter than its own header and debug bytes
        {1u << 20, 0, true},        // the largest packet
        {(1u << 20) + 1, 0, false}, // one byte more
        {0x80000000u, 0, false},    // 2^31
        {0xFFFFFFFFu, 15, false},
    };
    for (const Case& c : cases) {
        std::vector<zelUInt8> payload(c.read ? c.length - 16 - c.debug : 0, 0x5A);
        std::size_t at = 0;
        veltraStream stream = over(payload, at);
        veltraPacketHeader header;
        header.video = true;
        header.length = c.length;
        header.debugCount = c.debug;
        accessUnitPool pool(100);
        accessUnitPtr unit;
        EXPECT_EQ(stream.readPayload(header, &pool, unit), c.read ? 0 : veltraStream::readFailed)
            << c.length;
        EXPECT_EQ(static_cast<bool>(unit), c.read) << c.length;
        if (c.read) {
            EXPECT_EQ(unit->payloadLength(), payload.size());
        } else {
            EXPECT_EQ(at, 0u) << c.length; // nothing was read for it either
            EXPECT_EQ(pool.freeCount(), 0u);
        }
    }
}

TEST(VeltraStream, ReadsAndDropsThePayloadOfAStreamWithoutAPool) {
    const std::vector<zelUInt8> bytes(40, 1);
    std::size_t at = 0;
    veltraStream stream = over(bytes, at);
    veltraPacketHeader header;
    header.length = 16 + 40;
    accessUnitPtr unit;
    EXPECT_EQ(stream.readPayload(header, nullptr, unit), 0);
    EXPECT_FALSE(unit);
    EXPECT_EQ(at, 40u); // the next packet starts where it should
}

TEST(VeltraStream, FindsTheHeadersBeforeTheFirstVop) {
    struct Case {
        std::vector<zelUInt8> unit;
        int result;
        std::vector<zelUInt8> config;
    };
    const Case cases[] = {
        {{0, 0, 1, 0xB0, 8, 0, 0, 1, 0xB6, 0x10}, 0, {0, 0, 1, 0xB0, 8}},
        {{0, 0, 1, 0xB6, 0x10, 0x20}, -5, {}},       // begins with a VOP
        {{0, 0, 1, 0xB0, 8, 0, 0, 1, 0xB6}, -5, {}}, // a VOP code at the very end
        {{0, 0, 1, 0xB0}, -5, {}},                   // too short
        {{0, 0, 1, 0xB0, 8, 9, 9, 9, 9, 9}, -5, {}}, // no VOP at all
    };
    for (const Case& c : cases) {
        std::vector<zelUInt8> config = {0xEE};
        EXPECT_EQ(veltraStream::extractVideoConfig(c.unit.data(),
                                                   static_cast<zelUInt32>(c.unit.size()), config),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(config, c.config);
        }
    }
}

TEST(VeltraStream, RefusesAStreamOfAnotherKind) {
    const std::vector<zelUInt8> bytes = {'M', 'P', '4', 'X', 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t at = 0;
    veltraStream stream = over(bytes, at);
    veltraPacketHeader header;
    EXPECT_EQ(stream.readPacketHeader(header), veltraStream::invalidStream);
    const std::vector<zelUInt8> cut = {'M', 'P', '4', 'V', 0, 0};
    at = 0;
    veltraStream shorter = over(cut, at);
    EXPECT_EQ(shorter.readPacketHeader(header), veltraStream::readFailed);
}

} // namespace
