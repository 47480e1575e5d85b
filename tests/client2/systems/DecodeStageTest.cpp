// The decode stage's state machine and queue: which units it keeps, when their tasks are due,
// and that it decodes only when the play state lets it.

#include "support/PipelineDoubles.h"

#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelDecoderConfigDescriptor.h"
#include "client2/systems/zelDecodeStageBase.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelSyncLayer.h"
#include "client2/systems/zelVideoDecodeStage.h"
#include "runtime/zelClock.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using state = zelDecodeStageBase::state;

// Counts what reaches it; decode waits can be awaited.
struct DecoderLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    std::vector<zelUInt8> decoded; // each decoded unit's first byte, in decoding order
    int decodes = 0;
    int configResult = 0;

    bool waitForDecodes(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return decodes >= count; });
    }
    int decodeCount() {
        std::lock_guard<std::mutex> guard(mutex);
        return decodes;
    }
};

class LoggingDecoder : public zelStreamDecoder {
public:
    explicit LoggingDecoder(DecoderLog& log) : m_log(log) {}
    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const*, const zelUInt32*) override {
        return m_log.configResult;
    }
    int decode(zelUInt8, const zelUInt8* const* data, const zelUInt32* sizes, zelUInt8*,
               zelUInt32*, const zelUInt32*) override {
        std::lock_guard<std::mutex> guard(m_log.mutex);
        if (data != nullptr && data[0] != nullptr && sizes != nullptr && sizes[0] > 0)
            m_log.decoded.push_back(data[0][0]);
        ++m_log.decodes;
        m_log.changed.notify_all();
        return 0;
    }
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    zelUInt32 getOutputSize() override { return 64; }
    const char* getName() override { return "logging"; }
    void handleEvent(int code) override {
        std::lock_guard<std::mutex> guard(m_log.mutex);
        m_log.events.push_back(code);
    }

private:
    DecoderLog& m_log;
};

class LoggingElement : public zel::decoder::factoryElement {
public:
    explicit LoggingElement(DecoderLog& log) : m_log(log) {}
    std::unique_ptr<zelStreamDecoder> create(const zelDecoderConfigDescriptor&) const override {
        return std::make_unique<LoggingDecoder>(m_log);
    }

private:
    DecoderLog& m_log;
};

struct ConditionRecorder : zelEsConditionListener {
    void endOfStream(const zelEsEvent&) override {}
    void error(const zelEsEvent&) override { ++errors; }
    int errors = 0;
};

// One stage of a kind over a channel, with a registry that makes logging decoders and, when
// asked, a worker of its own for its tasks.
struct StageFixture {
    StageFixture(zelUInt32 streamType, zelUInt32 objectType)
        : channel(nullptr, 1, zelEmptyPipelineFactory(), zelSystemEngineClock()) {
        descriptor.streamType.setValue(streamType);
        descriptor.objectTypeIndication.setValue(objectType);
        auto dsi = std::make_unique<zelDecoderSpecificInfo>();
        const zelUInt8 bytes[] = {0x10, 0x20};
        dsi->data.assign(bytes, 2);
        descriptor.decoderSpecificInfo.append(std::move(dsi));
        registry.registerElement(streamType, objectType, std::make_unique<LoggingElement>(log));
        switch (streamType) {
        case 5: stage = std::make_unique<zelAudioDecodeStage>(&channel, zelSystemEngineClock()); break;
        case 4:
            if (objectType == 32)
                stage = std::make_unique<zelVideoDecodeStage>(&channel, zelSystemEngineClock());
            else
                stage = std::make_unique<zelImageDecodeStage>(&channel, zelSystemEngineClock());
            break;
        default:
            stage = std::make_unique<zelCommandDecodeStage>(&channel, zelSystemEngineClock());
        }
        stage->setRegistry(&registry);
        channel.addConditionListener(&conditions);
    }
    // A channel retires its stage before deleting it: a task running on the worker ends first,
    // while the stage is still whole.
    ~StageFixture() {
        if (stage)
            stage->retire();
    }
    int configure() {
        zelDecoderConfigList list;
        list.count = 1;
        list.configs[0] = &descriptor;
        return stage->configure(list);
    }
    void useWorker() {
        group.createWorkers(1, true, zel::priority::normal);
        // A group refuses tasks until its worker runs its loop.
        while (!group.allRunning())
            std::this_thread::yield();
        stage->setTaskGroup(&group);
    }
    void drive(const std::vector<zelInt32>& codes) {
        for (zelInt32 code : codes)
            stage->handleEvent(code);
    }
    // A complete unit whose decoding time is dts (engine ms), its first byte `tag`.
    static std::unique_ptr<zelAccessUnit> unitAt(zelInt64 dts, zelUInt8 tag = 1) {
        auto unit = std::make_unique<zelAccessUnit>();
        unit->capacity = 4;
        unit->used = 4;
        unit->data.reset(new zelUInt8[4]{tag, 2, 3, 4});
        unit->decodingTime = dts;
        unit->compositionTime = dts + 40;
        return unit;
    }
    // Due at once (the scene-like kinds add 100 ms), never below 0.
    static zelInt64 now() {
        zelInt64 ms = 0;
        clockNowMs(ms);
        return std::max<zelInt64>(ms, 100);
    }

