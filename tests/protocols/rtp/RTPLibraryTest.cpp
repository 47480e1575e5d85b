/*
 * Checks the RTP library's bookkeeping against numbers worked out by hand: loss counts, jitter,
 * report intervals and the contents of sender reports. A fake clock and prepared draws go into the
 * library as hooks, so the expected values don't depend on real time or chance. The recording
 * scheduler keeps the events handed to it with their due times, and the test then plays the event
 * loop itself by passing an event back to execute(). Where reports are tested, the scheduler is
 * set as the context's user before open(), because open() already schedules the first event.
 */
#include "protocols/rtp/zelRTPLibrary.h"
#include "protocols/rtp/zelRTPPacket.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// A clock the test moves by hand and draws it chooses.
struct fakeSystem {
    zelTimeValue now;
    std::vector<double> draws;
    std::size_t drawn = 0;
    zelUInt32 next32 = 1000;

    // The hooks capture this, so the object must stay at its address while the library can still
    // call them. The tests declare it before the library, which means it is destroyed after it.
    zelRTPHooks hooks() {
        zelRTPHooks h;
        // Draws are handed out in order; once they run out, or if none were set, the middle value
        // 0.5 is returned instead of reading past the vector.
        h.uniform = [this] { return drawn < draws.size() ? draws[drawn++] : 0.5; };
        h.random32 = [this] { return next32++; };
        h.timeOfDay = [this] { return now; };
        return h;
    }
    void advanceMs(int ms) {
        // Advancing by 1500 ms adds 1,500,000 microseconds, more than a full second, so
        // normalize() has to follow to carry the excess into the seconds.
        now.microseconds += ms * 1000;
        now.normalize();
    }
    double seconds() const { return now.seconds + now.microseconds / 1e6; }
};

double toSeconds(zelTimeValue t) {
    return t.seconds + t.microseconds / 1e6;
}

// Keeps what the library schedules.
struct recordingScheduler : zelRTPSchedule {
    // Owns the events until a test moves one out into execute(); the time beside an event is
    // absolute, so tests subtract the clock's value to get an interval.
    std::vector<std::pair<std::unique_ptr<zelRTPEvent>, zelTimeValue>> events;
    int schedule(int, std::unique_ptr<zelRTPEvent>& event, zelTimeValue at) override {
        events.emplace_back(std::move(event), at);
        return 0;
    }
};

// Builds a packet of 20 bytes: the 12-byte fixed header followed by 8 zero bytes of payload.
// Payload type 0 matches the type for which the loss and jitter tests set a stamp rate of 8000.
std::vector<zelUInt8> rtpPacket(zelUInt16 sequence, zelUInt32 timestamp, zelUInt32 ssrc) {
    zelRTPHeader header;
    header.payloadType = 0;
    header.sequence = sequence;
    header.timestamp = timestamp;
    header.ssrc = ssrc;
    std::vector<zelUInt8> packet(20, 0);
    zelRTPWriteHeader(header, packet.data(), packet.size());
    return packet;
}

TEST(RTPLibrary, CountsLossThroughDuplicatesReorderingAndASequenceWrap) {
    fakeSystem system;
    zelRTPLibrary library(system.hooks());
    int context = -1;
    ASSERT_EQ(library.create(context), 0);
    library.setStampRate(context, 0, 8000);
    // 65533 and 2 are lost, 65535 comes twice, 0 after 1; the first packet
    // (65530) is the source's probation.
    const zelUInt16 train[] = {65530, 65531, 65532, 65534, 65535, 65535, 1, 0, 3};
    for (zelUInt16 sequence : train) {
        const auto packet = rtpPacket(sequence, 0, 0xabc);
        EXPECT_EQ(library.receive(context, packet.data(), packet.size(), false), 0);
    }
    zelRTPSourceStats stats(0);
    ASSERT_TRUE(library.sourceStats(context, 0xabc, stats));
    // Counting from the packet that ended probation: 65531..65535 and 0..3 are
    // 9 expected, 8 counted (the duplicate makes up for one of the two lost).
    EXPECT_EQ(stats.extendedHighest(), 65536u + 3);
    // The highest number is 65539 with one wrap counted, so 65539 - 65531 + 1 = 9.
    EXPECT_EQ(stats.expected(), 9u);
    EXPECT_EQ(stats.received(), 8u);
    EXPECT_EQ(stats.cumulativeLost(), 1);
}

