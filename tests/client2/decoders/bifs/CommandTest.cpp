/*
 * Writes BIFS units bit by bit, has the decoder turn them into command frames and checks what
 * running those frames does to a scene. The fixture first decodes a scene replacement into a small
 * scene with known node ids; a test then codes insert, delete or replace commands against those
 * ids, passes them to run and looks at the resulting scene. A continuation bit follows each
 * command, 1 for another and 0 for the end, and the helpers that write commands leave it to their
 * caller. The last tests go round run: they read a command buffer directly, or hand several units
 * to a session.
 */
#include "BifsTestSupport.h"

#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelDecSFTypes.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelRef.h"

#include <functional>

namespace {

using namespace zel::nodeType;

// Node IDs of the scene every test starts from: a Group (1) holding a Transform
// (2), a TimeSensor (3), a PositionInterpolator (4) and an OrderedGroup (5), and
// the route 1 from the sensor's fraction_changed to the interpolator's set_fraction.
enum : unsigned { groupId = 1, transformId = 2, sensorId = 3, interpolatorId = 4, orderedId = 5 };

class Commands : public BifsDecoding {
protected:
    using Writer = std::function<void(BitWriter&)>;

    // A test may call this again to get the starting scene back. On the first call run executes
    // its frame with a null scene, which works because the frame brings its own.
    void SetUp() override {
        BifsDecoding::SetUp();
        BitWriter w;
        sceneReplace(w);
        w.bit(0);
        m_scene = zelRef<zelScene>(run(w));
        ASSERT_TRUE(m_scene);
    }

    void sceneReplace(BitWriter& w) {
        w.put(3, 2).put(0, 6).bit(0).bit(0);
        node(w, zel::ndt::SFTopNode, Group, groupId);
        w.bit(1).bit(1).bit(0).bit(1); // children, list description
        // The second number is the count of fields that defaults marks as left out. The order
        // matters: ids are handed out from 2 upwards, so it has to match the enum of node ids.
        const std::pair<zelInt32, unsigned> children[] = {
            {Transform, 6}, {TimeSensor, 5}, {PositionInterpolator, 2}, {OrderedGroup, 2}};
        unsigned id = transformId;
        for (const auto& [type, defCount] : children) {
            // In a list description a 0 bit comes before each element and a 1 bit ends the list.
            w.bit(0);
            node(w, zel::ndt::SF3DNode, type, static_cast<int>(id++));
            defaults(w, defCount);
        }
        w.bit(1);
        // ROUTE 1: sensor OUT 6 (4 bits) to interpolator IN 0 (2 bits).
        w.bit(1)
            .bit(1)
            .bit(1)
            .put(1, 3)
            .put(sensorId, idBits)
            .put(6, 4)
            .put(interpolatorId, idBits)
            .put(0, 2)
            .bit(0);
    }

    // Decodes a unit and runs its frame on the current scene; the scene after it.
    zelScene* run(const BitWriter& w) {
        // The frame stays in m_frame after the run so that a test can count its commands or
        // execute it again. Without a frame the current scene is left as it was.
        m_frame = decoder.decodeUnit(w.bytes().data(), static_cast<zelUInt32>(w.bytes().size()));
        if (!m_frame)
            return nullptr;
        m_frame->execute(m_scene.get());
        // A scene replacement makes a new scene, which becomes current after the frame has run.
        // Commands behind the replacement in the same frame have already been applied to it by
        // then.
        if (zelScene* replaced = m_frame->getDecodedScene())
            m_scene = zelRef<zelScene>(replaced);
        return m_scene.get();
    }

    zelNode* nodeWithId(unsigned id) const {
        zelSFNode* holder = m_scene->getNodeHolder(static_cast<zelInt32>(id));
        return holder ? holder->getNode() : nullptr;
    }
    // Needs a node with this id in the scene, since the result of nodeWithId is not checked for
    // null.
    zelMFNode* childrenOf(unsigned id) const { return nodeWithId(id)->getChildren(); }

