#include "support/AudioComposerDouble.h"
#include "support/AudioTestSupport.h"

#include "client2/are/zelARECounters.h"
#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelRef.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

zelInt16 leftAt(const std::vector<zelUInt8>& b, size_t frame) {
    return zelInt16(zelUInt16(b[4 * frame]) | zelUInt16(b[4 * frame + 1]) << 8);
}

bool silent(const std::vector<zelUInt8>& b) {
    for (zelUInt8 v : b) {
        if (v != 0)
            return false;
    }
    return true;
}

// A source wired into a sound on a fake driver, as the presentation wires one, reading from an
// audio composer double through a scene and its session.
class Source : public ::testing::Test {
protected:
    void SetUp() override {
        clockInit();
        clockNowMs(now);
        // A resynchronisation of an earlier test's engine leaves no format check pending here.
        zel::are::takeFormatCheck();
        ASSERT_EQ(engine.open({}, 0, nullptr, &log, &makeFakeDriver), 0);
        driver = static_cast<FakeDriver*>(engine.getRoot()->getDriver());
        driver->origin = now;
        scene = zelMakeRef<zelScene>();
        scene->setSession(&session);
        sound = engine.createSound();
        engine.getRoot()->addInput(sound);
        source = engine.createSource(scene.get(), 5);
        ASSERT_EQ(composer.getRefCount(), 1);
        const zelUInt32 flags = zel::are::ordinaryVoiceFlags;
        engine.getRoot()->openVoices(&voice, &flags, 1);
        engine.getRoot()->routeVoices(&voice, nullptr, 1);
        sound->routeVoices(&voice, &voice, 1);
        source->routeVoices(nullptr, &voice, 1);
        source->setFlags(zelAREStream::ownsVoices);
        source->setStopOffset(std::numeric_limits<zelInt64>::max());
        sound->addInput(source);
        driver->source = source;
    }
    void TearDown() override {
        engine.destroyStream(source);
        engine.destroyStream(sound);
        EXPECT_EQ(composer.getRefCount(), 0);
        scene->setSession(nullptr);
        scene.reset();
    }

    // A unit of `frames` ramp frames whose stream offset is `offsetMs` after the origin.
    void unitAt(zelInt64 offsetMs, zelUInt32 frames, zelInt16 first) {
        composer.onUnit(decodedAudio(rampFrames(frames, first)), now + offsetMs - 300);
    }
    zelUInt32 renderAt(zelUInt64 position, zelUInt32 frames) {
        buffers.resize(1);
        return driver->renderPass(position, frames, {voice}, buffers);
    }

    zelInt64 now = 0;
    LineLog log;
    AudioComposerDouble composer;
    RequestSession session{&composer};
    zelAudioRenderingEngine engine;
    FakeDriver* driver = nullptr;
    zelRef<zelScene> scene;
    zelARESound* sound = nullptr;
    zelARESource* source = nullptr;
    zelUInt32 voice = 0;
    std::vector<std::vector<zelUInt8>> buffers;
};

struct SeamCase {
    zelUInt32 firstFrames; // the second unit starts 480 frames after the first
    bool seamless;
};

