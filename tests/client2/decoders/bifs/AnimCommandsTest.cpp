/*
 * Checks how zelAnimFrame reads an animation mask and then a frame header from hand-written bits.
 * The tests write a bit sequence, parse it through zelBitParser and look at the resulting
 * commands; where the layout matters they also compare the parser's position with the written bit
 * count, so a field of the wrong width shows up even when the values look right. The mask has to
 * be read first, because it creates the commands whose active flags and quantization the header
 * then fills in. AnimScene supplies the nodes that the IDs in the mask refer to.
 */
#include "client2/decoders/bifs/zelAnimCommands.h"

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelBitParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Writes values most significant bit first.
class BitWriter {
public:
    BitWriter& put(zelUInt32 value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // A zero byte is added at each multiple of 8 bits, so only the 1 bits need setting and
            // the tail of the last byte stays 0. For example, put(3, 5) leaves the byte 00011000.
            if (m_bits % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1u)
                m_bytes.back() |= static_cast<zelUInt8>(0x80u >> (m_bits % 8));
            ++m_bits;
        }
        return *this;
    }
    BitWriter& putFloat(float value) {
        zelUInt32 word = 0;
        std::memcpy(&word, &value, sizeof word);
        return put(word, 32);
    }
    // The buffer is rounded up to whole bytes, so the tests compare the parser's position with
    // bitCount() and not with the buffer size.
    const std::vector<zelUInt8>& bytes() const { return m_bytes; }
    size_t bitCount() const { return m_bits; }

private:
    std::vector<zelUInt8> m_bytes;
    size_t m_bits = 0;
};

// A scene whose node ID 3 is a Transform (five dynamic fields: center,
// rotation, scale, scaleOrientation, translation) and ID 4 an IndexedFaceSet2D.
struct AnimScene {
    // Members are destroyed in reverse order, so without the reset in the destructor this scene
    // would outlive the two holders it was given by address.
    zelRef<zelScene> scene = zelMakeRef<zelScene>();
    zelSFNode transform;
    zelSFNode mesh;
    AnimScene() {
        transform.setValue(new zelTransform());
        mesh.setValue(new zelIndexedFaceSet2D());
        scene->setNodeHolder(3, &transform);
        scene->setNodeHolder(4, &mesh);
    }
    // The scene lets go of the holders it still lists.
    ~AnimScene() { scene.reset(); }
};

// The initial AnimationQP of a field with bounds and animation category 1 (a
// 3-D position): plain floats for Imin and Imax.
void putInitialPositionQP(BitWriter& w, zelUInt32 inbBits, zelUInt32 vq) {
    // Each bound is a 0 bit and then 32 float bits. vq takes inbBits + 1 bits: with inbBits 4 and
    // vq 9 the bits are 01001, and the reader gives 9 + 16 = 25.
    w.put(0, 1).putFloat(-5.0f);
    w.put(0, 1).putFloat(5.0f);
    w.put(inbBits, 5).put(vq, inbBits + 1).put(7, 4);
}

} // namespace

TEST(AnimMask, ReadsOneBitPerDynamicFieldAndTheMaskOfEachChosenField) {
    AnimScene s;
    BitWriter w;
    w.put(3, 5).put(0b10001, 5); // center and translation
    // The QPs follow in the order of the mask bits, center before translation. They differ in
    // inbBits and vq so that a swap would be noticed.
    putInitialPositionQP(w, 3, 2);
    putInitialPositionQP(w, 4, 9);
    w.put(1, 1).put(4, 5); // moreMasks, the 2-D mesh: nothing more for it
    w.put(0, 1);
    zelBitParser bits(w.bytes().data(), w.bytes().size());
    zelAnimFrame frame;
    ASSERT_TRUE(frame.readMask(bits, s.scene.get(), 5));
    EXPECT_EQ(bits.totalBits(), w.bitCount());
    ASSERT_EQ(frame.getCommandCount(), 3);
    auto* transform = static_cast<zelTransform*>(s.transform.getNode());
    // getField returns the address of the node's own field, so the test compares pointers and not
    // values.
    EXPECT_EQ(frame.getCommand(0)->getField(s.scene.get()), &transform->center);
    EXPECT_EQ(frame.getCommand(1)->getField(s.scene.get()), &transform->translation);
    const zelAnimQP& qp = frame.getCommand(1)->initial.qp;
    EXPECT_EQ(qp.Imin[0], -5.0f);
    EXPECT_EQ(qp.Imax[0], 5.0f);
    EXPECT_EQ(qp.InbBits, 4);
    EXPECT_EQ(qp.vq[0], 9.0f + 16.0f);
    EXPECT_EQ(qp.PnbBits, 7);
    // The mesh gets one command of a type of its own, which is tied to no single field.
    EXPECT_EQ(frame.getCommand(2)->getField(s.scene.get()), nullptr);
    EXPECT_NE(dynamic_cast<zelMesh2DAnimCommand*>(frame.getCommand(2)), nullptr);
}

