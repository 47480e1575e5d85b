// The video stage with the process's visual decoder on a stream with B-VOPs, while the decode
// mode makes the decoder skip pictures: whatever it skipped, every picture that goes out shows
// the sample whose composition time it carries, in display order, and the pictures it did
// decode all go out, the last one drained at the stream's end. A B-VOP goes to the decoder only
// when both references it was coded against were decoded; predicted from others it would not
// be its picture.
//
// The pictures are checked against the same decoder run directly on the samples with the same
// mode for each: there each reference picture is taken out with drain right after its decode,
// so that every picture is known by the sample it came from.

#include "support/PipelineDoubles.h"

#include "client2/decoders/video/common/zelVisualStreamDecoder.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelES_Descriptor.h"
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
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

struct Sample {
    Bytes bytes;
    zelInt64 dtsMs;
    zelInt64 ctsMs;
};

// The modes the test forces, by the sample's composition time, and the mode each decode ran
// in (the stage's own where none is forced), in decode order.
struct ModeScript {
    std::mutex mutex;
    std::map<zelInt64, int> forced;
    std::vector<std::pair<zelInt64, int>> decodes;

    // Polled: the decodes run under the stage's lock, which the test does not take.
    bool waitForDecodes(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (decodes.size() >= count)
                    return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
};

// Hands every call on to the decoder the stage would have made, but decodes each unit in the
// mode the script forces for it.
class ForcedModeDecoder : public zelStreamDecoder {
public:
    ForcedModeDecoder(std::unique_ptr<zelStreamDecoder> inner, ModeScript& script)
        : m_inner(std::move(inner)), m_script(script) {}
    int init(zelUInt8 layerCount) override { return m_inner->init(layerCount); }
    int release() override { return m_inner->release(); }
    void setDecodeStage(zelDecodeStage* stage) override { m_inner->setDecodeStage(stage); }
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override {
        return m_inner->setDecoderConfig(layerCount, infos, sizes);
    }
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override {
        if (output) {
            std::lock_guard<std::mutex> guard(m_script.mutex);
            const auto forced = m_script.forced.find(m_stamp);
            const int mode = forced != m_script.forced.end() ? forced->second : m_requested;
            m_inner->setDecodeMode(mode);
            m_script.decodes.emplace_back(m_stamp, mode);
        }
        return m_inner->decode(layerCount, units, sizes, output, outputSize, layerValues);
    }
    void setOptionA(bool value) override { m_inner->setOptionA(value); }
    void setOptionB(bool value) override { m_inner->setOptionB(value); }
    int setOutputSize(zelUInt32 bytes) override { return m_inner->setOutputSize(bytes); }
    zelUInt32 getOutputSize() override { return m_inner->getOutputSize(); }
    void outputOff() override { m_inner->outputOff(); }
    void outputOn() override { m_inner->outputOn(); }
    void setObjectType(zelUInt32 type) override { m_inner->setObjectType(type); }
    const char* getName() override { return m_inner->getName(); }
    bool wantsPictureHeader() override { return m_inner->wantsPictureHeader(); }
    void setOptionC(bool value) override { m_inner->setOptionC(value); }
    void setDecodeMode(int mode) override { m_requested = mode; }
    void setStamp(zelUInt32 low, zelUInt32 high) override {
        m_stamp = static_cast<zelInt64>((static_cast<zelUInt64>(high) << 32) | low);
        m_inner->setStamp(low, high);
    }
    void handleEvent(int code) override { m_inner->handleEvent(code); }
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override {
        return m_inner->peekAccessUnitType(data, size);
    }
    int drain(zelUInt8* output, zelUInt32* outputSize) override {
        return m_inner->drain(output, outputSize);
    }

private:
    std::unique_ptr<zelStreamDecoder> m_inner;
    ModeScript& m_script;
    int m_requested = 3;
    zelInt64 m_stamp = 0;
};

class ForcedModeStage : public zelVideoDecodeStage {
public:
    ForcedModeStage(zelEsChannel* channel, ModeScript& script)
        : zelVideoDecodeStage(channel, zelSystemEngineClock()), m_script(script) {}

protected:
    std::unique_ptr<zelStreamDecoder> createDecoder(zelUInt32 streamType,
                                                    zelUInt32 objectType) override {
        std::unique_ptr<zelStreamDecoder> made =
            zelVideoDecodeStage::createDecoder(streamType, objectType);
        if (!made)
            return made;
        return std::make_unique<ForcedModeDecoder>(std::move(made), m_script);
    }

private:
    ModeScript& m_script;
};

// Keeps each picture's time and bytes (behind the header) and returns the unit.
class PictureComposer : public StubComposer {
public:
    explicit PictureComposer(zelEsChannel& channel) : m_channel(channel) {}
    int onUnit(std::unique_ptr<zelChannelUnit> unit) override {
        {
            std::lock_guard<std::mutex> guard(mutex);
            const zelUInt32 header = zel::vdec::pictureHeaderSize;
            Bytes picture;
            if (unit->size > header)
                picture.assign(unit->buffer.get() + header, unit->buffer.get() + unit->size);
            pictures.emplace_back(unit->time, std::move(picture));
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
};

class ForcedModeFactory : public zelPipelineFactory {
public:
    ForcedModeFactory(zelTaskGroup& group, ModeScript& script) : m_group(group), m_script(script) {}
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32,
                                                      zelUInt32) override {
        auto made = std::make_unique<ForcedModeStage>(&channel, m_script);
        made->setTaskGroup(&m_group);
        stage = made.get();
        return made;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32) override {
        zelRef<PictureComposer> made = zelMakeRef<PictureComposer>(channel);
        composer = made.get();
        return made;
    }
    ForcedModeStage* stage = nullptr;
    PictureComposer* composer = nullptr;

private:
    zelTaskGroup& m_group;
    ModeScript& m_script;
};

zelInt64 now() {
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

// Polled (up to a minute) until the stage has taken every unit it was given and its last task
// has finished.
bool waitUntilHandled(const zelVideoDecodeStage& stage) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (stage.jobCount() != 0 || !stage.isIdle()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Track {
    std::vector<Sample> samples; // in decode order
    Bytes dsi;
    double duration = 0;
};

Track readTrack(const std::string& name, zelUInt32 trackId) {
    Track track;
    const std::string path = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/" + name + ".mp4";
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok)
        return track;
    zelM4FFTrackReader reader(&file, trackId, ok);
    if (!ok)
        return track;
    const zelUInt32 scale = reader.getMediaTimeScale();
    if (const zelM4FFDecoderConfigDescriptor* config = reader.getDecoderConfigAt(0))
        if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
            track.dsi.assign(info->getPayload(), info->getPayload() + info->getPayloadLength());
    track.duration = static_cast<double>(reader.getTrackDuration()) / scale;
    for (;;) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        zelUInt64 dts = 0, cts = 0;
        if (reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) != zelM4FFReadOk)
            break;
        track.samples.push_back({Bytes(data, data + size),
                                 static_cast<zelInt64>(dts * 1000 / scale),
                                 static_cast<zelInt64>(cts * 1000 / scale)});
    }
    return track;
}

// The video stage on a channel of the track, its decoder's modes forced by the script.
struct ModePipeline {
    ModePipeline(const Track& track, ModeScript& script)
        : factory(group, script), channel(nullptr, 3, factory, zelSystemEngineClock()) {
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
        descriptor.esId.setValue(3);
        descriptor.decoderConfig.streamType.setValue(4);
        descriptor.decoderConfig.objectTypeIndication.setValue(32);
        auto info = std::make_unique<zelDecoderSpecificInfo>();
        info->data.assign(track.dsi.data(), static_cast<zelUInt32>(track.dsi.size()));
        descriptor.decoderConfig.decoderSpecificInfo.append(std::move(info));
        channel.setEsId(3);
        zelEsChannelInfo channelInfo;
        channelInfo.duration = track.duration;
        channel.setDescriptor(&descriptor, &channelInfo);
        result = channel.setup();
    }
    ~ModePipeline() { group.stopWorkers(); }
    void play() {
        factory.stage->handleEvent(8);
        factory.stage->handleEvent(8);
    }
    // The sample due at base + its DTS / 8 (eight times as fast as the stream's pace, to keep
    // the tests short), composed at base + its CTS.
    void submit(const Sample& s, zelInt64 base, zelUInt32 flags = 0) {
        auto unit = std::make_unique<zelAccessUnit>();
        unit->capacity = unit->used = static_cast<zelUInt32>(s.bytes.size());
        unit->data.reset(new zelUInt8[s.bytes.size() + zelAccessUnit::reserve]());
        std::memcpy(unit->data.get(), s.bytes.data(), s.bytes.size());
        unit->decodingTime = base + s.dtsMs / 8;
        unit->compositionTime = base + s.ctsMs;
        unit->rawCompositionTime = static_cast<zelUInt64>(s.ctsMs);
        unit->mediaTime = static_cast<double>(s.ctsMs) / 1000.0;
        unit->unitFlags = flags;
        factory.stage->submit(std::move(unit));
    }

