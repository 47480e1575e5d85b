// The video stage with a decoder whose result flags the test scripts: binding on the first
// unit without losing it, the pool sizes, composition-time order, the decode mode, the
// pull-forward of random-access pictures, the units before a play's start and the picture
// drained at the end; and with the process's visual decoders on real files, each picture's
// time against ffprobe's packets and ffmpeg's pictures.

#include "support/PipelineDoubles.h"

#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "client2/decoders/video/zelVideoDSIParser.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelDecodeModeRecord.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelVideoDecodeStage.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelClock.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

// Every picture the stage hands on, with its time and first bytes.
struct Sent {
    zelInt64 time;
    double mediaTime;
    Bytes head;
};

struct Script {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> flags; // result flags of the picture decodes, in order; 5 when run out
    int bindingCalls = 0;
    int pictureCalls = 0;
    std::vector<int> modes;
    std::vector<Sent> sent;
    bool wantsHeader = false;
    int drainFlags = 0; // what drain returns; it writes 0xDD
    int drainCalls = 0;
    // Flags from the unit's coding type and the decode mode instead of the list: an I-VOP
    // (1) is decoded in modes 1 to 3, a P-VOP (2) in modes 2 and 3; the rest write nothing.
    bool byType = false;
    int mode = 3;
    std::vector<int> decodedTypes; // coding types of the units the decoder decoded, in order
    int ends = 0;          // ends of the stream told to the composer
    int endAfterSent = -1; // how many pictures it had been sent by the last of them

    bool waitForSent(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return sent.size() >= count; });
    }
    bool waitForPictureCalls(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return pictureCalls >= count; });
    }
};

// A visual decoder whose decode returns the scripted flags; the unit's first byte is its
// coding type.
class ScriptedVideoDecoder : public zelStreamDecoder {
public:
    explicit ScriptedVideoDecoder(Script& script) : m_script(script) {}
    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const*, const zelUInt32*) override { return 0; }
    int decode(zelUInt8, const zelUInt8* const* data, const zelUInt32* sizes, zelUInt8* output,
               zelUInt32* outputSize, const zelUInt32*) override {
        std::lock_guard<std::mutex> guard(m_script.mutex);
        if (!output) {
            ++m_script.bindingCalls;
            return 0;
        }
        ++m_script.pictureCalls;
        m_script.changed.notify_all();
        if (m_script.byType) {
            const int type = data && data[0] && sizes[0] ? data[0][0] : 0;
            const int mode = m_script.mode;
            const bool wanted = (type == 1 && mode >= 1) || (type == 2 && mode >= 2);
            const int kind = type == 1 ? 4 : type == 2 ? 8 : 16;
            if (!wanted)
                return kind | 2;
            m_script.decodedTypes.push_back(type);
            std::memset(output, 0xEE, *outputSize);
            return kind | 1;
        }
        const int flags = m_script.flags.empty() ? 5 : m_script.flags.front();
        if (!m_script.flags.empty())
            m_script.flags.pop_front();
        std::memset(output, 0xEE, *outputSize);
        return flags;
    }
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    zelUInt32 getOutputSize() override { return 64; }
    const char* getName() override { return "scripted video"; }
    bool wantsPictureHeader() override { return m_script.wantsHeader; }
    void setDecodeMode(int mode) override {
        std::lock_guard<std::mutex> guard(m_script.mutex);
        m_script.modes.push_back(mode);
        m_script.mode = mode;
    }
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override {
        return data && size ? data[0] : 0;
    }
    int drain(zelUInt8* output, zelUInt32* outputSize) override {
        std::lock_guard<std::mutex> guard(m_script.mutex);
        ++m_script.drainCalls;
        if (m_script.drainFlags & 1)
            std::memset(output, 0xDD, *outputSize);
        return m_script.drainFlags;
    }

private:
    Script& m_script;
};

class ScriptedElement : public zel::decoder::factoryElement {
public:
    explicit ScriptedElement(Script& script) : m_script(script) {}
    std::unique_ptr<zelStreamDecoder> create(const zelDecoderConfigDescriptor&) const override {
        return std::make_unique<ScriptedVideoDecoder>(m_script);
    }

private:
    Script& m_script;
};

