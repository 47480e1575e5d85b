// The live track reader's queue and pool, fed by hand as a source's reader
// thread would feed them.

#include "server/mediaSvc/accessUnit.h"
#include "server/mediaSvc/logSink.h"
#include "server/mediaSvc/trackReaderImplLive.h"
#include "server/mediaSvc/uplinkImplLive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace zel::mediaSvc;

namespace {

// A live uplink without a source: 90 kHz streams and nothing to start.
class sourcelessUplink : public uplinkImplLive {
public:
    explicit sourcelessUplink(const zel::config::params& configuration)
        : uplinkImplLive(configuration) {}
    int start() override { return 0; }
    int stop() override { return 0; }
    // Id 0 has no time scale. Every other id counts 90000 ticks a second, which makes the duration
    // of 3600 used below 40 ms.
    zelUInt32 timeScale(zelUInt32 esId) override { return esId != 0 ? 90000 : 0; }
};

zel::config::params noSettings() {
    return zel::config::params();
}

// The pool has to have a unit to give, as the result of get() is used unchecked. Both times are
// set alike, so the unit does not look reordered, and the payload bytes are left as the pool hands
// them out.
accessUnitPtr unitOf(accessUnitPool& pool, zelUInt32 bytes, zelUInt32 duration,
                     zelUInt64 time = 0) {
    accessUnitPtr unit = pool.get(bytes);
    unit->setPayloadLength(bytes);
    unit->duration = duration;
    unit->compositionTime = time;
    unit->decodingTime = time;
    return unit;
}

TEST(LiveTrackReader, DropsTheNextUnitOnceFourSecondsAreQueued) {
    struct Case {
        zelUInt32 queuedTicks;
        bool accepted;
    };
    // The check looks at what is already queued, not at the sum with the new unit: with 359999
    // ticks waiting, another 3600 still go in and the queue runs past four seconds; with 360000
    // waiting, the next unit is dropped.
    const Case cases[] = {{4 * 90000 - 1, true}, {4 * 90000, false}};
    for (const Case& c : cases) {
        sourcelessUplink owner(noSettings());
        auto pool = std::make_unique<accessUnitPool>(100);
        // The pool moves into the reader on the next line; this plain pointer still reaches it,
        // but only as long as the reader keeps it.
        accessUnitPool* units = pool.get();
        zelRef<trackReaderImplLive> reader(new trackReaderImplLive(&owner, 7, std::move(pool)));
        std::vector<std::string> lines;
        // The target writes into a local vector, so it has to be taken off before the vector goes
        // out of scope at the end of the round.
        mediaServerLog().setTarget([&](const std::string& line) { lines.push_back(line); });
        accessUnitPtr first = unitOf(*units, 10, c.queuedTicks);
        reader->putAccessUnit(first);
        EXPECT_FALSE(first);
        accessUnitPtr next = unitOf(*units, 10, 3600);
        reader->putAccessUnit(next);
        EXPECT_FALSE(next);
        mediaServerLog().setTarget(nullptr);
        EXPECT_EQ(reader->queuedEntries(), c.accepted ? 2u : 1u) << c.queuedTicks;
        if (c.accepted) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0],
                      "trackReaderImplLive: (esid 7) dropping AU because queue is full\n");
            EXPECT_EQ(units->freeCount(), 1u); // the dropped unit went back
        }
    }
}

TEST(LiveTrackReader, NeverFillsUpWithUnitsOfNoDurationYet) {
    sourcelessUplink owner(noSettings());
    zelRef<trackReaderImplLive> reader(
        new trackReaderImplLive(&owner, 7, std::make_unique<accessUnitPool>(100)));
    // The limit goes by summed duration, not by the number of entries: fifty units of 0 ticks add
    // up to 0, so none is dropped.
    for (int i = 0; i < 50; ++i) {
        accessUnitPtr unit = unitOf(*reader->getPool(), 10, 0);
        reader->putAccessUnit(unit);
    }
    EXPECT_EQ(reader->queuedEntries(), 50u);
}

