// The visual composer's current and pending pictures and its play states, and the audio
// composer's readers and bounds.

#include "support/PipelineDoubles.h"
#include "support/RecordingHost.h"

#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelComposers.h"
#include "client2/systems/zelEsChannel.h"
#include "runtime/zelClock.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <thread>
#include <utility>
#include <vector>

namespace {

zelInt64 now() {
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

std::unique_ptr<zelChannelUnit> makeUnit(zelUInt32 sequence, zelInt64 time, bool skip = false) {
    auto unit = std::make_unique<zelChannelUnit>();
    unit->buffer.reset(new zelUInt8[64]());
    unit->buffer[0] = static_cast<zelUInt8>(sequence);
    unit->capacity = 64;
    unit->size = 64;
    unit->data = unit->buffer.get();
    unit->sequence = sequence;
    unit->time = time;
    unit->skip = skip;
    return unit;
}

// Waits (without a time limit of the test's own) until the condition holds; false after 20 s.
bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct VisualFixture {
    VisualFixture() : channel(nullptr, 1, zelEmptyPipelineFactory(), zelSystemEngineClock()) {
        group.createWorkers(1, true, zel::priority::normal);
        // A group refuses tasks until its worker runs its loop.
        while (!group.allRunning())
            std::this_thread::yield();
        composer = zelMakeRef<zelVisualComposer>(&channel);
        composer->setTaskGroup(&group);
        composer->loadOffset();
    }
    ~VisualFixture() {
        composer->onPlayState(16);
        EXPECT_TRUE(eventually([&] { return composer->isIdle(); }));
        group.stopWorkers();
        composer->ownerGone();
    }
    // Due at once: the composition time is the offset in the past.
    void send(zelUInt32 sequence, bool skip = false) {
        composer->onUnit(
            makeUnit(sequence, std::max<zelInt64>(now() - composer->offset() - 1, 0), skip));
    }
    int currentSequence() {
        zelCompositionUnit* unit = composer->lockCurrent(0);
        const int sequence = unit ? static_cast<zelChannelUnit*>(unit)->sequence : -1;
        composer->unlockCurrent(0);
        return sequence;
    }
    bool idle() { return composer->isIdle(); }

    zelEsChannel channel;
    zelTaskGroup group;
    zelRef<zelVisualComposer> composer;
};

// Locks the current picture once it is the one with that sequence; the renderer then holds it.
bool lockWhenCurrent(zelVisualComposer& composer, zelUInt32 sequence) {
    return eventually([&] {
        zelCompositionUnit* unit = composer.lockCurrent(0);
        if (unit && static_cast<zelChannelUnit*>(unit)->sequence == sequence)
            return true;
        composer.unlockCurrent(0);
        return false;
    });
}

TEST(VisualComposer, KeepsTheLatestPictureWaitingWhileTheRendererHoldsTheCurrent) {
    VisualFixture f;
    f.composer->onPlayState(8);
    f.send(1);
    ASSERT_TRUE(lockWhenCurrent(*f.composer, 1));
    f.send(2);
    ASSERT_TRUE(eventually([&] { return f.idle(); }));
    f.send(3); // replaces 2, which the renderer never saw
    ASSERT_TRUE(eventually([&] { return f.idle(); }));
    EXPECT_EQ(f.composer->unseenCount(), 1u);
    zelCompositionUnit* still = f.composer->lockCurrent(0);
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(static_cast<zelChannelUnit*>(still)->sequence, 1u);
    f.composer->unlockCurrent(0); // the renderer is done: the pending picture becomes current
    EXPECT_EQ(f.currentSequence(), 3);
    EXPECT_EQ(f.composer->unseenCount(), 1u); // 1 was drawn, so it counts as composed
    EXPECT_EQ(f.channel.stats().unitsUnseen(), 1u);
}

// Every picture made current reaches the presenter, whichever stream it is of: the active stream's
// ends the frame loop's wait, another's (a still picture whose stream is not the largest picture
// of the scene) has the next frame draw it. A presenter that heard of none of them would leave a
// picture that came after the last frame it drew undrawn while the scene stands still. The active
// stream's composer also tells when its next picture is due, so that the frame loop draws no
// frame of its own just before it.
TEST(VisualComposer, TellsThePresenterOfEveryPictureOfAnActiveStreamOrNot) {
    struct Case {
        bool active;
        int wakes;
        int pictureChanges;
    };
    for (const Case& c : {Case{true, 2, 0}, Case{false, 0, 2}}) {
        SCOPED_TRACE(c.active ? "active" : "not active");
        systemstest::RecordingPresenter presenter;
        const zelRef<zelClientSession> session(new zelClientSession(nullptr));
        session->setSessionPresenter(&presenter);
        zelTaskGroup group;
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
        {
            zelEsChannel channel(session.get(), 1, zelEmptyPipelineFactory(),
                                 zelSystemEngineClock());
            channel.setPresenter(c.active, &presenter);
            const zelRef<zelVisualComposer> composer = zelMakeRef<zelVisualComposer>(&channel);
            composer->setTaskGroup(&group);
            composer->loadOffset();
            composer->onPlayState(8);
            composer->onUnit(makeUnit(1, std::max<zelInt64>(now() - composer->offset() - 1, 0)));
            const zelInt64 later = now() + 200;
            composer->onUnit(makeUnit(2, later - composer->offset()));
            EXPECT_TRUE(eventually([&] { return composer->presentedCount() == 2; }));
            EXPECT_TRUE(eventually([&] { return composer->isIdle(); }));
            EXPECT_EQ(presenter.wakes.load(), c.wakes);
            EXPECT_EQ(presenter.pictureChanges.load(), c.pictureChanges);
            EXPECT_EQ(presenter.nextPictureDue.load(), c.active ? later : 0);
            composer->onPlayState(16);
            EXPECT_TRUE(eventually([&] { return composer->isIdle(); }));
            group.stopWorkers();
            composer->ownerGone();
        }
        session->setSessionPresenter(nullptr);
        session->shutdown();
    }
}

// The scene's tick asks each composer whether it plays and where its media is, on the render
// thread: the answer never waits for a task that holds the composer (on a busy machine such a
// task's thread may not run again for tens of milliseconds).
TEST(VisualComposer, TellsWhetherItPlaysAndItsMediaTimeWhileATaskHoldsIt) {
    struct HeldPresenter : systemstest::RecordingPresenter {
        void wakeUp() override {
            RecordingPresenter::wakeUp();
            inside.store(true);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::atomic<bool> inside{false};
        std::atomic<bool> release{false};
    };
    HeldPresenter presenter;
    const zelRef<zelClientSession> session(new zelClientSession(nullptr));
    session->setSessionPresenter(&presenter);
    zelTaskGroup group;
    group.createWorkers(1, true, zel::priority::normal);
    while (!group.allRunning())
        std::this_thread::yield();
    {
        zelEsChannel channel(session.get(), 1, zelEmptyPipelineFactory(), zelSystemEngineClock());
        channel.setPresenter(true, &presenter);
        const zelRef<zelVisualComposer> composer = zelMakeRef<zelVisualComposer>(&channel);
        composer->setTaskGroup(&group);
        composer->loadOffset();
        composer->onPlayState(8);
        auto unit = makeUnit(1, std::max<zelInt64>(now() - composer->offset() - 1, 0));
        unit->mediaTime = 2.5;
        composer->onUnit(std::move(unit));
        // The task presents the picture and, still holding the composer, tells the presenter.
        ASSERT_TRUE(eventually([&] { return presenter.inside.load(); }));
        std::atomic<bool> answered{false};
        bool playing = false;
        double mediaTime = 0.0;
        zelInt32 state = 0;
        std::thread renderer([&] {
            playing = composer->isPlaying();
            mediaTime = composer->getMediaTime();
            state = composer->playState();
            answered.store(true);
        });
        const bool inTime = eventually([&] { return answered.load(); });
        presenter.release.store(true);
        renderer.join();
        EXPECT_TRUE(inTime) << "the answers waited for the task";
        EXPECT_TRUE(playing);
        EXPECT_EQ(mediaTime, 2.5);
        EXPECT_EQ(state, 8);
        composer->onPlayState(16);
        EXPECT_TRUE(eventually([&] { return composer->isIdle(); }));
        EXPECT_FALSE(composer->isPlaying());
        group.stopWorkers();
        composer->ownerGone();
    }
    session->setSessionPresenter(nullptr);
    session->shutdown();
}

TEST(VisualComposer, QueuesWhilePausedAndPresentsOnPlay) {
    VisualFixture f;
    f.composer->onPlayState(32);
    f.send(1);
    f.send(2);
    EXPECT_EQ(f.composer->queuedCount(), 2);
    EXPECT_TRUE(f.idle());
    EXPECT_EQ(f.currentSequence(), -1);
    f.composer->onPlayState(8);
    EXPECT_TRUE(eventually([&] { return f.currentSequence() == 2; }));
    EXPECT_EQ(f.composer->queuedCount(), 0);
}

TEST(VisualComposer, KeepsItsPicturesInOrderWhenAPauseShorterThanTheNextPicturesWaitGetsOne) {
    // The first picture's task is already with the worker, due in 300 ms, when the pause comes;
    // a picture that comes while paused waits in the queue, and the play comes before the first
    // one's time. Still one picture at a time goes to the worker: the third, due sooner than the
    // second, is presented after it, and is the one left showing.
    VisualFixture f;
    const zelInt64 offset = f.composer->offset();
    const zelInt64 start = now();
    f.composer->onPlayState(8);
    f.composer->onUnit(makeUnit(1, start + 300 - offset));
    f.composer->onPlayState(32);
    f.composer->onUnit(makeUnit(2, start + 1500 - offset));
    f.composer->onPlayState(8);
    f.composer->onUnit(makeUnit(3, start + 400 - offset));
    ASSERT_TRUE(eventually([&] { return f.composer->presentedCount() >= 3; }));
    ASSERT_TRUE(eventually([&] { return f.idle(); }));
    EXPECT_EQ(f.currentSequence(), 3);
}

TEST(VisualComposer, ClearsItsQueueOnSeekAndReturnsSkippedPicturesUnseen) {
    VisualFixture f;
    f.composer->onPlayState(32);
    f.send(1);
    f.send(2);
    f.composer->onPlayState(128);
    EXPECT_EQ(f.composer->queuedCount(), 0);
    f.send(3, true); // decoded before the first random-access picture after the seek
    ASSERT_TRUE(eventually([&] { return f.idle(); }));
    EXPECT_EQ(f.currentSequence(), -1);
    f.send(4);
    EXPECT_TRUE(eventually([&] { return f.currentSequence() == 4; }));
}

TEST(VisualComposer, ShowsThePicturesBeforeATimedSeekUpToItsTime) {
    VisualFixture f;
    f.composer->onPlayState(8);
    const zelInt64 offset = f.composer->offset();
    const zelInt64 start = now();
    // The first is handed to the worker at once; the others wait in the queue. The times leave a
    // busy machine a second before the first picture's.
    f.composer->onUnit(makeUnit(1, start + 1000 - offset, false));
    f.composer->onUnit(makeUnit(2, start + 1500 - offset, false));
    f.composer->onUnit(makeUnit(3, start + 3000 - offset, false));
    f.composer->setStateTime(start + 2000);
    f.composer->onPlayState(128);
    EXPECT_EQ(f.composer->queuedCount(), 1) << "the picture due after the seek's time goes";
    EXPECT_TRUE(eventually([&] { return f.currentSequence() == 2; }));
    f.composer->onUnit(makeUnit(4, std::max<zelInt64>(now() - offset - 1, 0), false));
    EXPECT_TRUE(eventually([&] { return f.currentSequence() == 4; }));
    // Untimed, or from a pause, a seek shows nothing of the place before it.
    f.composer->onPlayState(32);
    f.composer->onUnit(makeUnit(5, now() + 200 - offset, false));
    f.composer->setStateTime(now() + 400);
    f.composer->onPlayState(128);
    EXPECT_EQ(f.composer->queuedCount(), 0);
}

TEST(VisualComposer, ShowsNothingOfAPlayThatAStopEndedWhenTheNextPlayComesFirst) {
    // The picture's task is already handed to the worker, due in 300 ms, when the stop clears
    // the queue; the play after it comes before that time. Its picture belongs to the play that
    // ended (a rewind at a stream's end would show the end again, and end the new play at once).
    VisualFixture f;
    f.composer->onPlayState(8);
    f.composer->onUnit(makeUnit(1, now() - f.composer->offset() + 300));
    f.composer->onPlayState(16);
    f.composer->onPlayState(8);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(eventually([&] { return f.idle(); }));
    EXPECT_EQ(f.currentSequence(), -1);
    EXPECT_EQ(f.composer->presentedCount(), 0u);
    f.send(2); // the queue goes on with the new play's pictures
    EXPECT_TRUE(eventually([&] { return f.currentSequence() == 2; }));
}

TEST(VisualComposer, GivesUpNothingWhenStoppedOrDisabled) {
    VisualFixture f;
    f.composer->onPlayState(8);
    f.send(1);
    ASSERT_TRUE(eventually([&] { return f.currentSequence() == 1; }));
    f.composer->onPlayState(16);
    EXPECT_EQ(f.currentSequence(), -1);
    f.send(2);
    EXPECT_EQ(f.composer->queuedCount(), 0);
    EXPECT_TRUE(f.idle());
}

// A picture stream's channel with the real visual composer, on a worker of the test's own; its
// listener notes each end and how many pictures the composer had presented by then.
class VisualChannelFactory : public StubPipelineFactory {
public:
    explicit VisualChannelFactory(zelTaskGroup& group) : m_group(group) {}
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32) override {
        zelRef<zelVisualComposer> made = zelMakeRef<zelVisualComposer>(&channel);
        made->setTaskGroup(&m_group);
        visual = made.get();
        return made;
    }
    zelVisualComposer* visual = nullptr;

private:
    zelTaskGroup& m_group;
};

struct EndListener : zelEsConditionListener {
    void endOfStream(const zelEsEvent&) override {
        int none = -1;
        presentedAtEnd.compare_exchange_strong(none, static_cast<int>(composer->presentedCount()));
        ends.fetch_add(1);
    }
    zelVisualComposer* composer = nullptr;
    std::atomic<int> ends{0};
    std::atomic<int> presentedAtEnd{-1}; // at the first end
};

struct VisualChannel {
    VisualChannel() : factory(group), channel(nullptr, 3, factory, zelSystemEngineClock()) {
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
        descriptor.esId.setValue(3);
        descriptor.decoderConfig.streamType.setValue(4);
        descriptor.decoderConfig.objectTypeIndication.setValue(32);
        zelEsChannelInfo info;
        info.duration = 10.0;
        channel.setEsId(3);
        channel.setDescriptor(&descriptor, &info);
        result = channel.setup();
        listener.composer = factory.visual;
        channel.addConditionListener(&listener);
    }
    ~VisualChannel() {
        channel.removeConditionListener(&listener);
        if (factory.visual) {
            factory.visual->onPlayState(16);
            EXPECT_TRUE(eventually([&] { return factory.visual->isIdle(); }));
        }
        group.stopWorkers();
    }
    // A picture of the given media time, due after `inMs`.
    void send(zelUInt32 sequence, double mediaTime, zelInt64 inMs) {
        auto unit = makeUnit(sequence, std::max<zelInt64>(now() - factory.visual->offset() + inMs, 0));
        unit->mediaTime = mediaTime;
        factory.visual->onUnit(std::move(unit));
    }

    zelTaskGroup group;
    VisualChannelFactory factory;
    zelES_Descriptor descriptor;
    zelEsChannel channel;
    EndListener listener;
    int result = -1;
};

TEST(VisualComposer, TellsTheEndAfterThePicturesQueuedBeforeItThoughNoneReachedTheEnd) {
    VisualChannel v;
    ASSERT_EQ(v.result, 0);
    ASSERT_NE(v.factory.visual, nullptr);
    v.factory.visual->onPlayState(8);
    // The decoder skipped the stream's last pictures: the last one sent is at 8 s of 10.
    v.send(1, 7.9, 0);
    v.send(2, 8.0, 100);
    ASSERT_EQ(v.factory.visual->endOfStream(), 0);
    ASSERT_TRUE(eventually([&] { return v.listener.ends.load() == 1; }));
    EXPECT_EQ(v.listener.presentedAtEnd.load(), 2) << "the end came before the last picture";
    EXPECT_TRUE(v.factory.visual->isEnded());
    // A picture near the end after it tells nothing more.
    v.send(3, 10.0, 0);
    ASSERT_TRUE(eventually([&] { return v.factory.visual->presentedCount() == 3; }));
    EXPECT_EQ(v.listener.ends.load(), 1);
}

TEST(VisualComposer, NeverTellsAnEndThatAStopCameBefore) {
    VisualChannel v;
    ASSERT_EQ(v.result, 0);
    ASSERT_NE(v.factory.visual, nullptr);
    v.factory.visual->onPlayState(8);
    // The end waits behind a picture due later; the stop (a rewind) clears both.
    v.send(1, 8.0, 300);
    ASSERT_EQ(v.factory.visual->endOfStream(), 0);
    v.factory.visual->onPlayState(16);
    v.factory.visual->onPlayState(8);
    // The new play's picture and end: an end left from the play before would run first.
    v.send(2, 1.0, 0);
    ASSERT_EQ(v.factory.visual->endOfStream(), 0);
    ASSERT_TRUE(eventually([&] { return v.listener.ends.load() >= 1; }));
    EXPECT_EQ(v.listener.presentedAtEnd.load(), 1) << "an end of the play before was told";
    EXPECT_EQ(v.listener.ends.load(), 1);
}

TEST(VisualComposer, TellsNoEndReachedByAUnitOfAPlayThatANewOneFollowed) {
    struct Case {
        const char* what;
        int playsBack; // how many plays before the current one the unit was decoded in; -1 any
        bool told;
    };
    const Case cases[] = {
        {"a unit of the current play", 0, true},
        {"a unit of the play before the stage discarded its units", 1, false},
        {"a unit of no play in particular", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VisualChannel v;
        ASSERT_EQ(v.result, 0);
        v.factory.visual->onPlayState(8);
        const zelUInt32 decodedIn = v.channel.playGeneration();
        // The stage discarded what it held (a stop and a play, a seek) while the unit was on
        // its way.
        if (c.playsBack > 0)
            v.channel.beginPlayGeneration();
        auto unit = makeUnit(1, std::max<zelInt64>(now() - v.factory.visual->offset(), 0));
        unit->mediaTime = 9.95;
        unit->generation = c.playsBack < 0 ? zelChannelUnit::anyPlay : decodedIn;
        v.factory.visual->onUnit(std::move(unit));
        ASSERT_TRUE(eventually([&] { return v.factory.visual->presentedCount() == 1; }));
        EXPECT_EQ(v.listener.ends.load(), c.told ? 1 : 0);
        EXPECT_EQ(v.factory.visual->isEnded(), c.told);
        EXPECT_EQ(v.channel.staleEnds(), c.told ? 0u : 1u);
    }
}

TEST(VisualComposer, TellsNoEndFurtherIntoTheStreamThanANewPlayHadTimeToShow) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> queued; // media time, play start
        bool told;
    };
    const Case cases[] = {
        // A unit near the end of the play before, come in with the new play's first units.
        {"a play from the start", {{0.0, -1.0}, {9.95, -1.0}, {0.04, -1.0}}, false},
        // Units from the sync point before the position come at once: the play starts there.
        {"a seek near the end", {{9.5, 9.9}, {9.9, 9.9}, {9.95, 9.9}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VisualChannel v;
        ASSERT_EQ(v.result, 0);
        v.factory.visual->onPlayState(8);
        v.channel.beginPlayGeneration();
        for (const auto& unit : c.queued)
            v.channel.noteUnitQueued(unit.first, unit.second);
        auto unit = makeUnit(1, std::max<zelInt64>(now() - v.factory.visual->offset(), 0));
        unit->mediaTime = 9.95;
        unit->generation = v.channel.playGeneration();
        v.factory.visual->onUnit(std::move(unit));
        ASSERT_TRUE(eventually([&] { return v.factory.visual->presentedCount() == 1; }));
        EXPECT_EQ(v.listener.ends.load(), c.told ? 1 : 0);
        EXPECT_EQ(v.channel.staleEnds(), c.told ? 0u : 1u);
    }
}

TEST(VisualComposer, TellsNoEndQueuedForAPlayThatANewOneFollowed) {
    VisualChannel v;
    ASSERT_EQ(v.result, 0);
    v.factory.visual->onPlayState(8);
    // The last picture and the end behind it, queued in one play; the stage then discards its
    // units for a new play before they run (the composer's queue is left as it is).
    v.send(1, 8.0, 200);
    ASSERT_EQ(v.factory.visual->endOfStream(), 0);
    v.channel.beginPlayGeneration();
    ASSERT_TRUE(eventually([&] { return v.channel.staleEnds() == 1; }));
    EXPECT_EQ(v.listener.ends.load(), 0);
    EXPECT_FALSE(v.factory.visual->isEnded());
    // The new play's own end is told.
    ASSERT_EQ(v.factory.visual->endOfStream(), 0);
    ASSERT_TRUE(eventually([&] { return v.listener.ends.load() == 1; }));
    EXPECT_TRUE(v.factory.visual->isEnded());
}

TEST(VisualComposer, SpansThePlayFromItsFirstPictureToTheEndOfItsLast) {
    VisualChannel v;
    ASSERT_EQ(v.result, 0);
    v.factory.visual->onPlayState(8);
    zelInt64 first = 0;
    zelInt64 end = 0;
    EXPECT_FALSE(v.channel.presentedSpan(first, end));
    // Three pictures 40 ms apart, all due already: each lasts until the next, the last as long
    // as the one before it.
    const zelInt64 line = std::max<zelInt64>(now() - 5000, 0);
    for (zelUInt32 i = 0; i < 3; ++i) {
        auto unit = makeUnit(i, line + 40 * i);
        unit->mediaTime = 0.04 * i;
        v.factory.visual->onUnit(std::move(unit));
    }
    ASSERT_TRUE(eventually([&] { return v.factory.visual->presentedCount() == 3; }));
    ASSERT_TRUE(v.channel.presentedSpan(first, end));
    const zelInt64 offset = v.factory.visual->offset();
    EXPECT_EQ(first, line + offset);
    EXPECT_EQ(end, line + offset + 120);
    // A new play: nothing of it presented yet.
    v.channel.beginPlayGeneration();
    EXPECT_FALSE(v.channel.presentedSpan(first, end));
}

class AudioChannelFactory : public StubPipelineFactory {
public:
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32) override {
        zelRef<zelAudioComposer> made = zelMakeRef<zelAudioComposer>(&channel);
        audio = made.get();
        return made;
    }
    zelAudioComposer* audio = nullptr;
};

// A decoded unit of stereo 16-bit sound: the wave format header, then `frames` samples.
std::unique_ptr<zelChannelUnit> makeSound(zelInt64 time, double mediaTime, zelUInt32 generation,
                                          zelUInt32 frames, zelUInt32 rate) {
    const zelUInt32 size = zelCompositionUnit::audioHeaderSize + frames * 4;
    auto unit = std::make_unique<zelChannelUnit>();
    unit->buffer.reset(new zelUInt8[size]());
    zelUInt8* header = unit->buffer.get();
    header[2] = 2;
    for (int i = 0; i < 4; ++i)
        header[4 + i] = static_cast<zelUInt8>(rate >> (8 * i));
    header[14] = 16;
    unit->capacity = size;
    unit->size = size;
    unit->data = unit->buffer.get();
    unit->time = time;
    unit->mediaTime = mediaTime;
    unit->generation = generation;
    return unit;
}

TEST(AudioComposer, SpansThePlayFromItsFirstUnitToTheEndOfItsLastSound) {
    // 4.04 s of AAC frames (1024 samples at 44.1 kHz): the end is told at the unit that comes
    // within a tenth of a second of the stream's end, before the last units are presented.
    ManualClock clock{100000};
    AudioChannelFactory factory;
    zelES_Descriptor descriptor;
    descriptor.esId.setValue(4);
    descriptor.decoderConfig.streamType.setValue(5);
    descriptor.decoderConfig.objectTypeIndication.setValue(0x40);
    zelEsChannel channel(nullptr, 4, factory, clock);
    zelEsChannelInfo info;
    info.duration = 4.04;
    channel.setEsId(4);
    channel.setDescriptor(&descriptor, &info);
    ASSERT_EQ(channel.setup(), 0);
    ASSERT_NE(factory.audio, nullptr);
    zelAudioComposer& composer = *factory.audio;
    composer.loadOffset();
    composer.onPlayState(8);
    const zelInt64 offset = composer.offset();
    const auto send = [&](int index, zelInt64 line, zelUInt32 generation) {
        const double media = index * 1024 / 44100.0;
        composer.onUnit(makeSound(line + std::llround(media * 1000.0), media, generation, 1024,
                                  44100));
    };
    zelInt64 first = 0;
    zelInt64 end = 0;
    EXPECT_FALSE(channel.presentedSpan(first, end));
    const zelUInt32 play = channel.playGeneration();
    zelInt64 due = 0;
    bool whole = true;
    EXPECT_FALSE(channel.dueEnd(due, whole));
    for (int i = 0; i < 170; ++i)
        send(i, 1000, play);
    ASSERT_FALSE(composer.isEnded());
    ASSERT_TRUE(channel.presentedSpan(first, end));
    EXPECT_EQ(first, 1000 + offset);
    EXPECT_EQ(end, 1000 + offset + 3924 + 23) << "the last unit's time and its 1024 samples";
    // Where the end is due is known from any unit on; the play has handed its sound over whole
    // only once its last unit came (a seek sent before then would take the rest of it).
    ASSERT_TRUE(channel.dueEnd(due, whole));
    EXPECT_EQ(due, 1000 + offset + 4040);
    EXPECT_FALSE(whole);
    // The end is told: the span reaches the stream's end from the last unit's place.
    send(170, 1000, play);
    ASSERT_TRUE(composer.isEnded());
    ASSERT_TRUE(channel.presentedSpan(first, end));
    EXPECT_EQ(end - first, 4040);
    for (int i = 171; i < 173; ++i) {
        send(i, 1000, play);
        ASSERT_TRUE(channel.dueEnd(due, whole));
        EXPECT_FALSE(whole) << "unit " << i << " of 174";
    }
    send(173, 1000, play);
    ASSERT_TRUE(channel.dueEnd(due, whole));
    EXPECT_EQ(due, 1000 + offset + 4040);
    EXPECT_TRUE(whole) << "the last of 174 units";
    // A pause moves the play's units on, its start with them.
    composer.shiftTimes(500);
    ASSERT_TRUE(channel.presentedSpan(first, end));
    EXPECT_EQ(first, 1500 + offset);
    EXPECT_EQ(end - first, 4040);
    // A stop and a new play: a unit of the play before, handed over late, does not start it.
    composer.onPlayState(16);
    channel.beginPlayGeneration();
    composer.onPlayState(8);
    send(171, 1000, play);
    EXPECT_FALSE(channel.presentedSpan(first, end));
    send(0, 9000, channel.playGeneration());
    ASSERT_TRUE(channel.presentedSpan(first, end));
    EXPECT_EQ(first, 9000 + offset);
    EXPECT_EQ(end, 9000 + offset + 23);
    composer.onPlayState(16);
}

struct AudioFixture {
    AudioFixture() : channel(nullptr, 1, zelEmptyPipelineFactory(), clock) {
        composer = zelMakeRef<zelAudioComposer>(&channel);
        composer->loadOffset();
        composer->onPlayState(8);
    }
    ~AudioFixture() { composer->ownerGone(); }
    void send(zelUInt32 sequence, zelInt64 time) { composer->onUnit(makeUnit(sequence, time)); }
    // What the reader gets next, and it is done with it at once; -1 for nothing.
    int read(zelUInt32 reader) {
        zelCompositionUnit* unit = composer->lockCurrent(reader);
        const int sequence = unit ? static_cast<int>(static_cast<zelChannelUnit*>(unit)->sequence) : -1;
        composer->unlockCurrent(reader);
        return sequence;
    }

    ManualClock clock{100000};
    zelEsChannel channel;
    zelRef<zelAudioComposer> composer;
};

TEST(AudioComposer, GivesTwoReadersEveryUnitOnce) {
    AudioFixture f;
    std::map<zelUInt32, std::vector<int>> got;
    f.composer->lockCurrent(1); // both readers are known before the first unit
    f.composer->unlockCurrent(1);
    f.composer->lockCurrent(2);
    f.composer->unlockCurrent(2);
    for (zelUInt32 i = 0; i < 6; ++i) {
        f.send(i, f.clock.nowMs() - 400 + 20 * i); // all due already
        // Reader 1 keeps up; reader 2 reads in bursts.
        got[1].push_back(f.read(1));
        if (i % 3 == 2)
            for (int sequence; (sequence = f.read(2)) >= 0;)
                got[2].push_back(sequence);
    }
    const std::vector<int> all = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(got[1], all);
    EXPECT_EQ(got[2], all);
    EXPECT_EQ(f.read(1), -1);
}

// Sound nodes on one stream read it at their own pace on the output's thread: one may hold a
// unit it has half played while another, done with it, finds nothing new (its lock gets nothing
// and its unlock must release nothing) and later reads on. The held unit stays until its holder
// lets it go.
TEST(AudioComposer, KeepsAUnitOneReaderHoldsWhileAnotherFindsNothingNewAndReadsOn) {
    AudioFixture f;
    f.read(1);
    f.read(2);
    const zelInt64 t = f.clock.nowMs() - 400; // every unit is due already
    f.send(0, t);
    zelCompositionUnit* held = f.composer->lockCurrent(2); // half played, kept for the next pass
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(f.read(1), 0);
    for (int look = 0; look < 3; ++look)
        EXPECT_EQ(f.read(1), -1); // nothing new, several passes of the output
    f.send(1, t + 20);
    EXPECT_EQ(f.read(1), 1);
    EXPECT_EQ(f.composer->copyCount(), 2u) << "the unit reader 2 holds went";
    EXPECT_EQ(static_cast<zelChannelUnit*>(held)->sequence, 0u);
    f.composer->unlockCurrent(2);
    EXPECT_EQ(f.read(2), 1);
    EXPECT_EQ(f.composer->copyCount(), 1u) << "both readers had the first: it goes";
}

TEST(AudioComposer, StampsUnitsWithTheOffsetAndKeepsThemUntilTheNextIsDue) {
    AudioFixture f;
    const zelInt64 t = f.clock.nowMs();
    f.composer->lockCurrent(1);
    f.composer->unlockCurrent(1);
    f.send(0, t);
    f.send(1, t + 20);
    zelCompositionUnit* first = f.composer->lockCurrent(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->time, t + 300);
    f.composer->unlockCurrent(1);
    EXPECT_EQ(f.composer->copyCount(), 2u); // the second's time has not come
    f.clock.set(t + 320);
    f.read(1);
    EXPECT_EQ(f.composer->copyCount(), 1u);
}

// A seek told ahead of its time: what the composer holds of the play before plays up to that
// time and fades out to it; the new play's sound starts there, fading in; the stream sounds on
// meanwhile. A seek without a time halts it at once.
TEST(AudioComposer, EndsTheSoundBeforeATimedSeekAtItsTimeAndStartsTheNewPlayThere) {
    AudioFixture f;
    const auto level = [](const zelCompositionUnit& unit, zelUInt32 frame) {
        const zelUInt8* at = unit.data + zelCompositionUnit::audioHeaderSize + frame * 4;
        return static_cast<zelInt16>(at[0] | (at[1] << 8));
    };
    const auto sound = [&](zelInt64 time, zelUInt32 frames) {
        auto unit = makeSound(time, 0.0, f.channel.playGeneration(), frames, 48000);
        for (zelUInt32 i = 0; i < frames * 2; ++i) {
            unit->buffer[zelCompositionUnit::audioHeaderSize + 2 * i] = 0x10;
            unit->buffer[zelCompositionUnit::audioHeaderSize + 2 * i + 1] = 0x27; // 10000
        }
        f.composer->onUnit(std::move(unit));
    };
    const zelInt64 t = f.clock.nowMs();
    const zelInt64 offset = f.composer->offset();
    for (int i = 0; i < 10; ++i)
        sound(t + 10 * i, 480); // 10 ms each, presented from t + offset on
    ASSERT_NE(f.composer->lockCurrent(1), nullptr); // the reader has taken the first
    f.composer->unlockCurrent(1);

    const zelInt64 cutAt = t + offset + 55;
    f.composer->setStateTime(cutAt);
    f.composer->onPlayState(128);
    EXPECT_FALSE(f.composer->isHalted()) << "the sound before the seek plays on";
    ASSERT_EQ(f.composer->copyCount(), 6u) << "those from the cut on are gone";
    zelCompositionUnit* unit = nullptr;
    for (int i = 1; i < 6; ++i) {
        unit = f.composer->lockCurrent(1);
        ASSERT_NE(unit, nullptr);
        f.composer->unlockCurrent(1);
    }
    EXPECT_EQ(unit->time, t + offset + 50);
    ASSERT_EQ(unit->size, zelCompositionUnit::audioHeaderSize + 240u * 4) << "5 ms up to the cut";
    EXPECT_EQ(level(*unit, 0), 10000 * 239 / 240);
    EXPECT_EQ(level(*unit, 239), 0) << "faded out at the cut";

    // The new play: a unit wholly before the cut goes, the next loses what lies before it.
    f.channel.beginPlayGeneration();
    sound(cutAt - offset - 20, 480);
    EXPECT_EQ(f.composer->lockCurrent(1), nullptr);
    f.composer->unlockCurrent(1);
    sound(cutAt - offset - 4, 480);
    unit = f.composer->lockCurrent(1);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->time, cutAt);
    ASSERT_EQ(unit->size, zelCompositionUnit::audioHeaderSize + (480u - 192) * 4);
    EXPECT_LT(level(*unit, 0), 100) << "it fades in";
    EXPECT_EQ(level(*unit, 240), 10000);
    f.composer->unlockCurrent(1);
    f.composer->onPlayState(8);
    EXPECT_FALSE(f.composer->isHalted());

    // A seek asked for now halts the stream's sound.
    f.composer->setStateTime(0);
    f.composer->onPlayState(128);
    EXPECT_TRUE(f.composer->isHalted());
}

// A cut that keeps 1 ms of the copy it falls in fades out over the 4 ms before that too, and a
// new play whose first copy keeps 2 ms after the cut goes on fading in over the next copy: a
// fade over a few frames, or a fade in cut short, would click.
TEST(AudioComposer, FadesOverFiveMillisecondsAtATimedSeeksCutThoughItsCopiesHoldLess) {
    AudioFixture f;
    const auto level = [](const zelCompositionUnit& unit, zelUInt32 frame) {
        const zelUInt8* at = unit.data + zelCompositionUnit::audioHeaderSize + frame * 4;
        return static_cast<zelInt16>(at[0] | (at[1] << 8));
    };
    const auto sound = [&](zelInt64 time) {
        auto unit = makeSound(time, 0.0, f.channel.playGeneration(), 480, 48000);
        for (zelUInt32 i = 0; i < 480 * 2; ++i) {
            unit->buffer[zelCompositionUnit::audioHeaderSize + 2 * i] = 0x10;
            unit->buffer[zelCompositionUnit::audioHeaderSize + 2 * i + 1] = 0x27; // 10000
        }
        f.composer->onUnit(std::move(unit));
    };
    const auto take = [&] {
        zelCompositionUnit* unit = f.composer->lockCurrent(1);
        f.composer->unlockCurrent(1);
        return unit;
    };
    const zelInt64 t = f.clock.nowMs();
    const zelInt64 offset = f.composer->offset();
    for (int i = 0; i < 10; ++i)
        sound(t + 10 * i);      // 10 ms each
    ASSERT_NE(take(), nullptr); // the reader has taken the first

    const zelInt64 cutAt = t + offset + 51;
    f.composer->setStateTime(cutAt);
    f.composer->onPlayState(128);
    ASSERT_EQ(f.composer->copyCount(), 6u);
    std::vector<zelInt16> out; // the sound of the copies at 40 and 50 ms
    for (int i = 1; i < 6; ++i) {
        zelCompositionUnit* unit = take();
        ASSERT_NE(unit, nullptr);
        const zelUInt32 frames = (unit->size - zelCompositionUnit::audioHeaderSize) / 4;
        for (zelUInt32 n = 0; i >= 4 && n < frames; ++n)
            out.push_back(level(*unit, n));
    }
    ASSERT_EQ(out.size(), 480u + 48) << "1 ms of the last copy up to the cut";
    const std::size_t fadeStart = out.size() - 240;
    EXPECT_EQ(out[fadeStart - 1], 10000);
    EXPECT_EQ(out[fadeStart], 10000 * 239 / 240);
    EXPECT_EQ(out.back(), 0) << "faded out at the cut";
    for (std::size_t n = fadeStart; n < out.size(); ++n)
        EXPECT_NEAR(out[n - 1] - out[n], 10000 / 240, 1) << n;

    // The new play's first copy starts 8 ms before the cut: 2 ms of it are left.
    f.channel.beginPlayGeneration();
    sound(cutAt - offset - 8);
    sound(cutAt - offset + 2);
    sound(cutAt - offset + 12);
    std::vector<zelInt16> in;
    for (int i = 0; i < 2; ++i) {
        zelCompositionUnit* unit = take();
        ASSERT_NE(unit, nullptr);
        if (i == 0) {
            EXPECT_EQ(unit->time, cutAt);
        }
        const zelUInt32 frames = (unit->size - zelCompositionUnit::audioHeaderSize) / 4;
        for (zelUInt32 n = 0; n < frames; ++n)
            in.push_back(level(*unit, n));
    }
    ASSERT_EQ(in.size(), 96u + 480);
    for (std::size_t n = 0; n < 240; ++n)
        EXPECT_NEAR(in[n], 10000.0 * (n + 1) / 241, 1.0) << n;
    EXPECT_EQ(in[240], 10000) << "the fade in ends 5 ms after the cut";
    zelCompositionUnit* unit = take();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(level(*unit, 0), 10000) << "the copy after it is whole";
    f.composer->onPlayState(8);
}

// A presentation played again gets a new audio source, a new reader; the old one has gone.
TEST(AudioComposer, StaysBoundedWhenAReaderLeavesAndAnotherReads) {
    AudioFixture f;
    f.read(1);
    f.read(2);
    for (zelUInt32 i = 0; i < 40; ++i) {
        f.send(i, f.clock.nowMs());
        f.clock.advance(25);
        f.read(1);
    }
    // Reader 2 never read: all it has not had waits for it.
    EXPECT_GE(f.composer->copyCount(), 40u);
    f.composer->removeReader(2);
    EXPECT_LE(f.composer->copyCount(), 14u);
    size_t most = 0;
    for (zelUInt32 i = 40; i < 2400; ++i) {
        f.send(i, f.clock.nowMs());
        f.clock.advance(25);
        EXPECT_EQ(f.read(1), static_cast<int>(i));
        most = std::max(most, f.composer->copyCount());
    }
    EXPECT_LE(most, 14u);
}

TEST(AudioComposer, DropsPassedCopiesWhenItsLastReaderLeaves) {
    AudioFixture f;
    f.read(1);
    for (zelUInt32 i = 0; i < 40; ++i) {
        f.send(i, f.clock.nowMs());
        f.clock.advance(25);
    }
    EXPECT_EQ(f.composer->copyCount(), 40u);
    f.composer->removeReader(1);
    EXPECT_LE(f.composer->copyCount(), 14u);
    f.composer->removeReader(1); // once gone, nothing more happens
    EXPECT_LE(f.composer->copyCount(), 14u);
}

// A stream that played before its reader came (a source made late) lost what went meanwhile; one
// whose last reader left is no longer listened to, and loses nothing.
TEST(AudioComposer, CountsTheCopiesDroppedBeforeItsFirstReaderOnlyAndHandsTheCountOutOnce) {
    AudioFixture f;
    for (zelUInt32 i = 0; i < 40; ++i) {
        f.send(i, f.clock.nowMs());
        f.clock.advance(25);
    }
    const size_t kept = f.composer->copyCount();
    EXPECT_EQ(f.composer->takeUnreadDrops(), 40u - kept);
    EXPECT_EQ(f.composer->takeUnreadDrops(), 0u);
    EXPECT_EQ(f.read(1), static_cast<int>(40 - kept)) << "the reader starts at what was kept";
    f.composer->removeReader(1);
    for (zelUInt32 i = 40; i < 80; ++i) {
        f.send(i, f.clock.nowMs());
        f.clock.advance(25);
    }
    EXPECT_LE(f.composer->copyCount(), 14u);
    EXPECT_EQ(f.composer->takeUnreadDrops(), 0u);
}

TEST(AudioComposer, StaysBoundedWithoutReaders) {
    AudioFixture f;
    size_t most = 0;
    // 60 s of 25 ms units that nobody reads.
    for (zelUInt32 i = 0; i < 2400; ++i) {
        f.send(i, f.clock.nowMs());
        f.clock.advance(25);
        most = std::max(most, f.composer->copyCount());
    }
    // What has not reached its time (the 300 ms offset) and little more.
    EXPECT_LE(most, 14u);
    EXPECT_GE(most, 12u);
}

} // namespace
