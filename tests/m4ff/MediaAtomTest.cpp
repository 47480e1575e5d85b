/*
 * Builds single atoms field by field, parses them with readTree() and checks the fields of the
 * atom objects that come out. The four-letter type in the bytes decides which class an atom
 * becomes, so a test casts to that class, and only after it has made sure that parsing succeeded.
 * Where rewrite() is compared with its input, the atom has to come out byte for byte as it went
 * in. Malformed atoms are told only by the ok flag of the tree, so each of them is built to be
 * wrong in a single respect.
 */
#include "AtomBytes.h"
#include "m4ff/zelM4FFMediaAtoms.h"
#include "m4ff/zelM4FFUnknownAtom.h"

#include <gtest/gtest.h>

namespace {

using namespace m4fftest;

// Version 1 stores the two times and the duration in 64 bits instead of 32. These three fields add
// 12 bytes, which makes 104 instead of 92.
bytes tkhd(zelUInt8 version, zelUInt32 trackId) {
    builder b;
    if (version == 1)
        b.u64(1).u64(2).u32(trackId).u32(0).u64(5000);
    else
        b.u32(1).u32(2).u32(trackId).u32(0).u32(5000);
    b.zeros(8).u32(0).u16(0x100).u16(0);
    for (zelUInt32 m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        b.u32(m);
    // Width and height carry 16 fractional bits, so 176 is written as 176 << 16. getWidth()
    // returns that value without shifting it back.
    return fullAtom("tkhd", version, 1, b.u32(176u << 16).u32(144u << 16));
}

TEST(MediaAtoms, TrackHeadersOfBothVersionsKeepTheirFields) {
    for (zelUInt8 version : {0, 1}) {
        const bytes data = tkhd(version, 7);
        EXPECT_EQ(data.size(), version ? 104u : 92u);
        const tree read = readTree(data);
        ASSERT_TRUE(read.ok) << read.error;
        const auto& header = static_cast<const zelM4FFTrackHeaderAtom&>(*read.atoms[0]);
        EXPECT_EQ(header.getTrackId(), 7u);
        EXPECT_EQ(header.getDuration(), 5000u);
        EXPECT_EQ(header.getWidth(), 176u << 16);
        EXPECT_EQ(rewrite(data), data);
    }
    bytes truncated = tkhd(1, 7);
    // The size is lowered along with the data: 104 fits in the last of the four size bytes, so
    // changing that one is enough. The atom then agrees with its data, and the refusal comes from
    // the four bytes its last field lacks.
    truncated.resize(100);
    truncated[3] = 100;
    EXPECT_FALSE(readTree(truncated).ok);
}

TEST(MediaAtoms, MediaHeaderKeepsTimeScaleDurationAndLanguage) {
    const bytes data =
        fullAtom("mdhd", 0, 0, builder().u32(1).u32(2).u32(44100).u32(133324).u16(0x15C7).u16(0));
    const tree read = readTree(data);
    ASSERT_TRUE(read.ok) << read.error;
    const auto& mdhd = static_cast<const zelM4FFMediaHeaderAtom&>(*read.atoms[0]);
    EXPECT_EQ(mdhd.getTimeScale(), 44100u);
    EXPECT_EQ(mdhd.getDuration(), 133324u);
    EXPECT_EQ(mdhd.getPad(), 0);
    // 0x15C7 is one pad bit and three groups of five bits: 0, 00101, 01110 and 00111, which gives
    // 0 for the pad and 5, 14 and 7 for the language.
    EXPECT_EQ(mdhd.getLanguage(), (std::array<zelUInt8, 3>{5, 14, 7}));
    EXPECT_EQ(rewrite(data), data);
    // A duration of 2^33 does not fit in 32 bits, so it would come back changed if the reader or
    // the writer narrowed it.
    const bytes wide = fullAtom(
        "mdhd", 1, 0, builder().u64(1).u64(2).u32(90000).u64(1ull << 33).u16(0x55C4).u16(0));
    EXPECT_EQ(wide.size(), 44u);
    const tree readWide = readTree(wide);
    ASSERT_TRUE(readWide.ok);
    EXPECT_EQ(static_cast<const zelM4FFMediaHeaderAtom&>(*readWide.atoms[0]).getDuration(),
              1ull << 33);
    EXPECT_EQ(rewrite(wide), wide);
}

TEST(MediaAtoms, HandlerNameEndsAtItsZeroByteOrAtTheBody) {
    const bytes data =
        fullAtom("hdlr", 0, 0, builder().u32(0).code("vide").zeros(12).text("VideoHandler").u8(0));
    // 12 bytes of header with version and flags, 20 of fixed fields, 12 letters and the closing
    // zero byte.
    EXPECT_EQ(data.size(), 45u);
    const tree read = readTree(data);
    ASSERT_TRUE(read.ok);
    const auto& hdlr = static_cast<const zelM4FFHandlerAtom&>(*read.atoms[0]);
    EXPECT_EQ(hdlr.getHandlerType(), zelM4FFCode("vide"));
    EXPECT_EQ(hdlr.getName(), "VideoHandler");
    EXPECT_EQ(rewrite(data), data);

    // Without a zero byte the name ends where the atom ends, and the atom is still accepted.
    const tree unterminated =
        readTree(fullAtom("hdlr", 0, 0, builder().u32(0).code("soun").zeros(12).text("abc")));
    ASSERT_TRUE(unterminated.ok);
    EXPECT_EQ(static_cast<const zelM4FFHandlerAtom&>(*unterminated.atoms[0]).getName(), "abc");
    // Here the body ends inside the fixed fields, before a name could begin, and that is refused.
    EXPECT_FALSE(readTree(fullAtom("hdlr", 0, 0, builder().u32(0).code("soun").zeros(4))).ok);
}

TEST(MediaAtoms, EditListsWidenMediaTimesWithTheirSign) {
    const tree read = readTree(fullAtom(
        "elst", 0, 0,
        builder().u32(2).u32(1000).u32(0xFFFFFFFF).u32(0x10000).u32(5000).u32(0).u32(0x10000)));
    ASSERT_TRUE(read.ok) << read.error;
    const auto& elst = static_cast<const zelM4FFEditListAtom&>(*read.atoms[0]);
    ASSERT_EQ(elst.getEntries().size(), 2u);
    // The 32-bit value 0xFFFFFFFF has to become -1 and not 4294967295 when it is widened.
    EXPECT_EQ(elst.getEntries()[0].mediaTime, -1);
    EXPECT_EQ(elst.getEntries()[1].segmentDuration, 5000u);
    // The rate 0x10000 is split into halves; the upper one is the integer part, 1.
    EXPECT_EQ(elst.getEntries()[1].mediaRateInteger, 1u);
    const bytes wide =
        fullAtom("elst", 1, 0, builder().u32(1).u64(1ull << 40).u64(1024).u16(1).u16(0));
    EXPECT_EQ(rewrite(wide), wide);

    // Holds the same two edits as above in reverse order. An edit with media time -1 is accepted
    // at the start but not at the end of the list.
    EXPECT_FALSE(readTree(fullAtom("elst", 0, 0,
                                   builder()
                                       .u32(2)
                                       .u32(5000)
                                       .u32(0)
                                       .u32(0x10000)
                                       .u32(1000)
                                       .u32(0xFFFFFFFF)
                                       .u32(0x10000)))
                     .ok)
        << "an edit list that ends with an empty edit";
    // Declares two entries and holds only one.
    EXPECT_FALSE(
        readTree(fullAtom("elst", 0, 0, builder().u32(2).u32(5000).u32(0).u32(0x10000))).ok);
}

TEST(MediaAtoms, DataReferencesReadExactlyTheirEntries) {
    // Flag 1 marks the media as lying in the same file, so this entry has no location and consists
    // of its 12 header bytes alone.
    const bytes self = fullAtom("url ", 0, 1, {});
    const bytes named = fullAtom("url ", 0, 0, builder().text("media.mp4").u8(0));
    const bytes dref = fullAtom("dref", 0, 0, concat({builder().u32(2), self, named}));
    const tree read = readTree(dref);
    ASSERT_TRUE(read.ok) << read.error;
    const auto& entries = read.atoms[0]->getChildren();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(static_cast<const zelM4FFDataEntryUrlAtom&>(*entries[0]).getLocation(), "");
    EXPECT_EQ(static_cast<const zelM4FFDataEntryUrlAtom&>(*entries[1]).getLocation(), "media.mp4");
    EXPECT_EQ(rewrite(dref), dref);
    EXPECT_EQ(self.size(), 12u);

    // The declared number has to match the entries held exactly; both too many and too few are
    // refused.
    EXPECT_FALSE(readTree(fullAtom("dref", 0, 0, concat({builder().u32(1), self, self}))).ok)
        << "one entry declared, two held";
    EXPECT_FALSE(readTree(fullAtom("dref", 0, 0, concat({builder().u32(3), self, self}))).ok)
        << "three entries declared, two held";

    const tree padded = readTree(fullAtom("url ", 0, 1, bytes{1, 2, 3}));
    EXPECT_TRUE(padded.ok) << "a self-contained entry skips bytes after its flags";
    // The name ends at its zero byte; the location after it has none and runs to the end of the
    // atom.
    const tree urn = readTree(fullAtom("urn ", 0, 0, builder().text("name").u8(0).text("where")));
    ASSERT_TRUE(urn.ok);
    EXPECT_EQ(static_cast<const zelM4FFDataEntryUrnAtom&>(*urn.atoms[0]).getLocation(), "where");
}

TEST(MediaAtoms, TrackReferencesAndHeadersWithoutFields) {
    // The first child holds three track IDs of four bytes each, 20 bytes with its header. The
    // second has an unfamiliar type and a single byte, too short for a track ID; it is kept as an
    // unknown atom and does not make the parse fail.
    const tree refs = readTree(atom(
        "tref", concat({atom("mpod", builder().u32(3).u32(4).u32(5)), atom("abcd", bytes{1})})));
    ASSERT_TRUE(refs.ok) << refs.error;
    const auto& children = refs.atoms[0]->getChildren();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(static_cast<const zelM4FFTrackReferenceTypeAtom&>(*children[0]).getTrackIds(),
              (std::vector<zelUInt32>{3, 4, 5}));
    EXPECT_EQ(children[0]->getTotalSize(), 20u);
    EXPECT_NE(dynamic_cast<const zelM4FFUnknownAtom*>(children[1].get()), nullptr);

    const bytes nmhd = fullAtom("nmhd", 0, 0, {});
    EXPECT_EQ(rewrite(nmhd), nmhd);
    // The two extra bytes are not kept: the rewritten atom is the plain one, with the smaller size
    // that belongs to it.
    EXPECT_EQ(rewrite(fullAtom("nmhd", 0, 0, bytes{9, 9})), nmhd) << "extra bytes are skipped";
    const bytes vmhd = fullAtom("vmhd", 0, 1, builder().u16(0).u16(1).u16(2).u16(3));
    EXPECT_EQ(rewrite(vmhd), vmhd);
    const bytes smhd = fullAtom("smhd", 0, 0, builder().u16(0xFF00).u16(0));
    EXPECT_EQ(rewrite(smhd), smhd);
    const bytes hmhd = fullAtom("hmhd", 0, 0, builder().u16(1400).u16(700).u32(1).u32(2).u32(3));
    EXPECT_EQ(rewrite(hmhd), hmhd);
    // Only two of the eight bytes that the fields need are present.
    EXPECT_FALSE(readTree(fullAtom("vmhd", 0, 1, bytes{0, 0})).ok);
}

TEST(FullAtom, RefusesVersionsAboveOneAndBodiesShorterThanItsFlags) {
    EXPECT_FALSE(readTree(fullAtom("nmhd", 2, 0, {})).ok);
    // An atom of 10 bytes has two left after its size and type, while version and flags take four.
    EXPECT_FALSE(readTree(builder().u32(10).code("nmhd").u16(0)).ok);
}

TEST(ContainerAtom, FailsWhenAChildRunsPastItsEnd) {
    // The child is 16 bytes long, and with the header around it the container has 24.
    const bytes inner = atom("abcd", bytes(8, 0));
    bytes outer = atom("edts", inner);
    outer[3] -= 4; // the container now ends inside its child
    // The data are cut to the new size of 20, so the container itself is complete. Only its child,
    // which claims 16 bytes where 12 are left, can cause the refusal.
    outer.resize(outer.size() - 4);
    EXPECT_FALSE(readTree(outer).ok);
    EXPECT_TRUE(readTree(atom("edts", concat({inner, inner}))).ok);
}

} // namespace
