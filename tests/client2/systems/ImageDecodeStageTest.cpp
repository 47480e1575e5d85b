// The image stage with the real image decoders: a PNG split over several units is decoded
// whole, a JPEG at once, and each stage lets its decoder go once the picture is complete.

#include "support/PipelineDoubles.h"

#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "runtime/zelClock.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

struct Pictures {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> sent;

    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return sent.size() >= count; });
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
    zelPipelineComposer* createComposer(zelEsChannel& channel, zelUInt32) override {
        auto* composer = new PictureComposer(channel, m_pictures);
        composer->retain();
        return composer;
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

struct ImagePipeline {
    explicit ImagePipeline(zelUInt32 objectType)
        : factory(pictures, registry, group), channel(nullptr, 20, factory, zelSystemEngineClock()) {
        zel::decoder::registerDecoderFactoryElements(&registry);
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
        descriptor.esId.setValue(20);
        descriptor.decoderConfig.streamType.setValue(4);
        descriptor.decoderConfig.objectTypeIndication.setValue(objectType);
        auto dsi = std::make_unique<zelDecoderSpecificInfo>();
        const zelUInt8 config[] = {0, 0, 0, 0, 0, 0, 3}; // three components
        dsi->data.assign(config, sizeof config);
        descriptor.decoderConfig.decoderSpecificInfo.append(std::move(dsi));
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

} // namespace