    DecoderLog log;
    zel::decoder::factory registry;
    zelDecoderConfigDescriptor descriptor;
    zelEsChannel channel;
    ConditionRecorder conditions;
    zelTaskGroup group;
    std::unique_ptr<zelRegistryDecodeStage> stage;
};

// How each state is reached from Stopped.
std::vector<zelInt32> pathTo(state s) {
    switch (s) {
    case state::stopped: return {};
    case state::playPending: return {8};
    case state::playing: return {8, 8};
    case state::pausePending: return {8, 8, 32};
    case state::paused: return {8, 8, 32, 32};
    case state::stopPending: return {8, 8, 16};
    case state::seekPending: return {128};
    case state::seeking: return {128, 128};
    case state::failure: return {8, 32};
    }
    return {};
}

TEST(DecodeStage, FollowsEveryTransitionOfItsTableAndNoOther) {
    struct Case {
        state from;
        zelInt32 code;
        state to;
    };
    const Case cases[] = {
        {state::stopped, 8, state::playPending},       {state::stopped, 128, state::seekPending},
        {state::playPending, 8, state::playing},       {state::playPending, 32, state::failure},
        {state::playPending, 128, state::failure},     {state::playPending, 16, state::failure},
        {state::playing, 32, state::pausePending},     {state::playing, 128, state::seekPending},
        {state::playing, 16, state::stopPending},      {state::pausePending, 32, state::paused},
        {state::pausePending, 8, state::failure},      {state::pausePending, 128, state::failure},
        {state::pausePending, 16, state::failure},     {state::paused, 8, state::playPending},
        {state::paused, 16, state::stopPending},       {state::paused, 128, state::seekPending},
        {state::stopPending, 16, state::stopped},      {state::stopPending, 32, state::failure},
        {state::stopPending, 8, state::failure},       {state::stopPending, 128, state::failure},
        {state::seekPending, 8, state::seeking},       {state::seekPending, 128, state::seeking},
        {state::seekPending, 32, state::failure},      {state::seekPending, 16, state::failure},
        {state::seeking, 8, state::playing},           {state::seeking, 16, state::stopPending},
        // The way out of Failure.
        {state::failure, 16, state::stopped},
    };
    EXPECT_EQ(zelDecodeStageBase::transitions().size(), std::size(cases));

    const state all[] = {state::stopped,     state::playPending, state::playing,
                         state::pausePending, state::paused,     state::stopPending,
                         state::seekPending, state::seeking,     state::failure};
    for (state from : all) {
        for (zelInt32 code : {8, 16, 32, 128}) {
            state expected = from; // no entry: the state stays
            for (const Case& c : cases)
                if (c.from == from && c.code == code)
                    expected = c.to;
            StageFixture f(3, 1);
            ASSERT_EQ(f.configure(), 0);
            f.drive(pathTo(from));
            ASSERT_EQ(f.stage->currentState(), from);
            const size_t eventsBefore = f.log.events.size();
            const int errorsBefore = f.conditions.errors;
            f.stage->handleEvent(code);
            EXPECT_EQ(f.stage->currentState(), expected)
                << "from " << static_cast<int>(from) << " on " << code;
            // The decoder hears every event, whether the state changed or not.
            ASSERT_EQ(f.log.events.size(), eventsBefore + 1);
            EXPECT_EQ(f.log.events.back(), code);
            // Entering Failure is reported once, to the channel's condition listeners.
            const bool entered = expected == state::failure && from != state::failure;
            EXPECT_EQ(f.conditions.errors - errorsBefore, entered ? 1 : 0)
                << "from " << static_cast<int>(from) << " on " << code;
        }
    }
}

