/*
 * Exercises the tag, size and body framing behind zelBaseDescriptor, with small classes whose
 * layouts can be checked by hand. Bytes go through load() into a bit buffer and serialize() walks
 * them; written() sends an instance the other way, once to measure and once to store. The classes
 * name their fields once in serializeBody(), and the direction argument decides whether values are
 * read or written. The cases cover size coding, body limits, list contents, nesting and instance
 * limits, and byte-exact writing.
 */
#include "client2/od/zelBitBuffer.h"
#include "client2/od/zelElementArray.h"
#include "client2/od/zelExpandableClass.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int value : values)
        out.push_back(static_cast<zelUInt8>(value));
    return out;
}

// A leaf with one byte and one 12-bit field.
class Leaf : public zelBaseDescriptor {
public:
    Leaf() : zelBaseDescriptor(0x21) {}
    const char* getClassName() const override { return "Leaf"; }
    zelScalarField first{8};
    zelScalarField second{12};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override {
        first.serialize(buffer, direction, "first");
        second.serialize(buffer, direction, "second");
        return zel::od::ok;
    }
};

// A byte, a counted byte string and a list of leaves.
class Node : public zelBaseDescriptor {
public:
    Node() : zelBaseDescriptor(0x20) {}
    const char* getClassName() const override { return "Node"; }
    zelScalarField length{8};
    zelByteString text;
    zelDescriptorArrayOf<Leaf, 0x21> leaves{0, 255};

protected:
    // The order matters: the value of length is the byte count for text, so it has to be read
    // first, and the leaves begin where the text ends. An error from text is returned before the
    // list is tried.
    int serializeBody(zelBitBuffer& buffer, int direction) override {
        length.serialize(buffer, direction, "length");
        const int result = text.serialize(buffer, direction, length.getValue(), "text");
        return result != zel::od::ok ? result : leaves.serialize(buffer, direction);
    }
};

// Nests in itself without end, as no real descriptor does.
class Nest : public zelBaseDescriptor {
public:
    Nest() : zelBaseDescriptor(0x30) {}
    const char* getClassName() const override { return "Nest"; }
    zelDescriptorArrayOf<Nest, 0x30> inner{0, 1};

protected:
    int serializeBody(zelBitBuffer& buffer, int direction) override {
        return inner.serialize(buffer, direction);
    }
};

void load(zelBitBuffer& buffer, const Bytes& data) {
    ASSERT_EQ(buffer.setData(data.data(), static_cast<zelUInt32>(data.size())), 0);
}

Bytes written(zelExpandableClass& instance) {
    // The measuring pass supplies the length that allocate() needs. If the second pass wrote more
    // than the first had counted, the overrun check below would show it.
    zelBitBuffer meter = zelBitBuffer::measuring();
    EXPECT_EQ(instance.serialize(meter, zel::od::writing), zel::od::ok);
    zelBitBuffer buffer;
    EXPECT_EQ(buffer.allocate(meter.getPosition()), 0);
    EXPECT_EQ(instance.serialize(buffer, zel::od::writing), zel::od::ok);
    EXPECT_FALSE(buffer.hasOverrun());
    return Bytes(buffer.getData(), buffer.getData() + buffer.getSize());
}

} // namespace

// A size byte gives seven bits, high group first, and its top bit says that another byte follows:
// 0x81 0x00 is 1 * 128 + 0, and 0xFF 0x7F is 127 * 128 + 127 = 16383. Leading 0x80 bytes add
// nothing to the value but do move the start of the body.
TEST(ExpandableClass, ReadsSizesInSevenBitGroups) {
    struct Case {
        Bytes sizeField;
        zelUInt32 size;
    };
    const Case cases[] = {
        {bytes({0x05}), 5},
        {bytes({0x81, 0x00}), 128},
        {bytes({0x80, 0x80, 0x05}), 5},
        {bytes({0x81, 0x80, 0x00}), 16384},
        {bytes({0x80, 0x80, 0x80, 0x01}), 1},
        {bytes({0xFF, 0x7F}), 16383},
    };
    for (const auto& c : cases) {
        Bytes data = bytes({0x21});
        data.insert(data.end(), c.sizeField.begin(), c.sizeField.end());
        // The filler makes the body as long as declared. A leaf uses 20 bits, so for longer bodies
        // the final position shows that the rest was skipped.
        data.resize(data.size() + c.size, 0xAB);
        zelBitBuffer buffer;
        load(buffer, data);
        Leaf leaf;
        EXPECT_EQ(leaf.serialize(buffer, zel::od::reading), zel::od::ok);
        EXPECT_EQ(leaf.getSize(), c.size);
        EXPECT_EQ(leaf.getBodyStart(), 1 + c.sizeField.size());
        EXPECT_EQ(buffer.getPosition(), data.size());
    }
}

