// Times of the sync layer on the engine clock: complete units on the channel's time base, SL
// time stamps on the stream clock, and both across pauses.

#include "support/PipelineDoubles.h"
#include "support/SLPacketiser.h"

#include "client2/systems/zelChannelStats.h"
#include "client2/systems/zelSLDecoder.h"
#include "client2/systems/zelSyncLayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<zelUInt8[]> copyOf(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<zelUInt8[]> copy(new zelUInt8[bytes.size() + 1]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

struct Channel {
    explicit Channel(const zelSLConfig& config, ManualClock& clock, zelUInt16 esId = 3)
        : sync(esId, &stats, clock) {
        EXPECT_EQ(sync.init(), 0);
        sync.setSLConfig(config);
        sync.setDecodeStage(&stage);
        sync.onPlayState(zelSyncLayer::playing);
    }
    void push(const std::vector<std::uint8_t>& packet) {
        zelSlPacketInfo info;
        info.kind = zelSlPacketInfo::slPacket;
        sync.onPacket(copyOf(packet), static_cast<zelUInt32>(packet.size()), info, 0);
    }
    void pushUnit(SLPacketiser& packetiser, const SLPacketiser::Unit& unit) {
        for (const auto& packet : packetiser.packetise(unit))
            push(packet);
    }
    // The normal play time is the decoding time unless given.
    void pushComplete(zelUInt32 dts, zelUInt32 cts, double npt = -1.0,
                      zelUInt32 play = zelDeliveryTimeRecord::anyPlay) {
        zelSlPacketInfo info;
        info.decodingTime = dts;
        info.compositionTime = cts;
        info.mediaTime = npt >= 0.0 ? npt : dts * 0.001;
        info.play = play;
        sync.onPacket(copyOf({1, 2, 3, 4}), 4, info, 0);
    }

    zelChannelStats stats;
    RecordingDecodeStage stage;
    zelSyncLayer sync;
};

// Two streams of one play command (ES 3 and 4) on the line it shares.
struct CommandPair {
    explicit CommandPair(ManualClock& clock)
        : first(zelSLConfig{}, clock, 3), second(zelSLConfig{}, clock, 4) {
        first.sync.shareTimeLine(line);
        second.sync.shareTimeLine(line);
    }
    Channel first;
    Channel second;
    const zelRef<zelSharedTimeLine> line = zelMakeRef<zelSharedTimeLine>();
};

SLPacketiser::Unit stampedUnit(std::uint64_t dts, std::uint64_t cts) {
    SLPacketiser::Unit unit;
    unit.bytes = {0xAA, 0xBB, 0xCC};
    unit.hasDts = true;
    unit.hasCts = true;
    unit.dts = dts;
    unit.cts = cts;
    return unit;
}

TEST(SyncLayerCompleteUnits, SetTheTimeBaseToTheEngineTimeOfTheFirstUnit) {
    ManualClock clock(7000);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 40);
    clock.advance(15);
    channel.pushComplete(40, 80);
    EXPECT_EQ(channel.sync.timeBase(), 7000);
    EXPECT_EQ(channel.stage.decodingTimes(), (std::vector<zelInt64>{7000, 7040}));
    EXPECT_EQ(channel.stage.compositionTimes(), (std::vector<zelInt64>{7040, 7080}));
}

TEST(SyncLayerCompleteUnits, ShiftTheQueueByThePauseLengthAndKeepNewUnitsOnTheSameTimeLine) {
    ManualClock clock(1000);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 0);
    channel.pushComplete(40, 40);
    channel.stage.taskDueTime = 1040;

    clock.set(1500);
    channel.sync.onPlayStateAt(zelSyncLayer::paused, clock.nowMs());
    clock.set(4250); // resumed 2750 ms later
    channel.sync.onPlayState(zelSyncLayer::playing);
    channel.pushComplete(80, 80);

    EXPECT_EQ(channel.stage.shifts(), (std::vector<zelInt64>{2750}));
    EXPECT_EQ(channel.stage.taskDueTime, 1040 + 2750);
    // The queued units moved by the pause; the new one is raw + first time base + pause.
    EXPECT_EQ(channel.stage.decodingTimes(),
              (std::vector<zelInt64>{1000 + 2750, 1040 + 2750, 80 + 1000 + 2750}));

    // A second pause adds its own length to the first.
    clock.set(5000);
    channel.sync.onPlayStateAt(zelSyncLayer::paused, clock.nowMs());
    clock.set(5100);
    channel.sync.onPlayState(zelSyncLayer::playing);
    channel.pushComplete(120, 120);
    EXPECT_EQ(channel.stage.decodingTimes().back(), 120 + 1000 + 2750 + 100);
}

TEST(SyncLayerCompleteUnits, ShiftTheQueueWhenThePlayEndsThePauseBeforeAnyUnitComes) {
    ManualClock clock(1000);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 0);
    channel.stage.taskDueTime = 1000;
    channel.sync.onPlayStateAt(zelSyncLayer::paused, 1200);
    clock.set(3200);
    channel.sync.onPlayState(zelSyncLayer::playing);
    // Moved before the stage and its composer run again, not once the next unit comes.
    EXPECT_EQ(channel.stage.shifts(), (std::vector<zelInt64>{2000}));
    EXPECT_EQ(channel.stage.taskDueTime, 3000);
    // A unit some time after the play is on the same time line, moved by the pause alone.
    clock.set(3250);
    channel.pushComplete(40, 40);
    EXPECT_EQ(channel.stage.shifts(), (std::vector<zelInt64>{2000}));
    EXPECT_EQ(channel.stage.decodingTimes(), (std::vector<zelInt64>{3000, 40 + 1000 + 2000}));
    EXPECT_EQ(channel.sync.timeBase(), 3000);
}

