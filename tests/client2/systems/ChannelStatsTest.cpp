/*
 * Checks the figures kept for one stream channel: the kind of its object type, its unit and byte
 * counts, the rates derived from them, and the numbered list through which they are read. Rates
 * are not kept up to date by the setters: counts and spans go in first, then computeRates() is
 * called, and only then are the rates read.
 */
#include "client2/systems/zelChannelStats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Name and code are not one to one: 108 and 109 have names of their own but share code 4. A type
// that is not known, such as 33 right after 32, gives code 0 on a new object.
TEST(ChannelStats, NamesTheKindOfEachObjectType) {
    struct Case {
        zelUInt32 objectType;
        const char* name;
        zelInt32 code;
    };
    const Case cases[] = {
        {1, "BIFS", 1},   {2, "BIFS", 1},  {32, "VISUAL", 2}, {64, "AUDIO", 3},
        {108, "JPEG", 4}, {109, "PNG", 4}, {33, "UNKNOWN", 0}, {0, "UNKNOWN", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objectType);
        zelChannelStats stats;
        stats.setObjectType(c.objectType);
        EXPECT_STREQ(stats.kindName(), c.name);
        EXPECT_EQ(stats.kindCode(), c.code);
    }
}

TEST(ChannelStats, KeepsTheKindCodeOfAnEarlierTypeForAnUnknownOne) {
    zelChannelStats stats;
    stats.setObjectType(64);
    // The unknown type changes the name only; code 3 stays from type 64.
    stats.setObjectType(200);
    EXPECT_STREQ(stats.kindName(), "UNKNOWN");
    EXPECT_EQ(stats.kindCode(), 3);
}

TEST(ChannelStats, DerivesRatesFromCountsAndSpans) {
    struct Case {
        zelInt64 decodeSpan;
        zelInt64 compositionSpan;
        float decodedBits;
        float decodedUnits;
        float composedBits;
        float composedUnits;
    };
    // 5000 bytes and 25 units decoded, 4000 bytes and 20 units composed.
    const Case cases[] = {
        {1000, 500, 40000.0f, 25.0f, 64000.0f, 40.0f},
        {0, 2000, 0.0f, 0.0f, 16000.0f, 10.0f},
        {4000, 0, 10000.0f, 6.25f, 0.0f, 0.0f},
        {0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decodeSpan);
        zelChannelStats stats;
        stats.setCounts(5000, 25, 4000, 20);
        // Spans are in milliseconds and rates per second: 5000 bytes over 1000 ms give 5000 * 8 /
        // 1 = 40000 bits, and 4000 bytes over 500 ms give 64000. A span of 0 gives rates of 0
        // instead of a division by zero, each side on its own.
        stats.setSpans(c.decodeSpan, c.compositionSpan);
        stats.computeRates();
        EXPECT_FLOAT_EQ(stats.decodedBitRate(), c.decodedBits);
        EXPECT_FLOAT_EQ(stats.decodedUnitRate(), c.decodedUnits);
        EXPECT_FLOAT_EQ(stats.composedBitRate(), c.composedBits);
        EXPECT_FLOAT_EQ(stats.composedUnitRate(), c.composedUnits);
    }
}

TEST(ChannelStats, CountsFromTheSecondUnitOnAndMeasuresTheSpanFromTheFirst) {
    zelChannelStats stats;
    // The first unit only marks where the span starts, so its 100 bytes are left out: the later
    // two make 200 + 300 = 500 bytes over 1080 - 1000 = 80 ms. Each counted unit thus stands for
    // one interval.
    stats.countDecoded(100, 1000);
    EXPECT_EQ(stats.unitsDecoded(), 0u);
    stats.countDecoded(200, 1040);
    stats.countDecoded(300, 1080);
    EXPECT_EQ(stats.unitsDecoded(), 2u);
    EXPECT_EQ(stats.bytesDecoded(), 500u);
    EXPECT_EQ(stats.decodeSpan(), 80);
    stats.reset();
    EXPECT_EQ(stats.unitsDecoded(), 0u);
    EXPECT_EQ(stats.decodeSpan(), 0);
    // After the reset the start mark is gone too, so this unit is a first one again and is not
    // counted.
    stats.countDecoded(1, 5000);
    EXPECT_EQ(stats.unitsDecoded(), 0u);
}

TEST(ChannelStats, KeepsTheFirst31CharactersOfADecoderName) {
    zelChannelStats stats;
    const std::string name(40, 'd');
    stats.setDecoderName(name.c_str());
    EXPECT_EQ(std::string(stats.decoderName()), name.substr(0, 31));
    // A null name leaves the old one in place, still cut to 31 characters.
    stats.setDecoderName(nullptr);
    EXPECT_EQ(std::strlen(stats.decoderName()), 31u);
}

TEST(ChannelStats, ListsItsEightValuesByIdAndByIndex) {
    zelChannelStats stats;
    stats.setEsId(101);
    stats.setCounts(1000, 10, 0, 0);
    stats.setSpans(1000, 0);
    stats.computeRates();
    stats.countSkipped();
    stats.countUnseen();
    stats.countUnseen();
    EXPECT_EQ(stats.statCount(), 8);
    const zelStatistics::ValueKind kinds[] = {zelStatistics::counter, zelStatistics::counter,
                                              zelStatistics::rate,    zelStatistics::rate,
                                              zelStatistics::counter, zelStatistics::rate,
                                              zelStatistics::rate,    zelStatistics::counter};
    for (int index = 0; index < 8; ++index) {
        // Ids run from 1 and indexes from 0, so index 0 and id 1 are the same value.
        const auto byIndex = stats.statByIndex(index);
        const auto byId = stats.statById(index + 1);
        EXPECT_EQ(byIndex.id, index + 1);
        EXPECT_EQ(byIndex.kind, kinds[index]);
        EXPECT_EQ(byId.kind, byIndex.kind);
        EXPECT_EQ(byId.count, byIndex.count);
    }
    EXPECT_EQ(stats.statById(2).count, 101u);
    // 1000 bytes over 1000 ms: 1000 * 8 / 1 = 8000 bits per second.
    EXPECT_FLOAT_EQ(stats.statById(3).rate, 8000.0f);
    EXPECT_EQ(stats.statById(5).count, 1u);
    EXPECT_EQ(stats.statById(8).count, 2u);
    // Ids on either side of 1 to 8 give an entry of kind none with id 9, one past the last,
    // whatever id was asked for.
    for (int id : {0, 9, -1, 100}) {
        EXPECT_EQ(stats.statById(id).kind, zelStatistics::none);
        EXPECT_EQ(stats.statById(id).id, 9);
    }
}

} // namespace