class SourceSeam : public Source, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(SourceSeam, ContinuesAUnitUpTo112FramesOffAndMovesToOneFurther) {
    const SeamCase c = GetParam();
    unitAt(1000, c.firstFrames, 1000);
    unitAt(1010, 480, 5000);
    const zelUInt64 start = 48000;
    ASSERT_EQ(renderAt(start, c.firstFrames), c.firstFrames);
    // The stream's first sound rises over 5 ms (240 frames).
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround(1000 / 240.0));
    EXPECT_EQ(leftAt(buffers[0], 240), 1000 + 240);
    // Moved back to where the unit belongs, the source has 113 frames fewer of it for this window.
    ASSERT_EQ(renderAt(start + c.firstFrames, 480), c.seamless ? 480u : 480u - 113);
    if (c.seamless) {
        EXPECT_EQ(leftAt(buffers[0], 0), 5000) << "the unit follows the stream";
        EXPECT_TRUE(driver->reports.empty());
    } else {
        EXPECT_EQ(leftAt(buffers[0], 0), 5000 + 113) << "the unit is played where it belongs";
        ASSERT_EQ(driver->reports.size(), 1u);
        EXPECT_EQ(driver->reports.back().expected, zelInt64(start + 480));
        EXPECT_EQ(driver->reports.back().actual, zelInt64(start + c.firstFrames));
        EXPECT_EQ(driver->resyncRequests.load(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, SourceSeam,
                         ::testing::Values(SeamCase{592, true}, SeamCase{593, false}));

TEST_F(Source, DropsLateUnitsLogsThemAndNeverReturnsMoreThanAsked) {
    // Units from 200 ms before the clock on, 10 ms apart; the timeline's origin lies 290 ms ahead:
    // the 49 that end by then have had their time, the next plays from the origin on.
    driver->origin = now + 290;
    for (int i = 0; i < 80; ++i)
        unitAt(-200 + 10 * i, 480, zelInt16(100 * i));
    EXPECT_EQ(renderAt(0, 4800), 4800u);
    EXPECT_EQ(source->getUnitsDropped(), 49u);
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround(4900 / 240.0)) << "rising over 5 ms";
    EXPECT_EQ(leftAt(buffers[0], 240), 4900 + 240);
    EXPECT_TRUE(log.contains("audio CUs (audio driver too slow)"));
    bool sawLine = false;
    for (const std::string& line : log.lines())
        sawLine = sawLine || line == "Dropped " + std::to_string(source->getUnitsDropped()) +
                                         " audio CUs (audio driver too slow)\n";
    EXPECT_TRUE(sawLine);
    // The unit kept after dropping was copied in the same pass.
    EXPECT_FALSE(silent(buffers[0]));
}

// The stream played before its source was made (the scene drawn late): what went unread before
// is lost sound too, counted once with the source's own drops.
TEST_F(Source, CountsWhatItsComposerDroppedBeforeItCameWithItsOwnDropsOnce) {
    composer.unreadDrops = 7;
    // As in the test above: 49 of these have had their time when the timeline starts.
    driver->origin = now + 290;
    for (int i = 0; i < 60; ++i)
        unitAt(-200 + 10 * i, 480, zelInt16(100 * i));
    EXPECT_EQ(renderAt(0, 480), 480u);
    EXPECT_EQ(source->getUnitsDropped(), 7u + 49u);
    EXPECT_TRUE(log.contains("Dropped 56 audio CUs"));
    EXPECT_EQ(renderAt(480, 480), 480u);
    EXPECT_EQ(source->getUnitsDropped(), 56u) << "the composer's count is taken once";
}

TEST_F(Source, CountsWhatWentUnreadBeforeItCameWhenItsFirstUnitAsksForTheOutputsFormat) {
    // The first unit read after the clock started asks the output for its format, and that pass
    // renders nothing: what the same pass took of the composer's count (a source made late, the
    // scene drawn beside eight encodes) was lost with it, and the run counted none of 36 units
    // never heard.
    zel::are::raiseFormatCheck();
    composer.unreadDrops = 7;
    driver->origin = now + 290;
    for (int i = 0; i < 60; ++i)
        unitAt(-200 + 10 * i, 480, zelInt16(100 * i));
    EXPECT_EQ(renderAt(0, 480), 0u) << "the format is asked for";
    EXPECT_EQ(source->getUnitsDropped(), 7u);
    EXPECT_EQ(renderAt(0, 480), 480u);
    EXPECT_EQ(source->getUnitsDropped(), 7u + 49u);
}

TEST_F(Source, ContinuesAFollowingUnitWhereverADeviceThatStalledMovedTheTimeline) {
    unitAt(1000, 480, 1000);
    unitAt(1010, 480, 5000);
    ASSERT_EQ(renderAt(48000, 480), 480u);
    // The device stalled for 64 ms: the timeline's origin moves on by as much, and the next unit
    // now belongs 3072 frames before where the stream is. It follows on all the same.
    driver->origin = driver->origin.load() + 64;
    ASSERT_EQ(renderAt(48480, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 5000);
    EXPECT_EQ(source->getUnitsDropped(), 0u);
    EXPECT_EQ(source->getUnitsLate(), 0u);
}

TEST_F(Source, FollowsOnWhenAWindowStartsAFewFramesPastTheStreamAfterTheTimelineMoved) {
    zel::are::resetRunCounters();
    unitAt(1000, 476, 1000);
    ASSERT_EQ(renderAt(48000, 480), 476u);
    // The timeline has moved 64 ms from the stream (the device stalled and caught up), and the
    // next unit comes just too late for the window that needed its first 4 frames.
    driver->origin = driver->origin.load() - 64;
    unitAt(1010, 480, 5000);
    ASSERT_EQ(renderAt(48480, 480), 480u) << "placed by the timeline, it would leave 64 ms silent";
    // The four silent frames are a gap: the sound before fades out to it and the unit fades in.
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround(5000 / 240.0));
    EXPECT_EQ(leftAt(buffers[0], 240), 5000 + 240);
    EXPECT_EQ(source->getUnitsDropped(), 0u);
    EXPECT_EQ(source->getUnitsLate(), 0u);
    // Its four silent frames are a gap of the run, counted.
    EXPECT_EQ(zel::are::runCounters().starvedUs, 4u * 1000000 / 48000);
}

TEST_F(Source, PlacesAUnitAfterAGapByTheTimelineAndCountsWhatHadItsTime) {
    zel::are::resetRunCounters();
    unitAt(1000, 480, 1000);
    ASSERT_EQ(renderAt(48000, 480), 480u);
    // Nothing came for the next window: it went by silent.
    ASSERT_EQ(renderAt(48480, 480), 0u);
    // Then the units that belonged there come: the one whose place has played is dropped, the
    // next plays its last 240 frames from the window's start on: it is late. (The window ends
    // with it: a window its sound ends in fades it out to its end.)
    unitAt(1010, 480, 5000);
    unitAt(1020, 480, 9000);
    ASSERT_EQ(renderAt(48960 + 240, 240), 240u);
    // It comes in mid-wave: over 5 ms (240 frames) it fades in.
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround((9000 + 240) / 240.0));
    EXPECT_EQ(leftAt(buffers[0], 239), 9000 + 240 + 239);
    EXPECT_EQ(source->getUnitsDropped(), 1u);
    EXPECT_EQ(source->getUnitsLate(), 1u);
    // The silence between the two sounds is one gap of the run, 720 frames long.
    const zel::are::RunCounters counters = zel::are::runCounters();
    EXPECT_EQ(counters.starved, 1u);
    EXPECT_EQ(counters.starvedUs, 15000u);
}