TEST(DecodeStage, LeavesFailureOnStopAndPlaysAgain) {
    StageFixture f(3, 1);
    f.useWorker();
    ASSERT_EQ(f.configure(), 0);
    f.drive({8, 32});
    ASSERT_EQ(f.stage->currentState(), state::failure);
    f.stage->submit(StageFixture::unitAt(StageFixture::now() - 100));
    EXPECT_EQ(f.stage->jobCount(), 0u);
    f.drive({16, 8, 8});
    ASSERT_EQ(f.stage->currentState(), state::playing);
    f.stage->submit(StageFixture::unitAt(StageFixture::now() - 100));
    EXPECT_TRUE(f.log.waitForDecodes(1));
}

TEST(DecodeStage, FreesUnitsWhileStoppedAndHoldsThemUntilAPlayIsConfirmed) {
    StageFixture f(3, 1);
    f.useWorker();
    ASSERT_EQ(f.configure(), 0);
    f.stage->submit(StageFixture::unitAt(StageFixture::now() - 100));
    EXPECT_EQ(f.stage->jobCount(), 0u);

    f.drive({8});
    f.stage->submit(StageFixture::unitAt(StageFixture::now() - 100));
    EXPECT_EQ(f.stage->jobCount(), 1u);
    EXPECT_EQ(f.log.decodeCount(), 0);
    f.drive({8}); // the confirmation: the held task starts
    EXPECT_TRUE(f.log.waitForDecodes(1));
}

TEST(DecodeStage, DuesSceneLikeTasksAHundredMillisecondsLateAndMediaOnTime) {
    struct Case {
        zelUInt32 streamType;
        zelUInt32 objectType;
        zelInt64 delay;
    };
    const Case cases[] = {{3, 1, 100},  {1, 1, 100}, {4, 108, 100}, {10, 3, 100},
                          {5, 64, 0},   {4, 32, 0}};
    for (const Case& c : cases) {
        StageFixture f(c.streamType, c.objectType);
        ASSERT_EQ(f.configure(), 0) << c.streamType;
        f.drive({8}); // held, never posted
        f.stage->submit(StageFixture::unitAt(5000));
        f.stage->submit(StageFixture::unitAt(5040));
        const std::vector<zelInt64> expected = {5000 + c.delay, 5040 + c.delay};
        EXPECT_EQ(f.stage->queuedDueTimes(), expected) << c.streamType << "/" << c.objectType;
        // A rebase moves every queued task by exactly the delta.
        f.stage->lock();
        f.stage->shiftTimes(250);
        f.stage->unlock();
        const std::vector<zelInt64> shifted = {5250 + c.delay, 5290 + c.delay};
        EXPECT_EQ(f.stage->queuedDueTimes(), shifted) << c.streamType << "/" << c.objectType;
    }
}

