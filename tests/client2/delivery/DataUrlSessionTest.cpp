/*
 * Checks a delivery session that is built from a buffer and a length and gives its contents to a
 * sink as one unit. recordingSink plays the receiver and takes ownership of the buffer, so a test
 * can compare bytes, times and flags after deliver() returns. In these tests deliver() returns 0
 * when the unit went out, and 1 when there was no sink or no unit left.
 */
#include "client2/delivery/zelDataUrlSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps every unit it is handed, as the sync layer keeps the buffer with its access unit.
class recordingSink : public zelSlInputSession {
public:
    struct unit {
        std::unique_ptr<zelUInt8[]> buffer;
        zelUInt32 size;
        zelDeliveryTimeRecord time;
        zelUInt32 errorFlags;
    };
    int onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                 const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) override {
        // The session gives up the buffer here, so the recorded bytes stay valid for as long as
        // the sink keeps them.
        units.push_back({std::move(buffer), size, time, errorFlags});
        return 0;
    }
    std::vector<unit> units;
};

const std::string odUpdate = "\x01\x0b\x0a\x01\x1f\x03\x05\x00\x01\x00\x02\x03";

TEST(DataUrlSession, HandsItsOneUnitTimedAtZeroToTheSinkOnce) {
    zelDataUrlSession stream(reinterpret_cast<const zelUInt8*>(odUpdate.data()),
                             static_cast<zelUInt32>(odUpdate.size()));
    recordingSink sink;
    stream.setSink(&sink);
    EXPECT_EQ(stream.deliver(), 0);
    ASSERT_EQ(sink.units.size(), 1u);
    const auto& unit = sink.units[0];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(unit.buffer.get()), unit.size), odUpdate);
    EXPECT_EQ(unit.time.decodingTime, 0);
    EXPECT_EQ(unit.time.compositionTime, 0);
    EXPECT_EQ(unit.time.flags, 0u);
    EXPECT_EQ(unit.errorFlags, 0u);
    EXPECT_FALSE(stream.holdsUnit());

    // A second PLAY finds nothing to give and leaves the sink alone.
    EXPECT_EQ(stream.deliver(), 1);
    EXPECT_EQ(sink.units.size(), 1u);
}

TEST(DataUrlSession, KeepsItsUnitUntilASinkIsSet) {
    zelDataUrlSession stream(reinterpret_cast<const zelUInt8*>(odUpdate.data()),
                             static_cast<zelUInt32>(odUpdate.size()));
    // Without a sink the call reports 1 and must not use up the unit, or the second deliver()
    // below would have nothing to give.
    EXPECT_EQ(stream.deliver(), 1);
    EXPECT_TRUE(stream.holdsUnit());
    recordingSink sink;
    stream.setSink(&sink);
    EXPECT_EQ(stream.deliver(), 0);
    EXPECT_EQ(sink.units.size(), 1u);
}

TEST(DataUrlSession, HoldsNoUnitForInconsistentOrOversizedInput) {
    // One byte over the bound is the smallest size that has to be refused.
    const std::vector<zelUInt8> big(zelDataUrlSession::maxUnitBytes + 1, 0x20);
    const zelUInt8 byte = 7;
    struct Case {
        const char* what;
        const zelUInt8* bytes;
        zelUInt32 length;
        bool holds;
        zelUInt32 held;
    };
    // Pointer and length must agree. Null with length 0 does agree, so that session holds a unit
    // of 0 bytes, and holdsUnit() can't be replaced by comparing getLength() with 0.
    const Case cases[] = {
        {"bytes without a length", &byte, 0, false, 0},
        {"a length without bytes", nullptr, 5, false, 0},
        {"more than the bound", big.data(), static_cast<zelUInt32>(big.size()), false, 0},
        {"neither: an empty unit", nullptr, 0, true, 0},
        {"one byte", &byte, 1, true, 1},
    };
    for (const Case& c : cases) {
        zelDataUrlSession stream(c.bytes, c.length);
        EXPECT_EQ(stream.holdsUnit(), c.holds) << c.what;
        EXPECT_EQ(stream.getLength(), c.held) << c.what;
    }
}

TEST(DataUrlSession, FreesAnUndeliveredUnitWhenDestroyed) {
    // The sanitizer build reports the unit if the stream leaks it.
    auto stream =
        std::make_unique<zelDataUrlSession>(reinterpret_cast<const zelUInt8*>(odUpdate.data()),
                                            static_cast<zelUInt32>(odUpdate.size()));
    recordingSink sink;
    stream->setSink(&sink);
    // Destruction must free the unit without handing it over, even though a sink is set.
    stream.reset();
    EXPECT_TRUE(sink.units.empty());
}

} // namespace
