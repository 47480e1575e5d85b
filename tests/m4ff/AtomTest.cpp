/*
 * Builds atoms byte by byte, reads them with readAtom and checks the sizes, offsets, payloads and
 * refusals that result. Successive reads share one zelM4FFReadContext, which carries the position,
 * the error text and the budget for unknown payloads from atom to atom. The write tests go the
 * other way through the bit writer of a new file. An atom is bound to that file first, then has
 * its size computed, and only then is written.
 */
#include "AtomBytes.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFUnknownAtom.h"

#include <gtest/gtest.h>

namespace {

using namespace m4fftest;

TEST(Atom, LargesizeAndExtendedTypeLengthenTheHeader) {
    // The size 24 covers the 8-byte header, the 8-byte largesize and 8 bytes of payload.
    const bytes large = builder().u32(1).code("abcd").u64(24).u64(0x1122334455667788);
    // Here 36 is 8 + 8 for the header with largesize, 16 for the extended type and 4 for the
    // payload.
    const bytes uuid = builder().u32(1).code("uuid").u64(36).text("0123456789abcdef").u32(7);
    const tree read = readTree(concat({large, uuid}));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.atoms.size(), 2u);
    // The cast is unchecked and relies on the reader having no class of its own for this type.
    const auto* first = static_cast<const zelM4FFUnknownAtom*>(read.atoms[0].get());
    EXPECT_EQ(first->getTotalSize(), 24u);
    EXPECT_EQ(first->getPayloadLength(), 8u);
    EXPECT_EQ(first->getPayload()[7], 0x88);
    const auto* second = static_cast<const zelM4FFUnknownAtom*>(read.atoms[1].get());
    EXPECT_EQ(second->getPayloadLength(), 4u) << "32 header bytes";
    EXPECT_EQ(second->getExtendedType()[15], 'f');
    EXPECT_EQ(second->getStartOffset(), 24u);
    // For a plain type the sixteen bytes are the four-letter code followed by twelve fixed bytes
    // that the ISO format defines. Three of those twelve are sampled here.
    EXPECT_EQ(first->getExtendedType()[0], 'a');
    EXPECT_EQ(first->getExtendedType()[4], 0x00);
    EXPECT_EQ(first->getExtendedType()[5], 0x11);
    EXPECT_EQ(first->getExtendedType()[15], 0x71);
}

TEST(Atom, TopLevelSizeZeroRunsToTheEndOfTheStream) {
    // The "ftyp" takes 8 + 4 + 4 = 16 bytes, so the second atom starts at 16 and runs over its
    // header and 20 zeros, 28 bytes in all.
    const bytes data = concat(
        {atom("ftyp", builder().code("isom").u32(0)), builder().u32(0).code("free").zeros(20)});
    const tree read = readTree(data);
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.atoms.size(), 2u);
    EXPECT_EQ(read.atoms[1]->getStartOffset(), 16u);
    EXPECT_EQ(read.atoms[1]->getTotalSize(), 28u);
}

TEST(Atom, RefusesSizesThatDisagreeWithTheirSurroundings) {
    struct Case {
        const char* what;
        bytes data;
    };
    // Each block breaks one size rule. In the trailing bytes case the first atom is sound and the
    // failure comes from the three bytes after it. The last case has 20 bytes where the header
    // with its extended type needs 24.
    const Case cases[] = {
        {"size below the header", builder().u32(7).code("abcd")},
        {"size 1 with a largesize below 16", builder().u32(1).code("abcd").u64(15)},
        {"size past the end", builder().u32(100).code("abcd").zeros(10)},
        {"largesize past the end", builder().u32(1).code("abcd").u64(1ull << 40).zeros(8)},
        {"trailing bytes too few for a header", concat({atom("abcd", {}), bytes{0, 0, 0}})},
        {"uuid without its extended type", builder().u32(20).code("uuid").zeros(12)},
    };
    for (const Case& c : cases) {
        const tree read = readTree(c.data);
        EXPECT_FALSE(read.ok) << c.what;
        EXPECT_FALSE(read.error.empty()) << c.what;
    }
}

TEST(Atom, SizeZeroInsideAnotherAtomAndTooDeepNestingFail) {
    const bytes data = builder().u32(0).code("abcd").zeros(8);
    zelM4FFBufferInputStream stream(data.data(), data.size());
    zelM4FFReadContext context;
    context.stream = &stream;
    // Starts as true, so the check below shows that readAtom itself cleared it.
    bool ok = true;
    // Depth 1 stands for a place inside another atom. At depth 0 a size of 0 is accepted, as the
    // test above shows.
    EXPECT_EQ(readAtom(context, 1, data.size(), ok), nullptr);
    EXPECT_FALSE(ok);
    EXPECT_NE(context.error.find("size 0"), std::string::npos) << context.error;

    // A well-formed atom, which leaves the depth as the only reason to refuse it.
    const bytes small = atom("abcd", {});
    zelM4FFBufferInputStream again(small.data(), small.size());
    zelM4FFReadContext deep;
    deep.stream = &again;
    EXPECT_EQ(readAtom(deep, zelM4FFMaxAtomDepth + 1, small.size(), ok), nullptr);
    EXPECT_FALSE(ok);
}

