// One channel's pipeline with a recording stage and a stub composer: the pool sizes, the
// two-phase play-state requests and the end of the stream.

#include "support/PipelineDoubles.h"

#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelSyncLayer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct Pipeline {
    Pipeline(zelUInt32 streamType, zelUInt32 objectType, zelUInt32 outputSize = 64,
             double duration = -1.0)
        : channel(nullptr, 7, factory, clock) {
        factory.outputSize = outputSize;
        descriptor.esId.setValue(7);
        descriptor.decoderConfig.streamType.setValue(streamType);
        descriptor.decoderConfig.objectTypeIndication.setValue(objectType);
        zelEsChannelInfo info;
        info.duration = duration;
        channel.setEsId(7);
        channel.setDescriptor(&descriptor, &info);
        result = channel.setup();
    }
    RecordingDecodeStage& stage() { return *factory.stages.at(0); }
    StubComposer& composer() { return *factory.composers.at(0); }

    ManualClock clock{1000};
    StubPipelineFactory factory;
    zelES_Descriptor descriptor;
    zelEsChannel channel;
    int result = -1;
};

TEST(EsChannelPool, SizesThePoolByStreamKind) {
    struct Case {
        const char* name;
        zelUInt32 streamType;
        zelUInt32 objectType;
        zelInt32 extra;
        zelUInt32 units;
    };
    const Case cases[] = {
        {"MPEG-4 video", 4, 32, 0, 12},
        {"MPEG-4 video with 36 extra", 4, 32, 36, 48},
        {"image", 4, 108, 0, 3},
        {"audio", 5, 64, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p(c.streamType, c.objectType, 128);
        ASSERT_EQ(p.result, 0);
        p.channel.fillPool(c.extra);
        EXPECT_EQ(p.channel.poolCapacity(), c.units);
        EXPECT_EQ(p.channel.poolFree(), c.units);
        EXPECT_EQ(p.channel.poolUnitSize(), 128u);
    }
}

TEST(EsChannelPool, GrowsAnEmptyPoolByItsCapacity) {
    Pipeline p(4, 108, 32); // three units
    std::vector<std::unique_ptr<zelChannelUnit>> taken;
    for (int i = 0; i < 3; ++i)
        taken.push_back(p.channel.takeUnit());
    EXPECT_EQ(p.channel.poolFree(), 0u);
    taken.push_back(p.channel.takeUnit());
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(p.channel.poolCapacity(), 6u);
    EXPECT_EQ(p.channel.poolFree(), 2u);
    for (auto& unit : taken) {
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->capacity, 32u);
        unit->buffer[31] = 1; // the whole buffer is the unit's
        p.channel.returnUnit(std::move(unit));
    }
    EXPECT_EQ(p.channel.poolFree(), 6u);
}

TEST(EsChannelPool, GivesNoUnitFromAPoolOfCapacityZero) {
    Pipeline p(4, 32, 0); // the decoder reports no output size: no pool
    EXPECT_EQ(p.channel.poolCapacity(), 0u);
    EXPECT_EQ(p.channel.takeUnit(), nullptr);
}

TEST(EsChannelSetup, RefusesAStreamWithoutAStageKind) {
    Pipeline p(4, 33);
    EXPECT_EQ(p.result, 109);
    Pipeline q(5, 64);
    EXPECT_EQ(q.result, 0);
    EXPECT_TRUE(q.composer().offsetLoaded.load());
    EXPECT_TRUE(q.stage().m_configured);
    EXPECT_EQ(q.stage().m_configCount, 1);
    EXPECT_STREQ(q.channel.stats().kindName(), "AUDIO");
}

class RecordingListener : public zelEsStateListener, public zelEsConditionListener {
public:
    void paused(const zelEsEvent& e) override { record("paused", e); }
    void playing(const zelEsEvent& e) override { record("playing", e); }
    void seeking(const zelEsEvent& e) override { record("seeking", e); }
    void stopped(const zelEsEvent& e) override { record("stopped", e); }
    void endOfStream(const zelEsEvent& e) override { record("end", e); }

    std::vector<std::string> calls;
    std::vector<zelInt32> previous;

private:
    void record(const char* what, const zelEsEvent& e) {
        calls.push_back(what);
        previous.push_back(e.previousState);
    }
};

