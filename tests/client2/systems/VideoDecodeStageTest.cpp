// The video stage with a decoder whose result flags the test scripts: binding on the first
// unit without losing it, the pool sizes, composition-time order, the decode mode and the
// pull-forward of random-access pictures.

#include "support/PipelineDoubles.h"

#include "client2/decoders/video/zelVideoDSIParser.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelDecodeModeRecord.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelVideoDecodeStage.h"
#include "runtime/zelClock.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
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
    int decode(zelUInt8, const zelUInt8* const*, const zelUInt32*, zelUInt8* output,
               zelUInt32* outputSize, const zelUInt32*) override {
        std::lock_guard<std::mutex> guard(m_script.mutex);
        if (!output) {
            ++m_script.bindingCalls;
            return 0;
        }
        ++m_script.pictureCalls;
        m_script.changed.notify_all();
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
    }
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override {
        return data && size ? data[0] : 0;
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
    zelPipelineComposer* createComposer(zelEsChannel& channel, zelUInt32) override {
        composer = new RecordingComposer(channel, m_script);
        composer->retain();
        return composer;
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
    explicit VideoPipeline(bool wantsHeader)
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
        channel.setDescriptor(&descriptor, nullptr);
        result = channel.setup();
    }
    ~VideoPipeline() { group.stopWorkers(); }
    void play() {
        factory.stage->handleEvent(8);
        factory.stage->handleEvent(8);
    }
    // A unit of the coding type, due at dts with composition time cts.
    void submit(zelUInt8 type, zelInt64 dts, zelInt64 cts, zelUInt32 flags = 0) {
        auto unit = std::make_unique<zelAccessUnit>();
        unit->capacity = unit->used = 8;
        unit->data.reset(new zelUInt8[8]{type, 0, 0, 1, 0, 0, 0, 0});
        unit->decodingTime = dts;
        unit->compositionTime = cts;
        unit->mediaTime = static_cast<double>(cts) / 1000.0;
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
    ASSERT_TRUE(p.script.waitForSent(4));
    std::lock_guard<std::mutex> guard(p.script.mutex);
    // The binding call reaches only the decoder's configuration: the unit it came with was
    // decoded right after it.
    EXPECT_EQ(p.script.bindingCalls, 0);
    EXPECT_EQ(p.script.pictureCalls, 4);
    std::vector<zelInt64> times;
    for (const Sent& s : p.script.sent)
        times.push_back(s.time);
    // The first picture at its own time; then each at the held time, except the one below the
    // held time, which goes out at its own and leaves the held time as it was.
    const std::vector<zelInt64> expected = {1000, 1000, 1100, 1200};
    EXPECT_EQ(times, expected);
    EXPECT_EQ(p.factory.stage->heldTime(), 1300);
    EXPECT_EQ(p.channel.poolCapacity(), 12u);
    EXPECT_TRUE(p.factory.composer->format);
}

TEST(VideoDecodeStage, WritesThePictureHeaderItselfWhenTheDecoderWantsIt) {
    VideoPipeline p(true);
    ASSERT_EQ(p.result, 0);
    p.script.flags = {picture | intra};
    p.play();
    p.submit(1, now() - 1000, 500);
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
