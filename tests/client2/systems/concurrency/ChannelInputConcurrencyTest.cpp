// A delivery thread hands SL packets and complete units to a channel while the control worker
// pauses, resumes, seeks and stops it: the play state, the pause time and the rebase request
// cross threads.

#include "support/PipelineDoubles.h"
#include "support/SLPacketiser.h"

#include "client2/delivery/zelDeliveryStream.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelSyncLayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// Stresses input and control calls that overlap on two threads, first on one channel and then on a
// pair of sync layers. In the first test a producer pushes packetised and whole units through the
// stream's sink, while the test thread requests and confirms play states, waiting for fresh input
// before each change. An atomic counter and a stop flag tie the two loops together. The second
// test starts two deliveries at once on layers sharing one time line and compares the resulting
// bases after both threads are joined.
TEST(ChannelInputConcurrency, TakesPacketsWhileTheControlWorkerChangesThePlayState) {
    ManualClock clock(1000);
    StubPipelineFactory factory;
    zelES_Descriptor descriptor;
    descriptor.esId.setValue(4);
    descriptor.decoderConfig.streamType.setValue(5);
    descriptor.decoderConfig.objectTypeIndication.setValue(64);
    descriptor.slConfig.useAccessUnitStartFlag.setValue(1);
    descriptor.slConfig.useAccessUnitEndFlag.setValue(1);
    descriptor.slConfig.useTimeStampsFlag.setValue(1);
    descriptor.slConfig.timeStampResolution.setValue(1000);
    descriptor.slConfig.timeStampLength.setValue(32);
    zelDeliveryStream stream;
    zelEsChannelInfo info;
    // The channel is given the addresses of the descriptor, info and stream. Declared before it,
    // they are destroyed after it.
    zelEsChannel channel(nullptr, 4, factory, clock);
    channel.setEsId(4);
    channel.setDescriptor(&descriptor, &info);
    channel.setDeliveryStream(&stream);
    ASSERT_EQ(channel.setup(), 0);
    channel.requestPlayState(8, clock.nowMs());
    channel.confirmPlayState(8, clock.nowMs());

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> pushed{0};
    std::thread delivery([&] {
        SLPacketiser packetiser(zelSLConfig::fromDescriptor(descriptor.slConfig), 3);
        packetiser.setMaxPayload(16);
        std::uint64_t n = 0;
        while (!stop.load()) {
            SLPacketiser::Unit unit;
            // The fill byte is the low eight bits of n, so unit 256 is filled with 0 again.
            unit.bytes.assign(50, static_cast<std::uint8_t>(n));
            unit.hasDts = unit.hasCts = true;
            // At 1000 ticks per second, 40 ticks put units 40 ms apart: unit 3 is stamped 120.
            unit.dts = unit.cts = n * 40;
            for (const auto& packet : packetiser.packetise(unit)) {
                // Each packet needs its own buffer because the sink call takes ownership. The
                // allocation is three bytes longer than the size passed on, and those extra bytes
                // are not written here.
                std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[packet.size() + 3]);
                std::memcpy(bytes.get(), packet.data(), packet.size());
                zelDeliveryTimeRecord time;
                time.flags = 1;
                if (zelSlInputSession* sink = stream.getSink())
                    sink->onPacket(std::move(bytes), static_cast<zelUInt32>(packet.size()), time, 0);
            }
            // The same sink also gets a unit whose times travel in the delivery record: 8 zeroed
            // bytes are allocated and 5 are reported.
            std::unique_ptr<zelUInt8[]> whole(new zelUInt8[8]());
            zelDeliveryTimeRecord time;
            time.decodingTime = time.compositionTime = static_cast<zelInt64>(n * 40);
            if (zelSlInputSession* sink = stream.getSink())
                sink->onPacket(std::move(whole), 5, time, 0);
            clock.advance(1);
            ++n;
            // Published only after both kinds of input were offered, so a changed count means a
            // full round has ended.
            pushed.store(n);
        }
    });

    const zelInt32 cycle[] = {32, 8, 128, 8, 16, 8};
    for (int i = 0; i < 200; ++i) {
        // Every change meets units in flight.
        const std::uint64_t seen = pushed.load();
        // Without this wait the control loop could run through its changes before the delivery
        // thread had pushed anything.
        while (pushed.load() == seen)
            std::this_thread::yield();
        // The round count matters to the final check: the last i is 199, 199 % 6 is 1, and
        // cycle[1] is 8. Ending on an even i would leave another state.
        const zelInt32 code = cycle[i % 6];
        ASSERT_EQ(channel.requestPlayState(code, clock.nowMs()), 0);
        std::this_thread::yield();
        ASSERT_EQ(channel.confirmPlayState(code, clock.nowMs()), 0);
    }
    stop.store(true);
    delivery.join();
    EXPECT_EQ(channel.playState(), 8);
    EXPECT_GT(factory.stages.at(0)->unitCount(), 0u);
}

} // namespace

namespace {

TEST(SharedTimeLineConcurrency, StreamsOfOneCommandTakeOneLineWhateverThreadComesFirst) {
    // Two deliveries hand the first units of two streams of one play command while the control
    // worker hands each stream the command's line: both end on the line the first of them fixed.
    for (int round = 0; round < 50; ++round) {
        ManualClock clock(1000 + round);
        RecordingDecodeStage stages[2];
        zelSyncLayer audio(4, nullptr, clock);
        zelSyncLayer video(3, nullptr, clock);
        zelSyncLayer* layers[2] = {&audio, &video};
        const zelRef<zelSharedTimeLine> line = zelMakeRef<zelSharedTimeLine>();
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(layers[i]->init(), 0);
            layers[i]->setDecodeStage(&stages[i]);
            layers[i]->shareTimeLine(line);
        }
        // Each thread counts itself in and spins until both have arrived, so neither hands over
        // its unit before the other is running.
        std::atomic<int> ready{0};
        std::thread deliveries[2];
        for (int i = 0; i < 2; ++i) {
            // The index is captured by value because the loop changes it; the captured references
            // stay valid until the joins below.
            deliveries[i] = std::thread([&, i] {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                zelSlPacketInfo info;
                std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[4]());
                layers[i]->onPacket(std::move(bytes), 4, info, 0);
            });
        }
        // Both layers already hold the line, so this repeats the hand-over for audio while the
        // deliveries may be running.
        layers[0]->shareTimeLine(line);
        for (std::thread& delivery : deliveries)
            delivery.join();
        zelInt64 base = 0;
        // Stops the test if no base was fixed, so the initial 0 is never compared as if it were
        // one.
        ASSERT_TRUE(line->base(base));
        EXPECT_EQ(audio.timeBase(), base);
        EXPECT_EQ(video.timeBase(), base);
    }
}

} // namespace
