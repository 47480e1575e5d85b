// Streams that come into a presentation after the stream whose clock they run on has started:
// through the fake delivery, an object descriptor update or an ES descriptor update adds a stream
// on the clock of a playing one; the session plays it on its own, from where the clock stands,
// and its units run on the clock stream's time line whichever way the delivery numbers them.

#include "StreamControlFixture.h"

#include "client2/systems/zelSyncLayer.h"
#include "client2/systems/zelUserCommandText.h"

#include <chrono>
#include <cstring>
#include <thread>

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
    // over on a line that starts at that unit (as a delivery numbering from its first unit does),
    // its sound's start lead after it.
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
    // Where the clock stands at the soonest once the fixture has run: media time 5 s is due the
    // start's lead after the audio unit came.
    const double clockAtLeast = 5.0 - zelSyncLayer::soundStartLeadMs / 1000.0;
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
        // Media time 5 s was due the start's lead after the audio unit came; the test took a
        // moment since.
        const double seconds = playTime(entry);
        EXPECT_GE(seconds, clockAtLeast);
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
    EXPECT_GE(playTime(commands[0].entries[0]), clockAtLeast);
}

TEST_F(LateStreamTest, LeavesAStreamWhoseClockNeverStartedToMoveWithItsClock) {
    const std::size_t before = delivery->userCommands().size();
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(40, 40)); // never started: no scene asks for it
    addObjects(std::move(list));
    zelObjectDescriptorList update;
    update.push_back(visualDescriptor(41, 41, 40));
    addObjects(std::move(update));
    EXPECT_TRUE(commandsSince(before).empty());
    EXPECT_EQ(channel(41)->playState(), zelEsChannel::initial);

    const auto started = run(controlRequest(40, R::play, 0.0));
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].esIds(), (std::vector<zelUInt16>{40, 41}));
    EXPECT_EQ(playTime(started[0].entries[1]), 0.0);
}

TEST_F(LateStreamTest, PlaysAStreamAddedOnAPausedClockWithItsClockFromWhereTheClockWasPaused) {
    const std::size_t before = delivery->userCommands().size();
    ASSERT_EQ(run(controlRequest(10, R::pause, -1.0)).size(), 1u);
    zelObjectDescriptorList update;
    update.push_back(visualDescriptor(20, 20, 10));
    update.push_back(visualDescriptor(30, 30, 10));
    addObjects(std::move(update));
    // Nothing goes out while the clock is paused, and a second pause leaves the streams
    // waiting for the clock's play.
    ASSERT_EQ(run(controlRequest(10, R::pause, -1.0)).size(), 0u);
    EXPECT_EQ(commandsSince(before).size(), 1u); // the pause
    EXPECT_EQ(channel(20)->playState(), zelEsChannel::initial);
    EXPECT_EQ(channel(30)->playState(), zelEsChannel::initial);

    // The pause lasts a while: a stream that took none of it would be due that much earlier.
    const zelInt64 pauseMs = 300;
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    const auto resumed = run(controlRequest(10, R::play, -1.0));
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].esIds(), (std::vector<zelUInt16>{10, 20, 30}));
    EXPECT_STREQ(resumed[0].entries[0].getText(), "PLAY");
    // From where the clock was paused (media time 5 s was due the start's lead after the audio
    // unit came; the test took a moment since), not from the start of the streams.
    const double pausedAt = playTime(resumed[0].entries[1]);
    EXPECT_GE(pausedAt, clockAtLeast);
    EXPECT_LT(pausedAt, 5.0 + 30.0);
    EXPECT_EQ(playTime(resumed[0].entries[2]), pausedAt);
    EXPECT_EQ(channel(20)->playState(), zelEsChannel::playing);

    // On the clock's time line, which the pause moved on: the same media time is due at the
    // same engine time on the clock and on both streams, from a delivery that hands media times
    // and from one that numbers the stream's times from its first unit alike.
    pushUnit(*channel(10), 100, 5.1);
    const zelInt64 clockDue = lastCompositionTime(*channel(10));
    EXPECT_GE(clockDue - 100 - audioDue, pauseMs);
    const struct {
        zelUInt16 esId;
        zelUInt32 compositionMs;
    } deliveries[] = {{20, 5100}, {30, 0}};
    for (const auto& d : deliveries) {
        SCOPED_TRACE(d.esId);
        pushUnit(*channel(d.esId), d.compositionMs, 5.1);
        // Both lines moved on when their plays were confirmed, one after the other.
        EXPECT_NEAR(static_cast<double>(lastCompositionTime(*channel(d.esId))),
                    static_cast<double>(clockDue), 50.0);
    }
}

TEST_F(LateStreamTest, StartsAStreamAddedOnAPausedClockWhereAPlayFromAGivenTimeAsks) {
    ASSERT_EQ(run(controlRequest(10, R::pause, -1.0)).size(), 1u);
    zelObjectDescriptorList update;
    update.push_back(visualDescriptor(20, 20, 10));
    addObjects(std::move(update));
    const auto played = run(controlRequest(10, R::play, 2.0));
    ASSERT_FALSE(played.empty());
    std::vector<double> starts;
    for (const RecordedUserCommand& command : played)
        for (const zelDmifChannelInfo& entry : command.entries)
            if (entry.esId == 20)
                starts.push_back(playTime(entry));
    EXPECT_EQ(starts, (std::vector<double>{2.0}));

    // Its first unit sets its own time line, due from its arrival: it joined none (on the
    // clock's old line media time 2 s was due 3 s before media time 5 s).
    const zelInt64 arrival = channel(20)->clock().nowMs();
    pushUnit(*channel(20), 2000, 2.0);
    EXPECT_GE(lastCompositionTime(*channel(20)), arrival + 2000);
}
