// The interaction decoder on the InputSensor of a real scene (later_nodes: a Valuator KEY_VAL fed
// by the seven commands of the sensor's buffer), and the object-descriptor decoder's empty unit.

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/decoders/zelInteractionDecoder.h"
#include "client2/decoders/zelODDecoder.h"
#include "client2/od/zelODCommands.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelSFTypes.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"

#include "bifs/WholeSceneStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps the frames posted to it, as the client session's queue would.
class PostedFrames : public zelSceneSession {
public:
    // The raw pointer is wrapped in a zelRef as it is stored, so a posted frame stays available
    // until a test runs, clears or moves the list.
    int postBIFSCommand(zelCommandFrame* frame) override {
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

// The scene of later_nodes.mp4's scene stream after all its units.
zelRef<zelScene> decodeLaterNodes() {
    return decodeWholeSceneStream(std::string(KEMRO_TEST_DATA_DIR) + "/bifs/later_nodes.bifs");
}

// Builds one input record of 20 bytes: the first key lies at offset 0, the first flag at offset
// 16, and the rest is zero. The cut to size comes last, so that both writes land in a full buffer;
// a size of 19 loses only the final byte.
std::vector<zelUInt8> record(zelUInt32 firstKey, zelUInt8 firstFlag, size_t size = 20) {
    std::vector<zelUInt8> bytes(20, 0);
    std::memcpy(bytes.data(), &firstKey, sizeof firstKey); // the machine's byte order
    bytes[16] = firstFlag;
    bytes.resize(size);
    return bytes;
}

struct InteractionFixture {
    // When the scene fails to decode, the session, the scene source and the clock stay unset, so
    // each test asserts the scene before it sends anything.
    InteractionFixture() : scene(decodeLaterNodes()) {
        if (!scene)
            return;
        scene->setSession(&session);
        // The lambda reads the scene member at each call, so the decoder follows a test that later
        // resets it.
        decoder.setSceneSource([this] { return scene; });
        // A fixed clock makes the frame time predictable: 12000 milliseconds appear as 12.0
        // seconds in the posted frame.
        decoder.setClock([] { return zelInt64{12000}; });
    }
    // The scene is reference counted and may outlive the fixture, so it must let go of the
    // session, which is a plain member here.
    ~InteractionFixture() {
        if (scene)
            scene->setSession(nullptr);
    }
    // Hands the bytes over as a single buffer. The output arguments are null because the results
    // arrive as frames in the session, not as decoded data.
    int send(const std::vector<zelUInt8>& bytes) {
        const zelUInt8* data = bytes.data();
        const auto size = static_cast<zelUInt32>(bytes.size());
        return decoder.decode(1, &data, &size, nullptr, nullptr, nullptr);
    }
    // The field of KEY_VAL that the buffer's command at the index replaces.
    zelField* target(zelInt32 index) {
        // The lock covers the whole walk from the sensor to the field. It is released on return,
        // so the field stays usable only while the scene keeps its node.
        const zelMutexGuard lock(getSceneGraphLock());
        zelNode* sensor = scene->getEnabledInputSensor();
        // Field 1 of the sensor holds the command buffer; its commands name their targets by node
        // ID and field ID, which are resolved through the scene below.
        auto* buffer = static_cast<zelSFCommandBuffer*>(sensor->getField(1));
        auto* command = dynamic_cast<zelFieldReplaceCommand*>(buffer->getFrame()->getCommand(index));
        zelSFNode* holder = scene->getNodeHolder(command->getNodeId());
        return holder->getNode()->getFieldByInId(command->getInId());
    }
    // Applies the queued frames to the scene as a client would, under the scene graph lock.
    // Clearing the list afterwards lets the next check count only newly posted frames.
    void runPosted() {
        const zelMutexGuard lock(getSceneGraphLock());
        for (auto& frame : session.frames)
            frame->execute(scene.get());
        session.frames.clear();
    }

    // Declared before the scene and the decoder, so it is destroyed after both of them.
    PostedFrames session;
    zelRef<zelScene> scene;
    zelInteractionDecoder decoder;
};

// The key goes in as 0x141 and the field ends up as 0x41, so bit 8 of the record's key does not
// reach the scene. Decoding alone only posts the frame; the field is read after runPosted has
// executed it.
TEST(InteractionDecoder, SetsTheKeyIntoTheFirstCommandOfTheSensorsBuffer) {
    InteractionFixture f;
    ASSERT_TRUE(f.scene);
    ASSERT_NE(f.scene->getEnabledInputSensor(), nullptr);
    EXPECT_EQ(f.send(record(0x141, 0)), 0);
    ASSERT_EQ(f.session.frames.size(), 1u);
    EXPECT_DOUBLE_EQ(f.session.frames[0]->getTime(), 12.0);
    f.runPosted();
    zelField* value = f.target(0);
    ASSERT_EQ(value->getTypeCode(), zel::fieldType::SFInt32);
    EXPECT_EQ(static_cast<zelSFInt32*>(value)->getValue(), 0x41);
}

// The first flag belongs to command 4 of the buffer. Raising it posts one frame, and the zero key
// beside it posts none; sending the same record again changes nothing and posts nothing.
TEST(InteractionDecoder, PostsAFlagOnlyWhenItChanges) {
    InteractionFixture f;
    ASSERT_TRUE(f.scene);
    f.send(record(0, 1));
    ASSERT_EQ(f.session.frames.size(), 1u);
    f.runPosted();
    zelField* value = f.target(4);
    ASSERT_EQ(value->getTypeCode(), zel::fieldType::SFBool);
    EXPECT_TRUE(static_cast<zelSFBool*>(value)->getValue());
    f.send(record(0, 1));
    EXPECT_TRUE(f.session.frames.empty());
    // This record carries a new key, which would post a frame if it were accepted, so the empty
    // list shows that the short record is ignored.
    f.send(record(0x141, 1, 19)); // one byte short: not a record
    EXPECT_TRUE(f.session.frames.empty());
}

// A queued frame may run after its scene has been released, so it must keep alive whatever its
// execution needs.
TEST(InteractionDecoder, KeepsAPostedCommandIntactWhenTheSensorGoes) {
    InteractionFixture f;
    ASSERT_TRUE(f.scene);
    f.send(record(0x141, 0));
    ASSERT_EQ(f.session.frames.size(), 1u);
    std::vector<zelRef<zelCommandFrame>> queued = std::move(f.session.frames);
    // The session is detached by hand because the fixture's destructor skips that step once the
    // scene reference is null.
    f.scene->setSession(nullptr);
    f.scene = nullptr; // the sensor and everything else of the scene go
    const zelMutexGuard lock(getSceneGraphLock());
    EXPECT_EQ(queued[0]->execute(nullptr), 0);
}

// Covers two ways to have no sensor: no scene source set, and a source that returns a null scene.
// Both answer 0, so the record counts as consumed and not as an error.
TEST(InteractionDecoder, ConsumesRecordsWithoutAnEnabledSensor) {
    zelInteractionDecoder decoder;
    const std::vector<zelUInt8> bytes = record(0x141, 0);
    const zelUInt8* data = bytes.data();
    const auto size = static_cast<zelUInt32>(bytes.size());
    EXPECT_EQ(decoder.decode(1, &data, &size, nullptr, nullptr, nullptr), 0);
    decoder.setSceneSource([] { return zelRef<zelScene>(); });
    EXPECT_EQ(decoder.decode(1, &data, &size, nullptr, nullptr, nullptr), 0);
}

// Takes ownership of each list, adds up its commands and answers 7, a value distinct from the
// decoder's own 109, so that a test can tell whose answer came back.
class CountingSink : public zelODCommandSink {
public:
    int applyODCommands(std::unique_ptr<zelODCommandList> list) override {
        ++calls;
        commands += list->getCount();
        return 7;
    }
    int calls = 0;
    int commands = 0;
};

// An empty unit gives 109 and never reaches the sink; otherwise the sink's return value becomes
// the result of decode.
TEST(ODDecoder, AnswersNothingDecodedForAnEmptyUnitAndTheSinksAnswerOtherwise) {
    zelODDecoder decoder;
    CountingSink sink;
    decoder.setCommandSink(&sink);
    // An array needs at least one element; the size of 0 is what makes the unit empty.
    const zelUInt8 empty[1] = {};
    const zelUInt8* data = empty;
    zelUInt32 size = 0;
    EXPECT_EQ(decoder.decode(1, &data, &size, nullptr, nullptr, nullptr), 109);
    EXPECT_EQ(sink.calls, 0);
    // ObjectDescriptorRemove of id 1 (10 bits, padded).
    const zelUInt8 remove[] = {0x02, 0x02, 0x00, 0x40};
    // In the bytes above, 0x02 is the command's tag and the next 0x02 its payload length. The
    // payload 0x00 0x40 starts with the ten bits 0000000001, which is ID 1, followed by six
    // padding bits.
    data = remove;
    size = sizeof remove;
    EXPECT_EQ(decoder.decode(1, &data, &size, nullptr, nullptr, nullptr), 7);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.commands, 1);
    EXPECT_STREQ(decoder.getName(), "OD Stream");
}

} // namespace