// A unit that comes after its start has played plays its rest from the window's start on; the
// unit after it follows on where that rest ends, in the same window and the next, as it follows
// any other: its sound neither covers the late one's nor comes early.
TEST_F(Source, FollowsALateUnitWhereItsSoundEndsNotWhereItWouldHaveBegun) {
    unitAt(1000, 480, 1000);
    ASSERT_EQ(renderAt(48000, 480), 480u);
    ASSERT_EQ(renderAt(48480, 480), 0u) << "nothing came for this window";
    unitAt(1010, 480, 5000);  // had its time: dropped
    unitAt(1020, 480, 9000);  // its last 240 frames play from the window's start on
    unitAt(1030, 480, 13000); // follows on the late unit's end
    unitAt(1040, 480, 17000);
    ASSERT_EQ(renderAt(48960 + 240, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 239), 9000 + 240 + 239) << "the late unit's rest, faded in";
    EXPECT_EQ(leftAt(buffers[0], 240), 13000) << "the next unit right after it";
    EXPECT_EQ(leftAt(buffers[0], 479), 13000 + 239);
    ASSERT_EQ(renderAt(48960 + 720, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 13000 + 240) << "and on where it belongs";
    EXPECT_EQ(leftAt(buffers[0], 239), 13000 + 479);
    EXPECT_EQ(leftAt(buffers[0], 240), 17000);
    EXPECT_EQ(source->getUnitsDropped(), 1u);
    EXPECT_EQ(source->getUnitsLate(), 1u);
}

// After a pause the first unit decoded after it may lie some milliseconds off the units decoded
// before, which the pause moved on: it follows on. A stream whose stamps jump later once it has
// played on a while (its group held for a late packet) leaves the time between silent, and the
// silence is a gap of the run.
TEST_F(Source, FollowsTheFirstUnitAfterAPauseButPlacesALaterJumpByItsTime) {
    zel::are::resetRunCounters();
    zelUInt64 position = 48000;
    zelInt64 stamp = 1000;
    const auto nextWindow = [&](zelInt16 value) {
        unitAt(stamp, 480, value);
        stamp += 10;
        const zelUInt32 got = renderAt(position, 480);
        position += 480;
        return got;
    };
    ASSERT_EQ(nextWindow(1000), 480u);
    // A pause of 500 ms: the stream's units and the timeline move on by as much.
    const auto pause = [&](zelInt64 ms) {
        composer.timeShift = composer.timeShift.load() + ms;
        driver->origin = driver->origin.load() + ms;
        stamp += ms;
    };
    pause(500);
    // Well over a second of sound after the resume, each unit right after the last.
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(nextWindow(zelInt16(2000 + i)), 480u) << i;
    ASSERT_EQ(zel::are::runCounters().starved, 0u);
    // The stamps jump 60 ms: the window they would have followed on in is silent, and the unit
    // plays 60 ms (2880 frames) on, where its time is.
    stamp += 60;
    EXPECT_EQ(nextWindow(3000), 0u) << "followed on from the stream's last unit";
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(renderAt(position + 480 * i, 480), 0u) << i;
    ASSERT_EQ(renderAt(position + 2400, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 479), 3000 + 479);
    position += 2880;
    EXPECT_EQ(zel::are::runCounters().starved, 1u);
    EXPECT_EQ(zel::are::runCounters().starvedUs, 60000u);
    // Another pause, and the first unit decoded after it lies 30 ms further on than those moved:
    // it still follows on.
    pause(300);
    stamp += 30;
    EXPECT_EQ(nextWindow(4000), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 4000);
    EXPECT_EQ(zel::are::runCounters().starved, 1u);
}

struct FirstWindowCase {
    zelInt64 offsetMs;      // the first unit's time after the timeline's origin
    zelUInt64 firstFrame;   // where its sound starts
};

class SourceFirstWindow : public Source, public ::testing::WithParamInterface<FirstWindowCase> {};

// The output's first pass comes after the source was made, its units already there (a driver's
// thread held off by a busy machine): the timeline's first window starts at offset 0, and each
// unit plays at its own offset, however many windows later, the units after it following on.
TEST_P(SourceFirstWindow, PlacesTheFirstUnitAtItsOffsetAndTheRestAfterItWithoutAGap) {
    const FirstWindowCase c = GetParam();
    zel::are::resetRunCounters();
    for (int i = 0; i < 20; ++i)
        unitAt(c.offsetMs + 10 * i, 480, zelInt16(1000 + 480 * i));
    std::vector<zelUInt8> output;
    for (zelUInt64 at = 0; at < c.firstFrame + 9600 + 4800; at += 4800) {
        renderAt(at, 4800);
        output.insert(output.end(), buffers[0].begin(), buffers[0].end());
    }
    EXPECT_EQ(source->getFirstPlacedOffset(), zelInt64(c.firstFrame));
    for (zelUInt64 f = 0; f < c.firstFrame; ++f)
        ASSERT_EQ(leftAt(output, f), 0) << f;
    // The sound rises over 5 ms (240 frames), then every frame of the 20 units follows in order
    // (the last 240 fade out: nothing comes after them).
    EXPECT_EQ(leftAt(output, c.firstFrame), std::lround(1000 / 240.0));
    for (zelUInt64 f = 240; f < 9600 - 240; ++f)
        ASSERT_EQ(leftAt(output, c.firstFrame + f), zelInt16(1000 + f)) << f;
    EXPECT_EQ(leftAt(output, c.firstFrame + 9600), 0);
    EXPECT_EQ(source->getUnitsDropped(), 0u);
    EXPECT_EQ(source->getUnitsLate(), 0u);
    EXPECT_EQ(zel::are::runCounters().starved, 0u);
}

INSTANTIATE_TEST_SUITE_P(Offsets, SourceFirstWindow,
                         ::testing::Values(FirstWindowCase{0, 0}, FirstWindowCase{50, 2400},
                                           FirstWindowCase{300, 14400},
                                           FirstWindowCase{1000, 48000}));

struct RestartCase {
    const char* what;
    bool lastUnitMissing; // the stream's sound ended a unit before the last window's end
    zelUInt64 starved;    // gaps counted
};

class SourceTimelineRestart : public Source, public ::testing::WithParamInterface<RestartCase> {};

// A resynchronisation starts the output's offsets again at the window after the last: the
// stream goes on at the new offsets where it was, and a gap across the restart is counted.
TEST_P(SourceTimelineRestart, GoesOnAtTheNewOffsetsWhereItWas) {
    const RestartCase c = GetParam();
    SCOPED_TRACE(c.what);
    zel::are::resetRunCounters();
    for (int i = 0; i < 30; ++i) {
        if (!(c.lastUnitMissing && i == 9))
            unitAt(1000 + 10 * i, 480, zelInt16(1000 + 480 * i));
    }
    ASSERT_EQ(renderAt(48000, 4800), c.lastUnitMissing ? 4320u : 4800u);
    // Offset 0 is now the old 52800, 1100 ms after the old origin.
    driver->origin = driver->origin.load() + 1100;
    ASSERT_EQ(renderAt(0, 4800), 4800u);
    EXPECT_EQ(leftAt(buffers[0], 240), zelInt16(1000 + 4800 + 240));
    EXPECT_EQ(leftAt(buffers[0], 4799), zelInt16(1000 + 4800 + 4799));
    ASSERT_EQ(renderAt(4800, 4800), 4800u) << "the stream's sound goes on at the new offsets";
    for (zelUInt64 f = 0; f < 4800; ++f)
        ASSERT_EQ(leftAt(buffers[0], f), zelInt16(1000 + 9600 + f)) << f;
    EXPECT_EQ(source->getUnitsDropped(), 0u);
    const zel::are::RunCounters counters = zel::are::runCounters();
    EXPECT_EQ(counters.starved, c.starved);
    EXPECT_EQ(counters.starvedUs, c.starved * 10000);
}

INSTANTIATE_TEST_SUITE_P(Windows, SourceTimelineRestart,
                         ::testing::Values(RestartCase{"seamless", false, 0},
                                           RestartCase{"a unit missing before", true, 1}));

// A buffer records outside the output's timeline: the stream it records starts with its first
// unit, wherever that unit's time lies on the timeline (here a second ahead).
TEST_F(Source, RecordsIntoABufferFromItsFirstUnitWhereverItsTimeLies) {
    unitAt(1000, 480, 1000);
    unitAt(1010, 480, 1480);
    zelAREBuffer* buffer = engine.createBuffer();
    ASSERT_EQ(buffer->setLength(0.02f), 0);
    buffer->routeVoices(nullptr, &voice, 1);
    buffer->setActive(true);
    zelARESource* recorded = engine.createSource(scene.get(), 5);
    const zelUInt32* recordIds = nullptr;
    buffer->getVoices(&recordIds, nullptr);
    recorded->routeVoices(nullptr, recordIds, buffer->getVoiceCount());
    recorded->setStopOffset(std::numeric_limits<zelInt64>::max());
    buffer->addInput(recorded);
    driver->source = buffer;
    EXPECT_EQ(renderAt(0, 960), 960u);
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround(1000 / 240.0)) << "rising over 5 ms";
    EXPECT_EQ(leftAt(buffers[0], 240), 1000 + 240);
    EXPECT_EQ(leftAt(buffers[0], 959), 1000 + 959);
    engine.destroyStream(recorded);
    engine.destroyStream(buffer);
}

