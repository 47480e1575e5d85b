// SL packets written per ISO/IEC 14496-1 from real elementary streams, cut at random sizes,
// reassembled by the sync layer under every use of the start and end flags.

#include "support/MediaUnits.h"
#include "support/PipelineDoubles.h"
#include "support/SLPacketiser.h"

#include "client2/systems/zelChannelStats.h"
#include "client2/systems/zelSyncLayer.h"
#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::string dataDir = KEMRO_TEST_DATA_DIR;

// The units are in stream order, one access unit per element; video selects the payload limit and
// whether units carry a DTS of their own.
struct Media {
    const char* name;
    std::vector<std::vector<std::uint8_t>> units;
    bool video;
};

// The function-local static reads and cuts the file on the first call only, so the returned
// reference, and pointers to it, stay valid for every test that follows.
const Media& videoUnits() {
    static const Media media{"m4v",
                             cutVops(readFileBytes(dataDir + "/vdec/mp4v_sp_200x120.m4v")), true};
    return media;
}

const Media& audioUnits() {
    static const Media media{"adts",
                             cutAdtsFrames(readFileBytes(dataDir + "/audio/aac_lc_8000_mono.aac")),
                             false};
    return media;
}

// onPacket takes ownership of its buffer, so each push needs a fresh copy and the caller's vector
// stays usable for comparison. The extra byte keeps the allocation non-empty, and the copy is
// skipped for an empty vector, whose data() may be null.
std::unique_ptr<zelUInt8[]> copyOf(const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<zelUInt8[]> copy(new zelUInt8[bytes.size() + 1]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// A sync layer with its stage and clock, fed packet by packet.
struct Channel {
    // Configuration and stage are in place before the layer is set to playing, because SL packets
    // are discarded while it is stopped and refused without a stage. The default esId of 3 is the
    // one checkReassembly expects on each unit.
    explicit Channel(const zelSLConfig& config, zelUInt16 esId = 3) : sync(esId, &stats, clock) {
        EXPECT_EQ(sync.init(), 0);
        sync.setSLConfig(config);
        sync.setDecodeStage(&stage);
        sync.onPlayState(zelSyncLayer::playing);
    }
    void push(const std::vector<std::uint8_t>& packet) {
        zelSlPacketInfo info;
        info.kind = zelSlPacketInfo::slPacket;
        sync.onPacket(copyOf(packet), static_cast<zelUInt32>(packet.size()), info, 0);
    }

    // The order of these members matters: sync is constructed from the clock and stats, so they
    // must come before it, and being last it is destroyed first, while the stage it was given
    // still exists.
    ManualClock clock{5000};
    zelChannelStats stats;
    RecordingDecodeStage stage;
    zelSyncLayer sync;
};

// The variant, 0 or 1, changes the field widths so that the payload starts at different bit
// positions behind the header. The four flags are passed through as they are.
zelSLConfig timedConfig(bool start, bool end, bool auLength, bool paddingAndIdle, int variant) {
    zelSLConfig c;
    c.useAccessUnitStartFlag = start;
    c.useAccessUnitEndFlag = end;
    c.usePaddingFlag = paddingAndIdle;
    c.useIdleFlag = paddingAndIdle;
    c.useTimeStampsFlag = true;
    c.timeStampResolution = 90000;
    c.timeStampLength = variant % 2 ? 33 : 32;
    // A length of 0 leaves the field out of the header. The 20-bit form can still declare units of
    // up to 1,048,575 bytes.
    c.auLength = auLength ? (variant % 2 ? 20 : 32) : 0;
    // The fields the sync layer reads past and does not use, in a few widths.
    c.useRandomAccessPointFlag = variant % 2 == 0;
    c.packetSeqNumLength = variant % 2 ? 5 : 0;
    c.degradationPriorityLength = variant % 2 ? 3 : 0;
    c.auSeqNumLength = variant % 2 ? 0 : 4;
    c.instantBitrateLength = variant % 2 ? 0 : 18;
    return c;
}

struct FlagCase {
    bool start;
    bool end;
    bool auLength;
    bool paddingAndIdle;
};

std::string describe(const FlagCase& c) {
    return std::string(c.start ? "start" : "-") + "/" + (c.end ? "end" : "-") + "/" +
           (c.auLength ? "AU_Length" : "-") + "/" + (c.paddingAndIdle ? "padding+idle" : "-");
}

// Both constants are multiples of 90, so dividing ticks by 90 gives whole milliseconds: unit 2 is
// at 97200 ticks, exactly 1080 ms.
constexpr std::uint64_t tickBase = 90 * 1000; // 1 s at 90 kHz
constexpr std::uint64_t ticksPerUnit = 3600;  // 40 ms

// Packetises up to 40 units plus a short closing one, pushes them while the clock moves 1 ms per
// media packet, then compares bytes and times of what reached the stage.
void checkReassembly(const FlagCase& flags, const Media& media, int variant) {
    SCOPED_TRACE(describe(flags) + " " + media.name + " variant " + std::to_string(variant));
    const zelSLConfig config =
        timedConfig(flags.start, flags.end, flags.auLength, flags.paddingAndIdle, variant);
    Channel channel(config);
    SLPacketiser packetiser(config, 1234u + static_cast<std::uint32_t>(variant));
    packetiser.setMaxPayload(media.video ? 900 : 60);

    const std::size_t count = media.units.size() < 40 ? media.units.size() : 40;
    // Stops here if the media file gave too few units, which would otherwise let the loops below
    // pass with little or nothing compared.
    ASSERT_GE(count, 10u);
    std::vector<zelInt64> firstPacketTime(count + 1);
    std::vector<std::uint64_t> dtsTicks(count + 1);
    for (std::size_t i = 0; i <= count; ++i) {
        SLPacketiser::Unit unit;
        // One more unit than is checked, so that a unit that ends where the next starts is out.
        unit.bytes = i < count ? media.units[i] : std::vector<std::uint8_t>{0, 0, 1, 0xB6};
        dtsTicks[i] = tickBase + i * ticksPerUnit;
        // Audio units carry only a CTS, so their expected decoding time below has to come from it.
        unit.hasDts = media.video;
        unit.hasCts = true;
        unit.dts = dtsTicks[i];
        unit.cts = media.video ? dtsTicks[i] + ticksPerUnit : dtsTicks[i];
        unit.randomAccessPoint = i % 12 == 0;
        // Read before the unit's first packet is pushed; the entry of the first unit delivered
        // becomes the system time that its DTS maps to.
        firstPacketTime[i] = channel.clock.nowMs();
        int n = 0;
        for (const auto& packet : packetiser.packetise(unit)) {
            // n counts only when padding and idle are in use, and starts again with each unit.
            // Padding goes before packets 3, 6, 9 and idle before 4, 8, 12, so packet 12 gets
            // both, and neither comes before a unit's first packet.
            if (flags.paddingAndIdle && ++n % 3 == 0)
                channel.push(packetiser.paddingPacket());
            if (flags.paddingAndIdle && n % 4 == 0)
                channel.push(packetiser.idlePacket());
            channel.push(packet);
            channel.clock.advance(1);
        }
    }

    // Packets before the first end flag belong to no unit the stream started, so with end flags
    // only the first unit is lost; every other unit arrives whole.
    const std::size_t first = !flags.start && flags.end ? 1 : 0;
    std::vector<std::unique_ptr<zelAccessUnit>> units = channel.stage.takeUnits();
    // With 40 media units, 41 are sent. Both flags or neither give 41, end flags alone give 40
    // (units 1 to 40), and start flags alone give 40 (units 0 to 39).
    std::size_t expected = count + 1 - first;
    if (flags.start && !flags.end)
        expected = count - first; // the last has not ended: nothing started after it
    ASSERT_EQ(units.size(), expected);
    const zelInt64 systemStart = firstPacketTime[first];
    // Times are relative to the first delivered unit. If that is unit 0, pushed at clock 5000 with
    // a DTS of 1000 ms, then unit 2 at 1080 ms is due at 5080, and a video unit is composed at
    // 5120.
    const zelInt64 originMs = static_cast<zelInt64>(dtsTicks[first] / 90);
    // The second condition leaves out the closing unit, which is counted above but has no entry in
    // media.units.
    for (std::size_t n = 0; n < units.size() && first + n < count; ++n) {
        const std::size_t i = first + n;
        const zelAccessUnit& unit = *units[n];
        ASSERT_EQ(zelMd5Hex(unit.data.get(), unit.used),
                  zelMd5Hex(media.units[i].data(), media.units[i].size()))
            << "unit " << i;
        const zelInt64 dtsMs = static_cast<zelInt64>(dtsTicks[i] / 90);
        EXPECT_EQ(unit.decodingTime, systemStart + dtsMs - originMs) << "unit " << i;
        EXPECT_EQ(unit.compositionTime, systemStart + dtsMs - originMs + (media.video ? 40 : 0))
            << "unit " << i;
        EXPECT_EQ(unit.esId, 3);
        EXPECT_GE(unit.capacity, unit.used);
    }
}

// Mask bits 0 to 3 switch start, end, AU length and padding with idle, so mask 5 is start plus AU
// length. That makes 64 runs; a failed ASSERT leaves only the current checkReassembly call, and
// the remaining combinations still run.
TEST(SyncLayerReassembly, RebuildsEveryUnitOfRealStreamsUnderEveryUseOfTheFlags) {
    for (const Media* media : {&videoUnits(), &audioUnits()}) {
        for (int mask = 0; mask < 16; ++mask) {
            const FlagCase flags{(mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0,
                                 (mask & 8) != 0};
            for (int variant = 0; variant < 2; ++variant)
                checkReassembly(flags, *media, variant);
        }
    }
}

TEST(SyncLayerReassembly, DeliversAUnitWithOnlyStartFlagsWhenTheNextOneStarts) {
    const zelSLConfig config = timedConfig(true, false, false, false, 0);
    Channel channel(config);
    SLPacketiser packetiser(config, 7);
    packetiser.setMaxPayload(100);
    SLPacketiser::Unit unit;
    unit.bytes = videoUnits().units[1];
    unit.hasCts = true;
    for (const auto& packet : packetiser.packetise(unit))
        channel.push(packet);
    // Every packet of the unit is in, but without an end flag nothing has told the layer that it
    // is complete.
    EXPECT_EQ(channel.stage.unitCount(), 0u);
    unit.bytes = videoUnits().units[2];
    const auto next = packetiser.packetise(unit);
    // Only the first packet of the next unit is pushed, since its start flag alone must release
    // the one before.
    channel.push(next.front());
    ASSERT_EQ(channel.stage.unitCount(), 1u);
    auto units = channel.stage.takeUnits();
    EXPECT_EQ(zelMd5Hex(units[0]->data.get(), units[0]->used),
              zelMd5Hex(videoUnits().units[1].data(), videoUnits().units[1].size()));
}

TEST(SyncLayerReassembly, DropsAUnitThatGrowsPastTheStreamsLimitAndCountsIt) {
    zelSLConfig config;
    config.useAccessUnitStartFlag = true;
    config.useAccessUnitEndFlag = true;
    Channel channel(config);
    channel.sync.setUnitLimit(1000);
    SLPacketiser packetiser(config, 9);
    packetiser.setMaxPayload(300);
    SLPacketiser::Unit big;
    big.bytes.assign(5000, 0x5A);
    SLPacketiser::Unit small;
    small.bytes = audioUnits().units[0];
    // The small unit before the big one shows that finished units are unaffected, the one after it
    // that reassembly recovers. The packets left over once the limit of 1000 is passed must not
    // count as further oversize units.
    for (const SLPacketiser::Unit* unit : {&small, &big, &small})
        for (const auto& packet : packetiser.packetise(*unit))
            channel.push(packet);
    auto units = channel.stage.takeUnits();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(channel.stats.unitsOversize(), 1u);
    for (const auto& unit : units)
        EXPECT_EQ(zelMd5Hex(unit->data.get(), unit->used),
                  zelMd5Hex(small.bytes.data(), small.bytes.size()));
}

TEST(SyncLayerReassembly, GrowsAUnitAsItsPayloadsArriveWhateverLengthItDeclares) {
    zelSLConfig config;
    config.useAccessUnitStartFlag = true;
    config.useAccessUnitEndFlag = true;
    config.auLength = 32;
    Channel channel(config);
    SLPacketiser packetiser(config, 11);
    packetiser.setMaxPayload(40);
    packetiser.setDeclaredLength(0xFFFFFFFFu); // 4 GB on the stream's say-so
    SLPacketiser::Unit unit;
    unit.bytes = audioUnits().units[3];
    for (const auto& packet : packetiser.packetise(unit))
        channel.push(packet);
    auto units = channel.stage.takeUnits();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0]->used, unit.bytes.size());
    // The capacity has to follow the bytes received; a buffer sized from the declared length would
    // be far above this bound.
    EXPECT_LT(units[0]->capacity, 4096u);
}

TEST(SyncLayerReassembly, DiscardsSLPacketsWhileStoppedAndStillPassesCompleteUnits) {
    zelSLConfig config;
    Channel channel(config);
    channel.sync.onPlayStateAt(zelSyncLayer::stopped, 5000);
    // With the default configuration the raw frame serves as a packet without going through the
    // packetiser, and the same push yields a unit once playing.
    channel.push(audioUnits().units[0]);
    EXPECT_EQ(channel.stage.unitCount(), 0u);
    zelSlPacketInfo info;
    // The kind is left at its default here, which takes the path for complete units, and that path
    // delivers even while stopped. Only the first 10 bytes of the copy are declared.
    channel.sync.onPacket(copyOf(audioUnits().units[1]), 10, info, 0);
    EXPECT_EQ(channel.stage.unitCount(), 1u);
    channel.sync.onPlayState(zelSyncLayer::playing);
    channel.push(audioUnits().units[0]);
    // The count includes the complete unit delivered while stopped, so the push after resuming
    // added exactly one.
    EXPECT_EQ(channel.stage.unitCount(), 2u);
}

TEST(SyncLayerReassembly, RefusesSLPacketsWithoutADecodeStage) {
    zelChannelStats stats;
    ManualClock clock;
    // Built by hand, not through Channel, because Channel always sets a decode stage.
    zelSyncLayer sync(3, &stats, clock);
    ASSERT_EQ(sync.init(), 0);
    zelSlPacketInfo info;
    info.kind = zelSlPacketInfo::slPacket;
    EXPECT_EQ(sync.onPacket(copyOf({1, 2, 3}), 3, info, 0), 1);
    // Kind 0 is not an SL packet, and the same call then returns 0 even though there is still no
    // stage.
    info.kind = 0;
    EXPECT_EQ(sync.onPacket(copyOf({1, 2, 3}), 3, info, 0), 0);
}

} // namespace
