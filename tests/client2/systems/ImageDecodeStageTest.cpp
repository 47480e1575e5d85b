// The image stage with the real image decoders: a PNG split over several units is decoded
// whole, a JPEG at once, and each stage lets its decoder go once the picture is complete (and
// makes it again for a picture sent again); streams stored without decoder-specific
// information, as in the project's scene files, decode too.

#include "support/PipelineDoubles.h"

#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "m4ff/zelM4FFESDescriptor.h"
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
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

struct Pictures {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> sent;
    std::vector<bool> unseen; // each picture's skip mark: decoded, not to be shown

    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20),
                                [&] { return sent.size() >= count; });
    }
};

class PictureComposer : public StubComposer {
public:
    PictureComposer(zelEsChannel& channel, Pictures& pictures)
        : m_channel(channel), m_pictures(pictures) {}
    int onUnit(std::unique_ptr<zelChannelUnit> unit) override {
        {
            std::lock_guard<std::mutex> guard(m_pictures.mutex);
            m_pictures.sent.emplace_back(unit->buffer.get(), unit->buffer.get() + unit->size);
            m_pictures.unseen.push_back(unit->skip);
            m_pictures.changed.notify_all();
        }
        m_channel.returnUnit(std::move(unit));
        return 0;
    }

private:
    zelEsChannel& m_channel;
    Pictures& m_pictures;
};

class ImageFactory : public zelPipelineFactory {
public:
    ImageFactory(Pictures& pictures, zel::decoder::factory& registry, zelTaskGroup& group)
        : m_pictures(pictures), m_registry(registry), m_group(group) {}
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32,
                                                      zelUInt32) override {
        auto stage = std::make_unique<zelImageDecodeStage>(&channel, zelSystemEngineClock());
        stage->setRegistry(&m_registry);
        stage->setTaskGroup(&m_group);
        this->stage = stage.get();
        return stage;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32) override {
        return zelMakeRef<PictureComposer>(channel, m_pictures);
    }
    zelImageDecodeStage* stage = nullptr;

private:
    Pictures& m_pictures;
    zel::decoder::factory& m_registry;
    zelTaskGroup& m_group;
};