// Writes down what it is given and returns the unit to the pool.
class RecordingComposer : public StubComposer {
public:
    RecordingComposer(zelEsChannel& channel, Script& script) : m_channel(channel), m_script(script) {}
    int onUnit(std::unique_ptr<zelChannelUnit> unit) override {
        {
            std::lock_guard<std::mutex> guard(m_script.mutex);
            m_script.sent.push_back(
                {unit->time, unit->mediaTime, Bytes(unit->buffer.get(), unit->buffer.get() + 32)});
            m_script.changed.notify_all();
        }
        m_channel.returnUnit(std::move(unit));
        return 0;
    }
    void setFormatFlag(bool flag) override { format = flag; }
    int endOfStream() override {
        std::lock_guard<std::mutex> guard(m_script.mutex);
        ++m_script.ends;
        m_script.endAfterSent = static_cast<int>(m_script.sent.size());
        m_script.changed.notify_all();
        return 0;
    }
    bool format = true;

private:
    zelEsChannel& m_channel;
    Script& m_script;
};

class VideoFactory : public zelPipelineFactory {
public:
    VideoFactory(Script& script, zel::decoder::factory& registry, zelTaskGroup& group)
        : m_script(script), m_registry(registry), m_group(group) {}
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32,
                                                      zelUInt32) override {
        auto stage = std::make_unique<zelVideoDecodeStage>(&channel, zelSystemEngineClock());
        stage->setRegistry(&m_registry);
        stage->setTaskGroup(&m_group);
        this->stage = stage.get();
        return stage;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32) override {
        zelRef<RecordingComposer> made = zelMakeRef<RecordingComposer>(channel, m_script);
        composer = made.get();
        return made;
    }
    zelVideoDecodeStage* stage = nullptr;
    RecordingComposer* composer = nullptr;

private:
    Script& m_script;
    zel::decoder::factory& m_registry;
    zelTaskGroup& m_group;
};

Bytes visualConfig() {
    std::ifstream file(std::string(KEMRO_TEST_DATA_DIR) + "/vdec/mp4v_asp_bf2.m4v", std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t i = 0; i + 3 < all.size(); ++i)
        if (all[i] == 0 && all[i + 1] == 0 && all[i + 2] == 1 && all[i + 3] == 0xB6)
            return Bytes(all.begin(), all.begin() + static_cast<long>(i));
    return all;
}

