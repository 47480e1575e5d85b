/*
 * Checks the variable-length code tables by decoding hand-written bit strings and by building
 * small faulty ones. packBits turns a string of bits into bytes, a zelBitReader runs over them,
 * and each decode is judged by both its value and the reader position it leaves. Other tests read
 * the derived level and run limits of the shared table set.
 */
#include "client2/decoders/video/common/zelVlcTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Packs a string of '0' and '1' characters into bytes, most significant bit first.
std::vector<zelUInt8> packBits(const std::string& bits) {
    // Rounds up to whole bytes and adds four zero bytes: nine bits take 2 + 4 = 6 bytes.
    std::vector<zelUInt8> bytes((bits.size() + 7) / 8 + 4, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1')
            bytes[i / 8] |= static_cast<zelUInt8>(0x80 >> (i % 8));
    }
    return bytes;
}

struct decodeCase {
    // A function rather than a reference, so vlcTables() is called when a case runs and not while
    // the list is set up.
    const zelVlcTable& (*table)();
    const char* bits;
    int value;
    int length;
};

const zelVlcTable& dcChroma() {
    return vlcTables().dcSizeChroma;
}
const zelVlcTable& dcLuma() {
    return vlcTables().dcSizeLuma;
}
const zelVlcTable& mvd() {
    return vlcTables().mvd;
}
const zelVlcTable& cbpy() {
    return vlcTables().cbpy;
}
const zelVlcTable& mcbpcP() {
    return vlcTables().mcbpcP;
}
const zelVlcTable& mcbpcI() {
    return vlcTables().mcbpcI;
}
const zelVlcTable& tcoefInter() {
    return vlcTables().tcoefInter;
}

TEST(VlcTable, EveryTableOfTheSetBuilds) {
    EXPECT_TRUE(vlcTables().complete);
}

TEST(VlcTable, DecodesCodesAndConsumesExactlyTheirLength) {
    const decodeCase cases[] = {
        {dcChroma, "000000001", 9, 9},
        {dcChroma, "000000000001", 12, 12},
        {dcLuma, "011", 0, 3},
        {dcLuma, "00000000001", 12, 11},
        {mvd, "1", 32, 1},
        {mvd, "0000000000101", 0, 13}, // motion_code -32
        {mvd, "0000000000100", 64, 13},
        {mvd, "011", 31, 3},
        {cbpy, "11", 15, 2},
        {cbpy, "000001", 17, 6},
        {mcbpcP, "000000001", 20, 9},
        {mcbpcI, "000000001", 8, 9},
        {tcoefInter, "0000011", zelVlcTableSet::tcoefEscape, 7},
    };
    for (const auto& c : cases) {
        // The ones after the code give the reader more bits to take, so a decode that consumes too
        // many shows in the position.
        const auto bytes = packBits(std::string(c.bits) + "1111111111111111");
        zelBitReader reader;
        initBitReader(reader, bytes.data(), static_cast<zelUInt32>(bytes.size()));
        EXPECT_EQ(c.table().decode(reader), c.value) << c.bits;
        EXPECT_EQ(bitPosition(reader), static_cast<zelUInt64>(c.length)) << c.bits;
    }
}

TEST(VlcTable, UnassignedCodeMissesWithoutConsuming) {
    const auto bytes = packBits("000000000000000000000000");
    zelBitReader reader;
    initBitReader(reader, bytes.data(), static_cast<zelUInt32>(bytes.size()));
    EXPECT_EQ(vlcTables().tcoefIntra.decode(reader), -1);
    EXPECT_EQ(vlcTables().mcbpcP.decode(reader), -1);
    // Still 0 after two failed decodes, so a caller can try another table at the same place.
    EXPECT_EQ(bitPosition(reader), 0u);
}

TEST(VlcTable, EventTablesHoldTheLargestLevelsAndRuns) {
    const auto& t = vlcTables();
    // Intra: 27 levels at run 0 and runs up to 20 with last set; inter: 12 and 40.
    EXPECT_EQ(t.maxLevel[1][0][0], 27);
    EXPECT_EQ(t.maxLevel[1][1][0], 8);
    // The array stores the run plus one: 21 stands for run 20, and 41 below for run 40.
    EXPECT_EQ(t.maxRunPlusOne[1][1][1], 21);
    EXPECT_EQ(t.maxLevel[0][0][0], 12);
    EXPECT_EQ(t.maxRunPlusOne[0][1][1], 41);
    EXPECT_EQ(t.maxRunPlusOne[0][0][1], 27);
    EXPECT_EQ(t.interEvents[58].last, 1);
    EXPECT_EQ(t.interEvents[57].last, 0);
}

TEST(VlcTable, RejectsCodeListsThatAreNotPrefixFree) {
    zelVlcTable table;
    // "1" is the beginning of "10", so a decoder could not tell which of the two was meant.
    const zelVlcTable::code clash[] = {{0, "1"}, {1, "10"}};
    EXPECT_FALSE(table.build(clash, 2, 4));
    // The same clash with the longer code listed first and both codes longer than the 4 passed to
    // build.
    const zelVlcTable::code longClash[] = {{0, "0000000001"}, {1, "00000"}};
    EXPECT_FALSE(table.build(longClash, 2, 4));
    // A character other than 0 or 1 must make the build fail.
    const zelVlcTable::code malformed[] = {{0, "01x"}};
    EXPECT_FALSE(table.build(malformed, 1, 4));
}

} // namespace
