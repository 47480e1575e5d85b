/*
 * Checks the sample table atoms by feeding them hand-built bytes and comparing what they parse,
 * compute and write. An atom is built with fullAtom and builder, then parsed by readTree or sent
 * through rewrite; tests of parsed values reach the typed atom through only. Two tests also create
 * atoms in a new file, append rows and look at the bytes written. Expected sizes rest on a 12-byte
 * head for each table: size, type, then version and flags.
 */
#include "AtomBytes.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"

#include <gtest/gtest.h>

namespace {

using namespace m4fftest;

// The cast is unchecked, so T must match the type code the test put into the bytes. at() throws if
// nothing was parsed. Keep the tree alive for as long as the reference is used.
template <class T> const T& only(const tree& read) {
    return static_cast<const T&>(*read.atoms.at(0));
}

TEST(SampleTableAtoms, ReadTheirRowsAndWriteThemBackUnchanged) {
    // The rows cover the layouts that differ: stsz with a size per sample and with one constant
    // size and no table, stdp with no count so that its body length decides, and an stts with zero
    // rows. The co64 needs an offset of 2^32, since smaller offsets would come back as stco.
    const bytes tables[] = {
        fullAtom("stts", 0, 0, builder().u32(2).u32(3).u32(10).u32(1).u32(7)),
        fullAtom("ctts", 0, 0, builder().u32(1).u32(4).u32(2000)),
        fullAtom("stsc", 0, 0, builder().u32(2).u32(1).u32(3).u32(1).u32(3).u32(2).u32(1)),
        fullAtom("stsz", 0, 0, builder().u32(0).u32(3).u32(5).u32(9).u32(2)),
        fullAtom("stsz", 0, 0, builder().u32(512).u32(1000)),
        fullAtom("stco", 0, 0, builder().u32(2).u32(48).u32(1000)),
        fullAtom("co64", 0, 0, builder().u32(2).u64(1ull << 32).u64(8)),
        fullAtom("stss", 0, 0, builder().u32(3).u32(1).u32(30).u32(60)),
        fullAtom("stsh", 0, 0, builder().u32(1).u32(5).u32(1)),
        fullAtom("stdp", 0, 0, builder().u16(0x7005).u16(3)),
        fullAtom("stts", 0, 0, builder().u32(0)),
    };
    for (const bytes& table : tables) {
        std::string error;
        // Bytes 4 to 7 hold the type code, after the 32-bit size, and name the failing table.
        EXPECT_EQ(rewrite(table, &error), table)
            << error << " type " << table[4] << table[5] << table[6] << table[7];
    }
}

TEST(SampleTableAtoms, RefuseBodiesShorterThanTheirCounts) {
    // Each body ends before the data it announces. The ctts and stss counts are huge with no rows
    // behind them, so a reader has to compare the count with the remaining bytes before it relies
    // on it. The second stsz stops before its sample count, and the stsh has no count at all.
    const bytes shortTables[] = {
        fullAtom("stts", 0, 0, builder().u32(2).u32(3).u32(10)),
        fullAtom("ctts", 0, 0, builder().u32(0x10000000)),
        fullAtom("stsc", 0, 0, builder().u32(1).u32(1).u32(1)),
        fullAtom("stsz", 0, 0, builder().u32(0).u32(1000).u32(5)),
        fullAtom("stsz", 0, 0, builder().u32(512)),
        fullAtom("stco", 0, 0, builder().u32(3).u32(1).u32(2)),
        fullAtom("co64", 0, 0, builder().u32(1).u32(8)),
        fullAtom("stss", 0, 0, builder().u32(0xFFFFFFFF)),
        fullAtom("stsh", 0, 0, bytes{}),
    };
    for (const bytes& table : shortTables) {
        const tree read = readTree(table);
        EXPECT_FALSE(read.ok) << table[4] << table[5] << table[6] << table[7];
        EXPECT_FALSE(read.error.empty());
    }
}

TEST(SampleTableAtoms, TimeToSampleSumsItsRowsIn64Bits) {
    // 0x10000 samples of 0x10000 units make 2^32, which a 32-bit sum would turn into 0; the second
    // row adds one sample of 5 units.
    const tree read =
        readTree(fullAtom("stts", 0, 0, builder().u32(2).u32(0x10000).u32(0x10000).u32(1).u32(5)));
    ASSERT_TRUE(read.ok) << read.error;
    const auto& stts = only<zelM4FFTimeToSampleAtom>(read);
    EXPECT_EQ(stts.getTotalDuration(), (1ull << 32) + 5);
    EXPECT_EQ(stts.getTotalSamples(), 0x10001u);
}

TEST(SampleTableAtoms, CompositionOffsetsAreSignedInVersionOne) {
    // 0xFFFFFC18 is -1000 as a signed 32-bit number and 4294966296 as an unsigned one, so the
    // version alone decides between them for identical bytes.
    const bytes body = builder().u32(2).u32(1).u32(0xFFFFFC18).u32(1).u32(1000);
    const tree v1 = readTree(fullAtom("ctts", 1, 0, body));
    const tree v0 = readTree(fullAtom("ctts", 0, 0, body));
    ASSERT_TRUE(v1.ok && v0.ok);
    EXPECT_EQ(only<zelM4FFCompositionOffsetAtom>(v1).getEntries()[0].sampleOffset, -1000);
    EXPECT_EQ(only<zelM4FFCompositionOffsetAtom>(v0).getEntries()[0].sampleOffset, 0xFFFFFC18);
    EXPECT_EQ(only<zelM4FFCompositionOffsetAtom>(v1).getEntries()[1].sampleOffset, 1000);
}

TEST(SampleTableAtoms, SampleSizesCountBytesBeforeAndInAllSamples) {
    const tree constant = readTree(fullAtom("stsz", 0, 0, builder().u32(0x10000000).u32(1000)));
    ASSERT_TRUE(constant.ok);
    const auto& fixed = only<zelM4FFSampleSizeAtom>(constant);
    EXPECT_TRUE(fixed.getSizes().empty());
    EXPECT_EQ(fixed.getMaxSampleSize(), 0x10000000u);
    // Sample numbers start at 1, so 10 samples lie before sample 11. Sample 1000 is the last one,
    // and 1001 has size 0 instead of failing.
    EXPECT_EQ(fixed.getBytesBeforeSample(11), 10ull * 0x10000000);
    EXPECT_EQ(fixed.getTotalSampleBytes(), 1000ull * 0x10000000) << "a 64-bit product";
    EXPECT_EQ(fixed.getSampleSize(1000), 0x10000000u);
    EXPECT_EQ(fixed.getSampleSize(1001), 0u);

    const tree table =
        readTree(fullAtom("stsz", 0, 0, builder().u32(0).u32(3).u32(5).u32(9).u32(2)));
    const auto& sizes = only<zelM4FFSampleSizeAtom>(table);
    EXPECT_EQ(sizes.getMaxSampleSize(), 9u);
    EXPECT_EQ(sizes.getBytesBeforeSample(0), 0u);
    EXPECT_EQ(sizes.getBytesBeforeSample(3), 14u);
    // A number past the end counts the whole table: 5 + 9 + 2 = 16.
    EXPECT_EQ(sizes.getBytesBeforeSample(99), 16u);
    EXPECT_EQ(sizes.getTotalSampleBytes(), 16u);

    const tree empty = readTree(fullAtom("stsz", 0, 0, builder().u32(0).u32(0)));
    EXPECT_EQ(only<zelM4FFSampleSizeAtom>(empty).getMaxSampleSize(), 0u);
}

TEST(SampleTableAtoms, ChunkOffsetsChooseTheirWidthWhenWritten) {
    // Both offsets fit 32 bits, so the 64-bit table is written back in the narrow form, with its
    // type code changed too.
    EXPECT_EQ(rewrite(fullAtom("co64", 0, 0, builder().u32(2).u64(16).u64(8))),
              fullAtom("stco", 0, 0, builder().u32(2).u32(16).u32(8)));
    bool ok = false;
    zelM4FFFile file("new.mp4", zelM4FFFile::createNew, ok);
    auto* offsets = static_cast<zelM4FFChunkOffsetAtomProxy*>(
        createAtom(&file, nullptr, 0, zelM4FFCode("stco"), 0, ok));
    offsets->appendChunkOffset(1ull << 32);
    // The appended offset already widens the computed size before write(): 12 bytes of head, 4 of
    // count and 8 for one 64-bit offset.
    EXPECT_EQ(offsets->computeSize(), 24u);
    offsets->write();
    EXPECT_EQ(written(file), fullAtom("co64", 0, 0, builder().u32(1).u64(1ull << 32)));
}

TEST(SampleTableAtoms, DegradationPrioritiesKeepFifteenBits) {
    // The top bit of 0x8005 is dropped, leaving 5. The odd seventh byte is too short for another
    // priority and is ignored.
    const tree read = readTree(fullAtom("stdp", 0, 0, builder().u16(0x8005).u16(7).u16(9).u8(1)));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(only<zelM4FFDegradationPriorityAtom>(read).getPriorities(),
              (std::vector<zelUInt16>{5, 7, 9}));
}

TEST(SampleTableAtoms, CreatedTablesRoundTripThroughTheWriter) {
    bool ok = false;
    zelM4FFFile file("new.mp4", zelM4FFFile::createNew, ok);
    auto* stbl = createAtom(&file, nullptr, 0, zelM4FFCode("stbl"), 0, ok);
    auto* stts = static_cast<zelM4FFTimeToSampleAtom*>(
        createAtom(&file, stbl, 0, zelM4FFCode("stts"), 0, ok));
    stts->appendEntry(4, 1000);
    auto* stsc = static_cast<zelM4FFSampleToChunkAtom*>(
        createAtom(&file, stbl, 0, zelM4FFCode("stsc"), 0, ok));
    stsc->appendEntry(1, 2, 1);
    auto* stsz =
        static_cast<zelM4FFSampleSizeAtom*>(createAtom(&file, stbl, 0, zelM4FFCode("stsz"), 0, ok));
    for (zelUInt32 size : {10u, 20u, 30u, 40u})
        stsz->appendSampleSize(size);
    auto* stss =
        static_cast<zelM4FFSyncSampleAtom*>(createAtom(&file, stbl, 0, zelM4FFCode("stss"), 0, ok));
    stss->appendEntry(1);
    // The stbl head takes 8 bytes. Each table has 12 bytes of head and 4 of count, plus its rows:
    // 8 for stts, 12 for stsc, 4 for stss. The stsz adds its constant-size field and four sizes,
    // 12 + 8 + 16 = 36.
    EXPECT_EQ(stbl->computeSize(), 8u + 24 + 28 + 36 + 20);
    stbl->write();
    const tree back = readTree(written(file));
    ASSERT_TRUE(back.ok) << back.error;
    const auto& children = back.atoms[0]->getChildren();
    ASSERT_EQ(children.size(), 4u);
    // Children come back in the order they were created, which the unchecked casts here depend on.
    EXPECT_EQ(static_cast<const zelM4FFTimeToSampleAtom&>(*children[0]).getTotalDuration(), 4000u);
    EXPECT_EQ(
        static_cast<const zelM4FFSampleToChunkAtom&>(*children[1]).getEntries()[0].samplesPerChunk,
        2u);
    EXPECT_EQ(static_cast<const zelM4FFSampleSizeAtom&>(*children[2]).getTotalSampleBytes(), 100u);
    EXPECT_EQ(static_cast<const zelM4FFSyncSampleAtom&>(*children[3]).getEntries(),
              std::vector<zelUInt32>{1});
}

} // namespace