TEST(RTPLibrary, KeepsInterarrivalJitterAsAppendixA8) {
    fakeSystem system;
    zelRTPLibrary library(system.hooks());
    int context = -1;
    ASSERT_EQ(library.create(context), 0);
    library.setStampRate(context, 0, 8000);
    // 20 ms packets of 160 ticks; the fourth arrives 20 ms (160 ticks) late.
    // The first is the source's probation. Transit differences |D| of the rest
    // are then 0, 160, 160, 0, and with J += (|D| - J) / 16: 0, 10, 19.375,
    // 18.16 -> 18.
    const int lateness[] = {0, 0, 0, 20, 0, 0};
    for (int i = 0; i < 6; ++i) {
        zelTimeValue at;
        // Packet 3 gets (3 * 20 + 20) ms = 80 ms, the same arrival time as packet 4. Its lateness
        // therefore shows up twice, once as a transit difference of +160 ticks and once as -160.
        at.microseconds = (i * 20 + lateness[i]) * 1000;
        at.seconds = 100;
        at.normalize();
        system.now = at;
        const auto packet = rtpPacket(static_cast<zelUInt16>(10 + i), 160u * i, 0xabc);
        library.receive(context, packet.data(), packet.size(), false);
    }
    zelRTPSourceStats stats(0);
    ASSERT_TRUE(library.sourceStats(context, 0xabc, stats));
    EXPECT_EQ(stats.jitter(), 18u);
}

TEST(RTPLibrary, SchedulesReportsAtTheIntervalsOfRfc3550) {
    // Draws 0 and 1 give the ends of the randomised range.
    for (double draw : {0.0, 1.0, 0.37}) {
        fakeSystem system;
        system.now.seconds = 50;
        // The same draw is supplied three times so that the first and the later interval are both
        // computed from it, however many of the three a single interval uses.
        system.draws = {draw, draw, draw};
        zelRTPLibrary library(system.hooks());
        recordingScheduler scheduler;
        int context = -1;
        ASSERT_EQ(library.create(context), 0);
        library.setUser(context, &scheduler);
        ASSERT_EQ(library.open(context), 0);
        ASSERT_EQ(scheduler.events.size(), 1u);
        // The first interval is half as long as the later ones: 2.5 s instead of 5 s, scaled by
        // 0.5 to 1.5 and divided by e - 1.5 = 1.218. That gives 1.026 to 3.078 s here and 2.052 to
        // 6.156 s below.
        const double first = toSeconds(scheduler.events[0].second) - 50;
        EXPECT_GE(first, 1.026) << draw;
        EXPECT_LE(first, 3.079) << draw;

        // The clock is moved to the due time before the event runs, since the next interval is
        // measured from this moment.
        system.now = scheduler.events[0].second;
        std::vector<zelUInt8> report;
        ASSERT_EQ(library.execute(std::move(scheduler.events[0].first), &report), 0);
        ASSERT_EQ(scheduler.events.size(), 2u);
        const double later = toSeconds(scheduler.events[1].second) - system.seconds();
        EXPECT_GE(later, 2.052) << draw;
        EXPECT_LE(later, 6.157) << draw;
    }
}

TEST(RTPLibrary, RunsAnEventWithoutOutputWithoutSchedulingAnother) {
    fakeSystem system;
    zelRTPLibrary library(system.hooks());
    recordingScheduler scheduler;
    int context = -1;
    library.create(context);
    library.setUser(context, &scheduler);
    library.open(context);
    ASSERT_EQ(scheduler.events.size(), 1u);
    // A null report pointer is accepted and returns 0, but the list stays at one event: the chain
    // of reports ends here.
    EXPECT_EQ(library.execute(std::move(scheduler.events[0].first), nullptr), 0);
    EXPECT_EQ(scheduler.events.size(), 1u);
}