TEST_F(Source, FadesOutTheLastUnitOfAWindowItsSoundEndsInAndFadesInWhatFollows) {
    // Two windows end with the stream's last queued unit: an ordinary one (its next unit is late:
    // whenever it comes, the window's rest is silent) and one after a stop or a seek was asked
    // (none will). Both fade out over their last 5 ms (240 frames), the first as a ramp whose
    // last frame is at 1/241; a unit that still comes after the second fades in.
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        composer.cutAsked = asked;
        const zelUInt64 at = asked ? 96000 : 48000;
        unitAt(asked ? 2000 : 1000, 480, 1000);
        ASSERT_EQ(renderAt(at, 960), 480u);
        EXPECT_EQ(leftAt(buffers[0], 239), 1000 + 239);
        if (!asked) {
            EXPECT_EQ(leftAt(buffers[0], 240), std::lround((1000 + 240) * 240 / 241.0));
            EXPECT_EQ(leftAt(buffers[0], 479), std::lround((1000 + 479) / 241.0));
            // Its end is the end of the stream's sound: the next pass fades none of it again.
            ASSERT_EQ(renderAt(at + 960, 480), 0u);
            continue;
        }
        EXPECT_EQ(leftAt(buffers[0], 240), std::lround((1000 + 240) * 239 / 240.0));
        EXPECT_EQ(leftAt(buffers[0], 479), 0);
        composer.cutAsked = false;
        unitAt(2020, 480, 5000);
        ASSERT_EQ(renderAt(at + 960, 480), 480u);
        EXPECT_EQ(leftAt(buffers[0], 0), std::lround(5000 / 240.0));
        EXPECT_EQ(leftAt(buffers[0], 240), 5000 + 240);
    }
}