TEST(EsChannelPlayState, ChangesInTwoPhasesAndTellsTheListenersTheStateBefore) {
    struct Step {
        zelInt32 code;
        const char* announced;
        zelInt32 previous;
    };
    const Step steps[] = {
        {8, "playing", 1}, {32, "paused", 8}, {16, "stopped", 32},
        {128, "seeking", 16}, {8, "playing", 128},
    };
    Pipeline p(5, 64);
    ASSERT_EQ(p.result, 0);
    RecordingListener listener;
    p.channel.addStateListener(&listener);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.code);
        const zelInt32 before = p.channel.playState();
        ASSERT_EQ(p.channel.requestPlayState(step.code, p.clock.nowMs()), 0);
        // The request only puts the stage into its pending state.
        EXPECT_EQ(p.channel.playState(), before);
        EXPECT_TRUE(p.channel.isRequestPending());
        EXPECT_EQ(p.stage().events().back(), step.code);
        ASSERT_EQ(p.channel.confirmPlayState(step.code, p.clock.nowMs()), 0);
        EXPECT_EQ(p.channel.playState(), step.code);
        EXPECT_EQ(p.channel.syncLayer()->playState(), step.code);
        EXPECT_EQ(p.composer().lastState.load(), step.code);
        EXPECT_EQ(p.channel.stats().isPlaying(), step.code == 8);
        ASSERT_FALSE(listener.calls.empty());
        EXPECT_EQ(listener.calls.back(), step.announced);
        EXPECT_EQ(listener.previous.back(), step.previous);
    }
    // The current code is only announced again.
    const std::size_t calls = listener.calls.size();
    EXPECT_EQ(p.channel.requestPlayState(8, p.clock.nowMs()), 0);
    EXPECT_FALSE(p.channel.isRequestPending());
    ASSERT_EQ(listener.calls.size(), calls + 1);
    EXPECT_EQ(listener.calls.back(), "playing");
    EXPECT_EQ(listener.previous.back(), 8);
    // A confirmation nobody asked for changes nothing.
    EXPECT_EQ(p.channel.confirmPlayState(32, p.clock.nowMs()), 1);
    EXPECT_EQ(p.channel.playState(), 8);
}

TEST(EsChannelPlayState, RefusesARequestWhileAnotherWaitsAndStillCompletesTheFirst) {
    Pipeline p(5, 64);
    EXPECT_EQ(p.channel.requestPlayState(8, 1000), 0);
    EXPECT_NE(p.channel.requestPlayState(32, 1010), 0);
    EXPECT_EQ(p.stage().events(), (std::vector<zelInt32>{8}));
    EXPECT_EQ(p.channel.confirmPlayState(8, 1020), 0);
    EXPECT_EQ(p.channel.playState(), 8);
    EXPECT_FALSE(p.channel.isRequestPending());
    // Now the pause goes through.
    EXPECT_EQ(p.channel.requestPlayState(32, 1030), 0);
}

TEST(EsChannelPlayState, PausesTheSyncLayerAtTheTimeOfTheRequest) {
    Pipeline p(5, 64);
    p.channel.requestPlayState(8, 1000);
    p.channel.confirmPlayState(8, 1000);
    zelSlPacketInfo info;
    std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[4]());
    p.channel.syncLayer()->onPacket(std::move(bytes), 4, info, 0);
    p.channel.requestPlayState(32, 1200);
    p.clock.set(1300);
    p.channel.confirmPlayState(32, 1300);
    p.clock.set(2200);
    p.channel.requestPlayState(8, 2200);
    p.channel.confirmPlayState(8, 2200);
    bytes.reset(new zelUInt8[4]());
    p.channel.syncLayer()->onPacket(std::move(bytes), 4, info, 0);
    EXPECT_EQ(p.stage().shifts(), (std::vector<zelInt64>{1000}));
}

TEST(EsChannelPlayState, KeepsAStoppedChannelStoppedOnAPauseConfirmation) {
    Pipeline p(5, 64);
    p.channel.requestPlayState(16, 1000);
    p.channel.confirmPlayState(16, 1000);
    p.channel.requestPlayState(32, 1000);
    EXPECT_EQ(p.channel.confirmPlayState(32, 1000), 0);
    EXPECT_EQ(p.channel.playState(), 16);
    EXPECT_FALSE(p.channel.isRequestPending());
}

