// A video and an audio channel with their real decode stages and composers: a delivery thread
// submits units, a renderer stand-in locks and unlocks the current picture, an audio reader
// reads the audio copies, and the control worker pauses, plays, seeks and stops both channels.

#include "support/PipelineDoubles.h"

#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelComposers.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelVideoDecodeStage.h"
#include "runtime/zelClock.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Writes a 64-byte output for every unit; intra pictures for unit type 1.
class ByteDecoder : public zelStreamDecoder {
public:
    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const*, const zelUInt32*) override { return 0; }
    int decode(zelUInt8, const zelUInt8* const* units, const zelUInt32*, zelUInt8* output,
               zelUInt32* outputSize, const zelUInt32*) override {
        // Without an output buffer the call returns 0 before it reads the unit.
        if (!output)
            return 0;
        // The whole output is filled with the unit's first byte. *outputSize is taken as given and
        // left unchanged, so the caller must pass a size that its buffer can hold.
        std::memset(output, units[0][0], *outputSize);
        // The conditional binds last: a unit whose first byte is 1 gives 1 | 4 = 5, another gives
        // 1 | 8 = 9.
        return units[0][0] == 1 ? 1 | 4 : 1 | 8;
    }
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32) override { return 0; }
    zelUInt32 getOutputSize() override { return 64; }
    const char* getName() override { return "bytes"; }
    // Reads the same first byte that decode() tests, so the peeked type and the decode result
    // agree. An empty unit gives 0 without a look at its data.
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override {
        return size ? data[0] : 0;
    }
};

class ByteElement : public zel::decoder::factoryElement {
public:
    // Each call makes a new decoder whatever the descriptor holds, so two stages do not share one
    // between threads.
    std::unique_ptr<zelStreamDecoder> create(const zelDecoderConfigDescriptor&) const override {
        return std::make_unique<ByteDecoder>();
    }
};

class RealFactory : public zelPipelineFactory {
public:
    // Both arguments are kept by reference and passed on by address, so they must outlive the
    // channels built with this factory. The test declares them outside the block that holds its
    // streams.
    RealFactory(zel::decoder::factory& registry, zelTaskGroup& workers)
        : m_registry(registry), m_workers(workers) {}
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32 streamType,
                                                      zelUInt32) override {
        // Held by the registry stage's type because setRegistry() and setTaskGroup() are called on
        // it for either kind, before it is returned as a plain zelDecodeStage.
        std::unique_ptr<zelRegistryDecodeStage> stage;
        // Type 4 gets the video stage and any other value the audio stage. createComposer() splits
        // the same way, so a channel's stage and composer match.
        if (streamType == 4)
            stage = std::make_unique<zelVideoDecodeStage>(&channel, zelSystemEngineClock());
        else
            stage = std::make_unique<zelAudioDecodeStage>(&channel, zelSystemEngineClock());
        stage->setRegistry(&m_registry);
        stage->setTaskGroup(&m_workers);
        return stage;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel,
                                               zelUInt32 streamType) override {
        zelRef<zelComposerBase> composer;
        if (streamType == 4)
            composer = zelMakeRef<zelVisualComposer>(&channel);
        else
            composer = zelMakeRef<zelAudioComposer>(&channel);
        composer->setTaskGroup(&m_workers);
        return composer;
    }

private:
    zel::decoder::factory& m_registry;
    zelTaskGroup& m_workers;
};

struct Stream {
    Stream(zelUInt32 streamType, zelUInt32 objectType, zelPipelineFactory& factory)
        : channel(nullptr, static_cast<zelInt32>(streamType), factory, zelSystemEngineClock()) {
        // The stream type doubles as the ES id, so the test's two streams get the ids 4 and 5.
        descriptor.esId.setValue(streamType);
        descriptor.decoderConfig.streamType.setValue(streamType);
        descriptor.decoderConfig.objectTypeIndication.setValue(objectType);
        auto dsi = std::make_unique<zelDecoderSpecificInfo>();
        const zelUInt8 config[] = {0x10, 0x10};
        dsi->data.assign(config, sizeof config);
        descriptor.decoderConfig.decoderSpecificInfo.append(std::move(dsi));
        channel.setEsId(static_cast<zelUInt16>(streamType));
        channel.setDescriptor(&descriptor, nullptr);
    }
    // The channel is given this descriptor's address, so the descriptor is declared first: members
    // are destroyed in reverse order, and the channel goes before it.
    zelES_Descriptor descriptor;
    zelEsChannel channel;
};

