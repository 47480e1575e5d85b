/*
 * Decodes whole nodes from bits and checks the holders, the nodes and what the scene registers. A
 * test sets up a scene, writes nodes with the fixture's node, defaults and use helpers, loads the
 * bits and calls readNode, which wraps readNodeValue and keeps the resulting holder alive. Several
 * values can be read from one loaded unit, each call going on where the last one stopped. The
 * cases cover DEF and USE, names, the two ways of coding fields, node lists, bad codes, nesting
 * depth and local quantization.
 */
#include "BifsTestSupport.h"

#include "client2/decoders/bifs/zelDecSFTypes.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelSFNode.h"

#include <memory>

namespace {

using namespace zel::nodeType;

class NodeDecoding : public BifsDecoding {
protected:
    // Reads one SFNode value into a new holder of the node data type.
    zelSFNode* readNode(zelUInt8 ndt) {
        zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        holder->setNodeDataType(ndt);
        // On failure the new holder is dropped with its last local reference and the caller gets
        // null, so tests that expect a failure can ignore the result and ask the decoder.
        if (!zel::bifs::readNodeValue(decoder, ndt, holder.get(), true))
            return nullptr;
        m_holders.push_back(std::move(holder));
        // The local reference is empty after the move, hence the look at the back of the vector.
        // The pointer stays good when the vector grows, because references move and the holders
        // themselves do not.
        return m_holders.back().get();
    }

    // Keeps the holders until the test ends, since readNode hands out plain pointers.
    std::vector<zelRef<zelSFNode>> m_holders;
};

TEST_F(NodeDecoding, ReadsADefNodeIntoTheSceneAndAUseOfItThatSharesTheNode) {
    zelScene* s = scene();
    BitWriter w;
    node(w, zel::ndt::SF2DNode, TimeSensor, 7);
    defaults(w, 5);
    use(w, 7);
    load(w);
    zelSFNode* defining = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(defining, nullptr);
    // The scene files the very holder that was read under ID 7, not a copy of it.
    EXPECT_EQ(s->getNodeHolder(7), defining);
    zelNode* sensor = defining->getNode();
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->getNodeType(), TimeSensor);
    EXPECT_EQ(sensor->getRefCount(), 1);

    zelSFNode* user = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(user, nullptr);
    EXPECT_TRUE(readAll());
    EXPECT_TRUE(user->isUse());
    // The ID belongs to the defining holder; a USE carries none of its own.
    EXPECT_EQ(user->getNodeId(), -1);
    EXPECT_EQ(user->getNode(), sensor);
    // A USE reaches the same node without raising its count, so the count does not tell how many
    // holders point to the node.
    EXPECT_EQ(sensor->getRefCount(), 1);
}

TEST_F(NodeDecoding, ReadsANameAfterTheNodeIdOnlyWhenTheSceneUsesNames) {
    scene(true);
    BitWriter w;
    node(w, zel::ndt::SF2DNode, Group, 3, "TOP");
    defaults(w, 1);
    load(w);
    zelSFNode* named = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(named, nullptr);
    EXPECT_TRUE(readAll());
    EXPECT_STREQ(named->getNode()->getName(), "TOP");

    // The same node and ID again, now with no name in the bits. A decoder that still looked for
    // one would take the field bits for text.
    scene(false);
    BitWriter plain;
    node(plain, zel::ndt::SF2DNode, Group, 3);
    defaults(plain, 1);
    load(plain);
    ASSERT_NE(readNode(zel::ndt::SF2DNode), nullptr);
    EXPECT_TRUE(readAll());
}

TEST_F(NodeDecoding, KeepsEveryDefaultOfAMaskWithoutFields) {
    scene();
    BitWriter w;
    node(w, zel::ndt::SF2DNode, TimeSensor);
    defaults(w, 5);
    load(w);
    zelSFNode* holder = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(readAll());
    // The defaults come from a node fresh from the factory, so this test need not change when a
    // default does.
    std::unique_ptr<zelNode> fresh(createNode(TimeSensor));
    for (zelInt32 i = 0; i < fresh->getFieldVectorSize(); ++i)
        EXPECT_EQ(zel::text::formatFieldValue(*holder->getNode()->getField(i)),
                  zel::text::formatFieldValue(*fresh->getField(i)));
}

TEST_F(NodeDecoding, ReadsTheFieldsAListDescriptionNames) {
    scene();
    BitWriter empty;
    node(empty, zel::ndt::SF2DNode, Transform2D).bit(0).bit(1);
    load(empty);
    ASSERT_NE(readNode(zel::ndt::SF2DNode), nullptr);
    EXPECT_TRUE(readAll());

    // translation (DEF id 5) then rotationAngle (2), then the end.
    BitWriter w;
    node(w, zel::ndt::SF2DNode, Transform2D).bit(0);
    // A 0 bit announces a field, three bits give its DEF id, its value follows, and a 1 bit ends
    // the fields. The ids may come in any order, here 5 before 2.
    w.bit(0).put(5, 3).flt(10).flt(20).bit(0).put(2, 3).flt(0.5f).bit(1);
    load(w);
    zelSFNode* holder = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(readAll());
    auto* transform = static_cast<zelTransform2D*>(holder->getNode());
    EXPECT_EQ(zel::text::formatFieldValue(transform->translation), "10 20");
    EXPECT_EQ(zel::text::formatFieldValue(transform->rotationAngle), "0.5");
}