TEST(SyncLayerCompleteUnits, MoveTheLineByTheTimesAPauseAndAPlayWereAskedForWhenTheyComeAhead) {
    // Both asked for ahead (their times known), both confirmed before their times: the line
    // moves by the 1000 ms between the two times, not by the confirms' distance.
    ManualClock clock(1000);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 0);
    channel.stage.taskDueTime = 1000;
    clock.set(1930);
    channel.sync.onPlayStateAt(zelSyncLayer::paused, 2000);
    clock.set(2950);
    channel.sync.onPlayStateAt(zelSyncLayer::playing, 3000);
    EXPECT_EQ(channel.stage.shifts(), (std::vector<zelInt64>{1000}));
    EXPECT_EQ(channel.stage.taskDueTime, 2000);
    clock.set(3100);
    channel.pushComplete(40, 40);
    EXPECT_EQ(channel.stage.decodingTimes(), (std::vector<zelInt64>{2000, 40 + 1000 + 1000}));
}

TEST(SyncLayerCompleteUnits, PresentATimedSeeksStartAtItsTimeAndDecodeASoundAsFarAheadAsAnyPlay) {
    // The seek's first unit (media 0.49 s, its play starting at 0.5 s) comes at 2010 and would
    // be composed then; its composer presents 300 ms after the composition time. A picture's
    // units keep their decoding times. A sound's, presented less than those 300 ms after its
    // first unit came, move as much earlier: decoded only as far ahead as the seek's first unit
    // came (160 ms here, less on a busy machine), every unit after the seek reached the
    // composer after the output had rendered past its time and was dropped.
    const struct {
        const char* name;
        zelInt64 due;
        bool sound;
        zelInt64 composed; // the first unit's composition time
        zelInt64 decoded;  // and its decoding time
    } cases[] = {
        {"due ahead: the start is presented at the seek's time", 2600, false, 2600 - 300 - 10,
         2010},
        {"due too soon: presented as soon as the output takes it", 2100, false,
         2010 + 150 - 300 - 10, 2010},
        {"no time: the unit's own", 0, false, 2010, 2010},
        {"a sound due ahead: decoded as it comes", 2600, true, 2600 - 300 - 10, 2010},
        {"a sound due too soon: decoded as far ahead as any play", 2100, true,
         2010 + 150 - 300 - 10, 2010 + 150 - 300 - 10},
        {"a sound without a time: the unit's own", 0, true, 2010, 2010},
    };
    for (const auto& c : cases) {
        ManualClock clock(1000);
        Channel channel(zelSLConfig{}, clock);
        channel.pushComplete(0, 0);
        clock.set(2000);
        channel.sync.expectSeek(c.due, 300, c.sound);
        clock.set(2010);
        zelSlPacketInfo info;
        info.decodingTime = 1010;
        info.compositionTime = 1010;
        info.mediaTime = 0.49;
        info.playStart = 0.5;
        channel.sync.onPacket(copyOf({1, 2, 3, 4}), 4, info, 0);
        info.decodingTime = info.compositionTime = 1030;
        info.mediaTime = 0.51;
        channel.sync.onPacket(copyOf({1, 2, 3, 4}), 4, info, 0);
        EXPECT_EQ(channel.stage.decodingTimes(),
                  (std::vector<zelInt64>{1000, c.decoded, c.decoded + 20}))
            << c.name;
        EXPECT_EQ(channel.stage.compositionTimes(),
                  (std::vector<zelInt64>{1000, c.composed, c.composed + 20}))
            << c.name;
        // A stop: the next play keeps its units' own times again.
        channel.sync.onPlayState(zelSyncLayer::stopped);
        channel.sync.onPlayState(zelSyncLayer::playing);
        clock.set(5000);
        channel.pushComplete(0, 0);
        EXPECT_EQ(channel.stage.compositionTimes().back(), channel.stage.decodingTimes().back())
            << c.name;
    }
}

