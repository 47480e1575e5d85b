// Streams that come into a presentation after the stream whose clock they run on has started:
// through the fake delivery, an object descriptor update or an ES descriptor update adds a stream
// on the clock of a playing one; the session plays it on its own, from where the clock stands,
// and its units run on the clock stream's time line whichever way the delivery numbers them.

#include "StreamControlFixture.h"

#include "client2/systems/zelSyncLayer.h"
#include "client2/systems/zelUserCommandText.h"

#include <cstring>

using namespace systemstest;

namespace {

using R = zelStreamControlRequest;

// Hands the sync layer one complete unit with these times, as a delivery would.
void pushUnit(zelEsChannel& channel, zelUInt32 compositionMs, double nptSeconds) {
    zelSlPacketInfo info;
    info.decodingTime = compositionMs;
    info.compositionTime = compositionMs;
    info.mediaTime = nptSeconds;
    std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[4]());
    ASSERT_EQ(channel.syncLayer()->onPacket(std::move(bytes), 4, info, 0), 0);
}

zelInt64 lastCompositionTime(zelEsChannel& channel) {
    auto* stage = static_cast<RecordingDecodeStage*>(channel.decodeStage());
    const std::vector<zelInt64> times = stage->compositionTimes();
    return times.empty() ? -1 : times.back();
}

class LateStreamTest : public StreamControlTest {
protected:
    // The audio stream 10 plays and stands at 5 s: its first unit was media time 5 s, handed
    // over on a line that starts at that unit (as a delivery numbering from its first unit does).
    void SetUp() override {
        StreamControlTest::SetUp();
        zelObjectDescriptorList list;
        list.push_back(audioDescriptor(10, 10));
        addObjects(std::move(list));
        ASSERT_EQ(run(controlRequest(10, R::play, 0.0)).size(), 1u);
        ASSERT_EQ(channel(10)->playState(), zelEsChannel::playing);
        pushUnit(*channel(10), 0, 5.0);
        audioDue = lastCompositionTime(*channel(10));
        ASSERT_GT(audioDue, 0);
    }

    // The play time a user command entry asks for.
    static double playTime(const zelDmifChannelInfo& entry) {
        EXPECT_EQ(std::strncmp(entry.getText(), "PLAY ", 5), 0) << entry.getText();
        double seconds = -1.0;
        EXPECT_TRUE(zel::usercommand::readSeconds(entry.getText(), seconds)) << entry.getText();
        return seconds;
    }

    zelInt64 audioDue = 0;
};

} // namespace

TEST_F(LateStreamTest, PlaysAStreamAddedOnAPlayingClockFromWhereTheClockStands) {
    const std::size_t before = delivery->userCommands().size();
    zelObjectDescriptorList update;
    update.push_back(visualDescriptor(20, 20, 10));
    update.push_back(visualDescriptor(30, 30, 10));
    addObjects(std::move(update));
    ASSERT_TRUE(waitUntil([&] {
        return channel(20)->playState() == zelEsChannel::playing &&
               channel(30)->playState() == zelEsChannel::playing;
    }));
    const auto commands = commandsSince(before);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{20, 30}));
    for (const zelDmifChannelInfo& entry : commands[0].entries) {
        // Media time 5 s was due when the audio unit came; the test took a moment since.
        const double seconds = playTime(entry);
        EXPECT_GE(seconds, 5.0);
        EXPECT_LT(seconds, 5.0 + 30.0);
    }
    EXPECT_EQ(channel(10)->playState(), zelEsChannel::playing);

    // Media time 5 s is due when it was due for the audio: from a delivery that hands media
    // times and from one that numbers the stream's times from its first unit alike.
    const struct {
        zelUInt16 esId;
        zelUInt32 compositionMs;
    } deliveries[] = {{20, 5000}, {30, 0}};
    for (const auto& d : deliveries) {
        SCOPED_TRACE(d.esId);
        pushUnit(*channel(d.esId), d.compositionMs, 5.0);
        EXPECT_EQ(lastCompositionTime(*channel(d.esId)), audioDue);
    }
}

TEST_F(LateStreamTest, PlaysAStreamAnESDescriptorUpdateAddsOnAPlayingClock) {
    const std::size_t before = delivery->userCommands().size();
    zelESDescriptorList added;
    added.push_back(visualDescriptor(0, 11, 10)->esDescriptors.removeAt(0));
    const zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->esDescriptorUpdate(10, std::move(added)), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 2; }));
    ASSERT_NE(channel(11), nullptr);
    ASSERT_TRUE(waitUntil([&] { return channel(11)->playState() == zelEsChannel::playing; }));
    const auto commands = commandsSince(before);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{11}));
    EXPECT_GE(playTime(commands[0].entries[0]), 5.0);
}

TEST_F(LateStreamTest, LeavesAStreamWhoseClockDoesNotPlayToMoveWithItsClock) {
    const std::size_t before = delivery->userCommands().size();
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(40, 40)); // never started: no scene asks for it
    addObjects(std::move(list));
    ASSERT_EQ(run(controlRequest(10, R::pause, -1.0)).size(), 1u);
    zelObjectDescriptorList update;
    update.push_back(visualDescriptor(41, 41, 40));
    update.push_back(visualDescriptor(20, 20, 10));
    addObjects(std::move(update));
    const auto commands = commandsSince(before);
    ASSERT_EQ(commands.size(), 1u); // the pause
    EXPECT_EQ(channel(41)->playState(), zelEsChannel::initial);
    EXPECT_EQ(channel(20)->playState(), zelEsChannel::initial);

    // When its clock plays again, it goes with it.
    const auto resumed = run(controlRequest(10, R::play, -1.0));
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].esIds(), (std::vector<zelUInt16>{10, 20}));
    EXPECT_EQ(channel(20)->playState(), zelEsChannel::playing);
}