TEST(ExpandableClass, ReadsTheNextTagAtTheDeclaredEndOfEachBody) {
    // Bodies longer than their fields, one ending mid-byte, one shorter than its fields.
    const Bytes data = bytes({0x20, 0x0F, 0x00,                   // node, no text
                              0x21, 0x04, 0x11, 0x22, 0x3F, 0x99, // leaf, 20 bits of 32
                              0x21, 0x03, 0x44, 0x55, 0x6F,       // leaf ending mid-byte
                              0x21, 0x01, 0x77,                   // leaf shorter than fields
                              0x21, 0x02, 0x88, 0x99});           // after the node's body
    // The node's body starts at 2 and holds 1 + 6 + 5 + 3 = 15 bytes, so it ends at 17 while the
    // buffer goes on to 21.
    zelBitBuffer buffer;
    load(buffer, data);
    Node node;
    ASSERT_EQ(node.serialize(buffer, zel::od::reading), zel::od::ok);
    ASSERT_EQ(node.leaves.getCount(), 3);
    EXPECT_EQ(node.leaves.getAt(0)->first.getValue(), 0x11u);
    // The twelve bits after 0x11 are 0x22 and the high half of 0x3F; the low half and 0x99 are
    // skipped.
    EXPECT_EQ(node.leaves.getAt(0)->second.getValue(), 0x223u);
    EXPECT_EQ(node.leaves.getAt(1)->second.getValue(), 0x556u);
    // The fields past the body read zeros, not the bytes of the next leaf.
    EXPECT_EQ(node.leaves.getAt(2)->first.getValue(), 0x77u);
    EXPECT_EQ(node.leaves.getAt(2)->second.getValue(), 0u);
    // Reading past a body sets this flag without turning the result into an error, so a caller
    // that cares has to ask for it.
    EXPECT_TRUE(buffer.hasOverrun());
    // The list stopped at the node's end although a leaf follows.
    EXPECT_EQ(buffer.getPosition(), 17u);
    EXPECT_EQ(node.getBodyEnd(), 17u);
}