    // NodeInsert of a childless Group into the node id.
    void insertGroup(BitWriter& w, unsigned id, unsigned position, unsigned explicitPosition = 0) {
        // Insert (0) of a node (0). Position code 0 is followed by an index of 8 bits, 2 means the
        // beginning and 3 the end; explicitPosition is ignored unless the code is 0.
        w.put(0, 2).put(0, 2).put(id, idBits).put(position, 2);
        if (position == 0)
            w.put(explicitPosition, 8);
        // The new Group has no id and is coded as an SF3DNode, so the target's children must be of
        // that node data type for the bits to be read back rightly.
        node(w, zel::ndt::SF3DNode, Group);
        defaults(w, 1);
    }

    zelRef<zelScene> m_scene;
    zelRef<zelCommandFrame> m_frame;
};

TEST_F(Commands, BuildsTheSceneOfASceneReplacement) {
    EXPECT_TRUE(decoder.lastUnitComplete());
    EXPECT_TRUE(m_frame->hasSceneReplace());
    EXPECT_EQ(childrenOf(groupId)->getCount(), 4);
    ASSERT_EQ(m_scene->getRouteCount(), 1);
    const zelRoute* route = m_scene->getRoutes()[0];
    EXPECT_TRUE(route->isConnected());
    EXPECT_STREQ(route->getOutField()->getName(), "fraction_changed");
    EXPECT_STREQ(route->getInField()->getName(), "set_fraction");
    // The unit written by sceneReplace carries no size, so this width reaches the scene from
    // outside the unit.
    EXPECT_EQ(m_scene->getPixelWidth(), 320);
}

TEST_F(Commands, ReadsAndRunsTheCommandsOfAFrameInOrder) {
    BitWriter w;
    insertGroup(w, groupId, 3);
    w.bit(1).put(1, 2).put(3, 2).put(1, 3).bit(0); // continue, RouteDelete 1, end
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    ASSERT_EQ(m_frame->getCommandCount(), 2);
    EXPECT_FALSE(m_frame->hasSceneReplace());
    EXPECT_EQ(childrenOf(groupId)->getCount(), 5);
    // The four first children have the indices 0 to 3, so the appended Group is at 4.
    EXPECT_EQ(childrenOf(groupId)->getNode(4)->getNodeType(), Group);
    EXPECT_EQ(m_scene->getRouteCount(), 0);
}

TEST_F(Commands, InsertsAtTheBeginningTheEndOrAnExplicitPosition) {
    struct Case {
        unsigned code;
        unsigned position;
        int expectedIndex;
    };
    // None of the four first children is a Group, so finding one at the expected index identifies
    // the inserted node. Code 1 carries no index and is expected to land at index 1.
    const Case cases[] = {{2, 0, 0}, {3, 0, 4}, {0, 2, 2}, {1, 0, 1}};
    for (const Case& c : cases) {
        // Each case needs the scene with four children again; without this the second case would
        // already find five before its insertion.
        SetUp();
        BitWriter w;
        insertGroup(w, groupId, c.code, c.position);
        w.bit(0);
        run(w);
        ASSERT_EQ(childrenOf(groupId)->getCount(), 5) << c.code;
        EXPECT_EQ(childrenOf(groupId)->getNode(c.expectedIndex)->getNodeType(), Group) << c.code;
    }
}

TEST_F(Commands, InsertsTheNodeOfAnInsertionOnceWhenRunTwice) {
    BitWriter w;
    insertGroup(w, transformId, 3);
    w.bit(0);
    run(w);
    ASSERT_EQ(childrenOf(transformId)->getCount(), 1);
    // The frame still holds the node it inserted, and a second run must not add that node to the
    // list again.
    m_frame->execute(m_scene.get());
    EXPECT_EQ(childrenOf(transformId)->getCount(), 1);
    EXPECT_EQ(childrenOf(transformId)->getNode(0)->getNodeType(), Group);
}

TEST_F(Commands, EndsTheUnitAtACommandOnAnUnknownNodeKeepingTheCommandsBefore) {
    BitWriter w;
    insertGroup(w, groupId, 3);
    w.bit(1);
    // The node data type of the target's children decides how the inserted node is coded. With no
    // target the rest cannot be read, so decoding stops here, yet the first command is kept and
    // run.
    insertGroup(w, 20, 3); // no node 20: its children's type is unknown
    w.bit(0);
    run(w);
    EXPECT_FALSE(decoder.lastUnitComplete());
    EXPECT_EQ(m_frame->getCommandCount(), 1);
    EXPECT_EQ(childrenOf(groupId)->getCount(), 5);
}

TEST_F(Commands, EndsTheUnitAtAnUnknownParameterType) {
    BitWriter w;
    // Parameter type 1 is a field for a replacement, as other tests use it, but means nothing for
    // an insertion. The unit still gives a frame, with no commands in it.
    w.put(0, 2).put(1, 2).bit(0);
    run(w);
    EXPECT_FALSE(decoder.lastUnitComplete());
    EXPECT_EQ(m_frame->getCommandCount(), 0);
}

TEST_F(Commands, ReplacesListValuesInTheFieldsOwnNodeDataTypeAndKeepsIt) {
    // REPLACE Transform.children BY [Group], the Group coded as an SF3DNode (6 bits).
    BitWriter w;
    w.put(2, 2).put(1, 2).put(transformId, idBits).put(3, 3);
    w.bit(0).bit(1).bit(0);
    node(w, zel::ndt::SF3DNode, Group);
    defaults(w, 1);
    w.bit(1);
    // REPLACE Transform.children[0] BY Group (replacementPosition 2).
    w.bit(1).put(2, 2).put(2, 2).put(transformId, idBits).put(3, 3).put(2, 2);
    // A type other than the Group put there by the first command, so the type check below shows
    // that the second one ran as well.
    node(w, zel::ndt::SF3DNode, OrderedGroup);
    defaults(w, 2);
    w.bit(0);
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    zelMFNode* children = childrenOf(transformId);
    ASSERT_EQ(children->getCount(), 1);
    EXPECT_EQ(children->getNode(0)->getNodeType(), OrderedGroup);
    // Later commands read their nodes by this type, so replacing the whole list must not change
    // it.
    EXPECT_EQ(children->getNodeDataType(), zel::ndt::SF3DNode);
}

TEST_F(Commands, InsertsReplacesAndDeletesValuesOfAList) {
    auto* interpolator = static_cast<zelPositionInterpolator*>(nodeWithId(interpolatorId));
    BitWriter w;
    // INSERT AT key[end] 0.5 and 1, REPLACE key[last] BY 0.75, DELETE key[0].
    w.put(0, 2).put(2, 2).put(interpolatorId, idBits).put(1, 2).put(3, 2).flt(0.5f).bit(1);
    w.put(0, 2).put(2, 2).put(interpolatorId, idBits).put(1, 2).put(3, 2).flt(1.0f).bit(1);
    w.put(2, 2).put(2, 2).put(interpolatorId, idBits).put(1, 2).put(3, 2).flt(0.75f).bit(1);
    // A deletion by index takes 16 bits for it, unlike the 8 bits of a node insertion.
    w.put(1, 2).put(2, 2).put(interpolatorId, idBits).put(1, 2).put(0, 2).put(0, 16).bit(0);
    // The key list goes from [] to [0.5], [0.5 1], [0.5 0.75] and at last [0.75], so a command
    // skipped or run out of order would show in the text.
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    EXPECT_EQ(zel::text::formatFieldValue(interpolator->key), "[0.75]");
}

TEST_F(Commands, ReplacesAWholeFieldValue) {
    auto* sensor = static_cast<zelTimeSensor*>(nodeWithId(sensorId));
    BitWriter w;
    // REPLACE TimeSensor.cycleInterval (IN 0) BY 2.5.
    w.put(2, 2).put(1, 2).put(sensorId, idBits).put(0, 3).dbl(2.5).bit(0);
    run(w);
    EXPECT_EQ(sensor->cycleInterval.getValue(), 2.5);
}

TEST_F(Commands, EmptiesAListThatHoldsANodeAndAUseOfIt) {
    BitWriter w;
    // APPEND TO Group.children USE Transform, then REPLACE Group.children BY [].
    w.put(0, 2).put(0, 2).put(groupId, idBits).put(3, 2);
    use(w, transformId);
    w.bit(1).put(2, 2).put(1, 2).put(groupId, idBits).put(2, 2);
    // The second 0 bit picks the form with a count instead of a list description. Its 5 bits give
    // the width of the count, and width 0 means no count bits and an empty list.
    w.bit(0).bit(0).put(0, 5).bit(0);
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    // The Transform was in the list twice, at 0 and at 4, and both entries must go.
    EXPECT_EQ(childrenOf(groupId)->getCount(), 0);
}

TEST_F(Commands, RefusesCommandsThatWouldMakeTheSceneACycle) {
    BitWriter w;
    // APPEND TO Transform.children Group { children [USE Group 1] }.
    w.put(0, 2).put(0, 2).put(transformId, idBits).put(3, 2);
    node(w, zel::ndt::SF3DNode, Group);
    w.bit(1).bit(1).bit(0).bit(1).bit(0);
    use(w, groupId);
    w.bit(1);
    // REPLACE Transform BY Group { children [USE Transform] }.
    w.bit(1).put(2, 2).put(0, 2).put(transformId, idBits);
    node(w, zel::ndt::SFWorldNode, Group);
    w.bit(1).bit(1).bit(0).bit(1).bit(0);
    use(w, transformId);
    w.bit(1).bit(0);
    run(w);
    // The commands are well formed and decode fully; they are refused when the frame runs.
    EXPECT_TRUE(decoder.lastUnitComplete());
    EXPECT_EQ(childrenOf(transformId)->getCount(), 0);
    EXPECT_EQ(nodeWithId(transformId)->getNodeType(), Transform);
}

TEST_F(Commands, RefusesValuesThatRoutesWouldMakeACycle) {
    BitWriter w;
    // ROUTE Group.children TO Transform.children, then APPEND TO Group.children TimeSensor.
    w.put(0, 2).put(3, 2).bit(0).put(groupId, idBits).put(transformId, idBits).put(3, 3).bit(1);
    // The Group's one OUT field needs no id bits, so the route above goes straight from the
    // Group's id to the Transform's. This insertion then changes Group.children, which the route
    // would copy, Transform included, into the Transform.
    w.put(0, 2).put(2, 2).put(groupId, idBits).put(2, 2).put(3, 2);
    node(w, zel::ndt::SF3DNode, TimeSensor);
    defaults(w, 5);
    w.bit(0);
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    EXPECT_EQ(childrenOf(groupId)->getCount(), 5);
    // The Transform would hold itself.
    EXPECT_EQ(childrenOf(transformId)->getCount(), 0);
}

TEST_F(Commands, LeavesAFieldOfAnotherTypeThanItsValueAlone) {
    // REPLACE TimeSensor.loop (IN 2) BY TRUE, read now and run after the
    // TimeSensor became an Appearance, whose IN 2 is a node field.
    const auto late = BitWriter().put(2, 2).put(1, 2).put(sensorId, idBits).put(2, 3).bit(1).bit(0);
    // Decoded without run, which would execute the frame at once. The field id and the one-bit
    // value are read while node 3 is still a TimeSensor.
    const zelRef<zelCommandFrame> frame =
        decoder.decodeUnit(late.bytes().data(), static_cast<zelUInt32>(late.bytes().size()));
    ASSERT_TRUE(frame);
    BitWriter w;
    w.put(2, 2).put(0, 2).put(sensorId, idBits);
    node(w, zel::ndt::SFWorldNode, Appearance);
    defaults(w, 3);
    w.bit(0);
    run(w);
    // Guards the cast below and shows that the replacing node took over the id.
    ASSERT_EQ(nodeWithId(sensorId)->getNodeType(), Appearance);
    frame->execute(m_scene.get());
    EXPECT_EQ(static_cast<zelAppearance*>(nodeWithId(sensorId))->textureTransform.getNode(),
              nullptr);
}

TEST_F(Commands, ReplacesARouteKeepingItsId) {
    // REPLACE ROUTE 1 BY sensor.isActive (OUT 7) TO interpolator.set_fraction: the
    // types differ, but a route only connects fields.
    BitWriter w;
    // The 3 bits name the route to be replaced; no id for the new route follows, it takes over the
    // old one.
    w.put(2, 2)
        .put(3, 2)
        .put(1, 3)
        .put(sensorId, idBits)
        .put(7, 4)
        .put(interpolatorId, idBits)
        .put(0, 2)
        .bit(0);
    run(w);
    ASSERT_EQ(m_scene->getRouteCount(), 1);
    EXPECT_STREQ(m_scene->getRoutes()[0]->getOutField()->getName(), "isActive");
    EXPECT_EQ(m_scene->getRoutes()[0]->getRouteId(), 1);
}

TEST_F(Commands, AddsNoRouteForAFieldIdBeyondTheNodesFields) {
    // OUT 12 of a TimeSensor (9 OUT fields): the route goes and none comes.
    BitWriter w;
    // Nine fields have the ids 0 to 8, but 4 bits reach up to 15, so 12 can be coded without
    // naming a field.
    w.put(2, 2)
        .put(3, 2)
        .put(1, 3)
        .put(sensorId, idBits)
        .put(12, 4)
        .put(interpolatorId, idBits)
        .put(0, 2)
        .bit(0);
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    EXPECT_EQ(m_scene->getRouteCount(), 0);
}

TEST_F(Commands, InsertsANamedRouteInASceneThatUsesNames) {
    // Must come before decoding: the flag tells the decoder that a name follows the route id.
    m_scene->setUseNames(true);
    BitWriter w;
    w.put(0, 2)
        .put(3, 2)
        .bit(1)
        .put(2, 3)
        .cstring("FEED")
        .put(sensorId, idBits)
        .put(8, 4)
        .put(sensorId, idBits)
        .put(3, 3)
        .bit(0);
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    ASSERT_EQ(m_scene->getRouteCount(), 2);
    EXPECT_STREQ(m_scene->getRoutes()[1]->getName(), "FEED");
}

TEST_F(Commands, DeletesANodeWithItsRoutes) {
    BitWriter w;
    w.put(1, 2).put(0, 2).put(sensorId, idBits).bit(0);
    run(w);
    EXPECT_EQ(childrenOf(groupId)->getCount(), 3);
    EXPECT_EQ(m_scene->getRouteCount(), 0);
    // The id table and the list of time sensors are kept beside the node tree, so the deletion has
    // to clear the node from them too.
    EXPECT_EQ(m_scene->getNodeHolder(sensorId), nullptr);
    EXPECT_TRUE(m_scene->getTimeSensors().empty());
}

TEST_F(Commands, ReplacesANodeReadAsAWorldNode) {
    BitWriter w;
    w.put(2, 2).put(0, 2).put(orderedId, idBits);
    // A node replacement is coded as an SFWorldNode, whatever type the field holding the old node
    // has.
    node(w, zel::ndt::SFWorldNode, Switch);
    defaults(w, 2);
    w.bit(0);
    run(w);
    EXPECT_TRUE(decoder.lastUnitComplete());
    // Ids start at 2 for the first child, so node 5 is at index 3.
    EXPECT_EQ(childrenOf(groupId)->getNode(3)->getNodeType(), Switch);
}

TEST_F(Commands, RunsTheCommandsAfterASceneReplacementOnTheNewScene) {
    // Used for comparing addresses alone, since the old scene may be gone after run. It lives
    // until the new one exists, so the two addresses differ.
    const zelScene* before = m_scene.get();
    BitWriter w;
    sceneReplace(w);
    w.bit(1);
    insertGroup(w, transformId, 3);
    w.bit(0);
    run(w);
    EXPECT_NE(m_scene.get(), before);
    EXPECT_EQ(childrenOf(transformId)->getCount(), 1);
}

TEST_F(Commands, ReadsACommandBufferAndSkipsToItsEnd) {
    // A RouteDelete padded to 40 bytes, then a bit that must follow the buffer.
    BitWriter w;
    // The first 5 bits give the width of the length, here 6 bits, which then hold the 40 bytes.
    w.put(6, 5).put(40, 6);
    w.put(1, 2).put(3, 2).put(1, 3).bit(0);
    // The command and its end bit take 2 + 2 + 3 + 1 = 8 bits, leaving 312 to fill. The last
    // filler bit is 0, so stopping one bit short would not read the 1 that follows.
    for (int i = 0; i < 40 * 8 - 8; ++i)
        w.bit(i % 3 == 0);
    w.bit(1);
    load(w);
    zelSFCommandBuffer buffer;
    ASSERT_TRUE(zel::bifs::readField(decoder, buffer, zel::ndt::none, nullptr));
    ASSERT_NE(buffer.getFrame(), nullptr);
    EXPECT_EQ(buffer.getFrame()->getCommandCount(), 1);
    EXPECT_EQ(decoder.getBits(1, nullptr), 1u);
}

TEST_F(Commands, FindsCommandsThatOverrunTheirBufferBad) {
    BitWriter w;
    w.put(3, 5).put(1, 3);          // one byte
    insertGroup(w, transformId, 3); // more than a byte
    // The extra bits keep the data from running out, so the failure comes from the buffer's own
    // length.
    w.bit(0).put(0, 16);
    load(w);
    zelSFCommandBuffer buffer;
    EXPECT_FALSE(zel::bifs::readField(decoder, buffer, zel::ndt::none, nullptr));
    EXPECT_TRUE(decoder.failed());
}

// A session that keeps the frames it is given.
class FrameSink : public zelSceneSession {
public:
    int postBIFSCommand(zelCommandFrame* frame) override {
        // Stores a counted reference, so the frame outlives the call.
        frames.emplace_back(frame);
        return 0;
    }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32) override { return nullptr; }
    zelSFNode* findChildSceneRoot(zelInt32) override { return nullptr; }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return nullptr; }

    std::vector<zelRef<zelCommandFrame>> frames;
};

