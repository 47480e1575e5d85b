// Keys as interaction records: the record's bytes, a key before any interaction channel, and a
// key through a real channel's sync layer into a recording decode stage.

#include "support/PipelineDoubles.h"

#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelKeyManager.h"
#include "client2/systems/zelSyncLayer.h"
#include "runtime/zelRef.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks how a key event turns into a fixed-size record and where that record travels. The record
// tests build one directly and read it back at byte offsets. The manager tests set up a channel on
// a session that owns a key manager, send keys through the manager and look at what the stub
// decode stage received. Both halves meet in recordOf, whose bytes are also the expected content
// of the delivered unit. A channel is built on a session that already exists and goes away before
// it.
std::vector<zelUInt8> recordOf(const zelKeyEvent& event) {
    std::unique_ptr<zelUInt8[]> record = zelKeyManager::buildInteractionRecord(event);
    return std::vector<zelUInt8>(record.get(), record.get() + zelKeyManager::recordSize);
}

// Copies the four bytes out, so the code is read in the host's own byte order and without using a
// byte pointer as an integer pointer. The offset is not checked: it must leave four bytes inside
// the record.
zelInt32 codeAt(const std::vector<zelUInt8>& record, size_t offset) {
    zelInt32 code = 0;
    std::memcpy(&code, record.data() + offset, sizeof code);
    return code;
}