TEST(UnknownAtom, KeepsItsPayloadUpToTheBudgetAndSkipsTheRest) {
    const bytes data =
        concat({atom("aaaa", bytes(10, 1)), atom("bbbb", bytes(10, 2)), atom("cccc", bytes(4, 3))});
    zelM4FFBufferInputStream stream(data.data(), data.size());
    zelM4FFReadContext context;
    context.stream = &stream;
    // The first payload takes 10 of the 14 and leaves 4. The second needs 10 and is skipped
    // without using up any, so the third still fits exactly.
    context.unknownBytesLeft = 14;
    std::vector<std::unique_ptr<zelM4FFAtom>> atoms;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        atoms.push_back(readAtom(context, 0, data.size() - context.position, ok));
        ASSERT_TRUE(ok) << context.error;
    }
    // A skipped payload is still consumed from the stream, otherwise the next atom would be read
    // from the wrong place.
    EXPECT_TRUE(stream.isEof());
    const auto kept = [&](int i) {
        return static_cast<const zelM4FFUnknownAtom*>(atoms[i].get())->isPayloadKept();
    };
    EXPECT_TRUE(kept(0));
    EXPECT_FALSE(kept(1)) << "over the budget";
    EXPECT_TRUE(kept(2));
    EXPECT_EQ(static_cast<const zelM4FFUnknownAtom*>(atoms[1].get())->getPayloadLength(), 10u);
}

TEST(Atom, FindChildReturnsTheFirstOfItsType) {
    bool ok = false;
    zelM4FFFile file("new.mp4", zelM4FFFile::createNew, ok);
    ASSERT_TRUE(ok);
    // Without a parent the atom becomes a top-level one of the file, which is where findAtom meets
    // it below.
    zelM4FFAtom* parent = createAtom(&file, nullptr, 0, zelM4FFCode("abcd"), 0, ok);
    ASSERT_TRUE(ok);
    zelM4FFAtom* first = createAtom(&file, parent, 0, zelM4FFCode("xxxx"), 0, ok);
    createAtom(&file, parent, 0, zelM4FFCode("xxxx"), 0, ok);
    EXPECT_EQ(parent->findChild(zelM4FFCode("xxxx")), first);
    EXPECT_EQ(parent->findChild(zelM4FFCode("yyyy")), nullptr);
    EXPECT_EQ(first->getDepth(), 1u);
    EXPECT_EQ(file.findAtom(zelM4FFCode("abcd")), parent);
}

TEST(UnknownAtom, WritesItsPayloadBackUnchanged) {
    bool ok = false;
    zelM4FFFile file("new.mp4", zelM4FFFile::createNew, ok);
    const bytes original = atom("wxyz", builder().text("payload bytes"));
    tree read = readTree(original);
    ASSERT_TRUE(read.ok);
    read.atoms[0]->bindToFile(&file);
    EXPECT_EQ(read.atoms[0]->computeSize(), original.size());
    read.atoms[0]->write();
    const zelM4FFBitArray& written = file.getBitWriter().getBitArray();
    EXPECT_EQ(bytes(written.buffer.begin(), written.buffer.begin() + written.bitCount / 8),
              original);
}

} // namespace

namespace {

using namespace m4fftest;

// An atom whose body size the test chooses, to reach the 32-bit boundary of the size field.
class sizedAtom : public zelM4FFAtom {
public:
    // Reading and writing are stubs, as only computeSize matters here. It hands over the chosen
    // body size without any bytes behind it.
    explicit sizedAtom(zelUInt64 body) : zelM4FFAtom(zelM4FFAtomHeader{}), m_body(body) {}
    bool readBody(zelM4FFReadContext&) override { return true; }
    void write() override {}
    zelUInt64 computeSize() override { return storeComputedSize(m_body, 0); }

private:
    zelUInt64 m_body;
};

TEST(Atom, ComputedSizesMoveToLargesizeAtTheThirtyTwoBitBoundary) {
    // 0xFFFFFFF7 plus the 8-byte header is 0xFFFFFFFF, the largest value the size field can hold.
    // One byte more no longer fits, so the header grows to 16 bytes and the size field becomes 1.
    sizedAtom fits(0xFFFFFFF7);
    EXPECT_EQ(fits.computeSize(), 0xFFFFFFFFu);
    EXPECT_EQ(fits.getSize(), 0xFFFFFFFFu);
    sizedAtom large(0xFFFFFFF8);
    EXPECT_EQ(large.computeSize(), 0xFFFFFFF8ull + 16);
    EXPECT_EQ(large.getSize(), 1u);
    EXPECT_EQ(large.getLargesize(), 0xFFFFFFF8ull + 16);
}

TEST(Atom, AnAtomReadWithALargesizeIsWrittenWithOne) {
    // Twenty bytes would fit the short header easily, so the largesize comes back only because the
    // atom remembers how it was read.
    const bytes data = builder().u32(1).code("abcd").u64(20).u32(0x01020304);
    EXPECT_EQ(rewrite(data), data);
}

} // namespace