TEST(RTPLibrary, StampsSenderReportsWithTheStreamsClock) {
    fakeSystem system;
    system.now.seconds = 10;
    zelRTPLibrary library(system.hooks());
    recordingScheduler scheduler;
    int context = -1;
    library.create(context);
    library.setUser(context, &scheduler);
    library.setStampRate(context, 96, 44100);
    library.open(context);

    zelUInt8 header[12];
    std::size_t length = 0;
    // The 100 passed here comes back as the report's octet count, so the 12 header bytes are not
    // part of that count.
    ASSERT_EQ(library.buildHeader(context, 0, true, 96, false, 100, header, sizeof header, length),
              0);
    zelRTPHeader sent;
    ASSERT_TRUE(zelRTPParseHeader(header, sizeof header, sent));
    EXPECT_EQ(sent.payloadType, 96);
    EXPECT_TRUE(sent.marker);
    zelUInt16 next = 0;
    library.getSequence(context, next);
    // The cast keeps the comparison in 16 bits: after sequence number 65535 the next one is 0, not
    // 65536.
    EXPECT_EQ(next, static_cast<zelUInt16>(sent.sequence + 1));

    // 1.5 s later the report's RTP time lies 1.5 s of 44100 ticks on.
    system.advanceMs(1500);
    std::vector<zelUInt8> report;
    ASSERT_EQ(library.execute(std::move(scheduler.events[0].first), &report), 0);
    std::vector<zelRTCPPacketInfo> packets;
    ASSERT_TRUE(zelRTCPParseCompound(report.data(), report.size(), packets));
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, zelRTCPTypeSR);
    EXPECT_EQ(packets[0].ssrc, sent.ssrc);
    // The clock stands at 10 + 1.5 = 11.5 s. The whole seconds appear unchanged, and the half
    // second becomes half of 2^32, which is 0x80000000.
    EXPECT_EQ(packets[0].sender.ntpSeconds, 11u);
    EXPECT_EQ(packets[0].sender.ntpFraction, 0x80000000u);
    EXPECT_EQ(packets[0].sender.rtpTimestamp, sent.timestamp + 66150u);
    EXPECT_EQ(packets[0].sender.packetCount, 1u);
    EXPECT_EQ(packets[0].sender.octetCount, 100u);
    EXPECT_EQ(packets[1].type, zelRTCPTypeSDES);
    EXPECT_FALSE(packets[1].cname.empty());

    std::vector<zelUInt8> bye;
    ASSERT_EQ(library.close(context, "done", &bye), 0);
    // The vector from the first report is used again; the BYE is looked for at the end of the
    // compound, whatever precedes it.
    ASSERT_TRUE(zelRTCPParseCompound(bye.data(), bye.size(), packets));
    EXPECT_EQ(packets.back().type, zelRTCPTypeBYE);
    EXPECT_EQ(packets.back().byeReason, "done");
}

TEST(RTPLibrary, DrawsTheUniformValueFromAGeneratorOfFifteenBits) {
    // Both ends are reachable: the largest 15-bit value maps to exactly 1.0, not to something just
    // below it.
    EXPECT_EQ(zelRTPUniformOf(32767), 1.0);
    EXPECT_EQ(zelRTPUniformOf(0), 0.0);
    zelRTPRandom generator;
    generator.seed(7);
    for (int i = 0; i < 1000; ++i) {
        const int r = generator.next();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
    }
    // The two calls differ in their last argument alone, which must be enough to change the
    // result.
    EXPECT_NE(zelRTPRandom32(1, 2, 3, 4), zelRTPRandom32(1, 2, 3, 5));
}

} // namespace