TEST(DecodeStage, DiscardsEveryUnitWhenTheDecoderRefusesItsConfiguration) {
    // 1 says the stream cannot be decoded; 14 (an image decoder without its configuration) is a
    // failure as well: neither may leave the stage decoding.
    for (int refusal : {1, 14}) {
        StageFixture f(3, 1);
        f.log.configResult = refusal;
        f.useWorker();
        f.configure();
        EXPECT_FALSE(f.stage->isConfigured()) << refusal;
        f.drive({8, 8});
        f.stage->submit(StageFixture::unitAt(StageFixture::now() - 100));
        EXPECT_EQ(f.stage->jobCount(), 0u);
        EXPECT_EQ(f.log.decodeCount(), 0);
        EXPECT_STREQ(f.channel.stats().decoderName(), "logging");
    }
}

TEST(DecodeStage, DropsAUnitReceivedInAPlayStoppedOrSoughtSinceAndKeepsTheNewPlays) {
    // A unit reaches the stage through the sync layer with the play the delivery read from it
    // when the unit came in. One received before the channel's stop or seek and handed over
    // after it (a busy delivery's overdue play-out) is the ending play's: the new play never
    // decodes it. One received since, or of no known play, is the new play's. A pause begins
    // no new play.
    enum class tag { before, now, none };
    struct Case {
        const char* name;
        std::vector<zelInt32> codes; // from Playing
        tag received;
        bool kept;
    };
    const Case cases[] = {
        {"stop, then play", {16, 16, 8}, tag::before, false},
        {"stop, then play", {16, 16, 8}, tag::now, true},
        {"stop, then play", {16, 16, 8}, tag::none, true},
        {"seek", {128}, tag::before, false},
        {"seek", {128}, tag::now, true},
        {"seek", {128}, tag::none, true},
        {"pause, then play", {32, 32, 8}, tag::before, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string(c.received == tag::before ? ", received before"
                                          : c.received == tag::now  ? ", received since"
                                                                    : ", of no known play"));
        StageFixture f(5, 64);
        ASSERT_EQ(f.configure(), 0);
        zelSyncLayer sync(1, &f.channel.stats());
        ASSERT_EQ(sync.init(), 0);
        sync.setDecodeStage(f.stage.get());
        f.drive({8, 8});
        const zelUInt32 before = sync.currentPlay();
        EXPECT_EQ(before, f.channel.playGeneration());
        f.drive(c.codes); // held: the play's confirm never comes here
        zelDeliveryTimeRecord time;
        time.decodingTime = 60000; // far ahead: the job waits in the queue
        time.compositionTime = 60000;
        time.npt = 3.9;
        time.play = c.received == tag::before ? before
                    : c.received == tag::now  ? sync.currentPlay()
                                              : zelDeliveryTimeRecord::anyPlay;
        std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[4 + 3]{1, 2, 3, 4});
        ASSERT_EQ(sync.onPacket(std::move(bytes), 4, time, 0), 0);
        EXPECT_EQ(f.stage->jobCount(), c.kept ? 1u : 0u);
        EXPECT_EQ(f.stage->staleUnitCount(), c.kept ? 0u : 1u);
        sync.setDecodeStage(nullptr);
    }
}

// Before a seek told ahead, what a playing stage would present before the seek's time is decoded
// at once, in order, whether or not its tasks have run; the seek drops the rest. A stage that is
// not playing presents nothing meanwhile and decodes nothing for it.
TEST(DecodeStage, DecodesWhatIsPresentedBeforeATimedSeekAtOnceAndNothingAfterIt) {
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        StageFixture f(3, 1);
        ASSERT_EQ(f.configure(), 0);
        f.drive(playing ? std::vector<zelInt32>{8, 8} : std::vector<zelInt32>{8, 8, 32, 32});
        for (zelInt64 dts : {60000, 60020, 60040, 60060}) // far ahead: their tasks wait
            f.stage->submit(StageFixture::unitAt(dts));
        const std::vector<zelInt64> due = f.stage->queuedDueTimes();
        ASSERT_EQ(due.size(), 4u);
        // Presented 300 ms after its composition time, 40 ms after its decoding time here.
        f.stage->decodeBefore(due[2] + 40 + 300, 300);
        EXPECT_EQ(f.log.decodeCount(), playing ? 2 : 0);
        EXPECT_EQ(f.stage->jobCount(), playing ? 2u : 4u);
        EXPECT_EQ(f.stage->queuedDueTimes().front(), playing ? due[2] : due[0]);
        f.drive({128});
        EXPECT_EQ(f.stage->jobCount(), 0u);
        EXPECT_EQ(f.log.decodeCount(), playing ? 2 : 0);
    }
}