// A modifier's byte is 1 for the state 1 alone. The released state 2 gives 0, and so do the states
// 3, -1 and 7, so a plain test for non-zero would fail here.
TEST(KeyManagerRecord, PlacesCodesAndPressedModifiersAtTheirBytes) {
    struct Case {
        const char* name;
        zelKeyEvent event;
        zelInt32 codes[4];
        zelUInt8 flags[3];
    };
    auto event = [](zelInt32 press, zelInt32 release, zelInt32 action, zelInt32 actionRelease,
                    zelInt32 shift, zelInt32 control, zelInt32 alt) {
        zelKeyEvent e;
        e.keyPress = press;
        e.keyRelease = release;
        e.actionKeyPress = action;
        e.actionKeyRelease = actionRelease;
        e.shift = shift;
        e.control = control;
        e.alt = alt;
        return e;
    };
    const Case cases[] = {
        {"a key press", event(0x141, 0, 0, 0, 0, 0, 0), {0x141, 0, 0, 0}, {0, 0, 0}},
        {"all four codes", event(1, -2, 12, 20, 0, 0, 0), {1, -2, 12, 20}, {0, 0, 0}},
        {"shift pressed", event(0, 0, 0, 0, 1, 0, 0), {0, 0, 0, 0}, {1, 0, 0}},
        {"shift released", event(0, 0, 0, 0, 2, 0, 0), {0, 0, 0, 0}, {0, 0, 0}},
        {"control pressed", event(0, 0, 0, 0, 0, 1, 0), {0, 0, 0, 0}, {0, 1, 0}},
        {"alt pressed", event(0, 0, 0, 0, 0, 0, 1), {0, 0, 0, 0}, {0, 0, 1}},
        {"alt released", event(0, 0, 0, 0, 2, 2, 2), {0, 0, 0, 0}, {0, 0, 0}},
        {"an odd state counts as not pressed", event(0, 0, 0, 0, 3, -1, 7), {0, 0, 0, 0},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<zelUInt8> record = recordOf(c.event);
        // Must stop the test on a mismatch, because the reads below go up to byte 19.
        ASSERT_EQ(record.size(), 20u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(codeAt(record, 4 * i), c.codes[i]) << "code " << i;
        EXPECT_EQ(record[16], c.flags[0]);
        EXPECT_EQ(record[17], c.flags[1]);
        EXPECT_EQ(record[18], c.flags[2]);
        // Four codes of four bytes and three modifier bytes fill 19 bytes; the last one has to be
        // zero, not left over from the allocation.
        EXPECT_EQ(record[19], 0);
    }
}

TEST(KeyManagerRecord, FillsTheNamedFieldsThroughTheHostsSetters) {
    zelKeyEvent event;
    event.setActionKeyRelease(17);
    event.setControlKey(zelKeyEvent::pressed);
    const std::vector<zelUInt8> record = recordOf(event);
    // The action key's release is the fourth code, so it starts at 3 * 4 = 12.
    EXPECT_EQ(codeAt(record, 12), 17);
    EXPECT_EQ(record[17], 1);
    EXPECT_EQ(record[18], 0); // a host without alt leaves it unchanged
}

// The application session's part in the channel's setup: the root of the session tree hands out
// its key manager.
class KeyedSession : public zelClientSession {
public:
    KeyedSession() : zelClientSession(nullptr) {}
    zelKeyManager* getKeyManager() override { return &keys; }
    // Built after the base session and destroyed before it, so the session pointer it is given
    // outlasts it.
    zelKeyManager keys{this};
};

// The default stream and object types make a channel that the key manager takes; other values give
// one it ignores. The setup's answer is kept in a field because a constructor cannot use the
// ASSERT macros, so each test checks it first.
struct InteractionChannel {
    explicit InteractionChannel(zelClientSession* session, zelUInt32 streamType = 10,
                                zelUInt32 objectType = 3)
        : channel(session, 9, factory, clock) {
        descriptor.esId.setValue(9);
        descriptor.decoderConfig.streamType.setValue(streamType);
        descriptor.decoderConfig.objectTypeIndication.setValue(objectType);
        zelEsChannelInfo info;
        channel.setEsId(9);
        channel.setDescriptor(&descriptor, &info);
        result = channel.setup();
    }
    RecordingDecodeStage& stage() { return *factory.stages.at(0); }

    ManualClock clock{5000};
    StubPipelineFactory factory;
    zelES_Descriptor descriptor;
    // Declared after the clock and the factory it is constructed with, and so destroyed before
    // them and before the descriptor.
    zelEsChannel channel;
    int result = -1;
};

zelKeyEvent keyPress(zelInt32 code) {
    zelKeyEvent event;
    event.keyPress = code;
    return event;
}

TEST(KeyManager, DropsKeysBeforeAnyInteractionChannel) {
    zelRef<KeyedSession> session = zelMakeRef<KeyedSession>();
    session->keys.onKey(keyPress(0x141)); // nothing to reach, nothing to crash
    EXPECT_EQ(session->keys.getChannel(), nullptr);
    // A channel of another stream kind does not take the keys.
    InteractionChannel video(session.get(), 4, 32);
    // A failed setup would also leave the manager without a channel, so the null check below
    // depends on this one.
    ASSERT_EQ(video.result, 0);
    EXPECT_EQ(session->keys.getChannel(), nullptr);
    session->keys.onKey(keyPress(0x141));
    EXPECT_EQ(video.stage().unitCount(), 0u);
    EXPECT_TRUE(video.stage().events().empty());
    session->shutdown();
}

TEST(KeyManager, HandsTheSyncLayerOneCompleteRecordAndAsksForPlay) {
    zelRef<KeyedSession> session = zelMakeRef<KeyedSession>();
    {
        InteractionChannel keys(session.get());
        ASSERT_EQ(keys.result, 0);
        ASSERT_EQ(session->keys.getChannel(), &keys.channel);

        zelKeyEvent event = keyPress(0x141);
        event.shift = zelKeyEvent::pressed;
        session->keys.onKey(event);

        // The key itself causes the play request: nothing else in this test asks the channel to
        // play.
        EXPECT_EQ(keys.stage().events(), std::vector<zelInt32>{zelEsChannel::playing});
        // Takes the units out of the stage, so they are owned here and must be counted before the
        // first is used.
        std::vector<std::unique_ptr<zelAccessUnit>> units = keys.stage().takeUnits();
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(units[0]->used, 20u);
        EXPECT_EQ(units[0]->rawDecodingTime, 0u);
        EXPECT_EQ(units[0]->rawCompositionTime, 0u);
        // Zero times put the unit at the channel's time base: the engine time of its first unit.
        EXPECT_EQ(units[0]->decodingTime, keys.channel.syncLayer()->timeBase());
        EXPECT_EQ(units[0]->compositionTime, units[0]->decodingTime);
        const std::vector<zelUInt8> bytes(units[0]->data.get(), units[0]->data.get() + 20);
        EXPECT_EQ(bytes, recordOf(event));
    }
    // The channel left with its presentation: later keys go nowhere.
    EXPECT_EQ(session->keys.getChannel(), nullptr);
    // The old channel is destroyed by now, so a pointer kept by the manager would be used after
    // its end here.
    session->keys.onKey(keyPress(0x41));
    session->shutdown();
}

} // namespace