// 480 stereo frames of a 200 Hz sine at -12 dBFS from its peak: a sound that starts mid-wave.
std::vector<zelInt16> sineFromPeak() {
    std::vector<zelInt16> samples(480 * 2);
    for (size_t i = 0; i < 480; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            zelInt16(std::lround(8192.0 * std::cos(2.0 * M_PI * 200.0 * double(i) / 48000.0)));
    return samples;
}

// The largest step of the left channel after silence: a sample's distance from the line through
// the two before it, in dB of full scale.
double largestStepAfterSilenceDb(const std::vector<zelInt16>& left) {
    std::vector<double> x(2, 0.0);
    for (zelInt16 v : left)
        x.push_back(double(v) / 32768.0);
    double largest = 0.0;
    for (size_t f = 2; f < x.size(); ++f)
        largest = std::max(largest, std::fabs(x[f] - 2.0 * x[f - 1] + x[f - 2]));
    return 20.0 * std::log10(largest + 1e-12);
}

struct FirstSoundCase {
    const char* what;
    zelUInt64 position; // the window's first frame; the unit starts at frame 48000
};

class SourceFirstSound : public Source, public ::testing::WithParamInterface<FirstSoundCase> {};

TEST_P(SourceFirstSound, FadesInWhereverItStartsInAWindow) {
    // The stream's first unit starts at its peak, after silence: it rises over 5 ms whether it
    // fills its window from the first frame or starts inside one. The unit's own samples step
    // as a hard cut does.
    const FirstSoundCase c = GetParam();
    std::vector<zelInt16> raw;
    for (size_t i = 0; i < 480; ++i)
        raw.push_back(sineFromPeak()[2 * i]);
    EXPECT_GT(largestStepAfterSilenceDb(raw), -30.0) << "the unit as it is";
    composer.onUnit(decodedAudio(sineFromPeak()), now + 1000 - 300);
    const size_t first = size_t(48000 - c.position);
    ASSERT_EQ(renderAt(c.position, 480), 480u - first);
    std::vector<zelInt16> left;
    for (size_t f = 0; f < 480; ++f)
        left.push_back(leftAt(buffers[0], f));
    EXPECT_EQ(left[first], std::lround(8192 / 240.0));
    EXPECT_EQ(left[first + 239], raw[239]);
    EXPECT_LT(largestStepAfterSilenceDb(left), -50.0);
}

INSTANTIATE_TEST_SUITE_P(Starts, SourceFirstSound,
                         ::testing::Values(FirstSoundCase{"AtItsWindowsFirstFrame", 48000},
                                           FirstSoundCase{"HundredFramesIntoItsWindow",
                                                          48000 - 100}),
                         [](const ::testing::TestParamInfo<FirstSoundCase>& info) {
                             return std::string(info.param.what);
                         });

TEST_F(Source, AsksTheOutputToFadeWhatItQueuedWhenItsSoundEndsWhereAWindowStarts) {
    // The unit fills its window; the next window finds no unit: the sound's last 5 ms were
    // queued with the window before, and the output fades them. A window in which the sound
    // ends 100 frames in fades those itself and asks for the 140 before. The stream's end fades
    // nothing: its sound ends as the media's does.
    unitAt(1000, 480, 1000);
    ASSERT_EQ(renderAt(48000, 480), 480u);
    ASSERT_EQ(renderAt(48480, 480), 0u);
    ASSERT_EQ(driver->fadesBefore.size(), 1u);
    EXPECT_EQ(driver->fadesBefore[0].soundFrames, 0u);
    EXPECT_EQ(driver->fadesBefore[0].length, 240u);
    ASSERT_EQ(renderAt(48960, 480), 0u);
    EXPECT_EQ(driver->fadesBefore.size(), 1u) << "asked once for the same end";

    unitAt(1030, 580, 3000);
    ASSERT_EQ(renderAt(49440, 480), 480u);
    ASSERT_EQ(renderAt(49920, 480), 100u);
    ASSERT_EQ(driver->fadesBefore.size(), 2u);
    EXPECT_EQ(driver->fadesBefore[1].soundFrames, 100u);
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround((3000 + 480) * 100 / 241.0));
    EXPECT_EQ(leftAt(buffers[0], 99), std::lround((3000 + 579) / 241.0));

    unitAt(1050, 480, 5000);
    composer.setEnded(true);
    ASSERT_EQ(renderAt(50400, 480), 480u);
    ASSERT_EQ(renderAt(50880, 480), 0u);
    EXPECT_EQ(driver->fadesBefore.size(), 2u);
    EXPECT_EQ(leftAt(buffers[0], 0), 0);
}

