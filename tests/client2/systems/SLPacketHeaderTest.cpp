// The SL packet header reader on headers cut short and on the widest fields a configuration
// allows: it reads nothing outside the packet and says when a header does not fit.

#include "support/SLPacketiser.h"

#include "client2/systems/zelSLPacketHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

zelSLConfig widest() {
    zelSLConfig c;
    c.useAccessUnitStartFlag = c.useAccessUnitEndFlag = true;
    c.useRandomAccessPointFlag = c.usePaddingFlag = c.useIdleFlag = true;
    c.useTimeStampsFlag = true;
    c.timeStampResolution = 90000;
    c.ocrResolution = 90000;
    c.timeStampLength = 64;
    c.ocrLength = 255;
    c.auLength = 255;
    c.instantBitrateLength = 255;
    c.degradationPriorityLength = 15;
    c.auSeqNumLength = 31;
    c.packetSeqNumLength = 31;
    return c;
}

TEST(SLPacketHeader, RefusesEveryCutOfAHeaderWithoutReadingPastIt) {
    const zelSLConfig config = widest();
    SLPacketiser packetiser(config, 21);
    packetiser.setNextOcr(0x123456789ull);
    SLPacketiser::Unit unit;
    unit.bytes = {0xDE, 0xAD};
    unit.hasDts = unit.hasCts = true;
    unit.dts = 0xFFFFFFFFFFFFFFF0ull;
    unit.cts = 0x8000000000000001ull;
    const std::vector<std::uint8_t> packet = packetiser.packetise(unit).front();

    zelSLPacketHeader header;
    ASSERT_EQ(zelReadSLPacketHeader(config, packet.data(), static_cast<zelUInt32>(packet.size()),
                                    false, header),
              0);
    EXPECT_EQ(header.headerBytes, packet.size() - 2);
    EXPECT_EQ(header.decodingTimeStamp, unit.dts);
    EXPECT_EQ(header.compositionTimeStamp, unit.cts);
    EXPECT_EQ(header.objectClockReference, 0x123456789ull);
    EXPECT_EQ(header.accessUnitLength, 2u);
    for (std::size_t size = 0; size < header.headerBytes; ++size) {
        SCOPED_TRACE(size);
        // An exact-size copy: a read past the cut is a read past the allocation.
        std::unique_ptr<zelUInt8[]> cut(new zelUInt8[size ? size : 1]);
        if (size)
            std::memcpy(cut.get(), packet.data(), size);
        zelSLPacketHeader partial;
        EXPECT_EQ(zelReadSLPacketHeader(config, size ? cut.get() : nullptr,
                                        static_cast<zelUInt32>(size), false, partial),
                  1);
    }
}

TEST(SLPacketHeader, SaturatesALengthWiderThan64Bits) {
    zelSLConfig config;
    config.useAccessUnitStartFlag = true;
    config.auLength = 72;
    // Start flag, then 72 bits of length whose top byte is not zero.
    const std::vector<std::uint8_t> packet = {0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x02, 0x00};
    zelSLPacketHeader header;
    ASSERT_EQ(zelReadSLPacketHeader(config, packet.data(), static_cast<zelUInt32>(packet.size()),
                                    false, header),
              0);
    EXPECT_EQ(header.accessUnitLength, ~zelUInt64{0});
    EXPECT_EQ(header.headerBytes, 10u);
}

} // namespace
