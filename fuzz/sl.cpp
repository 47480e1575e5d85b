// Feeds arbitrary bytes to two sync layers as SL packets and complete units, with pauses,
// stops and seeks between them. The first bytes are the SL configuration, so every shape of
// header is reached; the second channel runs on the first one's clock and the first on the
// second's, so that clock references go round in a circle.

#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelChannelStats.h"
#include "client2/systems/zelDecodeStage.h"
#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelSyncLayer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

class FuzzClock final : public zelEngineClock {
public:
    zelInt64 nowMs() const override { return now; }
    zelInt64 now = 1000;
};

// Reads every byte of every unit, so that the address sanitizer sees a unit whose size and
// buffer disagree.
class TouchingStage final : public zelDecodeStage {
public:
    int submit(std::unique_ptr<zelAccessUnit> unit) override {
        if (unit->used > unit->capacity)
            std::abort();
        for (zelUInt32 i = 0; i < unit->used; ++i)
            m_sum += unit->data[i];
        // Times from hostile headers may lie anywhere: summed without overflow.
        m_sum += static_cast<zelUInt64>(unit->decodingTime);
        m_sum += static_cast<zelUInt64>(unit->compositionTime);
        return 0;
    }
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }
    void shiftTimes(zelInt64 delta) override { m_sum += static_cast<zelUInt64>(delta); }
    int handleEvent(zelInt32) override { return 0; }
    int configure(const zelDecoderConfigList&) override { return 0; }
    void unconfigure() override {}
    void outputOff() override {}
    void outputOn() override {}
    zelInt32 pictureArea() override { return -1; }
    void setComposer(zelComposerInterface*) override {}
    zelUInt32 decoderOutputSize() const override { return 0; }
    zelInt32 streamType() const override { return 0; }
    bool isIdle() const override { return true; }

private:
    std::recursive_mutex m_mutex; // re-entrant, as the stage's own lock
    zelUInt64 m_sum = 0;
};

zelUInt32 read32(const std::uint8_t* p) {
    return (zelUInt32{p[0]} << 24) | (zelUInt32{p[1]} << 16) | (zelUInt32{p[2]} << 8) | p[3];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t configBytes = 18;
    if (size < configBytes)
        return 0;
    zelSLConfig config;
    config.useAccessUnitStartFlag = data[0] & 0x01;
    config.useAccessUnitEndFlag = data[0] & 0x02;
    config.useRandomAccessPointFlag = data[0] & 0x04;
    config.usePaddingFlag = data[0] & 0x08;
    config.useTimeStampsFlag = data[0] & 0x10;
    config.useIdleFlag = data[0] & 0x20;
    config.timeStampResolution = read32(data + 1);
    config.ocrResolution = read32(data + 5);
    config.timeStampLength = data[9];
    config.ocrLength = data[10];
    config.auLength = data[11];
    config.instantBitrateLength = data[12];
    config.degradationPriorityLength = data[13] & 0x0F;
    config.auSeqNumLength = data[14] & 0x1F;
    config.packetSeqNumLength = data[15] & 0x1F;
    const zelUInt32 unitLimit = 1u << (data[16] % 24);
    const bool shareClocks = data[17] & 1;

    FuzzClock clock;
    zelChannelStats stats[2];
    TouchingStage stage;
    zelSyncLayer first(1, &stats[0], clock);
    zelSyncLayer second(2, &stats[1], clock);
    zelSyncLayer* channels[2] = {&first, &second};
    for (zelSyncLayer* channel : channels) {
        if (channel->init() != 0)
            return 0;
        channel->setSLConfig(config);
        channel->setUnitLimit(unitLimit);
        channel->setDecodeStage(&stage);
        channel->onPlayState(zelSyncLayer::playing);
    }
    if (shareClocks) {
        first.setOCR(true, 2);
        first.setClockReference(&second);
        second.setOCR(true, 1);
        second.setClockReference(&first);
    }

    // Records: an operation byte, a 16-bit length, then that many bytes.
    std::size_t at = configBytes;
    while (at + 3 <= size) {
        const std::uint8_t op = data[at];
        std::size_t length = (std::size_t{data[at + 1]} << 8) | data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        zelSyncLayer& channel = *channels[(op >> 7) & 1];
        switch (op & 0x07) {
        case 0:
        case 1: {
            // An exact-size copy: a read past the packet is a read past the allocation.
            std::unique_ptr<zelUInt8[]> payload(new zelUInt8[length ? length : 1]);
            if (length > 0)
                std::memcpy(payload.get(), data + at, length);
            zelSlPacketInfo info;
            info.kind = (op & 1) == 0 ? zelSlPacketInfo::slPacket : 0;
            info.decodingTime = length > 4 ? read32(data + at) : 0;
            info.compositionTime = info.decodingTime + (op >> 3);
            channel.onPacket(std::move(payload), static_cast<zelUInt32>(length), info, op >> 3);
            break;
        }
        case 2:
            channel.onPlayStateAt(zelSyncLayer::paused, clock.now);
            break;
        case 3:
            channel.onPlayState(zelSyncLayer::playing);
            break;
        case 4:
            channel.onPlayStateAt(zelSyncLayer::stopped, clock.now);
            break;
        case 5:
            channel.onPlayState(zelSyncLayer::seeking);
            break;
        default:
            clock.now += static_cast<zelInt64>(length) * 37;
            break;
        }
        at += length;
    }
    return 0;
}