TEST_F(Source, RendersSilenceAndNothingWhileMuted) {
    unitAt(1000, 480, 7);
    source->setMuted(true);
    EXPECT_EQ(renderAt(48000, 480), 0u);
    EXPECT_TRUE(silent(buffers[0]));
    EXPECT_EQ(composer.lockCalls.load(), 0);
}

TEST_F(Source, ConsumesUnitsButWritesNothingBeforeItsStartOffset) {
    unitAt(1000, 480, 7);
    unitAt(1010, 480, 9);
    source->setStartOffset(48000 + 481);
    EXPECT_EQ(renderAt(48000, 480), 480u);
    EXPECT_TRUE(silent(buffers[0]));
    EXPECT_EQ(source->getNextPosition(), 48480);
    source->setStartOffset(0);
    EXPECT_EQ(renderAt(48480, 480), 480u);
    // Its first frames written rise over 5 ms.
    EXPECT_EQ(leftAt(buffers[0], 240), 9 + 240) << "the next pass starts with the next unit";
}

TEST_F(Source, KeepsAUnitThatStartsAfterTheWindow) {
    unitAt(1000, 480, 7);
    EXPECT_EQ(renderAt(48000 - 480, 480), 0u);
    EXPECT_TRUE(silent(buffers[0]));
    EXPECT_EQ(renderAt(48000, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), std::lround(7 / 240.0));
    EXPECT_EQ(leftAt(buffers[0], 240), 7 + 240);
}