TEST(AnimMask, ListFieldAnimatedInPartKeepsItsIndicesNewestFirst) {
    // A Coordinate node's one dynamic field, point, is a list.
    AnimScene s;
    zelSFNode holder;
    holder.setValue(new zelCoordinate());
    s.scene->setNodeHolder(6, &holder);
    BitWriter w;
    w.put(6, 5).put(1, 1); // point
    w.put(0, 1).put(3, 5); // not total, 3-bit indices
    // A bit after each index tells whether another follows: 2, more, 5, done. New indices go to
    // the front, hence 5, 2 below.
    w.put(2, 3).put(1, 1).put(5, 3).put(0, 1);
    putInitialPositionQP(w, 0, 1);
    w.put(0, 1);
    zelBitParser bits(w.bytes().data(), w.bytes().size());
    zelAnimFrame frame;
    ASSERT_TRUE(frame.readMask(bits, s.scene.get(), 5));
    ASSERT_EQ(frame.getCommandCount(), 1);
    EXPECT_FALSE(frame.getCommand(0)->isTotal);
    EXPECT_EQ(frame.getCommand(0)->indices, (std::deque<zelInt32>{5, 2}));
    EXPECT_EQ(bits.totalBits(), w.bitCount());
}

TEST(AnimMask, UnknownNodeEndsTheMask) {
    AnimScene s;
    BitWriter w;
    w.put(3, 5).put(0b00001, 5);
    putInitialPositionQP(w, 1, 0);
    w.put(1, 1).put(9, 5); // unknown: no moreMasks bit is read
    w.put(1, 1);
    zelBitParser bits(w.bytes().data(), w.bytes().size());
    zelAnimFrame frame;
    EXPECT_TRUE(frame.readMask(bits, s.scene.get(), 5));
    EXPECT_EQ(frame.getCommandCount(), 1);
    // The last written 1 stays unread. An unknown node ends the mask without an error, and the
    // command already read for node 3 is kept.
    EXPECT_EQ(bits.totalBits(), w.bitCount() - 1);
}