    zelTaskGroup group;
    ForcedModeFactory factory;
    zelES_Descriptor descriptor;
    zelEsChannel channel;
    int result = -1;
};

// The pictures of the samples the pipeline decoded, each in the mode it ran in there, by the
// composition time of the sample each shows; and each sample's coding type (1 intra,
// 2 predicted, 3 bidirectional) by its composition time.
struct DirectRun {
    std::map<zelInt64, Bytes> pictures;
    std::map<zelInt64, int> types;
};

// The two references before each B-VOP of the track in decoding order (the pictures it was
// coded against), by its composition time; -1 where there is none.
std::map<zelInt64, std::pair<zelInt64, zelInt64>> referencesOfBidirectional(
    const Track& track, const std::map<zelInt64, int>& types) {
    std::map<zelInt64, std::pair<zelInt64, zelInt64>> out;
    zelInt64 older = -1;
    zelInt64 newer = -1;
    for (const Sample& s : track.samples) {
        if (types.at(s.ctsMs) == 3) {
            out[s.ctsMs] = {older, newer};
        } else {
            older = newer;
            newer = s.ctsMs;
        }
    }
    return out;
}

DirectRun decodeDirectly(const zelDecoderConfigDescriptor& config, const Track& track,
                         const std::vector<std::pair<zelInt64, int>>& decodes) {
    DirectRun run;
    std::unique_ptr<zelStreamDecoder> decoder =
        zel::decoder::factory::instance()->createDecoder(config);
    if (!decoder)
        return run;
    decoder->init(1);
    const zelUInt8* info = track.dsi.data();
    const zelUInt32 infoSize = static_cast<zelUInt32>(track.dsi.size());
    if (decoder->setDecoderConfig(1, &info, &infoSize) != 0)
        return run;
    std::map<zelInt64, const Sample*> byTime;
    for (const Sample& s : track.samples) {
        byTime[s.ctsMs] = &s;
        run.types[s.ctsMs] =
            decoder->peekAccessUnitType(s.bytes.data(), static_cast<zelUInt32>(s.bytes.size()));
    }
    Bytes picture(decoder->getOutputSize());
    const zelUInt32 header = zel::vdec::pictureHeaderSize;
    for (const auto& [time, mode] : decodes) {
        const Sample& s = *byTime.at(time);
        const zelUInt8* data = s.bytes.data();
        const zelUInt32 size = static_cast<zelUInt32>(s.bytes.size());
        const zelUInt32 layerFlags = 0;
        decoder->setDecodeMode(mode);
        zelUInt32 written = static_cast<zelUInt32>(picture.size());
        const int flags = decoder->decode(1, &data, &size, picture.data(), &written, &layerFlags);
        if ((flags & 1) && run.types[time] == 3) {
            run.pictures[time].assign(picture.begin() + header, picture.begin() + written);
            continue;
        }
        // A reference picture the decode kept: out now, so that it is known by its sample.
        written = static_cast<zelUInt32>(picture.size());
        if (decoder->drain(picture.data(), &written) & 1)
            run.pictures[time].assign(picture.begin() + header, picture.begin() + written);
    }
    decoder->release();
    return run;
}

// A mode from a position in decode order on.
struct Step {
    std::size_t from;
    int mode;
};

struct Case {
    const char* name;
    std::vector<Step> modes; // none: the stage's own modes
    std::set<std::size_t> damaged; // units in decode order delivered as damaged
};

// media_asp_video's video in decode order: I0 P3 B1 B2 P6 B4 B5 ... (40 ms apart), an intra
// picture again at position 25 (composition 27) followed by B25 B26, the last reference at 73.
const Case cases[] = {
    {"full decoding", {{0, 3}}, {}},
    {"a predicted picture skipped, its B-VOPs decoded", {{0, 3}, {4, 0}, {5, 3}}, {}},
    {"a predicted picture and a B-VOP skipped", {{0, 3}, {4, 1}, {6, 3}}, {}},
    {"B-VOPs skipped for a while", {{0, 3}, {4, 2}, {10, 3}}, {}},
    {"nothing decoded up to the intra picture's B-VOPs", {{0, 3}, {20, 0}, {26, 3}}, {}},
    {"intra pictures only up to the intra picture's B-VOPs", {{0, 3}, {20, 1}, {26, 3}}, {}},
    {"the first intra picture skipped", {{0, 0}, {1, 3}}, {}},
    {"the first intra picture skipped, B-VOPs not", {{0, 0}, {2, 3}}, {}},
    {"nothing decoded at the end", {{0, 3}, {68, 0}}, {}},
    {"intra pictures only at the end", {{0, 3}, {68, 1}}, {}},
    {"no B-VOPs at the end", {{0, 3}, {68, 2}}, {}},
    {"a damaged predicted picture", {}, {4}},
    {"a damaged first intra picture", {}, {0}},
    {"a damaged B-VOP", {}, {5}},
};

TEST(VideoDecodeModes, StampEveryPictureWithTheTimeOfTheSampleItShowsWhateverTheDecoderSkips) {
    zel::decoder::registerDecoderFactoryElements();
    const Track track = readTrack("media_asp_video", 60);
    ASSERT_EQ(track.samples.size(), 75u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeScript script;
        for (const Step& step : c.modes)
            for (std::size_t i = step.from; i < track.samples.size(); ++i)
                script.forced[track.samples[i].ctsMs] = step.mode;

        ModePipeline p(track, script);
        ASSERT_EQ(p.result, 0);
        p.play();
        const zelInt64 base = now() + 100;
        for (std::size_t i = 0; i < track.samples.size(); ++i)
            p.submit(track.samples[i], base, c.damaged.count(i) ? 1 : 0);
        // Every unit decoded (or dropped as damaged, or skipped by the stage), then the drain.
        ASSERT_TRUE(waitUntilHandled(*p.factory.stage));
        std::vector<std::pair<zelInt64, int>> ran;
        {
            std::lock_guard<std::mutex> guard(script.mutex);
            ran = script.decodes;
        }
        const DirectRun direct = decodeDirectly(p.descriptor.decoderConfig, track, ran);
        ASSERT_FALSE(direct.pictures.empty());

        // The pictures the stage is to show: every reference the decoder decoded, and every
        // B-VOP it decoded whose two references it decoded. Those are the only B-VOPs the
        // decoder was given (a damaged one aside).
        const auto decodedReference = [&](zelInt64 time) {
            return time >= 0 && direct.types.at(time) != 3 && direct.pictures.count(time) != 0;
        };
        std::set<zelInt64> given;
        for (const auto& decode : ran)
            given.insert(decode.first);
        std::set<zelInt64> damagedTimes;
        for (const std::size_t i : c.damaged)
            damagedTimes.insert(track.samples[i].ctsMs);
        std::set<zelInt64> expected;
        for (const auto& [time, picture] : direct.pictures)
            if (direct.types.at(time) != 3)
                expected.insert(time);
        for (const auto& [time, references] : referencesOfBidirectional(track, direct.types)) {
            const bool intact =
                decodedReference(references.first) && decodedReference(references.second);
            if (damagedTimes.count(time) == 0) {
                EXPECT_EQ(given.count(time) != 0, intact)
                    << "the B-VOP at " << time << " (references " << references.first << ", "
                    << references.second << ")";
            }
            if (intact && direct.pictures.count(time) != 0)
                expected.insert(time);
        }

        // The last one comes with the drain after the last decode; a moment more for any
        // picture too many.
        {
            std::unique_lock<std::mutex> lock(p.factory.composer->mutex);
            p.factory.composer->changed.wait_for(lock, std::chrono::seconds(20), [&] {
                return p.factory.composer->pictures.size() >= expected.size();
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        p.group.stopWorkers();
        std::vector<std::pair<zelInt64, Bytes>> pictures;
        {
            std::lock_guard<std::mutex> guard(p.factory.composer->mutex);
            pictures = p.factory.composer->pictures;
        }

        const zelInt64 offset = p.factory.stage->timeOffset();
        std::set<zelInt64> shown;
        zelInt64 previous = -1;
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const zelInt64 time = pictures[i].first - base - offset;
            EXPECT_GT(time, previous) << "picture " << i << " out of display order";
            previous = time;
            shown.insert(time);
            const auto own = direct.pictures.find(time);
            ASSERT_NE(own, direct.pictures.end())
                << "picture " << i << " carries " << time << ", a time of no picture decoded";
            EXPECT_TRUE(own->second == pictures[i].second)
                << "picture " << i << " at " << time << " is not the picture of that sample";
        }
        EXPECT_EQ(shown, expected);
    }
}

// A reference picture lost before an intra picture (come damaged, or skipped by the decode
// mode): the B-VOPs right after the intra picture in decoding order were coded against the lost
// reference's successor and the intra picture, and the decoder holds another picture in place of
// the first. They are not decoded; from the next reference on the B-VOPs are again. Every
// picture shown is the very picture a decode of every sample makes for that time.
TEST(VideoDecodeModes, ShowNoBidirectionalPictureFromAReferenceItWasNotCodedAgainst) {
    zel::decoder::registerDecoderFactoryElements();
    const Track track = readTrack("media_asp_video", 60);
    ASSERT_EQ(track.samples.size(), 75u);

    zelES_Descriptor config;
    config.decoderConfig.streamType.setValue(4);
    config.decoderConfig.objectTypeIndication.setValue(32);
    auto info = std::make_unique<zelDecoderSpecificInfo>();
    info->data.assign(track.dsi.data(), static_cast<zelUInt32>(track.dsi.size()));
    config.decoderConfig.decoderSpecificInfo.append(std::move(info));
    std::vector<std::pair<zelInt64, int>> everySample;
    for (const Sample& s : track.samples)
        everySample.emplace_back(s.ctsMs, 3);
    const DirectRun full = decodeDirectly(config.decoderConfig, track, everySample);
    ASSERT_EQ(full.pictures.size(), track.samples.size());

    // The second intra picture in decoding order, the reference before it, and the B-VOPs
    // after it up to the next reference and after that one up to the one after.
    std::size_t intra = 1;
    while (intra < track.samples.size() && full.types.at(track.samples[intra].ctsMs) != 1)
        ++intra;
    ASSERT_LT(intra, track.samples.size());
    std::size_t lastReference = intra - 1;
    while (full.types.at(track.samples[lastReference].ctsMs) == 3)
        --lastReference;
    std::size_t nextReference = intra + 1;
    std::vector<zelInt64> wronglyCoded;
    for (; full.types.at(track.samples[nextReference].ctsMs) == 3; ++nextReference)
        wronglyCoded.push_back(track.samples[nextReference].ctsMs);
    ASSERT_FALSE(wronglyCoded.empty()) << "the track has B-VOPs after its intra picture";
    std::vector<zelInt64> rightlyCoded;
    for (std::size_t i = nextReference + 1; full.types.at(track.samples[i].ctsMs) == 3; ++i)
        rightlyCoded.push_back(track.samples[i].ctsMs);
    ASSERT_FALSE(rightlyCoded.empty());

    struct Case {
        const char* name;
        std::vector<Step> modes; // forced from a position in decoding order on
        std::set<std::size_t> damaged;
    };
    // Full decoding is forced wherever the case does not say otherwise, so that a loaded
    // machine's late decodes skip nothing else; after a damaged unit the stage's own mode
    // waits for the intra picture.
    const Case cases[] = {
        {"the reference before the intra picture skipped",
         {{0, 3}, {lastReference, 0}, {lastReference + 1, 3}},
         {}},
        {"intra pictures only before the intra picture",
         {{0, 3}, {intra - 6, 1}, {intra, 3}},
         {}},
        {"a damaged predicted picture", {{0, 3}, {4, -1}, {intra, 3}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModeScript script;
        for (const Step& step : c.modes)
            for (std::size_t i = step.from; i < track.samples.size(); ++i) {
                if (step.mode < 0)
                    script.forced.erase(track.samples[i].ctsMs);
                else
                    script.forced[track.samples[i].ctsMs] = step.mode;
            }
        ModePipeline p(track, script);
        ASSERT_EQ(p.result, 0);
        p.play();
        const zelInt64 base = now() + 100;
        for (std::size_t i = 0; i < track.samples.size(); ++i)
            p.submit(track.samples[i], base, c.damaged.count(i) ? 1 : 0);
        ASSERT_TRUE(waitUntilHandled(*p.factory.stage));
        std::vector<std::pair<zelInt64, Bytes>> pictures;
        {
            std::lock_guard<std::mutex> guard(p.factory.composer->mutex);
            pictures = p.factory.composer->pictures;
        }
        p.group.stopWorkers();

        const zelInt64 offset = p.factory.stage->timeOffset();
        std::set<zelInt64> shown;
        for (const auto& [when, picture] : pictures) {
            const zelInt64 time = when - base - offset;
            shown.insert(time);
            const auto own = full.pictures.find(time);
            ASSERT_NE(own, full.pictures.end()) << "a picture at " << time;
            EXPECT_TRUE(own->second == picture)
                << "the picture at " << time << " is not the one decoded from its references";
        }
        for (const zelInt64 time : wronglyCoded)
            EXPECT_EQ(shown.count(time), 0u) << "shown at " << time;
        for (const zelInt64 time : rightlyCoded)
            EXPECT_EQ(shown.count(time), 1u) << "not shown at " << time;
        EXPECT_EQ(shown.count(track.samples[intra].ctsMs), 1u);
        EXPECT_GE(p.channel.stats().skippedInRun(), wronglyCoded.size());
    }
}

// Decode tasks far past their due time bring the decode mode down; after a stop a new play
// starts at full decoding all the same, so its first unit, an intra picture, is decoded and
// shown as the decoder makes it, at its time.
TEST(VideoDecodeModes, StartANewPlayAtFullDecoding) {
    zel::decoder::registerDecoderFactoryElements();
    const Track track = readTrack("media_asp_video", 60);
    ASSERT_EQ(track.samples.size(), 75u);
    ModeScript script;
    ModePipeline p(track, script);
    ASSERT_EQ(p.result, 0);
    p.play();
    constexpr std::size_t firstPlay = 25; // up to the second intra picture
    const zelInt64 late = now() - 10000;
    for (std::size_t i = 0; i < firstPlay; ++i)
        p.submit(track.samples[i], late);
    ASSERT_TRUE(waitUntilHandled(*p.factory.stage));
    std::size_t firstPlayDecodes = 0;
    {
        std::lock_guard<std::mutex> guard(script.mutex);
        ASSERT_FALSE(script.decodes.empty());
        ASSERT_LT(script.decodes.back().second, 3);
        firstPlayDecodes = script.decodes.size();
    }

    p.factory.stage->handleEvent(16); // asked
    p.factory.stage->handleEvent(16); // confirmed
    p.play();
    const Sample& intra = track.samples[firstPlay];
    const zelInt64 base = now() + 100 - intra.dtsMs / 8;
    for (std::size_t i = firstPlay; i < track.samples.size(); ++i)
        p.submit(track.samples[i], base);
    ASSERT_TRUE(script.waitForDecodes(firstPlayDecodes + 1));
    {
        std::lock_guard<std::mutex> guard(script.mutex);
        EXPECT_EQ(script.decodes.at(firstPlayDecodes), std::make_pair(intra.ctsMs, 3));
    }
    const DirectRun direct =
        decodeDirectly(p.descriptor.decoderConfig, track, {{intra.ctsMs, 3}});
    ASSERT_EQ(direct.pictures.count(intra.ctsMs), 1u);
    const zelInt64 offset = p.factory.stage->timeOffset();
    const auto newPlay = [&] {
        std::vector<std::pair<zelInt64, Bytes>> after;
        for (const auto& picture : p.factory.composer->pictures)
            if (picture.first >= base + offset)
                after.push_back(picture);
        return after;
    };
    std::unique_lock<std::mutex> lock(p.factory.composer->mutex);
    ASSERT_TRUE(p.factory.composer->changed.wait_for(lock, std::chrono::seconds(20),
                                                     [&] { return !newPlay().empty(); }));
    const std::pair<zelInt64, Bytes> first = newPlay().front();
    EXPECT_EQ(first.first - base - offset, intra.ctsMs);
    EXPECT_TRUE(first.second == direct.pictures.at(intra.ctsMs));
}

} // namespace