Bytes readImage(const char* name) {
    std::ifstream file(std::string(KEMRO_TEST_DATA_DIR) + "/image/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The image decoder-specific information with three components, as the tests' streams carry.
const Bytes threeComponents = {0, 0, 0, 0, 0, 0, 3};

struct ImagePipeline {
    // info: the stream's decoder-specific information; none when absent, and an empty one
    // stands for a record of no bytes.
    explicit ImagePipeline(zelUInt32 objectType, const std::optional<Bytes>& info = threeComponents)
        : factory(pictures, registry, group),
          channel(nullptr, 20, factory, zelSystemEngineClock()) {
        zel::decoder::registerDecoderFactoryElements(&registry);
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
        descriptor.esId.setValue(20);
        descriptor.decoderConfig.streamType.setValue(4);
        descriptor.decoderConfig.objectTypeIndication.setValue(objectType);
        if (info) {
            auto dsi = std::make_unique<zelDecoderSpecificInfo>();
            dsi->data.assign(info->data(), static_cast<zelUInt32>(info->size()));
            descriptor.decoderConfig.decoderSpecificInfo.append(std::move(dsi));
        }
        channel.setEsId(20);
        channel.setDescriptor(&descriptor, nullptr);
        result = channel.setup();
        factory.stage->handleEvent(8);
        factory.stage->handleEvent(8);
    }
    ~ImagePipeline() { group.stopWorkers(); }
    void submit(const Bytes& bytes) {
        zelInt64 now = 0;
        clockNowMs(now);
        auto unit = std::make_unique<zelAccessUnit>();
        unit->capacity = unit->used = static_cast<zelUInt32>(bytes.size());
        unit->data.reset(new zelUInt8[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), unit->data.get());
        unit->decodingTime = std::max<zelInt64>(now - 100, 0); // due now
        unit->compositionTime = unit->decodingTime;
        factory.stage->submit(std::move(unit));
    }

    Pictures pictures;
    zel::decoder::factory registry;
    zelTaskGroup group;
    ImageFactory factory;
    zelES_Descriptor descriptor;
    zelEsChannel channel;
    int result = -1;
};

TEST(ImageDecodeStage, DecodesAPngSplitOverThreeUnitsWhole) {
    ImagePipeline p(109);
    ASSERT_EQ(p.result, 0);
    const Bytes png = readImage("png_rgb8.png");
    ASSERT_GT(png.size(), 99u);
    const size_t step = (png.size() + 2) / 3;
    for (size_t at = 0; at < png.size(); at += step)
        p.submit(Bytes(png.begin() + static_cast<long>(at),
                       png.begin() + static_cast<long>(std::min(at + step, png.size()))));
    ASSERT_TRUE(p.pictures.waitFor(3));
    // Three pictures: the decoder outlived the first two units, and went with the last.
    p.factory.stage->lock();
    EXPECT_EQ(p.factory.stage->decoder(), nullptr);
    p.factory.stage->unlock();
}

TEST(ImageDecodeStage, FreesAJpegDecoderAfterItsOnlyUnit) {
    ImagePipeline p(108);
    ASSERT_EQ(p.result, 0);
    p.submit(readImage("jpeg_baseline_420.jpg"));
    ASSERT_TRUE(p.pictures.waitFor(1));
    p.factory.stage->lock();
    EXPECT_EQ(p.factory.stage->decoder(), nullptr);
    p.factory.stage->unlock();
}

// A rewind sends a stream's only picture again: the stage makes its decoder again for it, and
// lets it go once more.
TEST(ImageDecodeStage, DecodesAJpegSentAgainAfterItsDecoderWent) {
    ImagePipeline p(108);
    ASSERT_EQ(p.result, 0);
    const Bytes jpeg = readImage("jpeg_baseline_420.jpg");
    p.submit(jpeg);
    ASSERT_TRUE(p.pictures.waitFor(1));
    p.submit(jpeg);
    ASSERT_TRUE(p.pictures.waitFor(2));
    EXPECT_EQ(p.pictures.sent[1], p.pictures.sent[0]);
    p.factory.stage->lock();
    EXPECT_EQ(p.factory.stage->decoder(), nullptr);
    p.factory.stage->unlock();
}

// Tells when its channel plays.
class PlayWatcher : public zelEsStateListener {
public:
    void paused(const zelEsEvent&) override {}
    void playing(const zelEsEvent&) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_playing = true;
        m_changed.notify_all();
    }
    void seeking(const zelEsEvent&) override {}
    void stopped(const zelEsEvent&) override {}
    bool waitForPlaying() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_playing; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_playing = false;
};

// A seek on a still's stream ends with the still's picture, which is shown: the stage lets its
// decoder go with each whole picture, and the seek, waiting for a unit the decoder called one it
// may land on, never ended (the player's stop waits for the seeks of its main streams) and
// its picture was decoded unseen. A picture decoded before the seek makes no difference.
TEST(ImageDecodeStage, EndsASeekWithTheStillsPictureAndShowsIt) {
    for (const bool shownBefore : {false, true}) {
        SCOPED_TRACE(shownBefore ? "a picture before the seek" : "the seek's picture only");
        PlayWatcher watcher; // outlives the channel that tells it
        ImagePipeline p(108);
        ASSERT_EQ(p.result, 0);
        const Bytes jpeg = readImage("jpeg_baseline_420.jpg");
        if (shownBefore) {
            p.submit(jpeg);
            ASSERT_TRUE(p.pictures.waitFor(1));
        }
        p.channel.addStateListener(&watcher);
        zelInt64 now = 0;
        clockNowMs(now);
        ASSERT_EQ(p.channel.requestPlayState(zelEsChannel::seeking, now), 0);
        ASSERT_EQ(p.channel.confirmPlayState(zelEsChannel::seeking, now), 0);
        p.submit(jpeg);
        const size_t count = shownBefore ? 2 : 1;
        ASSERT_TRUE(p.pictures.waitFor(count));
        EXPECT_TRUE(watcher.waitForPlaying()) << "the seek never ended";
        EXPECT_EQ(p.channel.playState(), zelEsChannel::playing);
        std::lock_guard<std::mutex> guard(p.pictures.mutex);
        EXPECT_FALSE(p.pictures.unseen.back()) << "the seek's picture is decoded unseen";
    }
}

// A stream of an MP4 file as its track stores it: the decoder configuration and the first
// sample, read with the MP4 reader.
struct StoredStream {
    zelUInt32 streamType = 0;
    zelUInt32 objectType = 0;
    std::optional<Bytes> info; // none when the configuration has no record
    Bytes sample;
};

StoredStream readStoredStream(const std::string& path, zelUInt32 trackId) {
    StoredStream stream;
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok)
        return stream;
    zelM4FFTrackReader reader(&file, trackId, ok);
    const zelM4FFDecoderConfigDescriptor* config = ok ? reader.getDecoderConfigAt(0) : nullptr;
    if (!config)
        return stream;
    stream.streamType = config->getStreamType();
    stream.objectType = config->getObjectTypeIndication();
    if (const zelM4FFUnknownDescriptor* info = config->getDecSpecificInfo())
        stream.info = Bytes(info->getPayload(), info->getPayload() + info->getPayloadLength());
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    zelUInt64 dts = 0, cts = 0;
    if (reader.readNextSample(&data, &size, &dts, &cts, nullptr, nullptr) == zelM4FFReadOk)
        stream.sample.assign(data, data + size);
    return stream;
}