TEST_F(Source, PostsAPlayFromTheStartWhenALoopingStreamEnds) {
    source->setLoop(true);
    composer.setEnded(true);
    renderAt(48000, 480);
    EXPECT_FALSE(composer.isEnded());
    EXPECT_TRUE(session.requests.empty()) << "the driver's thread posts nothing itself";
    source->updateMediaObject(); // the render thread's next visit
    ASSERT_EQ(session.requests.size(), 1u);
    EXPECT_EQ(session.requests[0].objectId, 5);
    EXPECT_EQ(session.requests[0].command, zelStreamControlRequest::play);
    EXPECT_EQ(session.requests[0].startTime, 0.0);
    EXPECT_NE(session.requests[0].flags & zelStreamControlRequest::restartFlag, 0u)
        << "the stream itself plays again, whatever clock it runs on";
    source->updateMediaObject();
    EXPECT_EQ(session.requests.size(), 1u);
}

TEST_F(Source, LoopsAWholePassFromItsCopyWithoutAGap) {
    source->setLoop(true);
    unitAt(1000, 480, 1000);
    unitAt(1010, 480, 3000);
    unitAt(1020, 480, 5000);
    composer.setEnded(true); // the stream's last unit has come
    for (zelUInt64 at = 48000; at < 48000 + 3 * 480; at += 480)
        ASSERT_EQ(renderAt(at, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 5000);
    // The pass is over: the next window goes on with the pass's start, without a gap.
    ASSERT_EQ(renderAt(48000 + 3 * 480, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 1000);
    EXPECT_EQ(leftAt(buffers[0], 479), 1000 + 479);
    source->updateMediaObject();
    EXPECT_TRUE(session.requests.empty()) << "the stream and those on its clock stay as they are";
    // Units the stream brings meanwhile are taken and not heard: the copy goes on.
    unitAt(1040, 480, 9000);
    ASSERT_EQ(renderAt(48000 + 4 * 480, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 3000);
    ASSERT_EQ(renderAt(48000 + 5 * 480, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 5000);
    ASSERT_EQ(renderAt(48000 + 6 * 480, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 1000);
    // No longer looping: the pass that plays is the last.
    source->setLoop(false);
    for (zelUInt64 at = 48000 + 7 * 480; at < 48000 + 9 * 480; at += 480)
        ASSERT_EQ(renderAt(at, 480), 480u);
    EXPECT_EQ(renderAt(48000 + 9 * 480, 480), 0u);
    EXPECT_TRUE(silent(buffers[0]));
    EXPECT_EQ(source->getUnitsDropped(), 0u);
    EXPECT_EQ(source->getUnitsLate(), 0u);
}

// The presentation makes a new source when it plays a stream again; the composer must stop
// keeping units for the old one.
// A node of the scene that replaced the source's own (a seek applies the scene's first unit
// again) carries the source on: it reads its media through that scene from then on, and the scene
// it came from may go. A scene with other media under the source's id does not take it.
TEST_F(Source, CarriesOnForTheSceneThatReplacedItsOwnWhenThatSceneHasItsMedia) {
    unitAt(1000, 480, 1000);
    unitAt(1010, 480, 5000);
    ASSERT_EQ(renderAt(48000, 480), 480u);
    AudioComposerDouble other;
    RequestSession elsewhere{&other};
    const zelRef<zelScene> foreign = zelMakeRef<zelScene>();
    foreign->setSession(&elsewhere);
    EXPECT_FALSE(engine.adoptSource(source, foreign.get()));
    const zelRef<zelScene> replacing = zelMakeRef<zelScene>();
    replacing->setSession(&session);
    EXPECT_TRUE(engine.adoptSource(source, replacing.get()));
    zelRef<zelScene> gone = std::move(scene);
    scene = replacing;
    gone->setSession(nullptr);
    gone.reset();
    engine.updateSource(source);
    ASSERT_EQ(renderAt(48480, 480), 480u);
    EXPECT_EQ(leftAt(buffers[0], 0), 5000) << "the stream goes on where it was";
    EXPECT_EQ(composer.readers(), 1u);
    EXPECT_EQ(other.readers(), 0u);
    foreign->setSession(nullptr);
}

TEST_F(Source, LeavesItsComposersReadersWhenDestroyed) {
    unitAt(1000, 480, 1);
    renderAt(48000, 480);
    EXPECT_EQ(composer.readers(), 1u);
    engine.destroyStream(source);
    source = nullptr;
    driver->source = nullptr;
    EXPECT_EQ(composer.readers(), 0u);
}

TEST_F(Source, AdoptsTheUnitsFormatAfterAResynchronisation) {
    composer.onUnit(decodedAudio(rampFrames(100, 1), 1, 22050), now + 700);
    engine.resynchronize(0);
    EXPECT_EQ(renderAt(48000, 480), 0u);
    ASSERT_EQ(driver->formatsSet.size(), 1u);
    EXPECT_EQ(driver->formatsSet[0], (zelAREFormat{22050, 16, 1}));
    EXPECT_EQ(driver->resyncRequests.load(), 1);
}

} // namespace