TEST(SyncLayerCompleteUnits, AddOnlyThePartOfAPauseTheDeliverysOwnTimesDoNotCarry) {
    // The unit after a pause of 2750 ms, 80 ms into the media: a file hands its media times; an
    // RTP delivery hands times on its play-out line, which ran on through the pause (from the
    // pause's confirm, which may come ahead of its time).
    const struct {
        const char* what;
        zelUInt32 carried; // how far the delivery's times moved on over the pause
        zelInt64 lead;     // how long before its time the pause was confirmed
        zelInt64 due;
    } cases[] = {
        {"media times", 0, 0, 1000 + 80 + 2750},
        {"play-out times that ran on through the pause", 2750, 0, 1000 + 80 + 2750},
        {"play-out times that ran on a little less", 2700, 0, 1000 + 80 + 2750},
        {"play-out times that ran on further than the pause", 4000, 0, 1000 + 80 + 4000},
        // The delivery stood still from the confirm, 75 ms before the pause's time.
        {"play-out times that stood still from a pause confirmed ahead", 2825, 75, 1000 + 80 + 2750},
        {"play-out times that ran on further than that", 4000, 75, 1000 + 80 + 4000 - 75},
        {"media times of a pause confirmed ahead", 0, 75, 1000 + 80 + 2750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(1000);
        Channel channel(zelSLConfig{}, clock);
        channel.pushComplete(0, 0);
        channel.pushComplete(40, 40);
        clock.set(1500 - c.lead);
        channel.sync.onPlayStateAt(zelSyncLayer::paused, 1500);
        clock.set(4250);
        channel.sync.onPlayState(zelSyncLayer::playing);
        channel.pushComplete(80 + c.carried, 80 + c.carried, 0.080);
        // What was queued moves by the pause whatever the delivery does.
        EXPECT_EQ(channel.stage.shifts(), (std::vector<zelInt64>{2750}));
        EXPECT_EQ(channel.stage.decodingTimes(),
                  (std::vector<zelInt64>{1000 + 2750, 1040 + 2750, c.due}));
        EXPECT_EQ(channel.stage.compositionTimes().back(), c.due);
    }
}

TEST(SyncLayerCompleteUnits, HandTheFirstUnitAfterAPauseOverWhollyBeforeOrWhollyAfterThePlaysShift) {
    // The delivery resumed first: its first unit, 2750 ms on along its play-out line, comes on
    // the delivery's thread while the play moves what waits. Whichever goes first, that unit and
    // the next are on the moved line, and the pause is not added twice.
    ManualClock clock(1000);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 0);
    channel.pushComplete(40, 40);
    clock.set(1500);
    channel.sync.onPlayStateAt(zelSyncLayer::paused, clock.nowMs());
    clock.set(4250);
    std::thread delivery;
    channel.stage.afterShift = [&] {
        channel.stage.afterShift = nullptr;
        delivery = std::thread([&] { channel.pushComplete(80 + 2750, 80 + 2750, 0.080); });
        // Long enough for a delivery that does not wait for the shift to finish its unit.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    };
    channel.sync.onPlayState(zelSyncLayer::playing);
    delivery.join();
    clock.set(4300);
    channel.pushComplete(120 + 2750, 120 + 2750, 0.120);
    EXPECT_EQ(channel.stage.shifts(), (std::vector<zelInt64>{2750}));
    EXPECT_EQ(channel.stage.decodingTimes(),
              (std::vector<zelInt64>{1000 + 2750, 1040 + 2750, 1080 + 2750, 1120 + 2750}));
}

TEST(SyncLayerCompleteUnits, MoveTheLineByTheWholePauseWhateverUnitsComeAroundIt) {
    // A pause asked for 2000 and a play for 4000: the line stands still for 2000 ms. A unit may
    // still come before the pause's time (asked ahead of it), or come during the pause (one in
    // flight): what waits moves by the whole pause all the same.
    const struct {
        const char* what;
        zelInt64 unitAt; // when the unit at 80 ms comes; 0: none
        std::vector<zelInt64> shifts;
    } cases[] = {
        {"no unit", 0, {2000}},
        {"a unit before the pause's time", 1980, {2000}},
        {"a unit during the pause", 2600, {600, 1400}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(1000);
        Channel channel(zelSLConfig{}, clock);
        channel.pushComplete(0, 0);
        channel.pushComplete(40, 40);
        clock.set(1900);
        channel.sync.onPlayStateAt(zelSyncLayer::paused, 2000);
        if (c.unitAt != 0) {
            clock.set(c.unitAt);
            channel.pushComplete(80, 80);
        }
        clock.set(3900);
        channel.sync.onPlayStateAt(zelSyncLayer::playing, 4000);
        clock.set(4100);
        channel.pushComplete(120, 120);
        EXPECT_EQ(channel.stage.shifts(), c.shifts);
        const std::vector<zelInt64> times = channel.stage.decodingTimes();
        EXPECT_EQ(times.front(), 1000 + 2000);
        EXPECT_EQ(times.back(), 1120 + 2000);
        if (c.unitAt != 0) {
            EXPECT_EQ(times[2], 1080 + 2000);
        }
    }
}

TEST(SyncLayerCompleteUnits, ForgetAPauseThatASeekReplaced) {
    ManualClock clock(1000);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 0);
    channel.sync.onPlayStateAt(zelSyncLayer::paused, 1200);
    clock.set(3000);
    channel.sync.onPlayState(zelSyncLayer::seeking);
    channel.pushComplete(40, 40);
    EXPECT_TRUE(channel.stage.shifts().empty());
    EXPECT_EQ(channel.stage.decodingTimes().back(), 1040);
}

zelSLConfig stampConfig(zelUInt32 length, zelUInt32 resolution) {
    zelSLConfig c;
    c.useAccessUnitStartFlag = true;
    c.useAccessUnitEndFlag = true;
    c.useTimeStampsFlag = true;
    c.timeStampLength = length;
    c.timeStampResolution = resolution;
    return c;
}

TEST(SyncLayerCompleteUnits, JoinTheClockStreamsLineOnlyWhileTheirPlaysStartIsStillDue) {
    // The clock stream's media time 0 was due at engine time 1000; the joining stream's play
    // starts at media time 5 s, due at 6000 on that line. Its first unit (the delivery numbers
    // times from it) comes at `arrival`.
    const struct {
        const char* what;
        zelInt64 arrival;
        double npt;
        double playStart;
        zelInt64 due; // the first unit's composition time
    } cases[] = {
        {"on time", 5900, 5.0, 5.0, 6000},
        {"a little late", 6400, 5.0, 5.0, 6000},
        {"a reference unit before the start, the start still due", 6100, 4.5, 5.0, 5500},
        {"no known start", 6300, 5.0, -1.0, 6000},
        // A real-time sender's units held for a prebuffer: its own line, from its arrival and
        // a delay for the decoder.
        {"a prebuffer late", 8000, 5.0, 5.0, 8000 + zelSyncLayer::lateJoinDelayMs},
        {"a reference unit, the start long past", 7000, 4.5, 5.0,
         7000 + zelSyncLayer::lateJoinDelayMs},
        {"no known start, long past", 11000, 5.0, -1.0, 11000 + zelSyncLayer::lateJoinDelayMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(c.arrival);
        Channel channel(zelSLConfig{}, clock);
        channel.sync.joinTimeLine(1000);
        zelSlPacketInfo info;
        info.mediaTime = c.npt;
        info.playStart = c.playStart;
        channel.sync.onPacket(copyOf({1, 2, 3, 4}), 4, info, 0);
        clock.advance(40);
        channel.pushComplete(40, 40, c.npt + 0.04);
        EXPECT_EQ(channel.stage.compositionTimes(), (std::vector<zelInt64>{c.due, c.due + 40}));
        zelInt64 base = 0;
        ASSERT_TRUE(channel.sync.mediaBase(base));
        EXPECT_EQ(base, c.due - std::llround(c.npt * 1000.0));
    }
}

TEST(SyncLayerCompleteUnits, ShowAStillThatJoinsTooLateAtOnceWhenItsOnlyUnitHasCome) {
    // The clock stream's media time 0 was due at engine time 1000; a stream joins it at 3000,
    // long after its start, with its first unit at media time 0 (a picture valid from the
    // start). When that unit is the whole stream nothing follows for the decoder to catch up
    // with: it is due as it comes.
    const struct {
        const char* what;
        double length; // the stream's length as its delivery tells it, seconds
        zelInt64 due;  // the unit's composition time
    } cases[] = {
        {"a still, its length 0", 0.0, 3000},
        {"a still of 50 ms", 0.05, 3000},
        {"a stream with more to come", 3.0, 3000 + zelSyncLayer::lateJoinDelayMs},
        {"a stream of unknown length", -1.0, 3000 + zelSyncLayer::lateJoinDelayMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(3000);
        Channel channel(zelSLConfig{}, clock);
        channel.sync.setLength(c.length);
        channel.sync.joinTimeLine(1000);
        zelSlPacketInfo info;
        info.mediaTime = 0.0;
        info.playStart = 1.0;
        channel.sync.onPacket(copyOf({1, 2, 3, 4}), 4, info, 0);
        EXPECT_EQ(channel.stage.compositionTimes(), (std::vector<zelInt64>{c.due}));
    }
}

TEST(SyncLayerCompleteUnits, LineUpByTheDeliverysTicksRatherThanItsSeconds) {
    // The media base is the arrival less the unit's media time in ms: rescaled from the ticks
    // the delivery gives, once. Through seconds, 45045 ticks of 90 kHz (15 pictures of 29.97)
    // came to 500.49999999999994 ms and lost the half.
    const struct {
        const char* what;
        zelMediaTime media;
        zelInt64 ms; // the media time in ms, the half away from zero
    } cases[] = {
        {"none", {0, 90000}, 0},
        {"an NTSC picture", {3003, 90000}, 33},
        {"half a ms at 90 kHz", {45045, 90000}, 501},
        {"half a ms at 48 kHz", {24024, 48000}, 501},
        {"an AAC frame at 44.1 kHz", {1024, 44100}, 23},
        {"an hour in", {324000000, 90000}, 3600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(5000);
        Channel channel(zelSLConfig{}, clock);
        zelSlPacketInfo info;
        info.compositionTime = 0;
        info.decodingTime = 0;
        info.media = c.media;
        info.mediaTime = c.media.seconds();
        channel.sync.onPacket(copyOf({1, 2, 3, 4}), 4, info, 0);
        zelInt64 base = 0;
        ASSERT_TRUE(channel.sync.mediaBase(base));
        EXPECT_EQ(base, 5000 - c.ms);
    }
}

TEST(SyncLayerCompleteUnits, PlayEqualMediaTimesOfOneCommandsStreamsTogether) {
    // Two streams of one play command from media time 0: the first unit of the first comes at
    // engine time 1000, that of the second `later` ms on. The second's delivery numbers its
    // composition times from `numberedFrom` (an RTP line) or hands media times (0).
    const struct {
        const char* what;
        zelInt64 later;
        zelInt64 numberedFrom;
        zelInt64 due; // the second's first unit (media time 0.04)
    } cases[] = {
        {"media times, 43 ms apart", 43, 0, 1040},
        {"its own line's times, 43 ms apart", 43, 90000, 1040},
        {"just within the share's lateness", 140, 0, 1040},
        {"further apart: the line of its own arrival", 141, 0, 1141 + 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(1000);
        CommandPair pair(clock);
        pair.first.pushComplete(0, 0);
        clock.advance(c.later);
        const zelUInt32 at = static_cast<zelUInt32>(c.numberedFrom + 40);
        pair.second.pushComplete(at, at, 0.04);
        EXPECT_EQ(pair.first.stage.compositionTimes(), (std::vector<zelInt64>{1000}));
        EXPECT_EQ(pair.second.stage.compositionTimes(), (std::vector<zelInt64>{c.due}));
        zelInt64 base = 0;
        ASSERT_TRUE(pair.line->base(base));
        EXPECT_EQ(base, 1000);
    }
}

TEST(SyncLayerCompleteUnits, MoveAStreamWhoseFirstUnitsWereHeldUpOntoTheCommandsLine) {
    // Two streams of one play command from media time 0: the first's first unit comes at engine
    // time 1000, the second's (media time 0.04) `firstAt`, too late for the shared line. Its
    // later units come at the engine times given: one in time for the shared line within the
    // window moves the stream onto it, with what its stage holds; units that keep coming late
    // (a stream that started late at its source), one in time only after the window, or a
    // first unit further behind than a join may be, leave it on the line of its own arrival.
    struct Unit {
        zelInt64 at;
        zelUInt32 ms; // its decoding and composition time
    };
    const struct {
        const char* what;
        zelInt64 firstAt;
        std::vector<Unit> later;
        std::vector<zelInt64> due; // the second's units, its first among them
    } cases[] = {
        {"held up, the rest on their heels", 1141, {{1141, 80}, {1141, 160}, {1150, 200}},
         {1040, 1080, 1160, 1200}},
        {"every unit as late", 1141, {{1181, 80}, {1221, 120}, {1261, 160}},
         {1181, 1221, 1261, 1301}},
        {"in time only after the window", 1141,
         {{1141 + zelSyncLayer::shareMoveWindowMs + 1, 800}},
         {1181, 1941}},
        {"further behind than a join may be", 1000 + zelSyncLayer::maximumJoinLatenessMs + 1,
         {{1501, 600}},
         {1541, 2101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(1000);
        CommandPair pair(clock);
        pair.first.pushComplete(0, 0);
        clock.set(c.firstAt);
        pair.second.pushComplete(40, 40);
        for (const Unit& unit : c.later) {
            clock.set(unit.at);
            pair.second.pushComplete(unit.ms, unit.ms);
        }
        EXPECT_EQ(pair.first.stage.compositionTimes(), (std::vector<zelInt64>{1000}));
        EXPECT_EQ(pair.second.stage.compositionTimes(), c.due);
    }
}

TEST(SyncLayerCompleteUnits, KeepTheLineOfASoundThatCameTooLateAndMoveThePicturesOntoIt) {
    // A picture stream and a sound stream of one play command from media time 0: the picture's
    // first unit comes at engine time 1000, the sound's (media time 0.04) 141 ms on. The sound
    // keeps the line of its own arrival, none of it late; the picture's next unit moves the
    // picture stream, and what its stage holds, onto that line.
    ManualClock clock(1000);
    CommandPair pair(clock);
    Channel& picture = pair.first;
    Channel& sound = pair.second;
    sound.sync.setSound(true);
    picture.pushComplete(0, 0);
    clock.set(1141);
    sound.pushComplete(40, 40);
    sound.pushComplete(80, 80);
    EXPECT_EQ(sound.stage.compositionTimes(), (std::vector<zelInt64>{1181, 1221}));
    EXPECT_EQ(pair.line->moved(), 141);
    clock.set(1150);
    picture.pushComplete(66, 66);
    EXPECT_EQ(picture.stage.compositionTimes(), (std::vector<zelInt64>{1141, 1207}));
    clock.set(1230);
    picture.pushComplete(133, 133);
    EXPECT_EQ(picture.stage.compositionTimes(), (std::vector<zelInt64>{1141, 1207, 1274}));
    EXPECT_EQ(picture.stage.shifts(), (std::vector<zelInt64>{141}));

    // Further behind than a join may be, the sound started late at its source: the pictures
    // do not wait for it.
    ManualClock later(1000);
    CommandPair other(later);
    other.second.sync.setSound(true);
    other.first.pushComplete(0, 0);
    later.set(1000 + zelSyncLayer::maximumJoinLatenessMs + 1);
    other.second.pushComplete(0, 0);
    later.set(1510);
    other.first.pushComplete(66, 66);
    EXPECT_EQ(other.line->moved(), 0);
    EXPECT_EQ(other.first.stage.compositionTimes(), (std::vector<zelInt64>{1000, 1066}));
}

TEST(SyncLayerCompleteUnits, StartTheLineOfACommandWithASoundItsLeadAfterTheFirstUnit) {
    // A picture and a sound stream of one play command whose line leads its start: the
    // picture's first unit comes at engine time 1000 and fixes the line with media time 0 due
    // at 1150; the sound's, 7 ms on, takes it with its lead left, none of it due before it came.
    const zelInt64 lead = zelSyncLayer::soundStartLeadMs;
    ManualClock clock(1000);
    CommandPair pair(clock);
    pair.line->leadStart(lead);
    pair.second.sync.setSound(true);
    pair.first.pushComplete(0, 0);
    clock.set(1007);
    pair.second.pushComplete(0, 0);
    pair.second.pushComplete(23, 23);
    EXPECT_EQ(pair.first.stage.compositionTimes(), (std::vector<zelInt64>{1000 + lead}));
    EXPECT_EQ(pair.second.stage.compositionTimes(),
              (std::vector<zelInt64>{1000 + lead, 1023 + lead}));
    EXPECT_EQ(pair.line->moved(), 0);
}

TEST(SyncLayerCompleteUnits, LeaveTheLineToTheMovingStreamsWhenAStillPictureComesFirst) {
    // A still picture, a sound and a picture stream of one play command from media time 0. The
    // still's one unit comes at engine time 1000, a second before the others (a delivery hands
    // them on after its prebuffer): it is due at once, and the sound's first unit, at 2000,
    // fixes the line the pictures take. A still that comes once the line is fixed takes it.
    ManualClock clock(1000);
    CommandPair pair(clock);
    Channel& picture = pair.first;
    Channel& sound = pair.second;
    sound.sync.setSound(true);
    Channel still(zelSLConfig{}, clock, 5);
    still.sync.setStill(true);
    still.sync.shareTimeLine(pair.line);
    Channel laterStill(zelSLConfig{}, clock, 6);
    laterStill.sync.setStill(true);
    laterStill.sync.shareTimeLine(pair.line);

    still.pushComplete(0, 0);
    zelInt64 base = 0;
    EXPECT_FALSE(pair.line->base(base));
    clock.set(2000);
    sound.pushComplete(0, 0);
    clock.set(2030);
    picture.pushComplete(40, 40);
    clock.set(2100);
    laterStill.pushComplete(3000, 3000);

    EXPECT_EQ(still.stage.compositionTimes(), (std::vector<zelInt64>{1000}));
    EXPECT_EQ(sound.stage.compositionTimes(), (std::vector<zelInt64>{2000}));
    EXPECT_EQ(picture.stage.compositionTimes(), (std::vector<zelInt64>{2040}));
    EXPECT_EQ(laterStill.stage.compositionTimes(), (std::vector<zelInt64>{5000}));
    ASSERT_TRUE(pair.line->base(base));
    EXPECT_EQ(base, 2000);
    EXPECT_EQ(pair.line->moved(), 0);
}

TEST(SyncLayerCompleteUnits, StartStreamsThatJoinedTogetherTooLateOnOneLineOfTheirOwn) {
    // Two streams join a clock line whose media time 0 was due at engine time 1000, both from
    // media time 0, and share a line for the case they come too late for it: the first unit of
    // the first comes at 4000, that of the second `later` ms on.
    const zelInt64 own = 4000 + zelSyncLayer::lateJoinDelayMs;
    const struct {
        const char* what;
        zelInt64 later;
        zelInt64 due; // the second's first unit (media time 0.04)
    } cases[] = {
        {"together", 0, own + 40},
        {"43 ms apart", 43, own + 40},
        {"just within the share's lateness", 140, own + 40},
        {"further apart: the line of its own arrival", 141,
         4141 + zelSyncLayer::lateJoinDelayMs + 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(4000);
        Channel first(zelSLConfig{}, clock, 3);
        Channel second(zelSLConfig{}, clock, 4);
        const zelRef<zelSharedTimeLine> line = zelMakeRef<zelSharedTimeLine>();
        for (Channel* channel : {&first, &second}) {
            channel->sync.joinTimeLine(1000);
            channel->sync.shareTimeLine(line);
        }
        first.pushComplete(0, 0);
        clock.advance(c.later);
        second.pushComplete(40, 40, 0.04);
        EXPECT_EQ(first.stage.compositionTimes(), (std::vector<zelInt64>{own}));
        EXPECT_EQ(second.stage.compositionTimes(), (std::vector<zelInt64>{c.due}));
    }
}

TEST(SyncLayerCompleteUnits, StartThePlayAfterAStopTogetherOnTheLineItsCommandShares) {
    // A picture stream (3) and a sound stream (4) of one presentation, played from media time 0,
    // stopped at its end and played from 0 again, as a rewind does. Their delivery hands each
    // unit over at its time on the stream's own play-out line, whose times run on through the
    // stop (RTP): at the first start the picture's first unit comes at engine time 1000, the
    // sound's `firstApart` ms on (on the picture's line, within the share's lateness); after the
    // rewind, the picture's first unit (composed 40 ms after its decoding) comes at 6000 and the
    // sound's `rewindApart` ms on: media time 0 is due at 6040 on both.
    const struct {
        const char* what;
        zelInt64 firstApart;
        zelInt64 rewindApart;
        zelInt64 soundDue; // the sound's first unit after the rewind
    } cases[] = {
        {"together after a first start 60 ms apart", 60, 0, 6040},
        {"43 ms apart after a first start together", 0, 43, 6040},
        {"43 ms apart after a first start 90 ms apart", 90, 43, 6040},
        {"further apart than the share allows: its own arrival", 0, 141, 6141},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ManualClock clock(1000);
        Channel picture(zelSLConfig{}, clock, 3);
        Channel sound(zelSLConfig{}, clock, 4);
        for (Channel* channel : {&picture, &sound})
            channel->stage.generation = 0;
        const zelRef<zelSharedTimeLine> first = zelMakeRef<zelSharedTimeLine>();
        picture.sync.shareTimeLine(first);
        sound.sync.shareTimeLine(first);
        picture.pushComplete(0, 0, 0.0, 0);
        clock.set(1000 + c.firstApart);
        sound.pushComplete(0, 0, 0.0, 0);
        EXPECT_EQ(sound.stage.compositionTimes(), (std::vector<zelInt64>{1000}));

        // The stop, then the stage's next play; a unit of the ended play on its way still.
        clock.set(5100);
        for (Channel* channel : {&picture, &sound}) {
            channel->sync.onPlayStateAt(zelSyncLayer::stopped, 5100);
            channel->stage.generation = 1;
        }
        const zelRef<zelSharedTimeLine> rewind = zelMakeRef<zelSharedTimeLine>();
        picture.sync.shareTimeLine(rewind);
        sound.sync.shareTimeLine(rewind);
        clock.set(5110);
        sound.pushComplete(static_cast<zelUInt32>(5110 - 1000 - c.firstApart),
                           static_cast<zelUInt32>(5110 - 1000 - c.firstApart), 4.05, 0);
        for (Channel* channel : {&picture, &sound})
            channel->sync.onPlayState(zelSyncLayer::playing);

        clock.set(6000);
        picture.pushComplete(5000, 5040, 0.0, 1);
        clock.set(6000 + c.rewindApart);
        const auto soundTime = static_cast<zelUInt32>(6000 + c.rewindApart - 1000 - c.firstApart);
        sound.pushComplete(soundTime, soundTime, 0.0, 1);
        clock.advance(40);
        sound.pushComplete(soundTime + 40, soundTime + 40, 0.04, 1);

        EXPECT_EQ(picture.stage.compositionTimes().back(), 6040);
        EXPECT_EQ(picture.stage.decodingTimes().back(), 6000);
        const std::vector<zelInt64> times = sound.stage.compositionTimes();
        ASSERT_EQ(times.size(), 4u);
        EXPECT_EQ(times[2], c.soundDue);
        EXPECT_EQ(times[3], c.soundDue + 40) << "the play goes on on the new line";
        zelInt64 base = 0;
        ASSERT_TRUE(rewind->base(base));
        EXPECT_EQ(base, 6040) << "media time 0 due with the picture's first unit";
    }
}

TEST(SyncLayerCompleteUnits, TakeASharedLineOnlyBeforeTheFirstUnit) {
    ManualClock clock(500);
    Channel channel(zelSLConfig{}, clock);
    channel.pushComplete(0, 0);
    const zelRef<zelSharedTimeLine> line = zelMakeRef<zelSharedTimeLine>();
    EXPECT_EQ(line->settle(200), 200);
    channel.sync.shareTimeLine(line);
    clock.advance(40);
    channel.pushComplete(40, 40);
    EXPECT_EQ(channel.stage.compositionTimes(), (std::vector<zelInt64>{500, 540}));
    EXPECT_EQ(line->settle(900), 200);
}

TEST(SyncLayerTimeStamps, ShiftTheStreamClockAndTheUnitUnderConstructionAfterAPause) {
    ManualClock clock(1000);
    const zelSLConfig config = stampConfig(32, 1000);
    Channel channel(config, clock);
    SLPacketiser packetiser(config, 1);
    channel.pushUnit(packetiser, stampedUnit(0, 0));
    // Half a unit arrives before the pause, the rest after it.
    packetiser.setMaxPayload(1);
    const auto packets = packetiser.packetise(stampedUnit(40, 40));
    channel.push(packets[0]);
    channel.sync.onPlayStateAt(zelSyncLayer::paused, 1010);
    clock.set(1510);
    channel.push(packets[1]);
    channel.push(packets[2]);
    channel.pushUnit(packetiser, stampedUnit(80, 80));
    // The stage's queue moved with the pause too.
    EXPECT_EQ(channel.stage.decodingTimes(), (std::vector<zelInt64>{1500, 1540, 1580}));
}

TEST(SyncLayerTimeStamps, Keep33BitStampsAt90kHzIncreasingAcrossTheWrap) {
    ManualClock clock(2000);
    const zelSLConfig config = stampConfig(33, 90000);
    Channel channel(config, clock);
    SLPacketiser packetiser(config, 2);
    const std::uint64_t wrap = std::uint64_t{1} << 33;
    const std::uint64_t start = wrap - 90000 * 2 + 17; // two seconds before the wrap
    std::vector<zelInt64> expected;
    for (int i = 0; i < 100; ++i) {
        const std::uint64_t ticks = start + static_cast<std::uint64_t>(i) * 3600;
        channel.pushUnit(packetiser, stampedUnit(ticks % wrap, (ticks + 3600) % wrap));
        expected.push_back(2000 + std::llround(ticks / 90.0L) - std::llround(start / 90.0L));
        clock.advance(40);
    }
    EXPECT_EQ(channel.stage.decodingTimes(), expected);
}

TEST(SyncLayerTimeStamps, RunAStreamOnTheClockOfAnotherChannel) {
    ManualClock clock(10000);
    zelSLConfig clockConfig = stampConfig(32, 1000);
    clockConfig.ocrLength = 33;
    clockConfig.ocrResolution = 90000;
    Channel master(clockConfig, clock, 1);
    zelSLConfig followerConfig = stampConfig(32, 1000);
    Channel follower(followerConfig, clock, 2);
    follower.sync.setOCR(true, 1);
    follower.sync.setClockReference(&master.sync);

    SLPacketiser masterPackets(clockConfig, 3);
    masterPackets.setNextOcr(90000 * 50); // stream time 50 s at engine time 10000
    master.pushUnit(masterPackets, stampedUnit(50000, 50000));
    clock.advance(300);
    SLPacketiser followerPackets(followerConfig, 4);
    follower.pushUnit(followerPackets, stampedUnit(50400, 50480));
    EXPECT_EQ(master.stage.decodingTimes(), (std::vector<zelInt64>{10000}));
    EXPECT_EQ(follower.stage.decodingTimes(), (std::vector<zelInt64>{10400}));
    EXPECT_EQ(follower.stage.compositionTimes(), (std::vector<zelInt64>{10480}));
}

TEST(SyncLayerTimeStamps, SurviveStreamsThatNameEachOthersClock) {
    ManualClock clock(100);
    zelSLConfig config = stampConfig(32, 1000);
    config.ocrLength = 32;
    config.ocrResolution = 1000;
    Channel a(config, clock, 1);
    Channel b(config, clock, 2);
    a.sync.setOCR(true, 2);
    b.sync.setOCR(true, 1);
    a.sync.setClockReference(&b.sync);
    b.sync.setClockReference(&a.sync);
    SLPacketiser pa(config, 5);
    SLPacketiser pb(config, 6);
    for (int i = 0; i < 20; ++i) {
        if (i % 5 == 0) {
            pa.setNextOcr(static_cast<std::uint64_t>(i) * 40);
            pb.setNextOcr(static_cast<std::uint64_t>(i) * 40);
        }
        a.pushUnit(pa, stampedUnit(static_cast<std::uint64_t>(i) * 40, i * 40));
        b.pushUnit(pb, stampedUnit(static_cast<std::uint64_t>(i) * 40, i * 40));
        clock.advance(40);
    }
    EXPECT_EQ(a.stage.unitCount(), 20u);
    EXPECT_EQ(b.stage.unitCount(), 20u);
}

// Configurations whose stamps or clock references cannot be turned into milliseconds: the
// header keeps its shape, the payload arrives whole and the units are due on arrival.
TEST(SyncLayerTimeStamps, TreatUnusableResolutionsAndLengthsAsNoTimeStamps) {
    struct Case {
        const char* name;
        zelUInt32 timeStampLength;
        zelUInt32 timeStampResolution;
        zelUInt32 ocrLength;
        zelUInt32 ocrResolution;
    };
    const Case cases[] = {
        {"time stamp resolution 0", 32, 0, 0, 0}, {"time stamp length 255", 255, 1000, 0, 0},
        {"OCR resolution 0", 32, 1000, 32, 0},    {"OCR length 255", 32, 1000, 255, 90000},
        {"everything unusable", 255, 0, 255, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(3000);
        zelSLConfig config = stampConfig(c.timeStampLength, c.timeStampResolution);
        config.ocrLength = c.ocrLength;
        config.ocrResolution = c.ocrResolution;
        Channel channel(config, clock);
        SLPacketiser packetiser(config, 8);
        packetiser.setMaxPayload(2);
        for (int i = 0; i < 5; ++i) {
            packetiser.setNextOcr(~std::uint64_t{0});
            channel.pushUnit(packetiser, stampedUnit(~std::uint64_t{0} - i, 12345));
            clock.advance(10);
        }
        auto units = channel.stage.takeUnits();
        ASSERT_EQ(units.size(), 5u);
        for (std::size_t i = 0; i < units.size(); ++i) {
            ASSERT_EQ(units[i]->used, 3u);
            EXPECT_EQ(std::memcmp(units[i]->data.get(), "\xAA\xBB\xCC", 3), 0);
            if (c.timeStampResolution == 0 || c.timeStampLength > 64) {
                EXPECT_EQ(units[i]->decodingTime, 3000 + static_cast<zelInt64>(i) * 10);
            }
        }
    }
}

TEST(SLDecoderUnwrap, FindsTheNearestWrapWithoutSteppingThroughEveryOne) {
    // Eight-bit stamps at 90 kHz wrap every 2.8 ms: hundreds of millions of wraps lie between
    // 0 and the reference, which a step-by-step search would walk one by one.
    zelUInt64 wraps = 0;
    const zelInt64 ms = zelSLDecoder::unwrapMs(1, 90000, 8, wraps, 1000000000);
    EXPECT_LE(std::llabs(ms - 1000000000), 2);
    EXPECT_GT(wraps, 300000000u);
    // A counter never goes back, and 64-bit stamps do not overflow.
    zelUInt64 wide = 0;
    EXPECT_EQ(zelSLDecoder::unwrapMs(~zelUInt64{0}, 1, 64, wide, 0), zelInt64{1} << 62);
    zelUInt64 kept = 5;
    zelSLDecoder::unwrapMs(10, 1000, 8, kept, 0);
    EXPECT_EQ(kept, 5u);
}

} // namespace