// ImageMagick's decode of a picture as R G B A rows; empty when convert is missing.
Bytes convertToRgba(const Bytes& picture, const std::string& name) {
    const std::string path = testing::TempDir() + "/" + name;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return {};
    std::fwrite(picture.data(), 1, picture.size(), out);
    std::fclose(out);
    Bytes rgba;
    std::FILE* pipe = popen(("convert '" + path + "' -depth 8 rgba:- 2>/dev/null").c_str(), "r");
    if (!pipe)
        return rgba;
    zelUInt8 chunk[65536];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        rgba.insert(rgba.end(), chunk, chunk + got);
    if (pclose(pipe) != 0)
        rgba.clear();
    std::remove(path.c_str());
    return rgba;
}

// The common MP4 writers store JPEG and PNG streams with no decoder-specific information (or
// an empty record): such a stream goes through the registry and the stage like any other, and
// its picture is the one ImageMagick decodes from the sample.
TEST(ImageDecodeStage, DecodesImageStreamsStoredWithoutDecoderInformation) {
    struct storedCase {
        const char* file;
        zelUInt32 trackId;
        bool dropInfo; // store the stream as a writer that writes none would
        zelUInt32 objectType, width, height;
        int tolerance; // JPEG decoders may round differently
    };
    const storedCase cases[] = {
        {"media_png_3d.mp4", 40, false, 109, 160, 120, 0},    // no record
        {"media_images_2d.mp4", 54, false, 109, 150, 100, 0}, // an empty record
        {"media_images_2d.mp4", 53, false, 109, 128, 96, 0},
        {"media_images_2d.mp4", 50, true, 108, 176, 144, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " track " + std::to_string(c.trackId));
        StoredStream stream =
            readStoredStream(std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/" + c.file, c.trackId);
        ASSERT_EQ(stream.streamType, 4u);
        ASSERT_EQ(stream.objectType, c.objectType);
        ASSERT_FALSE(stream.sample.empty());
        if (c.dropInfo)
            stream.info.reset();
        else
            ASSERT_TRUE(!stream.info || stream.info->empty()) << "the file changed";

        ImagePipeline p(stream.objectType, stream.info);
        ASSERT_EQ(p.result, 0);
        p.submit(stream.sample);
        ASSERT_TRUE(p.pictures.waitFor(1));
        const Bytes picture = p.pictures.sent[0];
        ASSERT_GE(picture.size(), 32u);
        EXPECT_EQ((picture[8] << 8) | picture[9], static_cast<int>(c.width));
        EXPECT_EQ((picture[10] << 8) | picture[11], static_cast<int>(c.height));
        const size_t samples = picture[12] == 2 ? 4 : 3;
        const size_t pixels = static_cast<size_t>(c.width) * c.height;
        ASSERT_EQ(picture.size(), 32 + pixels * samples);
        p.factory.stage->lock();
        EXPECT_EQ(p.factory.stage->decoder(), nullptr); // the picture is whole
        p.factory.stage->unlock();

        const Bytes reference = convertToRgba(stream.sample, "stored-" + std::to_string(c.trackId));
        if (reference.empty())
            continue; // no ImageMagick: the size and the header are checked
        ASSERT_EQ(reference.size(), pixels * 4);
        int worst = 0;
        for (size_t i = 0; i < pixels; ++i) {
            const zelUInt8* got = &picture[32 + i * samples];
            const zelUInt8* want = &reference[i * 4];
            // Format 2 is A R G B; format 1 is R G B, opaque.
            const int rgba[4] = {got[samples - 3], got[samples - 2], got[samples - 1],
                                 samples == 4 ? got[0] : 255};
            for (int k = 0; k < 4; ++k)
                worst = std::max(worst, std::abs(rgba[k] - want[k]));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

} // namespace