// A seek told ahead: the sound before it plays up to its time however late its decoder runs, so
// the stage decodes what is presented before then ahead of the seek's request, which drops the
// rest. Pictures and untimed seeks are left as they were.
TEST(EsChannelPlayState, HasTheSoundBeforeATimedSeekDecodedUpToItsTimeBeforeTheRequest) {
    struct Case {
        zelUInt32 streamType;
        zelUInt32 objectType;
        bool timed;
        bool decodes;
    };
    const Case cases[] = {{5, 64, true, true}, {5, 64, false, false}, {4, 32, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.streamType) + (c.timed ? " timed" : " untimed"));
        Pipeline p(c.streamType, c.objectType);
        ASSERT_EQ(p.result, 0);
        p.channel.requestPlayState(8, 1000);
        p.channel.confirmPlayState(8, 1000);
        ASSERT_EQ(p.channel.requestPlayState(128, 5000, c.timed), 0);
        const std::vector<zelInt32> events = p.stage().events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), 128);
        if (c.decodes) {
            ASSERT_GE(events.size(), 2u);
            EXPECT_EQ(events[events.size() - 2], RecordingDecodeStage::decodedBefore);
            EXPECT_EQ(p.stage().decodeBeforeCalls(),
                      (std::vector<std::pair<zelInt64, zelInt64>>{{5000, 300}}));
        } else {
            EXPECT_TRUE(p.stage().decodeBeforeCalls().empty());
        }
    }
}

// The stage's worker starts on the units held for a play or a seek as soon as the stage hears of
// it: by then the composer knows, or what the worker presents is lost (a stopped composer gives
// it back) or taken for the old place's.
TEST(EsChannelPlayState, TellsTheComposerOfAPlayOrASeekBeforeTheStage) {
    for (const zelInt32 code : {8, 128}) {
        SCOPED_TRACE(code);
        Pipeline p(5, 64);
        ASSERT_EQ(p.result, 0);
        std::vector<zelInt32> composerState;
        p.stage().beforeEvent = [&](zelInt32) {
            composerState.push_back(p.composer().lastState.load());
        };
        ASSERT_EQ(p.channel.requestPlayState(code, 1000), 0);
        ASSERT_EQ(p.channel.confirmPlayState(code, 1000), 0);
        ASSERT_EQ(composerState.size(), 2u) << "the request and its confirmation";
        EXPECT_EQ(composerState[1], code);
    }
}

// The stage's worker starts on the seek's units as soon as the stage hears of the seek, and may
// find where it lands and complete the play before the thread that confirmed the seek goes on:
// the channel then plays, and a stop waiting for the seek to end can go.
TEST(EsChannelPlayState, PlaysWhenTheStageCompletesASeekBeforeItsConfirmationReturns) {
    for (const zelUInt32 streamType : {4u, 5u}) {
        SCOPED_TRACE(streamType);
        Pipeline p(streamType, streamType == 4 ? 32 : 64);
        ASSERT_EQ(p.result, 0);
        RecordingListener listener;
        p.channel.addStateListener(&listener);
        p.channel.requestPlayState(8, 1000);
        p.channel.confirmPlayState(8, 1000);
        ASSERT_EQ(p.channel.requestPlayState(128, 2000), 0);
        bool completed = false;
        p.stage().beforeEvent = [&](zelInt32 code) {
            if (code == 128 && !completed) {
                completed = true;
                EXPECT_EQ(p.channel.completePlay(), 0);
            }
        };
        ASSERT_EQ(p.channel.confirmPlayState(128, 2000), 0);
        ASSERT_TRUE(completed);
        EXPECT_EQ(p.channel.playState(), 8);
        EXPECT_FALSE(p.channel.isRequestPending());
        ASSERT_GE(listener.calls.size(), 2u);
        EXPECT_EQ(listener.calls[listener.calls.size() - 2], "seeking");
        EXPECT_EQ(listener.calls.back(), "playing");
        EXPECT_EQ(listener.previous.back(), 128);
    }
}

TEST(EsChannelPlayState, CompletesAPlayAtOnceWhenTheStageAsks) {
    Pipeline p(4, 32);
    p.channel.requestPlayState(128, 1000);
    p.channel.confirmPlayState(128, 1000);
    EXPECT_EQ(p.channel.completePlay(), 0);
    EXPECT_EQ(p.channel.playState(), 8);
}