zelInt64 now() {
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

TEST(PipelineConcurrency, DecodesAndPresentsWhileTheControlWorkerChangesThePlayState) {
    zel::decoder::factory registry;
    // The number pairs must match those given to the Stream objects below, 4 with 32 and 5 with
    // 64, for a stage to find its decoder.
    registry.registerElement(4, 32, std::make_unique<ByteElement>());
    registry.registerElement(5, 64, std::make_unique<ByteElement>());
    zelTaskGroup workers;
    workers.createWorkers(2, true, zel::priority::normal);
    while (!workers.allRunning())
        std::this_thread::yield();
    RealFactory factory(registry, workers);
    {
        Stream video(4, 32, factory);
        Stream audio(5, 64, factory);
        ASSERT_EQ(video.channel.setup(), 0);
        ASSERT_EQ(audio.channel.setup(), 0);
        // Both channels are brought to state 8 before the threads below start, so the first units
        // do not race with the setup.
        for (Stream* s : {&video, &audio}) {
            s->channel.requestPlayState(8, now());
            s->channel.confirmPlayState(8, now());
        }

        std::atomic<bool> done{false};
        std::thread delivery([&] {
            for (int i = 0; i < 1500; ++i) {
                for (Stream* s : {&video, &audio}) {
                    auto unit = std::make_unique<zelAccessUnit>();
                    unit->capacity = unit->used = 4;
                    // One unit in twelve is of type 1: i = 0, 12, 24 and so on, which makes 125 of
                    // the 1500 on each stream. The others are of type 2.
                    unit->data.reset(new zelUInt8[4]{static_cast<zelUInt8>(i % 12 == 0 ? 1 : 2), 0, 0, 0});
                    // Due about now; the composer's offset is taken off so pictures show soon.
                    unit->decodingTime = std::max<zelInt64>(now() - 300, 0);
                    unit->compositionTime = unit->decodingTime;
                    s->channel.decodeStage()->submit(std::move(unit));
                }
                // Sleeps on 30 of the 1500 passes (i = 0, 50, up to 1450), which stretches the
                // delivery so that the other threads' loops overlap with it.
                if (i % 50 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            done.store(true);
        });
        std::thread renderer([&] {
            zelPipelineComposer* composer = video.channel.composer();
            while (!done.load()) {
                composer->lockCurrent(0);
                // The yield sits between lock and unlock so that decoding and state changes can
                // run while the picture is held.
                std::this_thread::yield();
                composer->unlockCurrent(0);
            }
        });
        std::thread reader([&] {
            zelPipelineComposer* composer = audio.channel.composer();
            while (!done.load()) {
                composer->lockCurrent(7);
                composer->unlockCurrent(7);
                std::this_thread::yield();
            }
        });
        std::thread control([&] {
            // Each of the other states is followed by 8, so a change starts from state 8 again
            // after every second round.
            const zelInt32 cycle[] = {32, 8, 128, 8, 16, 8};
            for (int round = 0; !done.load() && round < 200; ++round) {
                const zelInt32 code = cycle[round % 6];
                for (Stream* s : {&video, &audio}) {
                    s->channel.requestPlayState(code, now());
                    // A seek is completed by the request's play; the stage may complete it
                    // itself on a random-access picture, which the second confirm finds done.
                    s->channel.confirmPlayState(code == 128 ? 128 : code, now());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // The delivery thread is joined first because its end sets done, which the other three
        // loops watch.
        delivery.join();
        control.join();
        renderer.join();
        reader.join();
        // The control loop can end anywhere in its cycle, so both channels are taken to state 16
        // here, when no other test thread touches them.
        for (Stream* s : {&video, &audio}) {
            s->channel.requestPlayState(16, now());
            s->channel.confirmPlayState(16, now());
        }
        // Let posted tasks finish before the channels go.
        while (!video.channel.isIdle() || !audio.channel.isIdle())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Comes after the block has destroyed both streams, because their stages and composers were
    // given this task group's address.
    workers.stopWorkers();
}

} // namespace