// Runs on a group's worker at its due time and says so.
class ProbeTask : public zelTask {
public:
    struct Flag {
        std::mutex mutex;
        std::condition_variable changed;
        bool ran = false;
        bool waitUntilRun() {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(20), [&] { return ran; });
        }
    };
    explicit ProbeTask(Flag& flag) : m_flag(flag) {}
    void run() override {
        std::lock_guard<std::mutex> guard(m_flag.mutex);
        m_flag.ran = true;
        m_flag.changed.notify_all();
    }

private:
    Flag& m_flag;
};

TEST(DecodeStage, KeepsASeeksFirstUnitsWhenATaskOfThePlayBeforeRunsAfterTheSeek) {
    StageFixture f(3, 1);
    f.useWorker();
    ASSERT_EQ(f.configure(), 0);
    f.drive({8, 8});
    const zelInt64 start = StageFixture::now();
    f.stage->submit(StageFixture::unitAt(start + 200)); // posted, due at start + 300
    f.drive({128}); // the seek lets go of its job; the posted task stays with the worker
    const zelUInt32 play = f.channel.playGeneration();
    f.stage->submit(StageFixture::unitAt(start)); // the seek's first unit waits for its confirm
    ASSERT_EQ(f.stage->jobCount(), 1u);
    // The group's one worker runs a task due later after the leftover one.
    ProbeTask::Flag flag;
    auto probe = std::make_unique<ProbeTask>(flag);
    probe->setGroup(&f.group);
    probe->setDueTime(start + 600);
    ASSERT_EQ(zelTask::post(std::move(probe)), 0);
    ASSERT_TRUE(flag.waitUntilRun());
    EXPECT_EQ(f.stage->jobCount(), 1u) << "the seek's unit is still there";
    EXPECT_EQ(f.channel.playGeneration(), play) << "and still the seek's play";
    EXPECT_EQ(f.log.decodeCount(), 0);
    f.drive({128}); // the confirm: the seek's unit is decoded
    EXPECT_TRUE(f.log.waitForDecodes(1));
}

TEST(DecodeStage, DecodesTheNextPlaysUnitsInOrderWhenATaskOfThePlayBeforeRunsAmongThem) {
    // A task posted before a seek runs once the seek's play is under way, while one of its
    // units is posted and the next waits behind it (due sooner, as a unit decoded early is):
    // that one still waits its turn.
    StageFixture f(3, 1);
    f.useWorker();
    ASSERT_EQ(f.configure(), 0);
    f.drive({8, 8});
    const zelInt64 start = StageFixture::now();
    f.stage->submit(StageFixture::unitAt(start + 200, 1)); // posted, due at start + 300
    f.drive({128, 128}); // sought and confirmed: the posted task stays with the worker
    f.stage->submit(StageFixture::unitAt(start + 900, 2)); // posted, due at start + 1000
    f.stage->submit(StageFixture::unitAt(start + 500, 3)); // queued behind it
    ASSERT_TRUE(f.log.waitForDecodes(2));
    const std::lock_guard<std::mutex> guard(f.log.mutex);
    EXPECT_EQ(f.log.decoded, (std::vector<zelUInt8>{2, 3}));
}

} // namespace