TEST(AnimFrameHeader, ReadsStartCodeFlagsTimeCodeSkipsAndQPs) {
    const struct Case {
        const char* what;
        bool startCode;
        bool intra;
        std::vector<zelUInt32> skips; // empty: no hasSkipFrame
        zelInt32 framesToSkip;
    } cases[] = {
        {"intra with start code and skips 15 15 3", true, true, {15, 15, 3}, 33},
        {"predicted without start code", false, false, {4}, 4},
        {"intra without skip", false, true, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnimScene s;
        // The mask is built and read anew for each case, since the header holds one active bit for
        // each command that the mask created, here two.
        BitWriter mask;
        mask.put(3, 5).put(0b10001, 5);
        putInitialPositionQP(mask, 3, 2);
        putInitialPositionQP(mask, 3, 2);
        mask.put(0, 1);
        zelBitParser maskBits(mask.bytes().data(), mask.bytes().size());
        zelAnimFrame frame;
        ASSERT_TRUE(frame.readMask(maskBits, s.scene.get(), 5));

        BitWriter w;
        // After 23 zero bits the next 9 are the start code. A non-zero value in those 23 bits
        // means there is none, and isIntra follows directly.
        if (c.startCode)
            w.put(0, 23).put(0x1B0, 9);
        else
            w.put(0x12345, 23);
        w.put(c.intra, 1);
        w.put(1, 1).put(0, 1); // center active, translation not
        if (c.intra) {
            w.put(1, 1).put(25, 8).put(1, 4).put(0, 1); // frame rate
            w.put(1, 1).put(0x2ABCD, 18);               // time code
        }
        w.put(!c.skips.empty(), 1);
        // A count of 15 means that another count follows, and all are added up: 15 + 15 + 3 = 33.
        // A smaller value, such as the single 4, ends the run.
        for (const zelUInt32 skip : c.skips)
            w.put(skip, 4);
        if (c.intra) {
            // center's QP: hasQP, isMinMax with both bounds, hasInbBits 1 (6),
            // PminMax 0, hasPnbBits 0.
            w.put(1, 1).put(1, 1).put(0, 1).putFloat(-1.0f).put(0, 1).putFloat(1.0f);
            w.put(1, 1).put(6, 5).put(0, 1).put(0, 1);
        }
        zelBitParser bits(w.bytes().data(), w.bytes().size());
        ASSERT_TRUE(frame.readFrameHeader(bits));
        EXPECT_EQ(bits.totalBits(), w.bitCount());
        EXPECT_EQ(frame.isIntra(), c.intra);
        EXPECT_EQ(frame.getFramesToSkip(), c.framesToSkip);
        EXPECT_TRUE(frame.getCommand(0)->isActive);
        EXPECT_FALSE(frame.getCommand(1)->isActive);
        EXPECT_EQ(frame.getCommand(0)->hasQP, c.intra);
        if (c.intra) {
            EXPECT_EQ(frame.getTimeCode(), 0x2ABCD);
            EXPECT_EQ(frame.getCommand(0)->current.qp.InbBits, 6);
        }
        if (c.startCode) {
            EXPECT_EQ(frame.getStartCode(), 0x1B0u);
        }
    }
}

TEST(AnimMask, TruncatedOrHostileBitsStopAtTheEnd) {
    AnimScene s;
    BitWriter w;
    w.put(3, 5).put(0b11111, 5);
    // The 10 written bits fill 2 bytes, so the reader meets the end inside the first QP, that of
    // center.
    zelBitParser bits(w.bytes().data(), w.bytes().size());
    zelAnimFrame frame;
    EXPECT_FALSE(frame.readMask(bits, s.scene.get(), 5));
    EXPECT_TRUE(bits.overrun());

    // All ones: a long run of indices and skip counts, bounded by the bytes.
    const std::vector<zelUInt8> ones(4096, 0xFF);
    zelBitParser more(ones.data(), ones.size());
    zelAnimFrame other;
    other.readMask(more, s.scene.get(), 5);
    zelBitParser header(ones.data(), ones.size());
    // Each 4-bit skip count reads as 15 and so asks for one more; nothing but the end of the bytes
    // can stop the run, and the header must then fail.
    EXPECT_FALSE(other.readFrameHeader(header));
}

TEST(AnimMask, FieldOfADeletedNodeIsNotReached) {
    AnimScene s;
    BitWriter w;
    w.put(3, 5).put(0b00001, 5);
    putInitialPositionQP(w, 1, 0);
    w.put(0, 1);
    zelBitParser bits(w.bytes().data(), w.bytes().size());
    zelAnimFrame frame;
    ASSERT_TRUE(frame.readMask(bits, s.scene.get(), 5));
    // Empties the holder after the mask was read. getField resolves the node at the time of the
    // call and gives null, while the entry describing the field can still be asked for its
    // category.
    s.transform.setValue(nullptr);
    EXPECT_EQ(frame.getCommand(0)->getField(s.scene.get()), nullptr);
    EXPECT_EQ(frame.getCommand(0)->getEntry().animCategory, 1);
}

TEST(ArithModel, StartsWithZeroZero256AndNoBuffers) {
    const zelArithModel model;
    EXPECT_EQ(model.low, 0);
    EXPECT_EQ(model.high, 0);
    EXPECT_EQ(model.total, 256);
    EXPECT_EQ(model.frequencies, nullptr);
    EXPECT_EQ(model.cumulative, nullptr);
}