TEST_F(Commands, HandsTheFrameOfEachUnitToTheSessionInOrder) {
    FrameSink sink;
    decoder.setSession(&sink);
    std::vector<std::vector<std::uint8_t>> units;
    // The frames are kept and not run, so routes 2 and 3 need not exist in the scene.
    for (unsigned routeId = 1; routeId <= 3; ++routeId)
        units.push_back(BitWriter().put(1, 2).put(3, 2).put(routeId, 3).bit(0).bytes());
    // A unit that ends inside its command still gives its frame.
    units.push_back(BitWriter().put(1, 2).bytes());
    const zelUInt8* data[4];
    zelUInt32 sizes[4];
    for (int i = 0; i < 4; ++i) {
        // These pointers borrow from units, which must not change until decode returns.
        data[i] = units[i].data();
        sizes[i] = static_cast<zelUInt32>(units[i].size());
    }
    EXPECT_EQ(decoder.decode(4, data, sizes, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(sink.frames.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sink.frames[i]->getCommandCount(), 1);
        const auto* command =
            static_cast<const zelRouteDeleteCommand*>(sink.frames[i]->getCommand(0));
        EXPECT_EQ(command->getRouteId(), i + 1);
    }
    EXPECT_EQ(sink.frames[3]->getCommandCount(), 0);
}

} // namespace