TEST(EsChannelEndOfStream, ReportsTheEndOnceNearTheDuration) {
    struct Case {
        double duration;
        std::vector<double> mediaTimes;
        int reportedAt; // index of the media time that reports, -1 none
    };
    const Case cases[] = {
        {10.0, {0.0, 5.0, 9.8, 9.9, 9.95, 10.0}, 3},
        {-1.0, {0.0, 5.0, 10.0, 1000.0}, -1},
        {0.0, {0.0, 0.04}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        Pipeline p(4, 32, 64, c.duration);
        RecordingListener listener;
        p.channel.addConditionListener(&listener);
        int reportedAt = -1;
        for (std::size_t i = 0; i < c.mediaTimes.size(); ++i) {
            p.composer().mediaTime.store(c.mediaTimes[i]);
            p.channel.checkEndOfStream();
            if (reportedAt < 0 && !listener.calls.empty())
                reportedAt = static_cast<int>(i);
        }
        EXPECT_EQ(reportedAt, c.reportedAt);
        EXPECT_EQ(listener.calls.size(), c.reportedAt < 0 ? 0u : 1u);
        if (!listener.previous.empty()) {
            EXPECT_EQ(listener.previous[0], -1);
        }
        EXPECT_EQ(p.composer().ended.load(), c.reportedAt >= 0);
    }
}

TEST(EsChannelEndOfStream, TellsTheEndOnceWhenTheLastUnitWentThroughWhateverWasShown) {
    // The pictures shown last were far from the end (a late decoder skipped the others); the
    // last unit went through, then the composer shows a picture near the end after all.
    Pipeline p(4, 32, 64, 10.0);
    RecordingListener listener;
    p.channel.addConditionListener(&listener);
    p.composer().mediaTime.store(8.5);
    p.channel.checkEndOfStream();
    EXPECT_TRUE(listener.calls.empty());
    p.channel.endOfStreamReached();
    EXPECT_EQ(listener.calls.size(), 1u);
    EXPECT_TRUE(p.composer().ended.load());
    p.composer().mediaTime.store(10.0);
    p.channel.checkEndOfStream();
    p.channel.endOfStreamReached();
    EXPECT_EQ(listener.calls.size(), 1u) << "an end told twice";
    // A new play ends anew.
    p.channel.requestPlayState(8, 1000);
    p.channel.confirmPlayState(8, 1000);
    p.channel.endOfStreamReached();
    EXPECT_EQ(listener.calls.size(), 2u);
}

TEST(EsChannelEndOfStream, MovesWithEachUnitQueuedOrPresentedOfTheCurrentPlay) {
    Pipeline p(4, 32, 64, 10.0);
    EXPECT_EQ(p.channel.movedAt(), -1);
    p.clock.set(2000);
    p.channel.noteUnitQueued(0.0, -1.0);
    EXPECT_EQ(p.channel.movedAt(), 2000);
    p.clock.set(2300);
    p.channel.notePresented(p.channel.playGeneration(), 2300, 0.0, -1);
    EXPECT_EQ(p.channel.movedAt(), 2300);
    // A unit of the play before, presented after a seek began a new one, moves nothing.
    const zelUInt32 before = p.channel.playGeneration();
    p.channel.beginPlayGeneration();
    p.clock.set(2600);
    p.channel.notePresented(before, 2600, 0.066, -1);
    EXPECT_EQ(p.channel.movedAt(), 2300);
    p.channel.notePresented(p.channel.playGeneration(), 2600, 5.0, -1);
    EXPECT_EQ(p.channel.movedAt(), 2600);
}

TEST(EsChannelEndOfStream, KeepsTheUnitsLostBeforeTheEndAndAReplayForTheWholeRun) {
    Pipeline p(4, 32, 64, 10.0);
    zelChannelStats& stats = p.channel.stats();
    stats.countSkipped();
    stats.countSkipped();
    stats.countUnseen();
    stats.countOversize();
    p.composer().mediaTime.store(10.0);
    p.channel.checkEndOfStream();
    // The end clears the counts of the play that ended, not those of the run.
    EXPECT_EQ(stats.unitsSkipped(), 0u);
    EXPECT_EQ(stats.unitsUnseen(), 0u);
    EXPECT_EQ(stats.skippedInRun(), 2u);
    EXPECT_EQ(stats.unseenInRun(), 1u);
    EXPECT_EQ(stats.oversizeInRun(), 1u);
    // A play after it (a rewind) clears them again and adds to the run's.
    p.channel.requestPlayState(8, 1000);
    p.channel.confirmPlayState(8, 1000);
    stats.countUnseen();
    stats.reset();
    EXPECT_EQ(stats.unitsUnseen(), 0u);
    EXPECT_EQ(stats.unseenInRun(), 2u);
    EXPECT_EQ(stats.skippedInRun(), 2u);
}

TEST(EsChannelListeners, AddsEachListenerOnceAndRemovesKeepingTheOrder) {
    Pipeline p(5, 64);
    RecordingListener a, b, c;
    EXPECT_TRUE(p.channel.addStateListener(&a));
    EXPECT_FALSE(p.channel.addStateListener(&a));
    EXPECT_TRUE(p.channel.addStateListener(&b));
    EXPECT_TRUE(p.channel.addStateListener(&c));
    EXPECT_TRUE(p.channel.removeStateListener(&b));
    EXPECT_FALSE(p.channel.removeStateListener(&b));
    p.channel.requestPlayState(1, 0); // the current state: announced again
    EXPECT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(b.calls.size(), 0u);
    EXPECT_EQ(c.calls.size(), 1u);
}

} // namespace