// Sizes are held against the enclosing body, not just the buffer: in the last case the text wants
// five bytes and the buffer has them, but the node's body has two left. The huge size decodes to
// 0xFFFFFFFF, which would wrap if added to a position in 32 bits.
TEST(ExpandableClass, RefusesABodyLargerThanWhatEnclosesIt) {
    struct Case {
        const char* what;
        Bytes data;
    };
    const Case cases[] = {
        {"a body past the end of the buffer", bytes({0x20, 0x05, 0x00, 0x21})},
        {"a child past the end of its parent",
         bytes({0x20, 0x07, 0x00, 0x21, 0x02, 0x01, 0x02, 0x21, 0x7F, 0x01, 0x02})},
        {"a huge child size", bytes({0x20, 0x07, 0x00, 0x21, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F})},
        {"a byte string past the end of its body",
         bytes({0x20, 0x03, 0x05, 0x41, 0x42, 0x43, 0x44, 0x45})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zelBitBuffer buffer;
        load(buffer, c.data);
        Node node;
        EXPECT_EQ(node.serialize(buffer, zel::od::reading), zel::od::malformed);
        EXPECT_NE(buffer.getFault(), nullptr);
        EXPECT_LE(buffer.getPosition(), c.data.size());
    }
}

// The node's body ends at 13. The first leaf takes bytes 3 to 7; the second claims nine bytes with
// three left, so reading fails there and the first stays usable despite the malformed result.
TEST(ExpandableClass, KeepsTheElementsReadBeforeOneThatFails) {
    const Bytes data = bytes(
        {0x20, 0x0B, 0x00, 0x21, 0x03, 0x01, 0x02, 0x03, 0x21, 0x09, 0x01, 0x02, 0x03, 0x21, 0x00});
    zelBitBuffer buffer;
    load(buffer, data);
    Node node;
    EXPECT_EQ(node.serialize(buffer, zel::od::reading), zel::od::malformed);
    ASSERT_EQ(node.leaves.getCount(), 1);
    EXPECT_EQ(node.leaves.getAt(0)->first.getValue(), 1u);
    EXPECT_STREQ(buffer.getFault(), "a descriptor claims more bytes than its container holds");
}

TEST(ExpandableClass, BoundsNesting) {
    // Builds from the inside out, since a size counts the levels already built: two levels give
    // 0x30 0x02 0x30 0x00. One size byte holds values below 128, so this helper is good for at
    // most 64 levels.
    const auto nested = [](int depth) {
        Bytes data;
        for (int level = depth - 1; level >= 0; --level)
            data.insert(data.begin(), {0x30, static_cast<zelUInt8>(data.size())});
        return data;
    };
    {
        zelBitBuffer buffer;
        load(buffer, nested(zel::od::maxNesting));
        Nest nest;
        EXPECT_EQ(nest.serialize(buffer, zel::od::reading), zel::od::ok);
        EXPECT_EQ(nest.inner.getCount(), 1);
    }
    {
        zelBitBuffer buffer;
        // The outermost instance counts as a level too, so this is the first depth refused.
        load(buffer, nested(zel::od::maxNesting + 1));
        Nest nest;
        EXPECT_EQ(nest.serialize(buffer, zel::od::reading), zel::od::malformed);
        EXPECT_STREQ(buffer.getFault(), "descriptors nest too deep");
    }
}

TEST(ExpandableClass, SkipsAnAcceptedTagWithoutAClass) {
    // The descriptor table has no class for OCI tag 0x4A.
    class Holder : public zelBaseDescriptor {
    public:
        Holder() : zelBaseDescriptor(0x20) {}
        const char* getClassName() const override { return "Holder"; }
        zelOCI_DescriptorRangeArray oci;
        zelDescriptorArrayOf<Leaf, 0x21> leaves{0, 255};

    protected:
        int serializeBody(zelBitBuffer& buffer, int direction) override {
            // The 0x4A instance is stepped over by its size of 3, which puts the position on tag
            // 0x21, where the leaf list can start.
            const int result = oci.serialize(buffer, direction);
            return result != zel::od::ok ? result : leaves.serialize(buffer, direction);
        }
    };
    const Bytes data =
        bytes({0x20, 0x0A, 0x4A, 0x03, 0x41, 0x42, 0x43, 0x21, 0x03, 0x09, 0x00, 0x00});
    zelBitBuffer buffer;
    load(buffer, data);
    Holder holder;
    ASSERT_EQ(holder.serialize(buffer, zel::od::reading), zel::od::ok);
    EXPECT_EQ(holder.oci.getCount(), 0);
    ASSERT_EQ(holder.leaves.getCount(), 1);
    EXPECT_EQ(holder.leaves.getAt(0)->first.getValue(), 9u);
}

TEST(ExpandableClass, HandsElementsOutOfItsList) {
    const Bytes data =
        bytes({0x20, 0x0B, 0x00, 0x21, 0x03, 0x01, 0x00, 0x00, 0x21, 0x03, 0x02, 0x00, 0x00});
    zelBitBuffer buffer;
    load(buffer, data);
    Node node;
    ASSERT_EQ(node.serialize(buffer, zel::od::reading), zel::od::ok);
    EXPECT_EQ(node.leaves.getAt(-1), nullptr);
    EXPECT_EQ(node.leaves.getAt(2), nullptr);
    // Ownership passes to the caller and later elements move down, so index 0 then finds the
    // former second leaf. An index outside the list gives null.
    std::unique_ptr<Leaf> first = node.leaves.removeAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->first.getValue(), 1u);
    ASSERT_EQ(node.leaves.getCount(), 1);
    EXPECT_EQ(node.leaves.getAt(0)->first.getValue(), 2u);
    EXPECT_EQ(node.leaves.removeAt(5), nullptr);
}