TEST_F(NodeDecoding, FindsAFieldReferenceBeyondTheNodesFieldsBad) {
    scene();
    for (const unsigned ref : {6u, 7u}) {
        BitWriter w;
        // Three bits can hold 0 to 7, but Transform2D's ids end at 5. Two floats and an end bit
        // still follow, so that the failure comes from the id and not from a unit that is too
        // short.
        node(w, zel::ndt::SF2DNode, Transform2D).bit(0).bit(0).put(ref, 3).flt(1).flt(2).bit(1);
        load(w);
        readNode(zel::ndt::SF2DNode);
        EXPECT_TRUE(decoder.failed()) << ref;
    }
}

TEST_F(NodeDecoding, FindsAnUnknownNodeCodeBadAndAnUnknownUseEmpty) {
    scene();
    // Version-1 SF3DNode codes stop at 52.
    load(BitWriter().bit(0).put(60, 6));
    EXPECT_EQ(readNode(zel::ndt::SF3DNode), nullptr);
    EXPECT_TRUE(decoder.failed());

    // Unlike an unknown code, a USE of an unknown ID has a known length, so reading can go on
    // after it; it just yields no node.
    BitWriter w;
    use(w, 9);
    load(w);
    EXPECT_EQ(readNode(zel::ndt::SF3DNode), nullptr);
    EXPECT_TRUE(readAll());
}

TEST_F(NodeDecoding, ReadsTheElementsOfANodeListAndLeavesOutUnknownUses) {
    zelScene* s = scene();
    BitWriter w;
    node(w, zel::ndt::SF2DNode, Group, 1);
    w.bit(1).bit(1); // children
    // Vector description of three: a DEF node, a USE of an unknown ID, a Switch.
    w.bit(0).bit(0).put(2, 5).put(3, 2);
    node(w, zel::ndt::SF3DNode, TimeSensor, 4);
    defaults(w, 5);
    use(w, 30);
    node(w, zel::ndt::SF3DNode, Switch);
    defaults(w, 2);
    load(w);
    zelSFNode* holder = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(readAll());
    const zelMFNode* children = holder->getNode()->getChildren();
    // Three elements were announced and two are kept: the unknown USE leaves no gap, and the
    // Switch moves up to index 1.
    ASSERT_EQ(children->getCount(), 2);
    EXPECT_EQ(children->getNode(0)->getNodeType(), TimeSensor);
    EXPECT_EQ(children->getNode(1)->getNodeType(), Switch);
    EXPECT_EQ(s->getNodeHolder(4), children->getHolder(0));
    EXPECT_EQ(s->getTimeSensors().size(), 1u);
}

TEST_F(NodeDecoding, EndsTheUnitWhenNodesNestTooDeep) {
    scene();
    BitWriter w;
    // Ten levels more than allowed, so the depth limit is met before the bits run out. The
    // outermost Group is read as an SF2DNode and its children as SF3DNodes, whose codes differ.
    for (int i = 0; i < zelBifsDecoder::maxDepth + 10; ++i) {
        node(w, i == 0 ? zel::ndt::SF2DNode : zel::ndt::SF3DNode, Group);
        w.bit(1).bit(1).bit(0).bit(1).bit(0); // children: a list of one node
    }
    load(w);
    readNode(zel::ndt::SF2DNode);
    EXPECT_TRUE(decoder.failed());
}

TEST_F(NodeDecoding, LetsALocalQuantizationParameterGovernTheNextSiblingOnly) {
    std::unique_ptr<zelNode> probe(createNode(QuantizationParameter));
    // The factory gives null for a type it cannot make, and the test is skipped then.
    if (!probe)
        GTEST_SKIP() << "waits for the QuantizationParameter node type";
    scene();
    // Group's children are read as SF3DNodes.
    const unsigned qp = nodeCode(zel::ndt::SF3DNode, QuantizationParameter);
    BitWriter w;
    node(w, zel::ndt::SF2DNode, Group);
    w.bit(1).bit(1).bit(0).bit(1); // children, list description
    // QuantizationParameter { isLocal TRUE position2DQuant TRUE position2DNbBits 4 }.
    w.bit(0).bit(0).put(qp, 6).bit(0).bit(0);
    w.bit(0).put(0, 6).bit(1);     // isLocal
    w.bit(0).put(5, 6).bit(1);     // position2DQuant
    w.bit(0).put(8, 6).put(4, 32); // position2DNbBits, read in full: no parameters before it
    w.bit(1);
    for (int sibling = 0; sibling < 2; ++sibling) {
        w.bit(0);
        node(w, zel::ndt::SF3DNode, Transform2D).bit(0).bit(0).put(5, 3);
        // The first sibling's translation takes 2 * 4 = 8 bits and the second's 2 * 32 = 64.
        // Parameters applied to the wrong sibling would shift all later bits, which is how the
        // test notices.
        if (sibling == 0)
            w.put(15, 4).put(0, 4); // quantized: 4 bits per component
        else
            w.flt(3).flt(4);
        w.bit(1);
    }
    w.bit(1);
    load(w);
    zelSFNode* holder = readNode(zel::ndt::SF2DNode);
    ASSERT_NE(holder, nullptr);
    EXPECT_TRUE(readAll());
    // The local parameters must be gone once the Group has been read.
    EXPECT_EQ(decoder.getQuantization(), nullptr);
}

} // namespace