TEST(LiveTrackReader, EndOfStreamReturnsQueuedUnitsAndLeavesOneMark) {
    sourcelessUplink owner(noSettings());
    zelRef<trackReaderImplLive> reader(
        new trackReaderImplLive(&owner, 7, std::make_unique<accessUnitPool>(100)));
    for (int i = 0; i < 3; ++i) {
        accessUnitPtr unit = unitOf(*reader->getPool(), 10, 3600);
        reader->putAccessUnit(unit);
    }
    // Of three units with 10800 ticks in all, none stays queued: each goes back to the pool, and
    // the mark that takes their place is one entry of no duration.
    reader->endOfStream();
    EXPECT_EQ(reader->getPool()->freeCount(), 3u);
    EXPECT_EQ(reader->queuedEntries(), 1u);
    EXPECT_EQ(reader->queuedDuration(), 0u);
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    zelUInt64 dts = 0;
    zelUInt64 cts = 0;
    zelUInt32 duration = 0;
    zelUInt32 flags = 0;
    // This read takes the mark off the queue. If the mark stayed, the read after the next put
    // would report the end again.
    EXPECT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), readEndOfStream);

    // The stream can go on after its end: new units queue behind the mark.
    accessUnitPtr again = unitOf(*reader->getPool(), 4, 3600, 7200);
    reader->putAccessUnit(again);
    ASSERT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), readOk);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(cts, 7200u);
    EXPECT_EQ(duration, 3600u);
}

TEST(LiveTrackReader, ReadWaitsForTheSourceAndGivesTheLastUnitBackAtTheNextRead) {
    sourcelessUplink owner(noSettings());
    zelRef<trackReaderImplLive> reader(
        new trackReaderImplLive(&owner, 7, std::make_unique<accessUnitPool>(100)));
    EXPECT_FALSE(reader->waitForEntry(0));
    // The delay makes it likely that the read below begins on an empty queue and has to wait. If
    // the unit came first, the results would be the same.
    std::thread source([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        accessUnitPtr unit = unitOf(*reader->getPool(), 3, 3600, 3600);
        unit->payload()[0] = 0xAB;
        reader->putAccessUnit(unit);
    });
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    zelUInt64 dts = 0;
    zelUInt64 cts = 0;
    zelUInt32 duration = 0;
    zelUInt32 flags = 0;
    ASSERT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), readOk);
    source.join();
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(cts, 3600u);
    // The unit just read is not free yet: the reader holds it, so that data stays valid until the
    // next read.
    EXPECT_EQ(reader->getPool()->freeCount(), 0u);
    reader->endOfStream();
    // Reaching the mark counts as a next read too, so the unit read before goes back although no
    // new one is delivered.
    EXPECT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), readEndOfStream);
    EXPECT_EQ(reader->getPool()->freeCount(), 1u);
}

TEST(AccessUnitPool, KeepsUnitsOfItsSizeAndFreesLargerOnes) {
    accessUnitPool pool(100);
    accessUnitPtr small = pool.get(10);
    accessUnitPtr large = pool.get(1000);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->payloadCapacity(), 100u);
    EXPECT_EQ(large->payloadCapacity(), 1000u);
    pool.put(small);
    // Both pointers are emptied, but just the unit of 100 bytes joins the free list; the one of
    // 1000 is freed.
    pool.put(large);
    EXPECT_FALSE(small);
    EXPECT_FALSE(large);
    EXPECT_EQ(pool.freeCount(), 1u);
    // A request above the unit size is never served from the free list.
    accessUnitPtr again = pool.get(101);
    EXPECT_EQ(again->payloadCapacity(), 101u);
    EXPECT_EQ(pool.freeCount(), 1u);
}

TEST(LiveTrackReader, AnswersTheStoredFileQuestionsAsALiveStream) {
    sourcelessUplink owner(noSettings());
    zelRef<trackReaderImplLive> reader(
        new trackReaderImplLive(&owner, 7, std::make_unique<accessUnitPool>(100)));
    EXPECT_EQ(reader->duration(), ~zelUInt64(0));
    EXPECT_EQ(reader->timeScale(), 90000u);
    zelUInt64 found = 0;
    EXPECT_EQ(reader->findSampleTime(12345, 2, found), 0);
    EXPECT_EQ(found, 12345u);
    zelUInt32 sample = 9;
    zelUInt64 reached = 9;
    // The outputs start at 9 to show that seek sets them to 0 rather than leaving them alone.
    EXPECT_EQ(reader->seek(500, sample, reached), 0);
    EXPECT_EQ(sample, 0u);
    EXPECT_EQ(reached, 0u);
    // The uplink knows no stream 7: no configuration.
    EXPECT_EQ(reader->decoderConfigAt(0), nullptr);
}

} // namespace
