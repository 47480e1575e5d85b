/*
 * Reads hand-built MP4 atoms with readTree and checks the fields that come out; where an atom has
 * to survive being written again, rewrite gives the bytes to compare. The inputs are put together
 * from the byte helpers, so the expected sizes can be counted by hand. Damage is treated in two
 * ways: an unreadable child of user data is passed over, while a damaged descriptor makes the
 * whole read fail.
 */
#include "AtomBytes.h"
#include "m4ff/zelM4FFMovieAtoms.h"
#include "m4ff/zelM4FFUnknownAtom.h"

#include <gtest/gtest.h>

namespace {

using namespace m4fftest;

// The time fields and time scale take 28 bytes in version 1 and 16 in version 0. With the 80 bytes
// both share and the 12-byte full atom header that makes 120 and 108. The version 1 duration, 1 <<
// 33, does not fit in 32 bits, so a reader that narrowed it would fail.
bytes mvhd(zelUInt8 version) {
    builder b;
    if (version == 1)
        b.u64(1).u64(2).u32(600).u64(1ull << 33);
    else
        b.u32(1).u32(2).u32(600).u32(2424);
    b.u32(0x10000).u16(0x100).u16(0).zeros(8);
    for (zelUInt32 m : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        b.u32(m);
    return fullAtom("mvhd", version, 0, b.zeros(24).u32(6));
}

TEST(MovieAtoms, MovieHeadersOfBothVersionsEndWithTheNextTrackId) {
    for (zelUInt8 version : {0, 1}) {
        const bytes data = mvhd(version);
        EXPECT_EQ(data.size(), version ? 120u : 108u);
        const tree read = readTree(data);
        ASSERT_TRUE(read.ok) << read.error;
        const auto& header = static_cast<const zelM4FFMovieHeaderAtom&>(*read.atoms[0]);
        EXPECT_EQ(header.getTimeScale(), 600u);
        EXPECT_EQ(header.getDuration(), version ? 1ull << 33 : 2424u);
        EXPECT_EQ(header.getNextTrackId(), 6u);
        EXPECT_EQ(rewrite(data), data);
    }
}

TEST(MovieAtoms, UserDataKeepsWhatItCanReadAndPassesOverTheRest) {
    // 0x15C7 is a zero bit followed by 00101 01110 00111, which gives the language values 5, 14
    // and 7 expected below.
    const bytes cprt = fullAtom("cprt", 0, 0, builder().u16(0x15C7).text("notice").u8(0));
    const bytes other = atom("xyz1", bytes{1, 2, 3});
    // A child of size 0 cannot be read inside another atom; what follows it is passed over.
    const bytes udta = atom("udta", concat({cprt, other, builder().u32(0).code("bad!").zeros(6)}));
    const bytes data = atom("moov", concat({udta, mvhd(0)}));
    const tree read = readTree(data);
    ASSERT_TRUE(read.ok) << read.error;
    const auto& children = read.atoms[0]->getChildren();
    ASSERT_EQ(children.size(), 2u) << "the movie header after the user data is read";
    const auto& user = children[0]->getChildren();
    ASSERT_EQ(user.size(), 2u);
    const auto& notice = static_cast<const zelM4FFCopyrightAtom&>(*user[0]);
    EXPECT_EQ(notice.getNotice(), "notice");
    EXPECT_EQ(notice.getLanguage(), (std::array<zelUInt8, 3>{5, 14, 7}));
    EXPECT_NE(dynamic_cast<const zelM4FFUnknownAtom*>(user[1].get()), nullptr);
    EXPECT_EQ(children[1]->getType(), zelM4FFCode("mvhd"));
}

TEST(MovieAtoms, CopyrightNoticesEndAtTheirBody) {
    // No zero byte closes this notice, so the atom's end has to.
    const tree read = readTree(fullAtom("cprt", 0, 0, builder().u16(0x15C7).text("abcde")));
    ASSERT_TRUE(read.ok);
    const auto& notice = static_cast<const zelM4FFCopyrightAtom&>(*read.atoms[0]);
    EXPECT_EQ(notice.getNotice(), "abcde");
    const bytes terminated = fullAtom("cprt", 0, 0, builder().u16(0x15C7).text("abcde").u8(0));
    // 12 header bytes, 2 of language, 5 characters and the terminator.
    EXPECT_EQ(terminated.size(), 20u);
    EXPECT_EQ(rewrite(terminated), terminated);
}

TEST(MovieAtoms, FreeSpaceAndMediaDataAreSkippedAndWrittenAsHeaders) {
    const bytes data = concat(
        {atom("free", bytes(992, 0)), atom("skip", bytes(10, 1)), atom("mdat", bytes(100, 2))});
    const tree read = readTree(data);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.atoms.size(), 3u);
    // The total includes the 8-byte header on top of the 992 payload bytes.
    EXPECT_EQ(read.atoms[0]->getTotalSize(), 1000u);
    // The payload is not written back: 1000 bytes shrink to a bare 8-byte header.
    EXPECT_EQ(rewrite(atom("free", bytes(992, 0))), atom("free", {}));
    EXPECT_EQ(rewrite(atom("mdat", bytes(100, 2))), atom("mdat", {}));
}

TEST(MovieAtoms, LargeUnknownAtomsAreKeptWholeAndWrittenBack) {
    bytes payload(2 << 20);
    // The pattern runs through all 256 byte values before it repeats, so a lost or swapped byte
    // shows up in the comparison.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<zelUInt8>(i * 13);
    const bytes data = atom("wide", payload);
    EXPECT_EQ(rewrite(data), data);
}

TEST(MovieAtoms, InitialObjectDescriptorAtomsHoldExactlyTheirDescriptor) {
    const bytes iod = descriptor(0x10, builder().u16(0x4F).u8(1).u8(2).u8(3).u8(4).u8(5));
    const tree read = readTree(fullAtom("iods", 0, 0, iod));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_TRUE(static_cast<const zelM4FFObjectDescriptorAtom&>(*read.atoms[0]).getDescriptor());
    // The extra 0x10 is a tag with no size after it.
    EXPECT_FALSE(readTree(fullAtom("iods", 0, 0, concat({iod, bytes{0x10}}))).ok)
        << "a descriptor cut short by the atom's end";
    // The size byte 0x20 asks for 32 bytes where 2 are left.
    EXPECT_FALSE(readTree(fullAtom("iods", 0, 0, bytes{0x10, 0x20, 0, 0x4F})).ok)
        << "a descriptor claiming more than the atom holds";
}

} // namespace