zelInt64 now() {
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

// The engine clock starts at 0 when a session restarts it; the tests date units up to 10 s
// back, and due times must not go below 0.
void waitForClockPast(zelInt64 ms) {
    while (now() < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

struct VideoPipeline {
    // duration: the stream's length in seconds as the channel knows it (-1: not known).
    explicit VideoPipeline(bool wantsHeader, double duration = -1.0)
        : factory(script, registry, group), channel(nullptr, 3, factory, zelSystemEngineClock()) {
        waitForClockPast(10500);
        script.wantsHeader = wantsHeader;
        registry.registerElement(4, 32, std::make_unique<ScriptedElement>(script));
        group.createWorkers(1, true, zel::priority::normal);
        // A group refuses tasks until its worker runs its loop.
        while (!group.allRunning())
            std::this_thread::yield();
        descriptor.esId.setValue(3);
        descriptor.decoderConfig.streamType.setValue(4);
        descriptor.decoderConfig.objectTypeIndication.setValue(32);
        auto dsi = std::make_unique<zelDecoderSpecificInfo>();
        config = visualConfig();
        dsi->data.assign(config.data(), static_cast<zelUInt32>(config.size()));
        descriptor.decoderConfig.decoderSpecificInfo.append(std::move(dsi));
        channel.setEsId(3);
        zelEsChannelInfo info;
        info.duration = duration;
        channel.setDescriptor(&descriptor, &info);
        result = channel.setup();
    }
    ~VideoPipeline() { group.stopWorkers(); }
    void play() {
        factory.stage->handleEvent(8);
        factory.stage->handleEvent(8);
    }
    // A unit of the coding type, due at dts with composition time cts.
    // Its media time is cts in seconds; playStart that of its play's start.
    void submit(zelUInt8 type, zelInt64 dts, zelInt64 cts, zelUInt32 flags = 0,
                double playStart = -1.0) {
        auto unit = std::make_unique<zelAccessUnit>();
        unit->capacity = unit->used = 8;
        unit->data.reset(new zelUInt8[8]{type, 0, 0, 1, 0, 0, 0, 0});
        unit->decodingTime = dts;
        unit->compositionTime = cts;
        unit->mediaTime = static_cast<double>(cts) / 1000.0;
        unit->playStart = playStart;
        unit->unitFlags = flags;
        factory.stage->submit(std::move(unit));
    }

    Script script;
    zel::decoder::factory registry;
    zelTaskGroup group;
    VideoFactory factory;
    zelES_Descriptor descriptor;
    Bytes config;
    zelEsChannel channel;
    int result = -1;
};

constexpr int picture = 1;
constexpr int intra = 4;
constexpr int predicted = 8;

TEST(VideoDecodeStage, DecodesTheFirstUnitAfterBindingAndKeepsCompositionOrder) {
    VideoPipeline p(false);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.channel.poolCapacity(), 0u); // nothing to size the pool by before binding
    p.script.flags = {picture | intra, picture | predicted, picture | predicted,
                      picture | predicted};
    p.play();
    const zelInt64 base = now() - 1000;
    // Composition times 1000, 1200, then 1100 (decoded out of order), then 1300.
    p.submit(1, base, 1000);
    p.submit(2, base + 1, 1200);
    p.submit(3, base + 2, 1100);
    p.submit(2, base + 3, 1300);
    ASSERT_TRUE(p.script.waitForPictureCalls(4));
    ASSERT_TRUE(p.script.waitForSent(3));
    std::lock_guard<std::mutex> guard(p.script.mutex);
    // The binding call reaches only the decoder's configuration: the unit it came with was
    // decoded right after it.
    EXPECT_EQ(p.script.bindingCalls, 0);
    EXPECT_EQ(p.script.pictureCalls, 4);
    std::vector<zelInt64> times;
    for (const Sent& s : p.script.sent)
        times.push_back(s.time);
    // The decoder writes each reference picture one unit late: what the first unit writes is
    // its placeholder, not shown. Then each at the held time (the reference decoded before),
    // except the one below the held time, which goes out at its own and leaves the held time
    // as it was.
    const std::vector<zelInt64> expected = {1000, 1100, 1200};
    EXPECT_EQ(times, expected);
    EXPECT_EQ(p.factory.stage->heldTime(), 1300);
    EXPECT_EQ(p.channel.poolCapacity(), 12u);
    EXPECT_TRUE(p.factory.composer->format);
}

TEST(VideoDecodeStage, WritesThePictureHeaderItselfWhenTheDecoderWantsIt) {
    VideoPipeline p(true);
    ASSERT_EQ(p.result, 0);
    p.script.flags = {picture | intra, picture | predicted};
    p.play();
    p.submit(1, now() - 1000, 500);
    p.submit(2, now() - 999, 540);
    ASSERT_TRUE(p.script.waitForSent(1));
    EXPECT_EQ(p.channel.poolCapacity(), 48u);
    EXPECT_FALSE(p.factory.composer->format);
    zelVideoDSIParser probe;
    probe.parse(p.config.data(), static_cast<zelUInt32>(p.config.size()));
    Bytes header(32);
    probe.writePictureHeader(header.data());
    std::lock_guard<std::mutex> guard(p.script.mutex);
    EXPECT_EQ(p.script.sent.at(0).head, header);
}

TEST(VideoDecodeStage, FallsToModeZeroWhileDecodeTasksStartLateAndClimbsBackOnTime) {
    VideoPipeline p(false);
    ASSERT_EQ(p.result, 0);
    // An intra picture ends the waiting step. Mode 1 moves only on pictures with bit 2 (intra
    // pictures of this decoder), so the stream is all intra.
    p.script.flags.assign(12, picture | intra);
    p.play();
    const zelInt64 late = now() - 10000; // every task starts far past its due time
    // Units that do not peek as random-access pictures, so none is pulled forward.
    for (int i = 0; i < 12; ++i)
        p.submit(2, late + i, 100 + 40 * i);
    ASSERT_TRUE(p.script.waitForPictureCalls(12));
    EXPECT_EQ(p.factory.stage->modeRecord().mode, 0);
    std::unique_lock<std::mutex> lock(p.script.mutex);
    // The waiting step sets nothing until the first intra picture came out; then full decoding
    // and the record's modes, one step at a time.
    ASSERT_GE(p.script.modes.size(), 3u);
    EXPECT_EQ(p.script.modes.front(), 3);
    for (size_t i = 1; i < p.script.modes.size(); ++i)
        EXPECT_LE(p.script.modes[i - 1] - p.script.modes[i], 1) << i;
    EXPECT_EQ(p.script.modes.back(), 0);
    const size_t fallen = p.script.modes.size();
    lock.unlock();

    // Tasks on time again: one unit at a time, each due shortly after it is queued, until the
    // record is back at full decoding (a worker held up past the threshold only delays that).
    for (int i = 0; i < 40 && p.factory.stage->modeRecord().mode != 3; ++i) {
        p.submit(2, now() + 5, 10000 + 40 * i);
        ASSERT_TRUE(p.script.waitForPictureCalls(13 + i));
    }
    lock.lock();
    EXPECT_EQ(p.factory.stage->modeRecord().mode, 3);
    ASSERT_GT(p.script.modes.size(), fallen);
    // Up again one step at a time, through every mode.
    std::vector<int> steps;
    for (size_t i = fallen; i < p.script.modes.size(); ++i)
        if (steps.empty() || steps.back() != p.script.modes[i])
            steps.push_back(p.script.modes[i]);
    while (!steps.empty() && steps.front() == 0)
        steps.erase(steps.begin());
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
}

TEST(VideoDecodeStage, PullsAQueuedRandomAccessPictureForward) {
    VideoPipeline p(false);
    ASSERT_EQ(p.result, 0);
    p.script.flags = {picture | intra, picture | intra, picture | intra};
    p.factory.stage->handleEvent(8); // held until the play is confirmed
    const zelInt64 t = now();
    p.submit(2, t - 1000, 0);
    p.submit(1, t + 3600000, 40); // an hour away, but a random-access picture
    p.factory.stage->handleEvent(8);
    p.submit(1, t + 7200000, 80); // starts the held tasks
    ASSERT_TRUE(p.script.waitForPictureCalls(3));
}

// A play from a position starts at the sync point before it: the units before the start are
// decoded, their pictures not shown, but for the one the start falls in when no picture lies at
// the start itself. Units of 100 ms, an intra one first; each picture comes one unit late.
TEST(VideoDecodeStage, ShowsNoPictureBeforeItsPlaysStartButTheOneTheStartFallsIn) {
    struct Case {
        double playStart;
        std::vector<double> shown; // media times of the pictures sent, in order
    };
    const Case cases[] = {
        {-1.0, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}},
        {0.5, {0.5, 0.6, 0.7, 0.8}},
        {0.45, {0.4, 0.5, 0.6, 0.7, 0.8}},
        {0.0, {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("play start " + std::to_string(c.playStart));
        VideoPipeline p(false);
        ASSERT_EQ(p.result, 0);
        p.script.flags.assign(10, picture | predicted);
        p.script.flags.front() = picture | intra;
        p.play();
        const zelInt64 base = now() - 2000;
        for (int i = 0; i < 10; ++i)
            p.submit(i == 0 ? 1 : 2, base + i, 100 * i, 0, c.playStart);
        ASSERT_TRUE(p.script.waitForPictureCalls(10));
        ASSERT_TRUE(p.script.waitForSent(c.shown.size()));
        std::lock_guard<std::mutex> guard(p.script.mutex);
        std::vector<double> shown;
        for (const Sent& sent : p.script.sent) {
            shown.push_back(sent.mediaTime);
            // Each at its own composition time.
            EXPECT_EQ(sent.time, std::llround(sent.mediaTime * 1000));
        }
        ASSERT_EQ(shown.size(), c.shown.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shown[i], c.shown[i], 1e-9) << i;
    }
}

// A play after another (a seek, a stop and a play) finds the decoder holding the last play's
// references: none of the new play's predicted pictures is decoded before its first intra
// picture, also when that one was lost on the way (the predicted ones before the next intra
// picture are skipped and counted so), and its intra picture is decoded however late it comes.
// The first play: an intra picture and two predicted ones, 100 ms apart; then the second play's
// units, their play starting at 0.5 s: those before the start late by two seconds (as a seek's
// are), those after it due at once. Each picture comes one unit late.
TEST(VideoDecodeStage, StartsEachPlayFromItsOwnIntraPicture) {
    struct Case {
        const char* what;
        std::vector<zelInt32> events;  // what ends the first play and starts the second
        std::vector<zelUInt8> types;   // coding types of the second play's units, 0.1 s apart
        std::vector<int> decodedTypes; // what the decoder decodes of them
        std::vector<double> shown;     // media times of the second play's pictures sent
        zelUInt64 skipped;             // pictures of the second play counted skipped
    };
    const std::vector<zelInt32> seek = {128, 128};
    const std::vector<zelInt32> stopAndPlay = {16, 16, 8, 8};
    const Case cases[] = {
        {"a seek from the intra picture", seek, {1, 2, 2, 2, 2, 2, 2, 2},
         {1, 2, 2, 2, 2, 2, 2, 2}, {0.5, 0.6}, 0},
        {"a seek whose intra picture was lost", seek, {2, 2, 2, 2, 2, 2, 1, 2, 2},
         {1, 2, 2}, {0.6, 0.7}, 6},
        {"a stop and a play without the intra picture", stopAndPlay, {2, 2, 2, 2, 2, 2, 1, 2, 2},
         {1, 2, 2}, {0.6, 0.7}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoPipeline p(false);
        ASSERT_EQ(p.result, 0);
        p.script.byType = true;
        p.play();
        zelInt64 dts = now() - 1000;
        for (int i = 0; i < 3; ++i)
            p.submit(i == 0 ? 1 : 2, dts++, 100 * i);
        ASSERT_TRUE(p.script.waitForPictureCalls(3));
        ASSERT_TRUE(p.script.waitForSent(2));
        {
            std::lock_guard<std::mutex> guard(p.script.mutex);
            p.script.decodedTypes.clear();
            p.script.sent.clear();
        }
        for (const zelInt32 event : c.events)
            p.factory.stage->handleEvent(event);
        // Those before the start are late; those after it due now, so that the decode mode
        // stays at full decoding once it adapts.
        const zelInt64 late = now() - 2000;
        const zelInt64 due = now();
        for (size_t i = 0; i < c.types.size(); ++i) {
            const zelInt64 step = static_cast<zelInt64>(i);
            p.submit(c.types[i], (i < 5 ? late : due) + step, 100 * step, 0, 0.5);
        }
        ASSERT_TRUE(p.script.waitForPictureCalls(3 + static_cast<int>(c.decodedTypes.size())));
        ASSERT_TRUE(p.script.waitForSent(c.shown.size()));
        std::lock_guard<std::mutex> guard(p.script.mutex);
        EXPECT_EQ(p.script.decodedTypes, c.decodedTypes);
        std::vector<zelInt64> shown, expected;
        for (const Sent& sent : p.script.sent)
            shown.push_back(std::llround(sent.mediaTime * 1000));
        for (const double t : c.shown)
            expected.push_back(std::llround(t * 1000));
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(p.channel.stats().skippedInRun(), c.skipped);
    }
}

// The decoder holds the last reference picture when the stream ends: once the unit within a
// picture interval of the stream's length is decoded and nothing more waits, the stage drains
// it and sends it at its own time; a stream of unknown length is never drained.
TEST(VideoDecodeStage, DrainsTheLastHeldPictureAtTheStreamsEnd) {
    struct Case {
        const char* what;
        double duration;
        int skippedAtEnd; // the last pictures the decoder skipped (a late decoder does)
        int drainFlags;
        size_t sent;
        int drains;
        int ends;
    };
    const Case cases[] = {
        {"every picture decoded", 1.0, 0, picture, 10, 1, 1},
        {"a stream of unknown length", -1.0, 0, picture, 9, 0, 0},
        {"the last three pictures skipped, none held", 1.0, 3, 0, 6, 1, 1},
        {"the last three pictures skipped, one held", 1.0, 3, picture, 7, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoPipeline p(false, c.duration);
        ASSERT_EQ(p.result, 0);
        p.script.flags.assign(10, picture | predicted);
        p.script.flags.front() = picture | intra;
        for (int i = 0; i < c.skippedAtEnd; ++i)
            p.script.flags[9 - i] = 2; // no picture
        p.script.drainFlags = c.drainFlags;
        p.play();
        const zelInt64 base = now() - 2000;
        for (int i = 0; i < 10; ++i)
            p.submit(i == 0 ? 1 : 2, base + i, 100 * i);
        ASSERT_TRUE(p.script.waitForPictureCalls(10));
        ASSERT_TRUE(p.script.waitForSent(c.sent));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> guard(p.script.mutex);
        EXPECT_EQ(p.script.drainCalls, c.drains);
        EXPECT_EQ(p.script.ends, c.ends);
        ASSERT_EQ(p.script.sent.size(), c.sent);
        if (c.ends > 0) {
            EXPECT_EQ(p.script.endAfterSent, static_cast<int>(c.sent)) << "told before the last";
        }
        if (c.duration > 0 && c.drainFlags == picture) {
            const zelInt64 last = 100 * (9 - c.skippedAtEnd);
            EXPECT_EQ(p.script.sent.back().time, last);
            EXPECT_NEAR(p.script.sent.back().mediaTime, last / 1000.0, 1e-9);
            EXPECT_EQ(p.script.sent.back().head.at(0), 0xDD);
        }
    }
}

// In decoding order the B-VOPs between the last two references come after the later one: the
// stage drains the decoder only once they came, however late, so that the end of the stream
// follows every picture of it.
TEST(VideoDecodeStage, DrainsOnlyOnceTheBidirectionalPicturesAfterTheLastReferenceCame) {
    constexpr int bidirectional = 16;
    VideoPipeline p(false, 1.0);
    ASSERT_EQ(p.result, 0);
    p.script.drainFlags = picture;
    p.play();
    const zelInt64 base = now() - 2000;
    // Coding type and composition time, in decoding order, in the batches they come in.
    struct Unit {
        zelUInt8 type;
        zelInt64 cts;
        int flags;
    };
    const std::vector<std::vector<Unit>> batches = {
        {{1, 0, picture | intra}, {2, 300, picture | predicted}},
        {{3, 100, picture | bidirectional}, {3, 200, picture | bidirectional}},
        {{2, 600, picture | predicted}, {3, 400, picture | bidirectional},
         {3, 500, picture | bidirectional}},
        {{2, 900, picture | predicted}},
        {{3, 700, picture | bidirectional}, {3, 800, picture | bidirectional}},
    };
    int calls = 0;
    int order = 0;
    for (size_t b = 0; b < batches.size(); ++b) {
        {
            std::lock_guard<std::mutex> guard(p.script.mutex);
            for (const Unit& unit : batches[b])
                p.script.flags.push_back(unit.flags);
        }
        for (const Unit& unit : batches[b])
            p.submit(unit.type, base + order++, unit.cts);
        calls += static_cast<int>(batches[b].size());
        ASSERT_TRUE(p.script.waitForPictureCalls(calls));
        if (b + 2 == batches.size()) {
            // The last reference decoded, the two pictures before it not come yet.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::lock_guard<std::mutex> guard(p.script.mutex);
            EXPECT_EQ(p.script.drainCalls, 0) << "drained before the last pictures came";
            EXPECT_EQ(p.script.ends, 0);
        }
    }
    std::unique_lock<std::mutex> lock(p.script.mutex);
    ASSERT_TRUE(p.script.changed.wait_for(lock, std::chrono::seconds(20),
                                          [&] { return p.script.ends > 0; }));
    EXPECT_EQ(p.script.drainCalls, 1);
    EXPECT_EQ(p.script.endAfterSent, static_cast<int>(p.script.sent.size()));
    // Every picture but the decoder's placeholder, the last reference drained.
    std::vector<zelInt64> times;
    for (const Sent& sent : p.script.sent)
        times.push_back(sent.time);
    std::sort(times.begin(), times.end());
    EXPECT_EQ(times, (std::vector<zelInt64>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
}

// A unit handed on damaged is not decoded, and its picture is one the run does not show: it
// counts as skipped once, however many pieces of it came damaged. One before its play's start
// was never due and does not count.
TEST(VideoDecodeStage, CountsADamagedPictureOnceHoweverManyPiecesOfItCame) {
    constexpr zelUInt32 damaged = 1;
    struct Case {
        const char* what;
        double playStart;
        std::vector<zelInt64> damagedTimes; // composition times of the damaged pieces
        zelUInt64 skipped;
    };
    const Case cases[] = {
        {"one picture in two pieces", -1.0, {200, 200}, 1},
        {"two pictures, one in two pieces", -1.0, {200, 200, 300}, 2},
        {"a picture before the play's start", 0.25, {200, 200}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VideoPipeline p(false);
        ASSERT_EQ(p.result, 0);
        p.script.flags = {picture | intra, picture | predicted, picture | predicted};
        p.play();
        const zelInt64 base = now() - 1000;
        zelInt64 dts = base;
        p.submit(1, dts++, 0, 0, c.playStart);
        p.submit(2, dts++, 100, 0, c.playStart);
        for (const zelInt64 cts : c.damagedTimes)
            p.submit(2, dts++, cts, damaged, c.playStart);
        // Decoded after the damaged ones: once it is, they have been looked at.
        p.submit(1, dts++, 400, 0, c.playStart);
        ASSERT_TRUE(p.script.waitForPictureCalls(3));
        EXPECT_EQ(p.channel.stats().skippedInRun(), c.skipped);
    }
}

// --- The process's visual decoders on real files -------------------------------------------

struct FileSample {
    Bytes bytes;
    zelInt64 dtsMs;
    zelInt64 ctsMs;
};

// ffprobe's packets of one track (tests/data/m4ff/NAME.ffprobe.txt): composition times in ms.
std::vector<zelInt64> ffprobeCompositionMs(const std::string& name, zelUInt32 track,
                                           zelUInt32 scale) {
    std::ifstream in(std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/" + name + ".ffprobe.txt");
    std::vector<zelInt64> times;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string word, type;
        zelUInt32 id = 0;
        long long dts = 0, cts = 0;
        if ((words >> word >> id >> word >> type >> word >> dts >> word >> cts) && id == track)
            times.push_back(cts * 1000 / scale);
    }
    return times;
}

// ffmpeg's pictures of the file's first video stream in display order: the luma planes.
std::vector<Bytes> ffmpegLuma(const std::string& path, int width, int height) {
    const std::string command = "ffmpeg -v error -i '" + path +
                                "' -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -";
    std::vector<Bytes> pictures;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return pictures;
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t size = luma + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    for (;;) {
        Bytes picture(size);
        if (std::fread(picture.data(), 1, size, pipe) != size)
            break;
        picture.resize(luma);
        pictures.push_back(std::move(picture));
    }
    pclose(pipe);
    return pictures;
}

// Waits (up to a minute) until the stage has decoded every unit it was given.
bool waitUntilDecoded(const zelVideoDecodeStage& stage) {
    for (int i = 0; i < 60000; ++i) {
        if (stage.jobCount() == 0 && stage.isIdle())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Keeps each picture's time and luma plane and returns the unit.
class LumaComposer : public StubComposer {
public:
    LumaComposer(zelEsChannel& channel, std::size_t lumaBytes)
        : m_channel(channel), m_lumaBytes(lumaBytes) {}
    int onUnit(std::unique_ptr<zelChannelUnit> unit) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            const zelUInt32 header = zel::vdec::pictureHeaderSize;
            Bytes luma;
            if (unit->size >= header + m_lumaBytes)
                luma.assign(unit->buffer.get() + header,
                            unit->buffer.get() + header + m_lumaBytes);
            pictures.push_back({unit->time, std::move(luma)});
            changed.notify_all();
        }
        m_channel.returnUnit(std::move(unit));
        return 0;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<zelInt64, Bytes>> pictures;

private:
    zelEsChannel& m_channel;
    std::size_t m_lumaBytes;
};

class RegistryVideoFactory : public zelPipelineFactory {
public:
    RegistryVideoFactory(zelTaskGroup& group, std::size_t lumaBytes)
        : m_group(group), m_lumaBytes(lumaBytes) {}
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32,
                                                      zelUInt32) override {
        auto made = std::make_unique<zelVideoDecodeStage>(&channel, zelSystemEngineClock());
        made->setTaskGroup(&m_group);
        stage = made.get();
        return made;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32) override {
        zelRef<LumaComposer> made = zelMakeRef<LumaComposer>(channel, m_lumaBytes);
        composer = made.get();
        return made;
    }
    zelVideoDecodeStage* stage = nullptr;
    LumaComposer* composer = nullptr;

private:
    zelTaskGroup& m_group;
    std::size_t m_lumaBytes;
};

// Each picture of an MPEG-4 visual track, decoded by the process's decoder through the stage on
// time, goes out with the composition time of the sample it was decoded from: the picture
// ffmpeg decodes nearest to it has ffprobe's time for it. As many pictures as ffprobe lists
// packets reach the composer (none for the decoder's placeholder, the last one drained).
TEST(VideoDecodeStage, StampsEachPictureWithTheCompositionTimeOfItsSample) {
    struct Case {
        const char* name;
        zelUInt32 track;
    };
    const Case cases[] = {{"media_video_audio", 3}, {"media_asp_video", 60}};
    zel::decoder::registerDecoderFactoryElements();
    waitForClockPast(10500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/" + c.name + ".mp4";
        bool ok = false;
        zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
        ASSERT_TRUE(ok);
        zelM4FFTrackReader reader(&file, c.track, ok);
        ASSERT_TRUE(ok);
        const zelUInt32 scale = reader.getMediaTimeScale();
        const zelM4FFDecoderConfigDescriptor* config = reader.getDecoderConfigAt(0);
        ASSERT_NE(config, nullptr);
        Bytes dsi;
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            dsi.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
        std::vector<FileSample> samples;
        for (;;) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0;
            zelUInt64 dts = 0, cts = 0;
            if (reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) !=
                zelM4FFReadOk)
                break;
            samples.push_back({Bytes(data, data + size), static_cast<zelInt64>(dts * 1000 / scale),
                               static_cast<zelInt64>(cts * 1000 / scale)});
        }
        const std::vector<zelInt64> probed = ffprobeCompositionMs(c.name, c.track, scale);
        ASSERT_EQ(probed.size(), samples.size());
        zelVideoDSIParser geometry;
        geometry.parse(dsi.data(), static_cast<zelUInt32>(dsi.size()));
        const int width = static_cast<int>(geometry.width);
        const int height = static_cast<int>(geometry.height);
        const std::vector<Bytes> reference = ffmpegLuma(path, width, height);
        ASSERT_EQ(reference.size(), probed.size());
        std::vector<zelInt64> displayOrder = probed;
        std::sort(displayOrder.begin(), displayOrder.end());

        zelTaskGroup group;
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
        RegistryVideoFactory factory(group, static_cast<std::size_t>(width) * height);
        zelES_Descriptor descriptor;
        descriptor.esId.setValue(3);
        descriptor.decoderConfig.streamType.setValue(4);
        descriptor.decoderConfig.objectTypeIndication.setValue(32);
        auto info = std::make_unique<zelDecoderSpecificInfo>();
        info->data.assign(dsi.data(), static_cast<zelUInt32>(dsi.size()));
        descriptor.decoderConfig.decoderSpecificInfo.append(std::move(info));
        zelEsChannel channel(nullptr, 3, factory, zelSystemEngineClock());
        channel.setEsId(3);
        zelEsChannelInfo channelInfo;
        channelInfo.duration = static_cast<double>(reader.getTrackDuration()) / scale;
        channel.setDescriptor(&descriptor, &channelInfo);
        ASSERT_EQ(channel.setup(), 0);
        factory.stage->handleEvent(8);
        factory.stage->handleEvent(8);
        // Every decode runs on time, so that the decode mode stays at full decoding: each unit
        // comes due as it is handed in, once the one before has been decoded. Dated by the
        // file's decoding times instead, the units came late whenever the decoder fell behind
        // the stream's pace (a loaded machine, a sanitizer), and the stage rightly skipped
        // pictures.
        const zelInt64 base = now() + 200;
        for (const FileSample& s : samples) {
            auto unit = std::make_unique<zelAccessUnit>();
            unit->capacity = unit->used = static_cast<zelUInt32>(s.bytes.size());
            unit->data.reset(new zelUInt8[s.bytes.size() + zelAccessUnit::reserve]());
            std::memcpy(unit->data.get(), s.bytes.data(), s.bytes.size());
            unit->decodingTime = now();
            unit->compositionTime = base + s.ctsMs;
            unit->rawCompositionTime = static_cast<zelUInt64>(s.ctsMs);
            unit->mediaTime = static_cast<double>(s.ctsMs) / 1000.0;
            factory.stage->submit(std::move(unit));
            ASSERT_TRUE(waitUntilDecoded(*factory.stage));
        }
        EXPECT_EQ(factory.stage->modeRecord().mode, 3) << "every picture decoded in full";
        {
            std::unique_lock<std::mutex> lock(factory.composer->mutex);
            factory.composer->changed.wait_for(lock, std::chrono::seconds(30), [&] {
                return factory.composer->pictures.size() >= samples.size();
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::pair<zelInt64, Bytes>> pictures;
        {
            std::lock_guard<std::mutex> guard(factory.composer->mutex);
            pictures = factory.composer->pictures;
        }
        group.stopWorkers();
        EXPECT_EQ(pictures.size(), probed.size());
        const zelInt64 offset = factory.stage->timeOffset();
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Bytes& luma = pictures[i].second;
            ASSERT_EQ(luma.size(), static_cast<std::size_t>(width) * height) << i;
            // Every fifth sample is enough to tell the test pattern's pictures apart.
            constexpr std::size_t stride = 5;
            std::size_t nearest = 0;
            double nearestDistance = 1e18;
            for (std::size_t k = 0; k < reference.size(); ++k) {
                double distance = 0;
                for (std::size_t b = 0; b < luma.size(); b += stride)
                    distance += std::abs(static_cast<int>(luma[b]) - reference[k][b]);
                if (distance < nearestDistance) {
                    nearestDistance = distance;
                    nearest = k;
                }
            }
            // The decoders are not bit-exact with ffmpeg, but close.
            EXPECT_LT(nearestDistance * stride / static_cast<double>(luma.size()), 4.0) << i;
            EXPECT_EQ(pictures[i].first - base - offset, displayOrder[nearest])
                << "picture " << i << " shows ffmpeg's picture " << nearest;
        }
    }
}

TEST(DecodeModeRecord, StepsDownWhileLateAndBackUpWhileOnTime) {
    zelDecodeModeRecord record;
    std::vector<int> modes;
    // Late: mode 3 needs three late decodes to fall to 2, mode 2 four (with a predicted
    // picture), mode 1 three; mode 0 stays.
    for (int i = 0; i < 12; ++i) {
        record.update(70, 8 | 4);
        modes.push_back(record.mode);
    }
    const std::vector<int> falling = {3, 3, 2, 2, 2, 2, 1, 1, 1, 0, 0, 0};
    EXPECT_EQ(modes, falling);
    modes.clear();
    // On time: mode 0 climbs after two (c0 back at 2), mode 1 after one, mode 2 after four.
    for (int i = 0; i < 8; ++i) {
        record.update(0, 4);
        modes.push_back(record.mode);
    }
    const std::vector<int> climbing = {0, 1, 2, 2, 2, 2, 3, 3};
    EXPECT_EQ(modes, climbing);
    // Without a predicted picture modes 1 and 2 do not move.
    zelDecodeModeRecord waiting;
    waiting.mode = 1;
    waiting.update(0, 0);
    waiting.update(0, 16);
    EXPECT_EQ(waiting.mode, 1);
    EXPECT_EQ(waiting.threshold, 66);
}

} // namespace