TEST(ExpandableClass, WritesWhatItReads) {
    const Bytes data = bytes(
        {0x20, 0x0D, 0x02, 0x68, 0x69, 0x21, 0x03, 0x01, 0x23, 0x40, 0x21, 0x03, 0xFF, 0xFF, 0xF0});
    zelBitBuffer buffer;
    load(buffer, data);
    Node node;
    ASSERT_EQ(node.serialize(buffer, zel::od::reading), zel::od::ok);
    EXPECT_EQ(written(node), data);
}

TEST(ExpandableClass, WritesSizesThatFollowTheBody) {
    Node node;
    // The count isn't taken from the text: both are set to 200 here and have to agree for the
    // bytes to read back. Eight bits allow up to 255.
    node.length.setValue(200);
    node.text.assign(std::string(200, 'x'));
    auto leaf = std::make_unique<Leaf>();
    leaf->second.setValue(0xABC);
    node.leaves.append(std::move(leaf));
    const Bytes out = written(node);
    // 1 + 200 + a leaf of 2 + 3 bytes: the body needs two size bytes.
    ASSERT_EQ(out.size(), 3u + 206u);
    EXPECT_EQ(out[0], 0x20);
    // 206 is 1 * 128 + 78, hence 0x81 and then 0x4E.
    EXPECT_EQ(out[1], 0x81);
    EXPECT_EQ(out[2], 0x4E);
    const Bytes tail(out.end() - 5, out.end());
    EXPECT_EQ(tail, bytes({0x21, 0x03, 0x00, 0xAB, 0xC0}));

    zelBitBuffer buffer;
    load(buffer, out);
    Node again;
    ASSERT_EQ(again.serialize(buffer, zel::od::reading), zel::od::ok);
    EXPECT_EQ(again.text.getText(), std::string(200, 'x'));
    EXPECT_EQ(again.leaves.getAt(0)->second.getValue(), 0xABCu);
}

// The size 3 would fit in one byte, yet has to come back in four, so an instance keeps the width
// its size had when read. A leaf that was never read gets the shortest form.
TEST(ExpandableClass, KeepsAPaddedSizeFieldPaddedOnWriting) {
    const Bytes data = bytes({0x21, 0x80, 0x80, 0x80, 0x03, 0x01, 0x02, 0x30});
    zelBitBuffer buffer;
    load(buffer, data);
    Leaf leaf;
    ASSERT_EQ(leaf.serialize(buffer, zel::od::reading), zel::od::ok);
    EXPECT_EQ(written(leaf), data);

    Leaf fresh;
    EXPECT_EQ(written(fresh), bytes({0x21, 0x03, 0x00, 0x00, 0x00}));
}

TEST(ExpandableClass, BoundsTheInstancesOfOneBlock) {
    // The body is the length byte plus two bytes per leaf: 10000 leaves would make 20001 bytes,
    // coded as 0x81 0x9C 0x21. Three groups reach 2097151, and a smaller size merely gets leading
    // padding.
    const auto leaves = [](zelUInt32 count) {
        Bytes body = bytes({0x00});
        for (zelUInt32 i = 0; i < count; ++i)
            body.insert(body.end(), {0x21, 0x00});
        const int size = static_cast<int>(body.size()); // three size bytes
        Bytes data = bytes({0x20, 0x80 | (size >> 14), 0x80 | ((size >> 7) & 0x7F), size & 0x7F});
        data.insert(data.end(), body.begin(), body.end());
        return data;
    };
    {
        zelBitBuffer buffer;
        // The node itself counts as an instance, so this many leaves reach the limit exactly.
        load(buffer, leaves(zel::od::maxInstances - 1));
        Node node;
        EXPECT_EQ(node.serialize(buffer, zel::od::reading), zel::od::ok);
        EXPECT_EQ(node.leaves.getCount(), static_cast<int>(zel::od::maxInstances - 1));
    }
    {
        zelBitBuffer buffer;
        load(buffer, leaves(zel::od::maxInstances));
        Node node;
        EXPECT_EQ(node.serialize(buffer, zel::od::reading), zel::od::malformed);
        EXPECT_STREQ(buffer.getFault(), "too many descriptors in one block");
    }
}
